// The reference host's digest object: RFC 9562 version-5 identifiers, SHA-1
// (libcrypto) over the host's namespace 02efb837-af4f-4661-86dc-25cb518ce4a6
// followed by the data, with the version and variant bits set.
//
// Its choices, where the framework leaves them open:
// - A context is a ticket, never an address. Each BeginDigest opens a new
//   SHA-1 state under a nonzero number that is never handed out again in the
//   process; AddDigestData and FinishDigest look that number up in the
//   object's own table. A number the object does not hold (made up, already
//   finished, or handed out by another digest object) is refused with
//   E_INVALIDARG and changes nothing.
// - One object may hold several open digests. Its table is guarded by a lock
//   of its own, so separate objects never wait for each other and one object
//   may be shared between threads (its calls then take turns).
// - AddDigestData takes any count, 0 included; null data is accepted only
//   with a count of 0 (otherwise E_POINTER).
// - FinishDigest writes the identifier, closes the digest and sets *context
//   to 0. A null identifier or context address gives E_POINTER and leaves the
//   digest open.
// - The 16 bytes fill _aafUID_t as a GUID's text reads: Data1 from bytes 0-3,
//   Data2 from 4-5, Data3 from 6-7 (most significant first), Data4 from 8-15.
// - Digests still open at the last Release are discarded.

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "TEVClasses.h"
#include "TEVObject.h"

namespace tev {
namespace {

constexpr unsigned char kNamespace[16] = {0x02, 0xef, 0xb8, 0x37, 0xaf, 0x4f, 0x46, 0x61,
                                          0x86, 0xdc, 0x25, 0xcb, 0x51, 0x8c, 0xe4, 0xa6};

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Sha1State = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Process-wide, so that a ticket of one object never names a digest of
// another, and a finished ticket is never reissued.
tevUInt64 NextTicket() {
  static std::atomic<tevUInt64> last{0};
  return ++last;
}

void StoreIdentifier(const unsigned char (&hash)[EVP_MAX_MD_SIZE], _aafUID_t* identifier) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = hash[i];
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  identifier->Data1 = (tevUInt32{bytes[0]} << 24) | (tevUInt32{bytes[1]} << 16) |
                      (tevUInt32{bytes[2]} << 8) | tevUInt32{bytes[3]};
  identifier->Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  identifier->Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) identifier->Data4[i] = bytes[8 + i];
}

class DigestObject final : public Object<ITEVDigest, kTEVDigestIID> {
 public:
  tevResult TEV_CALL BeginDigest(tevUInt64* context) override {
    if (context == nullptr) return E_POINTER;
    Sha1State state(EVP_MD_CTX_new());
    if (!state) return E_OUTOFMEMORY;
    if (EVP_DigestInit_ex(state.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(state.get(), kNamespace, sizeof kNamespace) != 1)
      return E_FAIL;
    const tevUInt64 ticket = NextTicket();
    try {
      std::lock_guard<std::mutex> hold(mLock);
      mOpen.emplace(ticket, std::move(state));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *context = ticket;
    return S_OK;
  }

  tevResult TEV_CALL AddDigestData(tevUInt64 context, const unsigned char* data,
                                   tevUInt32 count) override {
    if (data == nullptr && count != 0) return E_POINTER;
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mOpen.find(context);
    if (found == mOpen.end()) return E_INVALIDARG;
    if (count != 0 && EVP_DigestUpdate(found->second.get(), data, count) != 1) return E_FAIL;
    return S_OK;
  }

  tevResult TEV_CALL FinishDigest(_aafUID_t* identifier, tevUInt64* context) override {
    if (identifier == nullptr || context == nullptr) return E_POINTER;
    Sha1State state;
    {
      std::lock_guard<std::mutex> hold(mLock);
      const auto found = mOpen.find(*context);
      if (found == mOpen.end()) return E_INVALIDARG;
      state = std::move(found->second);
      mOpen.erase(found);
    }
    *context = 0;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state.get(), hash, &length) != 1 || length < 16) return E_FAIL;
    StoreIdentifier(hash, identifier);
    return S_OK;
  }

 private:
  std::mutex mLock;
  std::unordered_map<tevUInt64, Sha1State> mOpen;
};

}  // namespace

tevResult CreateDigestObject(const _tevUID& iid, void** object) {
  return CreateObject<DigestObject>(iid, object);
}

}  // namespace tev
