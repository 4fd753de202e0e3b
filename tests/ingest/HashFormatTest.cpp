// Hash formats: names and lists, every format against values any machine can
// recompute, fed whole and in uneven pieces across the block sizes of the
// algorithms, and the strict conversion between hash texts and their bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ingest/HashFormat.h"

namespace {

using KEO::Ingest::HashFormat;
using KEO::Ingest::HashFormatSet;
using KEO::Ingest::HashValues;
using KEO::Ingest::MultiHasher;

// The test input of n bytes; Python: bytes((i * 7 + 3) % 251 for i in range(n)).
std::string Pattern(std::size_t size) {
  // A size of 0 gives an empty string, which is how the empty input of the table is made.
  std::string data(size, '\0');
  // The bytes start 3, 10, 17 and wrap below 251: index 35 gives 248, index 36 gives 255 % 251 =
  // 4. As 251 is prime, the pattern repeats only after 251 bytes, so neighbouring blocks of 64,
  // 128 or 1024 bytes differ and a block taken twice or out of turn shows in the hash.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + 3) % 251);
  return data;
}

// One row of the table: an input size and the expected text of each format for Pattern(size). Rows
// are filled by position and the texts share one type, so the compiler cannot notice two swapped
// columns; xxh3 and xxh64 even have the same length.
struct KnownValues {
  std::size_t size;
  const char* md5;
  const char* sha1;
  const char* xxh128;
  const char* xxh3;
  const char* xxh64;
  const char* c4;

