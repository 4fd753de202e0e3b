// UMIDs from data in pieces and from sampled file content, checked through
// what the recording host saw the library hand to the digest; MobIDs from
// text.

#include "KEOUtilLib/KEOIdentifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "TEVReferenceHost.h"
#include "support/ExpectedIdentifier.h"
#include "support/OpenFiles.h"
#include "support/StartedLibrary.h"
#include "support/TempFolder.h"
#include "support/Text.h"
#include "support/UIDText.h"

namespace {

using keotest::Call;
using keotest::U8;

// Sizes and offsets here are long long because some files in these tests pass 4 GiB; 4096 * kMiB
// would overflow a 32-bit int.
constexpr long long kMiB = 1024 * 1024;
// The most the library takes from a file in one piece. The number and place of the sampled blocks
// turn on whether a size is above one or two of these.
constexpr long long kBlock = 4 * kMiB;

using keotest::ExpectedIdentifier;

std::string Text(const _aafUID_t& id) { return keotest::UIDText(id); }

// An identifier with each byte set to `byte`. Tests start from Filled(0xEE) so that a result left
// alone differs from one that was zeroed or written.
_aafUID_t Filled(unsigned char byte) {
  _aafUID_t id;
  std::memset(&id, byte, sizeof id);
  return id;
}

// File content that tells where it was read from: the file is a run of
// 8-byte big-endian numbers, each its own offset, so any window of 8 bytes
// or more names its starting byte.
std::string Content(long long offset, long long count) {
  // Built byte by byte, so `offset` need not be a multiple of 8 and a window may begin inside a
  // number.
  std::string bytes(static_cast<std::size_t>(count), '\0');
  for (long long i = 0; i < count; ++i) {
    const long long at = offset + i;
    const unsigned long long word = static_cast<unsigned long long>(at - at % 8);
    // Picks one byte of the big-endian number, the most significant first. For at = 15 the word is
    // 8 and the shift is 0, giving 0x08; for at = 4194309 the word is 0x400000 and the shift is
    // 16, giving 0x40.
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(word >> (8 * (7 - at % 8)));
  }
  return bytes;
}

// A run of bytes in a file, `count` of them from `offset`. It says both what WriteFile writes and
// which blocks a test expects to be sampled.
struct Region {
  long long offset;
  long long count;
};

// A file of `size` bytes holding Content in `regions` (the whole file when
// empty) and holes elsewhere.
// Paths here are UTF-8 text.
void WriteFile(const std::string& utf8, long long size, std::vector<Region> regions = {}) {
  const std::filesystem::path path = std::filesystem::u8path(utf8);
  // With size 0 this is the region {0, 0}, which writes nothing but still leaves an empty file
  // behind.
  if (regions.empty()) regions.push_back({0, size});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Region& region : regions) {
    // Seeking past the current end and writing there leaves a gap that reads back as zeros, so a
    // file of several GiB costs little time or disk space.
    out.seekp(region.offset);
    const std::string bytes = Content(region.offset, region.count);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Closed before the size is asked for, since bytes still in the stream's buffer would not be
  // counted.
  out.close();
  // Needed when the last region stops short of `size`: the file is then stretched to its full
  // length.
  if (std::filesystem::file_size(path) != static_cast<std::uintmax_t>(size))
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Reads back what is really on disk, holes included, as the reference for what the library should
// have sampled.
std::string ReadBlock(const std::string& utf8, long long offset, long long count) {
  std::ifstream in(std::filesystem::u8path(utf8), std::ios::binary);
  in.seekg(offset);
  std::string bytes(static_cast<std::size_t>(count), '\0');
  in.read(&bytes[0], count);
  // Cut to what was read, so a range that runs past the end of the file gives a shorter string and
  // not trailing zeros.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The digest and factory calls in order, without the reference counting.
std::vector<std::string> DigestSequence(const std::vector<Call>& calls) {
  std::vector<std::string> sequence;
  for (const Call& call : calls)
    if ((call.operation.rfind("ITEVDigest::", 0) == 0 && call.operation != "ITEVDigest::AddRef") ||
        call.operation == "ITEVComponentFactory::CreateInstance")
      sequence.push_back(call.operation);
  return sequence;
}

using Sequence = std::vector<std::string>;
// Operation names as the recording host spells them. They serve for comparing call lists and also
// for choosing the call that is made to fail.
const std::string kCreate = "ITEVComponentFactory::CreateInstance";
const std::string kBegin = "ITEVDigest::BeginDigest";
const std::string kAdd = "ITEVDigest::AddDigestData";
const std::string kFinish = "ITEVDigest::FinishDigest";
const std::string kRelease = "ITEVDigest::Release";

// ---------------------------------------------------------------------------
// Data in pieces.

class UMIDFromData : public keotest::StartedLibraryTest {};

TEST_F(UMIDFromData, HandsThePiecesToTheDigestInOrderAndFreesTheHandle) {
  // Strings that can be written to, because AddData takes a pointer to non-const bytes. The uneven
  // split, one piece being a single byte, must not show in the identifier.
  std::string pieces[] = {"The quick ", "b", "rown fox jumps over the lazy dog"};
  void* handle = nullptr;
  ASSERT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), S_OK);
  ASSERT_NE(handle, nullptr);
  std::string all;
  for (std::string& piece : pieces) {
    EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, static_cast<unsigned>(piece.size()),
                                                reinterpret_cast<unsigned char*>(&piece[0])),
              S_OK);
    all += piece;
  }
  _aafUID_t id = Filled(0xEE);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, &id), S_OK);
  EXPECT_EQ(handle, nullptr);
  // The identifier depends on the joined bytes alone, so the expectation is computed from the
  // whole sentence in one go.
  EXPECT_EQ(Text(id), Text(ExpectedIdentifier(all)));
  // A fixed value next to the computed one: if the library and ExpectedIdentifier went wrong in
  // the same way, the line above would still pass and this one would not.
  EXPECT_EQ(Text(id), "941563d5-b46f-5a6f-af9a-c5952c09736a") << "python uuid, see the digest test";

  // One digest per handle: made and begun by Begin, fed once per AddData, then finished and
  // released by Finish.
  EXPECT_EQ(DigestSequence(mHost.Calls()),
            (Sequence{kCreate, kBegin, kAdd, kAdd, kAdd, kFinish, kRelease}));
  const std::vector<Call> create = mHost.CallsOf(kCreate);
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(create[0].identifiers.size(), 2u);
  EXPECT_EQ(create[0].identifiers[0], kTEVDigestClassID);
  EXPECT_EQ(create[0].identifiers[1], kTEVDigestIID);
  EXPECT_EQ(create[0].nullPointers, (std::vector<bool>{true, false})) << "no outer object";
  const std::vector<Call> adds = mHost.CallsOf(kAdd);
  ASSERT_EQ(adds.size(), 3u);
  // In a recorded AddDigestData call, numbers[0] is the context and numbers[1] the byte count. All
  // three pieces must carry the same context, or they would not add up to one digest.
  for (std::size_t i = 0; i < adds.size(); ++i) {
    EXPECT_EQ(adds[i].numbers[1], static_cast<long long>(pieces[i].size()));
    EXPECT_EQ(adds[i].bytes, pieces[i]);
    EXPECT_EQ(adds[i].numbers[0], adds[0].numbers[0]) << "one context throughout";
  }
  EXPECT_NE(adds[0].numbers[0], 0) << "the context BeginDigest filled";
}

