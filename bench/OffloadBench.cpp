// keoutil offload as a person runs it (two destinations, xxh64), against what
// the same work costs with the usual tools, timed in one run:
// 1. a card of 32 files of 64 MiB on the disk, its pages dropped, to two tmpfs
//    folders; against cp -a to each, then xxhsum over the card (its pages
//    dropped again) and over both copies;
// 2. the card to two disk folders; against the I/O no proven copy avoids, done
//    by dd: the card read once, both copies written at once with conv=fsync,
//    both read back with iflag=direct;
// 3. card and copies in tmpfs; against two cp -a in parallel;
// 4. 10,000 files of 4-64 KiB to two disk folders; against cp -a to each,
//    xxhsum over the card and both copies, and one sync.
// Each destination is made afresh before every run. keoutil's peak memory
// (its own maximum resident size) must stay under 256 MiB: over it, or when a
// run fails, the program ends non-zero. The table at the end gives medians of
// the interleaved repetitions with their spread, and the load of the machine.
//
//   keo_bench_offload [--benchmark_repetitions=5] [--benchmark_filter=Tmpfs]
// KEO_BENCH_FOLDER: the folder on the disk (default: the temporary folder);
// KEO_BENCH_TMPFS: the one in memory (default /dev/shm); KEO_BENCH_LARGE_FILES,
// KEO_BENCH_LARGE_FILE_MIB, KEO_BENCH_SMALL_FILES shrink the cards for a quick run;
// KEO_BENCH_KEOUTIL names another keoutil than the one built beside it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/TimesReporter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr long kPeakMemoryLimitKiB = 256 * 1024;
// What Iterations(1) and UseManualTime() add to a registered name.
constexpr const char* kRunOptions = "/iterations:1/manual_time";

std::uint64_t EnvCount(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

fs::path EnvFolder(const char* name, const fs::path& fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? fs::path(text) : fallback;
}

std::string SystemReason(int error) { return std::strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : mDescriptor(descriptor) {}
  ~Descriptor() {
    if (mDescriptor >= 0) ::close(mDescriptor);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return mDescriptor; }
  bool Close() {
    const int descriptor = mDescriptor;
    mDescriptor = -1;
    return ::close(descriptor) == 0;
  }

 private:
  int mDescriptor;
};

constexpr const char* kScratchPrefix = "keo-bench-offload.";

// Leftovers of runs that were killed: their process is gone. A run still
// going keeps its own.
void RemoveStaleScratch(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(kScratchPrefix), nullptr, 10);
    std::error_code ignored;
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      fs::remove_all(entry->path(), ignored);
  }
}

// A folder of this run's own, named by its process so that runs side by side
// keep apart, and removed at exit.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& parent)
      : mPath(parent / (kScratchPrefix + std::to_string(::getpid()))) {
    RemoveStaleScratch(parent);
    std::error_code error;
    fs::remove_all(mPath, error);
    fs::create_directories(mPath, error);
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(mPath, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return mPath; }

 private:
  fs::path mPath;
};

enum class Medium { kDisk, kTmpfs };

const ScratchFolder& FolderOn(Medium medium) {
  static const ScratchFolder disk(EnvFolder("KEO_BENCH_FOLDER", fs::temp_directory_path()));
  static const ScratchFolder tmpfs(EnvFolder("KEO_BENCH_TMPFS", "/dev/shm"));
  return medium == Medium::kDisk ? disk : tmpfs;
}

// ---- Cards ----------------------------------------------------------------

struct CardFile {
  fs::path relative;
  std::uint64_t size = 0;
};

struct Card {
  fs::path path;
  Medium medium = Medium::kDisk;
  std::vector<CardFile> files;
  std::uint64_t bytes = 0;
  std::string failure;  // why it could not be written
};

// Content no file system compresses or shares, the same on every run.
void FillRandom(std::vector<std::uint64_t>& words, std::uint64_t& state) {
  for (std::uint64_t& word : words) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    word = z ^ (z >> 31);
  }
}

std::string WriteRandomFile(const fs::path& file, std::uint64_t size, std::uint64_t seed,
                            std::vector<std::uint64_t>& words) {
  Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.Get() < 0) return file.string() + ": " + SystemReason(errno);
  std::uint64_t state = seed;
  for (std::uint64_t left = size; left > 0;) {
    FillRandom(words, state);
    const char* data = reinterpret_cast<const char*>(words.data());
    std::size_t chunk = std::min<std::uint64_t>(left, words.size() * sizeof(std::uint64_t));
    left -= chunk;
    while (chunk > 0) {
      const ssize_t written = ::write(out.Get(), data, chunk);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return file.string() + ": " + SystemReason(written < 0 ? errno : ENOSPC);
      data += written;
      chunk -= static_cast<std::size_t>(written);
    }
  }
  if (!out.Close()) return file.string() + ": " + SystemReason(errno);
  return {};
}

