// KEOLogger: names are copies, writes reach the service in the format's
// encoding with the name converted to match.

#include "KEOUtilLib/KEOLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::U16;
using keotest::U32;
using keotest::U8;

class KEOLoggerTest : public keotest::StartedLibraryTest {
 protected:
  // A host string holding `text`, owned by the test.
  KEO::KEOString Name(const char* text) { return KEO::KEOString(U8(text)); }

  std::string Log() {
    std::ifstream in(TEVLogFilePath(mHost.RealFactory()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(KEOLoggerTest, WritesInAllThreeFormatEncodings) {
  KEO::KEOString name = Name("Reader \xF0\x9F\x98\x80");
  KEO::KEOLogger logger(name.InArg());
  mHost.ClearCalls();
  logger.Write(kTEVDebugLevelError, U8("eight %d %s"), 8, "bits");
  logger.Write(kTEVDebugLevelWarning, U16(u"sixteen %d %s"), 16, U16(u"units \U0001F600"));
  logger.Write(kTEVDebugLevelInfo, U32(U"thirty-two %d %s"), 32, U32(U"units"));

  const keotest::Call utf8 = mHost.CallsOf("ITEVLogService::WriteFormatUTF8").at(0);
  EXPECT_EQ(utf8.numbers, std::vector<long long>{1});
  EXPECT_EQ(utf8.bytes, "eight %d %s");
  const keotest::Call utf16 = mHost.CallsOf("ITEVLogService::WriteFormatUTF16").at(0);
  EXPECT_EQ(utf16.numbers, std::vector<long long>{2});
  EXPECT_EQ(mHost.CountOf("ITEVString::ConvertTo"), 2u);
  EXPECT_EQ(mHost.CallsOf("ITEVString::ConvertTo")[0].numbers, std::vector<long long>{2});
  EXPECT_EQ(mHost.CallsOf("ITEVString::ConvertTo")[1].numbers, std::vector<long long>{3});

  const std::string log = Log();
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
  EXPECT_NE(Log().find("\t1\t\twide\n"), std::string::npos);
}

TEST_F(KEOLoggerTest, TheNameIsACopy) {
  KEO::KEOString name = Name("first");
  KEO::KEOLogger logger(name.InArg());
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
    copy = same;
    copy.Write(kTEVDebugLevelError, U8("after self-assignment"));
  }
  logger.Write(kTEVDebugLevelError, U8("renamed"));
  const std::string log = Log();
  EXPECT_NE(log.find("\tfirst\tfrom the copy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tfirst\tfrom the constructed copy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tfirst\tafter self-assignment\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tother\trenamed\n"), std::string::npos) << log;
}

TEST_F(KEOLoggerTest, SetNameNullThrowsAndLeavesNoName) {
  KEO::KEOString name = Name("named");
  KEO::KEOLogger logger(name.InArg());
  try {
    logger.SetName(nullptr);
    FAIL() << "no throw";
  } catch (tevInt32 code) {
    EXPECT_EQ(code, KEO_E_NOT_INITIALIZED);
  }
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
  two.Write(kTEVDebugLevelInfo, U8("too detailed"));
  two.Write(kTEVDebugLevelNotice, U8("kept"));
  const std::string log = Log();
  EXPECT_EQ(log.find("too detailed"), std::string::npos);
  EXPECT_NE(log.find("kept"), std::string::npos);
  mHost.FailOn("ITEVLogService::SetLevel", E_FAIL);
  EXPECT_THROW(one.SetLogLevel(3), tevInt32);
}

TEST_F(KEOLoggerTest, APercentSignInAnArgumentIsText) {
  KEO::KEOLogger logger;
  logger.Write(kTEVDebugLevelError, U8("%s"), "100% %s %n");
  logger.Write(kTEVDebugLevelError, U16(u"%s"), U16(u"50% %d"));
  const std::string log = Log();
  EXPECT_NE(log.find("\t100% %s %n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t50% %d\n"), std::string::npos) << log;
}

TEST(KEOLoggerUnstarted, NamingFailsAndWritesAreDropped) {
  KEO::KEOLogger logger;
  EXPECT_EQ(logger.GetLogLevel(), 0u);
  logger.Write(kTEVDebugLevelError, U8("nowhere"));
  logger.Write(kTEVDebugLevelError, U16(u"nowhere"));
  EXPECT_THROW(logger.SetLogLevel(1), tevInt32);
}

}  // namespace
