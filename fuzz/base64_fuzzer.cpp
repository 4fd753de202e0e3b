// Fuzz target: base64 text to bytes (UTF8toOpaque) and the round trip back
// through the three writers (UTF8fromOpaque), with each codec this processor
// runs forced in turn; and every vector codec against the portable one.
//
// Input: a byte for the buffer writer's room, then bytes that are decoded as
// text (up to their first zero) and encoded as data.
//
// Properties: decoding reads the leading run of standard-alphabet characters
// and gives floor(6k / 8) bytes, those a plain decoder here gives, followed
// by a zero byte; encoding gives 4 * ceil(n / 3) characters of the alphabet
// and padding, the same in all three forms, and decodes back to the bytes;
// the buffer writer refuses a buffer too small for the text without writing
// to it, and never writes past the room it is given. Each codec encodes the
// bytes as the portable one does, and decodes as it does, into a buffer of
// exactly the room the contract allows and in place, and measures and
// decodes a zero-terminated text as UTF8toOpaque does; both the bytes as
// text and a text of mostly alphabet characters made from them (so that the
// vector loops run and meet stop characters anywhere).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOBase64.h"
#include "KEOUtilLib/internal/KEOBase64Codec.h"

namespace {

using keofuzz::Held;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(unsigned char c) {
  const char* at = c == 0 ? nullptr : std::strchr(kAlphabet, c);
  return at == nullptr ? -1 : static_cast<int>(at - kAlphabet);
}

std::vector<unsigned char> PlainDecode(const std::string& text) {
  std::vector<unsigned char> bytes;
  unsigned bits = 0, held = 0;
  for (unsigned char c : text) {
    const int value = ValueOf(c);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return bytes;
}

std::vector<unsigned char> Decode(const std::string& text) {
  unsigned char* data = nullptr;
  tevUInt32 count = 12345;
  FUZZ_CHECK(KEO::UTF8toOpaque(reinterpret_cast<const unsigned char*>(text.c_str()), data, count) ==
             S_OK);
  FUZZ_CHECK(data != nullptr && data[count] == 0);
  std::vector<unsigned char> bytes(data, data + count);
  operator delete(data);
  return bytes;
}

using KEO::detail::Base64Codec;

// Heap copies of exactly the size, so that AddressSanitizer sees any access
// past them.
std::vector<unsigned char> EncodeWith(const Base64Codec& codec,
                                      const std::vector<unsigned char>& bytes) {
  const std::vector<unsigned char> in(bytes);
  std::vector<unsigned char> text((bytes.size() + 2) / 3 * 4);
  codec.encode(in.data(), in.size(), text.data());
  return text;
}

std::vector<unsigned char> DecodeWith(const Base64Codec& codec,
                                      const std::vector<unsigned char>& text) {
  const std::vector<unsigned char> in(text);
  std::vector<unsigned char> out(text.size() * 6 / 8);
  const std::size_t written = codec.decode(in.data(), in.size(), out.data());
  FUZZ_CHECK(written <= out.size());
  out.resize(written);
  return out;
}

std::vector<unsigned char> DecodeInPlaceWith(const Base64Codec& codec,
                                             std::vector<unsigned char> text) {
  text.resize(codec.decode(text.data(), text.size(), text.data()));
  return text;
}

// The text to its first zero, measured and decoded as UTF8toOpaque does,
// from a heap block that ends at the zero.
std::vector<unsigned char> ScanAndDecodeWith(const Base64Codec& codec,
                                             const std::vector<unsigned char>& text) {
  const std::size_t length =
      static_cast<std::size_t>(std::find(text.begin(), text.end(), 0) - text.begin());
  std::vector<unsigned char> in(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  in.push_back(0);
  std::size_t measured = 0;
  const std::size_t count = codec.scan(in.data(), &measured);
  FUZZ_CHECK(measured == length && count <= length);
  std::vector<unsigned char> out(length * 6 / 8);
  out.resize(codec.decodeScanned(in.data(), count, out.data()));
  return out;
}

// Mostly alphabet characters, a byte of 250 or more a stop character.
std::vector<unsigned char> MostlyAlphabet(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> text;
  for (unsigned char byte : bytes)
    text.push_back(byte >= 250 ? byte : static_cast<unsigned char>(kAlphabet[byte & 63]));
  return text;
}

void CheckCodecsAgree(const Base64Codec* codecs, std::size_t count,
                      const std::vector<unsigned char>& bytes) {
  const Base64Codec& portable = codecs[0];
  const std::vector<unsigned char> encoded = EncodeWith(portable, bytes);
  const std::vector<unsigned char> texts[] = {bytes, MostlyAlphabet(bytes)};
  for (std::size_t i = 1; i < count; ++i) {
    FUZZ_CHECK(EncodeWith(codecs[i], bytes) == encoded);
    for (const std::vector<unsigned char>& text : texts) {
      const std::vector<unsigned char> expected = DecodeWith(portable, text);
      FUZZ_CHECK(DecodeWith(codecs[i], text) == expected);
      FUZZ_CHECK(DecodeInPlaceWith(codecs[i], text) == expected);
      FUZZ_CHECK(ScanAndDecodeWith(codecs[i], text) == ScanAndDecodeWith(portable, text));
    }
  }
}

// The interface's properties, with whichever codec is in use.
void CheckInterface(std::uint8_t room, const std::vector<unsigned char>& bytes) {
  // The bytes as text, to their first zero.
  const std::string text(reinterpret_cast<const char*>(bytes.data()),
                         std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
  FUZZ_CHECK(Decode(text) == PlainDecode(text));

  // The bytes as data: three writers, one text, which decodes back.
  const unsigned char* source = bytes.empty() ? nullptr : bytes.data();
  std::string encoded = "previous";
  FUZZ_CHECK(KEO::UTF8fromOpaque(source, static_cast<tevUInt32>(bytes.size()), encoded) == S_OK);
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  const std::size_t padding = (3 - bytes.size() % 3) % 3;
  for (std::size_t i = 0; i < encoded.size(); ++i)
    FUZZ_CHECK(i >= encoded.size() - padding ? encoded[i] == '=' : ValueOf(encoded[i]) >= 0);
  FUZZ_CHECK(Decode(encoded) == bytes);

  ITEVString* made = nullptr;
  FUZZ_CHECK(KEO::UTF8fromOpaque(source, static_cast<tevUInt32>(bytes.size()), &made) == S_OK);
  const Held<ITEVString> hostText(made);
  FUZZ_CHECK(made != nullptr && keofuzz::UTF8Of(made) == encoded);

  // The buffer form in a room of `room` bytes, with guard bytes after it.
  constexpr unsigned char kGuard = 0xA5;
  std::vector<unsigned char> buffer(std::size_t{room} + 16, kGuard);
  tevUInt32 count = room;
  const unsigned char* nonNull = bytes.empty() ? &room : bytes.data();
  const tevResult written =
      KEO::UTF8fromOpaque(nonNull, static_cast<tevUInt32>(bytes.size()), buffer.data(), count);
  if (encoded.size() <= room) {
    FUZZ_CHECK(written == S_OK && count == encoded.size());
    FUZZ_CHECK(std::memcmp(buffer.data(), encoded.data(), encoded.size()) == 0);
    for (std::size_t i = encoded.size(); i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuard);
  } else {
    FUZZ_CHECK(written == TYPE_E_BUFFERTOOSMALL && count == room);
    for (unsigned char byte : buffer) FUZZ_CHECK(byte == kGuard);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keofuzz::StartLibrary();
  keofuzz::Input input(data, size);
  const std::uint8_t room = input.Take<std::uint8_t>();
  const std::vector<unsigned char> bytes = input.Rest<unsigned char>();

  std::size_t count = 0;
  const Base64Codec* codecs = KEO::detail::Base64Codecs(&count);
  CheckCodecsAgree(codecs, count, bytes);
  for (std::size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(KEO::detail::ForceBase64Codec(codecs[i].name));
    CheckInterface(room, bytes);
  }
  KEO::detail::ForceBase64Codec(nullptr);
  return 0;
}
