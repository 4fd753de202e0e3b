// Fuzz target: KEOVolume's root resolution and ChangeDir's splitting.
//
// Input: a byte choosing the part, then bytes each standing for one
// character of a small alphabet of path characters (so that texts meet
// separators, units, drive forms and existing folders often). For
// ChangeDir, the byte 0xFF ends one argument and begins the next.
//
// Separators: the system's own one is written (a backslash on Windows, a
// slash on POSIX), the other one is read as a separator too; units end
// with a backslash on Windows and with either separator on POSIX.
//
// Root properties: a root without a .\ or ..\ unit is kept as it is (its
// other separators made the system's) and is usable exactly when its UTF-8
// form has a drive form or a leading separator; a root made of a leading
// run of two-dot units climbs from the current directory and keeps the
// rest; any other root either fails with KEO_E_INVALID_PATH or gives a root
// that begins with a separator or is in drive form, whose separator is a
// backslash or a slash (on POSIX always the slash).
//
// ChangeDir properties, against a model of the queue and the real folders
// (a temporary tree of folders a and b three deep): a piece that is exactly
// ".." moves up one level (never above the root), while other dots are
// names; a folder that exists is entered, its names split at the separator
// (on POSIX at either; leading separators adding none, doubled ones an
// empty name, a trailing one nothing), and a missing one is
// KEO_E_DIR_NOT_FOUND with the position kept; the full path is always the
// root followed by each name and a separator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOVolume.h"

namespace {

namespace fs = std::filesystem;
using KEO::KEOString;
using KEO::KEOVolume;
using keofuzz::Held;
using Text16 = std::u16string;

const char16_t kRootAlphabet[] = u".\\/:Kab x\u00E9";
const char16_t kDirAlphabet[] = u"ab\\/.x";

#if defined(_WIN32)
constexpr char16_t kWritten = '\\';
constexpr char16_t kOther = '/';
#else
constexpr char16_t kWritten = '/';
constexpr char16_t kOther = '\\';
#endif

bool IsSeparator(char16_t unit) { return unit == '\\' || unit == '/'; }

// What ends a unit of a root, and what separates the names of ChangeDir
// under the tree's root (which is written with a backslash).
bool EndsUnit(char16_t unit) { return unit == '\\' || (kWritten == '/' && unit == '/'); }

struct Tree {
  Tree() {
    std::error_code error;
    folder = fs::temp_directory_path(error) /
             ("keo-volume-fuzz-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    for (const char* path :
         {"a/a/a", "a/a/b", "a/b/a", "a/b/b", "b/a/a", "b/a/b", "b/b/a", "b/b/b"})
      fs::create_directories(folder / path, error);
#if defined(_WIN32)
    for (char c : folder.u8string()) root.push_back(c == '/' ? u'\\' : static_cast<unsigned char>(c));
    root.push_back(u'\\');
#else
    setenv("KEO_DRIVE_K", folder.c_str(), 1);
    root = u"K:\\";
#endif
    stored = root;
    for (char16_t& unit : stored)
      if (unit == kOther) unit = kWritten;
  }
  ~Tree() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
  fs::path folder;
  // The tree as a volume root: on POSIX the drive K: mapped to it, on
  // Windows its own path (ASCII, as temporary folders are); and as the
  // volume stores it.
  Text16 root;
  Text16 stored;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

Text16 TextOf(ITEVString* string) {
  FUZZ_CHECK(string != nullptr);
  KEOString wrapped(kTEVUnicodeTypeUTF16, string);
  const Text16 text(reinterpret_cast<const char16_t*>(wrapped.GetUTF16String()));
  string->Release();
  return text;
}

KEOString Make(const Text16& text) {
  return KEOString(reinterpret_cast<const unsigned short*>(text.c_str()));
}

template <class Ends>
std::vector<Text16> Pieces(const Text16& text, Ends ends) {
  std::vector<Text16> pieces(1);
  for (char16_t unit : text) {
    if (ends(unit))
      pieces.emplace_back();
    else
      pieces.back().push_back(unit);
  }
  return pieces;
}

bool IsUnit(const Text16& piece) { return piece == u"." || piece == u".."; }

Text16 Backslashed(Text16 text) {
  for (char16_t& unit : text)
    if (unit == '/') unit = '\\';
  return text;
}

Text16 WrittenForm(Text16 text) {
  for (char16_t& unit : text)
    if (unit == kOther) unit = kWritten;
  return text;
}

// The separator a stored root gives, from its UTF-8 bytes; 0 for none.
char16_t SeparatorOf(const Text16& root) {
  const std::string utf8 = keofuzz::UTF8Of(Make(root).InArg());
  char16_t written = 0;
  if (utf8.size() >= 3 && utf8[1] == ':' && IsSeparator(utf8[2]))
    written = utf8[2];
  else if (!utf8.empty() && IsSeparator(utf8[0]))
    written = utf8[0];
  // On POSIX a stored root has only slashes, and so has its separator.
  return written != 0 && kWritten == '/' ? '/' : written;
}

void CheckRoot(const Text16& root) {
  const std::vector<Text16> pieces = Pieces(root, EndsUnit);
  bool holdsUnit = false;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) holdsUnit = holdsUnit || IsUnit(pieces[i]);
  std::size_t climbs = 0;
  while (climbs + 1 < pieces.size() && pieces[climbs] == u"..") ++climbs;
  bool onlyClimbs = climbs > 0;
  for (std::size_t i = climbs; i + 1 < pieces.size(); ++i)
    onlyClimbs = onlyClimbs && !IsUnit(pieces[i]);

