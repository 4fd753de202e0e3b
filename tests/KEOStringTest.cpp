// KEOString: construction, assignment, conversion, text access and the
// handling of the one host object a wrapper holds; then comparison, search,
// concatenation, character access and case: what those members hand the host
// (recording host, scripted mock) and what they return through the reference
// host, for text in every encoding.

#include "KEOUtilLib/KEOString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/HostCase.h"
#include "support/MockString.h"
#include "support/Outcome.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::Str;
using keotest::ThrownCode;
using keotest::U16;
using keotest::U32;
using keotest::U8;


// Tests of construction, conversion and ownership run on a library started by the base class,
// whose host `mHost` records the calls it receives. References still held when a test ends count
// as a failure, so a test that takes an object from HostString must release it itself.
class KEOStringCoreTest : public keotest::StartedLibraryTest {
 protected:
  // A host string made by the test, holding `text` in `type`.
  ITEVString* HostString(const char* text, _tevUnicodeType type) {
    // The object comes back with one reference, which belongs to the caller. With no wrapper left,
    // a single Release must return 0.
    ITEVString* string = nullptr;
    KEO::KEOString::CreateString(&string);
    // The count covers the terminator, so "same" is passed as 5. `type` is the encoding the object
    // stores, not that of the argument, which is UTF-8 in each case.
    string->AssignUTF8(type, U8(text), static_cast<tevUInt32>(std::strlen(text) + 1));
    return string;
  }
};

// "Ab" + U+00E9 + U+1F600 in every width.
const unsigned char kUTF8[] = {'A', 'b', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0};
// U+1F600 lies above U+FFFF and takes two units here, so the text has five units before its
// terminator although it has four code points.
const char16_t kUTF16[] = u"Ab\u00E9\U0001F600";
const char32_t kUTF32[] = U"Ab\u00E9\U0001F600";

// Each of the three stored encodings is read back through all four text getters, so conversions
// are covered in both directions, along with the case where stored and requested encoding agree.
TEST_F(KEOStringCoreTest, TextOfEveryWidthReadsBackInEveryEncoding) {
  KEO::KEOString strings[] = {KEO::KEOString(kUTF8), KEO::KEOString(U16(kUTF16)),
                              KEO::KEOString(U32(kUTF32))};
  const _tevUnicodeType held[] = {kTEVUnicodeTypeUTF8, kTEVUnicodeTypeUTF16, kTEVUnicodeTypeUTF32};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    KEO::KEOString& s = strings[i];
    // The stored encoding is asked for first, before the getters below make the host convert the
    // text.
    EXPECT_EQ(s.GetUnicodeType(), held[i]);
    EXPECT_EQ(Str(s.GetUTF8String()), Str(kUTF8));
    EXPECT_EQ(Str(s.GetUTF16String()), kUTF16);
    EXPECT_EQ(Str(s.GetUTF32String()), kUTF32);
    // Wide text is expected in 16-bit units, so it is compared with the UTF-16 array.
    EXPECT_EQ(Str(s.GetWCHARString()), kUTF16);
    // Characters are counted in UTF-16 units whatever the stored encoding: A, b and U+00E9 take
    // one each and U+1F600 takes two, giving 5. Code points count the last as one, giving 4.
    EXPECT_EQ(s.GetNumCharacters(), 5u);
    EXPECT_EQ(s.GetCodePointCount(), 4u);
  }
  // The byte count depends on the stored encoding and includes the terminator: 1 + 1 + 2 + 4 + 1 =
  // 9 for the UTF-8 string.
  EXPECT_EQ(strings[0].GetByteCount(), 9u);
}

// The counts the text constructors and assignments hand the host.
TEST_F(KEOStringCoreTest, TextIsMeasuredWithItsTerminator) {
  KEO::KEOString a(U8("abc"));
  KEO::KEOString b(U16(u"abcd"));
  KEO::KEOString c(U32(U"ab"));
  KEO::KEOString none(static_cast<const unsigned char*>(nullptr));
  // This assignment goes into the object `a` already holds. That is why five Assign calls are
  // expected below but just four CreateInstance calls, one for each constructor.
  a = U16(u"xy");
  const struct {
    const char* operation;
    // The first number is the encoding to store and the second the count of units with the
    // terminator, so "abcd" in UTF-16 gives {2, 5}. Null text is counted as 1, as if it were an
    // empty string.
    std::vector<long long> numbers;
  } kExpected[] = {
      {"ITEVString::AssignUTF8", {1, 4}},
      {"ITEVString::AssignUTF16", {2, 5}},
      {"ITEVString::AssignUTF32", {3, 3}},
      {"ITEVString::AssignUTF8", {1, 1}},
      {"ITEVString::AssignUTF16", {2, 3}},
  };
  std::vector<keotest::Call> assigns;
  // The call list also holds object creation, so only operations that begin with the Assign prefix
  // are kept. `rfind` with position 0 matches at the start of the name and nowhere else.
  for (const keotest::Call& call : mHost.Calls())
    if (call.operation.rfind("ITEVString::Assign", 0) == 0) assigns.push_back(call);
  // This must stop the test on a mismatch, because the loop and the look at `assigns[3]` below
  // index by the expected size.
  ASSERT_EQ(assigns.size(), std::size(kExpected));
  for (std::size_t i = 0; i < assigns.size(); ++i) {
    EXPECT_EQ(assigns[i].operation, kExpected[i].operation) << i;
    EXPECT_EQ(assigns[i].numbers, kExpected[i].numbers) << i;
  }
  EXPECT_TRUE(assigns[3].nullPointers.at(0)) << "a null text reaches the host as null";
  EXPECT_EQ(none.IsEmpty(), 1);
  // The count follows the new encoding after the assignment from UTF-16: three units of two bytes,
  // although `a` was made from UTF-8.
  EXPECT_EQ(a.GetByteCount(), 6u) << "two UTF-16 units and the terminator";
  EXPECT_EQ(mHost.CountOf("ITEVInstanceFactory::CreateInstance"), 4u);
}

