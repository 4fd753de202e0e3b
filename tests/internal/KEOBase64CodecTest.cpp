// Every base64 implementation this processor runs, held against the portable
// one: random data across the vector block sizes, every byte value at
// positions inside and across vector blocks as a stop character, and decoding
// both in place and into an output of exactly the decoded length (so that
// AddressSanitizer sees any store past it).

#include "KEOUtilLib/internal/KEOBase64Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using KEO::detail::Base64Codec;
using Bytes = std::vector<unsigned char>;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<Base64Codec> Codecs() {
  std::size_t count = 0;
  const Base64Codec* codecs = KEO::detail::Base64Codecs(&count);
  return std::vector<Base64Codec>(codecs, codecs + count);
}

Bytes Encode(const Base64Codec& codec, const Bytes& data) {
  Bytes text((data.size() + 2) / 3 * 4);
  codec.encode(data.data(), data.size(), text.data());
  return text;
}

// Decodes into a heap block of exactly floor(6 x length / 8) bytes.
Bytes DecodeApart(const Base64Codec& codec, const Bytes& text) {
  const std::size_t room = text.size() * 6 / 8;
  std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
  const std::size_t written = codec.decode(text.data(), text.size(), out.get());
  return Bytes(out.get(), out.get() + written);
}

Bytes DecodeInPlace(const Base64Codec& codec, Bytes text) {
  const std::size_t written = codec.decode(text.data(), text.size(), text.data());
  text.resize(written);
  return text;
}

TEST(KEOBase64Codec, ThePortableCodecComesFirstAndTheBestIsListed) {
  const std::vector<Base64Codec> codecs = Codecs();
  ASSERT_FALSE(codecs.empty());
  EXPECT_EQ(std::string(codecs.front().name), "portable");
  EXPECT_EQ(std::string(KEO::detail::Base64Best().name), codecs.back().name);
}

TEST(KEOBase64Codec, EveryCodecAgreesOnRandomData) {
  const std::vector<Base64Codec> codecs = Codecs();
  std::mt19937 generator(7);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (std::size_t length : {1000u, 4095u, 4096u, 4097u, 100003u}) lengths.push_back(length);
  for (std::size_t length : lengths) {
    Bytes data(length);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(generator());
    const Bytes expected = Encode(codecs.front(), data);
    for (const Base64Codec& codec : codecs) {
      const Bytes text = Encode(codec, data);
      ASSERT_EQ(text, expected) << codec.name << " encoding " << length << " bytes";
      ASSERT_EQ(DecodeApart(codec, text), data) << codec.name << " decoding " << length;
      ASSERT_EQ(DecodeInPlace(codec, text), data) << codec.name << " in place " << length;
    }
  }
}

TEST(KEOBase64Codec, EveryCodecStopsWhereThePortableOneStops) {
  const std::vector<Base64Codec> codecs = Codecs();
  Bytes data(150);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  const Bytes text = Encode(codecs.front(), data);  // 200 characters, no padding
  for (std::size_t position : {0u, 1u, 3u, 31u, 32u, 33u, 63u, 100u, 155u, 156u, 199u}) {
    for (int value = 0; value < 256; ++value) {
      Bytes changed = text;
      changed[position] = static_cast<unsigned char>(value);
      // A stop character leaves the bytes its predecessors make; a character
      // of the alphabet leaves the full length, its bits as the portable
      // codec places them.
      const bool stops = value == 0 || std::strchr(kAlphabet, value) == nullptr;
      const Bytes expected =
          stops ? Bytes(data.begin(), data.begin() + position * 6 / 8)
                : DecodeApart(codecs.front(), changed);
      if (!stops) {
        ASSERT_EQ(expected.size(), data.size());
      }
      for (const Base64Codec& codec : codecs) {
        ASSERT_EQ(DecodeApart(codec, changed), expected)
            << codec.name << " with byte " << value << " at " << position;
        ASSERT_EQ(DecodeInPlace(codec, changed), expected)
            << codec.name << " in place with byte " << value << " at " << position;
      }
    }
  }
}

}  // namespace
