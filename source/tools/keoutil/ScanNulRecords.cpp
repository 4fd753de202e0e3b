// The NUL-record form: the path of each entry that is not a folder (nor a
// link to one), each ended by NUL, for xargs -0.
#include "ScanOutput.h"

namespace keoutil {
namespace {

class NulRecordsFormat : public ScanFormat {
 public:
  bool ShowsDetails() const override { return false; }
  void Volume(const VolumeInfo&, std::string*) const override {}
  void FolderStart(const WalkFolder&, std::string*) const override {}
  void Entry(const WalkFolder& folder, const WalkEntry& entry, const EntryDetails&,
             const std::string&, std::string* out) const override {
    if (entry.kind == EntryKind::kDirectory ||
        (entry.kind == EntryKind::kSymlink && entry.target == EntryKind::kDirectory))
      return;
    out->append(folder.path).append(entry.nativeName).push_back('\0');
  }
};

}  // namespace

std::unique_ptr<ScanFormat> MakeNulRecordsFormat() { return std::make_unique<NulRecordsFormat>(); }

}  // namespace keoutil
