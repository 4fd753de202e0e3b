/*
 * Keeps one text file per destination that a run reads back at its start and then extends line by
 * line. Open either parses the file found in the folder into a map and a completion mark, or
 * starts a fresh one; Find answers from that map alone. Append and MarkComplete go through
 * WriteAll, which returns true only after the bytes are synced, so a caller may count on what was
 * reported written. Open must come first, and Remove closes the file, so nothing can be written
 * after it. The object has no lock, so calls on it must not overlap.
 */
#include "ingest/OffloadJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace KEO::Ingest::detail {
namespace {

constexpr std::string_view kHeader = "keoutil-offload-journal 1 ";
constexpr std::string_view kComplete = "complete ";
// Larger journals are not ours: a card of a million files writes ~200 MB.
constexpr off_t kMaxJournalBytes = off_t{1} << 30;
// Leaves room for what FileName adds: 17 bytes before and 8 after make at most 225, under the
// usual limit of 255 bytes for a name.
constexpr std::size_t kMaxNameBytes = 200;

// Reads errno when called, so it has to follow the failing call directly.
std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

// Space separates fields and newline ends lines, so neither may appear raw in a path; '%' is
// escaped too, or a name holding "%20" would be read back as a space.
bool NeedsEscape(unsigned char byte) { return byte <= 0x20 || byte >= 0x7F || byte == '%'; }

// For example, "A 1%" becomes "A%201%25". The loop variable is unsigned so that bytes from 0x80 up
// give a shift result of 8 to 15 and not a negative index.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(path.size());
  for (unsigned char byte : path) {
    if (NeedsEscape(byte)) {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses EscapePath, accepting only its upper-case hex digits. A '%' without two digits after it
// fails, and so does an empty result, as no entry can have an empty path.
bool UnescapePath(std::string_view text, std::string* path) {
  path->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      path->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    path->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return !path->empty();
}

// The whole text must be the number: "12x", an empty field and a value too large for the type are
// all refused.
template <typename Number>
bool ParseNumber(std::string_view text, Number* number) {
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return problem == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts, so two spaces in a row raise the field count and ParseLine refuses the line.
// Empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

// One unknown format or unreadable value fails the whole list, and with it the line.
bool ParseHashes(std::string_view text, HashValues* hashes) {
  for (std::string_view item : Split(text, ',')) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::optional<HashFormat> format = HashFormatFromName(item.substr(0, equals));
    const std::string_view value = item.substr(equals + 1);
    if (!format || !HashTextToBytes(*format, value)) return false;
    (*hashes)[*format] = std::string(value);
  }
  return true;
}

// May leave path and entry partly filled when it fails; Read discards both in that case.
bool ParseLine(std::string_view line, std::string* path, JournalEntry* entry) {
  const std::vector<std::string_view> fields = Split(line, ' ');
  return fields.size() == 5 && UnescapePath(fields[0], path) &&
         ParseNumber(fields[1], &entry->size) && ParseNumber(fields[2], &entry->sourceModified) &&
         ParseNumber(fields[3], &entry->copyModified) && ParseHashes(fields[4], &entry->hashes);
}

// The field order must match ParseLine. An entry without hashes would end in an empty fifth field,
// which ParseHashes refuses, so it could not be read back.
std::string FormatLine(const std::string& path, const JournalEntry& entry) {
  std::string line = EscapePath(path);
  line += ' ' + std::to_string(entry.size) + ' ' + std::to_string(entry.sourceModified) + ' ' +
          std::to_string(entry.copyModified) + ' ';
  bool first = true;
  entry.hashes.Formats().ForEach([&](HashFormat format) {
    if (!first) line += ',';
    first = false;
    line += HashFormatName(format);
    line += '=';
    line += entry.hashes[format];
  });
  return line + '\n';
}

}  // namespace

std::string OffloadJournal::FileName(std::string_view folderName) {
  return ".keoutil-offload-" + std::string(folderName.substr(0, kMaxNameBytes)) + ".journal";
}

bool OffloadJournal::Open(int folderFd, const std::string& folderPath, std::string_view folderName,
                          std::time_t start, std::string* error) {
  // The descriptor is borrowed: it is never closed here, and Remove uses it again, so the caller
  // must keep it open until then.
  mFolderFd = folderFd;
  mFolderPath = folderPath;
  mFileName = FileName(folderName);
  // Opened without O_CREAT so that ENOENT tells a first run from a resumed one. O_NOFOLLOW makes a
  // symbolic link under this name an error.
  mFile.Reset(::openat(folderFd, mFileName.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!mFile) {
    if (errno != ENOENT) {
      *error = SystemError(mFolderPath + "/" + mFileName);
      return false;
    }
    return Create(start, error);
  }
  if (!Read(error)) return false;
  return mResumed || Create(start, error);
}

bool OffloadJournal::Create(std::time_t start, std::string* error) {
  mFile.Reset(::openat(mFolderFd, mFileName.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!mFile) {
    *error = SystemError(mFolderPath + "/" + mFileName);
    return false;
  }
  mResumed = false;
  mStart = start;
  mEntries.clear();
  mCompleteGeneration.clear();
  if (!WriteAll(std::string(kHeader) + std::to_string(start) + '\n', error)) return false;
  // WriteAll synced the file's contents; its name in the folder needs a sync of its own to survive
  // a crash.
  if (::fsync(mFolderFd) != 0) {
    *error = SystemError(mFolderPath);
    return false;
  }
  return true;
}

// Takes over an earlier run's journal; one whose header is not ours leaves
// mResumed false, and the caller starts a new one.
bool OffloadJournal::Read(std::string* error) {
  struct stat status {};
  if (::fstat(mFile.Get(), &status) != 0) {
    *error = SystemError(mFolderPath + "/" + mFileName);
    return false;
  }
  if (!S_ISREG(status.st_mode) || status.st_size > kMaxJournalBytes) return true;
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got =
        ::pread(mFile.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError(mFolderPath + "/" + mFileName);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);

  // The header holds no newline, so once it matches, headerEnd is at least its length and the
  // subtraction below cannot wrap.
  const std::size_t headerEnd = text.find('\n');
  if (headerEnd == std::string::npos || text.compare(0, kHeader.size(), kHeader) != 0 ||
      !ParseNumber(std::string_view(text).substr(kHeader.size(), headerEnd - kHeader.size()),
                   &mStart))
    return true;
  std::size_t begin = headerEnd + 1;
  // Only lines ended by a newline are parsed. Afterwards begin is just past the last newline, and
  // equals the text's size unless a torn tail remains.
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line = std::string_view(text).substr(begin, end - begin);
    std::string path;
    JournalEntry entry;
    if (line.substr(0, kComplete.size()) == kComplete) {
      if (UnescapePath(line.substr(kComplete.size()), &path)) mCompleteGeneration = path;
    } else if (ParseLine(line, &path, &entry)) {
      // A later line for the same path replaces the earlier one.
      mEntries[path] = std::move(entry);
      mCompleteGeneration.clear();
    }
  }
  mResumed = true;
  // A line torn by a crash is ended, so that the next one stands on its own.
  return begin == text.size() || WriteAll("\n", error);
}

const JournalEntry* OffloadJournal::Find(std::string_view path) const {
  const auto found = mEntries.find(path);
  return found == mEntries.end() ? nullptr : &found->second;
}

// The new entries are not added to mEntries, so Find goes on answering with what the earlier run
// left.
bool OffloadJournal::Append(const std::vector<std::pair<std::string, JournalEntry>>& entries,
                            std::string* error) {
  if (entries.empty()) return true;
  std::string text;
  for (const auto& [path, entry] : entries) text += FormatLine(path, entry);
  // Cleared before the write, since even a failed one may have put a file line after the
  // completion mark.
  mCompleteGeneration.clear();
  return WriteAll(text, error);
}

bool OffloadJournal::MarkComplete(const std::string& generationFileName, std::string* error) {
  // The mark is set in memory only once it is durable on disk.
  if (!WriteAll(std::string(kComplete) + EscapePath(generationFileName) + '\n', error)) return false;
  mCompleteGeneration = generationFileName;
  return true;
}

// Relies on O_APPEND to place each write at the end, also after Read. Short writes are continued,
// and a write of zero bytes counts as failure so that the loop cannot spin.
bool OffloadJournal::WriteAll(const std::string& text, std::string* error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(mFile.Get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *error = SystemError(mFolderPath + "/" + mFileName);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fdatasync(mFile.Get()) != 0) {
    *error = SystemError(mFolderPath + "/" + mFileName);
    return false;
  }
  return true;
}

// A journal already gone counts as removed, but the folder is still synced so that its absence is
// durable.
bool OffloadJournal::Remove(std::string* error) {
  mFile.Reset();
  if (::unlinkat(mFolderFd, mFileName.c_str(), 0) != 0 && errno != ENOENT) {
    *error = SystemError(mFolderPath + "/" + mFileName);
    return false;
  }
  if (::fsync(mFolderFd) != 0) {
    *error = SystemError(mFolderPath);
    return false;
  }
  return true;
}

}  // namespace KEO::Ingest::detail
