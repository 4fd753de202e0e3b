// <windows.h> comes first: without it the host's types declare its
// LARGE_INTEGER themselves.
#ifdef _WIN32
#include <windows.h>
#endif

#include "PathArguments.h"

#include <vector>

#include "Host.h"
#include "NativeName.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace keoutil {
namespace {

#ifdef _WIN32

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.'))
    message.pop_back();
  return message.empty() ? "system error " + std::to_string(error) : message;
}

#endif

#ifdef _WIN32

std::string Absolute(const std::string& path) { return path; }

#else

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> folder(256);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  return std::string(folder.data()) + "/" + path;
}

#endif

}  // namespace

KEO::KEOString PathString(const std::string& path) {
  const std::vector<unsigned short> units = WideFromNative(Absolute(path), Backslash::kInName);
  return KEO::KEOString(units.data());
}

#ifdef _WIN32

std::string FileReason(const std::string& path) {
  const std::vector<unsigned short> units = WideFromNative(path, Backslash::kInName);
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
  const int statError = errno;
  close(file);
  if (statResult != 0) return SystemReason(statError);
  if (S_ISDIR(status.st_mode)) return SystemReason(EISDIR);
  return S_ISREG(status.st_mode) ? std::string() : "Not a regular file";
}

#endif

}  // namespace keoutil
