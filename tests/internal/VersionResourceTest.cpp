// The version-resource reader and the platform's version data: real PE and
// ELF fixtures (data/version, made by a resource compiler and linker), then
// the same files corrupted field by field and truncated at every length.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOVersionInfo.h"
#include "KEOUtilLib/platform/Platform.h"
#include "KEOUtilLib/platform/VersionResource.h"

namespace {

using namespace KEO::platform;
using Bytes = std::vector<unsigned char>;
using Text16 = std::basic_string<unsigned short>;

// KEO_TEST_DATA, when set, replaces the default root. The default is relative, so without the
// variable the tests must run from the folder that holds tests/data.
std::string DataFile(const std::string& name) {
  const char* root = std::getenv("KEO_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/version/" + name;
}

// A file that can't be opened yields an empty vector rather than an error, so a missing fixture
// shows up later, as a failed size check or an out-of-range read in the helpers below.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Char16_t and unsigned short are distinct types of the same width here, so u"" literals need this
// cast to reach the reader's interface. The pointer is borrowed, and the key must be
// zero-terminated.
const unsigned short* K(const char16_t* key) { return reinterpret_cast<const unsigned short*>(key); }

// Widens unit by unit with no decoding, so the text has to be plain ASCII.
Text16 Wide(const std::string& ascii) { return Text16(ascii.begin(), ascii.end()); }
// Keeps the low byte of each unit. That is enough for the ASCII texts in the fixtures, but a
// character above 0xFF would be changed.
std::string Narrow(const Text16& text) { return std::string(text.begin(), text.end()); }

// Reads little-endian whatever the host's byte order: bytes 34 12 give 0x1234. Using at() turns an
// offset outside the file into an exception instead of a stray read.
tevUInt32 Get16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
tevUInt32 Get32(const Bytes& b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
void Put16(Bytes& b, std::size_t at, tevUInt32 v) {
  b.at(at) = v & 0xFF;
  b.at(at + 1) = (v >> 8) & 0xFF;
}
// Low half first, matching Get32. The vector never grows: a field outside it throws.
void Put32(Bytes& b, std::size_t at, tevUInt32 v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// The ELF test that calls this is left out on Windows, hence the attribute.
[[maybe_unused]] void Put64(Bytes& b, std::size_t at, tevUInt64 v) {  // ELF fields
  Put32(b, at, static_cast<tevUInt32>(v));
  Put32(b, at + 4, static_cast<tevUInt32>(v >> 32));
}

// The offset of the block whose key is `key`, from the `nth` occurrence of
// the UTF-16 key in the file.
std::size_t BlockOf(const Bytes& bytes, const char* key, int nth = 1) {
  Bytes pattern;
  for (const char* c = key; *c != 0; ++c) {
    pattern.push_back(static_cast<unsigned char>(*c));
    pattern.push_back(0);
  }
  // The key's own terminator is part of the pattern, so a longer key that merely starts with the
  // same letters doesn't match.
  pattern.push_back(0);
  pattern.push_back(0);
  auto at = bytes.begin();
  for (int i = 0; i < nth; ++i) {
    // The next search starts one byte after the last match, not one unit, because a resource may
    // lie at an odd file offset.
    at = std::search(i == 0 ? bytes.begin() : at + 1, bytes.end(), pattern.begin(), pattern.end());
    if (at == bytes.end()) throw std::runtime_error(std::string("no key ") + key);
  }
  // Three 16-bit fields come before the key: block length at 0, value length at 2 and type at 4.
  // Stepping back 6 bytes gives the start of the block, from which the mutations below count their
  // offsets.
  return static_cast<std::size_t>(at - bytes.begin()) - 6;
}

// A text value as the reader hands it out, cut at its first zero.
std::string TextAt(const Bytes& resource, const char16_t* key, tevUInt32* length = nullptr) {
  version::VersionValue found;
  // The marker keeps a key that wasn't found apart from one whose text is empty. In that case
  // *length is left as it was.
  if (!version::QueryVersionValue(resource.data(), resource.size(), K(key), &found)) return "<absent>";
  const tevUInt32 units = version::TextUnits(found);
  const unsigned char* value = found.data;
  // This is the reader's count of 16-bit units, terminator included, not the length of the
  // returned string: an empty text with a terminator reports 1.
  if (length != nullptr) *length = units;
  std::string text;
  for (tevUInt32 i = 0; i < units; ++i) {
    // Two bytes per unit, low byte first, so the bound of the loop is in units while the index
    // into value is doubled.
    const unsigned unit = value[2 * i] | value[2 * i + 1] << 8;
    if (unit == 0) break;
    text.push_back(static_cast<char>(unit));
  }
  return text;
}

// The extractor's result isn't looked at. Callers take an empty vector to mean that no version
// resource was found.
Bytes Extract(const Bytes& file) {
  version::MemorySource source(file.data(), file.size());
  Bytes resource;
  version::ExtractVersionResource(source, &resource);
  return resource;
}

TEST(VersionResource, ReadsEveryFixture) {
  const struct {
    const char* file;
    // Each half packs two 16-bit numbers: 0x00050002 is 5.2, and 0x9C400000 is 40000.0, whose top
    // bit is set and so would expose signed handling.
    tevUInt32 versionHigh, versionLow;
    const char* description;
  } kCases[] = {
      {"media_reader_x64.dll", 0x00050002, 0x00000007, "Media Reader"},
      {"media_reader_x86.exe", 0x00050002, 0x00000007, "Media Reader"},
      {"other_language_x64.dll", 0x00050002, 0x00000007, "<absent>"},
      {"big_version_x86.dll", 0x9C400000, 0x00000000, "100% %s%n Reader"},
      {"max_version_x64.exe", 0xFFFFFFFF, 0xFFFFFFFF, ""},
      {"media_reader_elf64", 0x00050002, 0x00000007, "Media Reader"},
      {"media_reader_variants_elf32.o", 0x00050002, 0x00000007, "Media Reader"},
  };
  for (const auto& c : kCases) {
    // This path works on bytes in memory alone. The same container formats are read through the
    // platform's file functions in later tests.
    const Bytes resource = Extract(ReadAll(DataFile(c.file)));
    ASSERT_GE(resource.size(), 6u) << c.file;
    // The first field of the root block is its own length, so equality shows that no padding or
    // following data was kept.
    EXPECT_EQ(Get16(resource, 0), resource.size()) << "cut to the root block";
    version::VersionValue value;
    tevUInt32 length = 0;
    ASSERT_TRUE(version::QueryVersionValue(resource.data(), resource.size(), K(u"\\"), &value));
    // The value's length may be counted in different units depending on its type. This call gives
    // it in bytes, which the copy into record below relies on.
    ASSERT_TRUE(version::FixedRecordBytes(value, &length));
    ASSERT_EQ(length, 52u) << c.file;
    const Bytes record(value.data, value.data + length);
    // Within the 52-byte record the signature is at 0, and the two halves of the file version are
    // at 8 and 12.
    EXPECT_EQ(Get32(record, 0), version::kFixedInfoSignature) << c.file;
    EXPECT_EQ(Get32(record, 8), c.versionHigh) << c.file;
    EXPECT_EQ(Get32(record, 12), c.versionLow) << c.file;
    EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileDescription"), c.description) << c.file;
  }
  // The last name is a shell script, so a file that is no executable at all must also end in an
  // empty result.
  for (const char* none : {"no_resource_x64.dll", "no_version_x86.dll", "make-fixtures.sh"})
    EXPECT_TRUE(Extract(ReadAll(DataFile(none))).empty()) << none;
}

TEST(VersionResource, FindsValuesWhereverTheyAre) {
  // VarFileInfo first, then two tables; keys in any case; a value-less block.
  const Bytes resource = Extract(ReadAll(DataFile("media_reader_x86.exe")));
  // The eight digits select one string table, and the same key has a different text in the other
  // table. A reader that stopped at the first table would fail one of these lookups.
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040704B0\\FileDescription"), "Medienleser");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\InternalName"), "MediaReader");
  EXPECT_EQ(TextAt(resource, u"\\stringfileinfo\\040904e4\\INTERNALNAME"), "MediaReader");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\ProductName"), "<absent>");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\041104B0\\FileDescription"), "<absent>");
  // One letter more and, below, one letter less than a real key: names have to match over their
  // full length, not as prefixes.
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileDescriptionX"), "<absent>");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileDescriptio"), "<absent>");
  // Starts at a value no lookup here should give, so a call that never sets the length is noticed.
  tevUInt32 length = 99;
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\Comments", &length), "");
  EXPECT_EQ(length, 1u) << "an empty text is its terminator";
  // A block that exists but has no value is found with length 0, which differs both from an absent
  // key and from the one-unit empty text above.
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo", &length), "");
  EXPECT_EQ(length, 0u);

  version::VersionValue value;
  ASSERT_TRUE(version::QueryVersionValue(resource.data(), resource.size(), K(u"\\VarFileInfo\\Translation"), &value));
  EXPECT_FALSE(value.text);
  ASSERT_TRUE(version::FixedRecordBytes(value, &length));
  const Bytes translation(value.data, value.data + length);
  // As little-endian words these bytes are 0407 04B0 0409 04E4: the two table names used above, in
  // pairs.
  EXPECT_EQ(translation, (Bytes{0x07, 0x04, 0xB0, 0x04, 0x09, 0x04, 0xE4, 0x04}));
}

