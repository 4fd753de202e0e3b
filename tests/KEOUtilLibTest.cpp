// Start-up and shut-down under the reference host and the recording host.

#include "KEOUtilLib/KEOUtilLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/Environment.h"
#include "support/RecordingHost.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using keotest::RecordingHost;
using keotest::TempFolder;
using keotest::U8;

// Gives the local date as eight digits, year first, then month and day; with the terminator that
// takes 9 of the 16 chars. The clock is read at each call, so the result holds for the day of the
// call and not for a whole run.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = keotest::LocalTime(now);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

std::string LogFileName() { return "KEOLogger" + Today() + ".log"; }

// A file that cannot be opened yields an empty string instead of an error, so a caller searching
// the text sees it as not found. The stream is in text mode, which lets an expected "\n" match on
// Windows as well.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// KEOInitialize takes a pointer to non-const bytes, hence the local copy. &copy[0] is valid for an
// empty folder too, where it points at the terminator. The copy dies on return, so the pointer is
// good only during the call. This helper cannot pass a null folder; tests that need one call
// KEOInitialize directly.
tevInt32 Start(ITEVComponentFactory* factory, const std::string& folder) {
  std::string copy = folder;
  return KEOInitialize(factory, reinterpret_cast<unsigned char*>(&copy[0]));
}

using keotest::ScopedEnvironment;

TEST(KEOUtilLibStartup, OpensTheDatedLogFileAndWritesTheFirstLine) {
  RecordingHost host;
  TempFolder folder;
  ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
  // Shut down before reading: the last shut-down closes the log, so the file is looked at only
  // once the library has finished with it.
  KEOTerminate();
  const std::string log = ReadFile(folder / LogFileName());
  EXPECT_NE(log.find("\t16\tKEOUtilLib\tKEOUtilLib initialized\n"), std::string::npos) << log;
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(KEOUtilLibStartup, FollowsTheHostCallSequence) {
  RecordingHost host;
  TempFolder folder;
  ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
  std::vector<std::string> sequence;
  // rfind with position 0 is a prefix test. String accesses and reference counting are dropped, so
  // the expected list fixes the order of the service calls without depending on how often a string
  // is read or a reference is taken.
  for (const keotest::Call& call : host.Calls())
    if (call.operation.rfind("ITEVString::", 0) != 0 &&
        call.operation.find("::AddRef") == std::string::npos &&
        call.operation.find("::Release") == std::string::npos)
      sequence.push_back(call.operation);
  const std::vector<std::string> expected = {
      "ITEVComponentFactory::GetClassRecord", "ITEVClassRecord::ReadAttribute",
      "ITEVComponentFactory::GetInstanceFactory", "ITEVComponentFactory::CreateInstance",
      "ITEVInstanceFactory::CreateInstance",  // the path string
      "ITEVLogService::OpenLogFile",          "ITEVLogService::SetLevel",
      "ITEVInstanceFactory::CreateInstance",  // the message string
      "ITEVLogService::WriteMessage"};
  EXPECT_EQ(sequence, expected);
  // An ASSERT, because the next line indexes element 0 and must not run on an empty list.
  ASSERT_EQ(host.CountOf("ITEVLogService::SetLevel"), 1u);
  EXPECT_EQ(host.CallsOf("ITEVLogService::SetLevel")[0].numbers, std::vector<long long>{19});
  const keotest::Call write = host.CallsOf("ITEVLogService::WriteMessage").at(0);
  EXPECT_EQ(write.numbers, std::vector<long long>{16});
  EXPECT_EQ(write.name, "KEOUtilLib");
  EXPECT_EQ(write.bytes, "KEOUtilLib initialized");
  // The first assignment is the path, because the log is opened before the message string is made.
  const keotest::Call path = host.CallsOf("ITEVString::AssignUTF8").at(0);
  EXPECT_EQ(path.bytes, folder.String() + keotest::Native("\\") + LogFileName());
  KEOTerminate();
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 1u);
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(KEOUtilLibStartup, NestsAndOnlyTheLastShutdownTearsDown) {
  RecordingHost host;
  RecordingHost other;
  TempFolder folder;
  TempFolder otherFolder;
  ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
  // The baseline for the nested pair. The start-up count runs 1, 2 after the nested start, 1 after
  // the first shut-down, 0 after the second, and stays 0 after the third. Only the step from 1 to
  // 0 may close the log and give back these references.
  const long held = host.LiveReferences();
  EXPECT_EQ(Start(other.Factory(), otherFolder.String()), S_OK);
  EXPECT_EQ(other.LiveReferences(), 0) << "a nested start-up takes nothing from its factory";
  EXPECT_FALSE(std::filesystem::exists(otherFolder / LogFileName()));
  EXPECT_EQ(KEOTerminate(), S_OK);
  EXPECT_EQ(host.LiveReferences(), held);
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 0u);
  EXPECT_EQ(KEOTerminate(), S_OK);
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 1u);
  EXPECT_EQ(host.LiveReferences(), 0);
  EXPECT_EQ(KEOTerminate(), S_OK) << "one shut-down too many changes nothing";
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 1u);
}

