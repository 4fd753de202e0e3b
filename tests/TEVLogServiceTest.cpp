// The reference host's logging service: lines, levels, and the formatting of
// formats in all three widths.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/Links.h"
#include "support/LogText.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using keotest::U16;
using keotest::U32;
using keotest::U8;

// Gives each test a service of its own that writes at the verbose level to service.log in a fresh
// temporary folder, so what a test reads back comes from its own writes.
class TEVLogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFactory = TEVCreateComponentFactory();
    ASSERT_EQ(mFactory->CreateInstance(kTEVLogServiceClassID, nullptr, kTEVLogServiceIID,
                                       reinterpret_cast<void**>(&mService)),
              S_OK);
    ASSERT_EQ(mFactory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                                       reinterpret_cast<void**>(&mPath)),
              S_OK);
    // Written with a backslash before the name, as the library does.
    const std::string path = mFolder.String() + "\\service.log";
    // The count takes in the terminating zero. Text ends at its count or its first zero, whichever
    // comes first, so the zero does not become part of the path.
    ASSERT_EQ(mPath->AssignUTF8(kTEVUnicodeTypeUTF8, U8(path.c_str()),
                                static_cast<tevUInt32>(path.size() + 1)),
              S_OK);
    ASSERT_EQ(mService->OpenLogFile(mPath), S_OK);
    ASSERT_EQ(mService->SetLevel(kTEVDebugLevelVerbose), S_OK);
  }
  // The log is closed while the service is still held, and before mFolder, a member, is destroyed.
  // The factory goes last and must drop to 0, which shows that the test left no reference to it
  // behind.
  void TearDown() override {
    mService->CloseLogFile();
    mPath->Release();
    mService->Release();
    EXPECT_EQ(mFactory->Release(), 0u);
  }

  // Reads the file through a second stream while the service still has it open. The tests
  // therefore rely on a line having reached the file by the time the write call returns.
  std::string Log() {
    std::ifstream in(mFolder / "service.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The text of the last line, after time stamp, level and name.
  std::string LastText() {
    const std::string log = Log();
    if (log.empty()) return "<no line>";
    const std::size_t end = log.size() - 1;
    // The search starts before the final newline, or it would find that one. With "A\nB\n" the
    // size is 4 and end is 3; the newline found is at 1, so the line is one character from 2, "B".
    // When there is just one line nothing is found and it starts at 0.
    const std::size_t start = log.rfind('\n', end - 1);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    // Skips three TABs, the ones that end the time stamp, the level and the name. The rest of the
    // line is the text.
    std::size_t tab = line.find('\t');
    tab = line.find('\t', tab + 1);
    tab = line.find('\t', tab + 1);
    return line.substr(tab + 1);
  }

  // Hands its arguments on as a va_list at the error level, which still gets through when a test
  // lowers the service to warnings. The compiler does not check them against the format, so each
  // must have the exact type its conversion reads.
  void Write8(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    mService->WriteFormatUTF8(kTEVDebugLevelError, U8("n"), U8(format), arguments);
    va_end(arguments);
  }
  // As Write8, but a %s here reads 16-bit units: pass its text through U16, since a narrow literal
  // would be read two bytes at a time.
  void Write16(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    mService->WriteFormatUTF16(kTEVDebugLevelError, U16(u"n"), U16(format), arguments);
    va_end(arguments);
  }
  void Write32(const char32_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    mService->WriteFormatUTF32(kTEVDebugLevelError, U32(U"n"), U32(format), arguments);
    va_end(arguments);
  }

  keotest::TempFolder mFolder;
  ITEVComponentFactory* mFactory = nullptr;
  ITEVLogService* mService = nullptr;
  ITEVString* mPath = nullptr;
};

TEST_F(TEVLogServiceTest, LinesCarryTimeLevelNameAndText) {
  mService->WriteMessage(kTEVDebugLevelInfo, U8("Module"), U8("hello"));
  const std::string log = Log();
  // Needed before the fixed positions are read: log[19] must exist, and substr(23) throws when the
  // line is shorter than that.
  ASSERT_GE(log.size(), 24u);
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log[19], '.');
  // The time stamp takes the first 23 characters, 0 to 22. The level follows as a decimal number,
  // 16 for info, and not as a word.
  EXPECT_EQ(log.substr(23), "\t16\tModule\thello\n");
}

