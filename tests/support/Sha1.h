// A plain SHA-1 (FIPS 180-4) of the tests' own, to recompute identifiers
// apart from the digest object and the platform's crypto library it uses.
//
//   unsigned char hash[20];
//   keotest::Sha1(bytes, count, hash);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keotest {

// Hashes a whole buffer in one go: a padded copy is cut into 64-byte blocks, each block is mixed
// into five running 32-bit words, and these become the 20 output bytes. Additions wrap modulo
// 2^32, as the algorithm requires.
inline void Sha1(const unsigned char* data, std::size_t count, unsigned char (&hash)[20]) {
  std::vector<unsigned char> message(data, data + count);
  // Zeros stop at 56 modulo 64 to leave 8 bytes for the length. For 3 bytes that makes one block;
  // for 56, padding runs on to 120 and makes two.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  // Widened before multiplying, so a 32-bit size_t cannot overflow.
  const std::uint64_t bits = static_cast<std::uint64_t>(count) * 8;
  for (int shift = 56; shift >= 0; shift -= 8)
    message.push_back(static_cast<unsigned char>(bits >> shift));

  auto rotate = [](std::uint32_t value, int by) { return (value << by) | (value >> (32 - by)); };
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{message[block + 4 * i]} << 24) |
             (std::uint32_t{message[block + 4 * i + 1]} << 16) |
             (std::uint32_t{message[block + 4 * i + 2]} << 8) | message[block + 4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  // Writes the words high byte first: byte 5 is h[1] shifted right by 16.
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace keotest
