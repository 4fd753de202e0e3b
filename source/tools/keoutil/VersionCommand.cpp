// keoutil version: the version text of a file, or of keoutil itself.

#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOVersionInfo.h"

namespace keoutil {
namespace {

struct Kind {
  const char* name;
  KEO::_KEOVersionInfoKind value;
};

const Kind kKinds[] = {
    {"full", KEO::kKEOVersionInfoFullVersion},
    {"description", KEO::kKEOVersionInfoDescription},
    {"both", KEO::kKEOVersionInfoDescriptionAndVersion},
    {"internal", KEO::kKEOVersionInfoInternalName},
    // Any value outside the four gives major.minor.
    {"short", static_cast<KEO::_KEOVersionInfoKind>(1)},
};

int Usage() {
  std::fprintf(stderr, "usage: keoutil version [FILE] [--kind full|description|both|internal|short]\n");
  return 2;
}

}  // namespace

int RunVersion(const Arguments& arguments) {
  KEO::_KEOVersionInfoKind kind = KEO::kKEOVersionInfoDescriptionAndVersion;
  const std::string* file = nullptr;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--kind") {
      if (i + 1 >= arguments.size()) return Usage();
      const std::string& name = arguments[++i];
      const Kind* found = nullptr;
      for (const Kind& candidate : kKinds)
        if (name == candidate.name) found = &candidate;
      if (found == nullptr) return Usage();
      kind = found->value;
    } else if (file == nullptr && arguments[i].compare(0, 2, "--") != 0) {
      file = &arguments[i];
    } else {
      return Usage();
    }
  }
  StartedLibrary library;
  if (library.Result() < 0) return Fail("version", "the library did not start", library.Result());
  const std::string shown = file != nullptr ? "'" + *file + "'" : "keoutil";
  try {
    KEO::KEOString name;
    if (file != nullptr) name = reinterpret_cast<const unsigned char*>(file->c_str());
    ITEVString* made = nullptr;
    const tevInt32 result =
        KEO::GetVersionInfo(kind, file != nullptr ? name.InArg() : nullptr, &made, nullptr, nullptr, nullptr, nullptr);
    const KEO::KEOString text(made, 1);  // the caller releases it even after a failure
    if (result < 0) return Fail("version", "no version information for " + shown, result);
    const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, text.InArg());
    std::printf("%s\n", reinterpret_cast<const char*>(utf8.GetUTF8String()));
  } catch (tevInt32 code) {
    return Fail("version", "cannot read the version of " + shown, code);
  }
  return 0;
}

}  // namespace keoutil
