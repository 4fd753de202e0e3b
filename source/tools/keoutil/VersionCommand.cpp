// keoutil version: the version text of a file, or of keoutil itself.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOVersionInfo.h"

namespace keoutil {
namespace {

// Ties a word accepted by --kind to the library's constant for it.
struct VersionKind {
  const char* name;
  KEO::_KEOVersionInfoKind value;
};

// Both the check on --kind and the lookup in Run use this table, so a word added here is accepted
// and found at once.
const VersionKind kVersionKinds[] = {
    {"full", KEO::kKEOVersionInfoFullVersion},
    {"description", KEO::kKEOVersionInfoDescription},
    {"both", KEO::kKEOVersionInfoDescriptionAndVersion},
    {"internal", KEO::kKEOVersionInfoInternalName},
    // Any value outside the four gives major.minor.
    {"short", static_cast<KEO::_KEOVersionInfoKind>(1)},
};

struct VersionOptions {
  std::string file;
  // Must be a name in kVersionKinds: it is used when --kind is not given, and Run looks it up
  // without testing for a miss.
  std::string kind = "both";
};

int Run(const VersionOptions& options) {
  // Set by the loop for any name in the table; the option's check refuses other words before Run
  // is called.
  const VersionKind* kind = nullptr;
  for (const VersionKind& candidate : kVersionKinds)
    if (options.kind == candidate.name) kind = &candidate;

  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("version");
  // An empty name stands for keoutil itself and is passed to the library as a null pointer, not as
  // an empty string.
  const bool ownFile = options.file.empty();
  // The name used in both error messages; a file's name is quoted, the tool's own is not.
  const std::string shown = ownFile ? "keoutil" : "'" + options.file + "'";
  // Failures arrive in two ways, as a negative result or as a thrown tevInt32 code, and each
  // becomes a message and a returned status.
  try {
    KEO::KEOString name;
    if (!ownFile) name = reinterpret_cast<const unsigned char*>(options.file.c_str());
    ITEVString* made = nullptr;
    const tevInt32 result = KEO::GetVersionInfo(kind->value, ownFile ? nullptr : name.InArg(),
                                                &made, nullptr, nullptr, nullptr, nullptr);
    const KEO::KEOString text(made, 1);  // the caller releases it even after a failure
    if (result < 0) return Fail("version", "no version information for " + shown, result);
    // The version text is converted to UTF-8 for printf; `utf8` must stay alive until the line is
    // printed, as it owns the characters.
    const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, text.InArg());
    std::printf("%s\n", reinterpret_cast<const char*>(utf8.GetUTF8String()));
  } catch (tevInt32 code) {
    return Fail("version", "cannot read the version of " + shown, code);
  }
  return 0;
}

}  // namespace

void AddVersionCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "version", "Print the version of a file (default: keoutil) from its version resource");
  // Shared with the callback, because parsing fills the options in only after this function has
  // returned.
  auto options = std::make_shared<VersionOptions>();
  command->add_option("FILE", options->file,
                      "A Windows executable or DLL, or an ELF file with a version");
  std::vector<std::string> names;
  for (const VersionKind& kind : kVersionKinds) names.push_back(kind.name);
  command
      ->add_option("--kind", options->kind,
                   "full (2.0.0.0), description, both (the default), internal, short (2.0)")
      ->check(CLI::IsMember(names));
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
