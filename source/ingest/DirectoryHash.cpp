// Directory hashes byte for byte as other ASC MHL tools compute them:
//  - a hash of hashes sorts the texts as strings (byte order), decodes each
//    to its digest bytes (hex; for C4 the 64-byte number) and digests their
//    concatenation; no list entry is dropped, duplicates included, and the
//    empty list gives the digest of no bytes;
//  - a folder's content list holds each file's hash and each sub-folder's
//    content hash;
//  - its structure list holds, per child, the hash text of the child's name
//    alone (its bytes, UTF-8 as the system holds it, no normalisation)
//    followed by the bytes of the file's hash or the sub-folder's structure
//    hash.

#include "ingest/DirectoryHash.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace KEO::Ingest {
namespace {

std::string DigestBytes(HashFormat format, const std::string& text) {
  std::optional<std::string> bytes = HashTextToBytes(format, text);
  if (!bytes)
    throw std::invalid_argument("\"" + text + "\" is not a " + std::string(HashFormatName(format)) +
                                " hash");
  return std::move(*bytes);
}

std::string NameHash(HashFormat format, const std::string& name, const std::string& hash) {
  const std::string bytes = name + DigestBytes(format, hash);
  return HashBytes(format, bytes.data(), bytes.size());
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The children of one folder, by their paths into the caller's maps.
struct FolderChildren {
  std::vector<const std::string*> files;
  std::vector<const std::string*> folders;
};

// Every folder of the tree (the root as ""), with its immediate children.
std::map<std::string, FolderChildren> ChildrenByFolder(
    const std::map<std::string, std::string>& files, const std::set<std::string>& folders) {
  std::map<std::string, FolderChildren> tree;
  tree[""];
  auto addFolder = [&tree](std::string_view path, auto& self) -> void {
    if (path.empty()) return;
    const auto [entry, added] = tree.try_emplace(std::string(path));
    if (!added) return;
    const std::string_view parent = ParentOf(path);
    self(parent, self);
    tree[std::string(parent)].folders.push_back(&entry->first);
  };
  for (const std::string& folder : folders) addFolder(folder, addFolder);
  for (const auto& file : files) {
    const std::string_view parent = ParentOf(file.first);
    addFolder(parent, addFolder);
    tree[std::string(parent)].files.push_back(&file.first);
  }
  return tree;
}

}  // namespace

std::string HashOfHashes(HashFormat format, std::vector<std::string> hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::string bytes;
  for (const std::string& hash : hashes) bytes += DigestBytes(format, hash);
  return HashBytes(format, bytes.data(), bytes.size());
}

DirectoryHashValue HashDirectory(HashFormat format, const std::vector<DirectoryChild>& children) {
  std::vector<std::string> content;
  std::vector<std::string> structure;
  content.reserve(children.size());
  structure.reserve(children.size());
  for (const DirectoryChild& child : children) {
    content.push_back(child.isFolder ? child.folderHash.content : child.fileHash);
    structure.push_back(
        NameHash(format, child.name, child.isFolder ? child.folderHash.structure : child.fileHash));
  }
  return {HashOfHashes(format, std::move(content)), HashOfHashes(format, std::move(structure))};
}

TreeHashes HashTree(HashFormat format, const std::map<std::string, std::string>& files,
                    const std::set<std::string>& folders) {
  const std::map<std::string, FolderChildren> tree = ChildrenByFolder(files, folders);
  TreeHashes hashes;
  // A folder's path sorts after its parent's, so in reverse every folder
  // comes after all of its sub-folders.
  for (auto folder = tree.rbegin(); folder != tree.rend(); ++folder) {
    std::vector<DirectoryChild> children;
    for (const std::string* file : folder->second.files)
      children.push_back({NameOf(*file), false, files.at(*file), {}});
    for (const std::string* sub : folder->second.folders)
      children.push_back({NameOf(*sub), true, {}, hashes.folders.at(*sub)});
    DirectoryHashValue value = HashDirectory(format, children);
    if (folder->first.empty())
      hashes.root = std::move(value);
    else
      hashes.folders.emplace(folder->first, std::move(value));
  }
  return hashes;
}

}  // namespace KEO::Ingest
