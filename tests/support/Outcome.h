// Reading what a library call did, for tests: the code it threw and the text
// a KEOString holds.
//
//   EXPECT_EQ(keotest::ThrownCode([&] { s.ToLower(); }), KEO_E_NOT_INITIALIZED);
//   EXPECT_EQ(keotest::TextOf(s), "abc");
#pragma once

#include <string>

#include "KEOUtilLib/KEOString.h"
#include "support/Text.h"

namespace keotest {

// The result code `body` throws, or S_OK when it returns normally. Other
// exceptions pass to the test.
template <class Body>
tevInt32 ThrownCode(Body&& body) {
  try {
    body();
  } catch (tevInt32 code) {
    return code;
  }
  return S_OK;
}

// The text of `string` as UTF-8, read from a converted copy so that the
// string itself keeps its encoding.
inline std::string TextOf(const KEO::KEOString& string) {
  KEO::KEOString copy(string);
  copy.ConvertTo(kTEVUnicodeTypeUTF8);
  return Str(copy.GetUTF8String());
}

}  // namespace keotest
