// Ignore rules: a table of .gitignore cases whose answers git itself gives,
// the few where matching counts characters rather than bytes, the defaults,
// how patterns are recorded, and names that are not UTF-8.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ingest/IgnoreRules.h"

namespace {

using KEO::Ingest::IgnoreRules;

constexpr bool kFile = false;
constexpr bool kFolder = true;

struct Case {
  std::vector<std::string> patterns;
  const char* path;
  bool isFolder;
  bool ignored;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& test : cases) {
    const IgnoreRules rules(test.patterns);
    std::string patterns;
    for (const std::string& pattern : test.patterns) patterns += " \"" + pattern + '"';
    EXPECT_EQ(rules.Ignores(test.path, test.isFolder), test.ignored)
        << (test.isFolder ? "folder " : "file ") << test.path << " with" << patterns;
  }
}

TEST(IgnoreRulesTest, DefaultsLeaveOutFinderFilesAndHistories) {
  const IgnoreRules rules;
  EXPECT_EQ(rules.Patterns(), (std::vector<std::string>{".DS_Store", "ascmhl", "ascmhl/"}));
  const struct {
    const char* path;
    bool isFolder;
    bool ignored;
  } kCases[] = {
      {".DS_Store", kFile, true},
      {"Clips/.DS_Store", kFile, true},
      {"ascmhl", kFolder, true},
      {"Clips/ascmhl", kFolder, true},
      {"ascmhl/0001_Card_2024-01-01.mhl", kFile, true},
      {"A001.mov", kFile, false},
      {".DS_Store2", kFile, false},
      {"ascmhl2", kFolder, false},
  };
  for (const auto& test : kCases)
    EXPECT_EQ(rules.Ignores(test.path, test.isFolder), test.ignored) << test.path;
}

// Every answer here is git's: each case was made as a scratch repository
// with the patterns as its .gitignore and the entry as a real file or
// folder, and asked with `git check-ignore -q <path>` (git 2.39).
TEST(IgnoreRulesTest, MatchesAsGitDoes) {
  ExpectCases({
      {{"*.tmp"}, "x.tmp", kFile, true},
      {{"*.tmp"}, "Clips/Day1/x.tmp", kFile, true},
      {{"*.tmp"}, "x.tmpl", kFile, false},
      {{"*.tmp"}, "cache.tmp", kFolder, true},
      {{"Clips/"}, "Clips", kFolder, true},
      {{"Clips/"}, "Clips", kFile, false},
      {{"Clips/"}, "Clips/A.mov", kFile, true},
      {{"Clips/"}, "Day/Clips", kFolder, true},
      {{"doc/frotz/"}, "doc/frotz", kFolder, true},
      {{"doc/frotz/"}, "a/doc/frotz", kFolder, false},
      {{"doc/frotz/"}, "doc/frotz", kFile, false},
      {{"/root.txt"}, "root.txt", kFile, true},
      {{"/root.txt"}, "a/root.txt", kFile, false},
      {{"a/b"}, "a/b", kFile, true},
      {{"a/b"}, "x/a/b", kFile, false},
      {{"a/b"}, "a/b/c", kFile, true},
      {{"**/foo"}, "foo", kFile, true},
      {{"**/foo"}, "x/y/foo", kFile, true},
      {{"**/foo/bar"}, "foo/bar", kFile, true},
      {{"**/foo/bar"}, "x/foo/bar", kFile, true},
      {{"**/foo/bar"}, "x/foo/y/bar", kFile, false},
      {{"abc/**"}, "abc", kFolder, false},
      {{"abc/**"}, "abc/x", kFile, true},
      {{"abc/**"}, "abc/x/y", kFile, true},
      {{"abc/**"}, "x/abc/y", kFile, false},
      {{"a/**/b"}, "a/b", kFile, true},
      {{"a/**/b"}, "a/x/b", kFile, true},
      {{"a/**/b"}, "a/x/y/b", kFile, true},
      {{"a/**/b"}, "a/xb", kFile, false},
      {{"a/**/b"}, "b", kFile, false},
      {{"a**b"}, "axxb", kFile, true},
      {{"a**b"}, "q/axxb", kFile, true},
      {{"x/a**b"}, "x/a/b", kFile, false},
      {{"**"}, "anything/at/all", kFile, true},
      {{"?.mov"}, "A.mov", kFile, true},
      {{"?.mov"}, "AB.mov", kFile, false},
      {{"?.mov"}, ".mov", kFile, false},
      {{"[a-c]*.mov"}, "b1.mov", kFile, true},
      {{"[a-c]*.mov"}, "d1.mov", kFile, false},
      {{"[!a-c]*"}, "d", kFile, true},
      {{"[!a-c]*"}, "a", kFile, false},
      {{"[]]x"}, "]x", kFile, true},
      {{"[a-]"}, "-", kFile, true},
      {{"[a-]"}, "b", kFile, false},
      {{"A[0-9][0-9]?.MOV"}, "A01x.MOV", kFile, true},
      {{"*.MOV"}, "a.mov", kFile, false},
      {{"*.mov", "!keep.mov"}, "keep.mov", kFile, false},
      {{"*.mov", "!keep.mov"}, "x.mov", kFile, true},
      {{"!keep.mov", "*.mov"}, "keep.mov", kFile, true},
      {{"Clips/", "!Clips/keep.mov"}, "Clips/keep.mov", kFile, true},
      {{"Clips/*", "!Clips/keep.mov"}, "Clips/keep.mov", kFile, false},
      {{"foo  "}, "foo", kFile, true},
      {{"foo\\ "}, "foo ", kFile, true},
      {{"foo\\ "}, "foo", kFile, false},
      {{"foo\\  "}, "foo ", kFile, true},
      {{"\\!important!.txt"}, "!important!.txt", kFile, true},
      {{"\\#x"}, "#x", kFile, true},
      {{"#x"}, "#x", kFile, false},
      {{"\\*"}, "*", kFile, true},
      {{"\\*"}, "a", kFile, false},
      {{"[\\]]"}, "]", kFile, true},
      {{"a\\?"}, "ab", kFile, false},
      {{"*.mov", "!*.mov", "A*"}, "A1.mov", kFile, true},
      {{"Clips/*.mov"}, "Clips/Day1/x.mov", kFile, false},
      {{"*/x.mov"}, "Clips/x.mov", kFile, true},
      {{"*/x.mov"}, "x.mov", kFile, false},
  });
}

