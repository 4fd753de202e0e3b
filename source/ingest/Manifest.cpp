// ASC MHL manifests and chain files to and from XML, through pugixml.
//
// Reading treats the text as hostile. pugixml parses it with its own entity
// handling off: references are decoded here, the five predefined entities
// and character references to XML characters only, so that no reference can
// cut a value short (a reference to 0) or wrap round to another character,
// and any other entity is refused. A document type declaration is refused
// outright, so no DTD, entity, file or URL is ever looked at. Elements match
// by namespace and local name, whatever prefix the document chose.
//
// Writing builds the document with pugixml and escapes every text here, tab,
// line feed and carriage return included, so that names with them come back
// exactly from any XML parser.

#include "ingest/Manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace KEO::Ingest {
namespace {

// Elements are matched by comparing their resolved namespace with these strings byte for byte, and
// StartDocument writes the same strings as xmlns. After a change to either one, documents written
// before it would be refused at the root.
constexpr std::string_view kManifestNamespace = "urn:ASC:MHL:v2.0";
constexpr std::string_view kChainNamespace = "urn:ASC:MHL:DIRECTORY:v2.0";
// The prefix "xml" is bound to this name without a declaration, so Lookup answers it from here and
// not from the declarations it collected.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------------------
// Text

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, so callers keep a decoded string in a local before
// trimming it. It serves numbers, dates, hashes and keywords, where white space around the value
// means nothing; paths, patterns and names are kept untrimmed because there it is part of the
// value.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text needs its own test, since all_of returns true for it.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// A non-negative xs:integer that fits 64 bits ("+" allowed, as the type allows it).
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  // One plus sign is dropped and AllDigits judges the rest, so "+12" gives 12 while "+", "++5" and
  // "-1" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!AllDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value beyond 64 bits as an error and does not wrap: 18446744073709551615
  // is read, 18446744073709551616 gives nullopt.
  if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Leaves out the control characters other than tab, line feed and carriage return, the surrogates
// 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF. ReferencedCharacter and IsXmlSafeName both decide by
// this, so a character is judged alike whether it came as a reference or as bytes.
bool IsXmlCharacter(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code point that IsXmlCharacter has accepted; the range is not checked again here. For
// example 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void AppendUtf8(std::string* out, std::uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Text for a message: quoted, control characters spelled out, long text cut.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 120;
  std::size_t shown = std::min(text.size(), kShown);
  // text[shown] is the first byte to be cut. While it is a continuation byte the cut moves back,
  // so that no character is split: with a two-byte character at 119 and 120, the cut goes from 120
  // to 119 and the whole character is dropped.
  while (shown < text.size() && shown > 0 &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
    --shown;
  std::string out = "'";
  for (const char c : text.substr(0, shown)) {
    // Where char is signed, the bytes of a multi-byte character are negative and would compare
    // below 0x20; as unsigned values they fall through to the last branch and are copied
    // unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  if (shown < text.size()) out += "...";
  return out + "'";
}

// Two digits of a date or time at `at`, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  // The position may lie beyond the end of the text. The -1 is below the range each field is
  // checked against, so a caller can collect all its fields first and judge them together.
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The leap year rule depends on the year modulo 400 alone: 2024 arrives as 24 and is leap, 1900 as
// 300 and is not, 2000 as 0 and is. The month indexes the table, so it must already be known to
// lie in 1 to 12.
int DaysInMonth(int month, unsigned yearMod400) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = yearMod400 % 4 == 0 && (yearMod400 % 100 != 0 || yearMod400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// xs:dateTime: [-]YYYY-MM-DDThh:mm:ss[.f...][Z|+hh:mm|-hh:mm], fields in range.
bool IsXmlDateTime(std::string_view text) {
  std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t yearStart = at;
  // Reduced after each digit, so a year of any length cannot overflow: 12024 runs through 1, 12,
  // 120, 2 and ends at 24, which is all DaysInMonth needs.
  unsigned yearMod400 = 0;
  while (at < text.size() && IsDigit(text[at]))
    yearMod400 = (yearMod400 * 10 + (text[at++] - '0')) % 400;
  const std::string_view year = text.substr(yearStart, at - yearStart);
  // A year has at least four digits, and more only without a leading zero: "12024" passes,
  // "02024", "987" and "0000" do not.
  if (year.size() < 4 || (year.size() > 4 && year[0] == '0') || year == "0000") return false;
  // From here `at` stands on the hyphen after the year, and the fields lie at fixed distances from
  // it: month 1, day 4, hour 7, minute 10, second 13, fifteen characters in all.
  const int month = TwoDigits(text, at + 1);
  const int day = TwoDigits(text, at + 4);
  const int hour = TwoDigits(text, at + 7);
  const int minute = TwoDigits(text, at + 10);
  const int second = TwoDigits(text, at + 13);
  // The length test has to come first, because it is what keeps the direct indexing after it
  // inside the text.
  if (at + 15 > text.size() || text[at] != '-' || text[at + 3] != '-' || text[at + 6] != 'T' ||
      text[at + 9] != ':' || text[at + 12] != ':')
    return false;
  // The month is tested before DaysInMonth is called with it, as the order of the || operands
  // guarantees. Hour 24 and second 60 are refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, yearMod400) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  at += 15;
  if (at < text.size() && text[at] == '.') {
    const std::size_t digits = ++at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    // A point must be followed by at least one digit; the number of digits is not limited.
    if (at == digits) return false;
  }
  // The zone is optional, so a time that ends here is accepted as it is.
  if (at == text.size()) return true;
  if (text[at] == 'Z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  const int zoneHours = TwoDigits(text, at + 1);
  const int zoneMinutes = TwoDigits(text, at + 4);
  // The zone must fill exactly the last six characters, and testing that first keeps text[at + 3]
  // in bounds. Offsets reach up to 14:00: "+13:59" and "-14:00" pass, "+14:30" does not.
  return at + 6 == text.size() && text[at + 3] == ':' && zoneHours >= 0 && zoneMinutes >= 0 &&
         zoneMinutes <= 59 && (zoneHours < 14 || (zoneHours == 14 && zoneMinutes == 0));
}

// Why a relative path is not one a manifest may hold, or nullopt when it is.
std::optional<std::string> PathProblem(std::string_view path) {
  // The phrases returned here complete a message of ReadPath, which puts the kind of path and the
  // quoted path before them.
  if (path.empty()) return "is empty";
  if (path.front() == '/') return "is absolute";
  if (path.find('\0') != std::string_view::npos) return "holds a NUL character";
  std::size_t start = 0;
  while (true) {
    // Without a further slash, find returns npos and the part runs to the end. A trailing slash
    // leads to one more round with an empty part: for "a/b/" the last start is 4, the size of the
    // path, and the path is refused.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "has an empty part";
    if (part == ".") return "has a '.' part";
    // A ".." part is refused even where the path would stay inside, as in "a/../b". Together with
    // the tests for "." and empty parts this leaves no second spelling of a path, such as "a/./b"
    // for "a/b", which Record would take for a different one.
    if (part == "..") return start == 0 ? "climbs out of the root" : "has a '..' part";
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// Reading

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document's text, for the line numbers of messages.
class Source {
 public:
  explicit Source(std::string_view xml) : mXml(xml) {}

  // The exception unwinds to ReadDocument, which turns it into the caller's error text. A reading
  // function can therefore give up at any depth without handing an error back through its callers.
  [[noreturn]] void FailAt(std::ptrdiff_t offset, const std::string& what) const {
    throw Refusal("line " + std::to_string(LineAt(offset)) + ": " + what);
  }
  [[noreturn]] void Fail(pugi::xml_node node, const std::string& what) const {
    FailAt(node.offset_debug(), what);
  }

 private:
  std::size_t LineAt(std::ptrdiff_t offset) const {
    // A negative offset, which pugixml gives for a node without a known position, counts as the
    // start of the text, and one past the end as the end, so a message can be made for any node.
    const std::size_t end =
        std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), mXml.size());
    // Lines are counted only when a message is made, so a document that is accepted pays nothing
    // for them.
    return 1 + static_cast<std::size_t>(std::count(mXml.begin(), mXml.begin() + end, '\n'));
  }

  // A view, not a copy: the text handed to ReadDocument must stay alive while the document is
  // being read.
  std::string_view mXml;
};

// The character a reference's name (the text between "&" and ";") stands
// for: one of the five predefined entities or a character reference to a
// character XML allows.
std::optional<std::uint32_t> ReferencedCharacter(std::string_view name) {
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kPredefined)
    if (name == entity) return static_cast<std::uint32_t>(character);
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  // Only a lower-case "x" marks a hexadecimal reference. "#X41" is taken as decimal and refused,
  // because "X" is not a digit.
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t value = 0;
  const char* const end = digits.data() + digits.size();
  // For an unsigned value from_chars takes neither a sign nor a "0x" prefix, and it reports
  // overflow: "#4294967361", which is 2^32 + 65, is refused and does not become "A". The value 0
  // parses, and IsXmlCharacter then refuses it.
  const auto [stop, status] = std::from_chars(digits.data(), end, value, hex ? 16 : 10);
  if (digits.empty() || status != std::errc() || stop != end || !IsXmlCharacter(value))
    return std::nullopt;
  return value;
}

// pugixml leaves references alone; this decodes them, refusing any other.
std::string DecodeReferences(std::string_view raw, const Source& source, pugi::xml_node node) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::string out;
  // A reference takes at least as many bytes as the UTF-8 of its character, so the result never
  // grows beyond the raw text.
  out.reserve(raw.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = raw.find('&', at);
    out.append(raw.substr(at, amp == kNone ? kNone : amp - at));
    if (amp == kNone) return out;
    const std::size_t semicolon = raw.find(';', amp);
    const std::optional<std::uint32_t> character =
        semicolon == kNone ? std::nullopt
                           : ReferencedCharacter(raw.substr(amp + 1, semicolon - amp - 1));
    if (!character)
      source.Fail(node, Quoted(raw.substr(amp, semicolon == kNone ? 12 : semicolon + 1 - amp)) +
                            " is not a reference to an XML character or a predefined entity");
    AppendUtf8(&out, *character);
    // Decoding goes on after the semicolon and never looks at its own output again. "&amp;lt;"
    // gives "&" for its first five bytes and then copies "lt;", so the result is the text "&lt;"
    // and not "<".
    at = semicolon + 1;
  }
}

// An element with its namespace resolved through its own and its ancestors'
// declarations. Attributes are checked for repeats once, here.
class Element {
 public:
  // The parent is held by pointer and the document by reference, so both must outlive this object;
  // ForEachChild ensures that by nesting the elements on the stack.
  Element(const Source& source, pugi::xml_node node, const Element* parent)
      : mSource(source), mNode(node), mParent(parent) {
    // This must run before Lookup, since an element's own declarations apply to its own name.
    ReadAttributes();
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    // A name without a colon looks up the empty prefix, under which ReadAttributes files a plain
    // xmlns, the default namespace.
    const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
    mLocal = colon == std::string_view::npos ? name : name.substr(colon + 1);
    const std::optional<std::string_view> ns = Lookup(prefix);
    if (!ns) Fail("the prefix " + Quoted(prefix) + " of " + Quoted(name) + " is not declared");
    mNamespace = *ns;
  }
  // Its namespace may be a view of its own declarations.
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const Source& Document() const { return mSource; }
  pugi::xml_node Node() const { return mNode; }
  std::string_view Namespace() const { return mNamespace; }
  std::string_view Local() const { return mLocal; }
  std::string Name() const { return Quoted(mLocal); }

  [[noreturn]] void Fail(const std::string& what) const { mSource.Fail(mNode, what); }

  // The element's character data, exact: references decoded, CDATA as it is.
  std::string Text() const {
    // Pieces separated by a comment or a CDATA section are joined: "a<!--x-->b<![CDATA[&amp;]]>"
    // gives "ab&amp;", with the CDATA part left undecoded. A child element is refused whatever its
    // namespace, even one that ForEachChild would pass over elsewhere.
    std::string text;
    for (pugi::xml_node child = mNode.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata)
        text += DecodeReferences(child.value(), mSource, child);
      else if (child.type() == pugi::node_cdata)
        text += child.value();
      else if (child.type() == pugi::node_element)
        mSource.Fail(child, Name() + " holds an element where text belongs");
    }
    // Checked on the decoded and joined text, so bytes that are not UTF-8 are refused here before
    // a value reaches any record.
    if (!IsXmlSafeName(text)) Fail(Name() + " is not UTF-8 text of XML characters");
    return text;
  }

  // An attribute without prefix (as the schema's are).
  std::optional<std::string> Attribute(const char* name) const {
    // pugixml returns the first attribute of that name, and as ReadAttributes has refused repeats
    // it is the only one. A missing attribute gives nullopt and an empty one an empty string:
    // ReadDateAttribute accepts the first and refuses the second.
    const pugi::xml_attribute attribute = mNode.attribute(name);
    if (!attribute) return std::nullopt;
    std::string value = DecodeReferences(attribute.value(), mSource, mNode);
    if (!IsXmlSafeName(value))
      Fail("attribute " + Quoted(name) + " is not UTF-8 text of XML characters");
    return value;
  }

 private:
  void ReadAttributes() {
    std::vector<std::string_view> names;
    for (pugi::xml_attribute attribute : mNode.attributes()) {
      const std::string_view name = attribute.name();
      names.push_back(name);
      if (name == "xmlns")
        mDeclarations.emplace_back("", DecodeReferences(attribute.value(), mSource, mNode));
      else if (name.substr(0, 6) == "xmlns:")
        mDeclarations.emplace_back(std::string(name.substr(6)),
                                   DecodeReferences(attribute.value(), mSource, mNode));
    }
    // pugixml keeps repeated attributes without an error. Sorting brings equal names side by side,
    // so one pass over neighbours finds them; the names are compared whole, prefix included.
    std::sort(names.begin(), names.end());
    const auto repeated = std::adjacent_find(names.begin(), names.end());
    if (repeated != names.end()) Fail("attribute " + Quoted(*repeated) + " appears twice");
  }

  std::optional<std::string_view> Lookup(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    // The search goes from the element outwards, so the nearest declaration wins. An xmlns="" on
    // an element is found as an empty name and takes the element out of the default namespace of
    // its ancestors.
    for (const Element* element = this; element != nullptr; element = element->mParent)
      for (const auto& [declared, uri] : element->mDeclarations)
        if (declared == prefix) return std::string_view(uri);
    // A name without prefix and without a default namespace is in no namespace, which is valid
    // XML; another prefix that is not declared makes the constructor fail.
    if (prefix.empty()) return std::string_view();
    return std::nullopt;
  }

  const Source& mSource;
  pugi::xml_node mNode;
  // Null for the root element, which ends the search in Lookup.
  const Element* mParent;
  // Filled by the constructor and not changed afterwards: the namespace views of this element and
  // of its descendants may point into these strings.
  std::vector<std::pair<std::string, std::string>> mDeclarations;
  std::string_view mNamespace;
  std::string_view mLocal;
};

// Calls visit(child) for every child element in namespace `ns`; elements of
// other namespaces are extensions and are passed over.
template <typename Visit>
void ForEachChild(const Element& parent, std::string_view ns, Visit&& visit) {
  for (pugi::xml_node node = parent.Node().first_child(); node; node = node.next_sibling()) {
    // Indentation, comments and other nodes between the elements are passed over; the parser keeps
    // white space as text nodes, so they do turn up here.
    if (node.type() != pugi::node_element) continue;
    // The child exists for one call of visit, which must copy whatever it keeps. It is built
    // before its namespace is compared, so an undeclared prefix or a repeated attribute is refused
    // on an extension element too, though its contents are not looked at.
    const Element child(parent.Document(), node, &parent);
    if (child.Namespace() == ns) visit(child);
  }
}

// Reached for names inside the namespace being read. A new element of the format needs a branch in
// the function for its parent before documents that hold it can be read.
[[noreturn]] void Unexpected(const Element& child, std::string_view parent) {
  child.Fail("unexpected element " + child.Name() + " in " + Quoted(parent));
}

// An element that may appear once in its parent.
class Once {
 public:
  // Callers take the element before reading it, so a repeat is refused before it can overwrite the
  // value of the first.
  void Take(const Element& element) {
    if (mSeen) element.Fail("a second " + element.Name());
    mSeen = true;
  }
  bool Seen() const { return mSeen; }

 private:
  bool mSeen = false;
};

// The root element, after the checks that hold for any document we read.
pugi::xml_node DocumentElement(const pugi::xml_document& document, const Source& source) {
  pugi::xml_node root;
  // The loop covers the whole top level and does not stop at the root, because a second root may
  // follow it.
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype)
      source.Fail(node, "a document type declaration is not allowed (no DTD or entity is read)");
    if (node.type() == pugi::node_declaration) {
      // The parser is told to read UTF-8 whatever the declaration says, so text declared as
      // another encoding would be misread. A missing encoding is accepted, and letters are
      // compared without case: "utf-8" passes.
      const std::string encoding = node.attribute("encoding").value();
      std::string upper = encoding;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
      if (!encoding.empty() && upper != "UTF-8")
        source.Fail(node, "the encoding is " + Quoted(encoding) + ", not UTF-8");
    }
    if (node.type() == pugi::node_element) {
      if (root) source.Fail(node, "a second root element");
      root = node;
    }
    if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
        !Trimmed(node.value()).empty())
      source.Fail(node, "text outside the root element");
  }
  if (!root) source.FailAt(0, "no root element");
  return root;
}

