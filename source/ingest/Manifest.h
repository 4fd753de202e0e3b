// ASC MHL manifests (schema urn:ASC:MHL:v2.0) and chain files
// (urn:ASC:MHL:DIRECTORY:v2.0) as values, read from and written to XML.
//
// Reading is safe on hostile input: no entity is expanded and no DTD, file
// or network is ever reached (a document type declaration is refused, and
// only the five predefined entities and references to XML characters are
// known); the text is capped in size; every path must be
// relative and direct ("/" separated, no "", "." or ".." part, no leading
// "/", no NUL); sizes must fit 64 bits; hash texts must be well formed for
// their format. A manifest that breaks any of this is refused as a whole,
// with a message that says where.
//
//   Manifest manifest;
//   std::string error;
//   if (!ReadManifest(bytes, &manifest, &error)) ... error: "line 12: hash path '../x' climbs out of the root"
//   std::string xml = WriteManifest(manifest);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/HashFormat.h"

namespace KEO::Ingest {

// Manifests and chains larger than this are refused unread.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 30;

enum class HashAction { kNone, kOriginal, kVerified, kFailed };
std::string_view HashActionName(HashAction action);  // "" for kNone

enum class Process { kInPlace, kTransfer, kFlatten };
std::string_view ProcessName(Process process);  // "in-place", "transfer", "flatten"

// One hash of a record: its format, text, action and optional date
// (xs:dateTime text, as written: "2024-01-31T13:45:07Z").
struct HashEntry {
  HashFormat format = HashFormat::kXxh64;
  std::string value;
  HashAction action = HashAction::kNone;
  std::string hashDate;
};

struct FileRecord {
  std::string path;  // relative, "/" separated, UTF-8
  std::optional<std::uint64_t> size;
  std::string creationDate;
  std::string modificationDate;
  std::vector<HashEntry> hashes;  // at least one, in schema order when written
  std::string previousPath;
};

struct DirectoryRecord {
  std::string path;
  std::string creationDate;
  std::string modificationDate;
  std::vector<HashEntry> content;  // the same formats in both
  std::vector<HashEntry> structure;
  std::string previousPath;
};

struct RootHash {
  std::vector<HashEntry> content;
  std::vector<HashEntry> structure;
};

struct Author {
  std::string name, email, phone, role;
};

struct CreatorInfo {
  std::string creationDate;  // xs:dateTime
  std::string hostName;
  std::string toolName;
  std::string toolVersion;
  std::vector<Author> authors;
  std::string location;
  std::string comment;
};

// A reference to a nested history's manifest.
struct ManifestReference {
  std::string path;
  std::string c4;
};

struct Manifest {
  CreatorInfo creator;
  Process process = Process::kInPlace;
  std::optional<RootHash> rootHash;
  std::vector<std::string> ignorePatterns;
  std::vector<FileRecord> files;
  std::vector<DirectoryRecord> directories;
  std::vector<ManifestReference> references;
};

// Field by field, as a round trip through the text must keep them.
bool operator==(const HashEntry& a, const HashEntry& b);
bool operator==(const FileRecord& a, const FileRecord& b);
bool operator==(const DirectoryRecord& a, const DirectoryRecord& b);
bool operator==(const RootHash& a, const RootHash& b);
bool operator==(const Author& a, const Author& b);
bool operator==(const CreatorInfo& a, const CreatorInfo& b);
bool operator==(const ManifestReference& a, const ManifestReference& b);
bool operator==(const Manifest& a, const Manifest& b);

// Reads a manifest; false with a message in *error (and *manifest unchanged)
// when the text is not a well-formed, safe manifest of schema version 2.0.
// Elements match in the manifest namespace under any prefix; elements of
// other namespaces and metadata are passed over. Hashes come in schema
// order, a directory path without the "/" it may end with; paths keep their
// text exactly, other values lose the white space around them.
bool ReadManifest(std::string_view xml, Manifest* manifest, std::string* error);
// The manifest as UTF-8 XML, valid against ASCMHL.xsd. Every record's text
// must be XML-safe (see IsXmlSafeName).
std::string WriteManifest(const Manifest& manifest);

struct ChainEntry {
  std::uint64_t sequence = 0;
  std::string path;  // the manifest's file name, relative to the chain file
  std::string c4;    // the C4 id of the manifest file's bytes
};

bool operator==(const ChainEntry& a, const ChainEntry& b);

// Reads a chain file: entries in file order, sequence numbers 1, 2, 3...
// with no gap or repeat, paths direct and relative, C4 ids well formed.
bool ReadChain(std::string_view xml, std::vector<ChainEntry>* entries, std::string* error);
std::string WriteChain(const std::vector<ChainEntry>& entries);

// Whether a name or path can be held by an XML 1.0 manifest exactly: valid
// UTF-8 of characters XML allows (so no control character but tab, line
// feed and carriage return, which are written as character references).
bool IsXmlSafeName(std::string_view text);

// The xs:dateTime text of seconds since 1970, in UTC: "2024-01-31T13:45:07Z".
std::string XmlDateTime(std::int64_t seconds);

}  // namespace KEO::Ingest
