// Version reports of files through the public interface, under the
// reference host. The PE fixtures in data/version were made by a resource
// compiler and linker (see data/version/README.md); this program carries its
// own version section, written by the build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVersionInfo.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using namespace KEO;
using keotest::Str;
using keotest::U8;
using Text16 = std::basic_string<unsigned short>;

// Without KEO_TEST_DATA the path is relative, so the program must then run from the folder that
// holds tests/data.
std::string DataFile(const std::string& name) {
  const char* root = std::getenv("KEO_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/version/" + name;
}

Text16 Wide(const std::string& ascii) { return Text16(ascii.begin(), ascii.end()); }

// Cuts each 16-bit unit to one char, which keeps ASCII text intact and nothing beyond it.
std::string Narrow(const Text16& text) { return std::string(text.begin(), text.end()); }

// Field `field` (0: time, 1: level, 2: name, 3: text) of every line of the
// log file in `folder`.
std::vector<std::string> LogFields(const keotest::TempFolder& folder, int field) {
  std::vector<std::string> values;
  // The lines of all files are joined in directory order, which is unspecified. The last value is
  // the newest line as long as the folder holds one log file.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::size_t begin = 0;
      // Moves `begin` behind the tab that precedes the field. For field 1 of "a<tab>b<tab>c<tab>d"
      // it ends at 2, the next tab is at 3, and the value is "b".
      for (int i = 0; i < field && begin != std::string::npos; ++i) {
        begin = line.find('\t', begin);
        if (begin != std::string::npos) ++begin;
      }
      if (begin == std::string::npos) {
        // A line with too few tabs still yields an entry, so counts stay right and the bad line
        // appears in the failure message.
        values.push_back("<malformed: " + line + ">");
        continue;
      }
      // The text is the last field and runs to the end of the line, so tabs inside it are kept.
      const std::size_t end = field < 3 ? line.find('\t', begin) : std::string::npos;
      values.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    }
  }
  // Keeps back() valid for callers. No line and one line both give size 1, so a test that expects
  // a count to grow needs a line in the log beforehand.
  if (values.empty()) values.push_back("<no log>");
  return values;
}

// The library started under the reference host, its log in a fresh folder.
class VersionInfoTest : public keotest::ReferenceHostLibraryTest {
 protected:
  // A new host string with UTF-8 text; the caller releases it.
  ITEVString* NewString(const std::string& text) {
    KEOString made(U8(text.c_str()));
    ITEVString* object = made.mString;
    // The reference passes to the caller. Without this the destructor of `made` would still refer
    // to the object handed out.
    made.mString = nullptr;
    return object;
  }

  // GetVersionInfo on `file` (empty: the executable); the text read as UTF-8
  // and the object released.
  tevInt32 Version(_KEOVersionInfoKind kind, const std::string& file, std::string* text, short* numbers = nullptr) {
    // An empty name turns into a null pointer here, so a test of a truly empty file name has to
    // call GetVersionInfo itself.
    ITEVString* name = file.empty() ? nullptr : NewString(file);
    ITEVString* out = nullptr;
    short ignored[4];
    // Numbers that the caller does not want still need a place to go.
    short* n = numbers != nullptr ? numbers : ignored;
    const tevInt32 result = GetVersionInfo(kind, name, &out, &n[0], &n[1], &n[2], &n[3]);
    if (name != nullptr) name->Release();
    // Cleared first, so that text from an earlier call cannot pass for the result of this one.
    text->clear();
    // Tested by the pointer and not by the result, because a failed call can also leave an object
    // that must be released.
    if (out != nullptr) {
      const KEOString utf8(kTEVUnicodeTypeUTF8, out);
      *text = Str(utf8.GetUTF8String());
      out->Release();
    }
    return result;
  }

  std::vector<std::string> LogTexts() { return LogFields(mLogFolder, 3); }
  std::string LastLogLevel() { return LogFields(mLogFolder, 1).back(); }
};

