// The text form: tab-separated lines, names escaped as NameText.h does.
#include "NameText.h"
#include "ScanOutput.h"

namespace keoutil {
namespace {

// One text line; a line with an escaped field starts with `\`.
class TextLine {
 public:
  // Goes in unescaped and leaves the line's mark alone, so names, paths, labels and URLs go
  // through Name instead.
  TextLine& Raw(const std::string& text) {
    mText += text;
    return *this;
  }
  TextLine& Raw(const char* text) {
    mText += text;
    return *this;
  }
  TextLine& Name(const std::string& name) {
    const bool escape = NeedsEscape(name);
    // Sticky: one escaped field marks the whole line, and a plain field after it must not clear
    // that.
    mEscaped = mEscaped || escape;
    mText += escape ? EscapeName(name) : name;
    return *this;
  }
  // The mark comes first on the line but is known only after the last field, which is why the
  // fields gather in mText until here.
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
        .Raw("\tserial " + HexText(volume.serial) + "\tkind " + volume.kind)
        .AppendTo(out);
  }

  void FolderStart(const WalkFolder& folder, std::string* out) const override {
    TextLine().Raw("directory\t").Name(folder.path).AppendTo(out);
  }

  // The folder is not repeated here; a reader takes it from the directory line that
  // ScanPipeline::Write puts before the entries.
  void Entry(const WalkFolder&, const WalkEntry& entry, const EntryDetails& details,
             const std::string& umid, std::string* out) const override {
    // A missing value becomes "-", which keeps five columns: a file with no date, identifier or
    // URL gives A001.MXF\tfile\t-\t-\t-.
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
