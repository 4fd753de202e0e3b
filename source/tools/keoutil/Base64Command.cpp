// keoutil base64 encode|decode: standard input to standard output through the
// library's base64, a block at a time so that files of any size stream.
//
// Encoding writes one line of text without line breaks. Decoding stops, as
// the library does, at the first character outside the alphabet: "=", a line
// break, white space or anything else ends the data.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOBase64.h"

namespace keoutil {
namespace {

// Whole groups per block: 3 bytes make 4 characters.
constexpr std::size_t kBlockGroups = 1 << 20;

void UseBinaryStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool Put(const unsigned char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, stdout) == size;
}

int Encode() {
  std::vector<unsigned char> data(kBlockGroups * 3);
  std::vector<unsigned char> text(kBlockGroups * 4);
  for (;;) {
    // fread fills the block unless the input ends, so only the last block
    // can end in a partial group and carry padding.
    const std::size_t read = std::fread(data.data(), 1, data.size(), stdin);
    if (read == 0) break;
    tevUInt32 count = static_cast<tevUInt32>(text.size());
    const tevResult result =
        KEO::UTF8fromOpaque(data.data(), static_cast<tevUInt32>(read), text.data(), count);
    if (result < 0) return Fail("base64 encode", "cannot encode", result);
    if (!Put(text.data(), count)) return Fail("base64 encode", "cannot write", E_FAIL);
    if (read < data.size()) break;
  }
  if (std::ferror(stdin)) return Fail("base64 encode", "cannot read standard input", E_FAIL);
  if (std::fflush(stdout) != 0) return Fail("base64 encode", "cannot write", E_FAIL);
  return 0;
}

int Decode() {
  // One spare byte for the zero that ends the block's text.
  std::vector<unsigned char> text(kBlockGroups * 4 + 1);
  for (;;) {
    const std::size_t read = std::fread(text.data(), 1, text.size() - 1, stdin);
    if (read == 0) break;
    text[read] = 0;
    unsigned char* data = nullptr;
    tevUInt32 count = 0;
    const tevResult result = KEO::UTF8toOpaque(text.data(), data, count);
    if (result < 0) return Fail("base64 decode", "cannot decode", result);
    const bool written = Put(data, count);
    ::operator delete(data);
    if (!written) return Fail("base64 decode", "cannot write", E_FAIL);
    // A block that did not decode whole held the character that ends the
    // data; the rest of the input is not read.
    if (read < text.size() - 1 || count != read / 4 * 3) break;
  }
  if (std::ferror(stdin)) return Fail("base64 decode", "cannot read standard input", E_FAIL);
  if (std::fflush(stdout) != 0) return Fail("base64 decode", "cannot write", E_FAIL);
  return 0;
}

}  // namespace

int RunBase64(const Arguments& arguments) {
  if (arguments.size() != 1 || (arguments[0] != "encode" && arguments[0] != "decode")) {
    std::fprintf(stderr, "usage: keoutil base64 encode|decode   (standard input to standard output)\n");
    return 2;
  }
  UseBinaryStreams();
  return arguments[0] == "encode" ? Encode() : Decode();
}

}  // namespace keoutil