TEST_F(UMIDFromData, RefusedArgumentsLeaveTheHandleUsable) {
  void* handle = nullptr;
  ASSERT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), S_OK);
  unsigned char abc[] = {'a', 'b', 'c'};
  // A valid pointer to a null handle. It is a different mistake from passing no pointer at all,
  // and both are refused.
  void* nullHandle = nullptr;
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(nullptr, 3, abc), E_INVALIDARG);
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&nullHandle, 3, abc), E_INVALIDARG);
  // A piece of zero bytes is an error here, even with a good data pointer.
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 0, abc), E_INVALIDARG);
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 3, nullptr), E_INVALIDARG);
  _aafUID_t id = Filled(0xEE);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&nullHandle, &id), E_INVALIDARG);
  // Finish without a place for the result must not free the handle, as the caller still needs it
  // for a second try. The next check and the successful Finish below rely on that.
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, nullptr), E_INVALIDARG);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(Text(id), Text(Filled(0xEE)));
  // The refusals happen before the digest is reached, so none of the refused bytes can have
  // entered the hash.
  EXPECT_EQ(mHost.CountOf(kAdd), 0u);
  EXPECT_EQ(mHost.CountOf(kFinish), 0u);

  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 3, abc), S_OK);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, &id), S_OK);
  // Exactly one "abc" was hashed: the refused calls left no trace in the state behind the handle.
  EXPECT_EQ(Text(id), Text(ExpectedIdentifier("abc")));
  EXPECT_EQ(KEO::GenerateUMIDFromData_Begin(nullptr), E_INVALIDARG);
}