  // Picks the column for a format, so that the tests can loop over kAllHashFormats instead of
  // naming each field. The switch has no default, which lets a compiler warn when the enum gains a
  // value without a column here.
  std::string Expected(HashFormat format) const {
    switch (format) {
      case HashFormat::kC4:
        return c4;
      case HashFormat::kMd5:
        return md5;
      case HashFormat::kSha1:
        return sha1;
      case HashFormat::kXxh128:
        return xxh128;
      case HashFormat::kXxh3:
        return xxh3;
      case HashFormat::kXxh64:
        return xxh64;
    }
    // Reached only by a value outside the six cases; the empty text then matches no real hash.
    return {};
  }
};

// From Debian's python3 with python3-xxhash (xxhsum -H1/-H2/-H3 agree), the C4
// id by its own definition: with A = the base58 alphabet below,
//   def c4(d):
//     n = int.from_bytes(hashlib.sha512(d).digest(), 'big'); s = ''
//     while n: n, r = divmod(n, 58); s = A[r] + s
//     return 'c4' + s.rjust(88, '1')
//   for n in sizes: d = Pattern(n); print(hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(),
//     xxhash.xxh3_128(d).hexdigest(), xxhash.xxh3_64(d).hexdigest(), xxhash.xxh64(d).hexdigest(),
//     c4(d))
// The sizes straddle the edges of XXH3's short paths (16, 128, 240), its
// buffer (256) and blocks (1024), and the padding of MD5/SHA-1 (56) and SHA-512 (112).
// The empty input's C4 id is the one ST 2114 publishes.
// clang-format off
const KnownValues kKnown[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "99aa06d3014798d86001c324468d497f", "2d06800538d394c2", "ef46db3751d8e999",
     "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT"},
    {1, "8666683506aacd900bbd5a74ac4edf68", "9842926af7ca0a8cca12604f945414f07b01e13d", "22bbb76b211a39ba13e608bc156defed", "13e608bc156defed", "1f25c8d0bc1f4bb6",
     "c45ZoncjnhafZkjCMbTAYgESm4u5MWM4YEJUuhBqwGV1ZRg5U98WNbuyAHmpvHuXgFTgFVfr5MS9C5nLUUTuf2MbnT"},
    {17, "4e208ba7eda62e0fa7ce53387b02236d", "2dbde31cfe98dd4a93eb056f157f8cabb01db443", "bfd327edcc2fbd12eeed7654312a26d7", "714a04408e79b80f", "1efa7025f1b97a7a",
     "c43PYk5JWMqeLcdyMGtXbxSxHeSxfh2qa9NGwqFMmm5ZX5qGKnAZVCXLpJiPc6rj6sftHw3BjdsGrFD3JV4pir9mSs"},
    {56, "8e758df1ec8681fc06daa64253668f13", "3c440665799f6f245108a068a11e59507d4f9e2c", "2a36d489238413b48c7562a03dc371b2", "d1bd85279fe3d4c3", "b05db8b23a8e853d",
     "c43npamSueFjFNgn8YrXoAQszwRW5JAQhpQuhZou8x2JPRcZ5Az66ca8vKgu5EJDQrAVyeTB3sM6dQKHUi9RJwhdTC"},
    {112, "96ae39552a91e0215646c5ed47139e3e", "0899dadadbcdd6e10fc9b022b73e22a3d8e59993", "afc7cdd3ad7290676c8744bfbc28067f", "41cd22c9b37c3e8d", "3816641de39f6cdc",
     "c42BdtMMBXS6dV9nz5eapM4KPYaauhTrJ7eVaErnSdTEAimQga3ZjnioSoLHfQJCzPx6aFRxnKNyvzVSWeFHtLUX8A"},
    {129, "ed0fec46be329a097e88d7e3a1643f35", "d615ade267f1b3e48fc1360286ef4761a3e803c5", "6e83694c09641bb7a28da26446fd5ab0", "c095b9b1b087722d", "8ed7d1d815851679",
     "c43qkwNg8h8NMjki2Xn7FQ7LQ4pzwN9GCWjeiPUmdwcZN9dNnisKHyiPy97wFftF4E2dMXbPhXJvALCMQzGnZt8BnA"},
    {240, "ba7407ae68cac355fe576f4dd81b4b8a", "ff7e6fcbbc953327544a9adfb8476fd74d6b7293", "9a8457fec9cfea5e2288b3c22f48dea4", "887af00281f75d38", "3e675f9e43d97699",
     "c45EKBkZnziezGGSTDkhADsSzGgm76p3wU6UfoqNmfijr87D7JESvRkkVRZ9CoXC9vBpv8sQFy5dx3Sgm5AMKfvGdZ"},
    {241, "3b4b6ca4b9a39157fd0b78c441279367", "942dfc90632d7909542ebe36963674a540512bbe", "07870750a974395682b1de299f6e411e", "82b1de299f6e411e", "c2d85dd2fcc8dc06",
     "c44yW3d7oFhjxenPCzvJbrA41Zmu7mBqUXerhPPJcyaG9U7zR5KHLUtN3k4T2LzMRQcr7SWVW8rCybMvo8gvCin2u4"},
    {256, "14fb92668585e6a414cc47d4e9108f62", "7356b448ffd0db62497f23fcdb296c38763f2597", "6949c659ffb2c9bd09e7b9170a140747", "09e7b9170a140747", "88229896024c154a",
     "c41Ps9pgrWQPDLHy3YetWE9P7Uk4PBzhQjsDmLqxWKPuLUqN9nzgUQoDAQd6H3UBTzGwXhT11zYxqo4ifjEKm6Vcma"},
    {1025, "bf8516a41091eed47cb5c49723ae5be9", "cc6bcd68ff390221cac2f06458ba00e9033b32aa", "2b5651dd466531ba667a5eabe344e5df", "667a5eabe344e5df", "198148da92c6c1cf",
     "c41yMeLwNbrHoHyVVaxvJTJqYwDhVNsqweBCNKqnSZ5QSvo2ghvPBqgs7BRTQWhZerWr2NYoPcK9GtXbkVLY2QMoXS"},
    {4097, "115dc8519508f9fa0a3c1e30af33fbe1", "6078129238674a5449dc6f81d313af69f38beec2", "411be79fcc79760724f6836d6f98fb8f", "24f6836d6f98fb8f", "6cfb7c8197d110fe",
     "c44CCEpLLGeKWNJvkwkcp6fLVfscJvoQuVARME9CvbqsdTeJawG9MVHFfmfib54h7tC7Pf2AxsWtdNx6qSsTvV2wC6"},
    {70001, "5160f53e89e17deaffaa99899a5b1ef5", "75f042926e75db9a226eb4b539514de1cc42d7d2", "f408410b4b640d8b8e8703ca58c0f360", "8e8703ca58c0f360", "a8d688efdf78efbc",
     "c42bJwKh1NTtysehSs6Ytw9HxvJPgaG6ELwDKuM6715Fa5ip8xe16g49DJXbHuxijPNXjR1FyLwJTkHxovo3uEUYd9"},
};
// clang-format on