// Parses `xml` and hands its checked root element to `read`; false with the
// message in *error on any refusal.
template <typename Read>
bool ReadDocument(std::string_view xml, std::string* error, Read&& read) {
  // The size and NUL tests come first, then the parse, the checks of the top level and at last
  // `read`, which walks the tree while the document and its source are still alive. A refusal
  // thrown in any of these steps ends in *error; on success *error is left untouched.
  try {
    const Source source(xml);
    // Tested before the text is scanned or copied; a text of exactly the limit is still accepted.
    if (xml.size() > kMaxManifestBytes)
      throw Refusal("the text is " + std::to_string(xml.size()) +
                    " bytes, more than the limit of " + std::to_string(kMaxManifestBytes));
    // pugixml hands out names and values as NUL-terminated strings, so a NUL in the text would
    // make a value look shorter than it is.
    const std::size_t nul = xml.find('\0');
    if (nul != std::string_view::npos)
      source.FailAt(static_cast<std::ptrdiff_t>(nul), "a NUL byte, which XML does not allow");
    // parse_ws_pcdata keeps text made only of white space, without which a path of one space would
    // read as empty. Doctype and declaration nodes are dropped by default, and DocumentElement
    // could then neither refuse a DTD nor check the encoding.
    constexpr unsigned kOptions = (pugi::parse_default & ~pugi::parse_escapes) |
                                  pugi::parse_ws_pcdata | pugi::parse_doctype |
                                  pugi::parse_declaration;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
    // The parser reports lack of memory as a status. Thrown as bad_alloc it gets the same message
    // as an allocation that fails elsewhere, and is not called malformed XML.
    if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!parsed)
      source.FailAt(parsed.offset, std::string("malformed XML: ") + parsed.description());
    const Element root(source, DocumentElement(document, source), nullptr);
    read(root);
    return true;
  } catch (const Refusal& refusal) {
    *error = refusal.what();
    return false;
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to read " + std::to_string(xml.size()) + " bytes of XML";
    return false;
  }
}

