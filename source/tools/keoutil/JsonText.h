// JSON text for keoutil's JSON Lines forms. A name or path may hold any
// byte, so it is given as text (lossily, where it is not UTF-8) and, only
// then, with its exact bytes in base64 beside it under "<key>_bytes".
//
//   JsonString("a\"b")                  // "\"a\\\"b\""
//   JsonBytes("path", "caf\xe9", &out)  // "path": "caf\uFFFD", "path_bytes": "Y2Fm6Q=="
#pragma once

#include <string>

namespace keoutil {

// `text` (UTF-8) as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// Appends "key": text, and "key_bytes": base64 when the bytes are not UTF-8.
// Throws the library's failure to encode as tevInt32.
void JsonBytes(const char* key, const std::string& bytes, std::string* out);

}  // namespace keoutil