TEST(VersionResource, AlignmentCountsFromTheResourceNotTheFile) {
  // The 32-bit ELF fixture holds the resource at an odd file offset.
  const Bytes file = ReadAll(DataFile("media_reader_variants_elf32.o"));
  const std::size_t root = BlockOf(file, "VS_VERSION_INFO");
  // Guards the test's premise. Values are padded to 32-bit boundaries counted from the start of
  // the resource, so a reader that rounded file offsets would land on the wrong bytes here.
  ASSERT_EQ(root % 2, 1u);
  const Bytes resource = Extract(file);
  EXPECT_EQ(resource, Bytes(file.begin() + root, file.begin() + root + resource.size()));
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileDescription"), "Media Reader");
}

TEST(VersionResource, TruncationNeverReadsPastTheEnd) {
  // Below the length that holds every header on the way and the whole
  // resource, nothing is found; from there on, the same resource.
  for (const char* name : {"media_reader_x64.dll", "media_reader_x86.exe", "media_reader_elf64",
                           "media_reader_variants_elf32.o"}) {
    const Bytes file = ReadAll(DataFile(name));
    const Bytes whole = Extract(file);
    ASSERT_FALSE(whole.empty()) << name;
    // The end of the resource in the file. For the PE fixtures this is enough, because their
    // headers and section table come earlier.
    std::size_t needed = BlockOf(file, "VS_VERSION_INFO") + whole.size();
    // 0x7F is the first byte of the ELF magic. ELF section headers may come after the data they
    // describe, so the table's end can raise the limit.
    if (file[0] == 0x7F) {
      // Byte 4 is the ELF class, where 2 means 64-bit. The class decides where the table offset,
      // entry size and entry count are. For the 64-bit offset the low half is enough, as the
      // fixtures are small.
      const bool wide = file[4] == 2;
      const tevUInt64 table = wide ? Get32(file, 0x28) : Get32(file, 0x20);
      const tevUInt32 entry = Get16(file, wide ? 0x3A : 0x2E);
      const tevUInt32 count = Get16(file, wide ? 0x3C : 0x30);
      needed = std::max<std::size_t>(needed, table + entry * count);
    }
    for (std::size_t length = 0; length < file.size(); ++length) {
      // An exact-size copy, so that any read past its end is caught.
      const Bytes cut(file.begin(), file.begin() + length);
      // Runs the whole extraction again for each length, so the cost grows with the square of the
      // fixture's size. Keep fixtures small.
      const Bytes found = Extract(cut);
      if (length < needed) {
        // ASSERT rather than EXPECT: the first bad length ends the test instead of printing
        // thousands of similar failures.
        ASSERT_TRUE(found.empty()) << name << " cut to " << length;
      } else {
        ASSERT_EQ(found, whole) << name << " cut to " << length;
      }
    }
  }
}

