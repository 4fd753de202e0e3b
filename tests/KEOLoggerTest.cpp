// KEOLogger: names are copies, writes reach the service in the format's
// encoding with the name converted to match.

#include "KEOUtilLib/KEOLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::U16;
using keotest::U32;
using keotest::U8;

// Checks a write from both ends: the calls the recording host saw, and the lines that arrived in
// the log file.
class KEOLoggerTest : public keotest::StartedLibraryTest {
 protected:
  // A host string holding `text`, owned by the test.
  KEO::KEOString Name(const char* text) { return KEO::KEOString(U8(text)); }

  std::string Log() {
    // Opened anew and read from the start on each call, so the text holds all lines so far, not
    // just those since the last look.
    std::ifstream in(TEVLogFilePath(mHost.RealFactory()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(KEOLoggerTest, WritesInAllThreeFormatEncodings) {
  // The last character lies outside the 16-bit range and needs a surrogate pair in UTF-16, so a
  // conversion that handled single units alone would spoil the name.
  KEO::KEOString name = Name("Reader \xF0\x9F\x98\x80");
  KEO::KEOLogger logger(name.InArg());
  // Leaves out the calls made while naming the logger, so the conversions counted below come from
  // the three writes.
  mHost.ClearCalls();
  logger.Write(kTEVDebugLevelError, U8("eight %d %s"), 8, "bits");
  logger.Write(kTEVDebugLevelWarning, U16(u"sixteen %d %s"), 16, U16(u"units \U0001F600"));
  logger.Write(kTEVDebugLevelInfo, U32(U"thirty-two %d %s"), 32, U32(U"units"));

  // at(0) throws if the call was not recorded, which fails the test instead of reading an empty
  // list.
  const keotest::Call utf8 = mHost.CallsOf("ITEVLogService::WriteFormatUTF8").at(0);
  EXPECT_EQ(utf8.numbers, std::vector<long long>{1});
  EXPECT_EQ(utf8.bytes, "eight %d %s");
  const keotest::Call utf16 = mHost.CallsOf("ITEVLogService::WriteFormatUTF16").at(0);
  EXPECT_EQ(utf16.numbers, std::vector<long long>{2});
  // Two conversions for three writes: the UTF-8 name serves the UTF-8 format as it is, and is
  // converted for the other two.
  EXPECT_EQ(mHost.CountOf("ITEVString::ConvertTo"), 2u);
  EXPECT_EQ(mHost.CallsOf("ITEVString::ConvertTo")[0].numbers, std::vector<long long>{2});
  EXPECT_EQ(mHost.CallsOf("ITEVString::ConvertTo")[1].numbers, std::vector<long long>{3});

  const std::string log = Log();
  // A log line is time stamp, level, name and text, parted by tabs. Whatever the format's
  // encoding, name and text arrive as UTF-8.
  EXPECT_NE(log.find("\t1\tReader \xF0\x9F\x98\x80\teight 8 bits\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t2\tReader \xF0\x9F\x98\x80\tsixteen 16 units \xF0\x9F\x98\x80\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\t16\tReader \xF0\x9F\x98\x80\tthirty-two 32 units\n"), std::string::npos)
      << log;
}

TEST_F(KEOLoggerTest, ALoggerWithoutNamePassesANullName) {
  KEO::KEOLogger logger;
  logger.Write(kTEVDebugLevelError, U8("plain"));
  const keotest::Call call = mHost.CallsOf("ITEVLogService::WriteFormatUTF8").at(0);
  ASSERT_GE(call.nullPointers.size(), 1u);
  EXPECT_TRUE(call.nullPointers[0]);
  logger.Write(kTEVDebugLevelError, U16(u"wide"));
  // Two tabs in a row: the name field is empty but still there, so the text keeps its place in the
  // line.
  EXPECT_NE(Log().find("\t1\t\twide\n"), std::string::npos);
}

TEST_F(KEOLoggerTest, TheNameIsACopy) {
  KEO::KEOString name = Name("first");
  KEO::KEOLogger logger(name.InArg());
  // Changes the string the logger was named from. The lines below must still say "first".
  name = U8("changed");
  {
    KEO::KEOLogger copy;
    copy = logger;
    KEO::KEOLogger constructed(logger);
    KEO::KEOString other = Name("other");
    logger.SetName(other.InArg());
    copy.Write(kTEVDebugLevelError, U8("from the copy"));
    constructed.Write(kTEVDebugLevelError, U8("from the constructed copy"));
    KEO::KEOLogger& same = copy;
    // Assigning a logger to itself must keep the name; freeing the old name before copying it
    // would lose it here.
    copy = same;
    copy.Write(kTEVDebugLevelError, U8("after self-assignment"));
  }
  // Written after the copies are gone: their destructors must not have touched the original's
  // name.
  logger.Write(kTEVDebugLevelError, U8("renamed"));
  const std::string log = Log();
  EXPECT_NE(log.find("\tfirst\tfrom the copy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tfirst\tfrom the constructed copy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tfirst\tafter self-assignment\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tother\trenamed\n"), std::string::npos) << log;
}

// The copy is as long as the count says, but never longer than the text: a
// host that overstates the count, or hands out no text, leaves a whole name.
TEST_F(KEOLoggerTest, TheNameCopyStopsAtTheTextsEnd) {
  KEO::KEOString name = Name("short");
  // FailOn serves here to set what the call returns, a byte count and not an error code.
  mHost.FailOn("ITEVString::GetByteCount", 0x7FFFFFF0);
  KEO::KEOLogger overstated(name.InArg());
  EXPECT_STREQ(reinterpret_cast<const char*>(overstated.mName), "short");
  mHost.FailOn("ITEVString::GetByteCount", 3);
  // The count includes the terminating zero, so 3 leaves room for two characters: "sh".
  KEO::KEOLogger understated(name.InArg());
  EXPECT_STREQ(reinterpret_cast<const char*>(understated.mName), "sh");
  mHost.SucceedWithoutObject("ITEVString::GetUTF8String");
  KEO::KEOLogger textless(name.InArg());
  // An empty name, not a null one: `mName` is null when no name was set, and points to an empty
  // text when the host gave none.
  EXPECT_STREQ(reinterpret_cast<const char*>(textless.mName), "");
}

TEST_F(KEOLoggerTest, SetNameNullThrowsAndLeavesNoName) {
  KEO::KEOString name = Name("named");
  KEO::KEOLogger logger(name.InArg());
  // The error is thrown as a plain tevInt32, so a handler for std::exception would not catch it.
  try {
    logger.SetName(nullptr);
    FAIL() << "no throw";
  } catch (tevInt32 code) {
    EXPECT_EQ(code, KEO_E_NOT_INITIALIZED);
  }
  // The old name is gone even though the call threw. The logger can still be used and takes a new
  // name.
  EXPECT_EQ(logger.mName, nullptr);
  logger.SetName(name.InArg());
  EXPECT_STREQ(reinterpret_cast<const char*>(logger.mName), "named");
}

TEST_F(KEOLoggerTest, TheLevelIsSharedAndFiltersWrites) {
  KEO::KEOLogger one;
  KEO::KEOLogger two;
  EXPECT_EQ(one.GetLogLevel(), 19u);
  one.SetLogLevel(5);
  EXPECT_EQ(two.GetLogLevel(), 5u);
  // Info is level 16, above the 5 just set through the other logger, so the line is dropped.
  two.Write(kTEVDebugLevelInfo, U8("too detailed"));
  two.Write(kTEVDebugLevelNotice, U8("kept"));
  const std::string log = Log();
  EXPECT_EQ(log.find("too detailed"), std::string::npos);
  EXPECT_NE(log.find("kept"), std::string::npos);
  mHost.FailOn("ITEVLogService::SetLevel", E_FAIL);
  // A host that refuses the new level is reported by an exception, as SetLogLevel has no result to
  // check.
  EXPECT_THROW(one.SetLogLevel(3), tevInt32);
}

TEST_F(KEOLoggerTest, APercentSignInAnArgumentIsText) {
  KEO::KEOLogger logger;
  // The finished text must not go through a second round of formatting: there "%s" and "%n" would
  // look for arguments that do not exist.
  logger.Write(kTEVDebugLevelError, U8("%s"), "100% %s %n");
  logger.Write(kTEVDebugLevelError, U16(u"%s"), U16(u"50% %d"));
  const std::string log = Log();
  EXPECT_NE(log.find("\t100% %s %n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t50% %d\n"), std::string::npos) << log;
}

TEST(KEOLoggerUnstarted, NamingFailsAndWritesAreDropped) {
  KEO::KEOLogger logger;
  // Without a started library, reading the level gives 0 and writes vanish without an error, while
  // setting the level throws.
  EXPECT_EQ(logger.GetLogLevel(), 0u);
  logger.Write(kTEVDebugLevelError, U8("nowhere"));
  logger.Write(kTEVDebugLevelError, U16(u"nowhere"));
  EXPECT_THROW(logger.SetLogLevel(1), tevInt32);
}

}  // namespace

namespace {

class KEOLoggerThreads : public keotest::ReferenceHostLibraryTest {};

// Loggers on eight threads at once, in all three format encodings, while
// another thread keeps reading and setting the shared level: every line
// arrives once, whole, under its own logger's name.
TEST_F(KEOLoggerThreads, EveryLineOfEightLoggersArrivesWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 20000;
  {
    // Atomic because this thread clears it while the level thread is reading it.
    std::atomic<bool> writing{true};
    std::thread levels([&] {
      KEO::KEOLogger logger;
      while (writing) {
        // Sets the level the logger tests find at the start, so the calls compete with the writers
        // without filtering out any of their lines.
        logger.SetLogLevel(19);
        logger.GetLogLevel();
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([t] {
        const std::string name = "writer" + std::to_string(t);
        const KEO::KEOString hostName(U8(name.c_str()));
        KEO::KEOLogger logger(hostName.InArg());
        for (int n = 0; n < kLines; ++n) {
          // Each writer goes through the encodings in turn, so its name is needed in all three
          // forms while other threads are writing.
          if (n % 3 == 0) logger.Write(kTEVDebugLevelError, U8("line %d of %d end"), n, t);
          if (n % 3 == 1) logger.Write(kTEVDebugLevelError, U16(u"line %d of %d end"), n, t);
          if (n % 3 == 2) logger.Write(kTEVDebugLevelError, U32(U"line %d of %d end"), n, t);
        }
      });
    for (std::thread& writer : writers) writer.join();
    // Cleared once the writers are done, so the level calls go on for as long as lines are
    // written. Both joins come before the block ends, because destroying a std::thread that is
    // still joinable ends the program.
    writing = false;
    levels.join();
  }

  // Each line is flushed as it is written.
  std::ifstream in(TEVLogFilePath(mFactory));
  // One flag for each line of each writer, used by this thread alone after the others have ended.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  std::string line;
  int whole = 0;
  while (std::getline(in, line)) {
    // time stamp, level, name, text
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // Two lines run together, or one cut short, would usually give another number of fields.
    ASSERT_EQ(fields.size(), 4u) << line;
    // Lines under this name do not come from the writers and do not count.
    if (fields[2] == "KEOUtilLib") continue;
    int n = -1, t = -1;
    char end[4] = {};
    ASSERT_EQ(std::sscanf(fields[3].c_str(), "line %d of %d %3s", &n, &t, end), 3) << line;
    ASSERT_STREQ(end, "end") << line;
    // Checked before n and t are used as indexes into `seen`.
    ASSERT_TRUE(t >= 0 && t < kThreads && n >= 0 && n < kLines) << line;
    // The thread number in the text must match the name, so a line that got another logger's name
    // is caught.
    ASSERT_EQ(fields[2], "writer" + std::to_string(t)) << line;
    ASSERT_FALSE(seen[t][n]) << "written twice: " << line;
    seen[t][n] = true;
    ++whole;
  }
  // 8 * 20000 = 160000 lines. As duplicates were ruled out above, the full count means that none
  // is missing.
  EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
