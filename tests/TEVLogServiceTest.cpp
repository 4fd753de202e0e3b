// The reference host's logging service: lines, levels, and the formatting of
// formats in all three widths.

#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using keotest::U16;
using keotest::U32;
using keotest::U8;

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
    ASSERT_EQ(mPath->AssignUTF8(kTEVUnicodeTypeUTF8, U8(path.c_str()),
                                static_cast<tevUInt32>(path.size() + 1)),
              S_OK);
    ASSERT_EQ(mService->OpenLogFile(mPath), S_OK);
    ASSERT_EQ(mService->SetLevel(kTEVDebugLevelVerbose), S_OK);
  }
  void TearDown() override {
    mService->CloseLogFile();
    mPath->Release();
    mService->Release();
    EXPECT_EQ(mFactory->Release(), 0u);
  }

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
    const std::size_t start = log.rfind('\n', end - 1);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    std::size_t tab = line.find('\t');
    tab = line.find('\t', tab + 1);
    tab = line.find('\t', tab + 1);
    return line.substr(tab + 1);
  }

  void Write8(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    mService->WriteFormatUTF8(kTEVDebugLevelError, U8("n"), U8(format), arguments);
    va_end(arguments);
  }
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
  ASSERT_GE(log.size(), 24u);
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log[19], '.');
  EXPECT_EQ(log.substr(23), "\t16\tModule\thello\n");
}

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
  Write8("%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, "ab", 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
  Write16(u"%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, U16(u"ab"), 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
  Write32(U"%d|%5d|%-4s|%.2f|%x|%lld|%c|%%", -7, 42, U32(U"ab"), 3.14159, 255u, 1LL << 40, 'Z');
  EXPECT_EQ(LastText(), "-7|   42|ab  |3.14|ff|1099511627776|Z|%");
}

TEST_F(TEVLogServiceTest, WideTextOutsideTheBasicPlaneAndIllFormedText) {
  Write16(u"[%s] \U0001F600 %*d", U16(u"\U00010400x"), 3, 9);
  EXPECT_EQ(LastText(), "[\xF0\x90\x90\x80x] \xF0\x9F\x98\x80   9");
  const unsigned short loneSurrogate[] = {'a', 0xD800, 'b', 0};
  Write16(u"%s", loneSurrogate);
  EXPECT_EQ(LastText(), "a\xEF\xBF\xBD" "b");
  const tevUInt32 tooLarge[] = {0x110000, 0};
  Write32(U"%s|%.1s", tooLarge, U32(U"xy"));
  EXPECT_EQ(LastText(), "\xEF\xBF\xBD|x");
  Write16(u"%s", static_cast<const unsigned short*>(nullptr));
  EXPECT_EQ(LastText(), "(null)");
}

TEST_F(TEVLogServiceTest, UnknownConversionsAndPercentNAreText) {
  Write16(u"%q %n %");
  EXPECT_EQ(LastText(), "%q %n %");
}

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

// Many writers at once: every line arrives, each one whole.
TEST_F(TEVLogServiceTest, EveryLineOfEightThreadsIsKeptWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int n = 0; n < kLines; ++n) {
        if (n % 2 == 0)
          Write8("writer %d line %d end", t, n);
        else
          Write16(u"writer %d line %d end", t, n);
      }
    });
  for (std::thread& writer : writers) writer.join();

  std::ifstream in(mFolder / "service.log");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  std::string line;
  int whole = 0;
  while (std::getline(in, line)) {
    int t = -1, n = -1;
    char end[4] = {};
    const std::size_t text = line.rfind('\t');
    ASSERT_NE(text, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + text + 1, "writer %d line %d %3s", &t, &n, end), 3) << line;
    ASSERT_STREQ(end, "end") << line;
    ASSERT_TRUE(t >= 0 && t < kThreads && n >= 0 && n < kLines) << line;
    ASSERT_FALSE(seen[t][n]) << "written twice: " << line;
    seen[t][n] = true;
    ++whole;
  }
  EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
