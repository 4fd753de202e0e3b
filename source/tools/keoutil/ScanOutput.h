// The forms keoutil scan writes, one file each: tab-separated lines with
// names escaped as NameText.h does (ScanText.cpp), JSON Lines
// (ScanJsonLines.cpp), and NUL-terminated paths (ScanNulRecords.cpp). Each
// form turns the volume, the start of a folder and each of its entries into
// text, an entry on whichever thread examined it, so that the output streams
// folder by folder and its formatting is shared out.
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

#include "Walk.h"

namespace keoutil {

struct VolumeInfo {
  std::string root;   // native bytes
  std::string label;  // empty: none
  tevUInt32 serial = 0;
  const char* kind = "unknown";
};

enum class ScanForm { kText, kJsonLines, kNulRecords };

// A form; its members keep no state, so any thread may call them.
class ScanFormat {
 public:
  virtual ~ScanFormat() = default;
  // False when the form prints only paths, so no entry needs examining.
  virtual bool ShowsDetails() const { return true; }
  virtual void Volume(const VolumeInfo& volume, std::string* out) const = 0;
  // What opens a folder that was listed.
  virtual void FolderStart(const WalkFolder& folder, std::string* out) const = 0;
  // One entry of `folder`, with what examining it found and its identifier
  // text (empty for none).
  virtual void Entry(const WalkFolder& folder, const WalkEntry& entry, const EntryDetails& details,
                     const std::string& umid, std::string* out) const = 0;
};

std::unique_ptr<ScanFormat> MakeScanFormat(ScanForm form);
std::unique_ptr<ScanFormat> MakeTextFormat();
std::unique_ptr<ScanFormat> MakeJsonLinesFormat();
std::unique_ptr<ScanFormat> MakeNulRecordsFormat();

// Seconds since 1970 as UTC text (2024-03-01T10:02:17Z); "-" for the
// library's 0 (no date) and -1 (out of range).
std::string DateText(tevInt64 seconds);

// Eight upper-case hexadecimal digits.
std::string HexText(tevUInt32 value);

}  // namespace keoutil
