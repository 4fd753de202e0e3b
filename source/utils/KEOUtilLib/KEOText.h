// Literals as the interface's code units: the library takes text as
// unsigned char, unsigned short and tevUInt32 units, which no string
// literal is.
//
//   KEO::KEOString name = KEO::U8("A001.MXF");
//   KEO::KEOString wide = KEO::U16(u"A001.MXF");
#pragma once

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO {

inline const unsigned char* U8(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}
inline const unsigned short* U16(const char16_t* text) {
  return reinterpret_cast<const unsigned short*>(text);
}
inline const tevUInt32* U32(const char32_t* text) {
  return reinterpret_cast<const tevUInt32*>(text);
}

}  // namespace KEO
