// Base64 writers and reader: RFC 4648 section 10 vectors, every byte value,
// random round trips checked against a plain bit-stream coder written here,
// where decoding stops, the buffer form's size edges and the host-string form.

#include "KEOUtilLib/KEOBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "support/Base64Vectors.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::U8;
using Bytes = std::vector<unsigned char>;

// An index is a six-bit value, so 62 gives '+' and 63 gives '/'.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Independent of the library's tables: six bits at a time off a bit stream.
std::string ReferenceEncode(const Bytes& data) {
  std::string text;
  unsigned bits = 0;
  int held = 0;
  for (unsigned char byte : data) {
    // At most four bits are left over from the byte before, so no more than 12 are pending here
    // and the 16-bit mask drops nothing still needed. For 'M' (0x4D), held is 8: 0x4D >> 2 is 19,
    // which gives 'T', and two bits wait for the next byte.
    bits = (bits << 8 | byte) & 0xFFFF;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  // Two or four leftover bits are moved to the top of a last group and filled up with zeros. After
  // 0xFF two set bits remain, giving 110000, or 48, which is 'w'; padding then makes the text
  // "/w==".
  if (held > 0) text += kAlphabet[(bits << (6 - held)) & 0x3F];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string EncodeToString(const Bytes& data) {
  // The old content shows that the encoder replaces the string and does not append to it. For
  // empty data the pointer may be null, and the call must still succeed.
  std::string text = "previous content";
  EXPECT_EQ(KEO::UTF8fromOpaque(data.data(), static_cast<tevUInt32>(data.size()), text), S_OK);
  return text;
}

// Decodes and checks the buffer's form: the count's bytes, then a zero.
Bytes Decode(const std::string& text) {
  // Null here lets a failed call be told apart below: the expectation does not end the function,
  // so the pointer is tested before it is read. On success the block belongs to the caller, who
  // frees it with ::operator delete after copying the bytes out.
  unsigned char* data = nullptr;
  tevUInt32 count = 12345;
  EXPECT_EQ(KEO::UTF8toOpaque(U8(text.c_str()), data, count), S_OK);
  if (data == nullptr) return Bytes();
  Bytes bytes(data, data + count);
  // Index count lies one past the decoded bytes, so the decoder has to allocate at least count + 1
  // bytes.
  EXPECT_EQ(data[count], 0) << "no zero after the decoded bytes of \"" << text << '"';
  ::operator delete(data);
  return bytes;
}

TEST(KEOBase64, Rfc4648VectorsBothWays) {
  for (const keotest::Base64Vector& vector : keotest::kRfc4648Vectors) {
    const Bytes data = ToBytes(vector.data);
    EXPECT_EQ(EncodeToString(data), vector.text);
    // Decoding starts from the published text and not from the encoder's output, so matching
    // mistakes in both directions cannot cancel out.
    EXPECT_EQ(Decode(vector.text), data) << vector.text;
  }
}

TEST(KEOBase64, EveryByteValueByTheStandardAlphabet) {
  // 256 bytes are 85 groups of three and one byte over, so this text also ends in padding.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(EncodeToString(all), ReferenceEncode(all));
  EXPECT_EQ(Decode(EncodeToString(all)), all);
  EXPECT_EQ(EncodeToString(Bytes{0xFF, 0xFF, 0xFF}), "////");
  EXPECT_EQ(EncodeToString(Bytes{0xFF}), "/w==");
  // These 24 bits are 111110 four times, which is index 62; the three 0xFF bytes above give 63
  // four times.
  EXPECT_EQ(EncodeToString(Bytes{0xFB, 0xEF, 0xBE}), "++++");
}

TEST(KEOBase64, RandomBlocksOfEveryLengthRoundTrip) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 generator(20240601);
  // Consecutive lengths go through the three possible remainders of a division by three, and so
  // through texts with zero, one and two padding characters.
  for (std::size_t length = 0; length <= 1000; ++length) {
    Bytes data(length);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(generator());
    const std::string expected = ReferenceEncode(data);
    const std::string text = EncodeToString(data);
    ASSERT_EQ(text, expected) << "length " << length;

    // The buffer form wants a data pointer even for zero bytes.
    const unsigned char none = 0;
    // An empty vector may return a null data pointer, which this form refuses, so a real address
    // stands in for it.
    const unsigned char* bytes = length == 0 ? &none : data.data();
    // Eight spare characters follow the expected text. Comparing the whole buffer later shows that
    // they were left alone, even though the count passed in allowed writing there.
    std::string buffer(expected.size() + 8, '#');
    // The count goes in as the room in the buffer and comes back as the length of the text.
    tevUInt32 count = static_cast<tevUInt32>(buffer.size());
    ASSERT_EQ(KEO::UTF8fromOpaque(bytes, static_cast<tevUInt32>(length),
                                  reinterpret_cast<unsigned char*>(&buffer[0]), count),
              S_OK);
    ASSERT_EQ(buffer, expected + "########") << "length " << length;
    ASSERT_EQ(count, expected.size());

    ASSERT_EQ(Decode(text), data) << "length " << length;
  }
}

TEST(KEOBase64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
  // A stop is not an error: Decode expects S_OK for these texts too, with the whole bytes gathered
  // so far. "TWF-" has 18 bits before the stop, which make the two bytes "Ma" and leave two bits
  // over; "TW_u" has 12, enough for "M".
  static const struct {
    const char* text;
    const char* bytes;
  } kCases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},         {"TWE", "Ma"},           // padding is optional
      {"TQ==", "M"},          {"TQ", "M"},
      {"TWFu\nTWFu", "Man"},  {"TWFu TWFu", "Man"},    // line break, space
      {"TWFu\r\n", "Man"},    {"TWFu\tTWFu", "Man"},
      {"TWFu=TWFu", "Man"},   {"=TWFu", ""},
      {"TWF-", "Ma"},         {"TW_u", "M"},           // URL-safe alphabet
      {"TWFu\x80TWFu", "Man"}, {"TW\xC3\xA9", "M"},
      {"", ""},               {"T", ""},              // no whole byte
      {"TWFuT", "Man"},       {"TWFuTW", "ManM"},     // leftover bits dropped
  };
  for (const auto& c : kCases) EXPECT_EQ(Decode(c.text), ToBytes(c.bytes)) << '"' << c.text << '"';
}

