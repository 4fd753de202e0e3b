// Version reports: the platform hands out the version data, this file picks
// the four numbers and the two texts out of it and formats them.

#include "KEOUtilLib/KEOVersionInfo.h"

#include <cstdio>

#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace {

using Text16 = std::basic_string<unsigned short>;

// Limits only the executable's own path, which is fetched into a fixed array; a file name given by
// the caller is used where it lies and is not cut to this size.
constexpr tevUInt32 kPathCapacity = 260;
// Four 16-bit numbers need at most 23 characters, as in 65535.65535.65535.65535, and the
// terminating zero makes 24.
constexpr std::size_t kNumberTextCapacity = 32;
// Only the first 16 bytes are read, but a record shorter than this is refused as a whole.
constexpr std::size_t kFixedRecordSize = 52;
constexpr tevUInt32 kFixedRecordSignature = 0xFEEF04BDu;

// The key names one string table, 040904E4. A file whose texts sit under another language or code
// page gives empty texts although its numbers are read.
const unsigned short kDescriptionKey[] = {'\\', 'S', 't', 'r', 'i', 'n', 'g', 'F', 'i', 'l', 'e', 'I', 'n', 'f', 'o',
                                          '\\', '0', '4', '0', '9', '0', '4', 'E', '4', '\\', 'F', 'i', 'l', 'e',
                                          'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'i', 'o', 'n', 0};
const unsigned short kInternalNameKey[] = {'\\', 'S', 't', 'r', 'i', 'n', 'g', 'F', 'i', 'l', 'e', 'I', 'n', 'f',
                                           'o', '\\', '0', '4', '0', '9', '0', '4', 'E', '4', '\\', 'I', 'n', 't',
                                           'e', 'r', 'n', 'a', 'l', 'N', 'a', 'm', 'e', 0};
const unsigned char kLineFormat[] = "%s";
const unsigned char kEmptyLine[] = "";

// Version data is little-endian on every platform that has it.
tevUInt32 Read16(const unsigned char* p) { return tevUInt32{p[0]} | tevUInt32{p[1]} << 8; }
// Built from single bytes, so the data needs no alignment: the bytes BD 04 EF FE give 0x04BD and
// 0xFEEF, together 0xFEEF04BD.
tevUInt32 Read32(const unsigned char* p) { return Read16(p) | Read16(p + 2) << 16; }

// The text at `key`, no longer than the length the query gives: the data
// may not hold the terminator the text should end with.
void ReadText(const void* data, tevUInt32 size, const unsigned short* key, Text16* out) {
  // Emptied before the query, so a missing key leaves no text from an earlier use of the string.
  out->clear();
  const void* value = nullptr;
  tevUInt32 length = 0;
  if (!platform::QueryVersionText(data, size, key, &value, &length) || length == 0 || value == nullptr) return;
  const unsigned char* units = static_cast<const unsigned char*>(value);
  for (tevUInt32 i = 0; i < length; ++i) {
    // The length counts 16-bit units while the pointer steps in bytes, hence the factor 2.
    const tevUInt32 unit = Read16(units + 2 * i);
    if (unit == 0) break;
    out->push_back(static_cast<unsigned short>(unit));
  }
}

// printf-formatted ASCII digits and periods as UTF-16.
Text16 FormatNumbers(const char* format, int a, int b, int c, int d) {
  char buffer[kNumberTextCapacity];
  const int written = std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  Text16 text;
  // snprintf returns the length the full text would have, or a negative value on failure. The
  // second bound keeps the loop inside the buffer, and a negative result gives an empty text.
  for (int i = 0; i < written && i < static_cast<int>(sizeof buffer) - 1; ++i)
    text.push_back(static_cast<unsigned char>(buffer[i]));
  return text;
}

// Numbers above 32767 come out negative: 40000 is 0x9C40 and reads as -25536 in a short, with the
// same 16 bits.
short LowBits(int value) { return static_cast<short>(static_cast<unsigned short>(value & 0xFFFF)); }

}  // namespace