// A message passes when its level is not above the service's. Warning is 2, so the notice is
// dropped and the error from Write8 is kept.
TEST_F(TEVLogServiceTest, WritesOnlyUpToTheLevel) {
  mService->SetLevel(kTEVDebugLevelWarning);
  EXPECT_EQ(mService->GetLevel(), 2u);
  mService->WriteMessage(kTEVDebugLevelNotice, U8("m"), U8("dropped"));
  Write8("kept");
  EXPECT_EQ(Log().find("dropped"), std::string::npos);
  EXPECT_EQ(LastText(), "kept");
}

// The same conversions in every width: 16- and 32-bit formats take %s text
// of their own width.
TEST_F(TEVLogServiceTest, WideFormatsConvertLikeNarrowOnes) {
  // Each conversion must take an argument of its own size: a wrong read for the 64-bit 1LL << 40
  // could spoil the Z after it as well. %5d pads 42 on the left to five places, %-4s pads "ab" on
  // the right to four.
  Write8("%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, "ab", 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
  Write16(u"%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, U16(u"ab"), 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
  Write32(U"%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, U32(U"ab"), 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
}

TEST_F(TEVLogServiceTest, WideTextOutsideTheBasicPlaneAndIllFormedText) {
  // The surrogate pairs in the format and in its argument must each be joined into one four-byte
  // UTF-8 sequence. %*d takes two arguments, the width 3 and then the value 9, which gives two
  // spaces and the 9 after the format's own space.
  Write16(u"[%s] \U0001F600 %*d", U16(u"\U00010400x"), 3, 9);
  EXPECT_EQ(LastText(), "[\xF0\x90\x90\x80x] \xF0\x9F\x98\x80   9");
  // Half a pair has no UTF-8 form, so it comes out as the three bytes of U+FFFD, and the text
  // after it goes on.
  const unsigned short loneSurrogate[] = {'a', 0xD800, 'b', 0};
  Write16(u"%s", loneSurrogate);
  EXPECT_EQ(LastText(), "a\xEF\xBF\xBD" "b");
  const tevUInt32 tooLarge[] = {0x110000, 0};
  // 0x110000 is one past the last code point and is replaced too. The precision in %.1s cuts "xy"
  // to "x".
  Write32(U"%s|%.1s", tooLarge, U32(U"xy"));
  EXPECT_EQ(LastText(), "\xEF\xBF\xBD|x");
  Write16(u"%s", static_cast<const unsigned short*>(nullptr));
  EXPECT_EQ(LastText(), "(null)");
}

// What is not a known conversion is copied as it stands, a single % at the end included. No
// arguments are passed, so the formatter must not fetch one for %q or %n.
TEST_F(TEVLogServiceTest, UnknownConversionsAndPercentNAreText) {
  Write16(u"%q %n %");
  EXPECT_EQ(LastText(), "%q %n %");
}

// The folder "no" does not exist, so the file cannot be created in it. That is reported as a
// refusal of access, while a null path has an error of its own.
TEST_F(TEVLogServiceTest, AnUnwritableFileIsRefused) {
  ITEVString* path = nullptr;
  ASSERT_EQ(mFactory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                                     reinterpret_cast<void**>(&path)),
            S_OK);
  const std::string missing = (mFolder / "no" / "such.log").string();
  path->AssignUTF8(kTEVUnicodeTypeUTF8, U8(missing.c_str()), static_cast<tevUInt32>(missing.size()));
  EXPECT_EQ(mService->OpenLogFile(path), E_ACCESSDENIED);
  EXPECT_EQ(mService->OpenLogFile(nullptr), E_POINTER);
  path->Release();
}

// Splits the log at its newlines. A tail without one becomes a marked entry of its own: "a\nb"
// gives "a" and "<unterminated> b", so a cut line upsets the count or the comparison. An empty log
// gives no lines.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(log.substr(start, end - start));
  if (start != log.size()) lines.push_back("<unterminated> " + log.substr(start));
  return lines;
}

// Name and text of a line: the fields after its first two TABs.
std::pair<std::string, std::string> NameAndText(const std::string& line) {
  const std::size_t level = line.find('\t');
  const std::size_t name = line.find('\t', level + 1);
  const std::size_t text = line.find('\t', name + 1);
  // npos + 1 wraps to 0, so the search after a missing TAB starts over and can find an earlier one
  // again. Checking the last position alone would miss that.
  if (level == std::string::npos || name == std::string::npos || text == std::string::npos)
    return {"<no fields>", line};
  return {line.substr(name + 1, text - name - 1), line.substr(text + 1)};
}

// No text can end its line early or forge another: each control byte, the
// escape character and DEL come out escaped on the message's one line.
TEST_F(TEVLogServiceTest, ControlCharactersAreEscapedAndReadBackExactly) {
  std::vector<std::string> written;
  std::vector<int> units(0x20);
  for (int unit = 0; unit < 0x20; ++unit) units[unit] = unit;
  units.push_back(0x7F);
  for (int unit : units) {
    written.push_back(std::string("a") + char(unit) + "b");
    Write8("a%cb", unit);  // through a conversion, so that even U+0000 gets into the text
  }
  for (const char* text : {"a\\b", "a\\nb", "\\x41", "\n\r\t\\", "\xC3\xA9"}) {
    written.push_back(text);
    Write8("%s", text);
  }
  // The name is escaped like the text. A raw TAB in it would shift the fields that NameAndText
  // cuts out.
  mService->WriteMessage(kTEVDebugLevelError, U8("tab\tin\nname\\"), U8("x\ty"));

  const std::vector<std::string> lines = Lines(Log());
  // 33 single codes and 5 texts make 38, and the message above is the 39th line. A newline let
  // through raw would make more. This must hold before lines[i] is used below.
  ASSERT_EQ(lines.size(), written.size() + 1);
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string text = NameAndText(lines[i]).second;
    // The length 4 keeps the zero byte in the set, where a plain literal would end before it. A
    // newline need not be looked for, as Lines has already split there.
    EXPECT_EQ(text.find_first_of(std::string("\t\r\x7F\0", 4)), std::string::npos);
    EXPECT_EQ(keotest::UnescapedLogText(text), written[i]);
  }
  EXPECT_EQ(NameAndText(lines.back()),
            std::make_pair(std::string("tab\\tin\\nname\\\\"), std::string("x\\ty")));

  // Pins the written form, which the round trip above leaves open: short escapes for TAB, LF and
  // CR, \x and two upper-case digits for the others. A backslash is doubled, so the text \x41 is
  // not read back as A. Bytes of UTF-8 sequences pass unchanged.
  const struct {
    std::size_t line;
    const char* escaped;
  } kForms[] = {{0, "a\\x00b"},  {9, "a\\tb"},       {10, "a\\nb"},     {13, "a\\rb"},
                {27, "a\\x1Bb"}, {32, "a\\x7Fb"},    {33, "a\\\\b"},    {35, "\\\\x41"},
                {36, "\\n\\r\\t\\\\"}, {37, "\xC3\xA9"}};
  for (const auto& form : kForms) EXPECT_EQ(NameAndText(lines[form.line]).second, form.escaped);
}

