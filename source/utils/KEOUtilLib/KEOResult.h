// The library's own result codes and the helpers that move failures across
// its boundary.
//
// Members of the exported classes throw a failing result code as a
// `tevInt32`; exported free functions return one. `KEO_THROW_IF_FAILED`
// turns a host result into a throw, and `KEO_CATCH_RETURN()` closes the body
// of an exported function: a thrown code is returned, anything else becomes
// E_UNEXPECTED.
//
//   tevInt32 KEO::Something() {
//     try {
//       KEO_THROW_IF_FAILED(host->Operation());
//       return S_OK;
//     }
//     KEO_CATCH_RETURN()
//   }
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"

#define KEO_E_NOT_INITIALIZED TEV_RESULT(0xA0000068u)
#define KEO_E_NO_VERSION_INFO TEV_RESULT(0xA0000069u)
#define KEO_E_INVALID_PATH TEV_RESULT(0x8AEA0001u)
#define KEO_E_DIR_NOT_FOUND TEV_RESULT(0x8AEA0002u)

namespace KEO {
namespace detail {

// Throws `code` when it is a failure; success codes pass.
inline void ThrowIfFailed(tevInt32 code) {
  if (code < 0) throw code;
}

}  // namespace detail
}  // namespace KEO

#define KEO_THROW_IF_FAILED(expression) ::KEO::detail::ThrowIfFailed(expression)

#define KEO_CATCH_RETURN()        \
  catch (tevInt32 keoThrownCode) { \
    return keoThrownCode;          \
  }                                \
  catch (...) {                    \
    return E_UNEXPECTED;           \
  }