HashFormatSet AllFormats() {
  // Built from kAllHashFormats one by one, so a format added to that array joins the tests that
  // use this set, and then needs a column in KnownValues.
  HashFormatSet all;
  for (HashFormat format : KEO::Ingest::kAllHashFormats) all.Add(format);
  return all;
}

// Pieces of sizes that fall on and beside every block edge.
void FeedUnevenly(MultiHasher& hasher, const std::string& data) {
  // One round of the pieces is 5555 bytes, so the input of 70001 bytes takes twelve rounds and
  // part of a thirteenth. The piece of 0 comes after 1459 bytes, so only the inputs of 4097 and
  // 70001 bytes reach it; an empty update must leave the running hashes as they were.
  static const std::size_t kPieces[] = {1, 7, 63, 64, 65, 127, 3, 1000, 129, 0, 4096};
  // For empty data the loop body never runs, so the hasher gets no Update at all and Finish must
  // still give the hashes of the empty input.
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < data.size(); ++i) {
    // The last piece is cut to what is left, or Update would read past the end of the data: 17
    // bytes go in as 1, 7 and 9.
    const std::size_t piece = std::min(kPieces[i % std::size(kPieces)], data.size() - offset);
    hasher.Update(data.data() + offset, piece);
    // A piece of 0 does not move the offset, but the loop still ends because the index moves on to
    // the next size.
    offset += piece;
  }
}

TEST(HashFormatTest, NamesAreExactAndLowerCase) {
  // The round trip shows that names and formats pair up, but a name misspelt in both directions
  // would pass it too, which is why two names are also compared with literals below.
  for (HashFormat format : KEO::Ingest::kAllHashFormats)
    EXPECT_EQ(KEO::Ingest::HashFormatFromName(KEO::Ingest::HashFormatName(format)), format);
  EXPECT_EQ(KEO::Ingest::HashFormatName(HashFormat::kXxh128), "xxh128");
  EXPECT_EQ(KEO::Ingest::HashFormatName(HashFormat::kC4), "c4");
  // A name must match as a whole and to the letter: case is not folded, spaces are not trimmed,
  // and a prefix of a name or an algorithm outside the list is refused.
  for (const char* name : {"", "XXH64", "Md5", "xxh", "xxh3 ", "sha-1", "sha512"})
    EXPECT_FALSE(KEO::Ingest::HashFormatFromName(name)) << '"' << name << '"';
}

TEST(HashFormatTest, ListParsesIntoASetAndNamesTheBadItem) {
  // The order of the items and a repeated item make no difference to the result: "c4,xxh3,xxh3"
  // gives the same set as "xxh3,c4" would.
  const struct {
    const char* list;
    HashFormatSet expected;
  } kGood[] = {
      {"xxh64", {HashFormat::kXxh64}},
      {"xxh64,md5", {HashFormat::kMd5, HashFormat::kXxh64}},
      {"c4,xxh3,xxh3", {HashFormat::kC4, HashFormat::kXxh3}},
      {"sha1,xxh128,c4,md5,xxh64,xxh3", AllFormats()},
  };
  for (const auto& test : kGood) {
    std::string error = "untouched";
    EXPECT_EQ(KEO::Ingest::ParseHashFormatList(test.list, &error), test.expected) << test.list;
  }
  // The second field is a part of the expected message. An empty item is refused at the start, in
  // the middle and at the end, and so is the empty list. A space belongs to its item, so "xxh64,
  // md5" fails on " md5" with the space inside the quotes. The last row also fixes the order in
  // which the known names are listed.
  const struct {
    const char* list;
    const char* named;
  } kBad[] = {
      {"", "empty"},
      {"xxh64,", "empty"},
      {",md5", "empty"},
      {"xxh64,,md5", "empty"},
      {"xxh64,MD5", "\"MD5\""},
      {"xxh64, md5", "\" md5\""},
      {"sha256", "\"sha256\" (known: c4, md5, sha1, xxh128, xxh3, xxh64)"},
  };
  for (const auto& test : kBad) {
    std::string error;
    EXPECT_FALSE(KEO::Ingest::ParseHashFormatList(test.list, &error)) << test.list;
    EXPECT_NE(error.find(test.named), std::string::npos) << test.list << ": " << error;
    // The message is optional: with a null pointer the same lists must still be refused.
    EXPECT_FALSE(KEO::Ingest::ParseHashFormatList(test.list, nullptr));
  }
}

