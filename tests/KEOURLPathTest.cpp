// File URLs and file names of paths in host strings, under the reference host.

#include <gtest/gtest.h>

#include <string>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using namespace KEO;
using keotest::Str;
using keotest::U16;

class URLPathTest : public keotest::ReferenceHostLibraryTest {
 public:
  using Function = tevInt32 (*)(ITEVString*, ITEVString**);

 protected:
  // `function` on a UTF-16 path; the result's text, its encoding checked.
  std::u16string Run(Function function, const std::u16string& path) {
    KEOString input(U16(path.c_str()));
    ITEVString* out = nullptr;
    EXPECT_EQ(function(input.InArg(), &out), S_OK);
    if (out == nullptr) return u"<no object>";
    const KEOString result(out, 1);
    EXPECT_EQ(out->GetUnicodeType(), kTEVUnicodeTypeWCHAR);
    return Str(result.GetWCHARString());
  }
  std::u16string Url(const std::u16string& path) { return Run(MakeURLPathFromFilePath, path); }
  std::u16string Name(const std::u16string& path) { return Run(KEOSplitPath, path); }
};

TEST_F(URLPathTest, EveryReservedCharacterIsEscapedOrASlash) {
  // The reserved set in its order, with what each becomes between a and b.
  const struct {
    char16_t character;
    const char16_t* written;
  } kReserved[] = {
      {u' ', u"%20"}, {u'<', u"%3C"}, {u'>', u"%3E"}, {u'#', u"%23"}, {u'%', u"%25"}, {u'{', u"%7B"},
      {u'}', u"%7D"}, {u'|', u"%7C"}, {u'\\', u"/"},  {u'^', u"%5E"}, {u'~', u"%7E"}, {u'[', u"%5B"},
      {u']', u"%5D"}, {u'`', u"%60"}, {u'(', u"%28"}, {u')', u"%29"}, {u'!', u"%21"}, {u'*', u"%2A"},
      {u'+', u"%2B"}, {u'$', u"%24"}, {u',', u"%2C"}, {u';', u"%3B"}, {u'/', u"/"},   {u'?', u"%3F"},
      {u':', u"%3A"}, {u'@', u"%40"}, {u'=', u"%3D"}, {u'&', u"%26"},
  };
  static_assert(sizeof kReserved / sizeof kReserved[0] == 28, "the whole reserved set");
  for (const auto& c : kReserved) {
    const std::u16string path = std::u16string(u"a") + c.character + u"b";
    EXPECT_EQ(Url(path), std::u16string(u"file:///a") + c.written + u"b") << static_cast<int>(c.character);
  }
}