Card MakeCard(fs::path path, Medium medium, std::vector<CardFile> files) {
  Card card{std::move(path), medium, std::move(files), 0, {}};
  std::vector<std::uint64_t> words(8 * kMiB / sizeof(std::uint64_t));
  std::error_code error;
  fs::remove_all(card.path, error);
  for (std::size_t i = 0; i < card.files.size() && card.failure.empty(); ++i) {
    const fs::path file = card.path / card.files[i].relative;
    fs::create_directories(file.parent_path(), error);
    card.failure = WriteRandomFile(file, card.files[i].size, i + 1, words);
    card.bytes += card.files[i].size;
  }
  ::sync();
  return card;
}

std::string Numbered(const char* format, std::size_t number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

std::vector<CardFile> LargeCardFiles() {
  std::vector<CardFile> files(EnvCount("KEO_BENCH_LARGE_FILES", 32));
  const std::uint64_t size = EnvCount("KEO_BENCH_LARGE_FILE_MIB", 64) * kMiB;
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i] = {fs::path("CLIP") / Numbered("A001C%03zu.MXF", i + 1), size};
  return files;
}

// A hundred clip folders of a hundred files each, of sizes drawn once.
std::vector<CardFile> SmallCardFiles() {
  std::vector<CardFile> files(EnvCount("KEO_BENCH_SMALL_FILES", 10000));
  std::mt19937_64 sizes(20261101);
  std::uniform_int_distribution<std::uint64_t> size(4 * 1024, 64 * 1024);
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i] = {fs::path("CLIP") / Numbered("C%03zu", i / 100) / Numbered("F%05zu.MXF", i),
                size(sizes)};
  return files;
}

const Card& DiskLargeCard() {
  static const Card card = MakeCard(FolderOn(Medium::kDisk).Path() / "A001", Medium::kDisk,
                                    LargeCardFiles());
  return card;
}

const Card& TmpfsLargeCard() {
  static const Card card = MakeCard(FolderOn(Medium::kTmpfs).Path() / "A001", Medium::kTmpfs,
                                    LargeCardFiles());
  return card;
}

const Card& DiskSmallCard() {
  static const Card card = MakeCard(FolderOn(Medium::kDisk).Path() / "B001", Medium::kDisk,
                                    SmallCardFiles());
  return card;
}

// ---- Pages ----------------------------------------------------------------

// After this the next read of `folder` comes from its medium: the whole page
// cache when we may drop it, else each file's own pages.
void DropPages(const fs::path& folder) {
  ::sync();
  {
    std::ofstream control("/proc/sys/vm/drop_caches");
    if (control << "1\n" << std::flush) return;
  }
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!entry->is_regular_file(error)) continue;
    const Descriptor file(::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() >= 0) ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
  }
}

double LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double minute = 0;
  loadavg >> minute;
  return minute;
}

// ---- Processes ------------------------------------------------------------

using Command = std::vector<std::string>;

// Commands run together, timed from the first start to the last end, after
// the pages of `dropPagesFirst` (when set) are dropped untimed.
struct Step {
  std::vector<Command> together;
  fs::path dropPagesFirst;
};
using Plan = std::vector<Step>;

struct Outcome {
  double seconds = 0;
  long peakKiB = 0;  // the largest maximum resident size of one process
  std::string failure;
};