TEST(KEOBase64, DecodingKeepsTheTextLengthAndDataOnFailure) {
  // The address of a local variable serves as the old pointer, because it can be recognised
  // afterwards and must not be freed.
  unsigned char sentinel = 0;
  unsigned char* data = &sentinel;
  tevUInt32 count = 77;
  // Null text is refused with this result, and both outputs keep their values.
  EXPECT_EQ(KEO::UTF8toOpaque(nullptr, data, count), TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(data, &sentinel);
  EXPECT_EQ(count, 77u);

  // The previous buffer is neither freed nor reused: ASan would report a
  // free of `sentinel`.
  ASSERT_EQ(KEO::UTF8toOpaque(U8(""), data, count), S_OK);
  // Empty text still yields a block of its own, holding just the final zero, which the caller has
  // to free.
  EXPECT_NE(data, &sentinel);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(data[0], 0);
  ::operator delete(data);
}

TEST(KEOBase64, BufferFormFitsExactlyAndRefusesOneByteLess) {
  constexpr std::size_t kGuard = 16;
  const Bytes data(200, 0x5A);
  // The small sizes cover each remainder at zero, one and two groups. 191 and 192 bytes both need
  // 256 characters and 193 needs 260, so the last three sizes lie on both sides of that step.
  for (tevUInt32 size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 191u, 192u, 193u}) {
    const std::string expected = ReferenceEncode(Bytes(data.begin(), data.begin() + size));
    const tevUInt32 needed = static_cast<tevUInt32>(expected.size());
    // The length is four characters for each started group of three bytes: 3 bytes need 4, and 4
    // bytes need 8. Callers can size the buffer with it in advance.
    ASSERT_EQ(KEO::Base64TextLength(size), needed);

    Bytes buffer(needed + kGuard, 0xAA);
    // The room offered is exactly the text's length, so a writer that wanted space for a final
    // zero would fail here.
    tevUInt32 count = needed;
    ASSERT_EQ(KEO::UTF8fromOpaque(data.data(), size, buffer.data(), count), S_OK) << size;
    EXPECT_EQ(count, needed);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + needed), expected);
    // No terminating zero, nothing past the text.
    EXPECT_EQ(Bytes(buffer.begin() + needed, buffer.end()), Bytes(kGuard, 0xAA)) << size;

    // Zero bytes need no room, so no smaller buffer exists, and needed - 1 would wrap around to
    // the largest unsigned value.
    if (needed == 0) continue;
    Bytes untouched(needed + kGuard, 0xAA);
    count = needed - 1;
    EXPECT_EQ(KEO::UTF8fromOpaque(data.data(), size, untouched.data(), count),
              TYPE_E_BUFFERTOOSMALL)
        << size;
    // On refusal the count keeps the room passed in and does not report the length needed. The
    // buffer is not partly written either.
    EXPECT_EQ(count, needed - 1);
    EXPECT_EQ(untouched, Bytes(needed + kGuard, 0xAA)) << size;
  }
}