TEST(KEOUtilLibStartup, ShutdownWithoutStartupChangesNothing) {
  EXPECT_EQ(KEOTerminate(), S_OK);
  RecordingHost host;
  TempFolder folder;
  ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
  // Shows that the early shut-down did not push the count below zero. At -1, the start-up above
  // would only have brought it back to 0 and would not have opened a log.
  EXPECT_EQ(host.CountOf("ITEVLogService::OpenLogFile"), 1u);
  KEOTerminate();
}

TEST(KEOUtilLibStartup, RejectsANullFactory) {
  EXPECT_EQ(KEOInitialize(nullptr), E_POINTER);
  // Making a KEOString needs a started library and throws a tevInt32 otherwise, which lets the
  // tests probe the start-up state from outside.
  EXPECT_THROW(KEO::KEOString(U8("x")), tevInt32) << "the library stays unstarted";
}

// Each step failing in turn returns its code, leaves nothing held, and the
// next start-up succeeds.
TEST(KEOUtilLibStartup, EachFailingStepReturnsItsCodeAndLeavesNothing) {
  // nth is the 1-based call of the operation that fails. ITEVInstanceFactory::CreateInstance
  // appears twice for this reason: call 1 makes the path string, call 2 the message string, and by
  // then the log is already open.
  const struct {
    const char* operation;
    tevResult code;
    int nth;
  } kSteps[] = {
      {"ITEVComponentFactory::GetClassRecord", E_NOINTERFACE, 1},
      {"ITEVClassRecord::ReadAttribute", E_INVALIDARG, 1},
      {"ITEVComponentFactory::GetInstanceFactory", CLASS_E_CLASSNOTAVAILABLE, 1},
      {"ITEVComponentFactory::CreateInstance", E_OUTOFMEMORY, 1},
      {"ITEVInstanceFactory::CreateInstance", E_OUTOFMEMORY, 1},
      {"ITEVString::AssignUTF8", E_OUTOFMEMORY, 1},
      {"ITEVLogService::OpenLogFile", E_ACCESSDENIED, 1},
      {"ITEVLogService::SetLevel", E_FAIL, 1},
      {"ITEVInstanceFactory::CreateInstance", E_OUTOFMEMORY, 2},
      // The first read is the logging service's own, of the path.
      {"ITEVString::GetUTF8String", E_FAIL, 2},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(step.operation) + " #" + std::to_string(step.nth));
    // A new host for each step, so that call numbers start from 1 again and no earlier failure
    // carries over.
    RecordingHost host;
    TempFolder folder;
    host.FailOn(step.operation, step.code, step.nth);
    EXPECT_EQ(Start(host.Factory(), folder.String()), step.code);
    EXPECT_EQ(host.LiveReferences(), 0);
    EXPECT_THROW(KEO::KEOString(U8("x")), tevInt32) << "count back at 0";
    // The log must be closed whenever a service object existed, even if opening it failed. With
    // GetClassRecord failing, CreateInstance is never reached and 0 closes are expected; with
    // CreateInstance itself failing, it was called but gave no object, so again 0; with
    // OpenLogFile failing, 1. Both counts have to be read before the second start-up, which adds
    // to them on the same host.
    const bool serviceMade = host.CountOf("ITEVComponentFactory::CreateInstance") > 0 &&
                             std::string(step.operation) != "ITEVComponentFactory::CreateInstance";
    EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), serviceMade ? 1u : 0u);
    // The same host serves again: the failing call number has been used up, so this start-up gets
    // through and proves that the failed one left no state in its way.
    ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
    KEOTerminate();
    EXPECT_EQ(host.LiveReferences(), 0);
  }
}

