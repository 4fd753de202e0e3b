// The ignore patterns of ASC MHL: one .gitignore line each, matched against
// paths relative to the root of the managed folder. The defaults leave out
// every ".DS_Store" and every folder named "ascmhl", whose files change as
// the history grows.
//
//   IgnoreRules rules;                       // the defaults
//   rules.Add("*.tmp");
//   rules.Ignores("Clips/x.tmp", false);     // true
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KEO::Ingest {

class IgnoreRules {
 public:
  // The default patterns: ".DS_Store", "ascmhl", "ascmhl/".
  IgnoreRules();
  // With exactly these patterns (read from a manifest), no defaults added.
  explicit IgnoreRules(std::vector<std::string> patterns);

  // Adds one pattern; an empty one, or one only of spaces, is none.
  void Add(std::string_view pattern);
  // The patterns as a manifest records them, in the order added.
  const std::vector<std::string>& Patterns() const { return mPatterns; }

  // Whether the entry at `path` ("Clips/A001.mov", "/" separated, no leading
  // "/") is left out: the last matching pattern decides, "!" re-includes, and
  // an entry below an ignored folder is ignored whatever later patterns say.
  bool Ignores(std::string_view path, bool isFolder) const;

 private:
  std::vector<std::string> mPatterns;
};

}  // namespace KEO::Ingest
