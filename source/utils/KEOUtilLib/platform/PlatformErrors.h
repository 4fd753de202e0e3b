// Windows error numbers, as the platform layer reports failures on every OS.
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {
namespace platform {

enum ErrorNumber : tevUInt32 {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorNotReady = 21,
  kErrorGenFailure = 31,
  kErrorInvalidParameter = 87,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorFilenameTooLong = 206,
};

}  // namespace platform
}  // namespace KEO
