// The platform layer's binary file reading and 32-bit file size, on real
// files in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "KEOUtilLib/platform/Platform.h"
#include "support/TempFolder.h"

namespace {

using namespace KEO::platform;

// Windows-form 16-bit text of a UTF-8 path: every `/` a `\`.
std::u16string Windows(const std::string& utf8) {
  std::u16string wide;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // ASCII bytes map straight to one unit, which is also where separators turn round, since `/`
    // cannot occur inside a multi-byte sequence.
    if (c < 0x80) {
      wide.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    } else {  // the tests' names stay within two-byte UTF-8
      // Joins five bits of the lead byte with six of the next, and the `++i` consumes that second
      // byte: 0xC3 0xAD gives (3 << 6) | 0x2D = 0xED.
      wide.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F)));
    }
  }
  return wide;
}

// The pointer borrows the string's buffer. Passing a temporary within a call works because it
// lives until the full expression ends; keeping the pointer longer would leave it dangling.
const unsigned short* Units(const std::u16string& text) {
  return reinterpret_cast<const unsigned short*>(text.c_str());
}

// The temporary stream closes at the end of the statement, so the bytes have left its buffer
// before the caller opens the file. An existing file is truncated, and binary mode keeps CR LF as
// given.
void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class PlatformFiles : public ::testing::Test {
 protected:
  keotest::TempFolder mFolder;
};

TEST_F(PlatformFiles, ReadsAndSeeksInBinaryMode) {
  // The literal is split because `\07` would otherwise be read as one octal escape. The explicit
  // length of 10 (4 + 2 + 1 + 3) keeps the text from ending at the embedded zero.
  Write(mFolder / "data.bin", std::string("0123\r\n\0" "789", 10));
  const std::u16string path = Windows((mFolder / "data.bin").string());
  ReadOnlyFile file;
  ASSERT_EQ(file.Open(Units(path)), kErrorSuccess);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u) << "short at the end, CR LF and zero kept";
  EXPECT_EQ(std::string(buffer, 6), std::string("\r\n\0" "789", 6));
  // Three back from the end of ten bytes is offset 7, the `7` just after the zero.
  EXPECT_TRUE(file.Seek(-3, SeekOrigin::kEnd));
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_TRUE(file.Seek(1, SeekOrigin::kBegin));
  EXPECT_EQ(file.Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "12");
  EXPECT_FALSE(file.Seek(-100, SeekOrigin::kEnd)) << "before the start";

  // Moving hands over the open file, so the source must report closed and read nothing while the
  // target stays usable.
  ReadOnlyFile moved(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_FALSE(moved.Seek(0, SeekOrigin::kBegin));
}

