// The runtime's path splitting, the same on every platform: computed as
// spans, so a long file name is kept whole instead of overrunning a buffer.

#include "KEOUtilLib/platform/PlatformSplitPath.h"

namespace KEO {
namespace platform {

PathParts SplitPath(const unsigned short* path, std::size_t length) {
  PathParts parts{};
  if (path == nullptr) return parts;
  const std::size_t driveLength = length >= 2 && path[1] == ':' ? 2 : 0;
  std::size_t nameBegin = driveLength;
  std::size_t lastPeriod = length;
  for (std::size_t i = driveLength; i < length; ++i) {
    if (path[i] == '\\' || path[i] == '/') {
      nameBegin = i + 1;
    } else if (path[i] == '.') {
      lastPeriod = i;
    }
  }
  // A period inside the folder part leaves the name without extension.
  const std::size_t nameEnd = lastPeriod != length && lastPeriod >= nameBegin ? lastPeriod : length;
  parts.driveLength = driveLength;
  parts.folderBegin = driveLength;
  parts.folderLength = nameBegin - driveLength;
  parts.nameBegin = nameBegin;
  parts.nameLength = nameEnd - nameBegin;
  parts.extensionBegin = nameEnd;
  parts.extensionLength = length - nameEnd;
  return parts;
}

}  // namespace platform
}  // namespace KEO