// ---- Whole files through getWinFileVersion, corrupted field by field -------

struct Result {
  tevInt32 code = 0;
  // -1 can't be a 16-bit version number, so an output left unset isn't mistaken for a real 0.
  int numbers[4] = {-1, -1, -1, -1};
  std::string description;
  std::string internalName;
};

// A file of its own for each test, removed at scope exit.
class ScratchFile {
 public:
  // mkstemp replaces the six X's in place, which is why it gets the string's own buffer, and
  // creates the file under a unique name. The descriptor is closed at once because Read and the
  // library open the file by path.
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keo_version_XXXXXX").string();
    const int descriptor = mkstemp(&pattern[0]);
    if (descriptor >= 0) close(descriptor);
    mPath = pattern;
  }
  ~ScratchFile() { std::filesystem::remove(mPath); }
  // A copy would share the path, and the first destructor to run would remove the file under the
  // other object.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's contents with bytes and runs the public entry point on it. One object can
  // serve many mutations, as truncation leaves nothing of a longer earlier content.
  Result Read(const Bytes& bytes) const {
    {
      // The inner scope matters: the stream's destructor flushes and closes the file before the
      // library opens it.
      std::ofstream out(mPath, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Result r;
    // Filled beforehand so that a call which succeeds without clearing a missing text is caught:
    // the mutations that expect "" would see "stale" instead.
    Text16 description = Wide("stale"), internal = Wide("stale");
    const Text16 path = Wide(mPath);
    r.code = KEO::getWinFileVersion(path.c_str(), &r.numbers[0], &r.numbers[1], &r.numbers[2], &r.numbers[3],
                                    &description, &internal);
    r.description = Narrow(description);
    r.internalName = Narrow(internal);
    return r;
  }

 private:
  std::string mPath;
};

// Where the fields of a PE fixture are.
struct PeLayout {
  // These are file offsets, except sectionCount, which is the number itself. directoryCount is the
  // offset of the count field, not the count.
  std::size_t peHeader, optional, directoryCount, resourceEntry, sectionTable, sectionCount;
  std::size_t rootDirectory, typeEntry, nameDirectory, languageDirectory, dataEntry;

  // Follows the headers without checks of its own, so it must be given an intact fixture, before
  // any mutation.
  explicit PeLayout(const Bytes& b) {
    peHeader = Get32(b, 0x3C);
    // The 4-byte signature and the 20-byte file header come before the optional header.
    optional = peHeader + 24;
    const bool plus = Get16(b, optional) == 0x20B;
    // 0x20B marks the 64-bit form, whose wider fields push the directory count from 92 to 108.
    directoryCount = optional + (plus ? 108 : 92);
    // Skips the 4-byte count and two 8-byte entries, as the resource directory is the third. With
    // 64-bit headers the entry is therefore at optional + 108 + 4 + 16 = optional + 128.
    resourceEntry = directoryCount + 4 + 2 * 8;
    // The section table starts where the optional header ends, and that header's size is stored in
    // the file header.
    sectionTable = optional + Get16(b, peHeader + 20);
    sectionCount = Get16(b, peHeader + 6);
    const tevUInt32 resourceRva = Get32(b, resourceEntry);
    std::size_t resourceBase = 0;
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = sectionTable + 40 * i;
      // A section header is 40 bytes, with the virtual address at 12 and the file offset at 20.
      // This holds only if the resource directory starts its section, since no distance into the
      // section is added.
      if (Get32(b, s + 12) == resourceRva) resourceBase = Get32(b, s + 20);
    }
    rootDirectory = resourceBase;
    typeEntry = rootDirectory + 16;  // the only type: the version
    // Offsets in the resource tree count from its root, and the top bit says that the target is
    // another directory. It is masked off to get the position.
    nameDirectory = resourceBase + (Get32(b, typeEntry + 4) & 0x7FFFFFFF);
    // A directory has a 16-byte header and 8-byte entries, so 16 is the first entry's name or
    // number and 20 its target.
    languageDirectory = resourceBase + (Get32(b, nameDirectory + 20) & 0x7FFFFFFF);
    // No mask here: the language level leads to a data entry, so the top bit is clear.
    dataEntry = resourceBase + Get32(b, languageDirectory + 20);
  }
};

