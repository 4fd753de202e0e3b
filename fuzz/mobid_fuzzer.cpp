// Fuzz target: GetMobIDFromString.
//
// Input: the text, handed over zero-terminated in an allocation of exactly
// its length plus the terminator.
//
// Properties: a text shorter than 64 characters is E_INVALIDARG with the
// MobID untouched and nothing past its end read; any other text fills the
// fields from the digit pairs and groups at their fixed places, a character
// that is not a hexadecimal digit counting as 0 (the library's documented
// choice), read here by a plain decoder; what follows character 64 is never
// looked at.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "KEOUtilLib/KEOIdentifiers.h"

namespace {

unsigned Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

unsigned Hex(const char* text, int digits) {
  unsigned value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + Digit(text[i]);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size != 0) std::memcpy(text.get(), data, size);
  text[size] = 0;
  _aafMobID_t mobID;
  std::memset(&mobID, 0x5A, sizeof mobID);
  const _aafMobID_t before = mobID;
  const tevResult code = KEO::GetMobIDFromString(text.get(), &mobID);
  if (std::strlen(text.get()) < 64) {
    FUZZ_CHECK(code == E_INVALIDARG && std::memcmp(&mobID, &before, sizeof mobID) == 0);
    return 0;
  }
  FUZZ_CHECK(code == S_OK);
  const char* t = text.get();
  for (int i = 0; i < 12; ++i) FUZZ_CHECK(mobID.SMPTELabel[i] == Hex(t + 2 * i, 2));
  FUZZ_CHECK(mobID.length == Hex(t + 24, 2));
  FUZZ_CHECK(mobID.instanceHigh == Hex(t + 26, 2));
  FUZZ_CHECK(mobID.instanceMid == Hex(t + 28, 2));
  FUZZ_CHECK(mobID.instanceLow == Hex(t + 30, 2));
  FUZZ_CHECK(mobID.material.Data1 == Hex(t + 32, 8));
  FUZZ_CHECK(mobID.material.Data2 == Hex(t + 40, 4));
  FUZZ_CHECK(mobID.material.Data3 == Hex(t + 44, 4));
  for (int i = 0; i < 8; ++i) FUZZ_CHECK(mobID.material.Data4[i] == Hex(t + 48 + 2 * i, 2));
  FUZZ_CHECK(KEO::GetMobIDFromString(t, nullptr) == E_INVALIDARG);
  return 0;
}
