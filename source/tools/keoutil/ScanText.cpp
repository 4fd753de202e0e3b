// The text form: tab-separated lines, names escaped as NameText.h does.
#include "NameText.h"
#include "ScanOutput.h"

namespace keoutil {
namespace {

// File and volume names, paths and URLs go through Name, which is for text that may need escaping;
// the form's own words, dates and identifiers go through Raw.
class TextFormat : public ScanFormat {
 public:
  void Volume(const VolumeInfo& volume, std::string* out) const override {
    TextLine()
        .Raw("volume\t")
        .Name(volume.root)
        .Raw("\tlabel ")
        .Name(volume.label.empty() ? "-" : volume.label)
        .Raw("\tserial " + HexText(volume.serial) + "\tkind " + volume.kind)
        .AppendTo(out);
  }

  void FolderStart(const WalkFolder& folder, std::string* out) const override {
    TextLine().Raw("directory\t").Name(folder.path).AppendTo(out);
  }

  // Each entry gets the same five columns. A missing identifier or URL becomes "-", as DateText
  // makes of a date of 0 or less, so later columns keep their places.
  void Entry(const WalkFolder&, const WalkEntry& entry, const EntryDetails& details,
             const std::string& umid, std::string* out) const override {
    TextLine()
        .Name(entry.nativeName)
        .Raw("\t")
        .Raw(KindName(entry.kind))
        .Raw("\t")
        .Raw(DateText(details.modified))
        .Raw("\t")
        .Raw(umid.empty() ? "-" : umid)
        .Raw("\t")
        .Name(details.url.empty() ? "-" : details.url)
        .AppendTo(out);
  }
};

}  // namespace

std::unique_ptr<ScanFormat> MakeTextFormat() { return std::make_unique<TextFormat>(); }

}  // namespace keoutil
