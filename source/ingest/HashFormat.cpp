// Hash formats over libxxhash and libcrypto's EVP digests. The streaming
// states are made once per hasher and reset after each Finish, so Update,
// which runs at the speed of the disks, never allocates.

#include "ingest/HashFormat.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <bitset>
#include <stdexcept>

namespace KEO::Ingest {
namespace {

// Turns data into hash texts, and hash texts back into digest bytes, for the formats in the table
// below. A MultiHasher passes blocks to its State, which holds one library state per chosen
// format; Finish collects the digests, encodes them as hex or as a C4 id, and resets for the next
// input. HashBytes does the same in one call for a single format. HashTextFromBytes and
// HashTextToBytes are inverses, and both take the digest size from the table, so a format's row
// governs what is written and what is accepted.
struct FormatInfo {
  std::string_view name;
  std::size_t digestSize;
};

// Indexed by the enumerator, in schema order.
constexpr std::array<FormatInfo, kHashFormatCount> kFormatInfo = {{
    {"c4", 64},
    {"md5", 16},
    {"sha1", 20},
    {"xxh128", 16},
    {"xxh3", 8},
    {"xxh64", 8},
}};

// The enumerator is the index, with no range check: a new format needs its row at its own
// enumerator's position.
const FormatInfo& Info(HashFormat format) { return kFormatInfo[static_cast<std::size_t>(format)]; }

constexpr std::string_view kC4Prefix = "c4";
// 58^87 < 2^512 < 58^88, so 88 is the fewest digits that hold every 64-byte number. With the
// prefix an id is 90 characters.
constexpr std::size_t kC4DigitCount = 88;
constexpr std::size_t kC4NumberSize = 64;
constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr int kNotADigit = -1;

// Inverts an alphabet: the entry at a character's byte value is its digit, and kNotADigit
// elsewhere. In base58 '1' gives 0, 'A' gives 9 and 'z' gives 57. All 256 byte values have an
// entry, so a lookup needs no range check.
constexpr std::array<int, 256> MakeDigitTable(const char* alphabet, int base) {
  std::array<int, 256> table{};
  for (int& entry : table) entry = kNotADigit;
  for (int digit = 0; digit < base; ++digit)
    table[static_cast<unsigned char>(alphabet[digit])] = digit;
  return table;
}

constexpr std::array<int, 256> kBase58Digits = MakeDigitTable(kBase58Alphabet, 58);
// Lower case only: a manifest's hex is canonical, so "ABCD" is not the same text.
constexpr std::array<int, 256> kHexDigits = MakeDigitTable("0123456789abcdef", 16);

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would give a negative index.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = kHex[byte >> 4];
    text[2 * i + 1] = kHex[byte & 0xF];
  }
  return text;
}

