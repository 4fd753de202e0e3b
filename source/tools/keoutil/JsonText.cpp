/*
 * Writes byte strings as JSON: one function quotes and escapes text, and the other builds a member
 * on it, adding base64 of the exact bytes when the lossy text differs from them.
 */
#include "JsonText.h"

#include <cstdio>

#include "KEOUtilLib/KEOBase64.h"
#include "NativeName.h"

namespace keoutil {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void JsonBytes(const char* key, const std::string& bytes, std::string* out) {
  const std::string text = LossyUtf8(bytes);
  *out += JsonString(key) + ": " + JsonString(text);
  if (text == bytes) return;
  std::string base64;
  KEO_THROW_IF_FAILED(KEO::UTF8fromOpaque(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<tevUInt32>(bytes.size()), base64));
  *out += ", " + JsonString(std::string(key) + "_bytes") + ": " + JsonString(base64);
}

}  // namespace keoutil
