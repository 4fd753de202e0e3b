// The JSON Lines form: one object a line for the volume, each folder and
// each entry. A name or path that is not UTF-8 is given lossily, with its
// exact bytes in base64 beside it.
#include "JsonText.h"
#include "NativeName.h"
#include "ScanOutput.h"

namespace keoutil {
namespace {

class JsonLinesFormat : public ScanFormat {
 public:
  void Volume(const VolumeInfo& volume, std::string* out) const override {
    *out += "{\"type\": \"volume\", ";
    JsonBytes("root", volume.root, out);
    *out += ", \"label\": ";
    *out += volume.label.empty() ? "null" : JsonString(LossyUtf8(volume.label));
    *out += ", \"serial\": " + JsonString(HexText(volume.serial));
    *out += ", \"kind\": " + JsonString(volume.kind) + "}\n";
  }

  void FolderStart(const WalkFolder& folder, std::string* out) const override {
    *out += "{\"type\": \"directory\", ";
    JsonBytes("path", folder.path, out);
    *out += "}\n";
  }

  void Entry(const WalkFolder& folder, const WalkEntry& entry, const EntryDetails& details,
             const std::string& umid, std::string* out) const override {
    *out += "{\"type\": \"entry\", ";
    JsonBytes("name", entry.nativeName, out);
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
    JsonBytes("path", folder.path + entry.nativeName, out);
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