  tevResult code = S_OK;
  Text16 stored, separator;
  try {
    const KEOString text = Make(root);
    KEOVolume volume(text.InArg());
    stored = TextOf(volume.GetRoot());
    separator = TextOf(volume.GetPathSeparator());
  } catch (tevInt32 thrown) {
    code = thrown;
  }
  FUZZ_CHECK(code == S_OK || code == KEO_E_INVALID_PATH);
  if (code == S_OK) {
    FUZZ_CHECK(stored.find(kOther) == Text16::npos);
    FUZZ_CHECK(separator.size() == 1);
  }
  if (!holdsUnit) {
    const char16_t expected = SeparatorOf(root);
    FUZZ_CHECK((code == S_OK) == (expected != 0));
    if (code == S_OK) FUZZ_CHECK(stored == WrittenForm(root) && separator[0] == expected);
    return;
  }
  if (onlyClimbs) {
    std::error_code error;
    Text16 directory;
    for (char c : fs::current_path(error).string())
      directory.push_back(static_cast<unsigned char>(c));
    directory = Backslashed(directory);
    std::size_t end = directory.size();
    for (std::size_t i = 0; i < climbs; ++i) {
      const std::size_t cut = end == 0 ? Text16::npos : directory.rfind('\\', end - 1);
      end = cut == Text16::npos ? 0 : cut;
    }
    const Text16 resolved = directory.substr(0, end) + root.substr(3 * climbs - 1);
    FUZZ_CHECK(code == S_OK && stored == WrittenForm(resolved));
  }
  // On Windows the separator is taken before the root's slashes become
  // backslashes.
  if (code == S_OK) FUZZ_CHECK(IsSeparator(separator[0]) && SeparatorOf(stored) != 0);
  if (code == S_OK && kWritten == '/') FUZZ_CHECK(separator[0] == '/');
}

void CheckChangeDir(KEOVolume& volume, const std::vector<Text16>& dirs) {
  FUZZ_CHECK(volume.ChangeDir(nullptr) == S_OK);
  std::vector<Text16> queue;
  for (const Text16& dir : dirs) {
    Text16 where;
    for (const Text16& name : queue) where += name + u"/";
    bool climbs = false;
    for (const Text16& piece : Pieces(dir, IsSeparator)) climbs = climbs || piece == u"..";
    fs::path entry = TheTree().folder;
    std::string tail;
    for (char16_t unit : where + dir) tail.push_back(unit == '\\' ? '/' : static_cast<char>(unit));
    std::error_code error;
    const bool exists = fs::is_directory(entry.string() + "/" + tail, error);

    const tevResult code = volume.ChangeDir(Make(dir).InArg());
    if (climbs) {
      FUZZ_CHECK(code == S_OK);
      if (!queue.empty()) queue.pop_back();
    } else if (!exists) {
      FUZZ_CHECK(code == KEO_E_DIR_NOT_FOUND);
    } else {
      FUZZ_CHECK(code == S_OK);
      if (dir.find_first_of(kWritten == '/' ? u"\\/" : u"\\") == Text16::npos) {
        queue.push_back(dir);
      } else {
        std::size_t at = 0;
        while (at < dir.size() && EndsUnit(dir[at])) ++at;
        Text16 name;
        for (; at < dir.size(); ++at) {
          if (!EndsUnit(dir[at])) {
            name.push_back(dir[at]);
            continue;
          }
          queue.push_back(name);
          name.clear();
        }
        if (!name.empty()) queue.push_back(name);
      }
    }
    Text16 expected = TheTree().stored;
    for (const Text16& name : queue) expected += name + kWritten;
    FUZZ_CHECK(TextOf(volume.GetFullPath()) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  TheTree();
  keofuzz::Input input(data, size);
  const bool roots = (input.Take<std::uint8_t>() & 1) != 0;
  const std::vector<unsigned char> bytes = input.Rest<unsigned char>();
  if (roots) {
    Text16 root;
    for (unsigned char byte : bytes)
      root.push_back(kRootAlphabet[byte % (sizeof kRootAlphabet / 2 - 1)]);
    CheckRoot(root.substr(0, 64));
    return 0;
  }
  static KEOVolume* volume = [] {
    const KEOString root(reinterpret_cast<const unsigned short*>(TheTree().root.c_str()));
    return new KEOVolume(root.InArg());  // one volume for the whole run
  }();
  std::vector<Text16> dirs(1);
  for (unsigned char byte : bytes) {
    if (byte == 0xFF) {
      if (dirs.size() == 4) break;
      dirs.emplace_back();
    } else if (dirs.back().size() < 16) {
      dirs.back().push_back(kDirAlphabet[byte % (sizeof kDirAlphabet / 2 - 1)]);
    }
  }
  CheckChangeDir(*volume, dirs);
  return 0;
}
