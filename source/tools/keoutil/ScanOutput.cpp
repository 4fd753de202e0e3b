#include "ScanOutput.h"

#include <cstdio>
#include <ctime>

#include "KEOUtilLib/KEOBase64.h"
#include "NameText.h"
#include "NativeName.h"

namespace keoutil {
namespace {

std::string Hex(tevUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// One text line; a line with an escaped field starts with `\`.
class TextLine {
 public:
  TextLine& Raw(const std::string& text) {
    mText += text;
    return *this;
  }
  TextLine& Name(const std::string& name) {
    const bool escape = NeedsEscape(name);
    mEscaped = mEscaped || escape;
    mText += escape ? EscapeName(name) : name;
    return *this;
  }
  void AppendTo(std::string* out) const {
    if (mEscaped) out->push_back('\\');
    out->append(mText).push_back('\n');
  }

 private:
  std::string mText;
  bool mEscaped = false;
};

class TextFormat : public ScanFormat {
 public:
  void Volume(const VolumeInfo& volume, std::string* out) const override {
    TextLine()
        .Raw("volume\t")
        .Name(volume.root)
        .Raw("\tlabel ")
        .Name(volume.label.empty() ? "-" : volume.label)
        .Raw("\tserial " + Hex(volume.serial) + "\tkind " + volume.kind)
        .AppendTo(out);
  }

  void Folder(const WalkFolder& folder, const std::vector<std::string>& umids,
              std::string* out) const override {
    TextLine().Raw("directory\t").Name(folder.path).AppendTo(out);
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
      const WalkEntry& entry = folder.entries[i];
      TextLine()
          .Name(entry.nativeName)
          .Raw(std::string("\t") + KindName(entry.kind) + "\t" + DateText(entry.modified) + "\t" +
               (umids[i].empty() ? "-" : umids[i]) + "\t")
          .Name(entry.url.empty() ? "-" : entry.url)
          .AppendTo(out);
    }
  }
};

// JSON Lines: one object a line.
class JsonLinesFormat : public ScanFormat {
 public:
  void Volume(const VolumeInfo& volume, std::string* out) const override {
    *out += "{\"type\": \"volume\", ";
    Bytes("root", volume.root, out);
    *out += ", \"label\": ";
    *out += volume.label.empty() ? "null" : JsonString(LossyUtf8(volume.label));
    *out += ", \"serial\": " + JsonString(Hex(volume.serial));
    *out += ", \"kind\": " + JsonString(volume.kind) + "}\n";
  }

  void Folder(const WalkFolder& folder, const std::vector<std::string>& umids,
              std::string* out) const override {
    *out += "{\"type\": \"directory\", ";
    Bytes("path", folder.path, out);
    *out += "}\n";
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
      const WalkEntry& entry = folder.entries[i];
      *out += "{\"type\": \"entry\", ";
      Bytes("name", entry.nativeName, out);
      *out += ", \"kind\": ";
      *out += JsonString(KindName(entry.kind));
      if (entry.kind == EntryKind::kSymlink) {
        *out += ", \"target\": ";
        *out += entry.target == EntryKind::kUnknown ? "null" : JsonString(KindName(entry.target));
      }
      *out += ", \"modified\": " + std::to_string(entry.modified);
      *out += ", \"modifiedUTC\": ";
      *out += entry.modified > 0 ? JsonString(DateText(entry.modified)) : "null";
      *out += ", ";
      Bytes("path", folder.path + entry.nativeName, out);
      *out += ", \"url\": ";
      *out += entry.url.empty() ? "null" : JsonString(entry.url);
      *out += ", \"umid\": ";
      *out += umids[i].empty() ? "null" : JsonString(umids[i]);
      *out += "}\n";
    }
  }

 private:
  // "key": text, and "key_bytes": base64 when the text is not UTF-8.
  static void Bytes(const char* key, const std::string& bytes, std::string* out) {
    const std::string text = LossyUtf8(bytes);
    *out += JsonString(key) + ": " + JsonString(text);
    if (text == bytes) return;
    std::string base64;
    KEO_THROW_IF_FAILED(KEO::UTF8fromOpaque(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            static_cast<tevUInt32>(bytes.size()), base64));
    *out += ", " + JsonString(std::string(key) + "_bytes") + ": " + JsonString(base64);
  }
};

class NulRecordsFormat : public ScanFormat {
 public:
  bool ShowsDetails() const override { return false; }
  void Volume(const VolumeInfo&, std::string*) const override {}
  void Folder(const WalkFolder& folder, const std::vector<std::string>&,
              std::string* out) const override {
    for (const WalkEntry& entry : folder.entries) {
      if (entry.kind == EntryKind::kDirectory ||
          (entry.kind == EntryKind::kSymlink && entry.target == EntryKind::kDirectory))
        continue;
      out->append(folder.path).append(entry.nativeName).push_back('\0');
    }
  }
};

bool UTCFields(std::time_t time, std::tm* fields) {
#if defined(_WIN32)
  return gmtime_s(fields, &time) == 0;
#else
  return gmtime_r(&time, fields) != nullptr;
#endif
}

}  // namespace

std::unique_ptr<ScanFormat> MakeScanFormat(ScanForm form) {
  switch (form) {
    case ScanForm::kJsonLines: return std::make_unique<JsonLinesFormat>();
    case ScanForm::kNulRecords: return std::make_unique<NulRecordsFormat>();
    default: return std::make_unique<TextFormat>();
  }
}

std::string DateText(tevInt64 seconds) {
  if (seconds <= 0) return "-";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!UTCFields(time, &fields)) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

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

}  // namespace keoutil
