// KEOString: construction, assignment, conversion, text access and the
// handling of the one host object a wrapper holds.

#include "KEOUtilLib/KEOString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/Text.h"

namespace {

using keotest::Str;
using keotest::U16;
using keotest::U32;
using keotest::U8;

tevInt32 ThrownCode(const std::function<void()>& action) {
  try {
    action();
  } catch (tevInt32 code) {
    return code;
  }
  return S_OK;
}

class KEOStringCoreTest : public keotest::StartedLibraryTest {
 protected:
  // A host string made by the test, holding `text` in `type`.
  ITEVString* HostString(const char* text, _tevUnicodeType type) {
    ITEVString* string = nullptr;
    KEO::KEOString::CreateString(&string);
    string->AssignUTF8(type, U8(text), static_cast<tevUInt32>(std::strlen(text) + 1));
    return string;
  }
};

// "Ab" + U+00E9 + U+1F600 in every width.
const unsigned char kUTF8[] = {'A', 'b', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0};
const char16_t kUTF16[] = u"Ab\u00E9\U0001F600";
const char32_t kUTF32[] = U"Ab\u00E9\U0001F600";

TEST_F(KEOStringCoreTest, TextOfEveryWidthReadsBackInEveryEncoding) {
  KEO::KEOString strings[] = {KEO::KEOString(kUTF8), KEO::KEOString(U16(kUTF16)),
                              KEO::KEOString(U32(kUTF32))};
  const _tevUnicodeType held[] = {kTEVUnicodeTypeUTF8, kTEVUnicodeTypeUTF16, kTEVUnicodeTypeUTF32};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    KEO::KEOString& s = strings[i];
    EXPECT_EQ(s.GetUnicodeType(), held[i]);
    EXPECT_EQ(Str(s.GetUTF8String()), Str(kUTF8));
    EXPECT_EQ(Str(s.GetUTF16String()), kUTF16);
    EXPECT_EQ(Str(s.GetUTF32String()), kUTF32);
    EXPECT_EQ(Str(s.GetWCHARString()), kUTF16);
    EXPECT_EQ(s.GetNumCharacters(), 5u);
    EXPECT_EQ(s.GetCodePointCount(), 4u);
  }
  EXPECT_EQ(strings[0].GetByteCount(), 9u);
}

// The counts the text constructors and assignments hand the host.
TEST_F(KEOStringCoreTest, TextIsMeasuredWithItsTerminator) {
  KEO::KEOString a(U8("abc"));
  KEO::KEOString b(U16(u"abcd"));
  KEO::KEOString c(U32(U"ab"));
  KEO::KEOString none(static_cast<const unsigned char*>(nullptr));
  a = U16(u"xy");
  const struct {
    const char* operation;
    std::vector<long long> numbers;
  } kExpected[] = {
      {"ITEVString::AssignUTF8", {1, 4}},
      {"ITEVString::AssignUTF16", {2, 5}},
      {"ITEVString::AssignUTF32", {3, 3}},
      {"ITEVString::AssignUTF8", {1, 1}},
      {"ITEVString::AssignUTF16", {2, 3}},
  };
  std::vector<keotest::Call> assigns;
  for (const keotest::Call& call : mHost.Calls())
    if (call.operation.rfind("ITEVString::Assign", 0) == 0) assigns.push_back(call);
  ASSERT_EQ(assigns.size(), std::size(kExpected));
  for (std::size_t i = 0; i < assigns.size(); ++i) {
    EXPECT_EQ(assigns[i].operation, kExpected[i].operation) << i;
    EXPECT_EQ(assigns[i].numbers, kExpected[i].numbers) << i;
  }
  EXPECT_TRUE(assigns[3].nullPointers.at(0)) << "a null text reaches the host as null";
  EXPECT_EQ(none.IsEmpty(), 1);
  EXPECT_EQ(a.GetByteCount(), 6u) << "two UTF-16 units and the terminator";
  EXPECT_EQ(mHost.CountOf("ITEVInstanceFactory::CreateInstance"), 4u);
}

