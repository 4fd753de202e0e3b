// Windows only: current directory, volume information and drive kinds.
#include "KEOUtilLib/platform/win32/Win32.h"

#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/PlatformVolume.h"

namespace KEO {
namespace platform {
namespace {

const wchar_t* Wide(const unsigned short* text) { return reinterpret_cast<const wchar_t*>(text); }

// The root of the volume that holds `path` (C:\ for C:\Media\Clips).
bool VolumeRoot(const unsigned short* path, WideText* root) {
  DWORD size = MAX_PATH + 1;
  for (;;) {
    root->assign(size, 0);
    if (GetVolumePathNameW(Wide(path), reinterpret_cast<wchar_t*>(root->data()), size)) return true;
    if (GetLastError() != ERROR_FILENAME_EXCED_RANGE || size > 32768) return false;
    size *= 2;
  }
}

// 0 when `path` names an existing file or folder, else its error with a
// missing path answered as 3. The volume root alone would not tell: it is
// worked out from the text, so a missing folder has one too.
tevUInt32 CheckExists(const unsigned short* path) {
  if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) return kErrorSuccess;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
}

}  // namespace

tevUInt32 ReadCurrentDirectory(WideText* directory) {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  while (size != 0) {
    directory->assign(size, 0);
    const DWORD written = GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(directory->data()));
    if (written == 0) break;
    if (written < size) {
      directory->resize(written + 1);
      return kErrorSuccess;
    }
    size = written;  // it grew meanwhile
  }
  return GetLastError();
}

tevUInt32 ChangeCurrentDirectory(const unsigned short* path) {
  return SetCurrentDirectoryW(Wide(path)) ? kErrorSuccess : GetLastError();
}

tevUInt32 QueryVolumeInformation(const unsigned short* path, VolumeInformation* information) {
  const tevUInt32 missing = CheckExists(path);
  if (missing != kErrorSuccess) return missing;
  WideText root;
  if (!VolumeRoot(path, &root)) return GetLastError();
  WideText label(MAX_PATH + 1, 0);
  VolumeInformation result;
  if (!GetVolumeInformationW(Wide(root.data()), reinterpret_cast<wchar_t*>(label.data()),
                             static_cast<DWORD>(label.size()), &result.serialNumber,
                             &result.maximumComponentLength, &result.fileSystemFlags, nullptr, 0))
    return GetLastError();
  label.resize(lstrlenW(reinterpret_cast<wchar_t*>(label.data())) + 1);
  result.label = label;
  *information = result;
  return kErrorSuccess;
}

DriveType QueryDriveType(const unsigned short* path) {
  WideText root;
  if (CheckExists(path) != kErrorSuccess || !VolumeRoot(path, &root)) return kDriveNoRootDir;
  return static_cast<DriveType>(GetDriveTypeW(Wide(root.data())));
}

}  // namespace platform
}  // namespace KEO