// Wide text is measured a word at a time: at every alignment, for every
// length up to a few words, with units whose bytes are zero or whose top bit
// is set inside the text and anything after its terminator, the count is
// the units before the first zero unit, plus one.
template <class Unit>
void ExpectMeasuredAtEveryAlignment(keotest::RecordingHost& host, const char* assign,
                                    const std::vector<Unit>& inside) {
  // One slot more than fits in eight bytes: 9 for bytes, 5 for 16-bit units and 3 for 32-bit
  // units. Used as offsets, they visit each possible start within an eight-byte word and then
  // return to the first.
  constexpr std::size_t kSlots = 8 / sizeof(Unit) + 1;
  for (std::size_t offset = 0; offset < kSlots; ++offset) {
    for (std::size_t length = 0; length <= 24; ++length) {
      // Filling with all one bits leaves non-zero units before the text and after its terminator,
      // so a scan that misses the terminator reports too large a count. The extra slots at the end
      // span more than eight bytes, which keeps a whole-word read that begins at the terminator
      // inside the buffer. The cast is needed because `~` promotes narrow units to int.
      std::vector<Unit> buffer(offset + length + 1 + kSlots, static_cast<Unit>(~Unit(0)));
      // The pattern is repeated, so its last unit also stands directly before its first one.
      for (std::size_t i = 0; i < length; ++i) buffer[offset + i] = inside[i % inside.size()];
      buffer[offset + length] = 0;
      // The measuring happens in the constructor. The wrapper itself is dropped at the end of each
      // pass.
      const KEO::KEOString text(buffer.data() + offset);
      // `back()` is the call just made, since earlier passes left theirs in the list. Number 1 is
      // the count, and at length 0 it must be 1 for the terminator alone.
      ASSERT_EQ(host.CallsOf(assign).back().numbers.at(1), static_cast<long long>(length + 1))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST_F(KEOStringCoreTest, TextOfEveryWidthIsMeasuredAtEveryAlignment) {
  ExpectMeasuredAtEveryAlignment<unsigned char>(mHost, "ITEVString::AssignUTF8",
                                                {'a', 0x80, 0xFF, 0x01});
  // On a little-endian machine 0x00FF followed by 0x0100, where the pattern wraps, is stored as FF
  // 00 00 01. The two zero bytes in the middle belong to different units, so a search for zero
  // bytes that ignores unit borders would stop too early.
  ExpectMeasuredAtEveryAlignment<unsigned short>(mHost, "ITEVString::AssignUTF16",
                                                 {0x0100, 0x8000, 0xFFFF, 0x0001, 0x00FF});
  // The same trap for four bytes: 0x100 followed by 0x10000 puts four zero bytes in a row across
  // the border on a little-endian machine, yet neither unit is zero.
  ExpectMeasuredAtEveryAlignment<tevUInt32>(
      mHost, "ITEVString::AssignUTF32", {0x100, 0x10000, 0x1000000, 0x80000000, 0xFFFFFFFF, 1});
}

TEST_F(KEOStringCoreTest, AssignPassesTheCountUnchanged) {
  // The text is longer than the count passed below, so a library that measured it itself would be
  // noticed: it would pass 4 instead of 1.
  const unsigned short longer[] = {'w', 'x', 'y', 0};
  KEO::KEOString s;
  // The encoding argument chooses what is stored, while the pointer type chooses the host
  // operation. UTF-16 text therefore goes to AssignUTF16 with the UTF-8 type, and the host
  // converts it.
  s.Assign(kTEVUnicodeTypeUTF8, longer, 1);
  EXPECT_EQ(Str(s.GetUTF8String()), "w");
  EXPECT_EQ(s.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(mHost.CallsOf("ITEVString::AssignUTF16").at(0).numbers, (std::vector<long long>{1, 1}));
}

// When the object already has the requested encoding the wrapper shares it and holds a reference
// of its own. Otherwise the wrapper gets a new, converted object and the one passed in is left as
// it was.
TEST_F(KEOStringCoreTest, TheConvertingConstructorSharesOrConverts) {
  ITEVString* utf16 = HostString("same", kTEVUnicodeTypeUTF16);
  {
    KEO::KEOString shared(kTEVUnicodeTypeUTF16, utf16);
    EXPECT_EQ(shared.InArg(), utf16);
    // Assigning text writes into the object held rather than replacing it, so the change is
    // visible to the test, which still holds `utf16`.
    shared = U8("changed");
  }
  unsigned short* text = nullptr;
  // The wrapper is gone by now, so the text is read through the interface itself.
  utf16->GetUTF16String(&text);
  EXPECT_EQ(Str(text), u"changed") << "a shared object changes for every holder";
  ITEVString* utf8 = HostString("kept", kTEVUnicodeTypeUTF8);
  {
    KEO::KEOString converted(kTEVUnicodeTypeUTF16, utf8);
    EXPECT_NE(converted.InArg(), utf8);
    EXPECT_EQ(converted.GetUnicodeType(), kTEVUnicodeTypeUTF16);
    EXPECT_EQ(Str(converted.GetUTF16String()), u"kept");
  }
  EXPECT_EQ(utf8->GetUnicodeType(), kTEVUnicodeTypeUTF8);
  // Release returns the references that remain. A result of 0 means that only the test's own
  // reference was left, so the wrapper released what it took and no more.
  EXPECT_EQ(utf16->Release(), 0u) << "the shared wrapper gave its reference back";
  EXPECT_EQ(utf8->Release(), 0u);
}

TEST_F(KEOStringCoreTest, OwningAndBorrowingWrappers) {
  ITEVString* string = HostString("x", kTEVUnicodeTypeUTF8);
  // There are now two references. The wrapper made with flag 0 leaves the count as it was and the
  // one made with flag 1 gives one reference back on destruction, so the last Release goes from 1
  // to 0. If both wrappers released, that call would reach a destroyed object.
  string->AddRef();
  { KEO::KEOString borrowed(string, 0); }
  { KEO::KEOString owned(string, 1); }
  EXPECT_EQ(string->Release(), 0u);
}

TEST_F(KEOStringCoreTest, ACopyIsANewObjectAndConvertingItLeavesTheOriginal) {
  KEO::KEOString original(U8("text"));
  KEO::KEOString copy(original);
  EXPECT_NE(copy.InArg(), original.InArg());
  // Converting happens on the object the wrapper holds. It leaves the original alone only because
  // the copy constructor made a duplicate instead of sharing.
  copy.ConvertTo(kTEVUnicodeTypeWCHAR);
  EXPECT_EQ(copy.GetUnicodeType(), kTEVUnicodeTypeWCHAR);
  EXPECT_EQ(original.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(Str(original.GetUTF8String()), "text");
  // The copy constructor asks for a duplicate in the source's own encoding, here 1 for UTF-8, so
  // copying alone converts nothing.
  EXPECT_EQ(mHost.CallsOf("ITEVString::Duplicate").at(0).numbers, std::vector<long long>{1});
}

TEST_F(KEOStringCoreTest, AssignmentFromWrappersAndObjects) {
  KEO::KEOString target;
  KEO::KEOString source(U16(u"from a wrapper"));
  // The target has no object yet. Assignment supplies one and also takes over the source's
  // encoding.
  target = source;
  EXPECT_EQ(target.GetUnicodeType(), kTEVUnicodeTypeUTF16);
  EXPECT_EQ(Str(target.GetUTF8String()), "from a wrapper");
  // The alias makes source and destination one wrapper. The text must survive even though the
  // object written to is also the one read from.
  KEO::KEOString& same = target;
  target = same;
  EXPECT_EQ(Str(target.GetUTF8String()), "from a wrapper");
  ITEVString* object = HostString("from an object", kTEVUnicodeTypeUTF32);
  target = object;
  EXPECT_EQ(target.GetUnicodeType(), kTEVUnicodeTypeUTF32);
  EXPECT_EQ(Str(target.GetUTF8String()), "from an object");
  // Assignment does not take over the test's reference, so it has to be released here.
  object->Release();
  KEO::KEOString empty;
  // Unlike null text, which is assigned as an empty string, a source without an object is refused,
  // whether it is a wrapper or a bare pointer.
  EXPECT_EQ(ThrownCode([&] { target = empty; }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(ThrownCode([&] { target = static_cast<ITEVString*>(nullptr); }), KEO_E_NOT_INITIALIZED);
}

TEST_F(KEOStringCoreTest, AnEmptyWrapper) {
  KEO::KEOString empty;
  EXPECT_EQ(empty.IsEmpty(), 1);
  // Clear and IsEmpty accept a wrapper that holds no object. The members listed below throw
  // instead.
  empty.Clear();
  const std::function<void()> kNeedAnObject[] = {
      [&] { empty.InArg(); },           [&] { empty.GetUTF8String(); },
      [&] { empty.GetUTF16String(); },  [&] { empty.GetUTF32String(); },
      [&] { empty.GetWCHARString(); },  [&] { empty.GetByteCount(); },
      [&] { empty.GetNumCharacters(); }, [&] { empty.GetCodePointCount(); },
      [&] { empty.GetUnicodeType(); },  [&] { empty.ConvertTo(kTEVUnicodeTypeUTF8); },
      [&] { KEO::KEOString copy(empty); },
      [&] { KEO::KEOString converted(kTEVUnicodeTypeUTF8, nullptr); },
  };
  for (const auto& action : kNeedAnObject) EXPECT_EQ(ThrownCode(action), KEO_E_NOT_INITIALIZED);
  // The check for an object comes before anything is asked of the host, so not even a failed
  // attempt leaves a trace in the call list.
  EXPECT_EQ(mHost.Calls().size(), 0u);
  // Assigning text is the way out of the empty state: it creates the missing object, and exactly
  // one.
  empty = U8("now held");
  EXPECT_EQ(Str(empty.GetUTF8String()), "now held");
  EXPECT_EQ(mHost.CountOf("ITEVInstanceFactory::CreateInstance"), 1u);
}

TEST_F(KEOStringCoreTest, OutArgReleasesOnce) {
  KEO::KEOString s(U8("x"));
  // Differences from this value are compared, since other references may be alive in the host.
  const long before = mHost.LiveReferences();
  // OutArg empties the wrapper and returns the address of its pointer, so that a function can
  // write a new object there. Releasing the old object first is necessary, because the overwritten
  // pointer would otherwise leak its reference.
  ITEVString** address = s.OutArg();
  EXPECT_EQ(address, &s.mString);
  EXPECT_EQ(s.mString, nullptr);
  EXPECT_EQ(mHost.LiveReferences(), before - 1);
  // The second call finds a null pointer and must release nothing, so the number of live
  // references stays where it was.
  s.OutArg();
  EXPECT_EQ(mHost.LiveReferences(), before - 1);
  // The object written here belongs to the wrapper, whose destructor releases it. IsEmpty returns
  // 1 this time because the object has no text, not because the object is absent.
  KEO::KEOString::CreateString(s.OutArg());
  EXPECT_EQ(s.IsEmpty(), 1);
}

TEST_F(KEOStringCoreTest, HostFailuresAreThrownAndConstructorsLeaveNothing) {
  // By now the constructor has created its object. A constructor that throws gets no destructor
  // call, so it must release that object before the exception leaves it.
  mHost.FailOn("ITEVString::AssignUTF8", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U8("x")); }), E_OUTOFMEMORY);
  // The host reports success but hands over no object. The library must notice the null pointer
  // and throw its own code, as there is no host error to pass on.
  mHost.SucceedWithoutObject("ITEVInstanceFactory::CreateInstance");
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U16(u"x")); }), KEO_E_NOT_INITIALIZED);
  // An injected failure applies to one call: creation fails in the next line, yet it succeeds
  // again when `kept` needs its object.
  mHost.FailOn("ITEVInstanceFactory::CreateInstance", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U32(U"x")); }), E_OUTOFMEMORY);
  KEO::KEOString kept;
  mHost.FailOn("ITEVString::AssignUTF8", E_INVALIDARG);
  EXPECT_EQ(ThrownCode([&] { kept = U8("y"); }), E_INVALIDARG);
  // Here the wrapper outlives the exception, so keeping the new object leaks nothing: the
  // destructor of `kept` releases it.
  EXPECT_NE(kept.mString, nullptr) << "the object made before the failure stays";
  mHost.FailOn("ITEVString::Duplicate", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([&] { KEO::KEOString copy(kept); }), E_OUTOFMEMORY);
  // LiveReferences is checked at the end of the test.
}