TEST(KEOBase64, NullArgumentsAreRefused) {
  unsigned char buffer[8] = {};
  tevUInt32 count = sizeof buffer;
  const unsigned char byte = 1;
  EXPECT_EQ(KEO::UTF8fromOpaque(nullptr, 1, buffer, count), E_INVALIDARG);
  // The buffer form refuses a null data pointer even for zero bytes, while the string form below
  // accepts it.
  EXPECT_EQ(KEO::UTF8fromOpaque(nullptr, 0, buffer, count), E_INVALIDARG);
  EXPECT_EQ(KEO::UTF8fromOpaque(&byte, 1, nullptr, count), E_INVALIDARG);
  EXPECT_EQ(count, sizeof buffer);

  std::string text = "kept";
  // A refused call leaves the string as it was; the successful call with zero bytes then empties
  // it.
  EXPECT_EQ(KEO::UTF8fromOpaque(nullptr, 3, text), E_INVALIDARG);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(KEO::UTF8fromOpaque(nullptr, 0, text), S_OK);  // zero bytes never read
  EXPECT_EQ(text, "");
}

// This is a plain TEST without the fixture, so no host is there to create the string. The literal
// has a fourth byte, its zero, hence the explicit size of 3.
TEST(KEOBase64, HostStringFormNeedsAStartedLibrary) {
  ITEVString* string = nullptr;
  const unsigned char data[] = "Man";
  EXPECT_EQ(KEO::UTF8fromOpaque(data, 3, &string), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(string, nullptr);
}

using KEOBase64HostString = keotest::StartedLibraryTest;

TEST_F(KEOBase64HostString, HoldsExactlyTheEncodedText) {
  for (const char* data : {"", "f", "foobar"}) {
    // Calls recorded in the previous round are dropped, so the count of assignments below belongs
    // to this text.
    mHost.ClearCalls();
    ITEVString* string = nullptr;
    const tevUInt32 size = static_cast<tevUInt32>(std::strlen(data));
    ASSERT_EQ(KEO::UTF8fromOpaque(U8(data), size, &string), S_OK);
    ASSERT_NE(string, nullptr);
    KEO::KEOString held(string, 1);  // takes over the caller's reference
    const std::string expected = ReferenceEncode(ToBytes(data));
    EXPECT_EQ(keotest::Str(held.GetUTF8String()), expected);
    // Assigned once as UTF-8 with the text's length, no terminating zero.
    const std::vector<keotest::Call> assigns = mHost.CallsOf("ITEVString::AssignUTF8");
    // This has to be fatal, because the next check reads the first element.
    ASSERT_EQ(assigns.size(), 1u);
    EXPECT_EQ(assigns[0].numbers, (std::vector<long long>{kTEVUnicodeTypeUTF8,
                                                          static_cast<long long>(expected.size())}));
  }
}

TEST_F(KEOBase64HostString, HostFailuresAreReturnedUnchanged) {
  // The code differs from the results the library returns by itself, so finding it again shows
  // that the host's result was passed through.
  const tevResult kHostFailure = TEV_RESULT(0x8004CAFEu);
  ITEVString* string = nullptr;
  mHost.FailOn("ITEVInstanceFactory::CreateInstance", kHostFailure);
  EXPECT_EQ(KEO::UTF8fromOpaque(U8("Man"), 3, &string), kHostFailure);
  EXPECT_EQ(string, nullptr);

  // A host that reports success but hands over no object is treated as a failure, with E_POINTER.
  mHost.SucceedWithoutObject("ITEVInstanceFactory::CreateInstance");
  EXPECT_EQ(KEO::UTF8fromOpaque(U8("Man"), 3, &string), E_POINTER);
  EXPECT_EQ(string, nullptr);

  // A failed assignment leaves the new object with the caller.
  mHost.FailOn("ITEVString::AssignUTF8", kHostFailure);
  EXPECT_EQ(KEO::UTF8fromOpaque(U8("Man"), 3, &string), kHostFailure);
  ASSERT_NE(string, nullptr);
  // Although the call failed, the caller holds a reference here and has to release it.
  string->Release();
}

TEST_F(KEOBase64HostString, NullArgumentsAreRefused) {
  ITEVString* string = nullptr;
  EXPECT_EQ(KEO::UTF8fromOpaque(nullptr, 3, &string), E_INVALIDARG);
  EXPECT_EQ(string, nullptr);
  EXPECT_EQ(KEO::UTF8fromOpaque(U8("Man"), 3, nullptr), E_POINTER);
  // Both arguments are checked before the host is asked for an object, so a refused call creates
  // nothing that would need releasing.
  EXPECT_EQ(mHost.CountOf("ITEVInstanceFactory::CreateInstance"), 0u);
}

}  // namespace