// Called before any child is visited: under a root in another namespace, ForEachChild would pass
// over the children and the document would look empty.
void CheckRoot(const Element& root, std::string_view ns, std::string_view local) {
  if (root.Local() != local)
    root.Fail("the root element is " + root.Name() + ", not " + Quoted(local));
  if (root.Namespace() != ns)
    root.Fail("the root element's namespace is " + Quoted(root.Namespace()) + ", not " +
              Quoted(ns));
}

std::string ReadPath(const Element& element, std::string_view what, bool directory) {
  std::string path = element.Text();
  // One trailing slash is accepted on a directory and dropped, so "A" and "A/" become the same
  // path before Record compares them. "A//" still ends in a slash afterwards and is refused, and
  // "/" is left alone and refused as absolute.
  if (directory && path.size() > 1 && path.back() == '/') path.pop_back();
  if (const std::optional<std::string> problem = PathProblem(path))
    element.Fail(std::string(what) + " path " + Quoted(path) + " " + *problem);
  return path;
}

std::string ReadDateAttribute(const Element& element, const char* name) {
  const std::optional<std::string> value = element.Attribute(name);
  // A missing date is an empty string, which AddAttributeIfAny leaves out again when the record is
  // written.
  if (!value) return std::string();
  const std::string_view date = Trimmed(*value);
  if (!IsXmlDateTime(date))
    element.Fail(std::string(name) + " " + Quoted(date) + " is not an xs:dateTime");
  // Apart from white space around it the date is kept as it was written, with its fraction and
  // zone, and not converted to another form.
  return std::string(date);
}