TEST(KEOUtilLibStartup, AClassRecordThatIsNotThereIsAPointerFailure) {
  RecordingHost host;
  TempFolder folder;
  // The call reports success but hands over no object. The result code alone is therefore not
  // enough for the library to go on; the zero ReadAttribute calls below show that it stops before
  // using the missing record.
  host.SucceedWithoutObject("ITEVComponentFactory::GetClassRecord");
  EXPECT_EQ(Start(host.Factory(), folder.String()), E_POINTER);
  EXPECT_EQ(host.LiveReferences(), 0);
  EXPECT_EQ(host.CountOf("ITEVClassRecord::ReadAttribute"), 0u);
}

// Every later step writes through the service: without one, start-up fails
// as it does without a class record, before any call on it.
TEST(KEOUtilLibStartup, ALogServiceThatIsNotThereIsAPointerFailure) {
  RecordingHost host;
  TempFolder folder;
  host.SucceedWithoutObject("ITEVComponentFactory::CreateInstance");
  EXPECT_EQ(Start(host.Factory(), folder.String()), E_POINTER);
  EXPECT_EQ(host.LiveReferences(), 0);
  EXPECT_THROW(KEO::KEOString(U8("x")), tevInt32) << "count back at 0";
}

TEST(KEOUtilLibStartup, AFailedFirstLineDoesNotFailStartup) {
  RecordingHost host;
  TempFolder folder;
  // Unlike the steps in the table above, a failing write is not passed on. Reading the message
  // text is still a fatal step (GetUTF8String, call 2), so the line between fatal and ignored lies
  // at WriteMessage itself.
  host.FailOn("ITEVLogService::WriteMessage", E_FAIL);
  EXPECT_EQ(Start(host.Factory(), folder.String()), S_OK);
  KEOTerminate();
  EXPECT_EQ(host.LiveReferences(), 0);
}

TEST(KEOUtilLibStartup, AFolderThatCannotBeWrittenFailsClearly) {
  RecordingHost host;
  TempFolder folder;
  // The subfolder is never created, and start-up does not create it either. The caller gets the
  // code of a log that cannot be opened, E_ACCESSDENIED, not one for a missing path.
  EXPECT_EQ(Start(host.Factory(), (folder / "missing").string()), E_ACCESSDENIED);
  EXPECT_EQ(host.LiveReferences(), 0);
}

