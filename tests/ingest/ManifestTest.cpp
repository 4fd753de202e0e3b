// ASC MHL manifests and chains: full round trips with awkward names, the
// written form (schema order, indentation, character references), validity
// against the ASC's schemas (xmllint), what reading tolerates, and a table of
// hostile and malformed texts, each refused with a message naming its line.

#include "ingest/Manifest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ingest/HashFormat.h"

namespace {

using KEO::Ingest::ChainEntry;
using KEO::Ingest::DirectoryRecord;
using KEO::Ingest::FileRecord;
using KEO::Ingest::HashAction;
using KEO::Ingest::HashEntry;
using KEO::Ingest::HashFormat;
using KEO::Ingest::Manifest;
using KEO::Ingest::Process;

// Hashes a short label, which gives the tests a well-formed value of any format without literals
// to keep in step.
std::string Hash(HashFormat format, std::string_view data) {
  return KEO::Ingest::HashBytes(format, data.data(), data.size());
}

HashEntry Entry(HashFormat format, std::string_view data, HashAction action = HashAction::kNone,
                std::string date = "") {
  // The date is kept as text and may be empty, which stands for no hash date.
  return HashEntry{format, Hash(format, data), action, std::move(date)};
}

// Every field set, every format, names no file system makes easy.
Manifest FullManifest() {
  // What is set here must come back equal after writing and reading, so the values are chosen to
  // show a loss. The hashes are well formed but are of labels, not of any file's content, as
  // reading text cannot check them against files.
  Manifest manifest;
  manifest.creator = {
      "2024-01-31T13:45:07Z",
      "cart-01.local",
      "keoutil",
      "2.0.0",
      {{"Liz Foo", "liz@example.com", "+1 234 567 890", "DIT"}, {"Ben Zed", "", "", ""}},
      "Munich, Germany",
      "day 1\nsecond line\twith a tab"};
  // A manifest that sets no process is written as in-place, so a reader that dropped this element
  // would give a different value here and fail the comparison.
  manifest.process = Process::kTransfer;
  // md5 stands before xxh64 because reading returns entries in schema order; listed the other way
  // round, the manifest read back would not compare equal.
  manifest.rootHash = {{Entry(HashFormat::kMd5, "root"), Entry(HashFormat::kXxh64, "root")},
                       {Entry(HashFormat::kMd5, "tree"), Entry(HashFormat::kXxh64, "tree")}};
  // The two spaces at the end of "*.tmp  " must survive, since white space can matter in an ignore
  // pattern. So must the order, as a later pattern can undo an earlier one.
  manifest.ignorePatterns = {".DS_Store", "ascmhl", "ascmhl/", "*.tmp  ", "!keep me"};
  // The size is above 2^32, so it would be cut short in a 32-bit integer. The dates carry an
  // offset and a fraction of a second and have to come back as the same text, not converted to
  // UTC.
  FileRecord all{"Clips/A001C001.mov",
                 123456789012345ull,
                 "2024-01-30T08:00:00+01:00",
                 "2024-01-31T13:45:07.25-08:00",
                 {},
                 ""};
  // Looping over the list of formats means that a format added to it is covered here without a
  // change.
  for (HashFormat format : KEO::Ingest::kAllHashFormats)
    all.hashes.push_back(Entry(format, "A001", HashAction::kOriginal, "2024-01-31T13:45:07Z"));
  manifest.files.push_back(all);
  // Each name holds something XML treats specially. A parser turns a raw carriage return into a
  // line feed, "]]>" may not stand raw in text, and the outer spaces of " spaced out " must stay,
  // although reading trims the white space around hashes and sizes.
  const char* const names[] = {"Clips/line\nbreak.mov", "tab\there/x.wav",  "cr\rname",
                               "日本語/クリップ.mxf",   "Ünïcødé/Ελληνικά", " spaced out ",
                               "a&b<c>\"d'e]]>f",       "back\\slash"};
  // The size is a given 0 here and absent for the renamed file below, so the round trip has to
  // keep the two apart. Hashing the name gives each record a different value, which would show
  // records being mixed up.
  for (const char* name : names)
    manifest.files.push_back(
        FileRecord{name, 0, "", "", {Entry(HashFormat::kXxh3, name, HashAction::kVerified)}, ""});
  manifest.files.push_back(FileRecord{"Clips/renamed.mov",
                                      std::nullopt,
                                      "",
                                      "",
                                      {Entry(HashFormat::kXxh64, "r", HashAction::kFailed)},
                                      "Clips/old\tname.mov"});
  // Folders carry two hash lists, content and structure. Different labels are hashed for them, so
  // a reader that swapped the two would fail the comparison.
  DirectoryRecord clips{"Clips",    "2024-01-30T08:00:00Z", "2024-01-31T13:45:07Z", {}, {},
                        "Old Clips"};
  for (HashFormat format : KEO::Ingest::kAllHashFormats) {
    clips.content.push_back(Entry(format, "content"));
    clips.structure.push_back(Entry(format, "structure"));
  }
  manifest.directories.push_back(clips);
  manifest.references.push_back(
      {"Sub/ascmhl/0001_Sub_2024-01-31_134507Z.mhl", Hash(HashFormat::kC4, "x")});
  return manifest;
}

TEST(Manifest, FullManifestRoundTripsThroughText) {
  const Manifest manifest = FullManifest();
  const std::string written = KEO::Ingest::WriteManifest(manifest);
  Manifest read;
  std::string error;
  // Reading has to succeed before the comparison means anything, so this one stops the test; the
  // written text is printed to show what was refused.
  ASSERT_TRUE(KEO::Ingest::ReadManifest(written, &read, &error)) << error << "\n" << written;
  EXPECT_TRUE(read == manifest) << written;
  // Writing what was read must give the same bytes, so reading and rewriting a manifest does not
  // alter it.
  EXPECT_EQ(KEO::Ingest::WriteManifest(read), written);
  for (const FileRecord& file : read.files) EXPECT_TRUE(KEO::Ingest::IsXmlSafeName(file.path));
}

TEST(Manifest, ChainRoundTripsThroughText) {
  // Sequence numbers start at 1 and rise by one; ReadChain refuses any other numbering, as the
  // chain table further down shows.
  const std::vector<ChainEntry> chain = {
      {1, "0001_A001_2024-01-31_134507Z.mhl", Hash(HashFormat::kC4, "1")},
      {2, "0002_A001_2024-02-01_080000Z.mhl", Hash(HashFormat::kC4, "2")}};
  std::vector<ChainEntry> read;
  std::string error;
  ASSERT_TRUE(KEO::Ingest::ReadChain(KEO::Ingest::WriteChain(chain), &read, &error)) << error;
  EXPECT_TRUE(read == chain);
}

// The form a person reads: schema order whatever order the record holds,
// two-space indentation, tab and line feed as character references, the
// tool's version attribute even when empty, no empty optional element.
TEST(Manifest, WritesSchemaOrderIndentedWithCharacterReferences) {
  Manifest manifest;
  manifest.creator.creationDate = "2020-01-16T09:15:00+00:00";
  manifest.creator.hostName = "myHost.local";
  manifest.creator.toolName = "keoutil";
  manifest.rootHash = {{{HashFormat::kXxh64, "8d02114c32e28cbe", HashAction::kNone, ""}},
                       {{HashFormat::kXxh64, "f557f8ca8e5a88ef", HashAction::kNone, ""}}};
  manifest.ignorePatterns = {".DS_Store"};
  // xxh64 is put before md5 on purpose: the expected text has md5 first, which shows the writer
  // sorting. The creation date is empty and the modification date is set, so only the second
  // becomes an attribute.
  manifest.files.push_back(FileRecord{
      "Clips/a\tb\nc.mov",
      5,
      "",
      "2020-01-15T13:00:00Z",
      {{HashFormat::kXxh64, "0ea03b369a463d9d", HashAction::kOriginal, "2020-01-16T09:15:00Z"},
       {HashFormat::kMd5, "5d41402abc4b2a76b9719d911017c592", HashAction::kOriginal, ""}},
      "Clips/old.mov"});
  manifest.directories.push_back(
      DirectoryRecord{"Clips",
                      "",
                      "",
                      {{HashFormat::kXxh64, "4c226b42e27d7af3", HashAction::kNone, ""}},
                      {{HashFormat::kXxh64, "906faa843d591a9f", HashAction::kNone, ""}},
                      ""});
  // Compares the complete text, so any change of spacing, order or escaping shows up here. The XML
  // declaration starts right after the opening parenthesis because nothing may come before it, and
  // the last line break belongs to the expected output.
  EXPECT_EQ(KEO::Ingest::WriteManifest(manifest),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2020-01-16T09:15:00+00:00</creationdate>
    <hostname>myHost.local</hostname>
    <tool version="">keoutil</tool>
  </creatorinfo>
  <processinfo>
    <process>in-place</process>
    <roothash>
      <content>
        <xxh64>8d02114c32e28cbe</xxh64>
      </content>
      <structure>
        <xxh64>f557f8ca8e5a88ef</xxh64>
      </structure>
    </roothash>
    <ignore>
      <pattern>.DS_Store</pattern>
    </ignore>
  </processinfo>
  <hashes>
    <hash>
      <path size="5" lastmodificationdate="2020-01-15T13:00:00Z">Clips/a&#9;b&#10;c.mov</path>
      <md5 action="original">5d41402abc4b2a76b9719d911017c592</md5>
      <xxh64 action="original" hashdate="2020-01-16T09:15:00Z">0ea03b369a463d9d</xxh64>
      <previousPath>Clips/old.mov</previousPath>
    </hash>
    <directoryhash>
      <path>Clips</path>
      <content>
        <xxh64>4c226b42e27d7af3</xxh64>
      </content>
      <structure>
        <xxh64>906faa843d591a9f</xxh64>
      </structure>
    </directoryhash>
  </hashes>
</hashlist>
)");
}

// Where the schemas and xmllint are: the folder of KEO_ASCMHL_SCHEMAS, or
// empty with the reason in *why.
std::string SchemaFolder(std::string* why) {
  // An unset variable and a folder without a readable ASCMHL.xsd are treated alike: the result is
  // empty and the caller skips. The null test has to come first, as a std::string cannot be built
  // from a null pointer.
  const char* folder = std::getenv("KEO_ASCMHL_SCHEMAS");
  if (folder == nullptr || std::ifstream(std::string(folder) + "/ASCMHL.xsd").fail()) {
    *why = "KEO_ASCMHL_SCHEMAS does not name a folder with ASCMHL.xsd";
    return "";
  }
  // "command -v" exits with 0 when the shell can find the program. Its output is thrown away
  // because only the exit status counts.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    *why = "xmllint is not installed (libxml2-utils)";
    return "";
  }
  return folder;
}

