// The ascmhl folder of a managed folder: loading it through its chain, what
// it knows of each file, and appending a generation so that a crash or a
// failure at any point leaves the old history or the new one, never a mix.

#include "ingest/History.h"
#include "ingest/FileHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace KEO::Ingest {
namespace {

using Descriptor = detail::FileHandle;

std::string SystemError(const std::string& path, int error) {
  return path + ": " + std::error_code(error, std::generic_category()).message();
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// A name that stays inside the folder it is opened in.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Opens `name` in folder `dirFd` (or a path with AT_FDCWD) for reading,
// refusing links, anything but a regular file and files over the cap.
// FIFOs open without blocking, so that one cannot stall a load.
bool ReadSmallFile(int dirFd, const std::string& name, const std::string& shown, std::string* bytes,
                   std::string* error) {
  Descriptor fd(
      ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    *error = errno == ELOOP ? shown + ": is a symbolic link, which a history does not follow"
                            : SystemError(shown, errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    *error = SystemError(shown, errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = shown + ": not a regular file";
    return false;
  }
  const auto tooLarge = [&] {
    *error = shown + ": larger than the limit of " + std::to_string(kMaxManifestBytes) + " bytes";
    return false;
  };
  if (static_cast<std::uint64_t>(status.st_size) > kMaxManifestBytes) return tooLarge();
  bytes->clear();
  bytes->reserve(static_cast<std::size_t>(status.st_size));
  char block[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd.Get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError(shown, errno);
      return false;
    }
    if (got == 0) return true;
    if (bytes->size() + static_cast<std::size_t>(got) > kMaxManifestBytes) return tooLarge();
    bytes->append(block, static_cast<std::size_t>(got));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// `bytes` in a new, synced file of folder `dirFd` under a temporary name
// (returned in *name); nothing is left behind on failure.
bool WriteTemporary(int dirFd, const std::string& folder, std::string_view bytes, std::string* name,
                    std::string* error) {
  static std::atomic<unsigned> counter{0};
  Descriptor fd;
  for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
    // ".tmp", not ".mhl": other tools read every *.mhl of the folder.
    *name = ".keo-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = Descriptor(
        ::openat(dirFd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.Valid() && errno != EEXIST) break;
  }
  if (!fd.Valid()) {
    *error = SystemError(JoinPath(folder, *name), errno);
    return false;
  }
  if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
    *error = SystemError(JoinPath(folder, *name), errno);
    ::unlinkat(dirFd, name->c_str(), 0);
    return false;
  }
  return true;
}

// The process that named a temporary ".keo-<pid>-<n>.tmp", if that is its form.
std::optional<pid_t> WriterOf(std::string_view name) {
  constexpr std::string_view kPrefix = ".keo-", kSuffix = ".tmp";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  long long pid = 0;
  for (const char c : name.substr(kPrefix.size())) {
    if (c == '-') return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
    if (c < '0' || c > '9' || pid > 0x7fffffff / 10) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return std::nullopt;
}

// A writer killed between writing a temporary and renaming it leaves the
// temporary; once that process is gone, nobody will rename it.
void RemoveAbandonedTemporaries(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
  if (!dir) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::optional<pid_t> writer = WriterOf(entry->d_name);
    if (writer && ::kill(*writer, 0) != 0 && errno == ESRCH) ::unlinkat(dirFd, entry->d_name, 0);
  }
}

// Renames without replacing: renameat2's RENAME_NOREPLACE, or where the file
// system lacks it a hard link, which fails on an existing name too.
bool RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return false;
  ::unlinkat(dirFd, from.c_str(), 0);
  return true;
}

// Writes `bytes` as `name` in folder `dirFd`: a new file (refused if the name
// exists) or one that atomically replaces the old.
bool PlaceFile(int dirFd, const std::string& folder, const std::string& name,
               std::string_view bytes, bool replace, std::string* error) {
  std::string temporary;
  if (!WriteTemporary(dirFd, folder, bytes, &temporary, error)) return false;
  const bool placed = replace ? ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0
                              : RenameNoReplace(dirFd, temporary, name);
  if (!placed) {
    *error = SystemError(JoinPath(folder, name), errno);
    ::unlinkat(dirFd, temporary.c_str(), 0);
  }
  return placed;
}

std::vector<ChainEntry> ChainOf(const std::vector<Generation>& generations) {
  std::vector<ChainEntry> chain;
  for (const Generation& generation : generations)
    chain.push_back(ChainEntry{generation.sequence, generation.fileName, generation.c4});
  return chain;
}

// Whether the chain on disk is still the one `generations` came from, so
// that an append never drops a generation another process added meanwhile.
bool ChainUnchanged(int folderFd, const std::string& folder,
                    const std::vector<Generation>& generations, std::string* error) {
  const std::string chainName(kChainFileName);
  const std::string chainPath = JoinPath(folder, kChainFileName);
  struct stat status {};
  if (::fstatat(folderFd, chainName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && generations.empty()) return true;
    *error = SystemError(chainPath, errno);
    return false;
  }
  std::string bytes;
  std::string why;
  std::vector<ChainEntry> onDisk;
  if (!ReadSmallFile(folderFd, chainName, chainPath, &bytes, error)) return false;
  if (!ReadChain(bytes, &onDisk, &why)) {
    *error = chainPath + ": " + why;
    return false;
  }
  if (onDisk != ChainOf(generations)) {
    *error = chainPath + ": the history changed since it was loaded; load it again";
    return false;
  }
  return true;
}

// Whether the folder holds a *.mhl file (or cannot be listed, which counts
// as holding one).
bool HoldsManifests(int folderFd) {
  Descriptor copy(::dup(folderFd));
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(copy.Valid() ? ::fdopendir(copy.Get()) : nullptr,
                                                   &::closedir);
  if (!folder) return true;
  copy.Release();  // the listing owns it now
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".mhl") return true;
  }
  return false;
}

