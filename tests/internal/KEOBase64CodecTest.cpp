// Every base64 implementation this processor runs, held against the portable
// one: random data across the vector block and round sizes, every byte value
// at positions inside and across vector blocks as a stop character, and
// decoding both in place and into an output of exactly the decoded length (so
// that AddressSanitizer sees any store past it). Then the public functions
// with each implementation forced in turn, against the portable one and the
// RFC 4648 vectors.

#include "KEOUtilLib/internal/KEOBase64Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOBase64.h"
#include "support/Base64Vectors.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

struct Scanned {
  std::size_t length;
  Bytes bytes;
};

// Scans and decodes `text` with a zero after it, placed `offset` bytes into
// a heap block that ends at the zero, so that every start within a vector
// block is tried as `offset` varies.
Scanned ScanAndDecode(const Base64Codec& codec, const Bytes& text, std::size_t offset) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[offset + text.size() + 1]);
  unsigned char* const at = block.get() + offset;
  std::fill(block.get(), at, 'A');
  std::copy(text.begin(), text.end(), at);
  at[text.size()] = 0;
  Scanned scanned{0, Bytes(text.size() * 6 / 8)};
  const std::size_t count = codec.scan(at, &scanned.length);
  EXPECT_LE(count, scanned.length);
  scanned.bytes.resize(codec.decodeScanned(at, count, scanned.bytes.data()));
  return scanned;
}

TEST(KEOBase64Codec, ThePortableCodecComesFirstAndTheBestIsListed) {
  const std::vector<Base64Codec> codecs = Codecs();
  ASSERT_FALSE(codecs.empty());
  EXPECT_EQ(std::string(codecs.front().name), "portable");
  EXPECT_EQ(std::string(KEO::detail::Base64Best().name), codecs.back().name);
}

// Every length up to `last`, then the `more` ones.
std::vector<std::size_t> Lengths(std::size_t last, std::initializer_list<std::size_t> more) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= last; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), more);
  return lengths;
}

Bytes RandomBytes(std::mt19937& generator, std::size_t length) {
  Bytes data(length);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(generator());
  return data;
}

TEST(KEOBase64Codec, EveryCodecAgreesOnRandomData) {
  const std::vector<Base64Codec> codecs = Codecs();
  std::mt19937 generator(7);
  // Past two rounds of the widest loops (192 bytes in, 256 characters out).
  for (std::size_t length : Lengths(600, {1000, 4095, 4096, 4097, 100003})) {
    const Bytes data = RandomBytes(generator, length);
    const Bytes expected = Encode(codecs.front(), data);
    for (const Base64Codec& codec : codecs) {
      const Bytes text = Encode(codec, data);
      ASSERT_EQ(text, expected) << codec.name << " encoding " << length << " bytes";
      ASSERT_EQ(DecodeApart(codec, text), data) << codec.name << " decoding " << length;
      ASSERT_EQ(DecodeInPlace(codec, text), data) << codec.name << " in place " << length;
      const Scanned scanned = ScanAndDecode(codec, text, length % 64);
      ASSERT_EQ(scanned.length, text.size()) << codec.name << " measuring " << length;
      ASSERT_EQ(scanned.bytes, data) << codec.name << " scanned " << length;
    }
  }
}

TEST(KEOBase64Codec, EveryCodecStopsWhereThePortableOneStops) {
  const std::vector<Base64Codec> codecs = Codecs();
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  const Bytes text = Encode(codecs.front(), data);  // 800 characters, no padding
  // Inside and at the edges of 32- and 64-character blocks, in each block of
  // a first and a second round, and in the tails.
  for (std::size_t position : {0u, 1u, 3u, 31u, 32u, 33u, 63u, 64u, 100u, 155u, 156u, 199u, 200u,
                               255u, 256u, 300u, 383u, 511u, 512u, 700u, 760u, 799u}) {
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
      const std::size_t length = value == 0 ? position : changed.size();
      const std::size_t offset = (position + static_cast<std::size_t>(value)) % 64;
      for (const Base64Codec& codec : codecs) {
        ASSERT_EQ(DecodeApart(codec, changed), expected)
            << codec.name << " with byte " << value << " at " << position;
        ASSERT_EQ(DecodeInPlace(codec, changed), expected)
            << codec.name << " in place with byte " << value << " at " << position;
        const Scanned scanned = ScanAndDecode(codec, changed, offset);
        ASSERT_EQ(scanned.length, length) << codec.name << " measuring, " << position;
        ASSERT_EQ(scanned.bytes, expected)
            << codec.name << " scanned with byte " << value << " at " << position;
      }
    }
  }
}

#if defined(__unix__)
// A scan reads whole aligned blocks, past the zero: texts whose zero is the
// last byte before a page that cannot be read show that it never reads into
// the next page, whatever the text's length and start.
TEST(KEOBase64Codec, ScansStopAtThePageThatHoldsTheZero) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  unsigned char* const pages = static_cast<unsigned char*>(mapped);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  std::memset(pages, 'Q', page);
  pages[page - 1] = 0;
  for (std::size_t length = 0; length < 1100; ++length) {
    const unsigned char* const text = pages + page - 1 - length;
    for (const Base64Codec& codec : Codecs()) {
      std::size_t measured = 0;
      const std::size_t stop = codec.scan(text, &measured);
      ASSERT_EQ(measured, length) << codec.name;
      ASSERT_LE(stop, length) << codec.name;
    }
  }
  munmap(mapped, 2 * page);
}
#endif

