// Windows only: SHA-1 through BCrypt.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The interface's value, from TEVTypes.h, not the one of <winerror.h>.
#undef E_FAIL

#include <bcrypt.h>

#include <limits>
#include <new>

#include "KEOUtilLib/host/TEVTypes.h"
#include "TEVSha1.h"

namespace tev {
namespace {

// The SHA-1 provider, opened at first use and kept for the process.
class Provider {
 public:
  Provider() {
    if (BCryptOpenAlgorithmProvider(&mHandle, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0)
      mHandle = nullptr;
  }
  ~Provider() {
    if (mHandle != nullptr) BCryptCloseAlgorithmProvider(mHandle, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE Get() const { return mHandle; }

 private:
  BCRYPT_ALG_HANDLE mHandle = nullptr;
};

BCRYPT_ALG_HANDLE Sha1Provider() {
  static const Provider provider;
  return provider.Get();
}

}  // namespace

struct Sha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha1::Sha1() : mState(new State) {
  const BCRYPT_ALG_HANDLE provider = Sha1Provider();
  if (provider == nullptr) throw tevResult{E_FAIL};
  // BCrypt keeps the hash object itself when given no buffer.
  const NTSTATUS status = BCryptCreateHash(provider, &mState->hash, nullptr, 0, nullptr, 0, 0);
  if (status < 0) {
    mState->hash = nullptr;
    if (status == static_cast<NTSTATUS>(0xC0000017L)) throw std::bad_alloc();  // no memory
    throw tevResult{E_FAIL};
  }
}

Sha1::~Sha1() = default;

bool Sha1::Update(const unsigned char* data, std::size_t count) {
  constexpr std::size_t kMost = std::numeric_limits<ULONG>::max();
  while (count != 0) {
    const ULONG piece = static_cast<ULONG>(count < kMost ? count : kMost);
    if (BCryptHashData(mState->hash, const_cast<PUCHAR>(data), piece, 0) < 0) return false;
    data += piece;
    count -= piece;
  }
  return true;
}

bool Sha1::Finish(unsigned char (&hash)[kSize]) {
  return BCryptFinishHash(mState->hash, hash, static_cast<ULONG>(kSize), 0) >= 0;
}

}  // namespace tev