TEST_F(UMIDFromData, DigestFailuresPassOnAndTheHandleStillEnds) {
  unsigned char abc[] = {'a', 'b', 'c'};
  void* handle = nullptr;
  ASSERT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), S_OK);

  // A failed piece changes nothing: the handle goes on.
  mHost.FailOn(kAdd, E_FAIL);
  // The injected failure covers one call. The same piece is then accepted on the second try, with
  // the same handle.
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 3, abc), E_FAIL);
  EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 3, abc), S_OK);

  // An arbitrary failure code, to show that Finish returns the digest's own code and does not
  // replace it with a general one.
  mHost.FailOn(kFinish, TEV_RESULT(0x80070005u));
  _aafUID_t id = Filled(0xEE);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, &id), TEV_RESULT(0x80070005u));
  EXPECT_EQ(handle, nullptr) << "freed all the same";
  EXPECT_EQ(mHost.CountOf(kRelease), 1u);
  // Finish has set the handle to null, so a second Finish is refused as a bad argument and cannot
  // free the digest twice.
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, &id), E_INVALIDARG);
}

TEST_F(UMIDFromData, AFailedBeginDigestLeavesAHandleThatFinishFrees) {
  mHost.FailOn(kBegin, E_OUTOFMEMORY);
  void* handle = nullptr;
  EXPECT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), E_OUTOFMEMORY);
  // A caller must not drop the handle just because Begin failed at this step: it owns a digest by
  // now, and Finish is what releases it.
  ASSERT_NE(handle, nullptr);
  _aafUID_t id{};
  // The digest never opened the context, so it refuses to finish it.
  EXPECT_EQ(KEO::GenerateUMIDFromData_Finish(&handle, &id), E_INVALIDARG);
  EXPECT_EQ(handle, nullptr);
  // Finish still goes to the digest although BeginDigest failed. The release follows whatever
  // FinishDigest answers.
  EXPECT_EQ(DigestSequence(mHost.Calls()), (Sequence{kCreate, kBegin, kFinish, kRelease}));
}

TEST_F(UMIDFromData, ADigestThatCannotBeMadeIsUnexpectedAndLeavesNothing) {
  struct Case {
    // Names the case in failure messages, since both cases run through the same checks.
    const char* what;
    bool withoutObject;
  } cases[] = {{"factory fails", false}, {"factory gives no object", true}};
  for (const Case& c : cases) {
    // Two ways to end up without a digest: an error code, or success with a null object. Both must
    // come out as E_UNEXPECTED; the factory's own code is not passed on.
    if (c.withoutObject)
      mHost.SucceedWithoutObject(kCreate);
    else
      mHost.FailOn(kCreate, CLASS_E_CLASSNOTAVAILABLE);
    // Starts as a non-null value, so the null seen afterwards must have been written by Begin.
    // Here nothing is left to free, unlike after a failed BeginDigest.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), E_UNEXPECTED) << c.what;
    EXPECT_EQ(handle, nullptr) << c.what;
    unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(KEO::GenerateUMIDFromData_AddData(&handle, 3, abc), E_INVALIDARG) << c.what;
  }
  EXPECT_EQ(mHost.CountOf(kBegin), 0u);
}

