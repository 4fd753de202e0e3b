// keoutil value TYPE VALUE: a typed host value made from the words given and
// written by the library as text, as a plug-in shows a value of the host.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOValueText.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "TEVReferenceHost.h"

namespace keoutil {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the value's own memory, so the bytes are in the machine's order and layout. T must be
// trivially copyable, since memcpy runs no constructors.
template <class T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Whole-word readers: the text must be the number and nothing else.
bool ReadSigned(const std::string& text, long long low, long long high, long long* value) {
  // Without this test an empty word would pass as 0: strtoll converts nothing and leaves `end` on
  // the terminating zero.
  if (text.empty()) return false;
  // strtoll sets errno to ERANGE on overflow but never clears it, so an older error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  // The range test catches what fits a long long but not the target type: 2147483648 is read
  // without error, then refused for int32. For "12x", `end` stops at the x and the word is
  // refused.
  return errno == 0 && *end == '\0' && *value >= low && *value <= high;
}

// The first character must be a digit because strtoull accepts a minus sign and wraps the result:
// "-1" would otherwise become the largest 64-bit number. A leading plus sign or space is refused
// too.
bool ReadUnsigned(const std::string& text, unsigned long long high, unsigned long long* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && *value <= high;
}

// Takes whatever strtod takes, so exponents such as 1e3 are read, while 1e999 overflows, sets
// errno and is refused.
bool ReadDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0';
}

// Gives 0 to 15 for a digit of either case, so 'c' and 'C' are both 12, and -1 for other
// characters, which MakeOpaque tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of each kind as the reference host lays them out, or false when
// the text does not say a value of the kind.
using Maker = bool (*)(const std::string&, Bytes*);

bool MakeDouble(const std::string& text, Bytes* bytes) {
  double value = 0;
  if (!ReadDouble(text, &value)) return false;
  *bytes = BytesOf(value);
  return true;
}

bool MakeInt32(const std::string& text, Bytes* bytes) {
  long long value = 0;
  // The limits make the cast below lossless.
  if (!ReadSigned(text, std::numeric_limits<tevInt32>::min(), std::numeric_limits<tevInt32>::max(),
                  &value))
    return false;
  *bytes = BytesOf(static_cast<tevInt32>(value));
  return true;
}

bool MakeUInt32(const std::string& text, Bytes* bytes) {
  unsigned long long value = 0;
  if (!ReadUnsigned(text, std::numeric_limits<tevUInt32>::max(), &value)) return false;
  *bytes = BytesOf(static_cast<tevUInt32>(value));
  return true;
}

bool MakeInt64(const std::string& text, Bytes* bytes) {
  long long value = 0;
  // These limits span the whole type, so a number too large is caught by the errno test in
  // ReadSigned, not by the comparison.
  if (!ReadSigned(text, std::numeric_limits<tevInt64>::min(), std::numeric_limits<tevInt64>::max(),
                  &value))
    return false;
  *bytes = BytesOf(static_cast<tevInt64>(value));
  return true;
}

bool MakeUInt64(const std::string& text, Bytes* bytes) {
  unsigned long long value = 0;
  if (!ReadUnsigned(text, std::numeric_limits<tevUInt64>::max(), &value)) return false;
  *bytes = BytesOf(static_cast<tevUInt64>(value));
  return true;
}

// "true", "false", or the 32-bit number itself (only 1 is true).
bool MakeBool(const std::string& text, Bytes* bytes) {
  if (text == "true" || text == "false") {
    *bytes = BytesOf(static_cast<tevInt32>(text == "true" ? 1 : 0));
    return true;
  }
  // Numbers other than 0 and 1 are kept as given and not folded to 1, so the library receives
  // exactly the number typed.
  return MakeInt32(text, bytes);
}

// Lays out a length, the text and a zero byte. The length does not count the zero: "Man" has
// length 3 and takes 4 + 3 + 1 = 8 bytes. Empty text is valid and gives length 0 and the zero
// alone.
bool MakeString(const std::string& text, Bytes* bytes) {
  const tevUInt32 length = static_cast<tevUInt32>(text.size());
  *bytes = BytesOf(length);
  bytes->insert(bytes->end(), text.begin(), text.end());
  bytes->push_back(0);
  return true;
}

