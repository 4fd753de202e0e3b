// The logging service's formatter. Wide formats are parsed here, and each
// conversion but `%s` and `%c` is rewritten as a narrow one for snprintf, so
// numbers format exactly as in a UTF-8 format.

#include "TEVFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tev {
namespace {

// Builds UTF-8 text from printf-style formats in UTF-8, 16-bit or 32-bit units, and converts wide
// strings to UTF-8. A UTF-8 format goes whole to vsnprintf, while a wide one is walked by
// WideFormatter, which copies literal text and, at each percent sign, parses a Spec and converts
// it. Parse and Convert draw on one argument list, so they must take arguments strictly in format
// order: star width, star precision, then the value. Literal text and wide string arguments share
// the same decoding and encoding helpers.
constexpr tevUInt32 kReplacement = 0xFFFD;

void AppendCodePoint(std::string& out, tevUInt32 c) {
  // Surrogates and values above U+10FFFF are replaced first, so the branches below can only
  // produce well-formed UTF-8. For example, U+00E9 takes the two-byte branch and becomes C3 A9.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One code point from 16-bit text at `*i`, advancing past it.
tevUInt32 NextCodePoint(const unsigned short* text, std::size_t length, std::size_t* i) {
  const tevUInt32 unit = text[(*i)++];
  // The bound on *i keeps a high surrogate at the end of the text from reading past it. If the
  // next unit is not a low surrogate, it is left for the next call.
  if (unit >= 0xD800 && unit <= 0xDBFF && *i < length) {
    const tevUInt32 low = text[*i];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return unit;  // a lone surrogate becomes U+FFFD in AppendCodePoint
}

// Each unit is a whole code point here; the unused length keeps the call the same for both unit
// types in the templates.
tevUInt32 NextCodePoint(const tevUInt32* text, std::size_t, std::size_t* i) { return text[(*i)++]; }

template <class Unit>
std::size_t LengthOf(const Unit* text, std::size_t limit) {
  // The limit is tested before the unit is read, so a text cut by a precision needs no terminating
  // zero.
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// The limit counts units, not code points or bytes. A limit that splits a surrogate pair leaves a
// lone half, which comes out as U+FFFD.
template <class Unit>
std::string UnitsToUTF8(const Unit* text, std::size_t limit) {
  std::string out;
  if (text == nullptr) return out;
  const std::size_t length = LengthOf(text, limit);
  for (std::size_t i = 0; i < length;) AppendCodePoint(out, NextCodePoint(text, length, &i));
  return out;
}

std::string VFormat(const char* format, va_list arguments) {
  va_list measuring;
  // The measuring pass uses up the list it is given, so it runs on a copy and leaves the original
  // for the writing pass.
  va_copy(measuring, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (needed <= 0) return std::string();
  // One extra char holds the terminator, which the returned string leaves out: 42 under %d needs 2
  // chars and a buffer of 3.
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

// T must be the type that the spec's conversion and length modifier name, since snprintf reads the
// value by the spec alone.
template <class T>
std::string FormatOne(const std::string& spec, T value) {
  const int needed = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (needed <= 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
  return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

// Pads `text` (already UTF-8) to `width` code points.
std::string Pad(std::string text, int width, bool left) {
  std::size_t points = 0;
  // Counts the bytes that are not UTF-8 continuation bytes. U+00E9 is two bytes but one point, so
  // width 3 adds two spaces.
  for (unsigned char c : text) points += (c & 0xC0) != 0x80;
  if (width > 0 && points < static_cast<std::size_t>(width)) {
    const std::string fill(static_cast<std::size_t>(width) - points, ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

template <class Unit>
bool IsDigit(Unit c) {
  return c >= '0' && c <= '9';
}

template <class Unit>
bool IsOneOf(Unit c, const char* set) {
  // Zero is excluded because strchr would match the set's own terminator. Units from 0x80 up are
  // excluded because strchr narrows to char: U+0125 would pass for 0x25, the percent sign.
  return c != 0 && c < 0x80 && std::strchr(set, static_cast<int>(c)) != nullptr;
}

// One conversion specification, parsed from a wide format.
struct Spec {
  std::string flags;
  int width = 0;
  // A negative precision means none was given, while 0 is a real precision; for the width, 0 means
  // none.
  int precision = -1;
  std::string length;
  char conversion = 0;
  bool Left() const { return flags.find('-') != std::string::npos; }
  // Flags "-", width 8, precision 2 and conversion f give "%-8.2f".
  std::string Narrow() const {
    std::string spec = "%" + flags;
    if (width > 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    return spec + length + conversion;
  }
};

template <class Unit>
class WideFormatter {
 public:
  WideFormatter(const Unit* format, va_list arguments) : mFormat(format) {
    // Works on its own copy, ended in the destructor, so the caller's list is not advanced.
    // Copying the object is disabled because a va_list may only be duplicated with va_copy.
    va_copy(mArguments, arguments);
  }
  ~WideFormatter() { va_end(mArguments); }
  WideFormatter(const WideFormatter&) = delete;
  WideFormatter& operator=(const WideFormatter&) = delete;

  std::string Run() {
    std::string out;
    if (mFormat == nullptr) return out;
    const std::size_t length = LengthOf(mFormat, std::string::npos);
    std::size_t i = 0;
    while (i < length) {
      if (mFormat[i] != '%') {
        AppendCodePoint(out, NextCodePoint(mFormat, length, &i));
        continue;
      }
      const std::size_t start = i++;
      Spec spec;
      if (!Parse(length, &i, &spec)) {
        // A specification that does not parse is written as it stands, up to the unit that stopped
        // it, which is then read as ordinary text: "%5y" gives "%5" and then "y". Any star
        // argument already taken stays taken.
        out += UnitsToUTF8(mFormat + start, i - start);
        continue;
      }
      out += Convert(spec);
    }
    return out;
  }

 private:
  bool Parse(std::size_t length, std::size_t* i, Spec* spec) {
    // Reads past the end give 0, which IsOneOf rejects, so the parsing stops at the end of the
    // format.
    auto at = [&](std::size_t k) -> Unit { return k < length ? mFormat[k] : Unit(0); };
    while (IsOneOf(at(*i), "-+ #0"))
      spec->flags += static_cast<char>(mFormat[(*i)++]);
    if (at(*i) == '*') {
      ++*i;
      spec->width = va_arg(mArguments, int);
      // As in printf, a negative star width means left alignment: -5 becomes the flag "-" and
      // width 5.
      if (spec->width < 0) {
        spec->flags += '-';
        spec->width = -spec->width;
      }
    } else {
      spec->width = Number(length, i);
    }
    if (at(*i) == '.') {
      ++*i;
      if (at(*i) == '*') {
        ++*i;
        spec->precision = va_arg(mArguments, int);
      } else {
        // A point without digits gives precision 0, because Number returns 0 when it finds none.
        spec->precision = Number(length, i);
      }
    }
    while (IsOneOf(at(*i), "hljztL"))
      spec->length += static_cast<char>(mFormat[(*i)++]);
    const Unit conversion = at(*i);
    // The letter n is not in the set, so %n comes out as literal text and takes no argument.
    if (!IsOneOf(conversion, "diouxXeEfFgGaAcspC%")) return false;
    spec->conversion = static_cast<char>(conversion);
    ++*i;
    return true;
  }

  int Number(std::size_t length, std::size_t* i) {
    int value = 0;
    // Stopping once the value reaches 100000 keeps it at 999999 or less, so the int cannot
    // overflow. Digits left over then make Parse fail, and the specification is printed as text.
    while (*i < length && IsDigit(mFormat[*i]) && value < 100000)
      value = value * 10 + static_cast<int>(mFormat[(*i)++] - '0');
    return value;
  }

  std::string Convert(const Spec& spec) {
    switch (spec.conversion) {
      case '%':
        return "%";
      case 'c':
      case 'C': {
        std::string text;
        // Narrower character types arrive promoted to int, so one read serves them all. A lone
        // surrogate becomes U+FFFD.
        AppendCodePoint(text, static_cast<tevUInt32>(va_arg(mArguments, unsigned int)));
        return Pad(text, spec.width, spec.Left());
      }
      case 's': {
        const std::size_t limit =
            spec.precision < 0 ? std::string::npos : static_cast<std::size_t>(spec.precision);
        std::string text;
        // Only %hs takes a char string, whose bytes are copied unchanged; other lengths take a
        // string of the format's own unit type. The precision limits units of that string, or
        // bytes for %hs, and does not shorten "(null)".
        if (spec.length == "h") {
          const char* narrow = va_arg(mArguments, const char*);
          text = narrow == nullptr ? "(null)" : std::string(narrow, LengthOf(narrow, limit));
        } else {
          const Unit* wide = va_arg(mArguments, const Unit*);
          text = wide == nullptr ? "(null)" : UnitsToUTF8(wide, limit);
        }
        return Pad(text, spec.width, spec.Left());
      }
      case 'p':
        return FormatOne(spec.Narrow(), va_arg(mArguments, void*));
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        // A long double must be read as its own type, whereas a float argument arrives promoted to
        // double.
        if (spec.length == "L") return FormatOne(spec.Narrow(), va_arg(mArguments, long double));
        return FormatOne(spec.Narrow(), va_arg(mArguments, double));
      case 'd': case 'i':
        return Signed(spec);
      // Parse lets only o, u, x and X reach this case.
      default:
        return Unsigned(spec);
    }
  }

  // Each branch must read the type its modifier promises, or this argument and those after it
  // would be misread.
  std::string Signed(const Spec& spec) {
    const std::string& l = spec.length;
    if (l == "ll") return FormatOne(spec.Narrow(), va_arg(mArguments, long long));
    if (l == "l") return FormatOne(spec.Narrow(), va_arg(mArguments, long));
    if (l == "j") return FormatOne(spec.Narrow(), va_arg(mArguments, std::intmax_t));
    if (l == "z") return FormatOne(spec.Narrow(), va_arg(mArguments, std::ptrdiff_t));
    if (l == "t") return FormatOne(spec.Narrow(), va_arg(mArguments, std::ptrdiff_t));
    return FormatOne(spec.Narrow(), va_arg(mArguments, int));  // hh and h promote to int
  }

  std::string Unsigned(const Spec& spec) {
    const std::string& l = spec.length;
    if (l == "ll") return FormatOne(spec.Narrow(), va_arg(mArguments, unsigned long long));
    if (l == "l") return FormatOne(spec.Narrow(), va_arg(mArguments, unsigned long));
    if (l == "j") return FormatOne(spec.Narrow(), va_arg(mArguments, std::uintmax_t));
    if (l == "z") return FormatOne(spec.Narrow(), va_arg(mArguments, std::size_t));
    if (l == "t") return FormatOne(spec.Narrow(), va_arg(mArguments, std::size_t));
    return FormatOne(spec.Narrow(), va_arg(mArguments, unsigned int));
  }

  const Unit* mFormat;
  va_list mArguments;
};

}  // namespace

// The caller's list is used up by the writing pass, so it must not be read again afterwards
// without a fresh va_start or va_copy.
std::string FormatUTF8(const unsigned char* format, va_list arguments) {
  if (format == nullptr) return std::string();
  return VFormat(reinterpret_cast<const char*>(format), arguments);
}

std::string FormatUTF16(const unsigned short* format, va_list arguments) {
  return WideFormatter<unsigned short>(format, arguments).Run();
}

std::string FormatUTF32(const tevUInt32* format, va_list arguments) {
  return WideFormatter<tevUInt32>(format, arguments).Run();
}

// Stops at the first zero or after `limit` units, whichever comes first; null text gives an empty
// string.
std::string ToUTF8(const unsigned short* text, std::size_t limit) { return UnitsToUTF8(text, limit); }

std::string ToUTF8(const tevUInt32* text, std::size_t limit) { return UnitsToUTF8(text, limit); }

}  // namespace tev