std::string ReadDateText(const Element& element) {
  const std::string text = element.Text();
  const std::string_view date = Trimmed(text);
  if (!IsXmlDateTime(date))
    element.Fail(element.Name() + " " + Quoted(date) + " is not an xs:dateTime");
  return std::string(date);
}

HashEntry ReadHashEntry(const Element& element, HashFormat format) {
  HashEntry entry;
  entry.format = format;
  const std::string text = element.Text();
  entry.value = Trimmed(text);
  // The decoded bytes are not used; the call only checks that the text suits the format. The
  // trimmed text itself is what is kept.
  if (!HashTextToBytes(format, entry.value))
    element.Fail(Quoted(entry.value) + " is not a well-formed " +
                 std::string(HashFormatName(format)) + " hash");
  if (const std::optional<std::string> action = element.Attribute("action")) {
    // kNone is not in the list because its name is empty: with it, an action="" would be accepted.
    // A hash without the attribute keeps the entry's default action.
    static constexpr HashAction kActions[] = {HashAction::kOriginal, HashAction::kVerified,
                                              HashAction::kFailed};
    const std::string_view name = Trimmed(*action);
    const auto known = std::find_if(std::begin(kActions), std::end(kActions),
                                    [&](HashAction a) { return HashActionName(a) == name; });
    if (known == std::end(kActions)) element.Fail("unknown action " + Quoted(name));
    entry.action = *known;
  }
  entry.hashDate = ReadDateAttribute(element, "hashdate");
  return entry;
}

// Adds the hash of `element` (a format's element) to `entries`, one per format.
void AddHashEntry(const Element& element, HashFormat format, std::vector<HashEntry>* entries) {
  if (std::any_of(entries->begin(), entries->end(),
                  [&](const HashEntry& e) { return e.format == format; }))
    element.Fail("a second " + element.Name() + " hash");
  entries->push_back(ReadHashEntry(element, format));
}

// Hashes are held in schema order, whatever order the document gave them in.
void SortBySchemaOrder(std::vector<HashEntry>* entries) {
  // This relies on the enumerators of HashFormat standing in schema order. As reading and writing
  // both sort, manifests that differ only in the order of their hashes compare equal once read.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const HashEntry& a, const HashEntry& b) { return a.format < b.format; });
}

// A <content> or <structure> of a directory hash: format elements only.
std::vector<HashEntry> ReadHashContainer(const Element& container) {
  // A container without any format element is accepted and gives an empty list; whether the
  // container itself is present is for the caller to check.
  std::vector<HashEntry> entries;
  ForEachChild(container, kManifestNamespace, [&](const Element& child) {
    const std::optional<HashFormat> format = HashFormatFromName(child.Local());
    if (!format) Unexpected(child, container.Local());
    AddHashEntry(child, *format, &entries);
  });
  SortBySchemaOrder(&entries);
  return entries;
}

class ManifestReader {
 public:
  // One reader serves one manifest: the paths it collects are not cleared, so ReadManifest makes a
  // new one for each call.
  Manifest Read(const Element& root) {
    CheckRoot(root, kManifestNamespace, "hashlist");
    const std::optional<std::string> version = root.Attribute("version");
    if (!version) root.Fail("the hashlist has no version");
    if (Trimmed(*version) != "2.0") root.Fail("version " + Quoted(*version) + " is not 2.0");
    Manifest manifest;
    // The children may come in any order, so what is missing can only be told after the loop.
    // Creatorinfo and processinfo are required; hashes, metadata and references are not. Metadata
    // may appear once, and its contents are not kept.
    Once creator, process, hashes, metadata, references;
    ForEachChild(root, kManifestNamespace, [&](const Element& child) {
      if (child.Local() == "creatorinfo") {
        creator.Take(child);
        manifest.creator = ReadCreator(child);
      } else if (child.Local() == "processinfo") {
        process.Take(child);
        ReadProcessInfo(child, &manifest);
      } else if (child.Local() == "hashes") {
        hashes.Take(child);
        ReadHashes(child, &manifest);
      } else if (child.Local() == "metadata") {
        metadata.Take(child);
      } else if (child.Local() == "references") {
        references.Take(child);
        ReadReferences(child, &manifest);
      } else {
        Unexpected(child, "hashlist");
      }
    });
    if (!creator.Seen()) root.Fail("the hashlist has no creatorinfo");
    if (!process.Seen()) root.Fail("the hashlist has no processinfo");
    return manifest;
  }