// xmllint's complaints about `xml` against `schema`, empty when it is valid.
std::string SchemaErrors(const std::string& folder, const char* schema, const std::string& xml) {
  // An array and not a pointer to a literal, because mkstemp writes the final name over the X
  // characters.
  char path[] = "/tmp/keo-mhl-schema-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "cannot make a temporary file";
  // A short write counts as a failure too; otherwise xmllint would judge a truncated document and
  // blame the writer of the manifest.
  const bool written = ::write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
  ::close(fd);
  std::string output = written ? "" : "cannot write the temporary file";
  // The quotes let the folder name hold spaces. "2>&1" sends xmllint's complaints, which go to
  // standard error, into the pipe that is read below.
  const std::string command =
      "xmllint --noout --schema '" + folder + "/" + schema + "' '" + path + "' 2>&1";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    std::string said;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    // The exit status decides, not the text: xmllint also prints a line for a valid file. What it
    // said is therefore returned only on failure, with a fixed message when it said nothing, so an
    // empty result still means valid.
    if (::pclose(pipe) != 0) output += said.empty() ? "xmllint failed" : said;
  } else {
    output += "cannot run xmllint";
  }
  ::unlink(path);
  return output;
}

TEST(Manifest, WrittenManifestsAndChainsAreValidAgainstTheSchemas) {
  std::string why;
  const std::string folder = SchemaFolder(&why);
  // Without the schemas or xmllint the test is skipped with the reason, not failed, so the suite
  // also runs on machines that lack them.
  if (folder.empty()) GTEST_SKIP() << why;

  Manifest minimal;  // no hashes: a manifest of references only has none
  minimal.creator.creationDate = "2024-01-31T13:45:07Z";
  minimal.references.push_back({"Sub/ascmhl/0001_Sub.mhl", Hash(HashFormat::kC4, "x")});
  Manifest emptyRoot = minimal;  // a root hash of no format, as history tools write one
  // emplace makes the root hash present but with empty lists, which is not the same as having
  // none: its element is written and must still satisfy the schema.
  emptyRoot.rootHash.emplace();
  const struct {
    const char* name;
    Manifest manifest;
  } kCases[] = {{"full", FullManifest()}, {"minimal", minimal}, {"empty root hash", emptyRoot}};
  for (const auto& test : kCases)
    EXPECT_EQ(SchemaErrors(folder, "ASCMHL.xsd", KEO::Ingest::WriteManifest(test.manifest)), "")
        << test.name;

  // The tab in both names checks that the chain writer also produces valid text for a character
  // that needs care in XML.
  const std::vector<ChainEntry> chain = {
      {1, "0001_A\tB_2024-01-31_134507Z.mhl", Hash(HashFormat::kC4, "1")},
      {2, "0002_A\tB_2024-02-01_080000Z.mhl", Hash(HashFormat::kC4, "2")}};
  EXPECT_EQ(SchemaErrors(folder, "ASCMHLDirectory.xsd", KEO::Ingest::WriteChain(chain)), "");
}

