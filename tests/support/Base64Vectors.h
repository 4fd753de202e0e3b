// The test vectors of RFC 4648 section 10: data and its base64 text, shared
// by the suites of the interface and of the codecs.
#pragma once

namespace keotest {

struct Base64Vector {
  const char* data;
  const char* text;
};

inline constexpr Base64Vector kRfc4648Vectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

}  // namespace keotest