std::string CommandText(const Command& command) {
  std::string text;
  for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string Tail(const fs::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 600 ? "..." + text.substr(text.size() - 600) : text;
}

class SpawnActions {
 public:
  explicit SpawnActions(const fs::path& log) {
    ::posix_spawn_file_actions_init(&mActions);
    ::posix_spawn_file_actions_addopen(&mActions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&mActions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&mActions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&mActions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  const posix_spawn_file_actions_t* Get() const { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
};

struct Running {
  pid_t pid = -1;
  const Command* command = nullptr;
  fs::path log;
};

std::string Start(const Command& command, const fs::path& log, Running& running) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const SpawnActions actions(log);
  running = {-1, &command, log};
  const int error =
      ::posix_spawnp(&running.pid, argv[0], actions.Get(), nullptr, argv.data(), environ);
  return error == 0 ? std::string() : CommandText(command) + ": " + SystemReason(error);
}

// Waits for `running`; its failure, if any, into `outcome`.
void Finish(const Running& running, Outcome& outcome) {
  int status = 0;
  struct rusage usage {};
  while (::wait4(running.pid, &status, 0, &usage) < 0)
    if (errno != EINTR) {
      outcome.failure = CommandText(*running.command) + ": wait: " + SystemReason(errno);
      return;
    }
  outcome.peakKiB = std::max(outcome.peakKiB, usage.ru_maxrss);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (!outcome.failure.empty()) return;
  outcome.failure = CommandText(*running.command) + ": " +
                    (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status))) +
                    "\n" + Tail(running.log);
}

void RunStep(const Step& step, Outcome& outcome) {
  if (!step.dropPagesFirst.empty()) DropPages(step.dropPagesFirst);
  std::vector<Running> running(step.together.size());
  const auto start = std::chrono::steady_clock::now();
  std::size_t started = 0;
  for (; started < running.size() && outcome.failure.empty(); ++started) {
    const fs::path log = FolderOn(Medium::kDisk).Path() / Numbered("stderr-%zu.log", started);
    outcome.failure = Start(step.together[started], log, running[started]);
    if (!outcome.failure.empty()) break;
  }
  for (std::size_t i = 0; i < started; ++i) Finish(running[i], outcome);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  outcome.seconds += took.count();
}

Outcome Execute(const Plan& plan) {
  Outcome outcome;
  for (const Step& step : plan) {
    RunStep(step, outcome);
    if (!outcome.failure.empty()) break;
  }
  return outcome;
}

// ---- What is run ----------------------------------------------------------

// One run's card and its two fresh destination folders.
struct Layout {
  const Card& card;
  std::vector<fs::path> destinations;

  fs::path Copy(std::size_t destination) const {
    return destinations[destination] / card.path.filename();
  }
};

Plan Offload(const Layout& layout) {
  Command command{EnvFolder("KEO_BENCH_KEOUTIL", KEO_BENCH_KEOUTIL).string(), "offload",
                  layout.card.path.string()};
  for (const fs::path& destination : layout.destinations) command.push_back(destination.string());
  command.insert(command.end(), {"--hash", "xxh64"});
  return {{{command}, {}}};
}

Command CopyCommand(const Layout& layout, std::size_t destination) {
  return {"cp", "-a", layout.card.path.string(), layout.destinations[destination].string() + "/"};
}

Command HashTree(const fs::path& folder) {
  return {"sh", "-c", "find \"$1\" -type f -print0 | xargs -0 xxhsum", "sh", folder.string()};
}

// As a person types it: each copy, then each hash, one after the other.
Plan CopyThenHash(const Layout& layout, bool cardFromMedium, bool syncAtEnd) {
  Plan plan;
  for (std::size_t d = 0; d < layout.destinations.size(); ++d)
    plan.push_back({{CopyCommand(layout, d)}, {}});
  plan.push_back({{HashTree(layout.card.path)}, cardFromMedium ? layout.card.path : fs::path()});
  for (std::size_t d = 0; d < layout.destinations.size(); ++d)
    plan.push_back({{HashTree(layout.Copy(d))}, {}});
  if (syncAtEnd) plan.push_back({{{"sync"}}, {}});
  return plan;
}

Plan CopyHashFromMedium(const Layout& layout) { return CopyThenHash(layout, true, false); }
Plan CopyHashSync(const Layout& layout) { return CopyThenHash(layout, false, true); }

Plan ParallelCopies(const Layout& layout) {
  Step step;
  for (std::size_t d = 0; d < layout.destinations.size(); ++d)
    step.together.push_back(CopyCommand(layout, d));
  return {step};
}

Command Dd(const fs::path& from, const fs::path& to, const char* option) {
  Command command{"dd", "if=" + from.string(), "of=" + to.string(), "bs=8M", "status=none"};
  if (*option != '\0') command.push_back(option);
  return command;
}

// Read once, write every copy at once and durably, read every copy back past
// the cache: what a proven copy cannot do without.
Plan UnavoidableIO(const Layout& layout) {
  std::set<std::string> folders;
  for (std::size_t d = 0; d < layout.destinations.size(); ++d)
    for (const CardFile& file : layout.card.files)
      folders.insert((layout.Copy(d) / file.relative).parent_path().string());
  Command makeFolders{"mkdir", "-p"};
  makeFolders.insert(makeFolders.end(), folders.begin(), folders.end());
  Plan plan{{{makeFolders}, {}}};
  for (const CardFile& file : layout.card.files)
    plan.push_back({{Dd(layout.card.path / file.relative, "/dev/null", "")}, {}});
  for (const bool writing : {true, false})
    for (const CardFile& file : layout.card.files) {
      Step step;
      for (std::size_t d = 0; d < layout.destinations.size(); ++d) {
        const fs::path copy = layout.Copy(d) / file.relative;
        step.together.push_back(writing ? Dd(layout.card.path / file.relative, copy, "conv=fsync")
                                        : Dd(copy, "/dev/null", "iflag=direct"));
      }
      plan.push_back(step);
    }
  return plan;
}

struct Case {
  const char* name;
  const char* title;
  const Card& (*card)();
  Medium destinations;
  const char* comparison;
  Plan (*comparisonPlan)(const Layout&);
  double target;  // our time over the comparison's, at most
};

const Case kCases[] = {
    {"DiskCardToTmpfs", "1 card on disk -> 2 tmpfs", DiskLargeCard, Medium::kTmpfs,
     "cp -a to each, xxhsum over the card (pages dropped) and both copies", CopyHashFromMedium,
     0.6},
    {"DiskCardToDisk", "2 card on disk -> 2 disk", DiskLargeCard, Medium::kDisk,
     "dd: card read once, both copies written at once (conv=fsync), read back (iflag=direct)",
     UnavoidableIO, 1.2},
    {"TmpfsToTmpfs", "3 card in tmpfs -> 2 tmpfs", TmpfsLargeCard, Medium::kTmpfs,
     "two cp -a in parallel", ParallelCopies, 1.2},
    {"SmallFilesDiskToDisk", "4 small files disk -> 2 disk", DiskSmallCard, Medium::kDisk,
     "cp -a to each, xxhsum over the card and both copies, one sync", CopyHashSync, 1.0},
};

// What the reporter does not keep, by benchmark name.
struct Notes {
  long peakKiB = 0;
  double maxLoad = 0;
  std::string failure;
};
std::map<std::string, Notes>& AllNotes() {
  static std::map<std::string, Notes> notes;
  return notes;
}

std::string BenchmarkName(const Case& c, bool ours) {
  return std::string(c.name) + (ours ? "/keoutil" : "/comparison");
}

std::string RemoveAll(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return folder.string() + ": " + error.message();
  }
  return {};
}