// Where the fields of a 64-bit ELF fixture are.
struct ElfLayout {
  // table and version are file offsets, the latter of the version section's header, not of its
  // data. The other three are plain values.
  std::size_t table, entrySize, count, namesIndex, version;

  explicit ElfLayout(const Bytes& b) {
    // Takes the low half of a 64-bit field, which is enough for a fixture below 4 GB.
    table = Get32(b, 0x28);
    entrySize = Get16(b, 0x3A);
    count = Get16(b, 0x3C);
    namesIndex = Get16(b, 0x3E);
    // At 24 in a 64-bit section header is the data's file offset. Here it leads to the
    // section-name strings, into which the first field of each header points.
    const std::size_t names = Get32(b, table + namesIndex * entrySize + 24);
    version = 0;
    // Section 0 is reserved and names no real section. If no name matches, version stays 0, and
    // the test checks for that before using it.
    for (std::size_t i = 1; i < count; ++i)
      if (std::strcmp(reinterpret_cast<const char*>(&b.at(names + Get32(b, table + i * entrySize))),
                      version::kElfSectionName) == 0)
        version = table + i * entrySize;
  }
};

struct Mutation {
  const char* what;
  // Edits a fresh copy of the fixture in place. It may change fields but should keep the size, as
  // the offsets were computed beforehand.
  std::function<void(Bytes&)> apply;
  // Empty: KEO_E_NO_VERSION_INFO. Otherwise S_OK with these texts.
  const char* description;
  // Compared only when description isn't null, so it may be null together with it.
  const char* internalName;
};

