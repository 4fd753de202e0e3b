// Placeholder until the logging service lands.
#include "TEVClasses.h"

namespace tev {
tevResult CreateLogService(const _tevUID&, void** object) {
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
}  // namespace tev
