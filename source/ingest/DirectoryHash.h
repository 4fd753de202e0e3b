// Directory hashes of ASC MHL: a content hash (the hash of the hashes of a
// folder's files and of its sub-folders' content hashes) and a structure hash
// (the hash of, per child, the hash of its name's UTF-8 bytes followed by the
// bytes of its file hash or its structure hash). Each "hash of hashes" sorts
// the hash texts, decodes each to its bytes and digests them in turn.
//
//   std::map<std::string, std::string> files = {{"Clips/A001.mov", "0ea03b369a463d9d"}};
//   TreeHashes tree = HashTree(HashFormat::kXxh64, files, {"Clips"});
//   tree.root.content, tree.folders["Clips"].structure
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ingest/HashFormat.h"

namespace KEO::Ingest {

struct DirectoryHashValue {
  std::string content;
  std::string structure;
};

// One immediate child of a folder: a file with its hash, or a folder with its
// own directory hash. `name` is the child's name alone, UTF-8.
struct DirectoryChild {
  std::string name;
  bool isFolder = false;
  std::string fileHash;          // a file's
  DirectoryHashValue folderHash;  // a folder's
};

// The hash of a list of hash texts of one format (sorted first, as texts).
// Every function here throws std::invalid_argument, naming the text, when a
// hash it is given is not a well-formed text of the format (HashTextToBytes):
// texts read from outside are checked before they get here.
std::string HashOfHashes(HashFormat format, std::vector<std::string> hashes);

// A folder's content and structure hashes from its immediate children. An
// empty folder hashes the empty list.
DirectoryHashValue HashDirectory(HashFormat format, const std::vector<DirectoryChild>& children);

struct TreeHashes {
  DirectoryHashValue root;
  std::map<std::string, DirectoryHashValue> folders;  // by relative path, "Clips/Day1"
};

// Every folder's hashes and the root's, from the files' hashes (relative
// paths with "/") and the folders of the tree (relative paths, empty folders
// included; the parents of every file and folder are implied).
TreeHashes HashTree(HashFormat format, const std::map<std::string, std::string>& files,
                    const std::set<std::string>& folders);

}  // namespace KEO::Ingest