TEST_F(KEOStringCoreTest, IllFormedTextBecomesReplacementCharacters) {
  // 0xC3 announces a second byte but is followed by b, and 0xFF cannot occur in UTF-8. Each
  // becomes one U+FFFD, and the b after the broken sequence must not be swallowed.
  const unsigned char badUTF8[] = {'a', 0xC3, 'b', 0xFF, 0};
  // A trail surrogate without a lead, then a lead with nothing but the terminator after it.
  const unsigned short badUTF16[] = {'a', 0xDC00, 'b', 0xD800, 0};
  // A surrogate value and the first value beyond the Unicode range, U+10FFFF; neither is a valid
  // code point.
  const tevUInt32 badUTF32[] = {'a', 0xD800, 'b', 0x110000, 0};
  // EF BF BD is U+FFFD in UTF-8. The literal is split because b is a hex digit and would otherwise
  // become part of the escape `\xBD`.
  const std::string kExpected = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD";
  // The temporary wrapper lives until the end of the full expression, so the pointer it returns is
  // still valid while Str reads it.
  EXPECT_EQ(Str(KEO::KEOString(badUTF8).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF16).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF32).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF32).GetUTF16String()), u"a\uFFFDb\uFFFD");
}

TEST_F(KEOStringCoreTest, ExternalBufferPassesThrough) {
  // Declared before the wrapper and so destroyed after it; the host works on this memory while it
  // is attached.
  unsigned char buffer[] = "outside";
  KEO::KEOString s;
  // `sizeof` gives 8, seven letters and the terminator. The wrapper has no object at this point,
  // so the call also has to create one.
  s.SetExternalBuffer(kTEVUnicodeTypeUTF8, buffer, sizeof buffer);
  EXPECT_EQ(Str(s.GetUTF8String()), "outside");
  unsigned char* returned = nullptr;
  s.RemoveExternalBuffer(&returned);
  // Getting the same address back shows that the host used the caller's memory and did not replace
  // it with an allocation of its own.
  EXPECT_EQ(returned, buffer);
  const keotest::Call call = mHost.CallsOf("ITEVString::SetExternalBuffer").at(0);
  EXPECT_EQ(call.numbers, (std::vector<long long>{1, sizeof buffer}));
}

// This test runs without a fixture so that it begins before the library is started. Making an
// object needs the factory given to KEOInitialize, whereas copying asks the held object for a
// duplicate and so still works after KEOTerminate.
TEST(KEOStringUnstarted, TextNeedsAStartedLibraryButCopiesDoNot) {
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U8("x")); }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(ThrownCode([] { ITEVString* s = nullptr; KEO::KEOString::CreateString(&s); }),
            KEO_E_NOT_INITIALIZED);
  keotest::RecordingHost host;
  keotest::TempFolder folder;
  // KEOInitialize takes a pointer to non-const bytes, so the path is kept in a string that can be
  // modified.
  std::string path = folder.String();
  ASSERT_EQ(KEOInitialize(host.Factory(), reinterpret_cast<unsigned char*>(&path[0])), S_OK);
  KEO::KEOString made(U8("made while started"));
  // From here the library has no factory, but `made` still holds its object, and the host,
  // declared earlier, outlives it.
  KEOTerminate();
  {
    KEO::KEOString copy(made);
    EXPECT_EQ(Str(copy.GetUTF8String()), "made while started");
    EXPECT_EQ(ThrownCode([&] { copy.Assign(kTEVUnicodeTypeUTF8, U8("x"), 2); }),
              KEO_E_NOT_INITIALIZED)
        << "Assign needs the string factory even with an object held";
  }
  // No fixture checks for leaks here. The wrapper is still in scope, so its reference is given
  // back by hand before the count is compared with zero.
  made.OutArg();
  EXPECT_EQ(host.LiveReferences(), 0);
}

}  // namespace