void CheckMutations(const char* fixture, const std::vector<Mutation>& mutations) {
  const Bytes original = ReadAll(DataFile(fixture));
  const ScratchFile scratch;
  // The reference run: it proves the fixture readable and supplies the version numbers that
  // survivable corruptions must still give.
  const Result clean = scratch.Read(original);
  ASSERT_EQ(clean.code, S_OK) << fixture;
  for (const Mutation& m : mutations) {
    // Copied anew for each case, so corruptions don't add up.
    Bytes bytes = original;
    m.apply(bytes);
    // A mutation that writes the value already there would pass without testing anything, for
    // instance after the fixture is rebuilt.
    EXPECT_NE(bytes, original) << m.what << " changes nothing";
    const Result r = scratch.Read(bytes);
    if (m.description == nullptr) {
      EXPECT_EQ(r.code, KEO_E_NO_VERSION_INFO) << fixture << ": " << m.what;
      continue;
    }
    EXPECT_EQ(r.code, S_OK) << fixture << ": " << m.what;
    // Damage to the texts must not disturb the fixed record. The first and last numbers stand for
    // both of its version halves.
    EXPECT_EQ(r.numbers[0], clean.numbers[0]) << m.what;
    EXPECT_EQ(r.numbers[3], clean.numbers[3]) << m.what;
    EXPECT_EQ(r.description, m.description) << fixture << ": " << m.what;
    EXPECT_EQ(r.internalName, m.internalName) << fixture << ": " << m.what;
  }
}

// Corruptions of the resource itself, the same for every container.
std::vector<Mutation> BlockMutations(const Bytes& b) {
  // The key takes 16 units with its terminator, so it ends at 6 + 32 = 38 and the fixed record
  // starts at the next 32-bit boundary. That is the root + 40 used for the signature below.
  const std::size_t root = BlockOf(b, "VS_VERSION_INFO");
  const std::size_t strings = BlockOf(b, "StringFileInfo");
  const std::size_t description = BlockOf(b, "FileDescription");
  const std::size_t internal = BlockOf(b, "InternalName");
  // The last two bytes before this point are the text's terminator. Key and header fill 38 bytes,
  // padded to 40, and the text takes 26, so the block is 66 bytes long and two padding bytes
  // follow. These still end the text when the terminator is overwritten.
  const std::size_t descriptionEnd = description + Get16(b, description);
  // Position of the terminator after the 12 letters of the key, that is internal + 30.
  const std::size_t internalKeyEnd = internal + 6 + 2 * 12;
  const std::size_t internalEnd = internal + Get16(b, internal);
  // The lambdas capture by value because they outlive this function's locals. A damaged root or
  // fixed record loses all version data, while a damaged string block costs at most the texts in
  // it.
  return {
      {"root length 0", [=](Bytes& x) { Put16(x, root, 0); }, nullptr, nullptr},
      {"root length below a header", [=](Bytes& x) { Put16(x, root, 5); }, nullptr, nullptr},
      {"root length beyond the data", [=](Bytes& x) { Put16(x, root, 0xFFFF); }, nullptr, nullptr},
      {"root key runs out of the root", [=](Bytes& x) { Put16(x, root, 6 + 8); }, nullptr, nullptr},
      {"no fixed record", [=](Bytes& x) { Put16(x, root + 2, 0); }, nullptr, nullptr},
      {"fixed record too short", [=](Bytes& x) { Put16(x, root + 2, 51); }, nullptr, nullptr},
      {"fixed record beyond the root", [=](Bytes& x) { Put16(x, root + 2, 0xFFFF); }, nullptr, nullptr},
      {"fixed record signature", [=](Bytes& x) { Put32(x, root + 40, 0xFEEF04BC); }, nullptr, nullptr},
      {"string table length 0", [=](Bytes& x) { Put16(x, strings, 0); }, "", ""},
      {"string table beyond its parent", [=](Bytes& x) { Put16(x, strings, 0xFFF0); }, "", ""},
      {"description without value", [=](Bytes& x) { Put16(x, description + 2, 0); }, "", "MediaReader"},
      {"description length in bytes", [=](Bytes& x) { Put16(x, description + 2, 26); }, "Media Reader",
       "MediaReader"},
      {"description length shorter than its text", [=](Bytes& x) { Put16(x, description + 2, 5); },
       "Media Reader", "MediaReader"},
      {"description length far too long", [=](Bytes& x) { Put16(x, description + 2, 0xFFFF); }, "Media Reader",
       "MediaReader"},
      {"description without terminator", [=](Bytes& x) { Put16(x, descriptionEnd - 2, 'r'); }, "Media Readerr",
       "MediaReader"},
      // This block ends on a 32-bit boundary: no padding stops the text.
      {"internal name unterminated and far too long",
       [=](Bytes& x) {
         Put16(x, internalEnd - 2, 'r');
         Put16(x, internal + 2, 0xFFFF);
       },
       "Media Reader", "MediaReaderr"},
      // A byte length read as units would run into the next block.
      {"internal name typed binary and unterminated",
       [=](Bytes& x) {
         Put16(x, internalEnd - 2, 'r');
         // 12 units of text are 24 bytes. With the type set to binary, the number has to be taken
         // as bytes.
         Put16(x, internal + 2, 24);
         Put16(x, internal + 4, 0);
       },
       "Media Reader", "MediaReaderr"},
      {"description typed binary", [=](Bytes& x) { Put16(x, description + 4, 0); }, "Media Reader",
       "MediaReader"},
      {"internal name key unterminated",
       [=](Bytes& x) {
         // Overwrites the key's terminator and everything up to the block's end, so the key can't
         // end inside its block. The block's length stays intact, and the neighbouring description
         // must still be found.
         for (std::size_t at = internalKeyEnd; at < internal + Get16(x, internal); at += 2) Put16(x, at, 'k');
       },
       "Media Reader", ""},
  };
}