TEST_F(KEOStringCoreTest, AssignPassesTheCountUnchanged) {
  const unsigned short longer[] = {'w', 'x', 'y', 0};
  KEO::KEOString s;
  s.Assign(kTEVUnicodeTypeUTF8, longer, 1);
  EXPECT_EQ(Str(s.GetUTF8String()), "w");
  EXPECT_EQ(s.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(mHost.CallsOf("ITEVString::AssignUTF16").at(0).numbers, (std::vector<long long>{1, 1}));
}

TEST_F(KEOStringCoreTest, TheConvertingConstructorSharesOrConverts) {
  ITEVString* utf16 = HostString("same", kTEVUnicodeTypeUTF16);
  {
    KEO::KEOString shared(kTEVUnicodeTypeUTF16, utf16);
    EXPECT_EQ(shared.InArg(), utf16);
    shared = U8("changed");
  }
  unsigned short* text = nullptr;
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
  EXPECT_EQ(utf16->Release(), 0u) << "the shared wrapper gave its reference back";
  EXPECT_EQ(utf8->Release(), 0u);
}

TEST_F(KEOStringCoreTest, OwningAndBorrowingWrappers) {
  ITEVString* string = HostString("x", kTEVUnicodeTypeUTF8);
  string->AddRef();
  { KEO::KEOString borrowed(string, 0); }
  { KEO::KEOString owned(string, 1); }
  EXPECT_EQ(string->Release(), 0u);
}

TEST_F(KEOStringCoreTest, ACopyIsANewObjectAndConvertingItLeavesTheOriginal) {
  KEO::KEOString original(U8("text"));
  KEO::KEOString copy(original);
  EXPECT_NE(copy.InArg(), original.InArg());
  copy.ConvertTo(kTEVUnicodeTypeWCHAR);
  EXPECT_EQ(copy.GetUnicodeType(), kTEVUnicodeTypeWCHAR);
  EXPECT_EQ(original.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(Str(original.GetUTF8String()), "text");
  EXPECT_EQ(mHost.CallsOf("ITEVString::Duplicate").at(0).numbers, std::vector<long long>{1});
}

TEST_F(KEOStringCoreTest, AssignmentFromWrappersAndObjects) {
  KEO::KEOString target;
  KEO::KEOString source(U16(u"from a wrapper"));
  target = source;
  EXPECT_EQ(target.GetUnicodeType(), kTEVUnicodeTypeUTF16);
  EXPECT_EQ(Str(target.GetUTF8String()), "from a wrapper");
  KEO::KEOString& same = target;
  target = same;
  EXPECT_EQ(Str(target.GetUTF8String()), "from a wrapper");
  ITEVString* object = HostString("from an object", kTEVUnicodeTypeUTF32);
  target = object;
  EXPECT_EQ(target.GetUnicodeType(), kTEVUnicodeTypeUTF32);
  EXPECT_EQ(Str(target.GetUTF8String()), "from an object");
  object->Release();
  KEO::KEOString empty;
  EXPECT_EQ(ThrownCode([&] { target = empty; }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(ThrownCode([&] { target = static_cast<ITEVString*>(nullptr); }), KEO_E_NOT_INITIALIZED);
}

TEST_F(KEOStringCoreTest, AnEmptyWrapper) {
  KEO::KEOString empty;
  EXPECT_EQ(empty.IsEmpty(), 1);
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
  EXPECT_EQ(mHost.Calls().size(), 0u);
  empty = U8("now held");
  EXPECT_EQ(Str(empty.GetUTF8String()), "now held");
  EXPECT_EQ(mHost.CountOf("ITEVInstanceFactory::CreateInstance"), 1u);
}

TEST_F(KEOStringCoreTest, OutArgReleasesOnce) {
  KEO::KEOString s(U8("x"));
  const long before = mHost.LiveReferences();
  ITEVString** address = s.OutArg();
  EXPECT_EQ(address, &s.mString);
  EXPECT_EQ(s.mString, nullptr);
  EXPECT_EQ(mHost.LiveReferences(), before - 1);
  s.OutArg();
  EXPECT_EQ(mHost.LiveReferences(), before - 1);
  KEO::KEOString::CreateString(s.OutArg());
  EXPECT_EQ(s.IsEmpty(), 1);
}

TEST_F(KEOStringCoreTest, HostFailuresAreThrownAndConstructorsLeaveNothing) {
  mHost.FailOn("ITEVString::AssignUTF8", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U8("x")); }), E_OUTOFMEMORY);
  mHost.SucceedWithoutObject("ITEVInstanceFactory::CreateInstance");
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U16(u"x")); }), KEO_E_NOT_INITIALIZED);
  mHost.FailOn("ITEVInstanceFactory::CreateInstance", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U32(U"x")); }), E_OUTOFMEMORY);
  KEO::KEOString kept;
  mHost.FailOn("ITEVString::AssignUTF8", E_INVALIDARG);
  EXPECT_EQ(ThrownCode([&] { kept = U8("y"); }), E_INVALIDARG);
  EXPECT_NE(kept.mString, nullptr) << "the object made before the failure stays";
  mHost.FailOn("ITEVString::Duplicate", E_OUTOFMEMORY);
  EXPECT_EQ(ThrownCode([&] { KEO::KEOString copy(kept); }), E_OUTOFMEMORY);
  // LiveReferences is checked at the end of the test.
}

