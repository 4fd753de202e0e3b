// A path split into drive, folder, file name and extension as the runtime's
// _wsplitpath splits 16-bit text, given as spans of the text so that no part
// is copied, cut short or limited in length.
//
//   const PathParts parts = SplitPath(text, length);
//   std::basic_string<unsigned short> name(text + parts.nameBegin, parts.nameLength);
#pragma once

#include <cstddef>

namespace KEO {
namespace platform {

struct PathParts {
  // The drive: the first two units when the second is a colon.
  std::size_t driveLength;
  // The folder: after the drive, up to and including the last `\` or `/`.
  std::size_t folderBegin;
  std::size_t folderLength;
  // The file name: what follows, up to the last period when that lies in it.
  std::size_t nameBegin;
  std::size_t nameLength;
  // The extension: that period and the rest, else empty.
  std::size_t extensionBegin;
  std::size_t extensionLength;
};

// The parts of `length` units of `path`; all empty for an empty text.
PathParts SplitPath(const unsigned short* path, std::size_t length);

}  // namespace platform
}  // namespace KEO
