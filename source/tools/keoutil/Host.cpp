/*
 * Runs a command's work and turns its outcome into an exit status, with one line on standard error
 * for a failure. OnRun wraps the work: what it returns or throws becomes a status, standard output
 * is flushed and checked, and a status other than 0 leaves as CLI::RuntimeError. StartedLibrary
 * keeps the library running for one scope; a command tests Result() first and hands a failure to
 * ReportFailure, which stays silent if the constructor has already printed the reason. The
 * remaining helpers convert host strings, identifiers and codes to text.
 */
#include "Host.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOText.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOValueText.h"
#include "LogFolder.h"
#include "NameText.h"
#include "NativeName.h"
#include "TEVReferenceHost.h"

namespace keoutil {
namespace {

struct NamedResult {
  tevResult code;
  const char* name;
};

// The codes the library produces and those of the host framework.
const NamedResult kResultNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_FAIL, "E_FAIL"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {TYPE_E_BUFFERTOOSMALL, "TYPE_E_BUFFERTOOSMALL"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {KEO_E_NOT_INITIALIZED, "KEO_E_NOT_INITIALIZED"},
    {KEO_E_NO_VERSION_INFO, "KEO_E_NO_VERSION_INFO"},
    {KEO_E_INVALID_PATH, "KEO_E_INVALID_PATH"},
    {KEO_E_DIR_NOT_FOUND, "KEO_E_DIR_NOT_FOUND"},
};

}  // namespace

// The initial E_OUTOFMEMORY is the result that stands when no factory could be created. Each later
// failure either sets mReported after printing its own message or leaves the code for
// ReportFailure to print.
StartedLibrary::StartedLibrary() : mFactory(TEVCreateComponentFactory()), mResult(E_OUTOFMEMORY) {
  if (mFactory == nullptr) return;
  std::string reason;
  std::string folder = LogFolderForUse(&reason);
  if (!reason.empty()) {
    std::fprintf(stderr, "keoutil: log folder %s: %s\n", EscapeName(folder).c_str(),
                 reason.c_str());
    mResult = E_ACCESSDENIED;
    mReported = true;
    return;
  }
  // An empty folder without a reason is no failure: the library is then given a null pointer
  // instead of a path.
  mResult = KEOInitialize(mFactory,
                          folder.empty() ? nullptr : reinterpret_cast<unsigned char*>(&folder[0]));
  if (mResult >= 0) return;
  // The library says E_ACCESSDENIED alone; the host knows the file and why.
  const TEVLogRefusal refused = TEVLogFileRefusal(mFactory);
  // No refused log file means the start failed for another reason, which ReportFailure prints from
  // mResult.
  if (refused.path.empty()) return;
  std::fprintf(stderr, "keoutil: log file %s: %s\n", EscapeName(refused.path).c_str(),
               refused.reason.c_str());
  mReported = true;
}

StartedLibrary::~StartedLibrary() {
  // Only a successful start is terminated, by the same test as in the constructor. This comes
  // before the Release because the library was started with this factory.
  if (mResult >= 0) KEOTerminate();
  if (mFactory != nullptr) mFactory->Release();
}

int StartedLibrary::ReportFailure(const char* command) const {
  return mReported ? kExitFailure : Fail(command, "the library did not start", mResult);
}

CommandLog::CommandLog(const std::string& command) {
  const KEO::KEOString name(reinterpret_cast<const unsigned char*>(command.c_str()));
  mLogger.SetName(name.InArg());
}

void CommandLog::Write(_tevDebugLevel level, const std::string& text) {
  // The text is the argument, never the format.
  mLogger.Write(level, KEO::U8("%s"), text.c_str());
}

std::string IdentifierText(const _aafUID_t& id) {
  // The two records share one layout.
  _tevUID uid;
  static_assert(sizeof uid == sizeof id, "one layout");
  // Copied rather than cast, as reading one record type through a pointer to the other would break
  // the aliasing rules.
  std::memcpy(&uid, &id, sizeof uid);
  unsigned char text[KEO::kUIDTextMinimumBuffer] = {};
  // Goes in as the size of the buffer and comes back as the length of the text.
  tevUInt32 count = sizeof text;
  if (KEO::UTF8fromUID(uid, text, count) < 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), count);
}

