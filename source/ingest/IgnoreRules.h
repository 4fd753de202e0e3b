// The ignore patterns of ASC MHL: one .gitignore line each, matched against
// paths relative to the root of the managed folder. The defaults leave out
// every ".DS_Store" and every folder named "ascmhl", whose files change as
// the history grows.
//
//   IgnoreRules rules;                       // the defaults
//   rules.Add("*.tmp");
//   rules.Ignores("Clips/x.tmp", false);     // true
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace KEO::Ingest {

class IgnoreRules {
 public:
  // The default patterns: ".DS_Store", "ascmhl", "ascmhl/".
  IgnoreRules();
  // With exactly these patterns (read from a manifest), no defaults added;
  // each goes through Add.
  explicit IgnoreRules(std::vector<std::string> patterns);

  // Adds one pattern; an empty one, one only of spaces, or one already held
  // is none. A pattern opening with "#" is a comment, as in a .gitignore: kept,
  // matching nothing.
  void Add(std::string_view pattern);
  // The patterns as a manifest records them, in the order added.
  const std::vector<std::string>& Patterns() const { return mPatterns; }

  // Whether the entry at `path` ("Clips/A001.mov", "/" separated, no leading
  // "/") is left out: the last matching pattern decides, "!" re-includes, and
  // an entry below an ignored folder is ignored whatever later patterns say.
  // Text is matched by characters: UTF-8 sequences count as one, any other
  // byte as one of its own.
  bool Ignores(std::string_view path, bool isFolder) const;

 private:
  // One pattern, parsed once.
  struct Rule {
    std::vector<std::string> segments;  // the pattern between its "/" separators
    bool negated = false;     // "!"
    bool folderOnly = false;  // a trailing "/"
    bool anchored = false;    // a "/" elsewhere: matched from the root, not against the name
    bool inert = false;       // a comment, or a pattern that cannot match (a trailing lone "\")
  };
  static Rule Parse(std::string_view pattern);
  // Against the first `count` segments of a path.
  static bool Matches(const Rule& rule, const std::string_view* segments, std::size_t count,
                      bool isFolder);
  bool Decides(const std::string_view* segments, std::size_t count, bool isFolder) const;

  std::vector<std::string> mPatterns;
  std::vector<Rule> mRules;  // one per pattern
};

}  // namespace KEO::Ingest