tevInt32 getWinFileVersion(const unsigned short* fileName, int* major, int* minor, int* build, int* revision,
                           Text16* description, Text16* internalName) {
  try {
    if (major == nullptr || minor == nullptr || build == nullptr || revision == nullptr) return E_INVALIDARG;
    unsigned short executable[kPathCapacity];
    const unsigned short* path = fileName;
    if (path == nullptr) {
      if (platform::GetExecutableFilePath(executable, kPathCapacity) == 0) return KEO_E_NO_VERSION_INFO;
      path = executable;
    }
    const tevUInt32 size = platform::ReadVersionDataSize(path);
    if (size == 0) return KEO_E_NO_VERSION_INFO;
    // The record and both texts are found inside this block. Everything wanted from it is copied
    // out before the function returns, so no pointer into it reaches the caller.
    platform::MovableBlock block(size);
    void* data = block.Lock();
    if (data == nullptr || !platform::ReadVersionData(path, size, data)) return KEO_E_NO_VERSION_INFO;

    const void* found = nullptr;
    tevUInt32 length = 0;
    if (!platform::QueryVersionRecord(data, size, &found, &length) || length == 0 || found == nullptr)
      return KEO_E_NO_VERSION_INFO;
    const unsigned char* record = static_cast<const unsigned char*>(found);
    // Length and signature are checked before any field is used, and the four ints are written
    // only after that, so KEO_E_NO_VERSION_INFO leaves them unchanged.
    if (length < kFixedRecordSize || Read32(record) != kFixedRecordSignature) return KEO_E_NO_VERSION_INFO;
    // Each 32-bit half packs two numbers, the first in the upper 16 bits: 0x00020005 is major 2,
    // minor 5.
    const tevUInt32 versionHigh = Read32(record + 8);
    const tevUInt32 versionLow = Read32(record + 12);
    *major = static_cast<int>(versionHigh >> 16);
    *minor = static_cast<int>(versionHigh & 0xFFFF);
    *build = static_cast<int>(versionLow >> 16);
    *revision = static_cast<int>(versionLow & 0xFFFF);

    // A text that is absent does not fail the call; the numbers alone decide the result.
    if (description != nullptr) ReadText(data, size, kDescriptionKey, description);
    if (internalName != nullptr) ReadText(data, size, kInternalNameKey, internalName);
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

tevInt32 GetVersionInfo(_KEOVersionInfoKind kind, ITEVString* fileName, ITEVString** versionText, short* major,
                        short* minor, short* build, short* revision) {
  try {
    if (versionText == nullptr) return E_POINTER;
    ITEVComponentFactory* factory = detail::gComponentFactory;
    if (factory == nullptr) return KEO_E_NOT_INITIALIZED;
    // Created before the file is looked at, so each later failure leaves the caller an object to
    // release.
    tevInt32 result =
        factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, reinterpret_cast<void**>(versionText));
    if (result < 0) return result;
    if (*versionText == nullptr) return E_POINTER;

    // Converted in place: the caller's object holds wide characters afterwards.
    Text16 path;
    if (fileName != nullptr) {
      KEOString borrowed(fileName, 0);
      borrowed.ConvertTo(kTEVUnicodeTypeWCHAR);
      const unsigned short* wide = borrowed.GetWCHARString();
      if (wide == nullptr) return E_POINTER;
      // Copied because the wrapper ends with this block while the path is needed below.
      path = wide;
    }

    int numbers[4] = {0, 0, 0, 0};
    Text16 description;
    Text16 internalName;
    // A given name that is empty still names a file, never the executable.
    result = getWinFileVersion(fileName != nullptr ? path.c_str() : nullptr, &numbers[0], &numbers[1], &numbers[2],
                               &numbers[3], &description, &internalName);
    // Returning here keeps the caller's shorts untouched when the version cannot be read.
    if (result < 0) return result;
    short* const out[4] = {major, minor, build, revision};
    for (int i = 0; i < 4; ++i)
      if (out[i] != nullptr) *out[i] = LowBits(numbers[i]);

    const Text16 full = FormatNumbers("%d.%d.%d.%d", numbers[0], numbers[1], numbers[2], numbers[3]);
    // The format uses two of the four arguments; printf ignores the surplus zeros.
    const Text16 brief = FormatNumbers("%d.%d", numbers[0], numbers[1], 0, 0);
    Text16 chosen;
    switch (kind) {
      case kKEOVersionInfoFullVersion:
        chosen = full;
        break;
      case kKEOVersionInfoDescription:
        chosen = description;
        break;
      case kKEOVersionInfoDescriptionAndVersion:
        chosen = description;
        chosen.push_back(' ');
        chosen += full;
        break;
      case kKEOVersionInfoInternalName:
        chosen = internalName;
        break;
      default:
        chosen = brief;
        break;
    }
    // ReadText stops at the first zero, so the chosen text holds none inside and passes whole as a
    // zero-terminated string.
    const KEOString text = KEOStringUtils::CreateWCharKEOString(chosen.c_str(), -1);
    // A failed copy would leave the caller an empty text that looks like success.
    result = (*versionText)->AssignString(kTEVUnicodeTypeUTF16, text.InArg());
    if (result < 0) return result;
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

tevInt32 LogVersionInfo(KEOLogger* logger, ITEVString* name, ITEVString* fileName) {
  try {
    if (logger == nullptr || name == nullptr) return E_INVALIDARG;
    HostObjectRef<ITEVString> text;
    // A failure here is not returned: the line stays empty and is still written.
    const tevInt32 got =
        GetVersionInfo(kKEOVersionInfoDescriptionAndVersion, fileName, text.Put(), nullptr, nullptr, nullptr, nullptr);
    const unsigned char* line = kEmptyLine;
    tevInt32 read = S_OK;
    if (got >= 0) {
      if (!text) return E_POINTER;
      // Each step runs only if the one before succeeded, so the first failure is the one reported.
      // The text object is declared outside this block and is still held when the line is written.
      read = text->ConvertTo(kTEVUnicodeTypeUTF8);
      unsigned char* utf8 = nullptr;
      if (read >= 0) read = text->GetUTF8String(&utf8);
      if (read >= 0 && utf8 == nullptr) read = E_POINTER;
      if (read >= 0) line = utf8;
    }
    // The text is an argument, never the format: a '%' in a description is text.
    logger->Write(kTEVDebugLevelInfo, kLineFormat, line);
    // Success codes other than S_OK are folded into S_OK.
    return read < 0 ? read : S_OK;
  }
  KEO_CATCH_RETURN()
}

}  // namespace KEO