 private:
  static CreatorInfo ReadCreator(const Element& element) {
    CreatorInfo creator;
    Once date, host, tool, location, comment;
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      const std::string_view name = child.Local();
      if (name == "creationdate") {
        date.Take(child);
        creator.creationDate = ReadDateText(child);
      } else if (name == "hostname") {
        host.Take(child);
        creator.hostName = child.Text();
      } else if (name == "tool") {
        tool.Take(child);
        creator.toolName = child.Text();
        creator.toolVersion = child.Attribute("version").value_or("");
      } else if (name == "author") {
        // Authors may repeat, so no Once guards them, and they keep the order of the document.
        creator.authors.push_back(Author{child.Text(), child.Attribute("email").value_or(""),
                                         child.Attribute("phone").value_or(""),
                                         child.Attribute("role").value_or("")});
      } else if (name == "location") {
        location.Take(child);
        creator.location = child.Text();
      } else if (name == "comment") {
        comment.Take(child);
        creator.comment = child.Text();
      } else {
        Unexpected(child, "creatorinfo");
      }
    });
    if (!date.Seen()) element.Fail("creatorinfo has no creationdate");
    if (!host.Seen()) element.Fail("creatorinfo has no hostname");
    if (!tool.Seen()) element.Fail("creatorinfo has no tool");
    return creator;
  }

  static void ReadProcessInfo(const Element& element, Manifest* manifest) {
    Once process, root, ignore;
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      if (child.Local() == "process") {
        process.Take(child);
        const std::string text = child.Text();
        const std::string_view name = Trimmed(text);
        static constexpr Process kProcesses[] = {Process::kInPlace, Process::kTransfer,
                                                 Process::kFlatten};
        const auto known = std::find_if(std::begin(kProcesses), std::end(kProcesses),
                                        [&](Process p) { return ProcessName(p) == name; });
        if (known == std::end(kProcesses)) child.Fail("unknown process " + Quoted(name));
        manifest->process = *known;
      } else if (child.Local() == "roothash") {
        root.Take(child);
        manifest->rootHash = ReadRootHash(child);
      } else if (child.Local() == "ignore") {
        ignore.Take(child);
        ForEachChild(child, kManifestNamespace, [&](const Element& pattern) {
          if (pattern.Local() != "pattern") Unexpected(pattern, "ignore");
          // Patterns are stored exactly as given, neither trimmed nor checked as paths.
          manifest->ignorePatterns.push_back(pattern.Text());
        });
      } else {
        Unexpected(child, "processinfo");
      }
    });
    if (!process.Seen()) element.Fail("processinfo has no process");
  }

  static RootHash ReadRootHash(const Element& element) {
    RootHash root;
    Once content, structure;
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      if (child.Local() == "content") {
        content.Take(child);
        root.content = ReadHashContainer(child);
      } else if (child.Local() == "structure") {
        structure.Take(child);
        root.structure = ReadHashContainer(child);
      } else {
        Unexpected(child, "roothash");
      }
    });
    // Both containers must be present, though either may be empty, which is why
    // AddContentAndStructure writes both in any case.
    if (!content.Seen() || !structure.Seen())
      element.Fail("roothash needs both content and structure");
    return root;
  }

  void ReadHashes(const Element& element, Manifest* manifest) {
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      if (child.Local() == "hash")
        manifest->files.push_back(ReadFile(child));
      else if (child.Local() == "directoryhash")
        manifest->directories.push_back(ReadDirectory(child));
      else
        Unexpected(child, "hashes");
    });
  }

  // Files and directories share one set, so a path cannot be recorded as both. Previous paths are
  // not entered, so the former path of one record may be the present path of another.
  void Record(const Element& pathElement, const std::string& path) {
    if (!mPaths.insert(path).second)
      pathElement.Fail("path " + Quoted(path) + " is recorded twice");
  }

  FileRecord ReadFile(const Element& element) {
    FileRecord record;
    Once path, previous, metadata;
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      const std::string_view name = child.Local();
      if (name == "path") {
        path.Take(child);
        record.path = ReadPath(child, "hash", false);
        Record(child, record.path);
        if (const std::optional<std::string> size = child.Attribute("size")) {
          // A missing size stays unset, while one that is present must be a number: a bad value is
          // refused and not treated as unknown.
          record.size = ParseUnsigned(Trimmed(*size));
          if (!record.size)
            child.Fail("size " + Quoted(*size) + " is not a whole number of bytes below 2^64");
        }
        record.creationDate = ReadDateAttribute(child, "creationdate");
        record.modificationDate = ReadDateAttribute(child, "lastmodificationdate");
      } else if (const std::optional<HashFormat> format = HashFormatFromName(name)) {
        AddHashEntry(child, *format, &record.hashes);
      } else if (name == "previousPath") {
        previous.Take(child);
        record.previousPath = ReadPath(child, "previous", false);
      } else if (name == "metadata") {
        metadata.Take(child);
      } else {
        Unexpected(child, "hash");
      }
    });
    if (!path.Seen()) element.Fail("a hash without a path");
    // The path is checked first, so that this message can name it whatever the order of the child
    // elements was.
    if (record.hashes.empty())
      element.Fail("the hash of " + Quoted(record.path) + " holds no hash value");
    SortBySchemaOrder(&record.hashes);
    return record;
  }

  DirectoryRecord ReadDirectory(const Element& element) {
    DirectoryRecord record;
    Once path, content, structure, previous, metadata;
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      const std::string_view name = child.Local();
      if (name == "path") {
        path.Take(child);
        record.path = ReadPath(child, "directory", true);
        Record(child, record.path);
        record.creationDate = ReadDateAttribute(child, "creationdate");
        record.modificationDate = ReadDateAttribute(child, "lastmodificationdate");
      } else if (name == "content") {
        content.Take(child);
        record.content = ReadHashContainer(child);
      } else if (name == "structure") {
        structure.Take(child);
        record.structure = ReadHashContainer(child);
      } else if (name == "previousPath") {
        previous.Take(child);
        record.previousPath = ReadPath(child, "previous", true);
      } else if (name == "metadata") {
        metadata.Take(child);
      } else {
        Unexpected(child, "directoryhash");
      }
    });
    if (!path.Seen()) element.Fail("a directoryhash without a path");
    if (!content.Seen() || !structure.Seen())
      element.Fail("the directoryhash of " + Quoted(record.path) +
                   " needs both content and structure");
    return record;
  }

  static void ReadReferences(const Element& element, Manifest* manifest) {
    ForEachChild(element, kManifestNamespace, [&](const Element& child) {
      if (child.Local() != "hashlistreference") Unexpected(child, "references");
      ManifestReference reference;
      Once path, c4;
      ForEachChild(child, kManifestNamespace, [&](const Element& part) {
        if (part.Local() == "path") {
          path.Take(part);
          reference.path = ReadPath(part, "reference", false);
        } else if (part.Local() == "c4") {
          c4.Take(part);
          // The element goes through the full check of a hash entry, with any action and date on
          // it, and only the value is kept.
          reference.c4 = ReadHashEntry(part, HashFormat::kC4).value;
        } else {
          Unexpected(part, "hashlistreference");
        }
      });
      if (!path.Seen() || !c4.Seen()) child.Fail("a hashlistreference needs a path and a c4");
      manifest->references.push_back(std::move(reference));
    });
  }

  // The paths of the files and directories read so far, after the trailing slash of a directory
  // has been dropped.
  std::unordered_set<std::string> mPaths;
};