bool IsUsable(HashAction action) {
  return action == HashAction::kOriginal || action == HashAction::kVerified;
}

}  // namespace

std::optional<History> History::Load(const std::string& root, std::string* error) {
  Descriptor rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) {
    *error = SystemError(root, errno);
    return std::nullopt;
  }
  const std::string folder = JoinPath(root, kHistoryFolderName);
  Descriptor folderFd(::openat(rootFd.Get(), std::string(kHistoryFolderName).c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd.Valid()) {
    if (errno == ENOENT) return History();
    *error = errno == ELOOP || errno == ENOTDIR ? folder + ": not a folder (links are not followed)"
                                                : SystemError(folder, errno);
    return std::nullopt;
  }
  const std::string chainPath = JoinPath(folder, kChainFileName);
  std::string bytes;
  std::vector<ChainEntry> chain;
  std::string why;
  const std::string chainName(kChainFileName);
  // A first append cut short leaves a folder of no generation: no history.
  struct stat status {};
  if (::fstatat(folderFd.Get(), chainName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT && !HoldsManifests(folderFd.Get()))
    return History();
  if (!ReadSmallFile(folderFd.Get(), chainName, chainPath, &bytes, error)) return std::nullopt;
  if (!ReadChain(bytes, &chain, &why)) {
    *error = chainPath + ": " + why;
    return std::nullopt;
  }
  History history;
  for (const ChainEntry& entry : chain) {
    if (!IsPlainFileName(entry.path)) {
      *error = chainPath + ": generation " + std::to_string(entry.sequence) + " is not a file of " +
               folder + " but '" + entry.path + "'";
      return std::nullopt;
    }
    const std::string path = JoinPath(folder, entry.path);
    if (!ReadSmallFile(folderFd.Get(), entry.path, path, &bytes, error)) {
      *error += " (generation " + std::to_string(entry.sequence) + " of the chain)";
      return std::nullopt;
    }
    const std::string c4 = HashBytes(HashFormat::kC4, bytes.data(), bytes.size());
    if (c4 != entry.c4) {
      *error = path + ": its C4 id " + c4 + " is not the chain's " + entry.c4 +
               " (the file changed after it was recorded)";
      return std::nullopt;
    }
    Generation generation{entry.sequence, entry.path, c4, Manifest()};
    if (!ReadManifest(bytes, &generation.manifest, &why)) {
      *error = path + ": " + why;
      return std::nullopt;
    }
    history.mGenerations.push_back(std::move(generation));
    history.Index(history.mGenerations.back());
  }
  return history;
}

void History::Index(const Generation& generation) {
  // A renamed folder takes the history of every file below it along.
  for (const DirectoryRecord& directory : generation.manifest.directories) {
    if (directory.previousPath.empty()) continue;
    const std::string from = directory.previousPath + "/";
    std::vector<std::pair<std::string, KnownFile>> moved;
    for (auto it = mFiles.lower_bound(from);
         it != mFiles.end() && it->first.compare(0, from.size(), from) == 0;) {
      moved.emplace_back(directory.path + "/" + it->first.substr(from.size()),
                         std::move(it->second));
      it = mFiles.erase(it);
    }
    for (auto& [path, known] : moved) mFiles.insert_or_assign(std::move(path), std::move(known));
  }
  for (const FileRecord& file : generation.manifest.files) {
    std::optional<KnownFile> renamed;
    if (!file.previousPath.empty()) {
      auto node = mFiles.extract(file.previousPath);
      if (node) renamed = std::move(node.mapped());
    }
    KnownFile& known = mFiles[file.path];
    if (renamed) known = std::move(*renamed);
    for (const HashEntry& hash : file.hashes)
      if (IsUsable(hash.action)) known.hashes[hash.format] = hash.value;
    known.size = file.size;
    known.modificationDate = file.modificationDate;
    known.generation = generation.sequence;
  }
}

const KnownFile* History::Find(std::string_view path) const {
  const auto it = mFiles.find(path);
  return it == mFiles.end() ? nullptr : &it->second;
}

std::vector<std::string> History::RecordedFiles() const {
  std::vector<std::string> paths;
  paths.reserve(mFiles.size());
  for (const auto& entry : mFiles) paths.push_back(entry.first);
  return paths;
}

std::vector<std::string> History::IgnorePatterns() const {
  return mGenerations.empty() ? std::vector<std::string>()
                              : mGenerations.back().manifest.ignorePatterns;
}

std::string History::NextGenerationFileName(std::string_view folderName, std::time_t start) const {
  const std::uint64_t sequence = mGenerations.empty() ? 1 : mGenerations.back().sequence + 1;
  // "2024-01-31T13:45:07Z" gives the date and the time without separators.
  const std::string stamp = XmlDateTime(static_cast<std::int64_t>(start));
  const std::size_t t = stamp.find('T');
  const std::string time = stamp.substr(t + 1, 2) + stamp.substr(t + 4, 2) + stamp.substr(t + 7, 2);
  char number[24];
  std::snprintf(number, sizeof number, "%04llu", static_cast<unsigned long long>(sequence));
  return std::string(number) + "_" + std::string(folderName) + "_" + stamp.substr(0, t) + "_" +
         time + "Z.mhl";
}

bool History::Append(const std::string& root, std::string_view folderName, const Manifest& manifest,
                     std::time_t start, std::string* error) {
  const std::string name = NextGenerationFileName(folderName, start);
  if (!IsPlainFileName(name) || !IsXmlSafeName(name)) {
    *error = "the folder name '" + std::string(folderName) +
             "' cannot be part of a generation's file name";
    return false;
  }
  Descriptor rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) {
    *error = SystemError(root, errno);
    return false;
  }
  const std::string historyFolder(kHistoryFolderName);
  const std::string folder = JoinPath(root, kHistoryFolderName);
  const bool created = ::mkdirat(rootFd.Get(), historyFolder.c_str(), 0777) == 0;
  if (!created && errno != EEXIST) {
    *error = SystemError(folder, errno);
    return false;
  }
  // A folder made here goes again when nothing could be put in it.
  const auto fail = [&] {
    if (created) ::unlinkat(rootFd.Get(), historyFolder.c_str(), AT_REMOVEDIR);
    return false;
  };
  Descriptor folderFd(::openat(rootFd.Get(), historyFolder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd.Valid()) {
    *error = SystemError(folder, errno);
    return fail();
  }
  if (!ChainUnchanged(folderFd.Get(), folder, mGenerations, error)) return fail();
  RemoveAbandonedTemporaries(folderFd.Get());

  // What could not be read back must not enter the history: it would make
  // the whole history unreadable.
  const std::string xml = WriteManifest(manifest);
  Manifest readBack;
  std::string why;
  if (!ReadManifest(xml, &readBack, &why)) {
    *error = "the manifest for " + JoinPath(folder, name) + " would not read back: " + why;
    return fail();
  }
  Generation generation{mGenerations.empty() ? 1 : mGenerations.back().sequence + 1, name,
                        HashBytes(HashFormat::kC4, xml.data(), xml.size()), manifest};
  std::vector<ChainEntry> chain = ChainOf(mGenerations);
  chain.push_back(ChainEntry{generation.sequence, name, generation.c4});

  if (!PlaceFile(folderFd.Get(), folder, name, xml, false, error)) return fail();
  if (!PlaceFile(folderFd.Get(), folder, std::string(kChainFileName), WriteChain(chain), true,
                 error)) {
    // Other tools read every *.mhl in the folder, chain or not.
    ::unlinkat(folderFd.Get(), name.c_str(), 0);
    return fail();
  }
  if (::fsync(folderFd.Get()) != 0 || (created && ::fsync(rootFd.Get()) != 0)) {
    *error = SystemError(created ? root : folder, errno) + " (syncing the new generation)";
    return false;
  }
  mGenerations.push_back(std::move(generation));
  Index(mGenerations.back());
  return true;
}

bool LoadManifestFile(const std::string& path, Manifest* manifest, std::string* error) {
  std::string bytes;
  std::string why;
  if (!ReadSmallFile(AT_FDCWD, path, path, &bytes, error)) return false;
  if (!ReadManifest(bytes, manifest, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace KEO::Ingest