const char* ResultName(tevResult code) {
  for (const NamedResult& named : kResultNames)
    if (named.code == code) return named.name;
  return "unknown result";
}

int Fail(const char* command, const std::string& what, tevResult code) {
  // %X takes an unsigned value; a negative code prints as its 32-bit pattern, so -1 would read
  // 0xFFFFFFFF.
  std::fprintf(stderr, "keoutil: %s: %s: %s (0x%08X)\n", command, what.c_str(), ResultName(code),
               static_cast<unsigned>(code));
  return kExitFailure;
}

int FailOnPath(const char* command, const std::string& path, const std::string& reason,
               tevResult code) {
  if (code == S_OK)
    std::fprintf(stderr, "keoutil: %s: %s: %s\n", command, EscapeName(path).c_str(), reason.c_str());
  else
    std::fprintf(stderr, "keoutil: %s: %s: %s (%s)\n", command, EscapeName(path).c_str(),
                 reason.c_str(), ResultName(code));
  return kExitFailure;
}

std::string SystemReason(int errorNumber) {
  // The generic category is the one numbered like errno; on Windows the system category would read
  // the number as a Win32 error code.
  return std::error_code(errorNumber, std::generic_category()).message();
}

std::string Utf8Of(ITEVString* string) {
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string);
  // The return value copies the text, up to its first null character, before utf8 is destroyed.
  return reinterpret_cast<const char*>(utf8.GetUTF8String());
}

std::string TakeNativeText(ITEVString* string) {
  if (string == nullptr) return std::string();
  // Never read: it holds the reference taken over from the caller and releases it on return, after
  // wide, which is declared later, is gone.
  const KEO::KEOString held(string, 1);
  const KEO::KEOString wide(kTEVUnicodeTypeUTF16, string);
  return NativeBytes(wide.GetUTF16String(), wide.GetNumCharacters());
}

std::string CommandName(const CLI::App* command) {
  std::string name = command->get_name();
  // Puts each parent's name in front and stops below the program, the one without a parent: for
  // "verify" under "mhl" the result is "mhl verify".
  for (const CLI::App* parent = command->get_parent();
       parent != nullptr && parent->get_parent() != nullptr; parent = parent->get_parent())
    name = parent->get_name() + " " + name;
  return name;
}

void OnRun(CLI::App* command, std::function<int()> run) {
  command->callback([command, run]() {
    const std::string name = CommandName(command);
    int status = kExitFailure;
    try {
      status = run();
    } catch (tevInt32 code) {
      status = Fail(name.c_str(), "failed", code);
    } catch (const std::bad_alloc&) {
      // Must be caught ahead of std::exception, its base class, whose handler would report
      // E_UNEXPECTED instead.
      status = Fail(name.c_str(), "out of memory", E_OUTOFMEMORY);
    } catch (const std::exception& error) {
      status = Fail(name.c_str(), error.what(), E_UNEXPECTED);
    }
    // A command that failed has said why.
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since the calls that follow may change errno.
    const int writeError = errno;
    // The error flag is tested as well because an earlier write may have failed even though the
    // last flush succeeded. A command that failed itself keeps its own message and gets no second
    // one.
    if (status == 0 && (!flushed || std::ferror(stdout))) {
      std::fprintf(stderr, "keoutil: %s: standard output: %s\n", name.c_str(),
                   SystemReason(writeError).c_str());
      status = kExitFailure;
    }
    // CLI11 hands a RuntimeError's code back from App::exit without a word.
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace keoutil
