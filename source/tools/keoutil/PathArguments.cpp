// <windows.h> comes first: without it the host's types declare its
// LARGE_INTEGER themselves.
#ifdef _WIN32
#include <windows.h>
#endif

#include "PathArguments.h"

#include <cstddef>
#include <vector>

#include "Host.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace keoutil {
namespace {

// The length of the well-formed UTF-8 sequence at `text` and its code point
// in `*codePoint`; 0 for a byte that starts none (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t available,
                           unsigned long* codePoint) {
  // The caller must have at least one byte available. On a return of 0, *codePoint may hold a
  // partial value and is not to be used.
  const unsigned char lead = text[0];
  std::size_t length = 0;
  // The smallest code point that needs this length; anything below it is an overlong form.
  unsigned long minimum = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, *codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, *codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, *codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which would otherwise read past the end of a truncated sequence.
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    *codePoint = (*codePoint << 6) | (text[i] & 0x3F);
  }
  // Checked on the finished value: ED A0 80 decodes to U+D800 and F4 90 80 80 to U+110000, and
  // both are refused.
  const bool surrogate = *codePoint >= 0xD800 && *codePoint <= 0xDFFF;
  return *codePoint < minimum || *codePoint > 0x10FFFF || surrogate ? 0 : length;
}

#ifdef _WIN32
constexpr bool kNamesHoldBackslashes = false;
#else
constexpr bool kNamesHoldBackslashes = true;
#endif
constexpr unsigned long kNameBackslash = 0xF05C;

// Turns path bytes into zero-terminated UTF-16, keeping malformed bytes as lone units instead of
// failing.
std::vector<unsigned short> Utf16Units(const std::string& path) {
  std::vector<unsigned short> units;
  units.reserve(path.size() + 1);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(path.data());
  std::size_t i = 0;
  while (i < path.size()) {
    unsigned long codePoint = 0;
    std::size_t length = Utf8SequenceAt(bytes + i, path.size() - i, &codePoint);
    if (kNamesHoldBackslashes && codePoint == '\\') codePoint = kNameBackslash;
    else if (kNamesHoldBackslashes && codePoint == kNameBackslash) length = 0;
    if (length == 0) {
      // Advances one byte only. The continuation bytes left behind start no sequence, so each
      // comes through here in turn: EF 81 9C gives DCEF DC81 DC9C.
      units.push_back(static_cast<unsigned short>(0xDC00 + bytes[i++]));
      continue;
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      units.push_back(static_cast<unsigned short>(0xD800 + (codePoint >> 10)));
      // The high half is already stored; the low half goes out through the common push below.
      codePoint = 0xDC00 + (codePoint & 0x3FF);
    }
    units.push_back(static_cast<unsigned short>(codePoint));
    i += length;
  }
  units.push_back(0);
  return units;
}

#ifdef _WIN32

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // Copied before LocalFree releases the system's buffer. If the call failed, text is null and
  // length 0, and the number is reported instead.
  std::string message(text != nullptr ? text : "", length);
  LocalFree(text);
  // System messages end in a full stop and a line break, which would split the error line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.'))
    message.pop_back();
  return message.empty() ? "system error " + std::to_string(error) : message;
}

#endif

#ifdef _WIN32

std::string Absolute(const std::string& path) { return path; }

#else

// Joins without tidying: "clips/a.mxf" in /work gives "/work/clips/a.mxf", and "." or ".." pieces
// stay.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> folder(256);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it is doubled and tried again; on other errors the
    // path stays relative.
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  return std::string(folder.data()) + "/" + path;
}

#endif

}  // namespace

// The path is made absolute while still bytes, so the current folder's own name goes through the
// same conversion.
KEO::KEOString PathString(const std::string& path) {
  const std::vector<unsigned short> units = Utf16Units(Absolute(path));
  return KEO::KEOString(units.data());
}

#ifdef _WIN32

std::string FileReason(const std::string& path) {
  std::vector<unsigned short> units = Utf16Units(path);
  // Full sharing keeps a file that another program has open from being refused merely for this
  // call's share mode.
  const HANDLE file =
      CreateFileW(reinterpret_cast<const wchar_t*>(units.data()), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_DISK ? std::string() : "Not a regular file";
}

#else

std::string FileReason(const std::string& path) {
  // Without O_NONBLOCK a FIFO would hold the tool here.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return SystemReason(errno);
  struct stat status {};
  const int statResult = fstat(file, &status);
  // Saved at once, because close may overwrite errno.
  const int statError = errno;
  close(file);
  if (statResult != 0) return SystemReason(statError);
  // Opening a directory for reading succeeds on POSIX, so this reason has to come from the mode.
  if (S_ISDIR(status.st_mode)) return SystemReason(EISDIR);
  return S_ISREG(status.st_mode) ? std::string() : "Not a regular file";
}

#endif

}  // namespace keoutil