// A manifest around `hashes` (its first line is line 10) after `prolog`.
std::string ManifestText(
    const std::string& hashes, const std::string& prolog = "",
    const std::string& root = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog + root +
         "\n"
         "  <creatorinfo>\n"
         "    <creationdate>2020-01-16T09:15:00+00:00</creationdate>\n"
         "    <hostname>host</hostname>\n"
         "    <tool version=\"1\">tool</tool>\n"
         "  </creatorinfo>\n"
         "  <processinfo><process>in-place</process></processinfo>\n"
         "  <hashes>\n" +
         hashes + "\n  </hashes>\n</hashlist>\n";
}

std::string FileHash(
    const std::string& path, const std::string& pathAttributes = "",
    const std::string& hash = "<xxh64 action=\"original\">0ea03b369a463d9d</xxh64>") {
  return "<hash><path" + pathAttributes + ">" + path + "</path>" + hash + "</hash>";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Changes the first occurrence only. If `from` is not in the text, find gives npos and replace
  // throws std::out_of_range, so a misspelt case cannot pass by testing an unchanged document.
  return text.replace(text.find(from), from.size(), to);
}

// Returns whatever the manifest holds after a failed read, so callers assert the number of records
// before they index into them.
Manifest ReadOrFail(const std::string& xml) {
  Manifest manifest;
  std::string error;
  EXPECT_TRUE(KEO::Ingest::ReadManifest(xml, &manifest, &error)) << error << "\n" << xml;
  return manifest;
}