// In a shared folder another user could plant a link, a second name of a
// file or a FIFO at the log's path; the service opens none of them, and a
// link's target stays as it was.
TEST_F(TEVLogServiceTest, RefusesWhatIsNotARegularFileAtThePath) {
  namespace fs = std::filesystem;
  const fs::path target = mFolder / "target.txt";
  std::ofstream(target) << "precious\n";
  // Stays uncreated; the dangling link points to it, so opening through that link could bring it
  // into being.
  const fs::path missing = mFolder / "missing.txt";
  // Each plants its thing at `at`: false when the system cannot make it.
  // The reason the host gives is POSIX's; Windows says less.
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; whatever they
    // need comes in as arguments.
    bool (*plant)(const fs::path& at, const fs::path& target, const fs::path& missing);
    const char* reason;
  } kPlanted[] = {
      {"link.log", [](auto& at, auto& to, auto&) { return keotest::MakeFileSymlink(to, at); },
       "is a link"},
      {"dangling.log",
       [](auto& at, auto&, auto& none) { return keotest::MakeFileSymlink(none, at); }, "is a link"},
      {"folder.log", [](auto& at, auto&, auto&) { return fs::create_directory(at); },
       "Is a directory"},
      {"hardlink.log",
       [](auto& at, auto& to, auto&) {
         fs::create_hard_link(to, at);
         return true;
       },
       "has other hard links"},
#if !defined(_WIN32)
      {"fifo.log", [](auto& at, auto&, auto&) { return mkfifo(at.c_str(), 0600) == 0; },
       "not a regular file"},
#endif
  };
  ITEVString* path = nullptr;
  ASSERT_EQ(mFactory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID,
                                     reinterpret_cast<void**>(&path)),
            S_OK);
  for (const auto& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    if (!planted.plant(mFolder / planted.name, target, missing)) {
#if defined(_WIN32)
      std::printf("note: %s not made here, not tried\n", planted.name);
      continue;
#else
      ADD_FAILURE() << "could not plant it";
#endif
    }
    // Joined with a backslash, while the refusal must name mFolder / planted.name. On POSIX the
    // two are equal only if the host has turned the backslash into a separator.
    const std::string text = mFolder.String() + "\\" + planted.name;
    path->AssignUTF8(kTEVUnicodeTypeUTF8, U8(text.c_str()), static_cast<tevUInt32>(text.size() + 1));
    EXPECT_EQ(mService->OpenLogFile(path), E_ACCESSDENIED);
    const TEVLogRefusal refused = TEVLogFileRefusal(mFactory);
    EXPECT_EQ(fs::u8path(refused.path), mFolder / planted.name);
#if defined(_WIN32)
    EXPECT_FALSE(refused.reason.empty());
#else
    EXPECT_EQ(refused.reason, planted.reason);
#endif
    // Written after the refusal, so that a file opened in spite of the error would show it:
    // "appended" would then turn up in the target, which is read at the end.
    mService->WriteMessage(kTEVDebugLevelError, U8("m"), U8("appended"));
  }
  // An open that succeeds leaves no refusal behind.
  const std::string good = mFolder.String() + "\\good.log";
  path->AssignUTF8(kTEVUnicodeTypeUTF8, U8(good.c_str()), static_cast<tevUInt32>(good.size() + 1));
  EXPECT_EQ(mService->OpenLogFile(path), S_OK);
  EXPECT_TRUE(TEVLogFileRefusal(mFactory).path.empty());
  path->Release();
  std::ifstream in(target);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "precious\n");
  // symlink_status looks at the path itself and follows no link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
}