namespace {

using KEO::KEOString;
using keotest::TextOf;
using ::testing::_;
using ::testing::DoAll;
using ::testing::IsNull;
using ::testing::Return;
using ::testing::SetArgPointee;

// Typed null pointers pick the overload. A bare `nullptr` would fit the text widths and the object
// pointer equally well and would not compile.
const unsigned char* const kNull8 = nullptr;
const unsigned short* const kNull16 = nullptr;
const tevUInt32* const kNull32 = nullptr;
ITEVString* const kNullObject = nullptr;

// A code used for nothing else in these tests, so seeing it thrown shows that it came from the
// injected host failure.
constexpr tevResult kHostFailure = TEV_RESULT(0x80041234u);

// One text in the three unit widths, from one literal.
struct Forms {
  // Initialising this from a u8 literal works up to C++17, where such literals are arrays of char.
  // From C++20 on they are char8_t and do not convert.
  const char* utf8;
  const char16_t* utf16;
  const char32_t* utf32;
};
// Pasting the prefix onto the same literal keeps the three forms equal as text while their unit
// counts differ: U+1F600 has four bytes, two 16-bit units or one 32-bit unit.
#define FORMS(text) \
  Forms { u8##text, u##text, U##text }

// The encoding stored follows from the constructor chosen, so no conversion takes place. An
// encoding other than UTF-8 or UTF-16 ends up as UTF-32.
KEOString Holding(const Forms& text, _tevUnicodeType encoding) {
  if (encoding == kTEVUnicodeTypeUTF8) return KEOString(U8(text.utf8));
  if (encoding == kTEVUnicodeTypeUTF16) return KEOString(U16(text.utf16));
  return KEOString(U32(text.utf32));
}

// The WCHAR type is not in the list; Holding has no branch for it and would return UTF-32 text
// instead.
const _tevUnicodeType kTextEncodings[] = {kTEVUnicodeTypeUTF8, kTEVUnicodeTypeUTF16,
                                          kTEVUnicodeTypeUTF32};

class KEOStringOperations : public keotest::StartedLibraryTest {};

// Each row acts on a wrapper holding the UTF-8 text abc (`held`) with another
// wrapper (`other`) at hand, and names the one host operation it must call
// with its integral arguments and its text.
struct HostCallCase {
  const char* member;
  std::function<void(KEOString& held, KEOString& other)> act;
  const char* operation;
  // Integers in the order the host operation takes them. Pointers are not among them, so
  // GetCharacter(1, units8, &room) expects just {1}.
  std::vector<long long> numbers;
  // The text handed over; nullptr: the row passes no text. "" with
  // `nullText`: a null pointer.
  const char* text;
  // Needed because null text and empty text are both recorded as "" and only the pointer tells
  // them apart.
  bool nullText;
};

TEST_F(KEOStringOperations, HandsTheHostTheCountsAndFlagsOfEachMember) {
  unsigned char units8[8] = {};
  unsigned short units16[8] = {};
  tevUInt32 value = 0;
  // On input this is the capacity in units; the host writes back how many it used.
  tevUInt32 room = 8;
  unsigned char q8[] = {'Q', 0};
  unsigned short r16[] = {'R', 0};
  // The counts tell the groups apart. For "abc", == passes 4 with the terminator while FindString
  // passes 3. For null text, comparison and += pass 1 but a search passes 0. Where the caller
  // gives the count, only that much text arrives: Compare with "abcdef" and 3 is recorded as abc.
  const HostCallCase cases[] = {
      // Comparisons count the terminator and pass flag 1.
      {"== UTF-8", [](KEOString& h, KEOString&) { (void)(h == U8("abc")); },
       "ITEVString::CompareUTF8", {4, 1}, "abc", false},
      {"!= UTF-16", [](KEOString& h, KEOString&) { (void)(h != U16(u"abc")); },
       "ITEVString::CompareUTF16", {4, 1}, "abc", false},
      {"< UTF-32", [](KEOString& h, KEOString&) { (void)(h < U32(U"ab")); },
       "ITEVString::CompareUTF32", {3, 1}, "ab", false},
      {"> KEOString", [](KEOString& h, KEOString& o) { (void)(h > o); },
       "ITEVString::CompareString", {1}, nullptr, false},
      {"== ITEVString", [](KEOString& h, KEOString& o) { (void)(h == o.InArg()); },
       "ITEVString::CompareString", {1}, nullptr, false},
      {"== null UTF-8", [](KEOString& h, KEOString&) { (void)(h == kNull8); },
       "ITEVString::CompareUTF8", {1, 1}, "", true},
      {"< null UTF-16", [](KEOString& h, KEOString&) { (void)(h < kNull16); },
       "ITEVString::CompareUTF16", {1, 1}, "", true},
      {"> null UTF-32", [](KEOString& h, KEOString&) { (void)(h > kNull32); },
       "ITEVString::CompareUTF32", {1, 1}, "", true},
      // Compare passes the caller's count and flag unchanged.
      {"Compare UTF-8", [](KEOString& h, KEOString&) { h.Compare(U8("abcdef"), 3, 0); },
       "ITEVString::CompareUTF8", {3, 0}, "abc", false},
      {"Compare UTF-16", [](KEOString& h, KEOString&) { h.Compare(U16(u"ab"), 2, 5); },
       "ITEVString::CompareUTF16", {2, 5}, "ab", false},
      {"Compare UTF-32", [](KEOString& h, KEOString&) { h.Compare(U32(U"abc"), 0, -1); },
       "ITEVString::CompareUTF32", {0, -1}, "", false},
      {"Compare ITEVString", [](KEOString& h, KEOString& o) { h.Compare(o.InArg(), 9); },
       "ITEVString::CompareString", {9}, nullptr, false},
      // Searches pass the length without the terminator.
      {"FindString UTF-8", [](KEOString& h, KEOString&) { h.FindString(U8("abc"), 0); },
       "ITEVString::FindUTF8", {3, 0}, "abc", false},
      {"FindString UTF-16", [](KEOString& h, KEOString&) { h.FindString(U16(u"bc"), 1); },
       "ITEVString::FindUTF16", {2, 1}, "bc", false},
      {"FindString UTF-32", [](KEOString& h, KEOString&) { h.FindString(U32(U"c"), -4); },
       "ITEVString::FindUTF32", {1, -4}, "c", false},
      {"FindString ITEVString", [](KEOString& h, KEOString& o) { h.FindString(o.InArg(), 2); },
       "ITEVString::FindString", {2}, nullptr, false},
      {"FindString null UTF-8", [](KEOString& h, KEOString&) { h.FindString(kNull8, 0); },
       "ITEVString::FindUTF8", {0, 0}, "", true},
      {"FindStringReverse UTF-8",
       [](KEOString& h, KEOString&) { h.FindStringReverse(U8("abc"), 7); },
       "ITEVString::FindUTF8Reverse", {3, 7}, "abc", false},
      {"FindStringReverse null UTF-16",
       [](KEOString& h, KEOString&) { h.FindStringReverse(kNull16, -1); },
       "ITEVString::FindUTF16Reverse", {0, -1}, "", true},
      {"FindStringReverse UTF-32",
       [](KEOString& h, KEOString&) { h.FindStringReverse(U32(U"bc"), 1); },
       "ITEVString::FindUTF32Reverse", {2, 1}, "bc", false},
      {"FindStringReverse ITEVString",
       [](KEOString& h, KEOString& o) { h.FindStringReverse(o.InArg(), 5); },
       "ITEVString::FindStringReverse", {5}, nullptr, false},
      // += with text counts the terminator; Append passes its count.
      {"+= UTF-8", [](KEOString& h, KEOString&) { h += U8("de"); }, "ITEVString::AppendUTF8",
       {3}, "de", false},
      {"+= null UTF-16", [](KEOString& h, KEOString&) { h += kNull16; },
       "ITEVString::AppendUTF16", {1}, "", true},
      {"+= UTF-32", [](KEOString& h, KEOString&) { h += U32(U"d"); }, "ITEVString::AppendUTF32",
       {2}, "d", false},
      {"+= KEOString", [](KEOString& h, KEOString& o) { h += o; }, "ITEVString::AppendString",
       {}, nullptr, false},
      {"+= ITEVString", [](KEOString& h, KEOString& o) { h += o.InArg(); },
       "ITEVString::AppendString", {}, nullptr, false},
      {"Append ITEVString", [](KEOString& h, KEOString& o) { h.Append(o.InArg()); },
       "ITEVString::AppendString", {}, nullptr, false},
      {"Append UTF-8", [](KEOString& h, KEOString&) { h.Append(U8("xyz"), 1); },
       "ITEVString::AppendUTF8", {1}, "x", false},
      {"Append UTF-16", [](KEOString& h, KEOString&) { h.Append(U16(u"xyz"), 2); },
       "ITEVString::AppendUTF16", {2}, "xy", false},
      {"Append UTF-32", [](KEOString& h, KEOString&) { h.Append(U32(U"xyz"), 0); },
       "ITEVString::AppendUTF32", {0}, "", false},
      // Character access and case pass everything through.
      {"GetCharacter UTF-8",
       [&](KEOString& h, KEOString&) { h.GetCharacter(1, units8, &room); },
       "ITEVString::GetCharacterUTF8", {1}, nullptr, false},
      {"GetCharacter UTF-16",
       [&](KEOString& h, KEOString&) { h.GetCharacter(2, units16, &room); },
       "ITEVString::GetCharacterUTF16", {2}, nullptr, false},
      {"GetCharacter UTF-32", [&](KEOString& h, KEOString&) { h.GetCharacter(0, &value); },
       "ITEVString::GetCharacterUTF32", {0}, nullptr, false},
      {"SetCharacter UTF-32", [](KEOString& h, KEOString&) { h.SetCharacter(1, 0x5Au); },
       "ITEVString::SetCharacterUTF32", {1, 0x5A}, nullptr, false},
      {"SetCharacter UTF-8", [&](KEOString& h, KEOString&) { h.SetCharacter(0, q8, 1); },
       "ITEVString::SetCharacterUTF8", {0, 1}, "Q", false},
      {"SetCharacter UTF-16", [&](KEOString& h, KEOString&) { h.SetCharacter(2, r16, 1); },
       "ITEVString::SetCharacterUTF16", {2, 1}, "R", false},
      {"ToLower", [](KEOString& h, KEOString&) { h.ToLower(); }, "ITEVString::ToLower", {},
       nullptr, false},
      {"ToUpper", [](KEOString& h, KEOString&) { h.ToUpper(); }, "ITEVString::ToUpper", {},
       nullptr, false},
  };
  for (const HostCallCase& row : cases) {
    SCOPED_TRACE(row.member);
    KEOString held(U8("abc"));
    KEOString other(U16(u"abd"));
    // Creating the two wrappers made calls as well. They are dropped so that the member's own call
    // is the first in the list.
    mHost.ClearCalls();
    // An earlier GetCharacter row has overwritten this with its result, which would leave the next
    // row too little room.
    room = 8;
    ASSERT_EQ(ThrownCode([&] { row.act(held, other); }), S_OK);

    const std::vector<keotest::Call> calls = mHost.Calls();
    ASSERT_FALSE(calls.empty());
    // The member's own call comes first; any later one is the host reading
    // the operand object.
    EXPECT_EQ(calls.front().operation, row.operation);
    // Together with the check of the first call, this rules out a second call of the same
    // operation later in the list.
    EXPECT_EQ(mHost.CountOf(row.operation), 1u);
    EXPECT_EQ(calls.front().numbers, row.numbers);
    if (row.text != nullptr) {
      // A text operand is handed over as it is, so nothing else may be called, such as creating a
      // temporary object to hold it.
      EXPECT_EQ(calls.size(), 1u);
      ASSERT_FALSE(calls.front().nullPointers.empty());
      EXPECT_EQ(calls.front().nullPointers.front(), row.nullText);
      // The record leaves out the terminator and has the same narrow form for all three widths, so
      // a count of 4 goes with abc.
      EXPECT_EQ(calls.front().bytes, row.text);
    }
  }
}

TEST_F(KEOStringOperations, EveryMemberNeedsAnObjectAndCallsNothingWithout) {
  // The operands are valid in each row, so the error can come only from the wrapper the member is
  // called on.
  KEOString operand(U8("abc"));
  unsigned char units8[4] = {};
  unsigned short units16[4] = {};
  tevUInt32 value = 0;
  tevUInt32 room = 4;
  // += and Append are in this list although = is not: assigning text creates a missing object, but
  // appending to a wrapper without one is an error.
  const std::function<void(KEOString&)> members[] = {
      [&](KEOString& e) { (void)(e == operand); },
      [&](KEOString& e) { (void)(e == operand.InArg()); },
      [](KEOString& e) { (void)(e == U8("abc")); },
      [](KEOString& e) { (void)(e == U16(u"abc")); },
      [](KEOString& e) { (void)(e == U32(U"abc")); },
      [&](KEOString& e) { (void)(e != operand); },
      [](KEOString& e) { (void)(e != kNull8); },
      [&](KEOString& e) { (void)(e < operand.InArg()); },
      [](KEOString& e) { (void)(e < U16(u"abc")); },
      [&](KEOString& e) { (void)(e > operand); },
      [](KEOString& e) { (void)(e > U32(U"abc")); },
      [&](KEOString& e) { e.Compare(operand.InArg(), 1); },
      [](KEOString& e) { e.Compare(U8("abc"), 4, 1); },
      [](KEOString& e) { e.Compare(U16(u"abc"), 4, 1); },
      [](KEOString& e) { e.Compare(U32(U"abc"), 4, 1); },
      [&](KEOString& e) { e.FindString(operand.InArg(), 0); },
      [](KEOString& e) { e.FindString(U8("a"), 0); },
      [](KEOString& e) { e.FindString(U16(u"a"), 0); },
      [](KEOString& e) { e.FindString(U32(U"a"), 0); },
      [&](KEOString& e) { e.FindStringReverse(operand.InArg(), 0); },
      [](KEOString& e) { e.FindStringReverse(U8("a"), 0); },
      [](KEOString& e) { e.FindStringReverse(U16(u"a"), 0); },
      [](KEOString& e) { e.FindStringReverse(U32(U"a"), 0); },
      [&](KEOString& e) { e += operand; },
      [&](KEOString& e) { e += operand.InArg(); },
      [](KEOString& e) { e += U8("a"); },
      [](KEOString& e) { e += U16(u"a"); },
      [](KEOString& e) { e += U32(U"a"); },
      [&](KEOString& e) { e.Append(operand.InArg()); },
      [](KEOString& e) { e.Append(U8("a"), 1); },
      [](KEOString& e) { e.Append(U16(u"a"), 1); },
      [](KEOString& e) { e.Append(U32(U"a"), 1); },
      [&](KEOString& e) { e.GetCharacter(0, units8, &room); },
      [&](KEOString& e) { e.GetCharacter(0, units16, &room); },
      [&](KEOString& e) { e.GetCharacter(0, &value); },
      [](KEOString& e) { e.SetCharacter(0, 0x41u); },
      [&](KEOString& e) { e.SetCharacter(0, units8, 1); },
      [&](KEOString& e) { e.SetCharacter(0, units16, 1); },
      [](KEOString& e) { e.ToLower(); },
      [](KEOString& e) { e.ToUpper(); },
  };
  int row = 0;
  for (const auto& member : members) {
    SCOPED_TRACE(row++);
    // A new wrapper for each row, so a member that created an object would not hide the error in
    // the rows after it.
    KEOString empty;
    mHost.ClearCalls();
    EXPECT_EQ(ThrownCode([&] { member(empty); }), KEO_E_NOT_INITIALIZED);
    EXPECT_TRUE(mHost.Calls().empty());
  }
}

TEST_F(KEOStringOperations, AKEOStringOperandWithoutObjectFailsBeforeTheWrapperIsUsed) {
  KEOString held(U8("abc"));
  KEOString noObject;
  // The last two actions have no object on either side. Comparing a wrapper with itself must fail
  // as well, rather than answer "equal" because the two addresses match.
  const std::function<void()> members[] = {
      [&] { (void)(held == noObject); }, [&] { (void)(held != noObject); },
      [&] { (void)(held < noObject); },  [&] { (void)(held > noObject); },
      [&] { held += noObject; },         [&] { (void)(noObject == noObject); },
      [&] { noObject += noObject; },
  };
  for (const auto& member : members) {
    mHost.ClearCalls();
    EXPECT_EQ(ThrownCode(member), KEO_E_NOT_INITIALIZED);
    EXPECT_TRUE(mHost.Calls().empty());
  }
  EXPECT_EQ(TextOf(held), "abc");
}

TEST_F(KEOStringOperations, AnObjectOperandReachesTheHostUnchecked) {
  KEOString held(U8("abc"));
  // The reference host refuses a null object with E_POINTER; the library
  // neither tests the pointer nor replaces the host's answer.
  const std::function<void()> members[] = {
      [&] { (void)(held == kNullObject); },
      [&] { held.Compare(kNullObject, 0); },
      [&] { held.FindString(kNullObject, 0); },
      [&] { held += kNullObject; },
  };
  for (const auto& member : members) {
    mHost.ClearCalls();
    EXPECT_EQ(ThrownCode(member), E_POINTER);
    // Exactly one call shows that the null pointer was passed on and that the library did not
    // retry or prepare anything around it.
    ASSERT_EQ(mHost.Calls().size(), 1u);
    EXPECT_TRUE(mHost.Calls().front().nullPointers.front());
  }
  EXPECT_EQ(TextOf(held), "abc");
}

TEST_F(KEOStringOperations, AHostFailureIsThrownUnchanged) {
  struct Case {
    const char* operation;
    std::function<void(KEOString&)> act;
  };
  // One row or more from each group of members: comparison, search, appending, character access
  // and case. The CompareString row uses the wrapper's own object as operand.
  const Case cases[] = {
      {"ITEVString::CompareUTF16", [](KEOString& s) { (void)(s < U16(u"b")); }},
      {"ITEVString::CompareString", [](KEOString& s) { s.Compare(s.InArg(), 0); }},
      {"ITEVString::FindUTF8Reverse", [](KEOString& s) { s.FindStringReverse(U8("b"), 0); }},
      {"ITEVString::AppendUTF32", [](KEOString& s) { s += U32(U"b"); }},
      {"ITEVString::SetCharacterUTF32", [](KEOString& s) { s.SetCharacter(0, 0x62u); }},
      {"ITEVString::ToUpper", [](KEOString& s) { s.ToUpper(); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.operation);
    KEOString held(U8("abc"));
    mHost.FailOn(row.operation, kHostFailure);
    EXPECT_EQ(ThrownCode([&] { row.act(held); }), kHostFailure);
    // The injected failure happens before the host changes anything, and the wrapper must still
    // hold its object with the old text.
    EXPECT_EQ(TextOf(held), "abc");
  }
}

// The host decides the comparison result's size; the library must neither
// reduce it nor invent one.
TEST(KEOStringHostAnswers, CompareReturnsTheHostsValueUnchanged) {
  ::testing::StrictMock<keotest::MockString> mock;
  // Flag 0 keeps the wrapper from releasing the mock, which is a local variable. StrictMock turns
  // any call without an expectation into a test failure.
  KEOString borrowed(&mock, 0);
  // The host writes its result through the third argument, index 2, after text and count.
  EXPECT_CALL(mock, CompareUTF8(_, 3u, _, 0))
      .WillOnce(DoAll(SetArgPointee<2>(-5), Return(S_OK)));
  // S_FALSE is a success code, so the library must return the 7 and not throw.
  EXPECT_CALL(mock, CompareUTF16(_, 2u, _, 4))
      .WillOnce(DoAll(SetArgPointee<2>(7), Return(S_FALSE)));
  // This operation takes no count, which moves the result pointer to index 1.
  EXPECT_CALL(mock, CompareString(IsNull(), _, -2))
      .WillOnce(DoAll(SetArgPointee<1>(-5), Return(S_OK)));
  // A host that succeeds without writing leaves the preset 0.
  EXPECT_CALL(mock, CompareUTF32(_, 1u, _, 1)).WillOnce(Return(S_OK));
  EXPECT_EQ(borrowed.Compare(U8("abc"), 3, 0), -5);
  EXPECT_EQ(borrowed.Compare(U16(u"ab"), 2, 4), 7);
  EXPECT_EQ(borrowed.Compare(kNullObject, -2), -5);
  EXPECT_EQ(borrowed.Compare(U32(U""), 1, 1), 0);
}

TEST(KEOStringHostAnswers, RelationalOperatorsReadOnlyTheSignOfTheHostsResult) {
  struct Case {
    tevInt32 hostResult;
    tevInt32 equal, unequal, less, greater;
  };
  // Values other than -1, 0 and 1 show that only the sign matters: -5 must give 1 for != and <, 0
  // for == and >. The operators themselves return exactly 0 or 1.
  const Case cases[] = {{-5, 0, 1, 1, 0}, {7, 0, 1, 0, 1}, {0, 1, 0, 0, 0}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.hostResult);
    ::testing::StrictMock<keotest::MockString> mock;
    KEOString borrowed(&mock, 0);
    // Four calls, one for each operator, all with the same arguments: "x" and its terminator make
    // 2, and the flag is 1. None of the operators may answer from an earlier result.
    EXPECT_CALL(mock, CompareUTF8(_, 2u, _, 1))
        .Times(4)
        .WillRepeatedly(DoAll(SetArgPointee<2>(row.hostResult), Return(S_OK)));
    EXPECT_EQ(borrowed == U8("x"), row.equal);
    EXPECT_EQ(borrowed != U8("x"), row.unequal);
    EXPECT_EQ(borrowed < U8("x"), row.less);
    EXPECT_EQ(borrowed > U8("x"), row.greater);
  }
  // Without a written result the preset 0 means equal.
  ::testing::StrictMock<keotest::MockString> silent;
  KEOString borrowed(&silent, 0);
  EXPECT_CALL(silent, CompareUTF16(_, 1u, _, 1)).WillOnce(Return(S_OK));
  EXPECT_EQ(borrowed == kNull16, 1);
}

TEST(KEOStringHostAnswers, SearchesReturnMinusOneWhenTheHostWritesNoPosition) {
  ::testing::StrictMock<keotest::MockString> mock;
  KEOString borrowed(&mock, 0);
  // Unlike comparison, a search starts from a preset of -1, because 0 would be a valid position
  // and would look like a match at the start. The length, 2 for "ab", leaves out the terminator.
  EXPECT_CALL(mock, FindUTF8(_, 2u, 0, _)).WillOnce(Return(S_OK));
  EXPECT_CALL(mock, FindUTF16Reverse(_, 1u, 9, _)).WillOnce(Return(S_FALSE));
  EXPECT_CALL(mock, FindString(IsNull(), 3, _)).WillOnce(Return(S_OK));
  // The position is written through index 3. This call shows that a value the host does write
  // replaces the preset.
  EXPECT_CALL(mock, FindUTF32(_, 1u, 2, _)).WillOnce(DoAll(SetArgPointee<3>(4), Return(S_OK)));
  EXPECT_EQ(borrowed.FindString(U8("ab"), 0), -1);
  EXPECT_EQ(borrowed.FindStringReverse(U16(u"a"), 9), -1);
  EXPECT_EQ(borrowed.FindString(kNullObject, 3), -1);
  EXPECT_EQ(borrowed.FindString(U32(U"z"), 2), 4);
}

// Through the reference host: the four operators against all five operand
// kinds, with the held text in each encoding.
TEST_F(KEOStringOperations, RelationalOperatorsOrderTextByCodePoint) {
  struct Case {
    Forms held;
    Forms operand;
    // The sign expected when `held` is compared with `operand`; the four operator results follow
    // from it.
    int order;
  };
  const Case cases[] = {
      {FORMS("abc"), FORMS("abd"), -1},
      {FORMS("abc"), FORMS("abc"), 0},
      {FORMS("abd"), FORMS("abc"), 1},
      {FORMS("ab"), FORMS("abc"), -1},
      {FORMS(""), FORMS(""), 0},
      {FORMS("ABC"), FORMS("abc"), -1},  // flag 1: exact, case counts
      {FORMS("\u00E9"), FORMS("e"), 1},
      // U+1F600 orders after U+FFFD by code point, before it by UTF-16 unit.
      {FORMS("a\U0001F600"), FORMS("a\uFFFD"), 1},
      {FORMS("\U0001F600\U0001F601"), FORMS("\U0001F600\U0001F601"), 0},
  };
  for (const Case& row : cases) {
    for (_tevUnicodeType encoding : kTextEncodings) {
      SCOPED_TRACE(std::string(row.held.utf8) + " vs " + row.operand.utf8 + ", held as " +
                   std::to_string(encoding));
      KEOString held = Holding(row.held, encoding);
      // The two object operands are stored as UTF-32 and UTF-8, so each row also compares objects
      // whose encodings differ from that of `held`.
      KEOString asString(U32(row.operand.utf32));
      KEOString asObject(U8(row.operand.utf8));
      const auto expect = [&](int equal, int unequal, int less, int greater) {
        EXPECT_EQ(equal, row.order == 0);
        EXPECT_EQ(unequal, row.order != 0);
        EXPECT_EQ(less, row.order < 0);
        EXPECT_EQ(greater, row.order > 0);
      };
      expect(held == asString, held != asString, held < asString, held > asString);
      // The pointer is only borrowed; `asObject` has to stay alive while it is used.
      ITEVString* object = asObject.InArg();
      expect(held == object, held != object, held < object, held > object);
      const unsigned char* t8 = U8(row.operand.utf8);
      expect(held == t8, held != t8, held < t8, held > t8);
      const unsigned short* t16 = U16(row.operand.utf16);
      expect(held == t16, held != t16, held < t16, held > t16);
      const tevUInt32* t32 = U32(row.operand.utf32);
      expect(held == t32, held != t32, held < t32, held > t32);
    }
  }
}

TEST_F(KEOStringOperations, CompareWithFlagZeroIgnoresCaseByFullFolding) {
  for (_tevUnicodeType encoding : kTextEncodings) {
    SCOPED_TRACE(encoding);
    // With full folding U+00DF equals "ss", so strings of different length can match. The macro
    // picks the first form for a host that folds fully and the second for one that maps character
    // by character.
    KEOString street = Holding(FORMS("Stra\u00DFe \U00010428"), encoding);
    // U+10428 is the small letter of U+10400, outside the Basic Plane. The
    // Windows host folds one to one: there U+00DF matches only itself.
    const unsigned char* upper8 =
        U8(FULL_OR_SIMPLE_CASE(u8"STRASSE \U00010400", u8"STRA\u00DFE \U00010400"));
    // Both forms have 12 bytes without the terminator: STRASSE and the space take 8 and U+10400
    // takes 4, and in the other form the two bytes of U+00DF stand in for SS.
    EXPECT_EQ(street.Compare(upper8, 12, 0), 0);
    EXPECT_NE(street.Compare(upper8, 12, 1), 0);
    const unsigned short* lower16 =
        U16(FULL_OR_SIMPLE_CASE(u"strasse \U00010428", u"stra\u00DFe \U00010428"));
    // The fully folded form has 10 units without its terminator. The other has 9, so its count
    // includes the terminator. Both must compare equal, so a counted terminator may not change the
    // result.
    EXPECT_EQ(street.Compare(lower16, 10, 0), 0);
    const tevUInt32* after32 =
        U32(FULL_OR_SIMPLE_CASE(U"strasse \U00010429", U"stra\u00DFe \U00010429"));
    // U+10429 is one above the folded last letter of the held text, so the result must be
    // negative. The count of 9 includes the terminator only in the shorter form.
    EXPECT_LT(street.Compare(after32, 9, 0), 0);
    KEOString upper(U32(FULL_OR_SIMPLE_CASE(U"STRASSE \U00010400", U"STRA\u00DFE \U00010400")));
    EXPECT_EQ(street.Compare(upper.InArg(), 0), 0);
    // With flag 1 the second letter decides: t is 0x74 and T is 0x54, so the held text is greater.
    EXPECT_GT(street.Compare(upper.InArg(), 1), 0);
  }
  // Without regard to case the order is still that of code points.
  KEOString face(U8(u8"\U0001F600"));
  // The count of 2 is U+FFFD and the terminator. By 16-bit units the result would be the other way
  // round, since the lead surrogate 0xD83D is below 0xFFFD.
  EXPECT_GT(face.Compare(U16(u"\uFFFD"), 2, 0), 0);
  EXPECT_GT(face.Compare(U16(u"\uFFFD"), 2, 1), 0);
}

TEST_F(KEOStringOperations, SearchPositionsAreUTF16Units) {
  // a U+1F600 b U+1F600 c: the b stands at unit 3, the second face at 4.
  const Forms text = FORMS("a\U0001F600b\U0001F600c");
  struct Case {
    Forms needle;
    tevInt32 start;
    tevInt32 found;
    // The last position at which a match may begin; -1 searches from the end. With 3, the face at
    // 4 is out of range and the one at 1 is found.
    tevInt32 reverseStart;
    tevInt32 foundReverse;
  };
  // The text has 7 units, with c at 6. A start of 7 is the end of the text and finds nothing,
  // without being an error. The last needle is longer than the text and must be reported as not
  // found in both directions.
  const Case cases[] = {
      {FORMS("b"), 0, 3, -1, 3},
      {FORMS("\U0001F600"), 0, 1, -1, 4},
      {FORMS("\U0001F600"), 2, 4, 3, 1},
      {FORMS("\U0001F600c"), 0, 4, 6, 4},
      {FORMS("c"), 7, -1, 6, 6},
      {FORMS("c"), 6, 6, 5, -1},
      {FORMS("x"), 0, -1, -1, -1},
      {FORMS("a\U0001F600b\U0001F600c!"), 0, -1, -1, -1},
  };
  for (_tevUnicodeType encoding : kTextEncodings) {
    // Positions do not depend on the stored encoding: in UTF-8 the b stands at byte 5, but 3 must
    // be returned for it all the same.
    KEOString held = Holding(text, encoding);
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.needle.utf8) + " from " + std::to_string(row.start) +
                   ", held as " + std::to_string(encoding));
      KEOString needle(U8(row.needle.utf8));
      EXPECT_EQ(held.FindString(needle.InArg(), row.start), row.found);
      EXPECT_EQ(held.FindString(U8(row.needle.utf8), row.start), row.found);
      EXPECT_EQ(held.FindString(U16(row.needle.utf16), row.start), row.found);
      EXPECT_EQ(held.FindString(U32(row.needle.utf32), row.start), row.found);
      EXPECT_EQ(held.FindStringReverse(needle.InArg(), row.reverseStart), row.foundReverse);
      EXPECT_EQ(held.FindStringReverse(U8(row.needle.utf8), row.reverseStart), row.foundReverse);
      EXPECT_EQ(held.FindStringReverse(U16(row.needle.utf16), row.reverseStart),
                row.foundReverse);
      EXPECT_EQ(held.FindStringReverse(U32(row.needle.utf32), row.reverseStart),
                row.foundReverse);
    }
    // Half a surrogate pair is never found inside a whole one.
    const unsigned short lead[] = {0xD83D, 0};
    const unsigned short trail[] = {0xDE00, 0};
    EXPECT_EQ(held.FindString(lead, 0), -1);
    EXPECT_EQ(held.FindStringReverse(trail, -1), -1);
  }
}