// Hexadecimal digits, two a byte: 4d616e is "Man".
bool MakeOpaque(const std::string& text, Bytes* bytes) {
  // An odd count would leave the last digit without a partner and make text[i + 1] below read past
  // the digits.
  if (text.size() % 2 != 0) return false;
  Bytes payload;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "4d", 4 * 16 + 13 = 77, the byte of "M".
    payload.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  *bytes = BytesOf(static_cast<tevUInt32>(payload.size()));
  // Unlike a string, the payload gets no closing zero; only the count in front tells where it
  // ends.
  bytes->insert(bytes->end(), payload.begin(), payload.end());
  return true;
}

// "x,y".
bool MakePoint(const std::string& text, Bytes* bytes) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  _wpx2Point2D point{};
  // The split is at the first comma, so "1,2,3" leaves "2,3" for y, where ReadDouble stops at the
  // second comma and refuses it. A missing half, as in "1,", is refused as empty.
  if (!ReadDouble(text.substr(0, comma), &point.x) || !ReadDouble(text.substr(comma + 1), &point.y))
    return false;
  *bytes = BytesOf(point);
  return true;
}

// `type` points to the library's identifier for the kind, `make` builds the matching bytes, and
// `form` completes both the help text and the error message. The two must agree, since the bytes
// are handed over under that identifier.
struct ValueKind {
  const char* name;
  const _tevUID* type;
  Maker make;
  const char* form;
};

// The one list of kinds: the help, the accepted names and the lookup in Run all loop over it, so a
// new row is enough to add a kind.
const ValueKind kValueKinds[] = {
    {"double", &kTEVValueTypeDouble, MakeDouble, "a number"},
    {"int32", &kTEVValueTypeInt32, MakeInt32, "a signed 32-bit number"},
    {"uint32", &kTEVValueTypeUInt32, MakeUInt32, "an unsigned 32-bit number"},
    {"int64", &kTEVValueTypeInt64, MakeInt64, "a signed 64-bit number"},
    {"uint64", &kTEVValueTypeUInt64, MakeUInt64, "an unsigned 64-bit number"},
    {"bool", &kTEVValueTypeBool, MakeBool, "true, false or a 32-bit number"},
    {"string", &kTEVValueTypeString, MakeString, "any text"},
    {"opaque", &kTEVValueTypeOpaque, MakeOpaque, "hexadecimal bytes"},
    {"point", &kTEVValueTypePoint2D, MakePoint, "x,y"},
};

struct ValueOptions {
  std::string kind;
  std::string text;
};

int Run(const ValueOptions& options) {
  // Never null after the loop when the command line was parsed, because TYPE is checked against
  // the names of this same table.
  const ValueKind* kind = nullptr;
  for (const ValueKind& candidate : kValueKinds)
    if (options.kind == candidate.name) kind = &candidate;

  Bytes bytes;
  // The text is checked before the library is started, so a mistyped value is reported without
  // needing it.
  if (!kind->make(options.text, &bytes))
    return Fail("value", "'" + options.text + "' is not " + kind->form, E_INVALIDARG);
  StartedLibrary library;
  if (library.Result() < 0) return library.ReportFailure("value");
  ITEVValue* value =
      TEVCreateValue(*kind->type, bytes.data(), static_cast<tevUInt32>(bytes.size()));
  if (value == nullptr) return Fail("value", "no value object", E_OUTOFMEMORY);

  // The library takes the buffer as 256 bytes and may fill all of them
  // without a terminating zero (long strings, base64): one spare zero ends
  // the text for printing.
  unsigned char buffer[257] = {};
  tevUInt32 count = 256;
  const tevResult result = KEO::UTF8fromITEVValue(value, buffer, count);
  // Released before the result is tested, so the value is let go on failure as well.
  value->Release();
  if (result < 0) return Fail("value", "cannot write the " + options.kind + " as text", result);
  std::printf("%s\n", reinterpret_cast<const char*>(buffer));
  return 0;
}

}  // namespace

void AddValueCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "value", "Print a typed host value as the library writes it: value point 1,-2");
  auto options = std::make_shared<ValueOptions>();
  std::string kinds;
  std::vector<std::string> names;
  for (const ValueKind& kind : kValueKinds) {
    // Builds "double (a number), int32 (a signed 32-bit number), ..." with a comma before each
    // kind but the first.
    kinds += std::string(kinds.empty() ? "" : ", ") + kind.name + " (" + kind.form + ")";
    names.push_back(kind.name);
  }
  command->add_option("TYPE", options->kind, "One of: " + kinds)
      ->required()
      ->check(CLI::IsMember(names));
  command->add_option("VALUE", options->text, "The value in the type's form")->required();
  OnRun(command, [options]() { return Run(*options); });
}

}  // namespace keoutil
