// .gitignore matching. fnmatch(3) knows no "**" and matches bytes, not
// characters, so the few rules live here: a pattern is split at its
// separators, "**" segments stand for any number of folders, and each other
// segment is a glob over one name ("*", "?", "[...]", "\" escapes).

#include "ingest/IgnoreRules.h"

#include <algorithm>

namespace KEO::Ingest {
namespace {

constexpr std::string_view kAnyFolders = "**";

struct Character {
  char32_t value;
  std::size_t length;
};

// A UTF-8 sequence as its code point; any byte that does not start a valid
// sequence stands alone, as U+DC80..U+DCFF (so it equals only itself).
Character CharacterAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned lead = byte(0);
  const Character alone = {lead < 0x80 ? lead : 0xDC00 + lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (length == 1 || lead > 0xF4 || at + length > text.size()) return alone;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return alone;
    value = value << 6 | (byte(i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return alone;
  return {value, length};
}

// A "\" takes the next character as itself.
Character PatternCharacterAt(std::string_view pattern, std::size_t at) {
  if (pattern[at] == '\\' && at + 1 < pattern.size()) {
    Character escaped = CharacterAt(pattern, at + 1);
    return {escaped.value, escaped.length + 1};
  }
  return CharacterAt(pattern, at);
}

// The bracket expression at pattern[at] == '[' against one character: its
// end, or npos when it has no closing "]" (the "[" is then a literal).
std::size_t MatchBracket(std::string_view pattern, std::size_t at, char32_t character,
                         bool* matched) {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == ']' && !first) {
      *matched = found != negated;
      return i + 1;
    }
    const Character low = PatternCharacterAt(pattern, i);
    i += low.length;
    char32_t high = low.value;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      const Character end = PatternCharacterAt(pattern, i + 1);
      high = end.value;
      i += 1 + end.length;
    }
    found = found || (character >= low.value && character <= high);
  }
  return std::string_view::npos;
}

// Whether the pattern element at pattern[at] ('?', a bracket, a character)
// matches one character; *next is the element's end.
bool MatchElement(std::string_view pattern, std::size_t at, Character character,
                  std::size_t* next) {
  if (pattern[at] == '?') {
    *next = at + 1;
    return true;
  }
  if (pattern[at] == '[') {
    bool matched = false;
    const std::size_t end = MatchBracket(pattern, at, character.value, &matched);
    if (end != std::string_view::npos) {
      *next = end;
      return matched;
    }
  }
  const Character literal = PatternCharacterAt(pattern, at);
  *next = at + literal.length;
  return literal.value == character.value;
}

// One segment's glob against one name ("*" never crosses a "/", and no
// segment holds one). A failure after a "*" retries with the star one
// character longer: the last star is the only one worth moving.
bool MatchName(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      starPattern = p;
      starName = n;
      continue;
    }
    const Character character = CharacterAt(name, n);
    std::size_t next = 0;
    if (p < pattern.size() && MatchElement(pattern, p, character, &next)) {
      p = next;
      n += character.length;
      continue;
    }
    if (starPattern == std::string_view::npos) return false;
    starName += CharacterAt(name, starName).length;
    n = starName;
    p = starPattern;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The pattern's segments against the path's, "**" standing for any number
// of folders (at the end: for one entry or more, so "a/**" leaves "a" alone).
// Each (pattern, path) position is worked out once.
bool MatchSegments(const std::vector<std::string>& pattern, const std::string_view* path,
                   std::size_t count) {
  const std::size_t columns = count + 1;
  // known[p * columns + s]: 0 unknown, 1 no, 2 yes
  std::vector<unsigned char> known((pattern.size() + 1) * columns, 0);
  auto match = [&](std::size_t p, std::size_t s, auto& self) -> bool {
    unsigned char& memo = known[p * columns + s];
    if (memo != 0) return memo == 2;
    bool result = false;
    if (p == pattern.size()) {
      result = s == count;
    } else if (pattern[p] == kAnyFolders && p + 1 == pattern.size()) {
      result = s < count;
    } else if (pattern[p] == kAnyFolders) {
      // Stand for no more folders, or for one more.
      result = self(p + 1, s, self) || (s < count && self(p, s + 1, self));
    } else {
      result = s < count && MatchName(pattern[p], path[s]) && self(p + 1, s + 1, self);
    }
    memo = result ? 2 : 1;
    return result;
  };
  return match(0, 0, match);
}

// Trailing spaces go unless a "\" keeps them.
std::string_view TrimTrailingSpaces(std::string_view pattern) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool escaped = pattern[i] == '\\' && i + 1 < pattern.size();
    if (escaped) ++i;
    if (escaped || pattern[i] != ' ') end = i + 1;
  }
  return pattern.substr(0, end);
}