TEST_F(VersionInfoTest, EveryKindOfAFileWithVersionAndDescription) {
  // The kinds 2, 4, 8 and 16 select the full version, the description, both, and the internal
  // name. Any other number tried here, even 0 or -1, gives the version's first two parts.
  const struct {
    tevInt32 kind;
    const char* text;
  } kCases[] = {
      {2, "5.2.0.7"}, {4, "Media Reader"}, {8, "Media Reader 5.2.0.7"}, {16, "MediaReader"},
      {1, "5.2"},     {0, "5.2"},          {32, "5.2"},                  {-1, "5.2"},
  };
  for (const auto& c : kCases) {
    std::string text;
    // Starting at -1 makes the expected 0 in the third place a proof that it was written. The
    // numbers are delivered for each kind, including those whose text has no version.
    short numbers[4] = {-1, -1, -1, -1};
    EXPECT_EQ(Version(static_cast<_KEOVersionInfoKind>(c.kind), DataFile("media_reader_x64.dll"), &text, numbers),
              S_OK);
    EXPECT_EQ(text, c.text) << "kind " << c.kind;
    EXPECT_EQ(numbers[0], 5);
    EXPECT_EQ(numbers[1], 2);
    EXPECT_EQ(numbers[2], 0);
    EXPECT_EQ(numbers[3], 7);
  }
}

TEST_F(VersionInfoTest, ReadsEveryFixtureKind) {
  // Kind 8 and kind 16 of each file: 32- and 64-bit, EXE and DLL, ELF.
  // The Windows version API reads PE files only: there the ELF files have no
  // version (the rows below marked `elf`).
  const struct {
    const char* file;
    const char* both;
    const char* internal;
    // The default lets the rows for PE files leave the flag out.
    bool elf = false;
  } kCases[] = {
      // VarFileInfo first, a German table ahead of the wanted one, key in lower case.
      {"media_reader_x86.exe", "Media Reader 5.2.0.7", "MediaReader"},
      // Only a table under 040704B0: no texts, the version still there.
      {"other_language_x64.dll", " 5.2.0.7", ""},
      // A percent sign and conversions in a description are text.
      {"big_version_x86.dll", "100% %s%n Reader 40000.0.0.0", "Percent"},
      // An empty description; the longest version text.
      {"max_version_x64.exe", " 65535.65535.65535.65535", "MaxVersion"},
      {"media_reader_elf64", "Media Reader 5.2.0.7", "MediaReader", true},
      {"media_reader_variants_elf32.o", "Media Reader 5.2.0.7", "MediaReader", true},
  };
  for (const auto& c : kCases) {
    std::string text;
#if defined(_WIN32)
    if (c.elf) {
      EXPECT_EQ(Version(kKEOVersionInfoDescriptionAndVersion, DataFile(c.file), &text),
                KEO_E_NO_VERSION_INFO)
          << c.file;
      continue;
    }
#endif
    EXPECT_EQ(Version(kKEOVersionInfoDescriptionAndVersion, DataFile(c.file), &text), S_OK) << c.file;
    EXPECT_EQ(text, c.both) << c.file;
    EXPECT_EQ(Version(kKEOVersionInfoInternalName, DataFile(c.file), &text), S_OK) << c.file;
    EXPECT_EQ(text, c.internal) << c.file;
  }
  std::string description;
  // A missing description alone is no failure: the call succeeds with an empty text, since the
  // file does have a version.
  EXPECT_EQ(Version(kKEOVersionInfoDescription, DataFile("other_language_x64.dll"), &description), S_OK);
  EXPECT_EQ(description, "");
}