TEST(HashFormatTest, SetIteratesInSchemaOrderAndKnowsTheFastest) {
  // The formats are given out of order on purpose of the check below: xxh64, c4, sha1 must come
  // out as c4, sha1, xxh64.
  const HashFormatSet set = {HashFormat::kXxh64, HashFormat::kC4, HashFormat::kSha1};
  std::vector<HashFormat> order;
  set.ForEach([&](HashFormat format) { order.push_back(format); });
  EXPECT_EQ(order,
            (std::vector<HashFormat>{HashFormat::kC4, HashFormat::kSha1, HashFormat::kXxh64}));
  EXPECT_EQ(set.Size(), 3u);
  EXPECT_EQ(HashFormatSet().Size(), 0u);
  EXPECT_TRUE(HashFormatSet().Empty());
  // Adding every element of kAllHashFormats must reach kHashFormatCount, which fails if the array
  // names a format twice or the two get out of step.
  EXPECT_EQ(AllFormats().Size(), KEO::Ingest::kHashFormatCount);

  // Each row leaves out the winners of the rows above it, so together they fix the whole ranking:
  // xxh3, xxh128, xxh64, md5, sha1, c4. An empty set has no row, since it has no fastest format to
  // expect.
  const struct {
    HashFormatSet set;
    HashFormat fastest;
  } kFastest[] = {
      {AllFormats(), HashFormat::kXxh3},
      {{HashFormat::kXxh128, HashFormat::kXxh64, HashFormat::kC4}, HashFormat::kXxh128},
      {{HashFormat::kXxh64, HashFormat::kMd5}, HashFormat::kXxh64},
      {{HashFormat::kSha1, HashFormat::kMd5, HashFormat::kC4}, HashFormat::kMd5},
      {{HashFormat::kC4, HashFormat::kSha1}, HashFormat::kSha1},
      {{HashFormat::kC4}, HashFormat::kC4},
  };
  for (const auto& test : kFastest) EXPECT_EQ(test.set.Fastest(), test.fastest);
}

TEST(HashFormatTest, EveryFormatMatchesKnownValuesWholeAndInPieces) {
  // One hasher serves every row of the table. State left over from one input would spoil the next
  // one, so this also tests that Finish starts the hasher afresh.
  MultiHasher all(AllFormats());
  for (const KnownValues& known : kKnown) {
    const std::string data = Pattern(known.size);
    all.Update(data.data(), data.size());
    // Taken before the second feeding, because the next Finish returns the values of the data fed
    // since this one.
    const HashValues whole = all.Finish();
    FeedUnevenly(all, data);  // the same hasher, started again by Finish
    const HashValues pieces = all.Finish();
    for (HashFormat format : KEO::Ingest::kAllHashFormats) {
      const std::string expected = known.Expected(format);
      // Inside the loops the three checks below look alike, so the trace adds the format and the
      // input size to a failure.
      SCOPED_TRACE(std::string(KEO::Ingest::HashFormatName(format)) + " of " +
                   std::to_string(known.size) + " bytes");
      EXPECT_EQ(whole[format], expected);
      EXPECT_EQ(pieces[format], expected);
      // The one-call function is a third way to the same value and must agree with the hasher.
      EXPECT_EQ(KEO::Ingest::HashBytes(format, data.data(), data.size()), expected);
    }
  }
}

