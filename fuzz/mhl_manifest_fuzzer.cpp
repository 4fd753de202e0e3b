// Fuzz target: ASC MHL manifests and chains read from hostile text
// (ReadManifest, ReadChain) and written back (WriteManifest, WriteChain).
//
// Input: the bytes, read both as a manifest and as a chain.
//
// Properties: reading either succeeds or fails with a message and leaves
// its output as it was. What is read writes to text that reads back to the
// same value, and that text writes back to itself. Text that IsXmlSafeName
// accepts survives the writer exactly in element text and in an attribute.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ingest/Manifest.h"

namespace {

using KEO::Ingest::ChainEntry;
using KEO::Ingest::Manifest;

void CheckManifest(const std::string& text) {
  Manifest manifest;
  manifest.creator.hostName = "untouched";
  const Manifest untouched = manifest;
  std::string error;
  if (!KEO::Ingest::ReadManifest(text, &manifest, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(manifest == untouched);
    return;
  }
  const std::string written = KEO::Ingest::WriteManifest(manifest);
  Manifest again;
  FUZZ_CHECK(KEO::Ingest::ReadManifest(written, &again, &error));
  FUZZ_CHECK(again == manifest);
  FUZZ_CHECK(KEO::Ingest::WriteManifest(again) == written);
}

void CheckChain(const std::string& text) {
  std::vector<ChainEntry> entries = {ChainEntry{7, "untouched", ""}};
  const std::vector<ChainEntry> untouched = entries;
  std::string error;
  if (!KEO::Ingest::ReadChain(text, &entries, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(entries == untouched);
    return;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) FUZZ_CHECK(entries[i].sequence == i + 1);
  const std::string written = KEO::Ingest::WriteChain(entries);
  std::vector<ChainEntry> again;
  FUZZ_CHECK(KEO::Ingest::ReadChain(written, &again, &error));
  FUZZ_CHECK(again == entries);
  FUZZ_CHECK(KEO::Ingest::WriteChain(again) == written);
}

// Any safe text as the creator's texts: the escaping of element text and of
// attribute values, CR, LF and tab included.
void CheckSafeText(const std::string& text) {
  if (!KEO::Ingest::IsXmlSafeName(text)) return;
  Manifest manifest;
  manifest.creator.creationDate = "2024-01-31T13:45:07Z";
  manifest.creator.hostName = text;
  manifest.creator.toolVersion = text;
  manifest.creator.authors.push_back({text, "", text, text});
  manifest.ignorePatterns.push_back(text);
  Manifest read;
  std::string error;
  FUZZ_CHECK(KEO::Ingest::ReadManifest(KEO::Ingest::WriteManifest(manifest), &read, &error));
  FUZZ_CHECK(read == manifest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckManifest(text);
  CheckChain(text);
  CheckSafeText(text);
  return 0;
}