// The path is built from the folder byte for byte, with the system's own
// separator before the name (a backslash on Windows, a slash on POSIX).
// Without TEMP, POSIX falls back to TMPDIR (unless empty), then /tmp, and so
// with an empty TEMP, which would put the log at the root; Windows takes an
// empty TEMP as it is (only a parent can give one, so it is not set here).
TEST(KEOUtilLibLogPath, FolderTempAndNeither) {
  // The rows below change both variables for the whole process, so these guards must be in place
  // before the first change.
  ScopedEnvironment keepTemp("TEMP");
  ScopedEnvironment keepTmpdir("TMPDIR");
  TempFolder folder;
  // Null, unset and empty are different inputs here, so they are kept apart: giveFolder false
  // passes a null pointer, while true with an empty folder passes an empty string; setTemp false
  // removes TEMP, while true with an empty temp sets it to nothing.
  struct Case {
    const char* what;
    bool giveFolder;
    std::string folder;
    bool setTemp;
    std::string temp;
    const char* tmpdir;  // null: not set
    std::string expected;
  };
  const std::string name = LogFileName();
  const std::string sep = keotest::Native("\\");
#if defined(_WIN32)
  // With no TEMP, Windows gets the bare file name with no separator, a path relative to the
  // current directory. An empty TEMP still gets the separator in front of the name.
  const std::string withoutTemp = name, withoutTempWithTmpdir = name;
  const std::string emptyTemp = sep + name, emptyTempWithTmpdir = sep + name;
#else
  const std::string withoutTemp = "/tmp/" + name, withoutTempWithTmpdir = "/var/spool/x/" + name;
  const std::string emptyTemp = withoutTemp, emptyTempWithTmpdir = withoutTempWithTmpdir;
#endif
  // The separator is added without looking at how the folder ends: "C:\logs\" on Windows gives two
  // backslashes before the name. An empty folder is not treated like a null one; it gives
  // separator plus name and never consults TEMP.
  const std::vector<Case> kCases = {
      {"folder", true, "C:\\logs", false, "", nullptr, "C:\\logs" + sep + name},
      {"trailing backslash", true, "C:\\logs\\", false, "", nullptr, "C:\\logs\\" + sep + name},
      {"empty folder", true, "", false, "", nullptr, sep + name},
      {"TEMP", false, "", true, "D:\\tmp", nullptr, "D:\\tmp" + sep + name},
      {"TEMP before TMPDIR", false, "", true, "D:\\tmp", "/var/spool/x", "D:\\tmp" + sep + name},
      {"TEMP empty", false, "", true, "", "/var/spool/x", emptyTempWithTmpdir},
      {"TEMP empty, no TMPDIR", false, "", true, "", nullptr, emptyTemp},
      {"TEMP and TMPDIR empty", false, "", true, "", "", emptyTemp},
      {"no TEMP", false, "", false, "", nullptr, withoutTemp},
      {"no TEMP, TMPDIR", false, "", false, "", "/var/spool/x", withoutTempWithTmpdir},
      {"no TEMP, TMPDIR empty", false, "", false, "", "", withoutTemp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.setTemp && c.temp.empty() && !keotest::kEmptyVariablesCanBeSet) continue;
    if (c.setTemp)
      keotest::SetVariable("TEMP", c.temp);
    else
      keotest::RemoveVariable("TEMP");
    if (c.tmpdir != nullptr)
      keotest::SetVariable("TMPDIR", c.tmpdir);
    else
      keotest::RemoveVariable("TMPDIR");
    RecordingHost host;
    // The path only matters up to OpenLogFile; keep the file system out.
    host.FailOn("ITEVLogService::OpenLogFile", E_ACCESSDENIED);
    std::string folderText = c.folder;
    const tevInt32 result = KEOInitialize(
        host.Factory(), c.giveFolder ? reinterpret_cast<unsigned char*>(&folderText[0]) : nullptr);
    EXPECT_EQ(result, E_ACCESSDENIED);
    // Exactly one assignment is expected, since the failing OpenLogFile ends the start-up before
    // the message string is made. Index 0 is therefore the path.
    ASSERT_EQ(host.CountOf("ITEVString::AssignUTF8"), 1u);
    EXPECT_EQ(host.CallsOf("ITEVString::AssignUTF8")[0].bytes, c.expected);
  }
}

#if !defined(_WIN32)
TEST(KEOUtilLibLogPath, WithoutTempANullFolderLogsIntoTmpdir) {
  ScopedEnvironment keepTemp("TEMP");
  ScopedEnvironment keepTmpdir("TMPDIR");
  TempFolder folder;
  keotest::RemoveVariable("TEMP");
  keotest::SetVariable("TMPDIR", folder.String());
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ASSERT_EQ(KEOInitialize(factory), S_OK);
  EXPECT_EQ(TEVLogFilePath(factory), folder.String() + "/" + LogFileName());
  KEOTerminate();
  EXPECT_TRUE(std::filesystem::exists(folder / LogFileName()));
  // Release returns the remaining count, so 0 means that the library kept no reference to the
  // factory after shut-down.
  EXPECT_EQ(factory->Release(), 0u);
}
#endif

TEST(KEOUtilLibLogPath, ANullFolderLogsIntoTemp) {
  ScopedEnvironment keepTemp("TEMP");
  TempFolder folder;
  // TMPDIR can be left as it is, because a TEMP that is set and not empty wins on every platform.
  keotest::SetVariable("TEMP", folder.String());
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ASSERT_EQ(KEOInitialize(factory), S_OK);
  KEOTerminate();
  EXPECT_TRUE(std::filesystem::exists(folder / LogFileName()));
  EXPECT_EQ(factory->Release(), 0u);
}