TEST(Manifest, MatchesElementsByNamespaceWhateverThePrefix) {
  // The same namespace is bound in three ways: through "m", as the default on `hash`, and through
  // "other". The last xxh64 has the right local name but a vendor's namespace; matched by name
  // alone, its text "not ours" would be taken for a hash value.
  const std::string prefixed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<m:hashlist xmlns:m=\"urn:ASC:MHL:v2.0\" version=\"2.0\">\n"
      "<m:creatorinfo><m:creationdate>2020-01-16T09:15:00Z</m:creationdate>"
      "<m:hostname>h</m:hostname><m:tool>t</m:tool></m:creatorinfo>\n"
      "<m:processinfo><m:process>transfer</m:process></m:processinfo>\n"
      "<m:hashes><hash xmlns=\"urn:ASC:MHL:v2.0\"><path>a</path>"
      "<other:xxh64 xmlns:other=\"urn:ASC:MHL:v2.0\">0ea03b369a463d9d</other:xxh64>"
      "<xxh64 xmlns=\"urn:vendor:extension\">not ours</xxh64></hash></m:hashes>\n"
      "</m:hashlist>\n";
  const Manifest manifest = ReadOrFail(prefixed);
  EXPECT_EQ(manifest.process, Process::kTransfer);
  ASSERT_EQ(manifest.files.size(), 1u);
  ASSERT_EQ(manifest.files[0].hashes.size(), 1u);
  EXPECT_EQ(manifest.files[0].hashes[0].value, "0ea03b369a463d9d");
}