TEST_F(KEOStringOperations, CharactersAreReadAndWrittenAtUTF16Positions) {
  for (_tevUnicodeType encoding : kTextEncodings) {
    SCOPED_TRACE(encoding);
    KEOString held = Holding(FORMS("a\U0001F600b"), encoding);
    tevUInt32 value = 0;
    // Position 1 is the first half of a pair, and the 32-bit form returns the whole code point.
    // The b is therefore at 3, not at 2.
    held.GetCharacter(1, &value);
    EXPECT_EQ(value, 0x1F600u);
    held.GetCharacter(3, &value);
    EXPECT_EQ(value, tevUInt32('b'));

    unsigned short units16[4] = {};
    // The count is the capacity on the way in and the number of units written on the way out,
    // which is why it is set again before the UTF-8 read.
    tevUInt32 count = 4;
    held.GetCharacter(1, units16, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(units16[0], 0xD83D);
    EXPECT_EQ(units16[1], 0xDE00);

    unsigned char units8[8] = {};
    count = 8;
    // The position is still a UTF-16 one, while the count is in units of the buffer: the same
    // character takes 4 bytes here.
    held.GetCharacter(1, units8, &count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(units8), 4), u8"\U0001F600");

    held.SetCharacter(0, 0x1F601u);  // one unit replaced by two
    // One unit has become two, so what follows moves up by one: the face now starts at 2 and the b
    // is at 4. The two writes below use these new positions.
    EXPECT_EQ(held.GetNumCharacters(), 5u);
    unsigned char z8[] = {'Z', 0};
    held.SetCharacter(4, z8, 1);
    unsigned short pair[] = {0xD83D, 0xDE02, 0};
    // The count of 2 covers the surrogate pair without the terminator. A pair replaces a pair, so
    // the length does not change here.
    held.SetCharacter(2, pair, 2);
    EXPECT_EQ(TextOf(held), u8"\U0001F601\U0001F602Z");
    EXPECT_EQ(held.GetUnicodeType(), encoding);
  }
}