std::optional<std::string> FromHex(std::string_view text, std::size_t size) {
  // This check keeps every index in the loop within the text, and turns away odd lengths.
  if (text.size() != 2 * size) return std::nullopt;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const int high = kHexDigits[static_cast<unsigned char>(text[2 * i])];
    const int low = kHexDigits[static_cast<unsigned char>(text[2 * i + 1])];
    if (high == kNotADigit || low == kNotADigit) return std::nullopt;
    // "3b" gives 3 << 4 | 11 = 59.
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The number as 88 base58 digits, most significant first, '1' (zero) padded.
std::string C4Id(std::string_view number) {
  // Left uninitialised, so the number must be exactly 64 bytes; HashTextFromBytes checks that
  // before calling.
  std::array<unsigned char, kC4NumberSize> rest;
  std::copy(number.begin(), number.end(), rest.begin());
  std::string text(kC4Prefix.size() + kC4DigitCount, '1');
  std::copy(kC4Prefix.begin(), kC4Prefix.end(), text.begin());
  // Each pass divides the whole number by 58, and the remainder is its lowest digit, hence the
  // filling from the end. For 59 the first pass leaves quotient 1 and remainder 1 ('2'), the
  // second quotient 0 and remainder 1 ('2'), and the rest give '1': the id ends in "122".
  for (std::size_t position = text.size(); position > kC4Prefix.size(); --position) {
    unsigned remainder = 0;
    for (unsigned char& byte : rest) {
      // The remainder is at most 57, so the value is at most 57 * 256 + 255 = 14847 and its
      // quotient at most 255, which fits the byte.
      const unsigned value = remainder << 8 | byte;
      byte = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    text[position - 1] = kBase58Alphabet[remainder];
  }
  return text;
}

// 88 digits reach past 2^512: a text whose number does not fit is no C4 id.
std::optional<std::string> FromC4Id(std::string_view text) {
  if (text.size() != kC4Prefix.size() + kC4DigitCount ||
      text.substr(0, kC4Prefix.size()) != kC4Prefix)
    return std::nullopt;
  std::array<unsigned char, kC4NumberSize> number{};
  for (char character : text.substr(kC4Prefix.size())) {
    const int digit = kBase58Digits[static_cast<unsigned char>(character)];
    if (digit == kNotADigit) return std::nullopt;
    // Multiplies the number so far by 58 and adds the digit, from the last byte up since the first
    // is the most significant. The digits "22" give 1, then 1 * 58 + 1 = 59. The carry stays at
    // most 57.
    unsigned carry = static_cast<unsigned>(digit);
    for (auto byte = number.rbegin(); byte != number.rend(); ++byte) {
      const unsigned value = *byte * 58u + carry;
      *byte = static_cast<unsigned char>(value);
      carry = value >> 8;
    }
    // A carry out of the top byte means the number has passed 64 bytes; going on would wrap it
    // round to a different digest.
    if (carry != 0) return std::nullopt;
  }
  return std::string(number.begin(), number.end());
}

// A C4 id is a SHA-512 digest written in base58. Null stands for the xxHash formats, which
// libcrypto does not compute here.
const EVP_MD* EvpDigest(HashFormat format) {
  switch (format) {
    case HashFormat::kC4:
      return EVP_sha512();
    case HashFormat::kMd5:
      return EVP_md5();
    case HashFormat::kSha1:
      return EVP_sha1();
    default:
      return nullptr;
  }
}

// These libcrypto calls return 1 on success; anything else becomes an exception, so a failed
// digest is never reported as a hash.
void CheckCrypto(int result, const char* operation) {
  if (result != 1) throw std::runtime_error(std::string("libcrypto: ") + operation + " failed");
}

// `digest` must be an array member, as its sizeof is the length: 8 bytes for the 64-bit hashes, 16
// for xxh128.
template <typename Canonical>
std::string CanonicalBytes(const Canonical& canonical) {
  return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

// Serves xxh64 and xxh3 alike, both being 64-bit integers. The canonical form is big-endian, so
// the text is the same on every machine; the integer's own memory would come out reversed on a
// little-endian one.
std::string Xxh64Bytes(XXH64_hash_t hash) {
  XXH64_canonical_t canonical;
  XXH64_canonicalFromHash(&canonical, hash);
  return CanonicalBytes(canonical);
}

std::string Xxh128Bytes(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  return CanonicalBytes(canonical);
}

// The two state types come from different allocators in the library, so each must go back through
// its own free function.
struct XxhDeleter {
  void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// Takes ownership of a newly created state. Throwing on null lets State read a null pointer as
// "format not chosen" and nothing else.
template <typename State>
std::unique_ptr<State, XxhDeleter> MakeXxhState(State* state) {
  if (state == nullptr) throw std::bad_alloc();
  return std::unique_ptr<State, XxhDeleter>(state);
}

struct EvpDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpDeleter>;

// Position i here and in State::evp mean the same format.
constexpr std::array<HashFormat, 3> kEvpFormats = {HashFormat::kC4, HashFormat::kMd5,
                                                   HashFormat::kSha1};

std::string KnownNames() {
  std::string names;
  for (const FormatInfo& info : kFormatInfo)
    names += (names.empty() ? "" : ", ") + std::string(info.name);
  return names;
}

}  // namespace

std::string_view HashFormatName(HashFormat format) { return Info(format).name; }

// The match is exact and case-sensitive: "MD5" is unknown.
std::optional<HashFormat> HashFormatFromName(std::string_view name) {
  for (HashFormat format : kAllHashFormats)
    if (HashFormatName(format) == name) return format;
  return std::nullopt;
}

HashFormatSet::HashFormatSet(std::initializer_list<HashFormat> formats) {
  for (HashFormat format : formats) Add(format);
}

std::size_t HashFormatSet::Size() const { return std::bitset<8>(mBits).count(); }

// An empty set also answers xxh3, so the result alone does not prove that the format was chosen.
HashFormat HashFormatSet::Fastest() const {
  static constexpr HashFormat kBySpeed[] = {HashFormat::kXxh3,  HashFormat::kXxh128,
                                            HashFormat::kXxh64, HashFormat::kMd5,
                                            HashFormat::kSha1,  HashFormat::kC4};
  for (HashFormat format : kBySpeed)
    if (Contains(format)) return format;
  return HashFormat::kXxh3;
}

// Items are not trimmed: "md5, sha1" fails on " sha1". An empty list or a trailing comma counts as
// an empty item and fails too. `error` may be null, and is written only on failure.
std::optional<HashFormatSet> ParseHashFormatList(std::string_view list, std::string* error) {
  HashFormatSet formats;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::optional<HashFormat> format = HashFormatFromName(item);
    if (!format) {
      if (error != nullptr)
        *error = item.empty() ? "an empty item in the hash format list"
                              : "unknown hash format \"" + std::string(item) +
                                    "\" (known: " + KnownNames() + ")";
      return std::nullopt;
    }
    formats.Add(*format);
    // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
    // parse the last item forever.
    if (comma == std::string_view::npos) return formats;
    list.remove_prefix(comma + 1);
  }
}

HashFormatSet HashValues::Formats() const {
  HashFormatSet formats;
  for (HashFormat format : kAllHashFormats)
    if (Has(format)) formats.Add(format);
  return formats;
}

// A non-null pointer marks a chosen format, and the set is fixed at construction.
struct MultiHasher::State {
  std::unique_ptr<XXH64_state_t, XxhDeleter> xxh64;
  std::unique_ptr<XXH3_state_t, XxhDeleter> xxh3;
  std::unique_ptr<XXH3_state_t, XxhDeleter> xxh128;
  std::array<EvpContext, kEvpFormats.size()> evp;  // in the order of kEvpFormats

  explicit State(HashFormatSet formats) {
    if (formats.Contains(HashFormat::kXxh64)) xxh64 = MakeXxhState(XXH64_createState());
    if (formats.Contains(HashFormat::kXxh3)) xxh3 = MakeXxhState(XXH3_createState());
    if (formats.Contains(HashFormat::kXxh128)) xxh128 = MakeXxhState(XXH3_createState());
    for (std::size_t i = 0; i < kEvpFormats.size(); ++i) {
      if (!formats.Contains(kEvpFormats[i])) continue;
      evp[i].reset(EVP_MD_CTX_new());
      if (!evp[i]) throw std::bad_alloc();
    }
    // Newly created states hold no started hash; this readies them for the first Update.
    Reset();
  }

  void Reset() {
    // Seed 0 throughout: the value every other xxHash tool prints.
    if (xxh64) XXH64_reset(xxh64.get(), 0);
    if (xxh3) XXH3_64bits_reset(xxh3.get());
    if (xxh128) XXH3_128bits_reset(xxh128.get());
    for (std::size_t i = 0; i < evp.size(); ++i)
      if (evp[i])
        CheckCrypto(EVP_DigestInit_ex(evp[i].get(), EvpDigest(kEvpFormats[i]), nullptr),
                    "digest start");
  }

  // Feeds the block to the formats one after another on the calling thread. Blocks must come in
  // the order of the data, but where it is split does not change the hashes.
  void Update(const void* data, std::size_t size) {
    if (xxh64) XXH64_update(xxh64.get(), data, size);
    if (xxh3) XXH3_64bits_update(xxh3.get(), data, size);
    if (xxh128) XXH3_128bits_update(xxh128.get(), data, size);
    for (EvpContext& context : evp)
      if (context) CheckCrypto(EVP_DigestUpdate(context.get(), data, size), "digest update");
  }

  HashValues Finish() {
    HashValues values;
    if (xxh64) values[HashFormat::kXxh64] = Hex(Xxh64Bytes(XXH64_digest(xxh64.get())));
    if (xxh3) values[HashFormat::kXxh3] = Hex(Xxh64Bytes(XXH3_64bits_digest(xxh3.get())));
    if (xxh128) values[HashFormat::kXxh128] = Hex(Xxh128Bytes(XXH3_128bits_digest(xxh128.get())));
    for (std::size_t i = 0; i < evp.size(); ++i) {
      if (!evp[i]) continue;
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      CheckCrypto(EVP_DigestFinal_ex(evp[i].get(), digest, &size), "digest end");
      values[kEvpFormats[i]] = HashTextFromBytes(
          kEvpFormats[i], std::string_view(reinterpret_cast<const char*>(digest), size));
    }
    // A finalised EVP context takes no more data until it is started again, and the xxHash states
    // would otherwise carry this input into the next.
    Reset();
    return values;
  }
};

MultiHasher::MultiHasher(HashFormatSet formats)
    : mFormats(formats), mState(std::make_unique<State>(formats)) {}
MultiHasher::~MultiHasher() = default;
// A moved-from hasher has no State: Update and Finish must not be called on it until it is
// assigned another.
MultiHasher::MultiHasher(MultiHasher&&) noexcept = default;
MultiHasher& MultiHasher::operator=(MultiHasher&&) noexcept = default;

void MultiHasher::Update(const void* data, std::size_t size) { mState->Update(data, size); }

// With no Update since the last Finish, gives the hashes of empty input.
HashValues MultiHasher::Finish() { return mState->Finish(); }

// Gives the text a MultiHasher would for the same bytes, hence seed 0 here as well. Formats
// outside the xxHash cases go on to libcrypto below.
std::string HashBytes(HashFormat format, const void* data, std::size_t size) {
  switch (format) {
    case HashFormat::kXxh64:
      return Hex(Xxh64Bytes(XXH64(data, size, 0)));
    case HashFormat::kXxh3:
      return Hex(Xxh64Bytes(XXH3_64bits(data, size)));
    case HashFormat::kXxh128:
      return Hex(Xxh128Bytes(XXH3_128bits(data, size)));
    default:
      break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  CheckCrypto(EVP_Digest(data, size, digest, &digestSize, EvpDigest(format), nullptr), "digest");
  return HashTextFromBytes(format,
                           std::string_view(reinterpret_cast<const char*>(digest), digestSize));
}

// Null means the text is malformed for the format, such as an md5 that is not 32 lower-case hex
// digits; DirectoryHash.cpp turns that into an exception.
std::optional<std::string> HashTextToBytes(HashFormat format, std::string_view text) {
  if (format == HashFormat::kC4) return FromC4Id(text);
  return FromHex(text, Info(format).digestSize);
}

std::string HashTextFromBytes(HashFormat format, std::string_view digest) {
  // A digest of the wrong size gives an empty text rather than an exception.
  if (digest.size() != Info(format).digestSize) return std::string();
  return format == HashFormat::kC4 ? C4Id(digest) : Hex(digest);
}

}  // namespace KEO::Ingest