// What tools write and the schema allows: white space around values,
// metadata of any content at every level, hash dates, a directory path
// ending in "/", CDATA, comments, CRLF line ends, empty ignore and root hash
// containers.
TEST(Manifest, ToleratesWhatToolsWriteAndTheSchemaAllows) {
  // The path is split by a comment and a CDATA section, so its pieces have to be joined.
  // "&unknown;" inside the metadata is let through because that content is skipped, whereas an
  // undeclared entity in a path is refused.
  const std::string hashes =
      "<hash><path size=\" 5 \" lastmodificationdate=\" 2019-10-11T15:56:03+02:00\">Cl<!-- c "
      "-->ips/"
      "<![CDATA[a&b]]>.mov</path>\r\n"
      "  <xxh64 action=\" verified \" hashdate=\"2020-01-17T14:30:00.512345+01:00\">\r\n"
      "    0ea03b369a463d9d\r\n  </xxh64>\r\n"
      "  <metadata>test<foo bar=\"1\">lorem<x:y "
      "xmlns:x=\"urn:other\"/></foo>&unknown;</metadata>\r\n"
      "</hash>\r\n"
      "<directoryhash><path>Clips/</path><content><xxh64>7680e5f98f4a80fd</xxh64></content>"
      "<structure><xxh64>8f4a80fd7680e5f9</xxh64></structure><metadata>test2</metadata></"
      "directoryhash>";
  std::string xml = ManifestText(hashes);
  // Metadata is also allowed outside the records; this puts a block between processinfo and
  // hashes, which the reader has to pass over.
  xml.insert(xml.find("<hashes>"),
             "<metadata>\n    test\n    <foo bar=\"1\">lorem</foo>\n  </metadata>\n");
  // Puts the opening tag back followed by an empty root hash and an empty ignore list, so both
  // stand ahead of the process element.
  xml.replace(xml.find("<processinfo>"), std::string("<processinfo>").size(),
              "<processinfo><roothash><content/><structure/></roothash><ignore/>");
  const Manifest manifest = ReadOrFail(xml);
  ASSERT_EQ(manifest.files.size(), 1u);
  const FileRecord& file = manifest.files[0];
  // "Cl", "ips/", "a&b" and ".mov" joined, with the comment gone. The "&" is literal because it
  // came from CDATA.
  EXPECT_EQ(file.path, "Clips/a&b.mov");
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modificationDate, "2019-10-11T15:56:03+02:00");
  ASSERT_EQ(file.hashes.size(), 1u);
  EXPECT_TRUE(file.hashes[0] ==
              (HashEntry{HashFormat::kXxh64, "0ea03b369a463d9d", HashAction::kVerified,
                         "2020-01-17T14:30:00.512345+01:00"}));
  ASSERT_EQ(manifest.directories.size(), 1u);
  // "Clips/" loses its final slash, so a folder has one spelling in the records whichever way the
  // tool wrote it.
  EXPECT_EQ(manifest.directories[0].path, "Clips");
  // An empty roothash element still counts as a root hash that is there, with no entries, and is
  // not turned into an absent one.
  ASSERT_TRUE(manifest.rootHash.has_value());
  EXPECT_TRUE(manifest.rootHash->content.empty() && manifest.rootHash->structure.empty());
  EXPECT_TRUE(manifest.ignorePatterns.empty());
}

TEST(Manifest, HoldsHashesInSchemaOrderWhateverTheDocumentsOrder) {
  // The document lists xxh64, md5 and c4; the record must hold c4, md5 and xxh64. Writing the
  // formats in a different order therefore makes no difference when two manifests are compared.
  const Manifest manifest = ReadOrFail(ManifestText(
      FileHash("a", "",
               "<xxh64>0ea03b369a463d9d</xxh64><md5>5d41402abc4b2a76b9719d911017c592</md5>"
               "<c4>" +
                   Hash(HashFormat::kC4, "a") + "</c4>")));
  ASSERT_EQ(manifest.files.size(), 1u);
  std::vector<HashFormat> formats;
  for (const HashEntry& entry : manifest.files[0].hashes) formats.push_back(entry.format);
  EXPECT_EQ(formats,
            (std::vector<HashFormat>{HashFormat::kC4, HashFormat::kMd5, HashFormat::kXxh64}));
}

// Each level repeats the one before it ten times: lol1 is 10 copies, lol2 100, lol3 1000, and lol9
// would come to 10000. The text starts with the DOCTYPE, so the message names the line it is
// inserted at, and it ends in a line break so that the root element starts a new line.
constexpr const char* kBillionLaughs =
    "<!DOCTYPE hashlist [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    " <!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    "]>\n";

std::string ChainText(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory "
         "xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n" +
         entries + "</ascmhldirectory>\n";
}

struct Refused {
  const char* name;
  std::string xml;
  // Only a part of the message, searched for as a substring, so a row can leave out the wording
  // after what it cares about. The pointer is not owned: a string it is taken from has to outlive
  // the table.
  const char* message;  // the start of the message, or a part of it
};