ChainEntry ReadChainEntry(const Element& element, std::uint64_t expected) {
  ChainEntry entry;
  const std::optional<std::string> sequence = element.Attribute("sequencenr");
  if (!sequence) element.Fail("a chain entry without a sequencenr");
  // `expected` is one more than the number of entries already read, so the first must be 1 and a
  // gap, a repeat or a swap is refused: after entries 1 and 2, a 4 fails where 3 is due.
  const std::optional<std::uint64_t> number = ParseUnsigned(Trimmed(*sequence));
  if (!number || *number != expected)
    element.Fail("sequencenr " + Quoted(*sequence) + " where " + std::to_string(expected) +
                 " comes next (numbers run 1, 2, 3... in order)");
  entry.sequence = *number;
  Once path, c4;
  ForEachChild(element, kChainNamespace, [&](const Element& child) {
    if (child.Local() == "path") {
      path.Take(child);
      entry.path = ReadPath(child, "chain", false);
    } else if (child.Local() == "c4") {
      c4.Take(child);
      entry.c4 = ReadHashEntry(child, HashFormat::kC4).value;
    } else {
      Unexpected(child, "hashlist");
    }
  });
  if (!path.Seen() || !c4.Seen()) element.Fail("a chain entry needs a path and a c4");
  return entry;
}

// ---------------------------------------------------------------------------
// Writing

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string* out) : mOut(out) {}
  void write(const void* data, std::size_t size) override {
    // pugixml may deliver the document in several pieces, so each call appends.
    mOut->append(static_cast<const char*>(data), size);
  }

 private:
  std::string* mOut;
};

// Every text and attribute is escaped here and written by pugixml as it is:
// tab, line feed and carriage return as character references, which no
// parser normalises, unlike the characters themselves.
std::string Escaped(std::string_view text) {
  // Expects text that IsXmlSafeName accepts, since other characters pass through as they are.
  // Callers give plain text: text that is already escaped would be escaped again, "&lt;" becoming
  // "&amp;lt;".
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      // XML forbids "]]>" in character data, and escaping every ">" rules that out without looking
      // at what stands before it.
      case '>': out += "&gt;"; break;
      // Needed for attributes, which pugixml writes between double quotes; an apostrophe can
      // therefore stay as it is.
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

pugi::xml_node AddElement(pugi::xml_node parent, std::string_view name) {
  // A string_view need not end in a NUL, so a string is made for the call; pugixml copies the name
  // into the document.
  return parent.append_child(std::string(name).c_str());
}

pugi::xml_node AddText(pugi::xml_node parent, std::string_view name, std::string_view text) {
  pugi::xml_node element = AddElement(parent, name);
  element.append_child(pugi::node_pcdata).set_value(Escaped(text).c_str());
  // Returns the element and not its text node, so callers can add attributes to it. The node is a
  // light handle, and passing it by value still changes the same document.
  return element;
}

void AddAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  element.append_attribute(name).set_value(Escaped(value).c_str());
}

void AddAttributeIfAny(pugi::xml_node element, const char* name, std::string_view value) {
  // An empty string stands for "not given" in the records, so no attribute is written and the
  // value reads back as empty.
  if (!value.empty()) AddAttribute(element, name, value);
}

void AddHashEntries(pugi::xml_node parent, std::vector<HashEntry> entries) {
  // The entries were taken by value so that this sort leaves the caller's record as it was.
  SortBySchemaOrder(&entries);
  for (const HashEntry& entry : entries) {
    pugi::xml_node element = AddText(parent, HashFormatName(entry.format), entry.value);
    // HashActionName gives an empty name for kNone, so such a hash gets no action attribute.
    // ReadHashEntry would refuse an empty one.
    AddAttributeIfAny(element, "action", HashActionName(entry.action));
    AddAttributeIfAny(element, "hashdate", entry.hashDate);
  }
}

void AddContentAndStructure(pugi::xml_node parent, const std::vector<HashEntry>& content,
                            const std::vector<HashEntry>& structure) {
  AddHashEntries(AddElement(parent, "content"), content);
  AddHashEntries(AddElement(parent, "structure"), structure);
}

void AddCreator(pugi::xml_node hashList, const CreatorInfo& creator) {
  pugi::xml_node element = AddElement(hashList, "creatorinfo");
  // Written even when empty, as are the host name and the tool, because ReadCreator refuses a
  // creatorinfo without these elements. The creation date must be filled in before this: an empty
  // one is refused on reading.
  AddText(element, "creationdate", creator.creationDate);
  AddText(element, "hostname", creator.hostName);
  // Written even when empty: readers look for it.
  AddAttribute(AddText(element, "tool", creator.toolName), "version", creator.toolVersion);
  for (const Author& author : creator.authors) {
    pugi::xml_node authorElement = AddText(element, "author", author.name);
    AddAttributeIfAny(authorElement, "email", author.email);
    AddAttributeIfAny(authorElement, "phone", author.phone);
    AddAttributeIfAny(authorElement, "role", author.role);
  }
  if (!creator.location.empty()) AddText(element, "location", creator.location);
  if (!creator.comment.empty()) AddText(element, "comment", creator.comment);
}