std::string Prepare(const Layout& layout) {
  std::string failure = RemoveAll(layout.destinations);
  for (const fs::path& folder : layout.destinations) {
    std::error_code error;
    if (failure.empty() && !fs::create_directories(folder, error))
      failure = folder.string() + ": " + error.message();
  }
  if (layout.card.medium == Medium::kDisk)
    DropPages(layout.card.path);
  else
    ::sync();
  return failure;
}

// Every file under its final name with its size, and a manifest folder, on
// every destination: a run that leaves less is no offload.
std::string CheckCopies(const Layout& layout) {
  for (std::size_t d = 0; d < layout.destinations.size(); ++d) {
    std::error_code error;
    if (!fs::is_directory(layout.Copy(d) / "ascmhl", error))
      return (layout.Copy(d) / "ascmhl").string() + ": no manifest folder";
    for (const CardFile& file : layout.card.files) {
      const fs::path copy = layout.Copy(d) / file.relative;
      if (fs::file_size(copy, error) != file.size || error)
        return copy.string() + ": missing or of another size";
    }
  }
  return {};
}

void RunCase(benchmark::State& state, const Case& c, bool ours) {
  Notes& notes = AllNotes()[BenchmarkName(c, ours)];
  const Card& card = c.card();
  if (!card.failure.empty()) {
    notes.failure = "cannot write the card: " + card.failure;
    state.SkipWithError(notes.failure.c_str());
    return;
  }
  const fs::path folder = FolderOn(c.destinations).Path();
  const std::string name = c.name;
  const Layout layout{card, {folder / (name + "-1"), folder / (name + "-2")}};
  for (auto _ : state) {
    Outcome outcome;
    outcome.failure = Prepare(layout);
    notes.maxLoad = std::max(notes.maxLoad, LoadAverage());
    if (outcome.failure.empty())
      outcome = Execute(ours ? Offload(layout) : c.comparisonPlan(layout));
    if (ours && outcome.failure.empty()) outcome.failure = CheckCopies(layout);
    RemoveAll(layout.destinations);
    if (!outcome.failure.empty()) {
      notes.failure = outcome.failure;
      state.SkipWithError(notes.failure.c_str());
      return;
    }
    state.SetIterationTime(outcome.seconds);
    if (ours) notes.peakKiB = std::max(notes.peakKiB, outcome.peakKiB);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * card.bytes));
  if (ours) state.counters["peak_MiB"] = static_cast<double>(notes.peakKiB) / 1024;
}