// Each refused as a whole with a message that names the line; the manifest
// given is left as it was.
TEST(Manifest, RefusesHostileAndMalformedText) {
  // Shared by each row with a DOCTYPE. The declaration is refused on the line where it starts,
  // whatever it declares, so no entity is expanded and no file or address named in it is opened.
  // It is declared before the table because the rows keep pointers into it.
  const std::string kDoctype = "line 2: a document type declaration is not allowed";
  const Refused kCases[] = {
      // The document itself.
      {"malformed", ManifestText("<hash><path>a</hash>"), "line 10: malformed XML: "},
      {"internal entity",
       ManifestText(FileHash("&x;"), "<!DOCTYPE hashlist [<!ENTITY x \"y\">]>\n"),
       kDoctype.c_str()},
      {"billion laughs", ManifestText(FileHash("&lol9;"), kBillionLaughs), kDoctype.c_str()},
      {"external file entity",
       ManifestText(FileHash("&xxe;"),
                    "<!DOCTYPE hashlist [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"),
       kDoctype.c_str()},
      {"external DTD by URL",
       ManifestText(FileHash("a"), "<!DOCTYPE hashlist SYSTEM \"http://127.0.0.1:9/x.dtd\">\n"),
       kDoctype.c_str()},
      {"parameter entity",
       ManifestText(FileHash("a"),
                    "<!DOCTYPE hashlist [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p\"> %p;]>\n"),
       kDoctype.c_str()},
      {"undeclared entity", ManifestText(FileHash("&xxe;")),
       "line 10: '&xxe;' is not a reference to an XML character or a predefined entity"},
      {"reference to NUL", ManifestText(FileHash("a&#0;/../../etc")),
       "line 10: '&#0;' is not a reference"},
      {"reference that wraps round", ManifestText(FileHash("&#4294967342;&#4294967342;")),
       "line 10: '&#4294967342;' is not a reference"},
      {"reference to a surrogate", ManifestText(FileHash("&#xD800;")),
       "line 10: '&#xD800;' is not a reference"},
      {"reference to a control", ManifestText(FileHash("&#1;")),
       "line 10: '&#1;' is not a reference"},
      {"NUL byte", ManifestText(FileHash(std::string("a\0b", 3))), "line 10: a NUL byte"},
      {"not UTF-8", ManifestText(FileHash("\xC0\xAF")),
       "line 10: 'path' is not UTF-8 text of XML characters"},
      {"two roots", ManifestText(FileHash("a")) + "<hashlist/>", "line 13: a second root element"},
      {"Latin-1", Replaced(ManifestText(FileHash("a")), "UTF-8", "ISO-8859-1"),
       "line 1: the encoding is 'ISO-8859-1', not UTF-8"},
      {"repeated attribute", ManifestText(FileHash("a", " size=\"1\" size=\"2\"")),
       "line 10: attribute 'size' appears twice"},
      {"undeclared prefix", "<?xml version=\"1.0\"?>\n<m:hashlist version=\"2.0\"/>\n",
       "line 2: the prefix 'm' of 'm:hashlist' is not declared"},
      // The root.
      {"a chain", ChainText(""), "line 2: the root element is 'ascmhldirectory', not 'hashlist'"},
      {"wrong namespace",
       ManifestText(FileHash("a"), "", "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v1.0\">"),
       "line 2: the root element's namespace is 'urn:ASC:MHL:v1.0'"},
      {"no namespace", ManifestText(FileHash("a"), "", "<hashlist version=\"2.0\">"),
       "line 2: the root element's namespace is ''"},
      {"old version",
       ManifestText(FileHash("a"), "", "<hashlist version=\"1.0\" xmlns=\"urn:ASC:MHL:v2.0\">"),
       "line 2: version '1.0' is not 2.0"},
      // Paths.
      {"absolute", ManifestText(FileHash("/etc/passwd")),
       "line 10: hash path '/etc/passwd' is absolute"},
      {"climbing", ManifestText(FileHash("../x")),
       "line 10: hash path '../x' climbs out of the root"},
      {"climbing inside", ManifestText(FileHash("Clips/../../x")),
       "line 10: hash path 'Clips/../../x' has a '..' part"},
      {"dot", ManifestText(FileHash("./a")), "line 10: hash path './a' has a '.' part"},
      {"double slash", ManifestText(FileHash("a//b")),
       "line 10: hash path 'a//b' has an empty part"},
      {"file with a slash at the end", ManifestText(FileHash("a/")),
       "line 10: hash path 'a/' has an empty part"},
      {"empty", ManifestText(FileHash("")), "line 10: hash path '' is empty"},
      {"previous path climbing",
       ManifestText(FileHash("a", "",
                             "<md5>5d41402abc4b2a76b9719d911017c592</md5>"
                             "<previousPath>../b</previousPath>")),
       "line 10: previous path '../b' climbs out of the root"},
      {"directory double slash",
       ManifestText("<directoryhash><path>Clips//</path><content/><structure/></directoryhash>"),
       "line 10: directory path 'Clips/' has an empty part"},
      {"reference climbing",
       Replaced(ManifestText(FileHash("a")), "</hashlist>",
                "<references><hashlistreference><path>../ascmhl/x.mhl</path><c4>" +
                    Hash(HashFormat::kC4, "x") +
                    "</c4></hashlistreference></references></hashlist>"),
       "line 12: reference path '../ascmhl/x.mhl' climbs out of the root"},
      {"recorded twice", ManifestText(FileHash("a") + "\n" + FileHash("a")),
       "line 11: path 'a' is recorded twice"},
      // Sizes, hashes, dates, names of things.
      {"negative size", ManifestText(FileHash("a", " size=\"-1\"")),
       "line 10: size '-1' is not a whole number"},
      {"huge size", ManifestText(FileHash("a", " size=\"18446744073709551616\"")),
       "line 10: size '18446744073709551616' is not a whole number of bytes below 2^64"},
      {"size in exponent form", ManifestText(FileHash("a", " size=\"1e3\"")),
       "line 10: size '1e3'"},
      {"empty size", ManifestText(FileHash("a", " size=\"\"")), "line 10: size ''"},
      {"bad hex", ManifestText(FileHash("a", "", "<xxh64>0ea03b369a463d9g</xxh64>")),
       "line 10: '0ea03b369a463d9g' is not a well-formed xxh64 hash"},
      {"short hash", ManifestText(FileHash("a", "", "<md5>0ea03b369a463d9d</md5>")),
       "line 10: '0ea03b369a463d9d' is not a well-formed md5 hash"},
      {"upper-case hex", ManifestText(FileHash("a", "", "<xxh64>0EA03B369A463D9D</xxh64>")),
       "line 10: '0EA03B369A463D9D' is not a well-formed xxh64 hash"},
      {"bad c4", ManifestText(FileHash("a", "", "<c4>c4abc</c4>")),
       "line 10: 'c4abc' is not a well-formed c4 hash"},
      {"unknown action",
       ManifestText(FileHash("a", "", "<xxh64 action=\"copied\">0ea03b369a463d9d</xxh64>")),
       "line 10: unknown action 'copied'"},
      {"no hash", ManifestText(FileHash("a", "", "")),
       "line 10: the hash of 'a' holds no hash value"},
      {"no path", ManifestText("<hash><md5>5d41402abc4b2a76b9719d911017c592</md5></hash>"),
       "line 10: a hash without a path"},
      {"format twice",
       ManifestText(
           FileHash("a", "", "<xxh64>0ea03b369a463d9d</xxh64><xxh64>0ea03b369a463d9d</xxh64>")),
       "line 10: a second 'xxh64' hash"},
      {"path twice",
       ManifestText(FileHash("a", "", "<path>b</path><xxh64>0ea03b369a463d9d</xxh64>")),
       "line 10: a second 'path'"},
      {"unknown format", ManifestText(FileHash("a", "", "<sha256>00</sha256>")),
       "line 10: unexpected element 'sha256' in 'hash'"},
      {"element inside a path", ManifestText(FileHash("a<b/>")),
       "line 10: 'path' holds an element"},
      {"bad date", ManifestText(FileHash("a", " lastmodificationdate=\"2019-02-29T15:56:03Z\"")),
       "line 10: lastmodificationdate '2019-02-29T15:56:03Z' is not an xs:dateTime"},
      {"unknown process", Replaced(ManifestText(FileHash("a")), "in-place", "copy"),
       "line 8: unknown process 'copy'"},
      {"no creator",
       "<hashlist version=\"2.0\" "
       "xmlns=\"urn:ASC:MHL:v2.0\">\n<processinfo><process>in-place</process>"
       "</processinfo>\n</hashlist>",
       "line 1: the hashlist has no creatorinfo"},
  };
  for (const Refused& test : kCases) {
    Manifest manifest;
    // Marks the output before the call. A reader that filled the manifest as it went would have
    // replaced the name with "host" by the time it met an error further down.
    manifest.creator.hostName = "untouched";
    std::string error;
    EXPECT_FALSE(KEO::Ingest::ReadManifest(test.xml, &manifest, &error)) << test.name;
    // Searching for the text, line number included, makes sure that the document was refused for
    // the reason the row is about and not for some other mistake in it.
    EXPECT_NE(error.find(test.message), std::string::npos)
        << test.name << ": the message is \"" << error << "\", expected \"" << test.message << '"';
    EXPECT_EQ(manifest.creator.hostName, "untouched") << test.name;
  }
}