TEST(HashFormatTest, HasherComputesOnlyItsFormatsAndMoves) {
  const std::string data = Pattern(1025);
  MultiHasher first(HashFormatSet{HashFormat::kMd5, HashFormat::kXxh3});
  // The move comes in the middle of the input. 100 bytes are one whole MD5 block of 64 and 36
  // bytes over, and less than XXH3's buffer of 256, so both algorithms hold unprocessed bytes that
  // must move along with their state.
  first.Update(data.data(), 100);
  // From here on only the new object is used; the one moved from is not touched again.
  MultiHasher moved(std::move(first));
  moved.Update(data.data() + 100, data.size() - 100);
  const HashValues values = moved.Finish();
  EXPECT_EQ(moved.Formats(), (HashFormatSet{HashFormat::kMd5, HashFormat::kXxh3}));
  // The result carries the set of formats it was made for, equal to the set of its hasher even
  // after Finish.
  EXPECT_EQ(values.Formats(), moved.Formats());
  // These two texts are those of the 1025 byte row in kKnown, so the 100 and 925 bytes must add up
  // to one unbroken input.
  EXPECT_EQ(values[HashFormat::kMd5], "bf8516a41091eed47cb5c49723ae5be9");
  EXPECT_EQ(values[HashFormat::kXxh3], "667a5eabe344e5df");
  // For this input the xxh3 value is also the second half of the xxh128 value, yet a format that
  // was not asked for must not be reported.
  EXPECT_FALSE(values.Has(HashFormat::kXxh128));

  // The outer braces matter: with parentheses this would declare a function. A hasher without
  // formats takes data as usual and yields an empty set of values.
  MultiHasher none{HashFormatSet()};
  none.Update(data.data(), data.size());
  EXPECT_TRUE(none.Finish().Formats().Empty());
}

// SHA-512("") in hex: python3 -c 'import hashlib; print(hashlib.sha512(b"").hexdigest())'
const char kSha512OfEmpty[] =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

