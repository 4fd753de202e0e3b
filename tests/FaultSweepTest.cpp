// The fault sweep: every exported function that calls the host runs once
// clean, then once for each host call it made with that call failing, and
// once more for each call that yields an object with that call succeeding
// without one. Each time the function must report what its contract gives
// for that failure, survive, and give back every reference it took.
//
// One row per function: how to run it and, where the injected code does not
// simply come back, what does. Set KEO_SWEEP_TABLE to a file name to get the
// table of functions, calls swept and outcomes appended to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOBase64.h"
#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOValueText.h"
#include "KEOUtilLib/KEOVersionInfo.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"
#include "support/RecordingHost.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using KEO::KEOLogger;
using KEO::KEOString;
using keotest::RecordingHost;
using keotest::TempFolder;
using keotest::U16;
using keotest::U32;
using keotest::U8;

// A code that no part of the host or the library makes of its own.
constexpr tevResult kInjected = TEV_RESULT(0x8004DEADu);
// What a row reports when something other than a result code was thrown.
constexpr tevResult kForeignException = TEV_RESULT(0x8004BADEu);

// Operations that return a count or a value rather than a result code: their
// failure arrives as a strange value, which the library passes on or uses.
const std::set<std::string> kValueOperations = {
    "ITEVString::GetByteCount",   "ITEVString::GetCodePointCount", "ITEVString::GetNumCharacters",
    "ITEVString::GetUnicodeType", "ITEVString::IsEmpty",           "ITEVLogService::GetLevel",
    "ITEVValue::GetDataPointer",  "ITEVValue::GetDataSize"};

// Operations that hand out an object or a text pointer: the second sweep
// makes them succeed without one.
const std::set<std::string> kYieldingOperations = {"ITEVComponentFactory::CreateInstance",
                                                   "ITEVComponentFactory::GetInstanceFactory",
                                                   "ITEVComponentFactory::GetClassRecord",
                                                   "ITEVInstanceFactory::CreateInstance",
                                                   "ITEVString::Duplicate",
                                                   "ITEVString::GetUTF8String",
                                                   "ITEVString::GetUTF16String",
                                                   "ITEVString::GetUTF32String",
                                                   "ITEVString::GetWCHARString"};

// What a function must report when one of its host calls fails.
struct Outcome {
  enum Kind { kPassedOn, kAsClean, kCode, kUnchecked } kind;
  tevResult code;
};
constexpr Outcome kPassedOn{Outcome::kPassedOn, S_OK};  // the injected code comes back
constexpr Outcome kAsClean{Outcome::kAsClean, S_OK};    // the failure is not looked at
constexpr Outcome kUnchecked{Outcome::kUnchecked, S_OK};
constexpr Outcome Code(tevResult code) { return Outcome{Outcome::kCode, code}; }

// The outcome when a call of `operation` fails: its `occurrence`-th call in
// the run (from 1), or every call of it (0).
struct Rule {
  std::string operation;
  Outcome outcome;
  int occurrence = 0;
};

// Made before the failures begin, through the library, so that its calls on
// them are recorded and can fail: the same date text in every width, a
// timecode held as UTF-8 and as UTF-16, a named logger; a folder tree with a
// volume over it (drive K: mapped to the session's folder) whose listing has
// begun; a version fixture; a digest handle that has begun.
struct Arguments {
  void Make() {
    s8 = U8("2024-01-31 13:45:07");
    s16 = U16(u"2024-01-31 13:45:07");
    s32 = U32(U"2024-01-31 13:45:07");
    h8 = U8("01:02:03:04");
    h16 = U8("01:02:03:04");
    h16.ConvertTo(kTEVUnicodeTypeUTF16);
    logger.SetName(h16.InArg());

    namespace fs = std::filesystem;
    fs::create_directories(fs::path(folder) / "Media" / "Clips" / "Reel");
    std::ofstream(fs::path(folder) / "Media" / "A001.MXF") << "clip data";
#if defined(_WIN32)
    // Windows has drives of its own: the folder's path is the root.
    root = U8((folder + "\\Media\\").c_str());
    root.ConvertTo(kTEVUnicodeTypeUTF16);
#else
    setenv("KEO_DRIVE_K", folder.c_str(), 1);
    root = U16(u"K:\\Media\\");
#endif
    clips = U16(u"Clips");
    nested = U16(u"Clips\\Reel");
    up = U16(u"..");
    missing = U16(u"Missing");
    pattern = U16(u"*.MXF");
    file = U16(u"A001.MXF");
    volume = std::make_unique<KEO::KEOVolume>(root.InArg());
    if (ITEVString* first = volume->GetFirstFile(U16Star().InArg(), token)) first->Release();
    filePath = U8((folder + "/Media/A001.MXF").c_str());
    const char* data = std::getenv("KEO_TEST_DATA");
    versionFile =
        U8((std::string(data != nullptr ? data : ".") + "/version/media_reader_x64.dll").c_str());
    EXPECT_EQ(KEO::GenerateUMIDFromData_Begin(&digest), S_OK);
  }
  ~Arguments() {
    _aafUID_t identifier;
    for (void** handle : {&digest, &begun})
      if (*handle != nullptr) KEO::GenerateUMIDFromData_Finish(handle, &identifier);
  }
  static KEOString U16Star() { return KEOString(U16(u"*")); }

  // A typed value of the reference host, wrapped so that its calls count.
  ITEVValue* Value(const _tevUID& type, const void* data, tevUInt32 size) {
    return host->Wrap(TEVCreateValue(type, data, size));
  }

