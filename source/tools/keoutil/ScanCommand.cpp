// keoutil scan: a folder walked as a plug-in walks it (Walk.h) on the
// threads of ScanPipeline.h, printed in one of the forms of ScanOutput.h:
// the volume, then each folder with its entries' kinds, dates, identifiers
// and URLs.

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"
#include "NativeName.h"
#include "ScanOutput.h"
#include "ScanPipeline.h"
#include "Walk.h"

namespace keoutil {
namespace {

struct ScanOptions {
  std::string root;
  std::string directory;
  WalkOptions walk;
  bool json = false;
  bool null = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
};

const char* VolumeKindName(KEO::_KEOVolumeType kind) {
  switch (kind) {
    case KEO::kKEOVolumeTypeFixed: return "fixed";
    case KEO::kKEOVolumeTypeRemovable: return "removable";
    case KEO::kKEOVolumeTypeRemote: return "remote";
    case KEO::kKEOVolumeTypeCDROM: return "cdrom";
    default: return "unknown";
  }
}

// `path` without empty and "." pieces, each ".." taking the piece before it
// away (never above the top), as a shell's `cd` reads it.
std::string Normalized(const std::string& path) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& piece : pieces) out += "/" + piece;
  return out.empty() ? "/" : out;
}

std::string WithSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The root as the library takes it, and the native folder it names (empty
// when the tool cannot reach it by itself).
struct Root {
  std::string library;
  std::string native;
  // In the Windows forms of a root `\` separates; a native path holds it in
  // its names.
  Backslash backslash = Backslash::kSeparates;
};

Root ResolveRoot(const std::string& given) {
#if defined(_WIN32)
  return {given, std::string()};
#else
  const bool share = given.rfind("\\\\", 0) == 0 || given.rfind("//", 0) == 0;
  if (share) return {given, std::string()};
  const bool drive = given.size() >= 2 && given[1] == ':' &&
                     ((given[0] >= 'A' && given[0] <= 'Z') || (given[0] >= 'a' && given[0] <= 'z'));
  if (drive) {
    const char letter[2] = {static_cast<char>(given[0] & ~0x20), 0};
    const char* folder = std::getenv((std::string("KEO_DRIVE_") + letter).c_str());
    if (folder == nullptr || *folder == 0) return {given, std::string()};
    std::string rest = given.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return {given, Normalized(std::string(folder) + "/" + rest)};
  }
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
    path = std::string(cwd.data()) + "/" + path;
  }
  path = Normalized(path);
  return {path, path, Backslash::kInName};
#endif
}

// The library's path of `volume`'s current directory, zero-terminated; never
// empty.
std::vector<unsigned short> TopPath(const KEO::KEOVolume& volume) {
  ITEVString* const full = volume.GetFullPath();
  if (full == nullptr) throw static_cast<tevInt32>(E_POINTER);
  const KEO::KEOString held(full, 1);
  const KEO::KEOString wide(kTEVUnicodeTypeUTF16, full);
  if (wide.GetNumCharacters() == 0) throw static_cast<tevInt32>(E_POINTER);
  const unsigned short* const units = wide.GetUTF16String();
  std::vector<unsigned short> path(units, units + wide.GetNumCharacters());
  path.push_back(0);
  return path;
}

// The C library reads the time zone again on every local-time conversion
// while TZ is unset (a stat of /etc/localtime per file); naming the same
// zone once keeps its first reading.
void SetTimeZoneOnce() {
#if !defined(_WIN32)
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
#endif
}

int Run(const ScanOptions& options) {
  SetTimeZoneOnce();
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("scan");
  const Root root = ResolveRoot(options.root);
  try {
    const std::vector<unsigned short> rootText = WideFromNative(root.library, root.backslash);
    const KEO::KEOString rootString(rootText.data());
    KEO::KEOVolume volume(rootString.InArg());
    VolumeInfo info;
    // The root as the system names it, where the tool knows that name.
    info.root = root.native.empty() ? TakeNativeText(volume.GetRoot()) : root.native;
    info.label = TakeNativeText(volume.GetVolumeLabel());
    info.serial = volume.GetVolumeSerialNumber();
    info.kind = VolumeKindName(volume.GetVolumeType());
    std::string top = root.native.empty() ? std::string() : WithSeparator(root.native);
    if (!options.directory.empty()) {
      const std::vector<unsigned short> directoryText =
          WideFromNative(options.directory, Backslash::kSeparates);
      const KEO::KEOString directory(directoryText.data());
      const tevInt32 entered = volume.ChangeDir(directory.InArg());
      std::string where = top.empty() ? options.directory : top + options.directory;
      if (entered != S_OK)
        return FailOnPath("scan", where, "no such directory below the root", entered);
      if (!top.empty()) top = WithSeparator(Normalized(where));
    }
    const std::unique_ptr<ScanFormat> format = MakeScanFormat(
        options.null ? ScanForm::kNulRecords : options.json ? ScanForm::kJsonLines : ScanForm::kText);
    const std::vector<unsigned short> topPath = TopPath(volume);
    // The library's full paths end with its separator.
    const FolderLister lister(options.walk, topPath[topPath.size() - 2]);
    ScanPipeline pipeline(*format, info, topPath, lister, FolderPlace::Top(top), options.jobs);
    return pipeline.Run();
  } catch (tevInt32 code) {
    return FailOnPath("scan", root.library, "cannot be walked", code);
  }
}

}  // namespace

void AddScanCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "scan", "List a folder as a plug-in does: the volume, then each entry's kind, date, UMID and URL");
  auto options = std::make_shared<ScanOptions>();
  command
      ->add_option("ROOT", options->root,
                   "The volume's root: a folder (relative to the current one, or absolute), "
                   "X:\\... (KEO_DRIVE_X) or \\\\server\\share")
      ->required();
  command->add_option("--dir", options->directory, "Start in this directory below the root");
  command->add_option("--pattern", options->walk.pattern,
                      "Entries to list, with * and ? (default *); folders are walked whatever their names");
  command->add_flag("-r,--recursive", options->walk.recursive, "Walk every directory below as well");
  command->add_flag("-L,--follow", options->walk.follow,
                    "Enter links to directories (a loop is reported and not entered)");
  command->add_flag("--json", options->json,
                    "JSON Lines: an object per volume, directory and entry");
  command->add_flag("-0,--null", options->null,
                    "Only the path of each entry that is not a directory, each ended by NUL (for xargs -0)");
  command
      ->add_option("-j,--jobs", options->jobs,
                   "Threads that compute identifiers (default: the number of CPUs)")
      ->check(CLI::Range(1u, 256u));
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