TEST(VersionResourceCorrupt, PeFields) {
  const Bytes b = ReadAll(DataFile("media_reader_x64.dll"));
  // The lambdas below hold this by reference, which works because CheckMutations runs them before
  // the test returns.
  const PeLayout pe(b);
  // Everything here breaks the path to the resource, so no case expects texts. The cases follow
  // the reader's route: headers, section table, type, name and language directories, then the data
  // entry. In the type entry, 16 is the version type: 17 is another type, and 0x80000010 has the
  // top bit that marks a name instead of a number.
  std::vector<Mutation> mutations = {
      {"not MZ", [](Bytes& x) { x[1] = 'Y'; }, nullptr, nullptr},
      {"PE header beyond the file", [](Bytes& x) { Put32(x, 0x3C, 0xFFFFFFF0); }, nullptr, nullptr},
      {"PE header at the last byte", [&](Bytes& x) { Put32(x, 0x3C, static_cast<tevUInt32>(x.size() - 1)); },
       nullptr, nullptr},
      {"PE signature", [&](Bytes& x) { x[pe.peHeader + 2] = 'X'; }, nullptr, nullptr},
      {"optional header kind", [&](Bytes& x) { Put16(x, pe.optional, 0x107); }, nullptr, nullptr},
      {"optional header without the resource entry", [&](Bytes& x) { Put16(x, pe.peHeader + 20, 100); }, nullptr,
       nullptr},
      {"optional header beyond the file", [&](Bytes& x) { Put16(x, pe.peHeader + 20, 0xFFFF); }, nullptr, nullptr},
      {"two data directories", [&](Bytes& x) { Put32(x, pe.directoryCount, 2); }, nullptr, nullptr},
      {"no resource directory", [&](Bytes& x) { Put32(x, pe.resourceEntry, 0); }, nullptr, nullptr},
      {"resource directory in no section", [&](Bytes& x) { Put32(x, pe.resourceEntry, 0x7FFF0000); }, nullptr,
       nullptr},
      {"sections beyond the file", [&](Bytes& x) { Put16(x, pe.peHeader + 6, 0xFFFF); }, nullptr, nullptr},
      {"no sections", [&](Bytes& x) { Put16(x, pe.peHeader + 6, 0); }, nullptr, nullptr},
      {"section data beyond the file",
       [&](Bytes& x) {
         // Changes the file offset in all section headers, so the result doesn't depend on which
         // one holds the resource.
         for (std::size_t i = 0; i < pe.sectionCount; ++i) Put32(x, pe.sectionTable + 40 * i + 20, 0x7FFFFFF0);
       },
       nullptr, nullptr},
      {"no resource types", [&](Bytes& x) { Put16(x, pe.rootDirectory + 14, 0); }, nullptr, nullptr},
      {"entry count beyond the section", [&](Bytes& x) { Put16(x, pe.rootDirectory + 14, 0xFFFF); }, nullptr,
       nullptr},
      {"no version type", [&](Bytes& x) { Put32(x, pe.typeEntry, 17); }, nullptr, nullptr},
      {"version type named", [&](Bytes& x) { Put32(x, pe.typeEntry, 0x80000010); }, nullptr, nullptr},
      {"version type not a directory", [&](Bytes& x) { Put32(x, pe.typeEntry + 4, Get32(x, pe.typeEntry + 4) & 0x7FFFFFFF); },
       nullptr, nullptr},
      {"type directory pointing at itself", [&](Bytes& x) { Put32(x, pe.typeEntry + 4, 0x80000000); }, nullptr,
       nullptr},
      {"version not named 1", [&](Bytes& x) { Put32(x, pe.nameDirectory + 16, 2); }, nullptr, nullptr},
      {"language level a directory",
       [&](Bytes& x) { Put32(x, pe.languageDirectory + 20, Get32(x, pe.languageDirectory + 20) | 0x80000000); },
       nullptr, nullptr},
      {"data outside every section", [&](Bytes& x) { Put32(x, pe.dataEntry, 0x7FFF0000); }, nullptr, nullptr},
      {"data size 0", [&](Bytes& x) { Put32(x, pe.dataEntry + 4, 0); }, nullptr, nullptr},
      {"data size below the root length", [&](Bytes& x) { Put32(x, pe.dataEntry + 4, 100); }, nullptr, nullptr},
      {"data size beyond the section", [&](Bytes& x) { Put32(x, pe.dataEntry + 4, 0xFFFFFFFF); }, nullptr, nullptr},
  };
  // Adds the corruptions inside the resource, which have to give the same results whatever
  // container surrounds it.
  for (Mutation& m : BlockMutations(b)) mutations.push_back(m);
  CheckMutations("media_reader_x64.dll", mutations);
}

