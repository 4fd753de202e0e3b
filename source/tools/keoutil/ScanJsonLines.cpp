// The JSON Lines form: one object a line for the volume, each folder and
// each entry. A name or path that is not UTF-8 is given lossily, with its
// exact bytes in base64 beside it.
#include <cstdio>

#include "KEOUtilLib/KEOBase64.h"
#include "NativeName.h"
#include "ScanOutput.h"

namespace keoutil {
namespace {

// `text` (UTF-8) as a JSON string, quotes included.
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

// "key": text, and "key_bytes": base64 when the text is not UTF-8.
void Bytes(const char* key, const std::string& bytes, std::string* out) {
  const std::string text = LossyUtf8(bytes);
  *out += JsonString(key) + ": " + JsonString(text);
  if (text == bytes) return;
  std::string base64;
  KEO_THROW_IF_FAILED(KEO::UTF8fromOpaque(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<tevUInt32>(bytes.size()), base64));
  *out += ", " + JsonString(std::string(key) + "_bytes") + ": " + JsonString(base64);
}

class JsonLinesFormat : public ScanFormat {
 public:
  void Volume(const VolumeInfo& volume, std::string* out) const override {
    *out += "{\"type\": \"volume\", ";
    Bytes("root", volume.root, out);
    *out += ", \"label\": ";
    *out += volume.label.empty() ? "null" : JsonString(LossyUtf8(volume.label));
    *out += ", \"serial\": " + JsonString(HexText(volume.serial));
    *out += ", \"kind\": " + JsonString(volume.kind) + "}\n";
  }

  void FolderStart(const WalkFolder& folder, std::string* out) const override {
    *out += "{\"type\": \"directory\", ";
    Bytes("path", folder.path, out);
    *out += "}\n";
  }

  void Entry(const WalkFolder& folder, const WalkEntry& entry, const EntryDetails& details,
             const std::string& umid, std::string* out) const override {
    *out += "{\"type\": \"entry\", ";
    Bytes("name", entry.nativeName, out);
    *out += ", \"kind\": ";
    *out += JsonString(KindName(entry.kind));
    if (entry.kind == EntryKind::kSymlink) {
      *out += ", \"target\": ";
      *out += entry.target == EntryKind::kUnknown ? "null" : JsonString(KindName(entry.target));
    }
    *out += ", \"modified\": " + std::to_string(details.modified);
    *out += ", \"modifiedUTC\": ";
    *out += details.modified > 0 ? JsonString(DateText(details.modified)) : "null";
    *out += ", ";
    Bytes("path", folder.path + entry.nativeName, out);
    *out += ", \"url\": ";
    *out += details.url.empty() ? "null" : JsonString(details.url);
    *out += ", \"umid\": ";
    *out += umid.empty() ? "null" : JsonString(umid);
    *out += "}\n";
  }
};

}  // namespace

std::unique_ptr<ScanFormat> MakeJsonLinesFormat() { return std::make_unique<JsonLinesFormat>(); }

}  // namespace keoutil