TEST_F(KEOStringOperations, CaseMappingIsFullUnicodeInEveryEncoding) {
  for (_tevUnicodeType encoding : kTextEncodings) {
    SCOPED_TRACE(encoding);
    KEOString text = Holding(FORMS("Stra\u00DFe \U00010428\u00E9"), encoding);
    text.ToUpper();
    EXPECT_EQ(TextOf(text), FULL_OR_SIMPLE_CASE(u8"STRASSE \U00010400\u00C9",
                                                u8"STRA\u00DFE \U00010400\u00C9"));
    // Lowering starts from the result of ToUpper. After full mapping the text is "strasse", as
    // nothing remains to tell that SS came from U+00DF; a host that maps one to one keeps that
    // letter throughout.
    text.ToLower();
    EXPECT_EQ(TextOf(text), FULL_OR_SIMPLE_CASE(u8"strasse \U00010428\u00E9",
                                                u8"stra\u00DFe \U00010428\u00E9"));
    EXPECT_EQ(text.GetUnicodeType(), encoding);
  }
}

TEST_F(KEOStringOperations, PlusBuildsANewValueInTheLeftEncoding) {
  KEOString utf8(U8("ab"));
  KEOString utf16(U16(u"\U0001F600"));
  KEOString utf32(U32(U"cd"));
  struct Case {
    const char* expression;
    std::function<KEOString()> build;
    std::string text;
    _tevUnicodeType encoding;
  };
  // The left operand decides the encoding of the result. If it is plain text, its width does, so
  // U16(u"x") + utf8 gives UTF-16. Null text on the left counts as an empty UTF-8 string.
  const Case cases[] = {
      {"UTF-16 + UTF-8 text", [&] { return utf16 + U8("xy"); }, u8"\U0001F600xy",
       kTEVUnicodeTypeUTF16},
      {"UTF-8 + KEOString", [&] { return utf8 + utf16; }, u8"ab\U0001F600", kTEVUnicodeTypeUTF8},
      {"UTF-32 + UTF-16 text", [&] { return utf32 + U16(u"\u00E9"); }, u8"cd\u00E9",
       kTEVUnicodeTypeUTF32},
      {"UTF-8 + UTF-32 text", [&] { return utf8 + U32(U"\U00010400"); }, u8"ab\U00010400",
       kTEVUnicodeTypeUTF8},
      {"UTF-8 text + KEOString", [&] { return U8("x") + utf32; }, "xcd", kTEVUnicodeTypeUTF8},
      {"UTF-16 text + KEOString", [&] { return U16(u"x") + utf8; }, "xab", kTEVUnicodeTypeUTF16},
      {"UTF-32 text + KEOString", [&] { return U32(U"x") + utf16; }, u8"x\U0001F600",
       kTEVUnicodeTypeUTF32},
      {"null text + KEOString", [&] { return kNull8 + utf8; }, "ab", kTEVUnicodeTypeUTF8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expression);
    KEOString sum = row.build();
    EXPECT_EQ(TextOf(sum), row.text);
    EXPECT_EQ(sum.GetUnicodeType(), row.encoding);
    // The result must not share an object with an operand, since a later change to the sum would
    // then show up in that operand.
    EXPECT_NE(sum.InArg(), utf8.InArg());
    EXPECT_NE(sum.InArg(), utf16.InArg());
    EXPECT_NE(sum.InArg(), utf32.InArg());
  }
  EXPECT_EQ(TextOf(utf8), "ab");
  // The encoding is checked as well as the text, because converting an operand in place would
  // leave its text the same.
  EXPECT_EQ(utf8.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(TextOf(utf16), u8"\U0001F600");
  EXPECT_EQ(utf16.GetUnicodeType(), kTEVUnicodeTypeUTF16);
  EXPECT_EQ(TextOf(utf32), "cd");
  EXPECT_EQ(utf32.GetUnicodeType(), kTEVUnicodeTypeUTF32);
}

TEST_F(KEOStringOperations, PlusThatFailsLeavesTheOperandsAndNoObjectBehind) {
  KEOString left(U16(u"ab"));
  KEOString noObject;
  // The result object already exists when the append fails, so the exception must release it on
  // its way out.
  mHost.FailOn("ITEVString::AppendUTF8", kHostFailure);
  EXPECT_EQ(ThrownCode([&] { (void)(left + U8("cd")); }), kHostFailure);
  // The left text has been turned into an object before the missing right operand is noticed. In
  // the next line the left wrapper has nothing to copy, so the failure comes at the very start.
  EXPECT_EQ(ThrownCode([&] { (void)(U8("cd") + noObject); }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(ThrownCode([&] { (void)(noObject + left); }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(TextOf(left), "ab");
  // The fixture checks that the partly built results were released.
}

TEST_F(KEOStringOperations, AppendAddsExactlyTheUnitsCounted) {
  for (_tevUnicodeType encoding : kTextEncodings) {
    SCOPED_TRACE(encoding);
    KEOString text = Holding(FORMS("ab"), encoding);
    // The count is in units of the text passed, not of the text stored: one byte, one 16-bit unit
    // and one 32-bit unit add one code point each, and the z after them is left out.
    text.Append(U8("xyz"), 1);
    text.Append(U16(u"\u00E9z"), 1);
    text.Append(U32(U"\U0001F600z"), 1);
    // This passes a count of 1, the terminator alone, and must add nothing.
    text += U8("");
    EXPECT_EQ(TextOf(text), u8"abx\u00E9\U0001F600");
    // a, b, x and U+00E9 take one unit each and U+1F600 takes two.
    EXPECT_EQ(text.GetNumCharacters(), 6u);
  }
  // 16-bit text keeps a pair appended one unit at a time.
  KEOString wide(U16(u"a"));
  const unsigned short pair[] = {0xD83D, 0xDE00, 0};
  // For a moment the text ends in a lone lead surrogate. It must be kept as it is; replacing it
  // with U+FFFD at once would leave the second half without a partner.
  wide.Append(pair, 1);
  wide.Append(pair + 1, 1);
  EXPECT_EQ(TextOf(wide), u8"a\U0001F600");
}

}  // namespace

namespace {

class KEOStringThreads : public keotest::ReferenceHostLibraryTest {};

// Eight threads make strings from text (the string factory is read without a
// lock), copy one shared string (its object is only read) and change their
// copies: each copy is independent and the shared string stays as it was.
TEST_F(KEOStringThreads, EightThreadsMakeCopyAndChangeTheirOwnStrings) {
  // The text has a letter that full mapping lengthens and a character outside the Basic Plane, so
  // copies change in length as well as in content.
  const char16_t kShared[] = u"Gr\u00F6\u00DFe \U0001F600";
  const KEO::KEOString shared(U16(kShared));
  // The threads only count mismatches, and the count is asserted once after they have finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        KEO::KEOString copy(shared);
        // The remainder keeps the value within 1 to 4, and the sum makes threads that are at the
        // same step convert to different encodings: in step 2, thread 3 gets 1 + 5 % 4 = 2.
        copy.ConvertTo(static_cast<_tevUnicodeType>(1 + (t + i) % 4));
        copy.ToUpper();
        // The second literal is split before E, a hex digit that would otherwise be read as part
        // of `\x9F`.
        if (Str(copy.GetUTF8String()) != FULL_OR_SIMPLE_CASE("GR\xC3\x96SSE \xF0\x9F\x98\x80",
                                                             "GR\xC3\x96\xC3\x9F" "E \xF0\x9F\x98\x80"))
          ++wrong;
        // All threads read the shared object at the same time here. Flag 0 ignores case, so the
        // upper-case copy must equal it, also where U+00DF has become SS.
        if (copy.Compare(shared.InArg(), 0) != 0) ++wrong;  // caseless: equal
        KEO::KEOString made(U8("made 123 "));
        made += copy;
        // "made " has five characters, so 123 starts at 5. The length is 9 for the prefix plus the
        // copy: 6 letters, a space and a pair make 9, giving 18; with U+00DF kept it is 8, giving
        // 17.
        if (made.FindString(U8("123"), 0) != 5 ||
            made.GetNumCharacters() != FULL_OR_SIMPLE_CASE(18u, 17u))
          ++wrong;
      }
    });
  // The threads hold references to `shared` and `wrong`, so they must end before either is read
  // for the result or goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Str(shared.GetUTF16String()), kShared);
}

}  // namespace