void AddProcessInfo(pugi::xml_node hashList, const Manifest& manifest) {
  pugi::xml_node element = AddElement(hashList, "processinfo");
  AddText(element, "process", ProcessName(manifest.process));
  if (manifest.rootHash)
    AddContentAndStructure(AddElement(element, "roothash"), manifest.rootHash->content,
                           manifest.rootHash->structure);
  if (!manifest.ignorePatterns.empty()) {
    pugi::xml_node ignore = AddElement(element, "ignore");
    for (const std::string& pattern : manifest.ignorePatterns) AddText(ignore, "pattern", pattern);
  }
}

void AddHashes(pugi::xml_node hashList, const Manifest& manifest) {
  // Without any record the element is left out altogether, which the reader accepts.
  if (manifest.files.empty() && manifest.directories.empty()) return;
  pugi::xml_node hashes = AddElement(hashList, "hashes");
  // All files come before all directories. Each kind keeps its own order through a write and a
  // read, while how the two were mixed in a document that was read is not recorded.
  for (const FileRecord& file : manifest.files) {
    pugi::xml_node hash = AddElement(hashes, "hash");
    pugi::xml_node path = AddText(hash, "path", file.path);
    // Tests whether a size is set, not its value, so an empty file is written with size "0" and
    // stays distinct from one of unknown size.
    if (file.size) AddAttribute(path, "size", std::to_string(*file.size));
    AddAttributeIfAny(path, "creationdate", file.creationDate);
    AddAttributeIfAny(path, "lastmodificationdate", file.modificationDate);
    AddHashEntries(hash, file.hashes);
    if (!file.previousPath.empty()) AddText(hash, "previousPath", file.previousPath);
  }
  for (const DirectoryRecord& directory : manifest.directories) {
    pugi::xml_node hash = AddElement(hashes, "directoryhash");
    pugi::xml_node path = AddText(hash, "path", directory.path);
    AddAttributeIfAny(path, "creationdate", directory.creationDate);
    AddAttributeIfAny(path, "lastmodificationdate", directory.modificationDate);
    AddContentAndStructure(hash, directory.content, directory.structure);
    if (!directory.previousPath.empty()) AddText(hash, "previousPath", directory.previousPath);
  }
}

void AddReferences(pugi::xml_node hashList, const std::vector<ManifestReference>& references) {
  if (references.empty()) return;
  pugi::xml_node element = AddElement(hashList, "references");
  for (const ManifestReference& reference : references) {
    pugi::xml_node entry = AddElement(element, "hashlistreference");
    AddText(entry, "path", reference.path);
    AddText(entry, "c4", reference.c4);
  }
}

// A new document with its declaration and root element in namespace `ns`.
pugi::xml_node StartDocument(pugi::xml_document* document, const char* root, std::string_view ns) {
  // The declaration is appended first because XML allows nothing before it. With a declaration
  // node in the tree, pugixml does not add one of its own on saving.
  pugi::xml_node declaration = document->append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node element = document->append_child(root);
  // Declared as the default namespace on the root, so the elements added below it belong to it
  // without a prefix.
  element.append_attribute("xmlns").set_value(std::string(ns).c_str());
  return element;
}

std::string Saved(const pugi::xml_document& document) {
  std::string out;
  StringWriter writer(&out);
  // format_no_escapes goes together with Escaped: without the flag pugixml would escape the values
  // a second time and "a&amp;b" would be saved as "a&amp;amp;b". Indentation goes between elements
  // and not into those that hold text, so paths come back unchanged.
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_escapes, pugi::encoding_utf8);
  return out;
}

}  // namespace

std::string_view HashActionName(HashAction action) {
  switch (action) {
    case HashAction::kOriginal: return "original";
    case HashAction::kVerified: return "verified";
    case HashAction::kFailed: return "failed";
    case HashAction::kNone: break;
  }
  return "";
}

std::string_view ProcessName(Process process) {
  switch (process) {
    case Process::kTransfer: return "transfer";
    case Process::kFlatten: return "flatten";
    // The name returned below also serves any value not listed here, so a new Process needs its
    // own case and an entry in the list of ReadProcessInfo.
    case Process::kInPlace: break;
  }
  return "in-place";
}

// std::tie compares the fields pairwise in the order given. A field added to the struct must be
// added to both sides, or records that differ in it will compare equal; the same holds for the
// operators below.
bool operator==(const HashEntry& a, const HashEntry& b) {
  return std::tie(a.format, a.value, a.action, a.hashDate) ==
         std::tie(b.format, b.value, b.action, b.hashDate);
}

bool operator==(const FileRecord& a, const FileRecord& b) {
  return std::tie(a.path, a.size, a.creationDate, a.modificationDate, a.hashes, a.previousPath) ==
         std::tie(b.path, b.size, b.creationDate, b.modificationDate, b.hashes, b.previousPath);
}

bool operator==(const DirectoryRecord& a, const DirectoryRecord& b) {
  return std::tie(a.path, a.creationDate, a.modificationDate, a.content, a.structure,
                  a.previousPath) == std::tie(b.path, b.creationDate, b.modificationDate, b.content,
                                              b.structure, b.previousPath);
}

bool operator==(const RootHash& a, const RootHash& b) {
  return std::tie(a.content, a.structure) == std::tie(b.content, b.structure);
}

bool operator==(const Author& a, const Author& b) {
  return std::tie(a.name, a.email, a.phone, a.role) == std::tie(b.name, b.email, b.phone, b.role);
}

bool operator==(const CreatorInfo& a, const CreatorInfo& b) {
  return std::tie(a.creationDate, a.hostName, a.toolName, a.toolVersion, a.authors, a.location,
                  a.comment) == std::tie(b.creationDate, b.hostName, b.toolName, b.toolVersion,
                                         b.authors, b.location, b.comment);
}

bool operator==(const ManifestReference& a, const ManifestReference& b) {
  return std::tie(a.path, a.c4) == std::tie(b.path, b.c4);
}

