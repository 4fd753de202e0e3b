// The forms keoutil scan writes: tab-separated lines with names escaped as
// NameText.h does, JSON Lines, and NUL-terminated paths. Each form turns the
// volume and then one folder at a time into text, so that the output
// streams folder by folder.
//
// Text:        volume\t/mnt/card\tlabel CARD\tserial 0A1B2C3D\tkind removable
//              directory\t/mnt/card/CLIPS/
//              A001.MXF\tfile\t2024-03-01T10:02:17Z\t<umid>\tfile:///mnt/card/CLIPS/A001.MXF
// JSON Lines:  {"type": "volume", ...} {"type": "directory", ...} {"type": "entry", ...}
//              a line each; a name or path that is not UTF-8 is given lossily,
//              with its bytes in base64 beside it ("name_bytes", "path_bytes").
// NUL records: the path of each entry that is not a folder, for xargs -0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Walk.h"

namespace keoutil {

struct VolumeInfo {
  std::string root;   // native bytes
  std::string label;  // empty: none
  tevUInt32 serial = 0;
  const char* kind = "unknown";
};

enum class ScanForm { kText, kJsonLines, kNulRecords };

class ScanFormat {
 public:
  virtual ~ScanFormat() = default;
  // False when the form prints only paths, so no entry needs examining.
  virtual bool ShowsDetails() const { return true; }
  virtual void Volume(const VolumeInfo& volume, std::string* out) const = 0;
  // A folder that was listed, with the identifier text of each entry (empty
  // for none).
  virtual void Folder(const WalkFolder& folder, const std::vector<std::string>& umids,
                      std::string* out) const = 0;
};

std::unique_ptr<ScanFormat> MakeScanFormat(ScanForm form);

// Seconds since 1970 as UTC text (2024-03-01T10:02:17Z); "-" for the
// library's 0 (no date) and -1 (out of range).
std::string DateText(tevInt64 seconds);

// `text` (UTF-8) as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace keoutil