TEST(KEOUtilLibLiterals, NullLiteralsThrowTheirTexts) {
  // The constructor throws a plain C string, not an exception object, so the text is compared in a
  // handler. FAIL leaves the test if nothing was thrown.
  try {
    KEO::tevUTF16LiteralToUTF16 literal(nullptr);
    FAIL() << "constructed from a null literal";
  } catch (const char* what) {
    EXPECT_STREQ(what,
                 "tevUTF16LiteralToUTF16::tevUTF16LiteralToUTF16(tevStringLiteralRef rhs) failed "
                 "with rhs == 0!");
  }
  const KEO::tevUTF16LiteralToUTF16 literal(keotest::U16(u"ab"));
  EXPECT_EQ(keotest::Str(literal.Get()), u"ab");
}

TEST(KEOUtilLibHostObjectRef, ReleasesOnceAtScopeExitEvenWhenThrowing) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  // HostObjectRef takes over a reference without adding one, so each wrapper needs its own. The
  // count is 1 from creation and 2 here; unwinding past held brings it back to 1.
  factory->AddRef();
  try {
    KEO::HostObjectRef<ITEVComponentFactory> held(factory);
    throw 1;
  } catch (int) {
  }
  // Takes over the one reference left. The AddRef below makes it 2 and provides the one that
  // target takes over.
  KEO::HostObjectRef<ITEVComponentFactory> moved(factory);
  factory->AddRef();
  KEO::HostObjectRef<ITEVComponentFactory> target(factory);
  // Move assignment first has to give up the reference target already held (2 to 1), then takes
  // the one from moved. If moved were not emptied, its destructor would release the same reference
  // again.
  target = std::move(moved);
  EXPECT_FALSE(moved);
  // Detach hands the pointer back without releasing it, so the count is still 1 and the explicit
  // Release below is the one that ends the object.
  EXPECT_EQ(target.Detach(), factory);
  EXPECT_EQ(factory->Release(), 0u);
}

// While a first start-up holds the library, nested pairs from many threads
// only move the count; the last shut-down still tears down once.
TEST(KEOUtilLibThreads, BalancedPairsWhileHeldStarted) {
  RecordingHost host;
  RecordingHost nested;
  TempFolder folder;
  ASSERT_EQ(Start(host.Factory(), folder.String()), S_OK);
  std::vector<std::thread> threads;
  // Eight threads add to this counter, so it is atomic; it is checked after the join.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread has at most one nested start-up open, so the count moves between 1 and 9 over
      // 16000 pairs and never reaches 0 while the first start-up holds.
      for (int i = 0; i < 2000; ++i) {
        // No folder is given, and none is needed: a nested start-up uses neither its folder nor
        // its factory.
        if (KEOInitialize(nested.Factory()) != S_OK) ++failures;
        if (KEOTerminate() != S_OK) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(nested.LiveReferences(), 0);
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 0u);
  EXPECT_NO_THROW(KEO::KEOString(U8("still started")));
  KEOTerminate();
  EXPECT_EQ(host.CountOf("ITEVLogService::CloseLogFile"), 1u);
  EXPECT_EQ(host.LiveReferences(), 0);
}

// Start-ups and shut-downs racing from many threads with no holder: every
// start-up is matched, and at the end nothing is held.
TEST(KEOUtilLibThreads, RacingStartupsAndShutdownsLeaveNothing) {
  RecordingHost host;
  TempFolder folder;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Only a successful start-up is paired with a shut-down. A failed one leaves the count
        // unchanged, so shutting down after it would end another thread's start-up.
        if (Start(host.Factory(), folder.String()) == S_OK) KEOTerminate();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(host.LiveReferences(), 0);
  // How many of the 200 start-ups really open the log depends on how the threads interleave, since
  // those arriving while another holds the library only nest. The test therefore compares opens
  // with closes instead of expecting a fixed number.
  EXPECT_EQ(host.CountOf("ITEVLogService::OpenLogFile"),
            host.CountOf("ITEVLogService::CloseLogFile"));
}

}  // namespace