// The lists are compared element by element in their order, so the same files recorded in a
// different order make the manifests unequal.
bool operator==(const Manifest& a, const Manifest& b) {
  return std::tie(a.creator, a.process, a.rootHash, a.ignorePatterns, a.files, a.directories,
                  a.references) == std::tie(b.creator, b.process, b.rootHash, b.ignorePatterns,
                                            b.files, b.directories, b.references);
}

bool operator==(const ChainEntry& a, const ChainEntry& b) {
  return std::tie(a.sequence, a.path, a.c4) == std::tie(b.sequence, b.path, b.c4);
}

bool ReadManifest(std::string_view xml, Manifest* manifest, std::string* error) {
  // The assignment happens after Read has returned, so on a refusal the caller's manifest keeps
  // its earlier contents.
  return ReadDocument(xml, error,
                      [&](const Element& root) { *manifest = ManifestReader().Read(root); });
}

std::string WriteManifest(const Manifest& manifest) {
  pugi::xml_document document;
  pugi::xml_node hashList = StartDocument(&document, "hashlist", kManifestNamespace);
  // Put in front of the xmlns that StartDocument has added. ManifestReader accepts no other
  // version than this one.
  hashList.prepend_attribute("version").set_value("2.0");
  AddCreator(hashList, manifest.creator);
  AddProcessInfo(hashList, manifest);
  AddHashes(hashList, manifest);
  AddReferences(hashList, manifest.references);
  return Saved(document);
}

bool ReadChain(std::string_view xml, std::vector<ChainEntry>* entries, std::string* error) {
  return ReadDocument(xml, error, [&](const Element& root) {
    CheckRoot(root, kChainNamespace, "ascmhldirectory");
    std::vector<ChainEntry> read;
    std::unordered_set<std::string> paths;
    ForEachChild(root, kChainNamespace, [&](const Element& child) {
      if (child.Local() != "hashlist") Unexpected(child, "ascmhldirectory");
      // The next number follows from the entries read so far: with none read it is 1. The list
      // reaches the caller only after the whole chain has been accepted.
      read.push_back(ReadChainEntry(child, read.size() + 1));
      if (!paths.insert(read.back().path).second)
        child.Fail("chain path " + Quoted(read.back().path) + " is named twice");
    });
    *entries = std::move(read);
  });
}

std::string WriteChain(const std::vector<ChainEntry>& entries) {
  pugi::xml_document document;
  pugi::xml_node root = StartDocument(&document, "ascmhldirectory", kChainNamespace);
  for (const ChainEntry& entry : entries) {
    pugi::xml_node hashList = AddElement(root, "hashlist");
    // Sequence numbers are written as the entries hold them; ReadChain takes the result only if
    // they run 1, 2, 3 in order.
    AddAttribute(hashList, "sequencenr", std::to_string(entry.sequence));
    AddText(hashList, "path", entry.path);
    AddText(hashList, "c4", entry.c4);
  }
  return Saved(document);
}

bool IsXmlSafeName(std::string_view text) {
  // Lead byte patterns of UTF-8: the mask, the value, the payload bits and
  // the smallest code point the length may carry (anything less is overlong).
  struct Form {
    unsigned char mask, lead, payload;
    std::size_t length;
    std::uint32_t smallest;
  };
  static constexpr Form kForms[] = {{0x80, 0x00, 0x7F, 1, 0x0},
                                    {0xE0, 0xC0, 0x1F, 2, 0x80},
                                    {0xF0, 0xE0, 0x0F, 3, 0x800},
                                    {0xF8, 0xF0, 0x07, 4, 0x10000}};
  // Empty text passes. As an example of one round, the bytes C3 A9 match the second form: the
  // payload 3 is shifted left by 6 and joined with 0x29 to 0xE9, which is at least 0x80 and
  // allowed, and `at` moves on by 2.
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const Form* form = std::find_if(std::begin(kForms), std::end(kForms),
                                    [&](const Form& f) { return (lead & f.mask) == f.lead; });
    // A continuation byte in the lead position, such as 0x80, matches none of the forms, and
    // neither does 0xFF. The length test refuses a sequence cut off at the end of the text and
    // keeps the loop below in bounds.
    if (form == std::end(kForms) || text.size() - at < form->length) return false;
    std::uint32_t c = lead & form->payload;
    for (std::size_t i = 1; i < form->length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, and is refused as overlong.
    // ED A0 80 is well formed by its bits but gives the surrogate 0xD800, which IsXmlCharacter
    // refuses.
    if (c < form->smallest || !IsXmlCharacter(c)) return false;
    at += form->length;
  }
  return true;
}

std::string XmlDateTime(std::int64_t seconds) {
  // Days since 1970 to the civil calendar, valid for every 64-bit count.
  std::int64_t days = seconds / 86400;
  std::int64_t inDay = seconds % 86400;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder that is moved
  // to the day before: -1 becomes day -1 with 86399 seconds, which is 1969-12-31T23:59:59Z.
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which lies 719468 days before 1970. With years starting in
  // March, a leap day is the last day of its year and shifts no later month.
  const std::int64_t shifted = days + 719468;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 146096 from
  // negative counts makes the division round down, so the day of the era stays in 0 to 146096.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const auto dayOfEra = static_cast<std::uint64_t>(shifted - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0 to
  // 399. For 1970-01-01 the day of the era is 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
  const std::uint64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  // Days since 1 March of that year. In the example, 135080 - (134685 + 92 - 3) is 306.
  const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March on take 153 days, which lets a linear formula replace a table of month
  // lengths. Month index 0 is March: 306 gives 1532 / 153 = 10, and the day is 306 - 306 + 1 = 1.
  const std::uint64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::uint64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  // Indexes 10 and 11 are January and February. They belong to the next civil year, hence the 1
  // added below: index 10 becomes month 1, and 369 + 4 * 400 + 1 is 1970.
  const std::uint64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  // The sign is printed apart from the digits so that the year keeps four of them: -44 becomes
  // "-0044", where a signed %04 would give "-044". The largest years of a 64-bit count have twelve
  // digits, so the buffer is wide enough.
  std::snprintf(
      text, sizeof text, "%s%04llu-%02llu-%02lluT%02lld:%02lld:%02lldZ", year < 0 ? "-" : "",
      static_cast<unsigned long long>(year < 0 ? -static_cast<unsigned long long>(year) : year),
      static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
      static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
      static_cast<long long>(inDay % 60));
  return text;
}

}  // namespace KEO::Ingest
