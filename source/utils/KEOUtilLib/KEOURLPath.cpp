// File URLs and file names from paths, on the path's text as wide characters
// (16-bit units on every platform).

#include "KEOUtilLib/KEOURLPath.h"

#include <cstdio>
#include <string>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace {

using Text16 = std::basic_string<unsigned short>;

// The reserved set, built when the library is loaded.
const unsigned short kReservedUnits[] = {' ', '<', '>', '#', '%', '{', '}', '|', '\\', '^', '~', '[', ']', '`',
                                         '(', ')', '!', '*', '+', '$', ',', ';', '/', '?', ':', '@', '=', '&', 0};
const Text16 gReservedSet(kReservedUnits);
static_assert(sizeof kReservedUnits / sizeof kReservedUnits[0] == 29, "28 reserved characters");

const unsigned short kUncPrefix[] = {'f', 'i', 'l', 'e', ':', 0};
const unsigned short kLocalPrefix[] = {'f', 'i', 'l', 'e', ':', '/', '/', '/', 0};
const unsigned short kAbsolutePrefix[] = {'f', 'i', 'l', 'e', ':', '/', '/', 0};
constexpr std::size_t kEscapeCapacity = 4;

using platform::IsPathSeparator;

bool IsUncPath(const Text16& path) {
  return path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
}

// On POSIX a path with one leading separator is absolute: file:// and the
// path itself name it (file:///mnt/card), where file:/// would make its
// first folder the host of a UNC path. On Windows such a path is relative
// to the current drive and keeps the prefix of every other local path.
bool IsPosixAbsolutePath(const Text16& path) {
  return platform::kPrimarySeparator == '/' && IsPathSeparator(path[0]) &&
         (path.size() == 1 || !IsPathSeparator(path[1]));
}

const unsigned short* PrefixOf(const Text16& path) {
  if (IsUncPath(path)) return kUncPrefix;
  return IsPosixAbsolutePath(path) ? kAbsolutePrefix : kLocalPrefix;
}

// A URL cannot carry control characters raw, so they are escaped like the
// reserved set.
bool IsControl(unsigned short unit) { return unit < 0x20 || unit == 0x7F; }

// "%XX" with upper-case digits; every reserved and control code fits two
// digits.
void AppendEscape(unsigned short unit, Text16* url) {
  char escape[kEscapeCapacity];
  const int written = std::snprintf(escape, sizeof escape, "%%%2.2X", static_cast<unsigned>(unit));
  for (int i = 0; i < written && i < static_cast<int>(kEscapeCapacity) - 1; ++i)
    url->push_back(static_cast<unsigned char>(escape[i]));
}

// A new host string holding `text` as wide characters; released again if
// filling it fails.
ITEVString* NewWideString(const Text16& text) {
  HostObjectRef<ITEVString> made;
  KEOString::CreateString(made.Put());
  if (!made) throw E_POINTER;
  KEO_THROW_IF_FAILED(made->AssignWCHAR(kTEVUnicodeTypeWCHAR, text.c_str(), static_cast<tevUInt32>(text.size())));
  return made.Detach();
}

}  // namespace

tevInt32 MakeURLPathFromFilePath(ITEVString* filePath, ITEVString** urlPath) {
  if (filePath == nullptr || urlPath == nullptr) return E_INVALIDARG;
  Text16 path;
  {
    const KEOString wide(kTEVUnicodeTypeWCHAR, filePath);
    const unsigned short* units = wide.GetWCHARString();
    if (units == nullptr) throw E_POINTER;
    path = units;
  }
  if (path.empty()) return E_INVALIDARG;

  Text16 url = PrefixOf(path);
  url.reserve(url.size() + path.size() * 3);
  for (const unsigned short unit : path) {
    if (gReservedSet.find(unit) == Text16::npos && !IsControl(unit)) {
      url.push_back(unit);
    } else if (IsPathSeparator(unit)) {
      url.push_back('/');
    } else {
      AppendEscape(unit, &url);
    }
  }
  *urlPath = NewWideString(url);
  return S_OK;
}

tevInt32 KEOSplitPath(ITEVString* path, ITEVString** fileName) {
  if (path == nullptr || fileName == nullptr) return E_INVALIDARG;
  Text16 text;
  {
    KEOString copy;
    copy = path;
    copy.ConvertTo(kTEVUnicodeTypeUTF16);
    const unsigned short* units = copy.GetUTF16String();
    if (units == nullptr) throw E_POINTER;
    text = units;
  }
  const platform::PathParts parts = platform::SplitPath(text.c_str(), text.size());
  *fileName = NewWideString(text.substr(parts.nameBegin, parts.nameLength));
  return S_OK;
}

}  // namespace KEO