// The sequence is text so that a row can give any number or spelling. The default c4 is well
// formed, so a row that breaks the number or the path is not refused for its hash. The line break
// at the end puts each entry on its own line.
std::string ChainEntryText(const std::string& sequence, const std::string& path,
                           const std::string& c4 = Hash(HashFormat::kC4, "m")) {
  return "  <hashlist sequencenr=\"" + sequence + "\"><path>" + path + "</path><c4>" + c4 +
         "</c4></hashlist>\n";
}

TEST(Manifest, RefusesChainsOutOfSequenceOrNamingOtherFiles) {
  const std::string first = ChainEntryText("1", "0001_A.mhl");
  // The file name is checked as well as the number: a path may not leave the folder, and no two
  // entries may name the same manifest, even when their numbers are in order. The row holding a
  // manifest shows that the two kinds of document are not taken for each other.
  const Refused kCases[] = {
      {"gap", ChainText(first + ChainEntryText("3", "0003_A.mhl")),
       "line 4: sequencenr '3' where 2 comes next"},
      {"repeat", ChainText(first + ChainEntryText("1", "0001_B.mhl")),
       "line 4: sequencenr '1' where 2 comes next"},
      {"not from 1", ChainText(ChainEntryText("0", "0000_A.mhl")),
       "line 3: sequencenr '0' where 1 comes next"},
      {"no number", ChainText("<hashlist><path>a.mhl</path><c4>x</c4></hashlist>"),
       "line 3: a chain entry without a sequencenr"},
      {"climbing", ChainText(ChainEntryText("1", "../x.mhl")),
       "line 3: chain path '../x.mhl' climbs out of the root"},
      {"absolute", ChainText(ChainEntryText("1", "/etc/passwd")),
       "line 3: chain path '/etc/passwd' is absolute"},
      {"named twice", ChainText(first + ChainEntryText("2", "0001_A.mhl")),
       "line 4: chain path '0001_A.mhl' is named twice"},
      {"not c4",
       ChainText("<hashlist "
                 "sequencenr=\"1\"><path>a.mhl</path><md5>5d41402abc4b2a76b9719d911017c592</md5></"
                 "hashlist>"),
       "line 3: unexpected element 'md5' in 'hashlist'"},
      {"bad c4", ChainText(ChainEntryText("1", "a.mhl", "c4x")),
       "line 3: 'c4x' is not a well-formed c4 hash"},
      {"a manifest", ManifestText(FileHash("a")),
       "line 2: the root element is 'hashlist', not 'ascmhldirectory'"},
      {"bomb",
       Replaced(ChainText(first), "<ascmhldirectory",
                kBillionLaughs + std::string("<ascmhldirectory")),
       "line 2: a document type declaration is not allowed"},
  };
  for (const Refused& test : kCases) {
    // One entry with a number no valid chain could start with. It must still be there after the
    // refusal, so entries read before the error are not handed over.
    std::vector<ChainEntry> entries = {{7, "untouched", ""}};
    std::string error;
    EXPECT_FALSE(KEO::Ingest::ReadChain(test.xml, &entries, &error)) << test.name;
    EXPECT_NE(error.find(test.message), std::string::npos)
        << test.name << ": the message is \"" << error << "\", expected \"" << test.message << '"';
    EXPECT_EQ(entries.size(), 1u) << test.name;
  }
}