TEST_F(PlatformFiles, AnswersWithWindowsErrorNumbers) {
  std::filesystem::create_directory(mFolder / "folder");
  Write(mFolder / "file.bin", "x");
  // The number depends on which part of the path fails: a missing last name is "file not found", a
  // parent that is absent or is itself a file is "path not found", and an existing folder is
  // "access denied".
  const struct {
    std::string path;
    tevUInt32 error;
  } cases[] = {
      {(mFolder / "missing.bin").string(), kErrorFileNotFound},
      {(mFolder / "no folder" / "file.bin").string(), kErrorPathNotFound},
      {(mFolder / "file.bin" / "below").string(), kErrorPathNotFound},
      {(mFolder / "folder").string(), kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    ReadOnlyFile file;
    EXPECT_EQ(file.Open(Units(Windows(c.path))), c.error) << c.path;
    EXPECT_FALSE(file.IsOpen()) << c.path;
  }
  ReadOnlyFile file;
  EXPECT_EQ(file.Open(nullptr), kErrorInvalidParameter);
  // Empty text is a different case from a null pointer: it is taken as a path that leads nowhere,
  // not as a bad argument.
  const std::u16string empty;
  EXPECT_EQ(file.Open(Units(empty)), kErrorPathNotFound);
  // A value no size query would give, so the last check proves that a failed query leaves the
  // output alone.
  tevInt32 size = -7;
  EXPECT_EQ(QueryFileSize32(Units(Windows(cases[0].path)), &size), kErrorFileNotFound);
  EXPECT_EQ(size, -7);
}

TEST_F(PlatformFiles, TakesBothSeparatorsAndNonAsciiNames) {
  std::filesystem::create_directory(mFolder / "Cl\xC3\xADps");
  // The literal is broken before `ber` because `b` and `e` are hexadecimal digits and would be
  // drawn into the `\x9C` escape.
  Write(mFolder / "Cl\xC3\xADps" / "\xC3\x9C" "ber.mxf", "abc");
  const std::string utf8 = (mFolder / "Cl\xC3\xADps" / "\xC3\x9C" "ber.mxf").string();
  std::u16string mixed = Windows(utf8);
  // Turns round just the last separator, so the second path mixes both kinds.
  mixed[mixed.rfind(u'\\')] = u'/';
  for (const std::u16string& path : {Windows(utf8), mixed}) {
    ReadOnlyFile file;
    EXPECT_EQ(file.Open(Units(path)), kErrorSuccess);
    tevInt32 size = 0;
    EXPECT_EQ(QueryFileSize32(Units(path), &size), kErrorSuccess);
    EXPECT_EQ(size, 3);
  }
}

#if !defined(_WIN32)
// POSIX only: names there are bytes. (Windows names are 16-bit units that
// may hold lone surrogates, which Wine's file systems cannot store.)
TEST_F(PlatformFiles, NamesWithBytesThatAreNotUtf8ComeBackFromTheirListedForm) {
  // A listing gives byte 0xE9 alone as the lone unit U+DCE9.
  Write(mFolder.Path() / std::string("caf\xE9.bin"), "abcd");
  // The unit is appended by hand because `Windows` would take 0xE9 for the lead of a two-byte
  // sequence and swallow the dot after it.
  std::u16string path = Windows(mFolder.String() + "/caf") + u'\xDCE9' + u".bin";
  ReadOnlyFile file;
  EXPECT_EQ(file.Open(Units(path)), kErrorSuccess);
}
#endif

// The 32-bit field wraps without an error: 0x80000000 bytes reads as -2147483648, and 0x100000005
// bytes as 5.
TEST_F(PlatformFiles, SizesBeyondTheFieldKeepTheirLow32Bits) {
  const struct {
    long long size;
    tevInt32 field;
  } cases[] = {
      {0, 0},
      {0x7FFFFFFFLL, 0x7FFFFFFF},
      {0x80000000LL, static_cast<tevInt32>(0x80000000u)},
      {0x100000005LL, 5},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = mFolder / "sparse.bin";
    Write(path, "");
    // Sets the length without writing contents, so a file of over 4 GiB needs little disk space
    // where sparse files are supported.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
    tevInt32 size = -7;
    EXPECT_EQ(QueryFileSize32(Units(Windows(path.string())), &size), kErrorSuccess);
    EXPECT_EQ(size, c.field) << c.size;
  }
}

}  // namespace

namespace {

#if !defined(_WIN32)
// POSIX only: the KEO_DRIVE_X mapping of drive letters.
TEST_F(PlatformFiles, OpensThroughAMappedDrive) {
  Write(mFolder / "clip.mxf", "data");
  setenv("KEO_DRIVE_Q", mFolder.String().c_str(), 1);
  ReadOnlyFile file;
  EXPECT_EQ(file.Open(Units(u"Q:\\clip.mxf")), kErrorSuccess);
  tevInt32 size = 0;
  // The lower-case letter and the forward slash must reach the same mapping as `Q:\`.
  EXPECT_EQ(QueryFileSize32(Units(u"q:/clip.mxf"), &size), kErrorSuccess);
  EXPECT_EQ(size, 4);
  unsetenv("KEO_DRIVE_Q");
  // The same path worked a moment ago, so the mapping has to be looked up at each open and not
  // remembered.
  EXPECT_EQ(file.Open(Units(u"Q:\\clip.mxf")), kErrorPathNotFound) << "an unmapped drive";
}
#endif

}  // namespace