  KEOString s8, s16, s32;
  KEOString h8, h16;
  KEOLogger logger;
  KEOString root, clips, nested, up, missing, pattern, file, filePath, versionFile;
  std::unique_ptr<KEO::KEOVolume> volume;
  tevUInt64 token = 0;
  void* digest = nullptr;
  void* begun = nullptr;
  RecordingHost* host = nullptr;
  std::string folder;  // the session's log folder
};

struct Row {
  std::string function;
  std::function<tevResult(Arguments&)> run;
  // Where a failed call's code does not come back unchanged (for the value
  // operations: where it does).
  std::vector<Rule> failed = {};
  // Outcomes when a call that yields an object succeeds without one.
  std::vector<Rule> empty = {};
  bool started = true;  // false: the run starts the library itself
  // What the clean run gives when that is a failure; otherwise it succeeds.
  std::optional<tevResult> clean = std::nullopt;
};

// Runs `action` and returns the code it throws, S_OK when it throws none.
template <class Action>
tevResult Thrown(Action&& action) {
  try {
    action();
    return S_OK;
  } catch (tevInt32 code) {
    return code;
  } catch (...) {
    ADD_FAILURE() << "an exception other than a result code";
    return kForeignException;
  }
}

// Sets TEMP for its lifetime; the folders of later sessions are made below
// the system's temporary folder, which TEMP may name.
class ScopedTemp {
 public:
  explicit ScopedTemp(const std::string& value) {
    if (const char* old = std::getenv("TEMP")) mOld = old;
    Set(value.c_str());
  }
  ~ScopedTemp() { Set(mOld.empty() ? nullptr : mOld.c_str()); }

 private:
  static void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s("TEMP", value != nullptr ? value : "");
#else
    if (value != nullptr)
      setenv("TEMP", value, 1);
    else
      unsetenv("TEMP");
#endif
  }
  std::string mOld;
};

// One run: a fresh host, the library started (or not) with its log in a
// fresh folder, the arguments made; at the end everything must be given back.
class Session {
 public:
  explicit Session(bool started) {
    mArguments = std::make_unique<Arguments>();
    mArguments->folder = mFolder.String();
    mArguments->host = &mHost;
    if (started) {
      std::string folder = mFolder.String();
      EXPECT_EQ(KEOInitialize(mHost.Factory(), reinterpret_cast<unsigned char*>(&folder[0])), S_OK);
      mArguments->Make();
    }
    mHost.ClearCalls();
  }
  ~Session() {
    mArguments.reset();
    KEOTerminate();
    EXPECT_EQ(mHost.LiveReferences(), 0) << "a reference was not given back";
  }

  RecordingHost& Host() { return mHost; }
  Arguments& Get() { return *mArguments; }

 private:
  RecordingHost mHost;
  TempFolder mFolder;
  std::unique_ptr<Arguments> mArguments;
};

Outcome Find(const std::vector<Rule>& rules, const std::string& operation, int occurrence,
             Outcome otherwise) {
  for (const Rule& rule : rules)
    if (rule.operation == operation && (rule.occurrence == 0 || rule.occurrence == occurrence))
      return rule.outcome;
  for (const Rule& rule : rules)
    if (rule.operation == "*") return rule.outcome;
  return otherwise;
}

// The Parts' codes for an object that does not come, wherever it is needed.
Outcome EmptyDefault(const std::string& operation) {
  if (operation == "ITEVComponentFactory::GetClassRecord") return Code(E_POINTER);
  if (operation == "ITEVInstanceFactory::CreateInstance") return Code(KEO_E_NOT_INITIALIZED);
  return kUnchecked;
}

void Expect(Outcome outcome, tevResult result, tevResult injected, tevResult clean) {
  switch (outcome.kind) {
    case Outcome::kPassedOn:
      EXPECT_EQ(result, injected) << "the host's code passed on";
      break;
    case Outcome::kAsClean:
      EXPECT_EQ(result, clean) << "the failure is not looked at";
      break;
    case Outcome::kCode:
      EXPECT_EQ(result, outcome.code) << "the contract's own code";
      break;
    case Outcome::kUnchecked:
      EXPECT_NE(result, kForeignException);
      break;
  }
}

std::string Hex(tevResult code) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << static_cast<tevUInt32>(code);
  return text.str();
}

// One line of the table: the function, the calls swept, what came back.
struct Swept {
  std::string function;
  std::size_t calls = 0;
  std::map<std::string, std::size_t> outcomes;  // description -> how often
};

void Describe(Swept* swept, const char* mode, Outcome outcome, tevResult result) {
  std::string text = mode;
  switch (outcome.kind) {
    case Outcome::kPassedOn:
      text += "code passed on";
      break;
    case Outcome::kAsClean:
      text += "not looked at";
      break;
    case Outcome::kCode:
      text += Hex(outcome.code);
      break;
    case Outcome::kUnchecked:
      text += result < 0 ? "reports " + Hex(result) : "runs on";
      break;
  }
  ++swept->outcomes[text];
}