#if !defined(_WIN32)
// POSIX only: the Windows version API reads no ELF files.
TEST(VersionResourceCorrupt, ElfFields) {
  const Bytes b = ReadAll(DataFile("media_reader_elf64"));
  const ElfLayout elf(b);
  // With 0 the mutations below would write into the ELF header instead of a section header and
  // fail for the wrong reason.
  ASSERT_NE(elf.version, 0u);
  // Offsets from elf.version are those of a 64-bit section header: name at 0, type at 4, file
  // offset at 24 and size at 32. Type 8 marks a section that takes no space in the file. Adding 1
  // to the name field drops the name's first letter.
  std::vector<Mutation> mutations = {
      {"not ELF", [](Bytes& x) { x[1] = 'X'; }, nullptr, nullptr},
      {"unknown class", [](Bytes& x) { x[4] = 3; }, nullptr, nullptr},
      {"unknown byte order", [](Bytes& x) { x[5] = 0; }, nullptr, nullptr},
      {"big-endian fields", [](Bytes& x) { x[5] = 2; }, nullptr, nullptr},
      {"32-bit fields", [](Bytes& x) { x[4] = 1; }, nullptr, nullptr},
      {"section table beyond the file", [](Bytes& x) { Put64(x, 0x28, 0xFFFFFFFFFFFFFF00ull); }, nullptr, nullptr},
      {"no section table", [](Bytes& x) { Put64(x, 0x28, 0); }, nullptr, nullptr},
      {"section entries too small", [](Bytes& x) { Put16(x, 0x3A, 40); }, nullptr, nullptr},
      {"section count beyond the file", [](Bytes& x) { Put16(x, 0x3C, 0xFFFE); }, nullptr, nullptr},
      {"names index beyond the table", [&](Bytes& x) { Put16(x, 0x3E, static_cast<tevUInt32>(elf.count)); },
       nullptr, nullptr},
      {"names beyond the file",
       [&](Bytes& x) { Put64(x, elf.table + elf.namesIndex * elf.entrySize + 24, 0xFFFFFFFFFFFFFFF0ull); }, nullptr,
       nullptr},
      {"names too large",
       [&](Bytes& x) { Put64(x, elf.table + elf.namesIndex * elf.entrySize + 32, 0x7FFFFFFFFFFFull); }, nullptr,
       nullptr},
      {"section name beyond the names", [&](Bytes& x) { Put32(x, elf.version, 0xFFFFFFF0); }, nullptr, nullptr},
      {"section renamed", [&](Bytes& x) { Put32(x, elf.version, Get32(x, elf.version) + 1); }, nullptr, nullptr},
      {"section without data", [&](Bytes& x) { Put32(x, elf.version + 4, 8); }, nullptr, nullptr},
      {"section data beyond the file", [&](Bytes& x) { Put64(x, elf.version + 24, 0xFFFFFFFFFFFFFFF0ull); }, nullptr,
       nullptr},
      {"section size 3", [&](Bytes& x) { Put64(x, elf.version + 32, 3); }, nullptr, nullptr},
      {"section size beyond the file", [&](Bytes& x) { Put64(x, elf.version + 32, 0xFFFFFFFFFFFFull); }, nullptr,
       nullptr},
      // Many sections: count and names index kept in section 0.
      {"extended section count",
       [&](Bytes& x) {
         // A header count of 0 sends the reader to the size field of section 0, so the file stays
         // valid and both texts are expected.
         Put64(x, elf.table + 32, elf.count);
         Put16(x, 0x3C, 0);
       },
       "Media Reader", "MediaReader"},
      {"extended names index",
       [&](Bytes& x) {
         // 0xFFFF in the header means that the real index is in the link field of section 0, at
         // 40.
         Put32(x, elf.table + 40, static_cast<tevUInt32>(elf.namesIndex));
         Put16(x, 0x3E, 0xFFFF);
       },
       "Media Reader", "MediaReader"},
  };
  for (Mutation& m : BlockMutations(b)) mutations.push_back(m);
  CheckMutations("media_reader_elf64", mutations);
}
#endif

