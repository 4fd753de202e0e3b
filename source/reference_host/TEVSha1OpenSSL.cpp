// POSIX only: SHA-1 through OpenSSL's libcrypto.

#include <openssl/evp.h>

#include <new>

#include "KEOUtilLib/host/TEVTypes.h"
#include "TEVSha1.h"

namespace tev {

struct Sha1::State {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context;
};

namespace {

// Looking the algorithm up takes a lock shared by every thread and walks
// the providers' names, which costs more than hashing a small file; so it
// is looked up once and kept for the life of the process.
const EVP_MD* Algorithm() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return fetched != nullptr ? fetched : EVP_sha1();
}

}  // namespace

Sha1::Sha1() : mState(new State) {
  mState->context.reset(EVP_MD_CTX_new());
  if (!mState->context) throw std::bad_alloc();
  if (EVP_DigestInit_ex2(mState->context.get(), Algorithm(), nullptr) != 1) throw tevResult{E_FAIL};
}

Sha1::~Sha1() = default;

bool Sha1::Update(const unsigned char* data, std::size_t count) {
  return count == 0 || EVP_DigestUpdate(mState->context.get(), data, count) == 1;
}

bool Sha1::Finish(unsigned char (&hash)[kSize]) {
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(mState->context.get(), full, &length) != 1 || length != kSize)
    return false;
  for (std::size_t i = 0; i < kSize; ++i) hash[i] = full[i];
  return true;
}

}  // namespace tev