TEST(UMIDWithoutLibrary, BeginAndFileContentNeedAStartedLibrary) {
  // A plain TEST without the fixture, so the library has not been started. The handle keeps its
  // value of 1: this refusal comes before Begin clears the handle.
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(KEO::GenerateUMIDFromData_Begin(&handle), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(handle, reinterpret_cast<void*>(1));

  KEO::HostObjectRef<ITEVComponentFactory> factory(TEVCreateComponentFactory());
  KEO::HostObjectRef<ITEVString> path;
  // The path comes straight from the reference factory and not from KEO::KEOString, so the call
  // under test gets a proper string and has the library's state as its one reason to refuse.
  ASSERT_EQ(factory->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, path.PutVoid()), S_OK);
  // 14 is the 13 characters of the path plus the terminating zero.
  ASSERT_EQ(path->AssignUTF8(kTEVUnicodeTypeUTF8, U8("/etc/hostname"), 14), S_OK);
  _aafUID_t id = Filled(0xEE);
  EXPECT_EQ(KEO::GenerateUMIDFromFileContent(path.Get(), &id), KEO_E_NOT_INITIALIZED);
  EXPECT_EQ(Text(id), Text(Filled(0xEE)));
}

// ---------------------------------------------------------------------------
// File content.

class UMIDFromFile : public keotest::StartedLibraryTest {
 protected:
  // The identifier of the file at `path`, the path passed as a host string.
  tevResult Identify(const std::string& path, _aafUID_t* id) {
    KEO::KEOString pathString(U8(path.c_str()));
    // Cleared after the string is made, so that the recorded calls begin with those of the
    // identification itself.
    mHost.ClearCalls();
    return KEO::GenerateUMIDFromFileContent(pathString.InArg(), id);
  }

  keotest::TempFolder mFiles;
};

// One file size together with the blocks the library is expected to sample from it.
struct BlockCase {
  const char* what;
  long long size;
  std::vector<Region> blocks;  // offset and count of each block, in order
  // When set, just the expected blocks are written and the rest of the file is a hole, which keeps
  // the 1 GiB case quick.
  bool sparse;
};