TEST_F(VersionInfoTest, NumbersAboveTheShortRangeKeepTheirBitPattern) {
  std::string text;
  short numbers[4] = {};
  ASSERT_EQ(Version(kKEOVersionInfoFullVersion, DataFile("big_version_x86.dll"), &text, numbers), S_OK);
  EXPECT_EQ(text, "40000.0.0.0");
  // The number is stored with its 16 bits unchanged: 40000 reads as 40000 - 65536 = -25536 in a
  // short. Callers that need the real value must convert it to unsigned, as the next line does.
  EXPECT_EQ(numbers[0], static_cast<short>(40000 - 65536));
  EXPECT_EQ(static_cast<unsigned short>(numbers[0]), 40000);
  ASSERT_EQ(Version(static_cast<_KEOVersionInfoKind>(1), DataFile("max_version_x64.exe"), &text, numbers), S_OK);
  EXPECT_EQ(text, "65535.65535");
  // 65535 has all 16 bits set and reads as -1, while the text above still shows it unsigned.
  for (short n : numbers) EXPECT_EQ(n, -1);
}

TEST_F(VersionInfoTest, FilesWithoutReadableVersionLeaveAnEmptyObjectWithTheCaller) {
  const std::string folder = mLogFolder.String();
  // A script, a path that does not exist and a folder get the same code as DLLs without a version,
  // so the caller cannot tell these cases apart.
  const std::string kFiles[] = {DataFile("no_resource_x64.dll"), DataFile("no_version_x86.dll"),
                                DataFile("make-fixtures.sh"), DataFile("does-not-exist.dll"), folder};
  for (const std::string& file : kFiles) {
    ITEVString* name = NewString(file);
    ITEVString* out = nullptr;
    // A value that no fixture contains, so any write would show. The other three pointers are
    // null, which is allowed.
    short major = 77;
    EXPECT_EQ(GetVersionInfo(kKEOVersionInfoDescriptionAndVersion, name, &out, &major, nullptr, nullptr, nullptr),
              KEO_E_NO_VERSION_INFO)
        << file;
    EXPECT_EQ(major, 77) << "no number is written after a failure";
    // The object is made even though the call fails, so the caller must release it in that case
    // too.
    ASSERT_NE(out, nullptr) << file;
    EXPECT_EQ(out->IsEmpty(), 1);
    out->Release();
    name->Release();
  }
}

TEST_F(VersionInfoTest, NullFileNameReportsTheExecutableNotTheLibrary) {
  std::string text;
  short numbers[4] = {};
  // The helper passes the empty name on as null, which stands for the running executable.
  ASSERT_EQ(Version(kKEOVersionInfoDescriptionAndVersion, "", &text, numbers), S_OK);
  EXPECT_EQ(text, "KEOUtilLib test suite 2.0.0.0");
  ASSERT_EQ(Version(kKEOVersionInfoInternalName, "", &text), S_OK);
  EXPECT_EQ(text, "keo_tests") << "the library's own file says KEOUtilLib20";
  // The numbers come from the first call, as the second one was not given the array.
  EXPECT_EQ(numbers[0], 2);
  EXPECT_EQ(numbers[1], 0);
}

TEST_F(VersionInfoTest, FileNameInAnyEncodingIsFoundAndLeftInWideCharacters) {
  const std::string path = DataFile("media_reader_x64.dll");
  const Text16 wide = Wide(path);
  // One 32-bit unit for each char, which is correct while the path is ASCII.
  const std::u32string path32(path.begin(), path.end());
  KEOString names[] = {KEOString(U8(path.c_str())), KEOString(wide.c_str()),
                       KEOString(reinterpret_cast<const tevUInt32*>(path32.c_str()))};
  for (KEOString& name : names) {
    ITEVString* out = nullptr;
    ASSERT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, name.InArg(), &out, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    // The call converts the caller's own string object and does not change it back. A caller that
    // needs the earlier encoding afterwards must restore it.
    EXPECT_EQ(name.GetUnicodeType(), kTEVUnicodeTypeWCHAR);
    EXPECT_EQ(Str(name.GetWCHARString()), std::u16string(path.begin(), path.end()));
    const KEOString utf8(kTEVUnicodeTypeUTF8, out);
    EXPECT_EQ(Str(utf8.GetUTF8String()), "5.2.0.7");
    // The reference in `out` belongs to this test, and the text has been compared before it is
    // given up.
    out->Release();
  }
}