TEST_F(URLPathTest, PrefixesAndExamples) {
  const struct {
    const char16_t* path;
    const char16_t* url;
  } kCases[] = {
      {u"C:\\Media\\my clip.mxf", u"file:///C%3A/Media/my%20clip.mxf"},
      {u"\\\\server\\share\\a+b.mxf", u"file://server/share/a%2Bb.mxf"},
      {u"//server/share/x", u"file://server/share/x"},
      {u"\\Media\\x", u"file:////Media/x"},
      {u"Media\\x", u"file:///Media/x"},
      {u"100%.mxf", u"file:///100%25.mxf"},
      {u"\\", u"file:////"},
      // A backslash and a slash is not UNC.
      {u"\\/x", u"file://///x"},
      {u"/\\x", u"file://///x"},
      {u"%%25", u"file:///%25%2525"},
      // Outside the set: copied unchanged, beyond ASCII and control characters too.
      {u"a.b-c_d'e\"f", u"file:///a.b-c_d'e\"f"},
      {u"caf\u00e9\t\u65e5\U0001F600", u"file:///caf\u00e9\t\u65e5\U0001F600"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Url(c.path), c.url) << Str(U16(c.path)).size();
}

TEST_F(URLPathTest, UrlOfAnyInputEncodingLeavesTheCallersString) {
  KEOString inputs[] = {KEOString(keotest::U8("C:\\a b")), KEOString(U16(u"C:\\a b")),
                        KEOString(keotest::U32(U"C:\\a b"))};
  for (KEOString& input : inputs) {
    const _tevUnicodeType encoding = input.GetUnicodeType();
    ITEVString* out = nullptr;
    ASSERT_EQ(MakeURLPathFromFilePath(input.InArg(), &out), S_OK);
    const KEOString url(out, 1);
    EXPECT_EQ(Str(url.GetWCHARString()), u"file:///C%3A/a%20b");
    EXPECT_EQ(input.GetUnicodeType(), encoding);
    EXPECT_EQ(input.InArg()->AddRef(), 2u) << "the caller keeps its single reference";
    input.InArg()->Release();
  }
}

TEST_F(URLPathTest, RefusedArgumentsWriteNothing) {
  KEOString empty(U16(u""));
  KEOString path(U16(u"x"));
  ITEVString* const untouched = reinterpret_cast<ITEVString*>(0x1);
  ITEVString* out = untouched;
  EXPECT_EQ(MakeURLPathFromFilePath(empty.InArg(), &out), E_INVALIDARG);
  EXPECT_EQ(MakeURLPathFromFilePath(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(MakeURLPathFromFilePath(path.InArg(), nullptr), E_INVALIDARG);
  EXPECT_EQ(KEOSplitPath(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(KEOSplitPath(path.InArg(), nullptr), E_INVALIDARG);
  EXPECT_EQ(out, untouched);
}

TEST_F(URLPathTest, SplitKeepsTheFileNameOnly) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } kCases[] = {
      {u"C:\\Media\\clip01.mxf", u"clip01"},
      {u"clip.tar.gz", u"clip.tar"},
      {u"C:\\my.folder\\clip", u"clip"},
      {u"C:\\Media\\", u""},
      {u"C:\\Media\\.hidden", u""},
      {u"C:clip.mxf", u"clip"},
      {u"clip", u"clip"},
      {u"clip.", u"clip"},
      {u"", u""},
      {u"C:", u""},
      {u"/mnt/card/A001.MXF", u"A001"},
      {u"\\\\server\\share\\x.y", u"x"},
      {u"a\\b/c.d", u"c"},
      {u"D:\\caf\u00e9.\u65e5", u"caf\u00e9"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Name(c.path), c.name) << Str(U16(c.path)).size();
}

TEST_F(URLPathTest, SplitReturnsLongFileNamesWhole) {
  for (std::size_t length : {255u, 256u, 257u, 1000u, 70000u}) {
    const std::u16string name(length, u'n');
    EXPECT_EQ(Name(u"C:\\Media\\" + name + u".mxf"), name) << length;
  }
}

TEST_F(URLPathTest, SplitLeavesTheCallersStringAsItWas) {
  KEOString input(keotest::U8("C:\\Media\\clip01.mxf"));
  ITEVString* out = nullptr;
  ASSERT_EQ(KEOSplitPath(input.InArg(), &out), S_OK);
  out->Release();
  EXPECT_EQ(input.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(Str(input.GetUTF8String()), "C:\\Media\\clip01.mxf");
}

TEST(URLPathNotStarted, FailuresAreThrownAndNothingIsWritten) {
  // A string made by the host directly, the library never started.
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ITEVString* path = nullptr;
  ASSERT_EQ(factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, reinterpret_cast<void**>(&path)),
            S_OK);
  for (const _tevUnicodeType encoding : {kTEVUnicodeTypeUTF16, kTEVUnicodeTypeWCHAR}) {
    ASSERT_EQ(path->AssignUTF16(encoding, U16(u"C:\\x"), 5), S_OK);
    ITEVString* out = nullptr;
    try {
      MakeURLPathFromFilePath(path, &out);
      ADD_FAILURE() << "no throw";
    } catch (tevInt32 code) {
      EXPECT_EQ(code, KEO_E_NOT_INITIALIZED);
    }
    try {
      KEOSplitPath(path, &out);
      ADD_FAILURE() << "no throw";
    } catch (tevInt32 code) {
      EXPECT_EQ(code, KEO_E_NOT_INITIALIZED);
    }
    EXPECT_EQ(out, nullptr);
  }
  path->Release();
  factory->Release();
}

}  // namespace

// ---- Host failures, under the recording host --------------------------------

namespace {

class URLPathHostTest : public keotest::StartedLibraryTest {};

TEST_F(URLPathHostTest, ResultIsAssignedAsWideCharactersWithoutTerminator) {
  KEOString path(U16(u"C:\\a b"));
  for (URLPathTest::Function function : {MakeURLPathFromFilePath, KEOSplitPath}) {
    mHost.ClearCalls();
    ITEVString* out = nullptr;
    ASSERT_EQ(function(path.InArg(), &out), S_OK);
    const std::vector<keotest::Call> assigns = mHost.CallsOf("ITEVString::AssignWCHAR");
    ASSERT_EQ(assigns.size(), 1u);
    EXPECT_EQ(assigns[0].numbers.at(0), kTEVUnicodeTypeWCHAR);
    EXPECT_EQ(static_cast<std::size_t>(assigns[0].numbers.at(1)), assigns[0].bytes.size()) << assigns[0].bytes;
    out->Release();
  }
}

TEST_F(URLPathHostTest, HostFailuresAreThrownAndNothingIsKept) {
  const struct {
    const char* operation;
    tevResult code;
  } kCases[] = {
      {"ITEVString::AssignWCHAR", E_OUTOFMEMORY},
      {"ITEVInstanceFactory::CreateInstance", E_OUTOFMEMORY},
      {"ITEVInstanceFactory::CreateInstance", S_OK},  // no object: E_POINTER
      {"ITEVString::GetWCHARString", S_OK},           // no text: E_POINTER
      {"ITEVString::GetUTF16String", E_FAIL},
  };
  // Held as wide characters, so that the URL needs no converted copy.
  KEOString path;
  path.Assign(kTEVUnicodeTypeWCHAR, U16(u"C:\\x.y"), 7);
  for (const auto& c : kCases) {
    for (URLPathTest::Function function : {MakeURLPathFromFilePath, KEOSplitPath}) {
      const bool split = function == KEOSplitPath;
      // Each function reads the text one way only.
      if ((split && std::string(c.operation) == "ITEVString::GetWCHARString") ||
          (!split && std::string(c.operation) == "ITEVString::GetUTF16String"))
        continue;
      mHost.FailOn(c.operation, c.code, split && std::string(c.operation).find("CreateInstance") != std::string::npos
                                            ? 2  // the split copies the path first
                                            : 1);
      ITEVString* out = nullptr;
      try {
        function(path.InArg(), &out);
        ADD_FAILURE() << c.operation << " did not throw";
      } catch (tevInt32 code) {
        EXPECT_EQ(code, c.code == S_OK ? E_POINTER : c.code) << c.operation << (split ? " split" : " url");
      }
      EXPECT_EQ(out, nullptr);
      mHost.ClearFailures();
    }
  }
}

}  // namespace
