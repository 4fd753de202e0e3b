// The identifier the reference host's digest object should give for some
// bytes, computed here from its definition (RFC 9562 version 5 over the
// host's namespace) with the tests' own SHA-1, apart from the digest object.
//
//   EXPECT_EQ(keotest::UIDText(id), keotest::UIDText(keotest::ExpectedIdentifier("abc")));
#pragma once

#include <cstring>
#include <string>

#include "KEOUtilLib/host/TEVTypes.h"
#include "support/Sha1.h"

namespace keotest {

inline _aafUID_t ExpectedIdentifier(const std::string& data) {
  static const unsigned char kNamespace[16] = {0x02, 0xef, 0xb8, 0x37, 0xaf, 0x4f, 0x46, 0x61,
                                               0x86, 0xdc, 0x25, 0xcb, 0x51, 0x8c, 0xe4, 0xa6};
  std::string input(reinterpret_cast<const char*>(kNamespace), 16);
  input += data;
  unsigned char hash[20];
  Sha1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), hash);
  hash[6] = static_cast<unsigned char>((hash[6] & 0x0F) | 0x50);
  hash[8] = static_cast<unsigned char>((hash[8] & 0x3F) | 0x80);
  _aafUID_t id{};
  id.Data1 = (tevUInt32{hash[0]} << 24) | (tevUInt32{hash[1]} << 16) | (tevUInt32{hash[2]} << 8) |
             hash[3];
  id.Data2 = static_cast<unsigned short>((hash[4] << 8) | hash[5]);
  id.Data3 = static_cast<unsigned short>((hash[6] << 8) | hash[7]);
  std::memcpy(id.Data4, hash + 8, 8);
  return id;
}

}  // namespace keotest