#if !defined(_WIN32)
TEST_F(VersionInfoTest, WindowsFormPathsReachTheFile) {
  // Backslashes separate, and a drive letter maps through KEO_DRIVE_X.
  const std::filesystem::path data = std::filesystem::absolute(DataFile("media_reader_x64.dll")).parent_path();
  // Just the last separator is a backslash, so on a system with forward slashes the path mixes
  // both forms.
  std::string windowsForm = data.string() + "\\media_reader_x64.dll";
  std::string text;
  EXPECT_EQ(Version(kKEOVersionInfoFullVersion, windowsForm, &text), S_OK) << windowsForm;
  EXPECT_EQ(text, "5.2.0.7");
  // With this setting "Q:\media_reader_x64.dll" leads to that file in the data folder.
  setenv("KEO_DRIVE_Q", data.string().c_str(), 1);
  EXPECT_EQ(Version(kKEOVersionInfoFullVersion, "Q:\\media_reader_x64.dll", &text), S_OK);
  EXPECT_EQ(text, "5.2.0.7");
  unsetenv("KEO_DRIVE_Q");
  // The same path fails as soon as the variable is gone, so the mapping is looked up at each call
  // and not remembered.
  EXPECT_EQ(Version(kKEOVersionInfoFullVersion, "Q:\\media_reader_x64.dll", &text), KEO_E_NO_VERSION_INFO);
}
#endif

TEST_F(VersionInfoTest, AnEmptyFileNameNeverMeansTheExecutable) {
  // Calls GetVersionInfo directly, since the Version helper would turn the empty name into null
  // and so ask for the executable.
  ITEVString* name = NewString("");
  ITEVString* out = nullptr;
  EXPECT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, name, &out, nullptr, nullptr, nullptr, nullptr),
            KEO_E_NO_VERSION_INFO);
  // Here too the failure leaves an object with the caller.
  ASSERT_NE(out, nullptr);
  out->Release();
  name->Release();
}

TEST_F(VersionInfoTest, NullOutPointerIsRefused) {
  // A null file name is valid, and so are null number pointers, so the refusal is due to the
  // missing place for the object.
  EXPECT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
}

// A plain test without the fixture, so that the library has not been started when the call is
// made.
TEST(VersionInfoNotStarted, NothingIsMadeOrWritten) {
  // A marker that is compared and never dereferenced. Being neither null nor a real object, it
  // tells a pointer left alone from one that was reset. Failures after the start behave
  // differently and can hand out an empty object.
  ITEVString* untouched = reinterpret_cast<ITEVString*>(0x1);
  ITEVString* out = untouched;
  short major = 9;
  EXPECT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, nullptr, &out, &major, nullptr, nullptr, nullptr),
            KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(major, 9);
}

TEST(WinFileVersion, ReadsNumbersAndTextsWithoutAHost) {
  int n[4] = {-1, -1, -1, -1};
  // Old contents show that the strings are replaced and not appended to.
  Text16 description = Wide("stale");
  Text16 internal = Wide("stale");
  const Text16 path = Wide(DataFile("media_reader_x86.exe"));
  ASSERT_EQ(getWinFileVersion(path.c_str(), &n[0], &n[1], &n[2], &n[3], &description, &internal), S_OK);
  EXPECT_EQ(n[0], 5);
  EXPECT_EQ(n[1], 2);
  EXPECT_EQ(n[2], 0);
  EXPECT_EQ(n[3], 7);
  EXPECT_EQ(Narrow(description), "Media Reader");
  EXPECT_EQ(Narrow(internal), "MediaReader");

  const Text16 other = Wide(DataFile("other_language_x64.dll"));
  // `description` still holds "Media Reader" from the first call, so an empty string proves that
  // it was cleared. `internal` is not passed and must keep its text.
  ASSERT_EQ(getWinFileVersion(other.c_str(), &n[0], &n[1], &n[2], &n[3], &description, nullptr), S_OK);
  EXPECT_TRUE(description.empty()) << "emptied when the table is absent";
  EXPECT_EQ(Narrow(internal), "MediaReader") << "a string not asked for is not touched";

  // A null path means the executable here as well.
  ASSERT_EQ(getWinFileVersion(nullptr, &n[0], &n[1], &n[2], &n[3], nullptr, &internal), S_OK);
  EXPECT_EQ(Narrow(internal), "keo_tests");

  const Text16 none = Wide(DataFile("no_resource_x64.dll"));
  EXPECT_EQ(getWinFileVersion(none.c_str(), &n[0], &n[1], &n[2], &n[3], nullptr, nullptr), KEO_E_NO_VERSION_INFO);
  // The path is one that was read successfully above, so the null number pointer alone causes the
  // refusal. The two text pointers may be null, the four numbers may not.
  EXPECT_EQ(getWinFileVersion(path.c_str(), &n[0], nullptr, &n[2], &n[3], nullptr, nullptr), E_INVALIDARG);
}

