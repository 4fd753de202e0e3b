/*
 * Makes a file symlink through the Win32 call or std::filesystem, and reports refusal as false.
 */
#include "support/Links.h"

#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace keotest {

bool MakeFileSymlink(const std::filesystem::path& target, const std::filesystem::path& at) {
#if defined(_WIN32)
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Wine reports success and makes nothing: the link must be there after.
  const DWORD attributes = CreateSymbolicLinkW(at.c_str(), target.c_str(), kUnprivileged) != 0
                               ? GetFileAttributesW(at.c_str())
                               : INVALID_FILE_ATTRIBUTES;
  // GetFileAttributesW describes the link itself, not its target, so a link to a nonexistent file
  // still passes here.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  // The error_code overload turns a refusal into false instead of an exception.
  std::error_code error;
  std::filesystem::create_symlink(target, at, error);
  return !error;
#endif
}

}  // namespace keotest
