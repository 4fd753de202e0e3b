// keoutil scan: a folder walked as a plug-in walks it with KEOVolume: the
// volume's label, serial number and kind, then each entry of the directory
// with its kind, its modification date and, for a file, its UMID and file
// URL; with --recursive every directory below it, entered through ChangeDir.
//
// The walk is the volume's, on one thread, as the volume requires. The
// identifiers, which read the files, are computed afterwards on --jobs
// threads of the tool's own (the library makes none); entries are printed in
// the walk's order as soon as the ones before them are done, so the output
// is the same for any number of jobs.

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"

namespace keoutil {
namespace {

struct ScanOptions {
  std::string root;
  std::string directory;
  std::string pattern = "*";
  bool json = false;
  bool recursive = false;
  unsigned jobs = 1;
};

struct Entry {
  std::string name;
  std::string path;  // the directory's full path and the name
  bool directory = false;
  tevInt64 modified = 0;
  std::string url;   // files only
  std::string umid;  // files only; empty until identified or when that failed
  tevResult umidResult = S_OK;
  // Set once the entry may be printed (the identifier is computed or, for
  // a directory, not needed).
  bool ready = false;
};

// One directory of the walk and the range of its entries.
struct Listing {
  std::string path;
  std::size_t first = 0;
  std::size_t end = 0;
};

struct Scan {
  std::string root;
  std::string label;
  tevUInt32 serial = 0;
  KEO::_KEOVolumeType kind = KEO::kKEOVolumeTypeUnknown;
  std::vector<Listing> listings;
  std::vector<Entry> entries;
};

const unsigned char* Text(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

// The UTF-8 text of a borrowed `string`; empty for null.
std::string Read(ITEVString* string) {
  if (string == nullptr) return std::string();
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string);
  const unsigned char* text = utf8.GetUTF8String();
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// The same for a string whose reference the caller hands over.
std::string Take(ITEVString* string) {
  const KEO::KEOString held(string, 1);
  return Read(string);
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

bool UTCFields(std::time_t time, std::tm* fields) {
#if defined(_WIN32)
  return gmtime_s(fields, &time) == 0;
#else
  return gmtime_r(&time, fields) != nullptr;
#endif
}

const char* KindName(KEO::_KEOVolumeType kind) {
  switch (kind) {
    case KEO::kKEOVolumeTypeFixed:
      return "fixed";
    case KEO::kKEOVolumeTypeRemovable:
      return "removable";
    case KEO::kKEOVolumeTypeRemote:
      return "remote";
    case KEO::kKEOVolumeTypeCDROM:
      return "cdrom";
    default:
      return "unknown";
  }
}

// Seconds since 1970 as UTC text; "-" for the library's 0 (no date) and -1.
std::string DateText(tevInt64 seconds) {
  if (seconds <= 0) return "-";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!UTCFields(time, &fields)) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(tevUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// The file URL of `path` as the library makes it.
std::string FileURL(const KEO::KEOString& path) {
  ITEVString* url = nullptr;
  KEO_THROW_IF_FAILED(KEO::MakeURLPathFromFilePath(path.InArg(), &url));
  return Take(url);
}

// The walk: the entries of the current directory that match the pattern,
// then, when recursive, each sub-directory entered and left through
// ChangeDir. A directory's names are all read before any sub-directory is
// entered, since the volume keeps one search at a time.
class Walker {
 public:
  Walker(KEO::KEOVolume& volume, const ScanOptions& options, Scan& scan)
      : mVolume(volume), mOptions(options), mScan(scan) {}

  void Walk() {
    Listing listing;
    const KEO::KEOString directory(mVolume.GetFullPath(), 1);
    listing.path = Read(directory.InArg());
    listing.first = mScan.entries.size();
    for (KEO::KEOString& name : Names(mOptions.pattern)) {
      Entry entry;
      entry.name = Read(name.InArg());
      entry.directory = mVolume.DirExists(name.InArg()) != 0;
      entry.modified = mVolume.GetModificationDate(name.InArg());
      KEO::KEOString path(directory);
      path += name.InArg();
      entry.path = Read(path.InArg());
      if (!entry.directory) entry.url = FileURL(path);
      entry.ready = entry.directory;
      mScan.entries.push_back(entry);
    }
    listing.end = mScan.entries.size();
    mScan.listings.push_back(listing);
    if (!mOptions.recursive) return;

    std::vector<KEO::KEOString> subdirectories;
    for (KEO::KEOString& name : Names("*"))
      if (mVolume.DirExists(name.InArg()) != 0) subdirectories.push_back(name);
    const KEO::KEOString up(Text(".."));
    for (KEO::KEOString& name : subdirectories) {
      // A directory that vanished since it was listed is passed over.
      if (mVolume.ChangeDir(name.InArg()) != S_OK) continue;
      Walk();
      KEO_THROW_IF_FAILED(mVolume.ChangeDir(up.InArg()));
    }
  }

 private:
  // The names of the current directory that match `pattern`, without "."
  // and "..".
  std::vector<KEO::KEOString> Names(const std::string& pattern) {
    std::vector<KEO::KEOString> names;
    const KEO::KEOString patternText(Text(pattern));
    tevUInt64 token = 0;
    for (ITEVString* name = mVolume.GetFirstFile(patternText.InArg(), token); name != nullptr;
         name = mVolume.GetNextFile(token)) {
      KEO::KEOString held(name, 1);
      const std::string text = Read(name);
      if (text != "." && text != "..") names.push_back(held);
    }
    return names;
  }

  KEO::KEOVolume& mVolume;
  const ScanOptions& mOptions;
  Scan& mScan;
};

// The identifier of one file as the library writes it, or the failure.
void Identify(Entry& entry) {
  try {
    KEO::KEOString path(Text(entry.path));
    _aafUID_t umid{};
    entry.umidResult = KEO::GenerateUMIDFromFileContent(path.InArg(), &umid);
    if (entry.umidResult >= 0) entry.umid = IdentifierText(umid);
  } catch (tevInt32 code) {
    entry.umidResult = code;
  }
}

// A progress line on standard error, only for a terminal and only once the
// work has taken more than a moment.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : mTotal(total),
        mShown(StandardErrorIsTerminal()),
        mStart(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (mDrawn) std::fprintf(stderr, "\r\033[K");
  }

  void Update(std::size_t done) {
    if (!mShown) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mStart < std::chrono::milliseconds(500) ||
        now - mLast < std::chrono::milliseconds(100))
      return;
    std::fprintf(stderr, "\rscan: identified %zu of %zu files", done, mTotal);
    std::fflush(stderr);
    mDrawn = true;
    mLast = now;
  }

 private:
  std::size_t mTotal;
  bool mShown;
  bool mDrawn = false;
  std::chrono::steady_clock::time_point mStart;
  std::chrono::steady_clock::time_point mLast;
};

class Printer {
 public:
  Printer(const Scan& scan, bool json) : mScan(scan), mJson(json) {}

  void Begin() {
    if (mJson) {
      std::printf("{\"volume\": {\"root\": %s, \"label\": %s, \"serial\": %s, \"kind\": %s},\n",
                  Json(mScan.root).c_str(),
                  mScan.label.empty() ? "null" : Json(mScan.label).c_str(),
                  Json(Hex(mScan.serial)).c_str(), Json(KindName(mScan.kind)).c_str());
      std::printf(" \"directory\": %s,\n \"entries\": [",
                  Json(mScan.listings.front().path).c_str());
    } else {
      std::printf("volume\t%s\tlabel %s\tserial %s\tkind %s\n", mScan.root.c_str(),
                  mScan.label.empty() ? "-" : mScan.label.c_str(), Hex(mScan.serial).c_str(),
                  KindName(mScan.kind));
    }
  }

  // Entry `index` of the listing it belongs to.
  void Print(std::size_t index) {
    while (mListing < mScan.listings.size() && mScan.listings[mListing].end <= index) ++mListing;
    if (!mJson) {
      // Each directory's line comes before its entries, empty directories too.
      for (; mHeaded <= mListing && mHeaded < mScan.listings.size(); ++mHeaded)
        std::printf("directory\t%s\n", mScan.listings[mHeaded].path.c_str());
    }
    const Entry& entry = mScan.entries[index];
    if (mJson) {
      std::printf(
          "%s\n  {\"name\": %s, \"type\": %s, \"modified\": %lld, \"modifiedUTC\": %s, "
          "\"path\": %s, \"url\": %s, \"umid\": %s}",
          index == 0 ? "" : ",", Json(entry.name).c_str(),
          entry.directory ? "\"directory\"" : "\"file\"", static_cast<long long>(entry.modified),
          entry.modified > 0 ? Json(DateText(entry.modified)).c_str() : "null",
          Json(entry.path).c_str(), entry.directory ? "null" : Json(entry.url).c_str(),
          entry.umid.empty() ? "null" : Json(entry.umid).c_str());
    } else {
      std::printf("%s\t%s\t%s\t%s\t%s\n", entry.name.c_str(),
                  entry.directory ? "directory" : "file", DateText(entry.modified).c_str(),
                  entry.umid.empty() ? "-" : entry.umid.c_str(),
                  entry.directory ? "-" : entry.url.c_str());
    }
    std::fflush(stdout);
  }

  void End() {
    if (mJson) {
      std::printf("%s]}\n", mScan.entries.empty() ? "" : "\n ");
    } else {
      for (; mHeaded < mScan.listings.size(); ++mHeaded)
        std::printf("directory\t%s\n", mScan.listings[mHeaded].path.c_str());
    }
  }

 private:
  const Scan& mScan;
  bool mJson;
  std::size_t mListing = 0;
  std::size_t mHeaded = 0;
};

// Identifies the files on `jobs` threads and prints every entry in order,
// each as soon as it and all before it are done. The status fails when a
// file could not be identified.
int IdentifyAndPrint(Scan& scan, unsigned jobs, bool json) {
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < scan.entries.size(); ++i)
    if (!scan.entries[i].directory) files.push_back(i);

  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::size_t> next{0};
  std::size_t identified = 0;
  auto work = [&]() {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      Entry& entry = scan.entries[files[i]];
      Identify(entry);
      const std::lock_guard<std::mutex> lock(mutex);
      entry.ready = true;
      ++identified;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  const std::size_t threads = std::min<std::size_t>(jobs, files.size());
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);

  Printer printer(scan, json);
  Progress progress(files.size());
  printer.Begin();
  int status = 0;
  for (std::size_t index = 0; index < scan.entries.size(); ++index) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!scan.entries[index].ready) {
        changed.wait_for(lock, std::chrono::milliseconds(200));
        progress.Update(identified);
      }
    }
    const Entry& entry = scan.entries[index];
    if (entry.umidResult < 0)
      status = Fail("scan", entry.path + ": cannot identify the file", entry.umidResult);
    printer.Print(index);
  }
  for (std::thread& worker : workers) worker.join();
  printer.End();
  return status;
}