TEST_F(VersionInfoTest, LogLineIsTheVersionTextLiterally) {
  ITEVString* name = NewString("VersionLog");
  KEOLogger logger(name);
  ITEVString* file = NewString(DataFile("big_version_x86.dll"));
  EXPECT_EQ(LogVersionInfo(&logger, name, file), S_OK);
  // The description contains "%s%n" and must reach the log as plain text. Taken as a format, it
  // would ask for arguments that nobody passes.
  EXPECT_EQ(LogTexts().back(), "100% %s%n Reader 40000.0.0.0");
  EXPECT_EQ(LastLogLevel(), "16");
  // A null file logs the version of the executable.
  EXPECT_EQ(LogVersionInfo(&logger, name, nullptr), S_OK);
  EXPECT_EQ(LogTexts().back(), "KEOUtilLib test suite 2.0.0.0");
  file->Release();
  name->Release();
}

TEST_F(VersionInfoTest, LogOfAFileWithoutVersionIsAnEmptyLine) {
  ITEVString* name = NewString("VersionLog");
  KEOLogger logger(name);
  ITEVString* file = NewString(DataFile("no_resource_x64.dll"));
  // Counted after the logger is made, so that lines from its construction do not enter the
  // comparison.
  const std::size_t before = LogTexts().size();
  // Success, although GetVersionInfo answers KEO_E_NO_VERSION_INFO for this same file. The missing
  // version shows in the log as an empty text.
  EXPECT_EQ(LogVersionInfo(&logger, name, file), S_OK);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), before + 1);
  EXPECT_EQ(texts.back(), "");
  EXPECT_EQ(LastLogLevel(), "16");
  file->Release();
  name->Release();
}

TEST_F(VersionInfoTest, LogWithNullNameOrLoggerWritesNothing) {
  ITEVString* name = NewString("VersionLog");
  KEOLogger logger(name);
  const std::size_t before = LogTexts().size();
  // The third argument may be null, as it then means the executable, so the null name here and the
  // null logger below are what is refused.
  EXPECT_EQ(LogVersionInfo(&logger, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(LogVersionInfo(nullptr, name, nullptr), E_INVALIDARG);
  EXPECT_EQ(LogTexts().size(), before);
  name->Release();
}

}  // namespace

// ---- Host failures, under the recording host --------------------------------

namespace {

// Runs on a host that records calls and can be told to fail, reached through mHost. The tests
// above use the reference host, where the steps inside a call cannot be seen.
class VersionInfoHostTest : public keotest::StartedLibraryTest {};

TEST_F(VersionInfoHostTest, MakesAStringObjectAndFillsItInUTF16) {
  ITEVString* out = nullptr;
  ASSERT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, nullptr, &out, nullptr, nullptr, nullptr, nullptr), S_OK);
  const std::vector<keotest::Call> creates = mHost.CallsOf("ITEVComponentFactory::CreateInstance");
  // With a null file name the result is the one object created, so its class and interface can be
  // read from the first record.
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_TRUE(creates[0].identifiers.at(0) == kTEVStringClassID);
  EXPECT_TRUE(creates[0].identifiers.at(1) == kTEVStringIID);
  const std::vector<keotest::Call> assigns = mHost.CallsOf("ITEVString::AssignString");
  ASSERT_EQ(assigns.size(), 1u);
  // The text arrives in a single assignment, without a detour through another encoding.
  EXPECT_EQ(assigns[0].numbers.at(0), kTEVUnicodeTypeUTF16);
  out->Release();
}

