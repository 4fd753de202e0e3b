// An identifier as the usual lower-case UUID text, written independently of
// the library's own writer so tests can compare against it.
#pragma once

#include <cstdio>
#include <string>

#include "KEOUtilLib/host/TEVTypes.h"

namespace keotest {

inline std::string UIDText(const _aafUID_t& id) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(id.Data1), unsigned{id.Data2}, unsigned{id.Data3},
                unsigned{id.Data4[0]}, unsigned{id.Data4[1]}, unsigned{id.Data4[2]},
                unsigned{id.Data4[3]}, unsigned{id.Data4[4]}, unsigned{id.Data4[5]},
                unsigned{id.Data4[6]}, unsigned{id.Data4[7]});
  return text;
}

}  // namespace keotest