// The vector codecs where an x86 processor runs them; elsewhere (ARM64
// among them) the portable codec alone.
TEST(KEOBase64Codec, TheProcessorsCodecsAreListed) {
  std::vector<std::string> names;
  for (const Base64Codec& codec : Codecs()) names.push_back(codec.name);
  std::vector<std::string> expected = {"portable"};
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2")) expected.push_back("avx2");
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi"))
    expected.push_back("avx512vbmi");
#endif
  EXPECT_EQ(names, expected);
}

// Forces one codec for a test; the best one again afterwards.
class KEOBase64Forced : public ::testing::Test {
 protected:
  void TearDown() override { KEO::detail::ForceBase64Codec(nullptr); }
};

TEST_F(KEOBase64Forced, TheSwitchChoosesWhatThePublicFunctionsUse) {
  for (const Base64Codec& codec : Codecs()) {
    ASSERT_TRUE(KEO::detail::ForceBase64Codec(codec.name));
    EXPECT_STREQ(KEO::detail::Base64InUse().name, codec.name);
  }
  EXPECT_FALSE(KEO::detail::ForceBase64Codec("no such codec"));
  EXPECT_STREQ(KEO::detail::Base64InUse().name, Codecs().back().name);
  ASSERT_TRUE(KEO::detail::ForceBase64Codec(nullptr));
  EXPECT_STREQ(KEO::detail::Base64InUse().name, KEO::detail::Base64Best().name);
}

std::string EncodeString(const Bytes& data) {
  std::string text = "previous content";
  EXPECT_EQ(KEO::UTF8fromOpaque(data.data(), static_cast<tevUInt32>(data.size()), text), S_OK);
  return text;
}

std::string EncodeBuffer(const Bytes& data) {
  const unsigned char none = 0;
  std::string text(KEO::Base64TextLength(static_cast<tevUInt32>(data.size())), '#');
  tevUInt32 count = static_cast<tevUInt32>(text.size());
  EXPECT_EQ(KEO::UTF8fromOpaque(data.empty() ? &none : data.data(),
                                static_cast<tevUInt32>(data.size()),
                                reinterpret_cast<unsigned char*>(&text[0]), count),
            S_OK);
  EXPECT_EQ(count, text.size());
  return text;
}

// The decoded bytes, checked to be followed by a zero.
Bytes DecodeText(const std::string& text) {
  unsigned char* data = nullptr;
  tevUInt32 count = 0;
  EXPECT_EQ(KEO::UTF8toOpaque(reinterpret_cast<const unsigned char*>(text.c_str()), data, count),
            S_OK);
  if (data == nullptr) return Bytes();
  EXPECT_EQ(data[count], 0);
  Bytes bytes(data, data + count);
  ::operator delete(data);
  return bytes;
}

TEST_F(KEOBase64Forced, Rfc4648VectorsOnEveryPath) {
  for (const Base64Codec& codec : Codecs()) {
    ASSERT_TRUE(KEO::detail::ForceBase64Codec(codec.name));
    for (const keotest::Base64Vector& vector : keotest::kRfc4648Vectors) {
      const Bytes data(vector.data, vector.data + std::strlen(vector.data));
      EXPECT_EQ(EncodeString(data), vector.text) << codec.name;
      EXPECT_EQ(EncodeBuffer(data), vector.text) << codec.name;
      EXPECT_EQ(DecodeText(vector.text), data) << codec.name << ' ' << vector.text;
    }
  }
}

TEST_F(KEOBase64Forced, EveryPathMatchesThePortableCodecThroughThePublicFunctions) {
  const Base64Codec portable = Codecs().front();
  std::mt19937 generator(11);
  // The string form's pieces, and sizes of many rounds.
  for (std::size_t length : Lengths(300, {6143, 6144, 6145, 12289, 65537})) {
    const Bytes data = RandomBytes(generator, length);
    const Bytes encoded = Encode(portable, data);
    const std::string expected(encoded.begin(), encoded.end());
    // The same text cut short by a stop character near its end.
    std::string stopped = expected;
    if (!stopped.empty()) stopped[stopped.size() * 7 / 8] = '\n';
    const Bytes stoppedBytes = DecodeApart(portable, Bytes(stopped.begin(), stopped.end()));
    for (const Base64Codec& codec : Codecs()) {
      ASSERT_TRUE(KEO::detail::ForceBase64Codec(codec.name));
      ASSERT_EQ(EncodeString(data), expected) << codec.name << ", " << length << " bytes";
      ASSERT_EQ(EncodeBuffer(data), expected) << codec.name << ", " << length << " bytes";
      ASSERT_EQ(DecodeText(expected), data) << codec.name << ", " << length << " bytes";
      ASSERT_EQ(DecodeText(stopped), stoppedBytes) << codec.name << ", " << length << " stopped";
    }
  }
}

}  // namespace