Swept Sweep(const Row& row) {
  SCOPED_TRACE(row.function);
  Swept swept;
  swept.function = row.function;
  std::vector<std::string> operations;
  tevResult clean = S_OK;
  {
    Session session(row.started);
    clean = row.run(session.Get());
    if (row.clean)
      EXPECT_EQ(clean, *row.clean);
    else
      EXPECT_GE(clean, S_OK) << "the clean run failed";
    for (const keotest::Call& call : session.Host().Calls()) {
      const std::string& op = call.operation;
      const auto tail = op.substr(op.find("::") + 2);
      if (tail != "AddRef" && tail != "Release") operations.push_back(op);
    }
  }
  swept.calls = operations.size();
  for (std::size_t n = 1; n <= operations.size(); ++n) {
    const std::string& operation = operations[n - 1];
    const int occurrence = static_cast<int>(
        std::count(operations.begin(), operations.begin() + static_cast<long>(n), operation));
    for (const bool empty : {false, true}) {
      if (empty && kYieldingOperations.count(operation) == 0) continue;
      SCOPED_TRACE("host call " + std::to_string(n) + ", " + operation +
                   (empty ? " succeeding without its object" : " failing"));
      Session session(row.started);
      const tevResult injected = empty ? S_OK : kInjected;
      session.Host().FailNthCall(static_cast<int>(n), injected);
      const tevResult result = row.run(session.Get());
      EXPECT_EQ(session.Host().NthCallFailed(), operation) << "the calls ran in another order";
      session.Host().ClearFailures();
      const Outcome outcome =
          empty ? Find(row.empty, operation, occurrence, EmptyDefault(operation))
                : Find(row.failed, operation, occurrence,
                       kValueOperations.count(operation) != 0 ? kUnchecked : kPassedOn);
      Expect(outcome, result, injected, clean);
      Describe(&swept, empty ? "no object: " : "", outcome, result);
    }
  }
  {
    // One call past the last: nothing comes due and the run is clean again.
    Session session(row.started);
    session.Host().FailNthCall(static_cast<int>(operations.size() + 1), kInjected);
    EXPECT_EQ(row.run(session.Get()), clean);
    EXPECT_EQ(session.Host().NthCallFailed(), "") << "a call more than in the clean run";
    session.Host().ClearFailures();
  }
  return swept;
}

void SweepAll(const std::vector<Row>& rows) {
  std::ostringstream table;
  for (const Row& row : rows) {
    const Swept swept = Sweep(row);
    table << "| " << swept.function << " | " << swept.calls << " | ";
    const char* separator = "";
    for (const auto& outcome : swept.outcomes) {
      table << separator << outcome.first << " x" << outcome.second;
      separator = "; ";
    }
    table << (swept.calls == 0 ? "no call that can fail" : "") << " |\n";
  }
  if (const char* path = std::getenv("KEO_SWEEP_TABLE"))
    std::ofstream(path, std::ios::app) << table.str();
}

// Rows ---------------------------------------------------------------------

tevResult StartAndCheck(tevResult code) {
  // A failed start-up leaves the library unstarted.
  if (code < 0 && Thrown([] { KEOString probe(U8("x")); }) != KEO_E_NOT_INITIALIZED) return E_FAIL;
  return code;
}

// The start-up's own failures: the first log line's write is not looked at,
// an object that does not come fails it with E_POINTER (the class record and
// the logging service) or KEO_E_NOT_INITIALIZED (the string factory and the
// string objects, through KEOString).
const std::vector<Rule> kStartupFailed = {{"ITEVLogService::WriteMessage", kAsClean}};
const std::vector<Rule> kStartupEmpty = {
    {"ITEVComponentFactory::CreateInstance", Code(E_POINTER)},
    {"ITEVComponentFactory::GetInstanceFactory", Code(KEO_E_NOT_INITIALIZED)},
};

tevResult Start(Arguments& a, bool withFolder) {
  std::string folder = a.folder;
  if (!withFolder) {
    const ScopedTemp temp(folder);
    return StartAndCheck(KEOInitialize(a.host->Factory()));
  }
  return StartAndCheck(
      KEOInitialize(a.host->Factory(), reinterpret_cast<unsigned char*>(&folder[0])));
}

std::vector<Row> StartupRows() {
  return {
      {"KEOInitialize(factory, folder)", [](Arguments& a) { return Start(a, true); },
       kStartupFailed, kStartupEmpty, false},
      {"KEOInitialize(factory) with TEMP", [](Arguments& a) { return Start(a, false); },
       kStartupFailed, kStartupEmpty, false},
      {"KEOInitialize nested",
       [](Arguments& a) {
         const tevResult code = KEOInitialize(a.host->Factory());
         KEOTerminate();
         return code;
       }},
      // The log file's closing is not looked at.
      {"KEOTerminate (last)",
       [](Arguments&) { return KEOTerminate(); },
       {{"ITEVLogService::CloseLogFile", kAsClean}}},
  };
}

// clang-format off
// A fresh wrapper, for the members that create their object.
#define STRING_ROW(name, ...) \
  { name, [](Arguments& a) { (void)a; return Thrown([&] { __VA_ARGS__; }); } }
// A member that returns a host value unchanged: the row returns it.
#define VALUE_ROW(name, operation, expression) \
  {                                                                          \
    name, [](Arguments& a) { return static_cast<tevResult>(expression); }, \
        {{operation, kPassedOn}}                                           \
  }