namespace {

using namespace KEO::platform;

// Adds nothing to the fixture; it groups the read-ahead tests under a suite name of their own.
class PlatformFilesReadAhead : public PlatformFiles {};

TEST_F(PlatformFilesReadAhead, HintsMoveNothingAndNeverFail) {
  Write(mFolder / "data.bin", "0123456789");
  ReadOnlyFile file;
  ASSERT_EQ(file.Open(Units(Windows((mFolder / "data.bin").string()))), kErrorSuccess);
  char buffer[16] = {};
  ASSERT_EQ(file.Read(buffer, 4), 4u);
  const struct {
    tevInt64 offset;
    SeekOrigin origin;
    std::size_t count;
  } hints[] = {
      {0, SeekOrigin::kBegin, 4},     {-3, SeekOrigin::kEnd, 3},
      {-100, SeekOrigin::kEnd, 10},   {-100, SeekOrigin::kBegin, 10},  // before the start
      {1000, SeekOrigin::kBegin, 10}, {0, SeekOrigin::kBegin, 0},      // past the end, nothing
  };
  for (const auto& hint : hints) file.WillRead(hint.offset, hint.origin, hint.count);
  // Four bytes were read before the hints, so the six left prove that the position did not move.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");

  ReadOnlyFile none;
  none.WillRead(0, SeekOrigin::kBegin, 4);
  EXPECT_FALSE(none.IsOpen());
}

#if defined(__linux__)
// Which of the file's pages from `offset` for `count` bytes are in memory.
bool Resident(const std::filesystem::path& path, off_t offset, std::size_t count) {
  // Mapping the range does not load it, so asking about the pages leaves the answer unchanged.
  // `offset` must be a multiple of the page size, as mmap requires.
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, count, PROT_READ, MAP_SHARED, descriptor, offset);
  const long page = ::sysconf(_SC_PAGESIZE);
  // One byte per page: 1 MiB of 4 KiB pages gives 256. `count` must be whole pages, since this
  // division rounds down while mincore rounds up.
  std::string pages(count / static_cast<std::size_t>(page), '\0');
  const bool known =
      map != MAP_FAILED && ::mincore(map, count, reinterpret_cast<unsigned char*>(&pages[0])) == 0;
  if (map != MAP_FAILED) ::munmap(map, count);
  ::close(descriptor);
  // Just the lowest bit says whether a page is resident; the other bits are reserved and have to
  // be masked off.
  for (char state : pages)
    if (!(state & 1)) return false;
  return known;
}

// Linux only: the hint reads the range it names into the page cache, the
// end counted from the file's true size.
TEST_F(PlatformFilesReadAhead, BringsTheNamedRangeIntoMemory) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::filesystem::path path = mFolder / "blocks.bin";
  Write(path, std::string(8 * kMiB, 'x'));
  // The order matters: the advice to drop pages passes over dirty ones, so the data is synced to
  // disk first.
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  ::fdatasync(descriptor);
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  ::close(descriptor);
  // Were the pages still resident here, the final checks would pass even if the hints did nothing.
  if (Resident(path, 4 * kMiB, kMiB) || Resident(path, 7 * kMiB, kMiB))
    GTEST_SKIP() << "this file system keeps the pages in memory";

  ReadOnlyFile file;
  ASSERT_EQ(file.Open(Units(Windows(path.string()))), kErrorSuccess);
  file.WillRead(4 * kMiB, SeekOrigin::kBegin, kMiB);
  // One MiB back from the end of 8 MiB is offset 7 MiB, clear of the first range. The cast comes
  // before the minus because negating an unsigned size wraps round.
  file.WillRead(-static_cast<tevInt64>(kMiB), SeekOrigin::kEnd, kMiB);
  // The reads run in the background: give them time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops as soon as both ranges are resident; after ten seconds the checks below tell which one
  // is absent.
  while (!(Resident(path, 4 * kMiB, kMiB) && Resident(path, 7 * kMiB, kMiB)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Resident(path, 4 * kMiB, kMiB));
  EXPECT_TRUE(Resident(path, 7 * kMiB, kMiB));
}
#endif

}  // namespace
