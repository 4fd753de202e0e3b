// File URLs and file names of paths in host strings, under the reference host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace {

using namespace KEO;
using keotest::Str;
using keotest::U16;

// Runs either function on a path given as UTF-16 text and returns the result's text, so that the
// tests can be plain tables. The function type is public because the tests under the recording
// host use it too.
class URLPathTest : public keotest::ReferenceHostLibraryTest {
 public:
  using Function = tevInt32 (*)(ITEVString*, ITEVString**);

 protected:
  // `function` on a UTF-16 path; the result's text, its encoding checked.
  std::u16string Run(Function function, const std::u16string& path) {
    KEOString input(U16(path.c_str()));
    ITEVString* out = nullptr;
    EXPECT_EQ(function(input.InArg(), &out), S_OK);
    // A placeholder, so that a function that stores no result fails the text comparison instead of
    // being read through a null pointer.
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
    // On POSIX a path with one leading separator is absolute: file:// and
    // the path. Null where POSIX gives the same URL.
    const char16_t* posixUrl;
  } kCases[] = {
      {u"C:\\Media\\my clip.mxf", u"file:///C%3A/Media/my%20clip.mxf", nullptr},
      {u"\\\\server\\share\\a+b.mxf", u"file://server/share/a%2Bb.mxf", nullptr},
      {u"//server/share/x", u"file://server/share/x", nullptr},
      {u"\\Media\\x", u"file:////Media/x", u"file:///Media/x"},
      {u"/mnt/card/A001.MXF", u"file:////mnt/card/A001.MXF", u"file:///mnt/card/A001.MXF"},
      {u"Media\\x", u"file:///Media/x", nullptr},
      {u"100%.mxf", u"file:///100%25.mxf", nullptr},
      {u"\\", u"file:////", u"file:///"},
      {u"/", u"file:////", u"file:///"},
      // A backslash and a slash is not UNC, nor one leading separator.
      {u"\\/x", u"file://///x", nullptr},
      {u"/\\x", u"file://///x", nullptr},
      {u"%%25", u"file:///%25%2525", nullptr},
      // Outside the set: copied unchanged, beyond ASCII too.
      {u"a.b-c_d'e\"f", u"file:///a.b-c_d'e\"f", nullptr},
      {u"caf\u00e9\u65e5\U0001F600", u"file:///caf\u00e9\u65e5\U0001F600", nullptr},
      // Control characters cannot stand in a URL: escaped on every system.
      {u"a\tb\nc\rd", u"file:///a%09b%0Ac%0Dd", nullptr},
      {u"\u0001\u001f\u007f\u0080", u"file:///%01%1F%7F\u0080", nullptr},
  };
  for (const auto& c : kCases) {
#if defined(_WIN32)
    const char16_t* expected = c.url;
#else
    const char16_t* expected = c.posixUrl != nullptr ? c.posixUrl : c.url;
#endif
    EXPECT_EQ(Url(c.path), expected) << Str(U16(c.path)).size();
  }
}

TEST_F(URLPathTest, UrlOfAnyInputEncodingLeavesTheCallersString) {
  // The URL is built from wide characters, so text in another encoding needs converting. That has
  // to happen on a copy, as the caller's string must keep its encoding.
  KEOString inputs[] = {KEOString(keotest::U8("C:\\a b")), KEOString(U16(u"C:\\a b")),
                        KEOString(keotest::U32(U"C:\\a b"))};
  for (KEOString& input : inputs) {
    const _tevUnicodeType encoding = input.GetUnicodeType();
    ITEVString* out = nullptr;
    ASSERT_EQ(MakeURLPathFromFilePath(input.InArg(), &out), S_OK);
    const KEOString url(out, 1);
    EXPECT_EQ(Str(url.GetWCHARString()), u"file:///C%3A/a%20b");
    EXPECT_EQ(input.GetUnicodeType(), encoding);
    // AddRef returns the new count: 2 means that the count was 1 and the function kept nothing,
    // where a kept reference would give 3. The Release below undoes the probe.
    EXPECT_EQ(input.InArg()->AddRef(), 2u) << "the caller keeps its single reference";
    input.InArg()->Release();
  }
}