TEST(Manifest, XmlSafeNamesAreValidUtf8OfXmlCharacters) {
  const struct {
    // A std::string and not a char pointer, so that a case can hold a NUL byte: "a\0b" is given
    // with its length of 3, where a pointer would end after "a".
    std::string text;
    bool safe;
  } kCases[] = {
      {"", true},
      {"Clips/A001.mov", true},
      {"tab\tline\ncr\r", true},
      {"\x7F", true},               // DEL is an XML character
      {"日本語 Ελληνικά 🎬", true},  // 3- and 4-byte forms
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {std::string("a\0b", 3), false},
      {"\x01", false},
      {"\x1F", false},
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // a continuation byte alone
      {"\xE6\x97", false},          // cut short
      {"\xFF", false},
  };
  // Only the characters are judged. The empty string passes here although reading refuses an empty
  // path, and tab, line feed and carriage return pass because XML allows them, unlike the other
  // control characters below the space.
  for (const auto& test : kCases)
    EXPECT_EQ(KEO::Ingest::IsXmlSafeName(test.text), test.safe) << '"' << test.text << '"';
}

TEST(Manifest, XmlDateTimeIsUtc) {
  // date -u -d @SECONDS +%Y-%m-%dT%H:%M:%SZ
  const struct {
    // Seconds since 1970 in UTC, negative before it. 64 bits are needed, as the last rows are far
    // beyond what 32 bits hold.
    std::int64_t seconds;
    const char* text;
  } kCases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1706708707, "2024-01-31T13:45:07Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400 * 365LL, "1969-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  // The rows sit on the edges. -1 must fall on the day before, at second 86399, which division
  // rounding towards zero would miss. 2000 is a leap year although it ends a century, because 400
  // divides it. One second after the end of 9999 the year grows to five digits and is not cut or
  // wrapped.
  for (const auto& test : kCases)
    EXPECT_EQ(KEO::Ingest::XmlDateTime(test.seconds), test.text) << test.seconds;
  // The extremes make text, not undefined behaviour.
  EXPECT_FALSE(KEO::Ingest::XmlDateTime(INT64_MIN).empty());
  // The exact text is left open here; what counts is that the arithmetic on the year and day copes
  // with the largest value and still returns something.
  EXPECT_FALSE(KEO::Ingest::XmlDateTime(INT64_MAX).empty());
}

}  // namespace
