// keoutil base64 encode|decode: standard input to standard output through the
// library's base64, a block at a time so that files of any size stream.
//
// Encoding writes one line of text without line breaks. Decoding accepts
// what people hand it: text wrapped into lines, white space between groups
// and "=" padding at the end. Anything else is refused with its position
// rather than ended at, as the library's reader would, so that no data is
// dropped without a word.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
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

// A stream that failed, with the system's reason (errno) and no code: the
// library was not asked.
int StreamFailure(const char* command, const char* stream) {
  return FailOnPath(command, stream, SystemReason(errno), S_OK);
}

bool IsAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
    if (!Put(text.data(), count)) return StreamFailure("base64 encode", "standard output");
    if (read < data.size()) break;
  }
  if (std::ferror(stdin)) return StreamFailure("base64 encode", "standard input");
  if (std::fflush(stdout) != 0) return StreamFailure("base64 encode", "standard output");
  return 0;
}

// Collects the alphabet's characters of the input and decodes them a block
// of whole groups at a time; the last partial group waits for the next block.
class Decoder {
 public:
  Decoder() { mGroups.reserve(kBlockGroups * 4 + 4); }

  // Takes the next `size` bytes of input; kExitFailure after a message when
  // they are not base64 or the output cannot be written.
  int Take(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i, ++mOffset) {
      const unsigned char c = bytes[i];
      if (IsAlphabet(c) && mPadding == 0) {
        mGroups.push_back(c);
        ++mCharacters;
      } else if (c == '=' && mPadding < 2 && mCharacters % 4 >= 2) {
        ++mPadding;
      } else if (!IsSpace(c)) {
        return Refuse(c);
      }
      if (mGroups.size() == kBlockGroups * 4 && Flush() != 0) return kExitFailure;
    }
    return 0;
  }

  // Decodes what is left at the end of the input.
  int Finish() {
    // One character of a group holds 6 bits, less than a byte: the group was
    // cut short. Padding must complete the group it ends.
    if (mCharacters % 4 == 1)
      return Fail("base64 decode", "the text ends inside a group of four characters", E_INVALIDARG);
    if (mPadding != 0 && (mCharacters + mPadding) % 4 != 0)
      return Fail("base64 decode", "the padding does not complete the last group", E_INVALIDARG);
    return Flush();
  }

 private:
  int Refuse(unsigned char c) {
    char what[96];
    if (c >= 0x21 && c < 0x7F)
      std::snprintf(what, sizeof what, "byte %llu ('%c') is not base64",
                    static_cast<unsigned long long>(mOffset), c);
    else
      std::snprintf(what, sizeof what, "byte %llu (0x%02X) is not base64",
                    static_cast<unsigned long long>(mOffset), unsigned{c});
    return Fail("base64 decode", what, E_INVALIDARG);
  }

  int Flush() {
    if (mGroups.empty()) return 0;
    mGroups.push_back(0);
    unsigned char* data = nullptr;
    tevUInt32 count = 0;
    const tevResult result = KEO::UTF8toOpaque(mGroups.data(), data, count);
    mGroups.clear();
    if (result < 0) return Fail("base64 decode", "cannot decode", result);
    const bool written = Put(data, count);
    const int writeError = errno;
    ::operator delete(data);
    errno = writeError;
    if (!written) return StreamFailure("base64 decode", "standard output");
    return 0;
  }

  std::vector<unsigned char> mGroups;
  unsigned long long mOffset = 0;
  unsigned long long mCharacters = 0;
  int mPadding = 0;
};

int Decode() {
  std::vector<unsigned char> input(kBlockGroups * 4);
  Decoder decoder;
  for (;;) {
    const std::size_t read = std::fread(input.data(), 1, input.size(), stdin);
    if (read == 0) break;
    if (decoder.Take(input.data(), read) != 0) return kExitFailure;
  }
  if (std::ferror(stdin)) return StreamFailure("base64 decode", "standard input");
  if (decoder.Finish() != 0) return kExitFailure;
  if (std::fflush(stdout) != 0) return StreamFailure("base64 decode", "standard output");
  return 0;
}

}  // namespace

void AddBase64Command(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("base64", "RFC 4648 base64 from standard input to standard output");
  command->require_subcommand(1);
  CLI::App* encode =
      command->add_subcommand("encode", "Bytes to one line of base64 text: Man gives TWFu");
  CLI::App* decode = command->add_subcommand(
      "decode", "Base64 text (line breaks, white space and = padding allowed) to bytes");
  OnRun(encode, []() {
    UseBinaryStreams();
    return Encode();
  });
  OnRun(decode, []() {
    UseBinaryStreams();
    return Decode();
  });
}

}  // namespace keoutil
