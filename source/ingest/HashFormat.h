// The six hash formats of ASC MHL and their text. A hash value travels as the
// text a manifest holds: lower-case hexadecimal of the digest (the xxHash
// family in its canonical, big-endian byte order) or, for C4, "c4" and the
// SHA-512 digest in base58, 90 characters.
//
//   MultiHasher hasher(HashFormatSet{HashFormat::kXxh64, HashFormat::kMd5});
//   hasher.Update(block, size);               // as often as the data comes
//   HashValues values = hasher.Finish();      // values[HashFormat::kXxh64] == "bca8c0744bf7f78d"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KEO::Ingest {

// In the order the manifest schema lists them, which is the order they are written.
enum class HashFormat : std::uint8_t { kC4, kMd5, kSha1, kXxh128, kXxh3, kXxh64 };
inline constexpr std::size_t kHashFormatCount = 6;
inline constexpr std::array<HashFormat, kHashFormatCount> kAllHashFormats = {
    HashFormat::kC4, HashFormat::kMd5, HashFormat::kSha1,
    HashFormat::kXxh128, HashFormat::kXxh3, HashFormat::kXxh64};

// "c4", "md5", "sha1", "xxh128", "xxh3", "xxh64": the element names of manifests.
std::string_view HashFormatName(HashFormat format);
// The format of an element name; nullopt for any other text (names are exact, lower case).
std::optional<HashFormat> HashFormatFromName(std::string_view name);

// A set of formats; iteration follows schema order.
class HashFormatSet {
 public:
  constexpr HashFormatSet() = default;
  HashFormatSet(std::initializer_list<HashFormat> formats);

  void Add(HashFormat format) { mBits |= Bit(format); }
  bool Contains(HashFormat format) const { return (mBits & Bit(format)) != 0; }
  bool Empty() const { return mBits == 0; }
  std::size_t Size() const;
  // The first of xxh3, xxh128, xxh64, md5, sha1, c4 in the set: the one a
  // copy is read back with, since any chosen format proves it. xxh3 for an
  // empty set.
  HashFormat Fastest() const;
  bool operator==(const HashFormatSet& other) const { return mBits == other.mBits; }

  template <typename Function>
  void ForEach(Function&& function) const {
    for (HashFormat format : kAllHashFormats)
      if (Contains(format)) function(format);
  }

 private:
  static constexpr std::uint8_t Bit(HashFormat format) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(format));
  }
  std::uint8_t mBits = 0;
};

// "xxh64,md5" as a set. Empty items and unknown names fail: nullopt, with
// the offending item named in *error.
std::optional<HashFormatSet> ParseHashFormatList(std::string_view list, std::string* error);

// One text per format, empty where the format was not computed or recorded.
class HashValues {
 public:
  const std::string& operator[](HashFormat format) const { return mText[Index(format)]; }
  std::string& operator[](HashFormat format) { return mText[Index(format)]; }
  bool Has(HashFormat format) const { return !(*this)[format].empty(); }
  HashFormatSet Formats() const;

 private:
  static std::size_t Index(HashFormat format) { return static_cast<std::size_t>(format); }
  std::array<std::string, kHashFormatCount> mText;
};

// Streams bytes into every chosen format at once (libxxhash, libcrypto).
class MultiHasher {
 public:
  explicit MultiHasher(HashFormatSet formats);
  ~MultiHasher();
  MultiHasher(MultiHasher&&) noexcept;
  MultiHasher& operator=(MultiHasher&&) noexcept;

  void Update(const void* data, std::size_t size);
  // The text of every chosen format; the hasher then starts again, empty.
  // A moved-from hasher may only be assigned to or destroyed.
  HashValues Finish();
  HashFormatSet Formats() const { return mFormats; }

 private:
  struct State;
  HashFormatSet mFormats;
  std::unique_ptr<State> mState;
};

// The text of one format over one block of bytes.
std::string HashBytes(HashFormat format, const void* data, std::size_t size);

// The bytes a hash text stands for, as the hash of hashes feeds them to the
// next digest: the digest itself (hex decoded; for C4 the base58 number as 64
// bytes). nullopt when the text is not a well-formed value of the format
// (wrong length, a character outside its alphabet, upper-case hex included).
std::optional<std::string> HashTextToBytes(HashFormat format, std::string_view text);
// The text of a digest of the format: hex, or the C4 id of a SHA-512 digest.
// Empty when the digest is not of the format's length.
std::string HashTextFromBytes(HashFormat format, std::string_view digest);

}  // namespace KEO::Ingest