TEST_F(KEOStringCoreTest, IllFormedTextBecomesReplacementCharacters) {
  const unsigned char badUTF8[] = {'a', 0xC3, 'b', 0xFF, 0};
  const unsigned short badUTF16[] = {'a', 0xDC00, 'b', 0xD800, 0};
  const tevUInt32 badUTF32[] = {'a', 0xD800, 'b', 0x110000, 0};
  const std::string kExpected = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD";
  EXPECT_EQ(Str(KEO::KEOString(badUTF8).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF16).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF32).GetUTF8String()), kExpected);
  EXPECT_EQ(Str(KEO::KEOString(badUTF32).GetUTF16String()), u"a\uFFFDb\uFFFD");
}

TEST_F(KEOStringCoreTest, ExternalBufferPassesThrough) {
  unsigned char buffer[] = "outside";
  KEO::KEOString s;
  s.SetExternalBuffer(kTEVUnicodeTypeUTF8, buffer, sizeof buffer);
  EXPECT_EQ(Str(s.GetUTF8String()), "outside");
  unsigned char* returned = nullptr;
  s.RemoveExternalBuffer(&returned);
  EXPECT_EQ(returned, buffer);
  const keotest::Call call = mHost.CallsOf("ITEVString::SetExternalBuffer").at(0);
  EXPECT_EQ(call.numbers, (std::vector<long long>{1, sizeof buffer}));
}

TEST(KEOStringUnstarted, TextNeedsAStartedLibraryButCopiesDoNot) {
  EXPECT_EQ(ThrownCode([] { KEO::KEOString s(U8("x")); }), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(ThrownCode([] { ITEVString* s = nullptr; KEO::KEOString::CreateString(&s); }),
            KEO_E_NOT_INITIALIZED);
  keotest::RecordingHost host;
  keotest::TempFolder folder;
  std::string path = folder.String();
  ASSERT_EQ(KEOInitialize(host.Factory(), reinterpret_cast<unsigned char*>(&path[0])), S_OK);
  KEO::KEOString made(U8("made while started"));
  KEOTerminate();
  {
    KEO::KEOString copy(made);
    EXPECT_EQ(Str(copy.GetUTF8String()), "made while started");
    EXPECT_EQ(ThrownCode([&] { copy.Assign(kTEVUnicodeTypeUTF8, U8("x"), 2); }),
              KEO_E_NOT_INITIALIZED)
        << "Assign needs the string factory even with an object held";
  }
  made.OutArg();
  EXPECT_EQ(host.LiveReferences(), 0);
}

}  // namespace