TEST_F(UMIDFromFile, SamplesTheBlocksTheSizeCallsFor) {
  // 1 GiB and a byte is 1073741825. Less 4194304 and halved that is 534773760.5, so the middle
  // block starts at 534773760.
  const long long sparseSize = 1024 * kMiB + 1;  // (size - 4 MiB) / 2 rounds down
  const long long middle = (sparseSize - kBlock) / 2;
  // Up to 4 MiB the whole file is one block; up to 8 MiB the first and last 4 MiB are taken;
  // beyond that a middle block joins them. Blocks may overlap: at 4 MiB and a byte the second
  // starts at offset 1 and repeats nearly all of the first. An empty file still gives the digest
  // one piece, of zero bytes.
  const BlockCase cases[] = {
      {"empty", 0, {{0, 0}}, false},
      {"one byte", 1, {{0, 1}}, false},
      {"just under a block", kBlock - 1, {{0, kBlock - 1}}, false},
      {"one block", kBlock, {{0, kBlock}}, false},
      {"a block and a byte", kBlock + 1, {{0, kBlock}, {1, kBlock}}, false},
      {"two blocks", 2 * kBlock, {{0, kBlock}, {kBlock, kBlock}}, false},
      {"two blocks and a byte", 2 * kBlock + 1,
       {{0, kBlock}, {2 * kMiB, kBlock}, {kBlock + 1, kBlock}}, false},
      {"1 GiB and a byte, sparse", sparseSize,
       {{0, kBlock}, {middle, kBlock}, {sparseSize - kBlock, kBlock}}, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases reuse one name. WriteFile truncates, so nothing of the previous, perhaps longer,
    // file remains.
    const std::string path = (mFiles / "clip.mxf").string();
    WriteFile(path, c.size, c.sparse ? c.blocks : std::vector<Region>{});
    _aafUID_t id = Filled(0xEE);
    ASSERT_EQ(Identify(path, &id), S_OK);

    Sequence expected{kCreate, kBegin};
    for (std::size_t i = 0; i < c.blocks.size(); ++i) expected.push_back(kAdd);
    expected.push_back(kFinish);
    expected.push_back(kRelease);
    EXPECT_EQ(DigestSequence(mHost.Calls()), expected);

    const std::vector<Call> adds = mHost.CallsOf(kAdd);
    std::string sampled;
    // Bounded by both lists, so a wrong number of blocks is reported by the sequence check above
    // and does not become a read past the end of `adds`.
    for (std::size_t i = 0; i < c.blocks.size() && i < adds.size(); ++i) {
      const Region& block = c.blocks[i];
      EXPECT_EQ(adds[i].numbers[1], block.count) << "block " << i;
      // The host records no more than the first 64 bytes of a piece. That is enough, because
      // Content spells out the offset in any 8 of them.
      EXPECT_EQ(adds[i].bytes, Content(block.offset, std::min<long long>(block.count, 64)))
          << "block " << i << " from " << block.offset;
      // Overlapping bytes go in twice, as they do in the digest: at 4 MiB and a byte, `sampled` is
      // 8 MiB long.
      sampled += ReadBlock(path, block.offset, block.count);
    }
    // Covers what the 64 recorded bytes cannot: a block that starts in the right place but holds
    // wrong bytes further on changes the identifier.
    EXPECT_EQ(Text(id), Text(ExpectedIdentifier(sampled)));
    EXPECT_FALSE(keotest::HoldsFileOpen(path)) << "the file is closed";
  }
}

TEST_F(UMIDFromFile, CallsTheHostInTheOrderOfItsSteps) {
  const std::string path = (mFiles / "clip.mxf").string();
  WriteFile(path, 10);
  KEO::KEOString pathString(U8(path.c_str()));
  mHost.ClearCalls();
  _aafUID_t id{};
  ASSERT_EQ(KEO::GenerateUMIDFromFileContent(pathString.InArg(), &id), S_OK);
  std::vector<std::string> operations;
  // The full list and not DigestSequence, so the calls on the path string are checked too, and so
  // is their place between making the digest and beginning it.
  for (const Call& call : mHost.Calls()) operations.push_back(call.operation);
  EXPECT_EQ(operations, (Sequence{"ITEVString::GetNumCharacters", kCreate, "ITEVString::ConvertTo",
                                  "ITEVString::GetWCHARString", kBegin, kAdd, kFinish, kRelease}));
  const std::vector<Call> convert = mHost.CallsOf("ITEVString::ConvertTo");
  ASSERT_EQ(convert.size(), 1u);
  EXPECT_EQ(convert[0].numbers, (std::vector<long long>{kTEVUnicodeTypeWCHAR}));
  const std::vector<Call> add = mHost.CallsOf(kAdd);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_NE(add[0].numbers[0], 0) << "the context BeginDigest filled";
}

TEST_F(UMIDFromFile, SizesBeyondTheSizeFieldSampleByItsLow32Bits) {
  // 4 GiB + 5 MiB: the 32-bit size field holds 5 MiB, so the first block
  // and the last 4 MiB of the real file are taken, nothing from the middle.
  const long long size = 4096 * kMiB + 5 * kMiB;
  const std::string path = (mFiles / "long.mxf").string();
  WriteFile(path, size, {{0, kBlock}, {size - kBlock, kBlock}});
  _aafUID_t id{};
  ASSERT_EQ(Identify(path, &id), S_OK);
  const std::vector<Call> adds = mHost.CallsOf(kAdd);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].bytes, Content(0, 64));
  // Content holds 8-byte offsets, so 4097 MiB and 1 MiB give different bytes and a position cut to
  // 32 bits would show.
  EXPECT_EQ(adds[1].bytes, Content(size - kBlock, 64));
  EXPECT_EQ(Text(id), Text(ExpectedIdentifier(ReadBlock(path, 0, kBlock) +
                                              ReadBlock(path, size - kBlock, kBlock))));
}

