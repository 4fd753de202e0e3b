// Placeholder until the ICU string class lands.
#include "TEVClasses.h"

namespace tev {
tevResult CreateStringObject(const _tevUID&, void** object) {
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
}  // namespace tev