// ---- The platform's version data --------------------------------------------

TEST(PlatformVersion, ExecutablePathIsThisProgramAndNeverCutShort) {
  unsigned short path[4096];
  const tevUInt32 length = GetExecutableFilePath(path, 4096);
  ASSERT_GT(length, 0u);
#if defined(_WIN32)
  const std::filesystem::path given(std::wstring(path, path + length));
  EXPECT_EQ(given.filename(), "keo_internal_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(given)) << given;
#else
  // Linux gives the running program through this link. canonical resolves it to the real path for
  // the comparison.
  const std::string expected = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(Narrow(Text16(path, length)), expected);
#endif
  // The returned length leaves out the terminator, which is nevertheless written.
  EXPECT_EQ(path[length], 0);
  // Exactly enough room: length units and the terminator. One unit less must give 0, not a
  // shortened path that could name another file.
  EXPECT_EQ(GetExecutableFilePath(path, length + 1), length);
  EXPECT_EQ(GetExecutableFilePath(path, length), 0u) << "no room for the terminator";
  EXPECT_EQ(GetExecutableFilePath(path, 0), 0u);
}

TEST(PlatformVersion, OnlyRegularFilesWithAResourceHaveData) {
  const std::string folder = std::filesystem::temp_directory_path().string();
#if defined(_WIN32)
  for (const std::string& path : {folder, std::string("NUL"), DataFile("missing.dll"), std::string()})
    EXPECT_EQ(ReadVersionDataSize(Wide(path).c_str()), 0u) << "'" << path << "'";
#else
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // before checking the file type could hang here. The process id keeps parallel runs apart.
  const std::string fifo = folder + "/keo_version_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo, std::string("/dev/null"), DataFile("missing.dll"), std::string()})
    EXPECT_EQ(ReadVersionDataSize(Wide(path).c_str()), 0u) << "'" << path << "'";
  std::filesystem::remove(fifo);
#endif
  EXPECT_EQ(ReadVersionDataSize(nullptr), 0u);

  const Text16 fixture = Wide(DataFile("media_reader_x64.dll"));
  // The size comes first because the caller supplies the buffer, and the same number is then
  // passed to ReadVersionData as its capacity.
  const tevUInt32 size = ReadVersionDataSize(fixture.c_str());
  ASSERT_GT(size, 0u);
  Bytes data(size);
  EXPECT_TRUE(ReadVersionData(fixture.c_str(), size, data.data()));
  Bytes got = data;
#if defined(_WIN32)
  // The system's data is the resource followed by room of its own.
  got.resize(std::min(got.size(), Extract(ReadAll(DataFile("media_reader_x64.dll"))).size()));
#endif
  EXPECT_EQ(got, Extract(ReadAll(DataFile("media_reader_x64.dll"))));
  // One byte short is the tightest case: the call has to refuse, not fill what fits.
  Bytes small(size - 1);
  EXPECT_FALSE(ReadVersionData(fixture.c_str(), size - 1, small.data())) << "a buffer too small is not overrun";
}

TEST(PlatformVersion, ThisProgramCarriesTheBuildsResource) {
  unsigned short path[4096];
  ASSERT_GT(GetExecutableFilePath(path, 4096), 0u);
  const tevUInt32 size = ReadVersionDataSize(path);
  ASSERT_GT(size, 0u);
  // The data pointer is valid between Lock and Unlock, so the read and the copy into resource both
  // happen in between.
  MovableBlock block(size);
  void* data = block.Lock();
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(ReadVersionData(path, size, data));
  const Bytes resource(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  // These texts come from the resource linked into the test program. They must be changed along
  // with the build's version settings.
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileDescription"), "KEOUtilLib internal tests");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\InternalName"), "keo_internal_tests");
  EXPECT_EQ(TextAt(resource, u"\\StringFileInfo\\040904E4\\FileVersion"), "2.0.0.0");
  block.Unlock();
}

}  // namespace