TEST_F(UMIDFromFile, TakesWindowsSeparatorsAndNonAsciiNamesAndLeavesThePathWide) {
  std::filesystem::create_directory(mFiles / "Clips");
  const std::string name = "Cl\xC3\xADp \xE5\x90\x8D.mxf";  // "Clíp 名.mxf"
  WriteFile(mFiles.String() + "/Clips/" + name, 100);
  // The file was written with forward slashes and is asked for with backslashes. The library has
  // to turn them round to open it.
  const std::string windowsForm = mFiles.String() + "\\Clips\\" + name;
  KEO::KEOString path(U8(windowsForm.c_str()));
  _aafUID_t id{};
  ASSERT_EQ(KEO::GenerateUMIDFromFileContent(path.InArg(), &id), S_OK);
  EXPECT_EQ(Text(id), Text(ExpectedIdentifier(Content(0, 100))));
  // The caller's string stays converted to wide characters after the call, but its text keeps the
  // backslashes: the separators are changed elsewhere, not in the string passed in.
  EXPECT_EQ(path.GetUnicodeType(), kTEVUnicodeTypeWCHAR);
  EXPECT_EQ(keotest::Str(path.GetUTF8String()), windowsForm);
}

TEST_F(UMIDFromFile, RefusesMissingArgumentsAndUnreadablePaths) {
  _aafUID_t id = Filled(0xEE);
  // A usable, non-empty path, so the missing result pointer is the one thing wrong in the second
  // call.
  KEO::KEOString path(U8(mFiles.String().c_str()));
  EXPECT_EQ(KEO::GenerateUMIDFromFileContent(nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(KEO::GenerateUMIDFromFileContent(path.InArg(), nullptr), E_INVALIDARG);
  KEO::KEOString empty(U8(""));
  EXPECT_EQ(KEO::GenerateUMIDFromFileContent(empty.InArg(), &id), E_INVALIDARG);
  EXPECT_EQ(Text(id), Text(Filled(0xEE))) << "untouched";

  // A missing file, a missing folder, and a folder where a file is wanted: all three give the same
  // code.
  const std::string unreadable[] = {(mFiles / "missing.mxf").string(),
                                    (mFiles / "no folder" / "clip.mxf").string(), mFiles.String()};
  for (const std::string& target : unreadable) {
    id = Filled(0xEE);
    EXPECT_EQ(Identify(target, &id), E_ACCESSDENIED) << target;
    // Unlike a refused argument, which leaves the identifier as it was, a file that cannot be
    // opened sets it to zero.
    EXPECT_EQ(Text(id), Text(Filled(0))) << target;
    // The digest is made before the file is opened, so it has to be released on this path too.
    // BeginDigest is not reached.
    EXPECT_EQ(DigestSequence(mHost.Calls()), (Sequence{kCreate, kRelease})) << target;
  }
}

TEST_F(UMIDFromFile, EveryFailingStepGivesItsCodeAndGivesEverythingBack) {
  const std::string path = (mFiles / "clip.mxf").string();
  // The smallest size that needs three blocks, so that failures at the first, middle and last
  // block can each be brought about.
  WriteFile(path, 2 * kBlock + 1);
  const tevResult kDenied = TEV_RESULT(0x80070005u);
  // One step to break, the code the caller should see, and the digest calls up to that point.
  // Failures in making the digest or handling the path become E_UNEXPECTED, while the digest's own
  // codes pass through unchanged. After a failed block, FinishDigest is skipped and the digest is
  // just released.
  struct Case {
    const char* what;
    std::string operation;
    int nth;
    tevResult injected;  // S_OK: succeed without an object
    tevResult expected;
    Sequence calls;
  } cases[] = {
      {"factory fails", kCreate, 1, CLASS_E_CLASSNOTAVAILABLE, E_UNEXPECTED, {kCreate}},
      {"factory gives no object", kCreate, 1, S_OK, E_UNEXPECTED, {kCreate}},
      {"path conversion", "ITEVString::ConvertTo", 1, E_FAIL, E_UNEXPECTED, {kCreate, kRelease}},
      {"path text", "ITEVString::GetWCHARString", 1, S_OK, E_UNEXPECTED, {kCreate, kRelease}},
      {"BeginDigest", kBegin, 1, E_OUTOFMEMORY, E_OUTOFMEMORY, {kCreate, kBegin, kRelease}},
      {"first block", kAdd, 1, E_FAIL, E_FAIL, {kCreate, kBegin, kAdd, kRelease}},
      {"middle block", kAdd, 2, E_FAIL, E_FAIL, {kCreate, kBegin, kAdd, kAdd, kRelease}},
      {"last block", kAdd, 3, kDenied, kDenied, {kCreate, kBegin, kAdd, kAdd, kAdd, kRelease}},
      {"FinishDigest", kFinish, 1, kDenied, kDenied,
       {kCreate, kBegin, kAdd, kAdd, kAdd, kFinish, kRelease}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new string per case, because a call may leave the path in wide characters and each case
    // should start from UTF-8.
    KEO::KEOString pathString(U8(path.c_str()));
    // Counted once the path string exists, so its own reference is part of the baseline and a
    // difference points to something the call kept.
    const long references = mHost.LiveReferences();
    mHost.ClearCalls();
    if (c.injected == S_OK)
      mHost.SucceedWithoutObject(c.operation, c.nth);
    else
      mHost.FailOn(c.operation, c.injected, c.nth);
    _aafUID_t id = Filled(0xEE);
    EXPECT_EQ(KEO::GenerateUMIDFromFileContent(pathString.InArg(), &id), c.expected);
    EXPECT_EQ(DigestSequence(mHost.Calls()), c.calls);
    EXPECT_FALSE(keotest::HoldsFileOpen(path)) << "the file is closed";
    EXPECT_EQ(mHost.LiveReferences(), references) << "the digest is released";
  }
}

// ---------------------------------------------------------------------------
// MobIDs.

TEST(MobIDFromString, ReadsEachFieldAtItsPlace) {
  _aafMobID_t mobID;
  // Filled with 0xEE first, so a field the parser skipped would show up as 0xEE.
  std::memset(&mobID, 0xEE, sizeof mobID);
  // 64 hex digits, two to a byte: characters 0-23 are the label, 24-25 the length, 26-31 the
  // instance number, and 32-63 the material identifier.
  ASSERT_EQ(KEO::GetMobIDFromString(
                "0102030405060708090a0b0c0d0e0f10A1B2C3D4e5f60718191a1b1c1d1e1f20", &mobID),
            S_OK);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(mobID.SMPTELabel[i], i + 1) << i;
  EXPECT_EQ(mobID.length, 0x0d);
  EXPECT_EQ(mobID.instanceHigh, 0x0e);
  EXPECT_EQ(mobID.instanceMid, 0x0f);
  EXPECT_EQ(mobID.instanceLow, 0x10);
  // The wider fields are read as numbers, most significant digit first: "A1B2C3D4" gives
  // 0xA1B2C3D4 whatever the machine's byte order.
  EXPECT_EQ(mobID.material.Data1, 0xA1B2C3D4u);
  EXPECT_EQ(mobID.material.Data2, 0xE5F6);
  EXPECT_EQ(mobID.material.Data3, 0x0718);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mobID.material.Data4[i], 0x19 + i) << i;
}

TEST(MobIDFromString, CaseDoesNotMatterAndLongerTextIsReadToCharacter64) {
  _aafMobID_t lower{}, upper{};
  const std::string text = "060a2b340101010501010f2013000000fa8b6e4c5d3e11d0a2c40060b0c9f2a1";
  std::string upperText = text;
  for (char& c : upperText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(KEO::GetMobIDFromString(text.c_str(), &lower), S_OK);
  // 68 characters against 64. The equal results show that the extra "ffff" is ignored and not
  // taken as an error.
  ASSERT_EQ(KEO::GetMobIDFromString((upperText + "ffff").c_str(), &upper), S_OK);
  EXPECT_EQ(std::memcmp(&lower, &upper, sizeof lower), 0);
  EXPECT_EQ(lower.SMPTELabel[0], 0x06);
  EXPECT_EQ(lower.length, 0x13);
  EXPECT_EQ(lower.material.Data1, 0xfa8b6e4cu);
  EXPECT_EQ(lower.material.Data4[7], 0xa1);
}

TEST(MobIDFromString, RefusesNullAndShortTextWithoutReadingPastItsEnd) {
  _aafMobID_t mobID;
  std::memset(&mobID, 0xEE, sizeof mobID);
  _aafMobID_t untouched = mobID;
  // One digit short of the 64 needed, the longest text that must still be refused.
  const std::string digits(63, '1');
  // Exactly as long as the text, so that a read past its end is an overrun.
  std::unique_ptr<char[]> shortText(new char[digits.size() + 1]);
  // The terminating zero is copied too; it is what tells the parser where the text ends.
  std::memcpy(shortText.get(), digits.c_str(), digits.size() + 1);
  EXPECT_EQ(KEO::GetMobIDFromString(nullptr, &mobID), E_INVALIDARG);
  EXPECT_EQ(KEO::GetMobIDFromString(shortText.get(), &mobID), E_INVALIDARG);
  EXPECT_EQ(KEO::GetMobIDFromString("", &mobID), E_INVALIDARG);
  EXPECT_EQ(std::memcmp(&mobID, &untouched, sizeof mobID), 0);
  EXPECT_EQ(KEO::GetMobIDFromString(std::string(64, '1').c_str(), nullptr), E_INVALIDARG);
}

TEST(MobIDFromString, ANonDigitCountsAsZero) {
  _aafMobID_t mobID{};
  std::string text(64, '1');
  // A bad digit keeps its place and counts as 0, so "1g" is 1 * 16 + 0 = 0x10 and "-111" is
  // 0x0111. The call still succeeds: callers cannot use its result to check that the text is all
  // hex.
  text[1] = 'g';   // label byte 0: "1g"
  text[40] = '-';  // first 16-bit field: "-111"
  ASSERT_EQ(KEO::GetMobIDFromString(text.c_str(), &mobID), S_OK);
  EXPECT_EQ(mobID.SMPTELabel[0], 0x10);
  EXPECT_EQ(mobID.SMPTELabel[1], 0x11);
  EXPECT_EQ(mobID.material.Data2, 0x0111);
  EXPECT_EQ(mobID.material.Data3, 0x1111);
}

}  // namespace

namespace {

class UMIDThreads : public keotest::ReferenceHostLibraryTest {};

// Eight threads at once make digests through the one kept factory, feed them
// in pieces and from a file, and every identifier is the one its bytes give.
TEST_F(UMIDThreads, EightThreadsEachGetTheirOwnIdentifiers) {
  keotest::TempFolder folder;
  // 5 MiB and 3 bytes fall between one and two blocks, so the first and the last 4 MiB are sampled
  // and overlap.
  const std::string fileData(5 * kMiB + 3, 'm');
  const std::string file = (folder / "clip.mxf").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any thread reads it.
  std::ofstream(file, std::ios::binary) << fileData;
  const std::string sampled = fileData.substr(0, kBlock) + fileData.substr(fileData.size() - kBlock);
  const std::string fileExpected = Text(ExpectedIdentifier(sampled));
  std::vector<std::string> expected;
  // Worked out before the threads start; from then on the threads just read it, so it needs no
  // lock.
  for (int t = 0; t < 8; ++t) expected.push_back(Text(ExpectedIdentifier("thread " + std::to_string(t) + " data")));

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own text. If two digests shared state, one thread would come out with
      // an identifier that is not its own.
      std::string data = "thread " + std::to_string(t) + " data";
      unsigned char* bytes = reinterpret_cast<unsigned char*>(&data[0]);
      for (int i = 0; i < 300; ++i) {
        void* handle = nullptr;
        _aafUID_t id{};
        // The data goes in as two pieces, "thread " (7 bytes) and the rest. The first failing step
        // ends the chain, so a round adds at most one to `wrong`.
        if (KEO::GenerateUMIDFromData_Begin(&handle) != S_OK ||
            KEO::GenerateUMIDFromData_AddData(&handle, 7, bytes) != S_OK ||
            KEO::GenerateUMIDFromData_AddData(&handle, static_cast<unsigned>(data.size() - 7), bytes + 7) != S_OK ||
            KEO::GenerateUMIDFromData_Finish(&handle, &id) != S_OK || Text(id) != expected[t])
          ++wrong;
        // Rounds 0, 50, 100, 150, 200 and 250: six file reads per thread, mixed in with the
        // digests from pieces.
        if (i % 50 == 0) {
          KEO::KEOString path(U8(file.c_str()));
          if (KEO::GenerateUMIDFromFileContent(path.InArg(), &id) != S_OK || Text(id) != fileExpected) ++wrong;
        }
      }
    });
  // The threads hold references to locals of this test, so all must have ended before it returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
