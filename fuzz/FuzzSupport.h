// What the fuzz targets share: a check that reports a broken property as a
// finding, a reader that takes typed pieces off the front of an input, the
// library started once per process over the reference host, and host strings
// made straight through the reference host.
//
//   keofuzz::Input input(data, size);
//   const bool flag = input.Take<std::uint8_t>() & 1;
//   const std::vector<unsigned short> units = input.Rest<unsigned short>();
//   FUZZ_CHECK(result == expected);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

// A property that does not hold: printed, then abort(), which libFuzzer and
// the replay alike report as a finding with the input kept.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace keofuzz {

// Typed pieces off the front of the input; 0 once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

  template <class T>
  T Take() {
    T value{};
    const std::size_t bytes = sizeof(T) < mSize ? sizeof(T) : mSize;
    if (bytes != 0) std::memcpy(&value, mData, bytes);
    mData += bytes;
    mSize -= bytes;
    return value;
  }
  // The next `count` units (fewer when the input ends), each copied whole.
  template <class Unit>
  std::vector<Unit> Units(std::size_t count) {
    std::vector<Unit> units;
    while (units.size() < count && mSize >= sizeof(Unit)) units.push_back(Take<Unit>());
    return units;
  }
  // Everything that is left, as whole units; a partial last unit is dropped.
  template <class Unit>
  std::vector<Unit> Rest() {
    return Units<Unit>(mSize / sizeof(Unit));
  }
  std::size_t Left() const { return mSize; }

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
};

// The reference host's factory, made once; the library is started over it
// with its log in a folder of its own, and shut down at exit.
ITEVComponentFactory* Factory();
void StartLibrary();

// A new reference-host string holding `count` units of `units`, assigned
// through the operation of their width, held as `held`; null on failure.
ITEVString* NewString();
ITEVString* MakeString(_tevUnicodeType held, const unsigned char* units, tevUInt32 count);
ITEVString* MakeString(_tevUnicodeType held, const unsigned short* units, tevUInt32 count);
ITEVString* MakeString(_tevUnicodeType held, const tevUInt32* units, tevUInt32 count);

// The UTF-8 text of `string`, read from a UTF-8 copy so that `string` itself
// is not changed.
std::string UTF8Of(ITEVString* string);

// Releases a host object at scope exit.
template <class Interface>
class Held {
 public:
  explicit Held(Interface* object) : mObject(object) {}
  ~Held() {
    if (mObject != nullptr) mObject->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface* Get() const { return mObject; }
  Interface* operator->() const { return mObject; }

 private:
  Interface* mObject;
};

}  // namespace keofuzz
