// Incremental SHA-1 from the platform's crypto library: OpenSSL's libcrypto
// on POSIX, BCrypt on Windows. Internal to the reference host.
//
//   tev::Sha1 state;                        // throws when it cannot be made
//   if (!state.Update(data, count)) ...     // false: the platform failed
//   unsigned char hash[tev::Sha1::kSize];
//   if (!state.Finish(hash)) ...
#pragma once

#include <cstddef>
#include <memory>

namespace tev {

class Sha1 {
 public:
  static constexpr std::size_t kSize = 20;

  // A fresh state. Throws std::bad_alloc when memory runs out and tevResult
  // E_FAIL when the platform has no SHA-1.
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Adds `count` bytes of `data` (null only with a count of 0). False when
  // the platform fails; the state is then unusable.
  bool Update(const unsigned char* data, std::size_t count);

  // Writes the hash of everything added. Once only; false when the platform
  // fails.
  bool Finish(unsigned char (&hash)[kSize]);

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace tev