int Run(const ScanOptions& options) {
  StartedLibrary library;
  if (library.Result() < 0) return Fail("scan", "the library did not start", library.Result());
  std::string step = "the root '" + options.root + "' cannot be used";
  try {
    const KEO::KEOString rootText(Text(options.root));
    KEO::KEOVolume volume(rootText.InArg());
    Scan scan;
    scan.root = Take(volume.GetRoot());
    scan.label = Take(volume.GetVolumeLabel());
    scan.serial = volume.GetVolumeSerialNumber();
    scan.kind = volume.GetVolumeType();
    if (!options.directory.empty()) {
      step = "cannot enter '" + options.directory + "'";
      const KEO::KEOString sub(Text(options.directory));
      const tevInt32 entered = volume.ChangeDir(sub.InArg());
      if (entered != S_OK)
        return Fail("scan", "no directory '" + options.directory + "' below the root", entered);
    }
    step = "cannot list the directory";
    // A volume is made for any root, even one that does not exist; a
    // directory that exists lists at least "." (POSIX lists it at every
    // level), so a search that finds nothing at all means there is none.
    tevUInt64 token = 0;
    const KEO::KEOString everything(Text("*"));
    const KEO::HostObjectRef<ITEVString> first(volume.GetFirstFile(everything.InArg(), token));
    if (!first) {
      const KEO::KEOString where(volume.GetFullPath(), 1);
      return Fail("scan", "no directory '" + Read(where.InArg()) + "' to list",
                  KEO_E_DIR_NOT_FOUND);
    }
    Walker(volume, options, scan).Walk();
    return IdentifyAndPrint(scan, options.jobs, options.json);
  } catch (tevInt32 code) {
    return Fail("scan", step, code);
  }
}

}  // namespace

void AddScanCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "scan", "List a folder as a plug-in does: the volume, then each entry's date, UMID and URL");
  auto options = std::make_shared<ScanOptions>();
  command
      ->add_option(
          "ROOT", options->root,
          "The volume's root: an absolute folder, X:\\... (KEO_DRIVE_X) or \\\\server\\share")
      ->required();
  command->add_option("--dir", options->directory, "Start in this directory below the root");
  command->add_option("--pattern", options->pattern, "Names to list, with * and ? (default *)");
  command->add_flag("--json", options->json, "One JSON document instead of tab-separated lines");
  command->add_flag("--recursive", options->recursive, "Walk every directory below as well");
  command->add_option("--jobs", options->jobs, "Threads that compute identifiers (default 1)")
      ->check(CLI::Range(1u, 256u));
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