// ---- The table ------------------------------------------------------------

struct Spread {
  double median = 0, min = 0, max = 0;
  std::size_t runs = 0;
};

Spread SpreadOf(std::vector<double> seconds) {
  Spread spread;
  spread.runs = seconds.size();
  if (seconds.empty()) return spread;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t middle = seconds.size() / 2;
  spread.median = seconds.size() % 2 != 0 ? seconds[middle]
                                          : (seconds[middle - 1] + seconds[middle]) / 2;
  spread.min = seconds.front();
  spread.max = seconds.back();
  return spread;
}

std::string SpreadText(const Spread& spread) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", spread.median, spread.min, spread.max);
  return text;
}

// Prints the table; false when keoutil failed or went over its memory.
bool PrintTable(const keobench::TimesReporter& times) {
  bool good = true;
  std::printf(
      "\nkeoutil offload to 2 destinations, xxh64, against the comparison, in the same run;\n"
      "seconds: median (min-max) of the interleaved repetitions; load: 1-minute load average, "
      "the highest seen at a run's start\n\n");
  std::printf("%-31s %-22s %-22s %6s %7s %-6s %9s %5s\n", "case", "keoutil offload", "comparison",
              "ratio", "target", "result", "peak RSS", "load");
  for (const Case& c : kCases) {
    const std::string ours = BenchmarkName(c, true), theirs = BenchmarkName(c, false);
    if (!AllNotes().count(ours) && !AllNotes().count(theirs)) continue;
    const Notes& ourNotes = AllNotes()[ours];
    const Notes& theirNotes = AllNotes()[theirs];
    const Spread ourSpread = SpreadOf(times.Samples(ours + kRunOptions));
    const Spread theirSpread = SpreadOf(times.Samples(theirs + kRunOptions));
    const auto ratio = times.Ratio(ours + kRunOptions, theirs + kRunOptions);
    char ratioText[32] = "-", peakText[32] = "-";
    if (ratio) std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
    if (ourNotes.peakKiB > 0)
      std::snprintf(peakText, sizeof peakText, "%ld MiB", (ourNotes.peakKiB + 1023) / 1024);
    const bool failed = !ourNotes.failure.empty() || !theirNotes.failure.empty();
    const char* result = failed ? "error" : !ratio ? "-" : *ratio <= c.target ? "pass" : "FAIL";
    std::printf("%-31s %-22s %-22s %6s %6.2fx %-6s %9s %5.1f\n", c.title,
                ourSpread.runs ? SpreadText(ourSpread).c_str() : "-",
                theirSpread.runs ? SpreadText(theirSpread).c_str() : "-", ratioText, c.target,
                result, peakText, std::max(ourNotes.maxLoad, theirNotes.maxLoad));
    std::printf("    comparison: %s\n", c.comparison);
    for (const Notes* notes : {&ourNotes, &theirNotes})
      if (!notes->failure.empty()) std::printf("    failed: %s\n", notes->failure.c_str());
    if (ourNotes.peakKiB > kPeakMemoryLimitKiB) {
      std::printf("    FAIL: keoutil's peak resident size %ld KiB is over %ld KiB\n",
                  ourNotes.peakKiB, kPeakMemoryLimitKiB);
      good = false;
    }
    if (failed) good = false;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults a person may override: later flags win.
  char repetitions[] = "--benchmark_repetitions=3";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments{argv[0], repetitions, interleaving};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  for (const Case& c : kCases)
    for (const bool ours : {true, false})
      benchmark::RegisterBenchmark(BenchmarkName(c, ours).c_str(),
                                   [&c, ours](benchmark::State& state) { RunCase(state, c, ours); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  keobench::TimesReporter times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const bool good = PrintTable(times);
  benchmark::Shutdown();
  return good ? 0 : 1;
}