std::vector<Row> StringCoreRows() {
  return {
      STRING_ROW("KEOString(const unsigned char*)", KEOString s(U8("text"))),
      STRING_ROW("KEOString(const unsigned short*)", KEOString s(U16(u"text"))),
      STRING_ROW("KEOString(const unsigned long*)", KEOString s(U32(U"text"))),
      STRING_ROW("KEOString(type, string) sharing",
                 KEOString s(kTEVUnicodeTypeUTF16, a.h16.InArg())),
      STRING_ROW("KEOString(type, string) converting",
                 KEOString s(kTEVUnicodeTypeUTF32, a.h16.InArg())),
      STRING_ROW("KEOString(const KEOString&)", KEOString s(a.s16)),
      STRING_ROW("~KEOString", KEOString s(a.s8.InArg(), 1); s.InArg()->AddRef()),
      STRING_ROW("operator=(const KEOString&)", KEOString s; s = a.s16),
      STRING_ROW("operator=(ITEVString*)", KEOString s; s = a.h8.InArg()),
      STRING_ROW("operator=(const unsigned char*)", KEOString s; s = U8("text")),
      STRING_ROW("operator=(const unsigned short*)", KEOString s; s = U16(u"text")),
      STRING_ROW("operator=(const unsigned long*)", KEOString s; s = U32(U"text")),
      STRING_ROW("Assign(type, ITEVString*)", a.s8.Assign(kTEVUnicodeTypeUTF16, a.h8.InArg())),
      STRING_ROW("Assign(type, const unsigned char*, count)",
                 a.s8.Assign(kTEVUnicodeTypeUTF32, U8("text"), 3)),
      STRING_ROW("Assign(type, const unsigned short*, count)",
                 a.s8.Assign(kTEVUnicodeTypeUTF8, U16(u"text"), 5)),
      STRING_ROW("Assign(type, const unsigned long*, count)",
                 a.s8.Assign(kTEVUnicodeTypeUTF16, U32(U"text"), 5)),
      STRING_ROW("ConvertTo", a.s8.ConvertTo(kTEVUnicodeTypeUTF32)),
      // A text that does not come is handed out as null, no failure.
      {"GetUTF8String", [](Arguments& a) { return Thrown([&] { a.s16.GetUTF8String(); }); }, {},
       {{"ITEVString::GetUTF8String", kAsClean}}},
      {"GetUTF16String", [](Arguments& a) { return Thrown([&] { a.s8.GetUTF16String(); }); }, {},
       {{"ITEVString::GetUTF16String", kAsClean}}},
      {"GetUTF32String", [](Arguments& a) { return Thrown([&] { a.s8.GetUTF32String(); }); }, {},
       {{"ITEVString::GetUTF32String", kAsClean}}},
      {"GetWCHARString", [](Arguments& a) { return Thrown([&] { a.s8.GetWCHARString(); }); }, {},
       {{"ITEVString::GetWCHARString", kAsClean}}},
      VALUE_ROW("GetByteCount", "ITEVString::GetByteCount", a.s8.GetByteCount()),
      VALUE_ROW("GetCodePointCount", "ITEVString::GetCodePointCount", a.s8.GetCodePointCount()),
      VALUE_ROW("GetNumCharacters", "ITEVString::GetNumCharacters", a.s8.GetNumCharacters()),
      VALUE_ROW("GetUnicodeType", "ITEVString::GetUnicodeType", a.s8.GetUnicodeType()),
      VALUE_ROW("IsEmpty", "ITEVString::IsEmpty", a.s8.IsEmpty()),
      // Clear's result is not looked at.
      {"Clear", [](Arguments& a) { return Thrown([&] { a.s8.Clear(); }); },
       {{"ITEVString::Clear", kAsClean}}},
      STRING_ROW("InArg", a.s8.InArg()),
      STRING_ROW("OutArg", KEOString s(a.s8); s.OutArg()),
      {"CreateString",
       [](Arguments&) {
         ITEVString* made = nullptr;
         const tevResult code = Thrown([&] { KEOString::CreateString(&made); });
         if (made != nullptr) made->Release();
         return code;
       },
       {},
       // CreateString does not test what came back.
       {{"ITEVInstanceFactory::CreateInstance", kAsClean}}},
      STRING_ROW("SetExternalBuffer",
                 static unsigned char buffer[] = "outside";
                 KEOString s; s.SetExternalBuffer(kTEVUnicodeTypeUTF8, buffer, sizeof buffer)),
      STRING_ROW("RemoveExternalBuffer", unsigned char* buffer = nullptr;
                 a.s8.RemoveExternalBuffer(&buffer)),
  };
}