bool EndsInLoneBackslash(std::string_view pattern) {
  std::size_t backslashes = 0;
  for (auto c = pattern.rbegin(); c != pattern.rend() && *c == '\\'; ++c) ++backslashes;
  return backslashes % 2 == 1;
}

// Split at each "/" (an escaped "\/" is one too, as git reads it).
std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> segments(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '/' ||
        (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '/')) {
      i += pattern[i] == '\\';
      segments.emplace_back();
    } else if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      segments.back() += pattern.substr(i++, 2);
    } else {
      segments.back() += pattern[i];
    }
  }
  return segments;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

IgnoreRules::IgnoreRules() {
  for (const char* pattern : {".DS_Store", "ascmhl", "ascmhl/"}) Add(pattern);
}

IgnoreRules::IgnoreRules(std::vector<std::string> patterns) {
  for (const std::string& pattern : patterns) Add(pattern);
}

void IgnoreRules::Add(std::string_view pattern) {
  if (TrimTrailingSpaces(pattern).empty()) return;
  if (std::find(mPatterns.begin(), mPatterns.end(), pattern) != mPatterns.end()) return;
  mPatterns.emplace_back(pattern);
  mRules.push_back(Parse(pattern));
}

IgnoreRules::Rule IgnoreRules::Parse(std::string_view pattern) {
  Rule rule;
  pattern = TrimTrailingSpaces(pattern);
  rule.inert = pattern.front() == '#' || EndsInLoneBackslash(pattern);
  rule.negated = pattern.front() == '!';
  if (rule.negated) pattern.remove_prefix(1);
  rule.folderOnly = !pattern.empty() && pattern.back() == '/';
  if (rule.folderOnly) pattern.remove_suffix(1);
  rule.segments = SplitPattern(pattern);
  rule.anchored = rule.segments.size() > 1;
  // A leading "/" only anchors; it names no folder.
  if (rule.anchored && rule.segments.front().empty()) rule.segments.erase(rule.segments.begin());
  return rule;
}

bool IgnoreRules::Matches(const Rule& rule, const std::string_view* segments, std::size_t count,
                          bool isFolder) {
  if (rule.inert || (rule.folderOnly && !isFolder)) return false;
  if (!rule.anchored) return MatchName(rule.segments.front(), segments[count - 1]);
  return MatchSegments(rule.segments, segments, count);
}

bool IgnoreRules::Decides(const std::string_view* segments, std::size_t count,
                          bool isFolder) const {
  for (auto rule = mRules.rbegin(); rule != mRules.rend(); ++rule)
    if (Matches(*rule, segments, count, isFolder)) return !rule->negated;
  return false;
}

bool IgnoreRules::Ignores(std::string_view path, bool isFolder) const {
  const std::vector<std::string_view> segments = SplitPath(path);
  // Below an ignored folder nothing is looked at again.
  for (std::size_t depth = 1; depth < segments.size(); ++depth)
    if (Decides(segments.data(), depth, true)) return true;
  return Decides(segments.data(), segments.size(), isFolder);
}

}  // namespace KEO::Ingest