#if !defined(_WIN32)
TEST_F(TEVLogServiceTest, ANewLogIsForItsOwnerOnly) {
  struct stat status {};
  ASSERT_EQ(stat((mFolder / "service.log").c_str(), &status), 0);
  // The mask 07777 drops the file type and keeps the permission bits together with set-user,
  // set-group and sticky.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}
#endif

// Many writers at once: every line arrives, each one whole.
TEST_F(TEVLogServiceTest, EveryLineOfEightThreadsIsKeptWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      // Even lines go through the narrow format and odd ones through the wide, so both paths run
      // against each other in every thread.
      for (int n = 0; n < kLines; ++n) {
        if (n % 2 == 0)
          Write8("writer %d line %d end", t, n);
        else
          Write16(u"writer %d line %d end", t, n);
      }
    });
  for (std::thread& writer : writers) writer.join();

  std::ifstream in(mFolder / "service.log");
  // One flag for each line expected. With numbers in range and none seen twice, a total of 8 *
  // 100000 = 800000 can only mean that every line arrived.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  std::string line;
  int whole = 0;
  while (std::getline(in, line)) {
    int t = -1, n = -1;
    char end[4] = {};
    const std::size_t text = line.rfind('\t');
    ASSERT_NE(text, std::string::npos) << line;
    // The text holds no TAB, so it starts after the last one. %3s stores three characters and a
    // zero, just what end[4] can hold.
    ASSERT_EQ(std::sscanf(line.c_str() + text + 1, "writer %d line %d %3s", &t, &n, end), 3) << line;
    ASSERT_STREQ(end, "end") << line;
    // Must come before seen[t][n], which does no range check of its own.
    ASSERT_TRUE(t >= 0 && t < kThreads && n >= 0 && n < kLines) << line;
    ASSERT_FALSE(seen[t][n]) << "written twice: " << line;
    seen[t][n] = true;
    ++whole;
  }
  EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