TEST_F(VersionInfoHostTest, FailuresOfEachStepAreReturned) {
  // S_OK as the code stands for an operation that reports success and delivers nothing, which must
  // come back as E_POINTER. The last column shows the order of the steps: the result object is
  // made first, so failures in reading the file name or in assigning the text leave it with the
  // caller.
  const struct {
    const char* operation;
    tevResult code;
    bool objectMade;
  } kCases[] = {
      {"ITEVComponentFactory::CreateInstance", E_OUTOFMEMORY, false},
      {"ITEVComponentFactory::CreateInstance", S_OK, false},  // succeeds without an object: E_POINTER
      {"ITEVString::ConvertTo", E_FAIL, true},                 // the caller's file name
      {"ITEVString::GetWCHARString", S_OK, true},              // a file name without text: E_POINTER
      {"ITEVString::AssignString", E_ACCESSDENIED, true},      // not reported as success
  };
  for (const auto& c : kCases) {
    // A new name for each row, since a successful call leaves the name converted. It is made
    // before the failure is set, so that its own creation is not hit.
    KEOString name(U8(DataFile("media_reader_x64.dll").c_str()));
    mHost.FailOn(c.operation, c.code);
    ITEVString* out = nullptr;
    EXPECT_EQ(GetVersionInfo(kKEOVersionInfoFullVersion, name.InArg(), &out, nullptr, nullptr, nullptr, nullptr),
              c.code == S_OK ? E_POINTER : c.code)
        << c.operation;
    EXPECT_EQ(out != nullptr, c.objectMade) << c.operation;
    if (out != nullptr) {
      // Even when the assignment itself fails, the object holds no partial text.
      EXPECT_EQ(out->IsEmpty(), 1) << c.operation;
      out->Release();
    }
    // A failure still set, such as the one for CreateInstance, could otherwise strike the next row
    // while its name is being made.
    mHost.ClearFailures();
  }
}

TEST_F(VersionInfoHostTest, LogLineIsEmptyWhenTheTextCannotBeRead) {
  KEOString name(U8("VersionLog"));
  KEOLogger logger(name.InArg());
  for (const tevResult code : {E_FAIL, S_OK}) {
    // Forgets the calls of the previous round, so that the single write expected below belongs to
    // this one.
    mHost.ClearCalls();
    mHost.FailOn("ITEVString::GetUTF8String", code);
    // The error is returned and a line is written all the same. As above, S_OK stands for a
    // success without text and becomes E_POINTER.
    EXPECT_EQ(LogVersionInfo(&logger, name.InArg(), nullptr), code == S_OK ? E_POINTER : code);
    const std::vector<keotest::Call> converts = mHost.CallsOf("ITEVString::ConvertTo");
    // Checked first, because back() needs at least one record. The last conversion is the one to
    // UTF-8, the encoding in which the text is then read and logged.
    ASSERT_FALSE(converts.empty());
    EXPECT_EQ(converts.back().numbers.at(0), kTEVUnicodeTypeUTF8);
    const std::vector<keotest::Call> writes = mHost.CallsOf("ITEVLogService::WriteFormatUTF8");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].numbers.at(0), kTEVDebugLevelInfo);
    // The text field is empty, so the log holds no remains of the version that could not be read.
    EXPECT_EQ(LogFields(mLogFolder, 3).back(), "");
  }
}

}  // namespace