// A second, separate way from hex to bytes, so that the conversion under test is not checked
// against itself. It takes two digits at a time, "cf" giving the byte 207, and expects an even
// number of digits; std::stoi throws if a pair does not start with a hex digit.
std::string FromHexForTest(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

TEST(HashFormatTest, TextsConvertToTheirBytesAndBack) {
  for (const KnownValues& known : kKnown) {
    for (HashFormat format : KEO::Ingest::kAllHashFormats) {
      const std::string text = known.Expected(format);
      const auto bytes = KEO::Ingest::HashTextToBytes(format, text);
      // Stops the test here on failure, because the next lines dereference the result.
      ASSERT_TRUE(bytes) << text;
      // A C4 id is not hex, so the helper cannot decode it. For that format the loop checks only
      // the way there and back, and the comparison with the SHA-512 digest after the loop ties the
      // bytes to a known value.
      if (format != HashFormat::kC4) {
        EXPECT_EQ(*bytes, FromHexForTest(text));
      }
      EXPECT_EQ(KEO::Ingest::HashTextFromBytes(format, *bytes), text);
    }
  }
  // A C4 id is the SHA-512 digest read as one big-endian number.
  EXPECT_EQ(KEO::Ingest::HashTextToBytes(HashFormat::kC4, kKnown[0].c4),
            FromHexForTest(kSha512OfEmpty));
}

// The ends of the 512-bit range; python3, with A the base58 alphabet:
//   n = 2**512 - 1; s = ''
//   while n: n, r = divmod(n, 58); s = A[r] + s
//   print('c4' + s.rjust(88, '1'))        # and with n = 2**512
const char kC4Largest[] =
    "c467rpwLCuS5DGA8KGZXKsVQ7dnPb9goRLoKfgGbLfQg9WoLUgNY77E2jT11fem3coV9nAkguBACzrU1iyZM4B8roQ";
// Only the last digit differs from the largest id, Q becoming R, its neighbour in the alphabet.
// The two texts are therefore the last valid number and the first one too large.
const char kC4TwoToThe512[] =
    "c467rpwLCuS5DGA8KGZXKsVQ7dnPb9goRLoKfgGbLfQg9WoLUgNY77E2jT11fem3coV9nAkguBACzrU1iyZM4B8roR";

TEST(HashFormatTest, C4CoversExactlyThe512BitNumbers) {
  // The digit '1' stands for zero, so 88 of them are the number 0, whose bytes are 64 zeros.
  // Leading zeros must be kept in both directions, or the text or the bytes would come out short.
  const std::string zero = "c4" + std::string(88, '1');
  EXPECT_EQ(KEO::Ingest::HashTextToBytes(HashFormat::kC4, zero), std::string(64, '\0'));
  EXPECT_EQ(KEO::Ingest::HashTextFromBytes(HashFormat::kC4, std::string(64, '\0')), zero);
  EXPECT_EQ(KEO::Ingest::HashTextToBytes(HashFormat::kC4, kC4Largest), std::string(64, '\xff'));
  EXPECT_EQ(KEO::Ingest::HashTextFromBytes(HashFormat::kC4, std::string(64, '\xff')), kC4Largest);
  std::string small(64, '\0');
  // 58 is 1 * 58 + 0, and the digits for 1 and 0 are '2' and '1'. The other 86 places are filled
  // with '1'.
  small[63] = 58;  // the first two-digit number, "21"
  EXPECT_EQ(KEO::Ingest::HashTextFromBytes(HashFormat::kC4, small),
            "c4" + std::string(86, '1') + "21");
  // 2^512 needs 513 bits. It must be refused, not wrapped round to the 64 zero bytes that belong
  // to the id of zero.
  EXPECT_FALSE(KEO::Ingest::HashTextToBytes(HashFormat::kC4, kC4TwoToThe512));
  // The largest number 88 digits can spell, 58^88 - 1, is about eleven times 2^512, so the right
  // length and alphabet alone do not make an id valid.
  EXPECT_FALSE(KEO::Ingest::HashTextToBytes(HashFormat::kC4, "c4" + std::string(88, 'z')));
}

TEST(HashFormatTest, MalformedTextsHaveNoBytes) {
  const std::string c4 = kKnown[1].c4;
  // Index 40 lies well behind the "c4" prefix, so exactly one digit of an otherwise valid id is
  // changed and nothing else can be the cause of the refusal.
  auto withCharacter = [&](char character) {
    std::string text = c4;
    text[40] = character;
    return text;
  };
  const struct {
    HashFormat format;
    std::string text;
  } kBad[] = {
      {HashFormat::kXxh64, ""},
      {HashFormat::kXxh64, "ef46db3751d8e99"},
      {HashFormat::kXxh64, "ef46db3751d8e9990"},
      {HashFormat::kXxh64, "EF46DB3751D8E999"},
      {HashFormat::kXxh64, "ef46db3751d8e99g"},
      {HashFormat::kXxh3, "2d06800538d394c "},
      {HashFormat::kXxh128, "2d06800538d394c2"},
      {HashFormat::kMd5, "d41d8cd98f00b204e9800998ecf8427"},
      {HashFormat::kMd5, std::string("d41d8cd98f00b204e9800998ecf8427\0", 32)},
      {HashFormat::kSha1, "da39a3ee5e6b4b0d3255bfef95601890afd8070x"},
      {HashFormat::kC4, c4.substr(0, 89)},
      {HashFormat::kC4, c4 + "1"},
      {HashFormat::kC4, "C4" + c4.substr(2)},
      {HashFormat::kC4, "11" + c4.substr(2)},
      {HashFormat::kC4, withCharacter('0')},
      {HashFormat::kC4, withCharacter('O')},
      {HashFormat::kC4, withCharacter('I')},
      {HashFormat::kC4, withCharacter('l')},
      {HashFormat::kC4, withCharacter('\xff')},
      {HashFormat::kC4, withCharacter('+')},
  };
  for (const auto& test : kBad)
    EXPECT_FALSE(KEO::Ingest::HashTextToBytes(test.format, test.text))
        << KEO::Ingest::HashFormatName(test.format) << " \"" << test.text << '"';
  // The way back needs the exact byte count of the format, 64 for c4 and 8 for xxh64; any other
  // count gives an empty text, not a shortened or padded one.
  EXPECT_EQ(KEO::Ingest::HashTextFromBytes(HashFormat::kC4, std::string(20, 'x')), "");
  EXPECT_EQ(KEO::Ingest::HashTextFromBytes(HashFormat::kXxh64, std::string(7, 'x')), "");
}

}  // namespace