// The twenty relational operators, by operator and operand kind.
#define RELATIONAL_ROWS(op)                                                          \
  STRING_ROW("operator" #op "(const KEOString&)", (void)(a.s8 op a.s16)),            \
      STRING_ROW("operator" #op "(ITEVString*)", (void)(a.s8 op a.h16.InArg())),     \
      STRING_ROW("operator" #op "(const unsigned char*)", (void)(a.s16 op U8("x"))), \
      STRING_ROW("operator" #op "(const unsigned short*)", (void)(a.s8 op U16(u"x"))), \
      STRING_ROW("operator" #op "(const unsigned long*)", (void)(a.s8 op U32(U"x")))

std::vector<Row> StringEditingRows() {
  return {
      RELATIONAL_ROWS(==),
      RELATIONAL_ROWS(!=),
      RELATIONAL_ROWS(<),
      RELATIONAL_ROWS(>),
      STRING_ROW("Compare(ITEVString*, flag)", a.s8.Compare(a.h16.InArg(), 0)),
      STRING_ROW("Compare(const unsigned char*, count, flag)", a.s16.Compare(U8("2024"), 4, 1)),
      STRING_ROW("Compare(const unsigned short*, count, flag)", a.s8.Compare(U16(u"2024"), 4, 0)),
      STRING_ROW("Compare(const unsigned long*, count, flag)", a.s8.Compare(U32(U"2024"), 4, 1)),
      STRING_ROW("FindString(ITEVString*, start)", a.s8.FindString(a.h8.InArg(), 0)),
      STRING_ROW("FindString(const unsigned char*, start)", a.s16.FindString(U8("01"), 0)),
      STRING_ROW("FindString(const unsigned short*, start)", a.s8.FindString(U16(u"01"), 2)),
      STRING_ROW("FindString(const unsigned long*, start)", a.s8.FindString(U32(U"01"), 0)),
      STRING_ROW("FindStringReverse(ITEVString*, start)", a.s8.FindStringReverse(a.h8.InArg(), -1)),
      STRING_ROW("FindStringReverse(const unsigned char*, start)",
                 a.s16.FindStringReverse(U8("01"), -1)),
      STRING_ROW("FindStringReverse(const unsigned short*, start)",
                 a.s8.FindStringReverse(U16(u"01"), 9)),
      STRING_ROW("FindStringReverse(const unsigned long*, start)",
                 a.s8.FindStringReverse(U32(U"01"), -1)),
      STRING_ROW("operator+=(const KEOString&)", a.s8 += a.s16),
      STRING_ROW("operator+=(ITEVString*)", a.s8 += a.h16.InArg()),
      STRING_ROW("operator+=(const unsigned char*)", a.s16 += U8("x")),
      STRING_ROW("operator+=(const unsigned short*)", a.s8 += U16(u"x")),
      STRING_ROW("operator+=(const unsigned long*)", a.s8 += U32(U"x")),
      STRING_ROW("Append(ITEVString*)", a.s8.Append(a.h16.InArg())),
      STRING_ROW("Append(const unsigned char*, count)", a.s16.Append(U8("xy"), 1)),
      STRING_ROW("Append(const unsigned short*, count)", a.s8.Append(U16(u"xy"), 1)),
      STRING_ROW("Append(const unsigned long*, count)", a.s8.Append(U32(U"xy"), 1)),
      STRING_ROW("operator+(const KEOString&, const KEOString&)", KEOString s = a.s16 + a.s8),
      STRING_ROW("operator+(const KEOString&, const unsigned char*)",
                 KEOString s = a.s16 + U8("x")),
      STRING_ROW("operator+(const KEOString&, const unsigned short*)",
                 KEOString s = a.s8 + U16(u"x")),
      STRING_ROW("operator+(const KEOString&, const unsigned long*)",
                 KEOString s = a.s8 + U32(U"x")),
      STRING_ROW("operator+(const unsigned char*, const KEOString&)",
                 KEOString s = U8("x") + a.s16),
      STRING_ROW("operator+(const unsigned short*, const KEOString&)",
                 KEOString s = U16(u"x") + a.s8),
      STRING_ROW("operator+(const unsigned long*, const KEOString&)",
                 KEOString s = U32(U"x") + a.s8),
      STRING_ROW("GetCharacter(index, unsigned char*, count*)",
                 unsigned char units[4]; tevUInt32 count = 4; a.s16.GetCharacter(2, units, &count)),
      STRING_ROW("GetCharacter(index, unsigned short*, count*)",
                 unsigned short units[2]; tevUInt32 count = 2; a.s8.GetCharacter(2, units, &count)),
      STRING_ROW("GetCharacter(index, unsigned long*)",
                 tevUInt32 value = 0; a.s8.GetCharacter(2, &value)),
      STRING_ROW("SetCharacter(index, unsigned long)", a.s8.SetCharacter(2, 'x')),
      STRING_ROW("SetCharacter(index, unsigned char*, count)",
                 unsigned char units[] = "x"; a.s16.SetCharacter(2, units, 1)),
      STRING_ROW("SetCharacter(index, unsigned short*, count)",
                 unsigned short units[] = {'x', 0}; a.s8.SetCharacter(2, units, 1)),
      STRING_ROW("ToLower", a.s8.ToLower()),
      STRING_ROW("ToUpper", a.s16.ToUpper()),
  };
}

// The writes never report the service's result.
std::vector<Row> LoggerRows() {
  return {
      STRING_ROW("KEOLogger(ITEVString*)", KEOLogger logger(a.h16.InArg())),
      STRING_ROW("KEOLogger(const KEOLogger&)", KEOLogger copy(a.logger)),
      STRING_ROW("KEOLogger::operator=", KEOLogger copy; copy = a.logger),
      STRING_ROW("KEOLogger::SetName", a.logger.SetName(a.h8.InArg())),
      VALUE_ROW("KEOLogger::GetLogLevel", "ITEVLogService::GetLevel", a.logger.GetLogLevel()),
      STRING_ROW("KEOLogger::SetLogLevel", a.logger.SetLogLevel(19)),
      {"KEOLogger::Write(level, const unsigned char*, ...)",
       [](Arguments& a) {
         return Thrown([&] { a.logger.Write(kTEVDebugLevelInfo, U8("%s %d"), "eight", 8); });
       },
       {{"ITEVLogService::WriteFormatUTF8", kAsClean}}},
      {"KEOLogger::Write(level, const unsigned short*, ...)",
       [](Arguments& a) {
         return Thrown([&] { a.logger.Write(kTEVDebugLevelInfo, U16(u"%s %d"), U16(u"x"), 16); });
       },
       {{"ITEVLogService::WriteFormatUTF16", kAsClean}}},
      {"KEOLogger::Write(level, const unsigned long*, ...)",
       [](Arguments& a) {
         return Thrown([&] { a.logger.Write(kTEVDebugLevelInfo, U32(U"%s %d"), U32(U"x"), 32); });
       },
       {{"ITEVLogService::WriteFormatUTF32", kAsClean}}},
  };
}

// A failure leaves the frame count and the stamp as they were.
tevResult Frames(KEOString& text) {
  constexpr tevUInt32 kUntouched = 0xFEEDu;
  tevUInt32 frames = kUntouched;
  const tevResult code =
      Thrown([&] { KEO::ConvertTCStringToFrames(text.InArg(), 25, false, frames); });
  if (code < 0 && frames != kUntouched) return E_FAIL;
  return code;
}

tevResult Stamp(KEOString& text) {
  _aafTimeStamp_t stamp;
  std::memset(&stamp, 0xA5, sizeof stamp);
  const _aafTimeStamp_t before = stamp;
  const tevResult code = KEO::ConvertTimeString(text.InArg(), &stamp);
  // E_UNEXPECTED of a short text keeps the fields read before it.
  const bool untouched = std::memcmp(&stamp, &before, sizeof stamp) == 0;
  if (code < 0 && code != E_UNEXPECTED && !untouched) return E_FAIL;
  return code;
}

std::vector<Row> MediaTimeRows() {
  // A text that does not come reads as the empty text: no digits, 0 frames;
  // no date, E_UNEXPECTED at the month, with the year (0) stored.
  return {
      {"ConvertTCStringToFrames, UTF-8 text", [](Arguments& a) { return Frames(a.h8); }, {},
       {{"ITEVString::GetUTF8String", kAsClean}}},
      {"ConvertTCStringToFrames, UTF-16 text", [](Arguments& a) { return Frames(a.h16); }, {},
       {{"ITEVString::GetUTF8String", kAsClean}}},
      {"ConvertTimeString, UTF-8 text", [](Arguments& a) { return Stamp(a.s8); }, {},
       {{"ITEVString::GetUTF8String", Code(E_UNEXPECTED)}}},
      {"ConvertTimeString, UTF-16 text", [](Arguments& a) { return Stamp(a.s16); }, {},
       {{"ITEVString::GetUTF8String", Code(E_UNEXPECTED)}}},
  };
}

// The utilities catch nothing: every host failure comes back thrown.
#define UTIL_ROW(name, ...) \
  STRING_ROW("KEOStringUtils::" name, using namespace KEO::KEOStringUtils; __VA_ARGS__)

std::vector<Row> StringUtilsRows() {
  return {
      UTIL_ROW("CreateKEOString(const unsigned char*, -1)",
               KEOString s = CreateKEOString(U8("abc"), -1)),
      UTIL_ROW("CreateKEOString(const unsigned char*, length)",
               KEOString s = CreateKEOString(U8("abcdef"), 3)),
      UTIL_ROW("CreateKEOString(const unsigned short*, length)",
               KEOString s = CreateKEOString(U16(u"abcdef"), 3)),
      UTIL_ROW("CreateKEOString(const unsigned long*, length)",
               KEOString s = CreateKEOString(U32(U"abcdef"), 3)),
      UTIL_ROW("CreateWCharKEOString", KEOString s = CreateWCharKEOString(U16(u"abcdef"), -1)),
      UTIL_ROW("GetSubString", KEOString s = GetSubString(a.s16, 2, 3)),
      UTIL_ROW("GetSubString, empty result", KEOString s = GetSubString(a.s16, 99, 3)),
      UTIL_ROW("GetUTF8KEOString", KEOString s = GetUTF8KEOString(a.s16)),
      UTIL_ROW("GetUTF16KEOString", KEOString s = GetUTF16KEOString(a.s8)),
      UTIL_ROW("GetUTF32KEOString", KEOString s = GetUTF32KEOString(a.s8)),
      UTIL_ROW("GetWCharKEOString", KEOString s = GetWCharKEOString(a.s8)),
      UTIL_ROW("FixLengthPatternMatch(KEOString)", (void)FixLengthPatternMatch(a.s8, a.s16, 1)),
      UTIL_ROW("FixLengthPatternMatch(const unsigned char*)",
               (void)FixLengthPatternMatch(a.s16, U8("2024-?1-31 13:45:07"), 0)),
      UTIL_ROW("FixLengthPatternMatch(const unsigned short*)",
               (void)FixLengthPatternMatch(a.s8, U16(u"2024-?1-31 13:45:07"), 1)),
      UTIL_ROW("FixLengthPatternMatch(const unsigned long*)",
               (void)FixLengthPatternMatch(a.s8, U32(U"2024-?1-31 13:45:07"), 1)),
      UTIL_ROW("FixLengthPatternMatchWChar",
               (void)FixLengthPatternMatchWChar(a.s8, U16(u"2024-?1-31 13:45:07"), 1)),
      UTIL_ROW("IsStartWith(KEOString)", (void)IsStartWith(a.s8, a.h16, 1)),
      UTIL_ROW("IsStartWith(const unsigned char*)", (void)IsStartWith(a.s16, U8("2024"), 0)),
      UTIL_ROW("IsStartWith(const unsigned short*)", (void)IsStartWith(a.s8, U16(u"2024"), 1)),
      UTIL_ROW("IsStartWith(const unsigned long*)", (void)IsStartWith(a.s8, U32(U"2024"), 1)),
      UTIL_ROW("IsStartWithWChar", (void)IsStartWithWChar(a.s8, U16(u"2024"), 1)),
      UTIL_ROW("IsEndWith(KEOString)", (void)IsEndWith(a.s8, a.h16, 1)),
      UTIL_ROW("IsEndWith(const unsigned char*)", (void)IsEndWith(a.s16, U8(":07"), 0)),
      UTIL_ROW("IsEndWith(const unsigned short*)", (void)IsEndWith(a.s8, U16(u":07"), 1)),
      UTIL_ROW("IsEndWith(const unsigned long*)", (void)IsEndWith(a.s8, U32(U":07"), 1)),
      UTIL_ROW("IsEndWithWChar", unsigned short suffix[] = {':', '0', '7', 0};
               (void)IsEndWithWChar(a.s8, suffix, 1)),
      UTIL_ROW("CombinePath", KEOString s = CombinePath(a.root, a.nested)),
      UTIL_ROW("StandardizePath", KEOString s = StandardizePath(a.nested)),
      UTIL_ROW("GetFileName", KEOString s = GetFileName(a.nested)),
      UTIL_ROW("GetParentFolder", KEOString s = GetParentFolder(a.nested)),
      UTIL_ROW("GetExtName", KEOString s = GetExtName(a.filePath, 1)),
      UTIL_ROW("GetFileCaption", KEOString s = GetFileCaption(a.filePath)),
  };
}

// The volume's messages are never looked at once written.
const Rule kLogWrites = {"ITEVLogService::WriteFormatUTF8", kAsClean};

tevResult Changed(Arguments& a, KEOString& dir) {
  tevResult code = S_OK;
  const tevResult thrown = Thrown([&] { code = a.volume->ChangeDir(dir.InArg()); });
  return thrown < 0 ? thrown : code;
}

template <class Get>
tevResult Released(Get&& get) {
  return Thrown([&] {
    if (ITEVString* made = get()) made->Release();
  });
}

std::vector<Row> VolumeRows() {
  return {
      {"KEOVolume(root)",
       [](Arguments& a) { return Thrown([&] { KEO::KEOVolume v(a.root.InArg()); }); },
       {kLogWrites}},
      {"KEOVolume()", [](Arguments&) { return Thrown([&] { KEO::KEOVolume v; }); }, {kLogWrites}},
      {"~KEOVolume", [](Arguments& a) { return Thrown([&] { a.volume.reset(); }); }},
      {"KEOVolume::operator=",
       [](Arguments& a) {
         return Thrown([&] {
           KEO::KEOVolume other;
           other = *a.volume;
         });
       },
       {kLogWrites}},
      {"KEOVolume::SetRoot(unusable root)",
       [](Arguments& a) { return Thrown([&] { a.volume->SetRoot(a.nested.InArg()); }); },
       {kLogWrites}, {}, true, KEO_E_INVALID_PATH},
      {"KEOVolume::SetRoot(K:\\Media\\)",
       [](Arguments& a) { return Thrown([&] { a.volume->SetRoot(a.root.InArg()); }); },
       {kLogWrites}},
      {"KEOVolume::GetRoot",
       [](Arguments& a) { return Released([&] { return a.volume->GetRoot(); }); }},
      {"KEOVolume::GetPathSeparator",
       [](Arguments& a) { return Released([&] { return a.volume->GetPathSeparator(); }); }},
      {"KEOVolume::GetVolumeLabel",
       [](Arguments& a) { return Released([&] { return a.volume->GetVolumeLabel(); }); }},
      {"KEOVolume::ChangeDir(name)", [](Arguments& a) { return Changed(a, a.clips); },
       {kLogWrites}},
      {"KEOVolume::ChangeDir(name\\name)", [](Arguments& a) { return Changed(a, a.nested); },
       {kLogWrites}},
      {"KEOVolume::ChangeDir(..)", [](Arguments& a) { return Changed(a, a.up); }, {kLogWrites}},
      {"KEOVolume::ChangeDir(missing)", [](Arguments& a) { return Changed(a, a.missing); },
       {kLogWrites},
       {}, true, KEO_E_DIR_NOT_FOUND},
      {"KEOVolume::GetFullPath",
       [](Arguments& a) { return Released([&] { return a.volume->GetFullPath(); }); },
       {kLogWrites}},
      {"KEOVolume::DirExists",
       [](Arguments& a) { return Thrown([&] { (void)a.volume->DirExists(a.clips.InArg()); }); },
       {kLogWrites}},
      {"KEOVolume::GetFirstFile",
       [](Arguments& a) {
         return Released([&] { return a.volume->GetFirstFile(a.pattern.InArg(), a.token); });
       },
       {kLogWrites}},
      {"KEOVolume::GetNextFile",
       [](Arguments& a) { return Released([&] { return a.volume->GetNextFile(a.token); }); },
       {kLogWrites}},
      {"KEOVolume::GetModificationDate",
       [](Arguments& a) {
         return Thrown([&] { (void)a.volume->GetModificationDate(a.file.InArg()); });
       },
       {kLogWrites}},
  };
}

// A new string made with CreateString that does not come is E_POINTER.
const Rule kMadeNothing = {"ITEVInstanceFactory::CreateInstance", Code(E_POINTER)};

// Both catch nothing: a host failure comes back thrown, nothing written.
std::vector<Row> URLPathRows() {
  auto made = [](tevResult (*make)(ITEVString*, ITEVString**), KEOString& from) {
    ITEVString* out = nullptr;
    tevResult code = S_OK;
    const tevResult thrown = Thrown([&] { code = make(from.InArg(), &out); });
    if (thrown < 0) code = thrown;
    if (code < 0 && out != nullptr) ADD_FAILURE() << "written on failure";
    if (out != nullptr) out->Release();
    return code;
  };
  return {
      {"MakeURLPathFromFilePath",
       [made](Arguments& a) { return made(KEO::MakeURLPathFromFilePath, a.root); },
       {}, {{kMadeNothing.operation, kMadeNothing.outcome, 2}}},
      {"KEOSplitPath", [made](Arguments& a) { return made(KEO::KEOSplitPath, a.filePath); }, {},
       {{kMadeNothing.operation, kMadeNothing.outcome, 2}}},
  };
}

tevResult Version(KEOString* file) {
  ITEVString* text = nullptr;
  short numbers[4] = {};
  const tevResult code = KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion,
                                             file != nullptr ? file->InArg() : nullptr, &text,
                                             &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
  if (text != nullptr) text->Release();
  return code;
}

std::vector<Row> VersionRows() {
  // A failed copy of the text into the new object is reported, so that an
  // empty text never looks like success.
  const std::vector<Rule> kGetFailed = {};
  const std::vector<Rule> kGetEmpty = {{"ITEVComponentFactory::CreateInstance", Code(E_POINTER)},
                                       {"ITEVString::GetWCHARString", Code(E_POINTER)}};
  return {
      {"GetVersionInfo(file)", [](Arguments& a) { return Version(&a.versionFile); }, kGetFailed,
       kGetEmpty},
      {"GetVersionInfo(executable)", [](Arguments&) { return Version(nullptr); }, kGetFailed,
       kGetEmpty},
      // A version that cannot be read is an empty line and S_OK; only the
      // reading of the text made is reported.
      {"LogVersionInfo",
       [](Arguments& a) {
         return KEO::LogVersionInfo(&a.logger, a.h8.InArg(), a.versionFile.InArg());
       },
       {{"*", kAsClean},
        {"ITEVString::ConvertTo", kPassedOn, 2},
        {"ITEVString::GetUTF8String", kPassedOn}},
       {{"*", kAsClean}, {"ITEVString::GetUTF8String", Code(E_POINTER)}}},
  };
}

// The factory's failures are E_UNEXPECTED, the digest's own codes pass.
const Rule kDigestNotMade = {"ITEVComponentFactory::CreateInstance", Code(E_UNEXPECTED)};

std::vector<Row> IdentifierRows() {
  static unsigned char data[] = "some material";
  return {
      {"GenerateUMIDFromData_Begin",
       [](Arguments& a) { return KEO::GenerateUMIDFromData_Begin(&a.begun); },
       {kDigestNotMade}, {kDigestNotMade}},
      {"GenerateUMIDFromData_AddData",
       [](Arguments& a) {
         return KEO::GenerateUMIDFromData_AddData(&a.digest, sizeof data, data);
       }},
      {"GenerateUMIDFromData_Finish",
       [](Arguments& a) {
         _aafUID_t identifier;
         const tevResult code = KEO::GenerateUMIDFromData_Finish(&a.digest, &identifier);
         if (a.digest != nullptr) ADD_FAILURE() << "the handle outlives Finish";
         return code;
       }},
      // The path's conversion failing is E_UNEXPECTED too.
      {"GenerateUMIDFromFileContent",
       [](Arguments& a) {
         _aafUID_t identifier;
         return KEO::GenerateUMIDFromFileContent(a.filePath.InArg(), &identifier);
       },
       {kDigestNotMade, {"ITEVString::ConvertTo", Code(E_UNEXPECTED)},
        {"ITEVString::GetWCHARString", Code(E_UNEXPECTED)}},
       {kDigestNotMade, {"ITEVString::GetWCHARString", Code(E_UNEXPECTED)}}},
  };
}

tevResult ValueText(Arguments& a, const _tevUID& type, const void* data, tevUInt32 size) {
  ITEVValue* value = a.Value(type, data, size);
  unsigned char buffer[256];
  tevUInt32 count = sizeof buffer;
  const tevResult code = KEO::UTF8fromITEVValue(value, buffer, count);
  value->Release();
  return code;
}

std::vector<Row> ValueTextRows() {
  // A value that gives no data pointer is E_POINTER.
  const std::vector<Rule> kNoData = {{"ITEVValue::GetDataPointer", Code(E_POINTER)}};
  return {
      {"UTF8fromOpaque(data, size, ITEVString**)",
       [](Arguments&) {
         ITEVString* text = nullptr;
         const tevResult code = KEO::UTF8fromOpaque(U8("Man"), 3, &text);
         if (text != nullptr) text->Release();
         return code;
       },
       {},
       {kMadeNothing}},
      {"UTF8fromITEVValue(double)",
       [](Arguments& a) {
         const double x = 0.5;
         return ValueText(a, kTEVValueTypeDouble, &x, sizeof x);
       },
       kNoData},
      {"UTF8fromITEVValue(bool)",
       [](Arguments& a) {
         const tevUInt32 flag = 1;
         return ValueText(a, kTEVValueTypeBool, &flag, sizeof flag);
       },
       kNoData},
      {"UTF8fromITEVValue(string)",
       [](Arguments& a) {
         const unsigned char text[] = "\0\0\0\0text";
         return ValueText(a, kTEVValueTypeString, text, sizeof text);
       },
       kNoData},
      {"UTF8fromITEVValue(opaque)",
       [](Arguments& a) {
         const unsigned char bytes[] = {0, 0, 0, 0, 'M', 'a', 'n'};
         return ValueText(a, kTEVValueTypeOpaque, bytes, sizeof bytes);
       },
       kNoData},
      {"UTF8fromITEVValue(point)",
       [](Arguments& a) {
         const _wpx2Point2D point{1, -2};
         return ValueText(a, kTEVValueTypePoint2D, &point, sizeof point);
       }},
      {"UTF8fromITEVValue(other type)",
       [](Arguments& a) {
         const _tevUID uid{};
         return ValueText(a, kTEVValueTypeUID, &uid, sizeof uid);
       }},
  };
}

// clang-format on

TEST(FaultSweep, StartupAndShutdown) { SweepAll(StartupRows()); }
TEST(FaultSweep, StringCore) { SweepAll(StringCoreRows()); }
TEST(FaultSweep, StringComparisonSearchAndEditing) { SweepAll(StringEditingRows()); }
TEST(FaultSweep, Logger) { SweepAll(LoggerRows()); }
TEST(FaultSweep, MediaTime) { SweepAll(MediaTimeRows()); }
TEST(FaultSweep, StringUtilities) { SweepAll(StringUtilsRows()); }
TEST(FaultSweep, Volume) { SweepAll(VolumeRows()); }
TEST(FaultSweep, URLPathAndSplitPath) { SweepAll(URLPathRows()); }
TEST(FaultSweep, VersionInformation) { SweepAll(VersionRows()); }
TEST(FaultSweep, Identifiers) { SweepAll(IdentifierRows()); }
TEST(FaultSweep, ValueText) { SweepAll(ValueTextRows()); }

}  // namespace