TEST_F(URLPathTest, RefusedArgumentsWriteNothing) {
  KEOString empty(U16(u""));
  KEOString path(U16(u"x"));
  // An address that is compared but not followed. Being non-null, it also shows up a function that
  // clears the result pointer on refusal.
  ITEVString* const untouched = reinterpret_cast<ITEVString*>(0x1);
  ITEVString* out = untouched;
  EXPECT_EQ(MakeURLPathFromFilePath(empty.InArg(), &out), E_INVALIDARG);
  EXPECT_EQ(MakeURLPathFromFilePath(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(MakeURLPathFromFilePath(path.InArg(), nullptr), E_INVALIDARG);
  EXPECT_EQ(KEOSplitPath(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(KEOSplitPath(path.InArg(), nullptr), E_INVALIDARG);
  EXPECT_EQ(out, untouched);
}

// The name starts after the last separator or drive colon and ends at the last dot within it. So
// clip.tar.gz keeps clip.tar, the dot in my.folder does not count, and .hidden, whose one dot
// comes first, leaves an empty name. Slash and backslash both separate on either system, as in
// a\b/c.d.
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
  // The lengths lie on both sides of 256 and go past 65535, so a fixed buffer or a 16-bit length
  // on the way would cut the name and fail the test.
  for (std::size_t length : {255u, 256u, 257u, 1000u, 70000u}) {
    const std::u16string name(length, u'n');
    EXPECT_EQ(Name(u"C:\\Media\\" + name + u".mxf"), name) << length;
  }
}

TEST_F(URLPathTest, SplitLeavesTheCallersStringAsItWas) {
  // The split reads UTF-16, so this UTF-8 path has to be converted, and the two checks at the end
  // fail if that is done on the caller's own string.
  KEOString input(keotest::U8("C:\\Media\\clip01.mxf"));
  ITEVString* out = nullptr;
  ASSERT_EQ(KEOSplitPath(input.InArg(), &out), S_OK);
  out->Release();
  EXPECT_EQ(input.GetUnicodeType(), kTEVUnicodeTypeUTF8);
  EXPECT_EQ(Str(input.GetUTF8String()), "C:\\Media\\clip01.mxf");
}

#if !defined(_WIN32)
// The bytes of `text` as lower-case hexadecimal digits.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Taken as unsigned so that both halves index the digits: 0xC3 gives 12 and 3, written c3. A
  // signed char could be negative, and so would the shifted index be.
  for (unsigned char byte : text) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// Every file of a real tree, its path composed as a plug-in does (the
// volume's full path and the listed name, joined by CombinePath), and its
// URL read back by Python's urllib: the URL has no host, url2pathname gives
// the path back byte for byte, and the file is there.
TEST_F(URLPathTest, UrlsOfPosixPathsReadBackAsThePaths) {
  keotest::TempFolder tree;
  // The names hold characters that need escaping, control characters, text beyond ASCII and dots
  // in the middle. The newline in one of them must come out escaped, because the URLs are read
  // back one to a line.
  const std::vector<std::string> kNames = {
      "A001.MXF", "my clip #1.mxf", "100%.mxf", "tab\there", "new\nline", "bell\a\x1f\x7f",
      "q?u=e&r;y", "caf\u00e9 \u65e5\U0001F600", "[~^`]{|}", "Reel..2"};
  for (const std::string& name : kNames) std::ofstream(tree / name) << "x";
  KEOString root(keotest::U8(tree.String().c_str()));
  KEOVolume volume(root.InArg());
  const KEOString fullPath(volume.GetFullPath(), 1);
  ASSERT_EQ(Str(KEOString(kTEVUnicodeTypeUTF8, fullPath.InArg()).GetUTF8String()),
            tree.String() + "/");

  // This file lies in the folder being listed and is there before the listing starts, so the loop
  // has to pass over it by name.
  std::ofstream urls(tree / "urls");
  std::vector<std::string> paths;
  KEOString all(keotest::U8("*"));
  tevUInt64 token = 0;
  for (ITEVString* name = volume.GetFirstFile(all.InArg(), token); name != nullptr;
       name = volume.GetNextFile(token)) {
    const KEOString entry(name, 1);
    if (volume.DirExists(name) != 0 || Str(KEOString(kTEVUnicodeTypeUTF8, name).GetUTF8String()) == "urls")
      continue;
    KEOString path = KEOStringUtils::CombinePath(fullPath, entry);
    ITEVString* url = nullptr;
    ASSERT_EQ(MakeURLPathFromFilePath(path.InArg(), &url), S_OK);
    const KEOString held(url, 1);
    // Converted after the URL is made, as the comparison with Python's answer needs the path's
    // bytes in UTF-8.
    path.ConvertTo(kTEVUnicodeTypeUTF8);
    paths.push_back(Str(path.GetUTF8String()));
    urls << Str(KEOString(kTEVUnicodeTypeUTF8, url).GetUTF8String()) << "\n";
  }
  // Closing writes out what is still buffered; Python opens the file by name and might otherwise
  // see part of it.
  urls.close();
  ASSERT_EQ(paths.size(), kNames.size());

  // Prints one line per URL in the order of the input, which is also the order of paths, so the
  // two can be compared in step. The path is printed as hexadecimal digits so that a newline
  // inside a name does not break that pairing.
  std::ofstream(tree / "check.py") << R"(import os, sys, urllib.parse, urllib.request
for line in open(sys.argv[1], encoding="utf-8"):
    url = urllib.parse.urlsplit(line.rstrip("\n"))
    path = urllib.request.url2pathname(url.path)
    there = url.scheme == "file" and url.netloc == "" and os.path.isfile(path)
    print(("there " if there else "missing ") + os.fsencode(path).hex())
)";
  const std::string command = "python3 '" + (tree / "check.py").string() + "' '" +
                              (tree / "urls").string() + "' > '" + (tree / "read").string() + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no python3 to read the URLs back";
  std::ifstream read(tree / "read");
  for (const std::string& path : paths) {
    std::string line;
    ASSERT_TRUE(std::getline(read, line)) << path;
    EXPECT_EQ(line, "there " + Hex(path)) << path;
  }
}
#endif

TEST(URLPathNotStarted, FailuresAreThrownAndNothingIsWritten) {
  // A string made by the host directly, the library never started.
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ITEVString* path = nullptr;
  ASSERT_EQ(factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, reinterpret_cast<void**>(&path)),
            S_OK);
  // Wide text needs no converted copy for the URL, yet it must fail in the same way, as the result
  // itself is a new host string.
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
    // Making the path may have assigned text too; clearing the record leaves the calls of the
    // function under test.
    mHost.ClearCalls();
    ITEVString* out = nullptr;
    ASSERT_EQ(function(path.InArg(), &out), S_OK);
    const std::vector<keotest::Call> assigns = mHost.CallsOf("ITEVString::AssignWCHAR");
    ASSERT_EQ(assigns.size(), 1u);
    EXPECT_EQ(assigns[0].numbers.at(0), kTEVUnicodeTypeWCHAR);
    // The second number is the length passed; being equal to the size of the recorded text, it
    // leaves no room for a counted terminator.
    EXPECT_EQ(static_cast<std::size_t>(assigns[0].numbers.at(1)), assigns[0].bytes.size()) << assigns[0].bytes;
    out->Release();
  }
}

TEST_F(URLPathHostTest, HostFailuresAreThrownAndNothingIsKept) {
  // A code of S_OK makes the host call report success while handing back nothing, which the
  // functions must turn into E_POINTER.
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
      // For the split the first instance created is the copy of its input, so it is the second
      // failure that reaches the result string.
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
      // Clears what was set, so that a failure that was not reached cannot strike in the next
      // round.
      mHost.ClearFailures();
    }
  }
}

}  // namespace