// "?" and ranges take one character, and a "[" without its "]" is a
// literal: as the ASC MHL tools match (checked with python3-pathspec's
// gitwildmatch), where git alone would count bytes and refuse the pattern.
TEST(IgnoreRulesTest, MatchesCharactersNotBytes) {
  ExpectCases({
      {{"?.mov"}, "\u00dc.mov", kFile, true},
      {{"[\u00c0-\u00dd]*"}, "\u00dcber", kFile, true},
      {{"*\u00e9"}, "caf\u00e9", kFile, true},
      {{"[abc"}, "[abc", kFile, true},
  });
}

TEST(IgnoreRulesTest, RecordsPatternsAsGivenOnceEach) {
  IgnoreRules rules(std::vector<std::string>{"*.tmp", "", "   ", "Cache/", "*.tmp"});
  rules.Add("");
  rules.Add("  ");
  rules.Add("*.RMD ");
  rules.Add("Cache/");
  rules.Add("# a comment");
  EXPECT_EQ(rules.Patterns(),
            (std::vector<std::string>{"*.tmp", "Cache/", "*.RMD ", "# a comment"}));
  EXPECT_FALSE(rules.Ignores(".DS_Store", kFile)) << "patterns of a manifest add no defaults";
  EXPECT_TRUE(rules.Ignores("A001.RMD", kFile));
  EXPECT_FALSE(rules.Ignores("# a comment", kFile));
  EXPECT_FALSE(IgnoreRules(std::vector<std::string>{"foo\\"}).Ignores("foo", kFile))
      << "a pattern ending in a lone backslash matches nothing";
}

// Bytes outside UTF-8 are characters of their own: "?" takes one, "*" runs
// over them, and a literal byte matches only itself.
TEST(IgnoreRulesTest, NamesThatAreNotUtf8) {
  ExpectCases({
      {{"?.mov"}, "\xff.mov", kFile, true},
      {{"??.mov"}, "\xc3.mov", kFile, false},
      {{"?.mov"}, "\xe2\x82.mov", kFile, false},
      {{"a*z"}, "a\xff\xfe\x80z", kFile, true},
      {{"\xff*"},
       "\xff"
       "abc",
       kFile,
       true},
      {{"\xff*"},
       "\xfe"
       "abc",
       kFile,
       false},
      {{"[\xfe-\xff]"}, "\xff", kFile, true},
      {{"[\xfe-\xff]"}, "\xc3\xbf", kFile, false},
      {{"Clips/"}, "Clips/\xff/x", kFile, true},
  });
}

// Many stars, and many "**", against long names and deep paths: the matcher
// must not try every way to split them.
TEST(IgnoreRulesTest, ManyWildcardsStayCheap) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(IgnoreRules({"*a*a*a*a*a*a*a*a*a*a*a*a*b"}).Ignores(name, kFile));
  EXPECT_TRUE(IgnoreRules({"*a*a*a*a*a*a*a*a*a*a*a*a*a"}).Ignores(name, kFile));
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "d/";
  EXPECT_FALSE(IgnoreRules({"**/**/**/**/**/**/**/**/x"}).Ignores(deep + "y", kFile));
  EXPECT_TRUE(IgnoreRules({"**/**/**/**/**/**/**/**/y"}).Ignores(deep + "y", kFile));
}

}  // namespace
