// POSIX only: the Windows rules for matching file names against a search
// pattern and for the order in which a folder lists them. Internal to the
// platform layer (and its tests).
//
//   FilePattern pattern(u"*.mxf", 5);
//   pattern.Matches(u"A001.MXF", 8);   // true
#pragma once

#include <cstddef>
#include <vector>

namespace KEO {
namespace platform {
namespace posix {

// A compiled search pattern. As on Windows, `?` is any one character but
// may also match nothing before a dot or at the end (file?.txt finds
// file.txt), `*` followed by a dot stops at the name's last dot, and a dot
// followed by a wildcard or ending the pattern may also match the end of
// the name (*.* finds README, *. finds names without an extension). ASCII
// letters match either case; other characters only themselves.
class FilePattern {
 public:
  FilePattern(const unsigned short* pattern, std::size_t length);

  bool Matches(const unsigned short* name, std::size_t length) const;
  // True when every name matches (the pattern is `*`).
  bool MatchesEverything() const { return mMatchesEverything; }
  bool HasWildcards() const { return mHasWildcards; }

 private:
  enum Kind : unsigned char { kLiteral, kStar, kStarToLastDot, kQuestion, kDot };
  struct Token {
    Kind kind;
    unsigned short unit;  // kLiteral: the unit, ASCII upper-cased
  };

  std::vector<Token> mTokens;
  bool mMatchesEverything = false;
  bool mHasWildcards = false;
  // Scratch state sets of the matcher, kept to avoid an allocation per name.
  mutable std::vector<unsigned char> mStates;
  mutable std::vector<unsigned char> mNextStates;
};

// 0 for ".", 1 for "..", 2 for every other name: the rank they list by.
int DotRank(const unsigned short* name, std::size_t length);

// NTFS order: "." and ".." first, then the ordinal order of the upper-cased
// names; names equal after upper-casing fall back to their ordinal order.
// Negative, zero or positive.
int CompareFileNames(const unsigned short* a, std::size_t aLength, const unsigned short* b,
                     std::size_t bLength);

}  // namespace posix
}  // namespace platform
}  // namespace KEO
