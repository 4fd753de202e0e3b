// The reference host's digest object: version-5 identifiers over the host's
// namespace, and contexts that cannot be forged or reused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/UIDText.h"

namespace {

using KEO::HostObjectRef;

// Expected identifiers, computed with Python's standard library:
//   ns = uuid.UUID("02efb837-af4f-4661-86dc-25cb518ce4a6")
//   uuid.UUID(bytes=hashlib.sha1(ns.bytes + data).digest()[:16], version=5)
// (equal to uuid.uuid5(ns, text) for the text inputs).
struct KnownDigest {
  const char* what;
  std::string data;
  const char* text;
};

// Holds 0x00 to 0xFF once each. The first byte is zero, so the data must be passed with its size
// and not as a C string.
std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The order matters: later tests take entry 0 as the identifier of no data and entry 1 as that of
// "abc", and the thread test picks entries with `t % 5`.
const KnownDigest kKnown[] = {
    {"empty", "", "bbaa609f-42a6-5709-8e4c-1a30536ccdf1"},
    {"abc", "abc", "56865777-0c3c-5f20-b42a-7da949a0b04c"},
    {"fox", "The quick brown fox jumps over the lazy dog", "941563d5-b46f-5a6f-af9a-c5952c09736a"},
    {"bytes 0..255", AllByteValues(), "59d3d24e-4599-5f47-996a-f93d0cd5a6d9"},
    {"a million a", std::string(1000000, 'a'), "0cc4722f-328c-593b-9e86-3634b3863266"},
};

std::string Text(const _aafUID_t& id) { return keotest::UIDText(id); }

const unsigned char* Bytes(const std::string& data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

class DigestObjectTest : public ::testing::Test {
 protected:
  // The count is taken before the factory exists, so the factory itself must be gone again for the
  // balance in TearDown to hold.
  void SetUp() override {
    mLiveBefore = TEVLiveObjectCount();
    mFactory = HostObjectRef<ITEVComponentFactory>(TEVCreateComponentFactory());
    ASSERT_TRUE(mFactory);
  }
  void TearDown() override {
    // The factory reference has to go before the count is compared. The digests are locals of the
    // test bodies and have been released by then.
    mFactory.Reset();
    EXPECT_EQ(TEVLiveObjectCount(), mLiveBefore);
  }

  // On failure the returned reference is empty and the test goes on, as EXPECT does not stop it.
  HostObjectRef<ITEVDigest> NewDigest() {
    HostObjectRef<ITEVDigest> digest;
    EXPECT_EQ(mFactory->CreateInstance(kTEVDigestClassID, nullptr, kTEVDigestIID, digest.PutVoid()),
              S_OK);
    return digest;
  }

  // The identifier of `data` handed over in pieces of at most `piece` bytes.
  std::string Digest(ITEVDigest* digest, const std::string& data, std::size_t piece) {
    tevUInt64 context = 0;
    EXPECT_EQ(digest->BeginDigest(&context), S_OK);
    // `piece` must not be 0, or `at` would never advance. Empty data skips the loop, so the digest
    // is begun and finished with no block at all.
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t count = std::min(piece, data.size() - at);
      EXPECT_EQ(digest->AddDigestData(context, Bytes(data) + at, static_cast<tevUInt32>(count)), S_OK);
    }
    _aafUID_t id{};
    EXPECT_EQ(digest->FinishDigest(&id, &context), S_OK);
    // A successful finish also sets the caller's context to 0.
    EXPECT_EQ(context, 0u);
    return Text(id);
  }

  HostObjectRef<ITEVComponentFactory> mFactory;
  tevUInt32 mLiveBefore = 0;
};

TEST_F(DigestObjectTest, GivesTheVersion5IdentifierOfTheNamespaceAndTheData) {
  HostObjectRef<ITEVDigest> digest = NewDigest();
  ASSERT_TRUE(digest);
  for (const KnownDigest& known : kKnown) {
    // Size plus one puts all the data into one block and keeps the step above 0 for the empty
    // text. With pieces of 7, the 43 bytes of the fox sentence go in as six blocks of 7 and one of
    // 1, and must give the same identifier.
    EXPECT_EQ(Digest(digest.Get(), known.data, known.data.size() + 1), known.text) << known.what;
    EXPECT_EQ(Digest(digest.Get(), known.data, 7), known.text) << known.what << " in pieces";
  }
}

TEST_F(DigestObjectTest, FillsTheFieldsAsTheIdentifierTextReads) {
  HostObjectRef<ITEVDigest> digest = NewDigest();
  tevUInt64 context = 0;
  ASSERT_EQ(digest->BeginDigest(&context), S_OK);
  ASSERT_EQ(digest->AddDigestData(context, Bytes("abc"), 3), S_OK);
  _aafUID_t id{};
  ASSERT_EQ(digest->FinishDigest(&id, &context), S_OK);
  // 56865777-0c3c-5f20-b42a-7da949a0b04c
  EXPECT_EQ(id.Data1, 0x56865777u);
  // The first three fields are compared as numbers, so digest bytes 0c 3c must become 0x0c3c
  // whatever the byte order of the machine. The last eight are compared one by one, in digest
  // order.
  EXPECT_EQ(id.Data2, 0x0c3c);
  EXPECT_EQ(id.Data3, 0x5f20) << "version 5 in the top four bits";
  const unsigned char tail[8] = {0xb4, 0x2a, 0x7d, 0xa9, 0x49, 0xa0, 0xb0, 0x4c};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(id.Data4[i], tail[i]) << i;
}

TEST_F(DigestObjectTest, TakesEmptyBlocksAndRefusesNullArguments) {
  HostObjectRef<ITEVDigest> digest = NewDigest();
  tevUInt64 context = 0;
  EXPECT_EQ(digest->BeginDigest(nullptr), E_POINTER);
  ASSERT_EQ(digest->BeginDigest(&context), S_OK);
  EXPECT_NE(context, 0u);
  // A null pointer is accepted as long as the count is 0; with a count of 3 it is refused.
  EXPECT_EQ(digest->AddDigestData(context, nullptr, 0), S_OK);
  EXPECT_EQ(digest->AddDigestData(context, Bytes("abc"), 0), S_OK);
  EXPECT_EQ(digest->AddDigestData(context, nullptr, 3), E_POINTER);
  _aafUID_t id{};
  // Neither refusal may close the context, since the finish after them uses the same one and must
  // succeed.
  EXPECT_EQ(digest->FinishDigest(nullptr, &context), E_POINTER);
  EXPECT_EQ(digest->FinishDigest(&id, nullptr), E_POINTER);
  ASSERT_EQ(digest->FinishDigest(&id, &context), S_OK) << "still open after the refusals";
  EXPECT_EQ(Text(id), kKnown[0].text) << "nothing was added";
}

TEST_F(DigestObjectTest, RefusesForgedStaleAndForeignContextsWithoutDisturbingOpenOnes) {
  HostObjectRef<ITEVDigest> digest = NewDigest();
  HostObjectRef<ITEVDigest> other = NewDigest();
  tevUInt64 open = 0;
  tevUInt64 foreign = 0;
  tevUInt64 finished = 0;
  ASSERT_EQ(digest->BeginDigest(&open), S_OK);
  ASSERT_EQ(other->BeginDigest(&foreign), S_OK);
  ASSERT_EQ(digest->BeginDigest(&finished), S_OK);
  // Finishing sets `finished` to 0, so its number is saved first; otherwise the loop below could
  // not offer a context that was once valid.
  const tevUInt64 stale = finished;
  _aafUID_t id{};
  ASSERT_EQ(digest->FinishDigest(&id, &finished), S_OK);
  ASSERT_EQ(digest->AddDigestData(open, Bytes("abc"), 3), S_OK);

  // In turn: zero, a finished context, one of the other object, a neighbour of the finished one,
  // the open one with its top bit flipped, all bits set, and the address of a local.
  for (tevUInt64 bad : {tevUInt64{0}, stale, foreign, stale + 1, open ^ 0x8000000000000000u,
                        tevUInt64{0xFFFFFFFFFFFFFFFFu},
                        static_cast<tevUInt64>(reinterpret_cast<std::uintptr_t>(&id))}) {
    EXPECT_EQ(digest->AddDigestData(bad, Bytes("xyz"), 3), E_INVALIDARG) << bad;
    tevUInt64 copy = bad;
    // `id` still holds the identifier from the finish above, which must stay as it is.
    const _aafUID_t before = id;
    EXPECT_EQ(digest->FinishDigest(&id, &copy), E_INVALIDARG) << bad;
    // A refused finish leaves the caller's context alone, unlike a successful one, which zeroes
    // it.
    EXPECT_EQ(copy, bad);
    EXPECT_EQ(Text(id), Text(before)) << "nothing written for " << bad;
  }

  ASSERT_EQ(digest->FinishDigest(&id, &open), S_OK);
  EXPECT_EQ(Text(id), kKnown[1].text) << "the refused calls added nothing";
  // The finish just above zeroed `open`, so this call passes 0; the saved `stale` covers the reuse
  // of a real number.
  EXPECT_EQ(digest->FinishDigest(&id, &open), E_INVALIDARG) << "a context ends with its digest";
  ASSERT_EQ(other->FinishDigest(&id, &foreign), S_OK);
  EXPECT_EQ(Text(id), kKnown[0].text);
}

TEST_F(DigestObjectTest, OpenDigestsAreIndependentAndDiscardedAtTheLastRelease) {
  HostObjectRef<ITEVDigest> digest = NewDigest();
  tevUInt64 first = 0;
  tevUInt64 second = 0;
  tevUInt64 leftOpen = 0;
  ASSERT_EQ(digest->BeginDigest(&first), S_OK);
  ASSERT_EQ(digest->BeginDigest(&second), S_OK);
  ASSERT_EQ(digest->BeginDigest(&leftOpen), S_OK);
  EXPECT_NE(first, second);
  // The data for `second` arrives as "ab" and "c" with a block for `leftOpen` in between. Its
  // result must still be that of "abc", and `first`, which gets nothing, must give the identifier
  // of no data.
  ASSERT_EQ(digest->AddDigestData(second, Bytes("ab"), 2), S_OK);
  ASSERT_EQ(digest->AddDigestData(leftOpen, Bytes("data"), 4), S_OK);
  ASSERT_EQ(digest->AddDigestData(second, Bytes("c"), 1), S_OK);
  _aafUID_t id{};
  ASSERT_EQ(digest->FinishDigest(&id, &second), S_OK);
  EXPECT_EQ(Text(id), kKnown[1].text);
  ASSERT_EQ(digest->FinishDigest(&id, &first), S_OK);
  EXPECT_EQ(Text(id), kKnown[0].text);
  // `leftOpen` goes with the object; the fixture checks that it is freed.
}

TEST_F(DigestObjectTest, SeparateObjectsAndOneSharedObjectWorkFromSeveralThreads) {
  HostObjectRef<ITEVDigest> shared = NewDigest();
  constexpr int kThreads = 8;
  std::vector<std::string> ownResults(kThreads), sharedResults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `own` is created inside the thread, so the one factory is called concurrently too. Each
    // thread writes only to its own element of the two result vectors, which therefore need no
    // lock.
    threads.emplace_back([&, t] {
      // Threads 0 to 4 take the five inputs in order, and 5 to 7 take the first three again.
      const KnownDigest& known = kKnown[t % 5];
      HostObjectRef<ITEVDigest> own = NewDigest();
      for (int round = 0; round < 20; ++round) {
        // The piece sizes differ from thread to thread, so the block borders inside the shared
        // object differ as well.
        ownResults[t] = Digest(own.Get(), known.data, 4096 + t);
        sharedResults[t] = Digest(shared.Get(), known.data, 1000 + t);
      }
    });
  }
  // The results may be read only after the join, and `shared` must outlive the threads, which use
  // it by reference.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ownResults[t], kKnown[t % 5].text) << t;
    EXPECT_EQ(sharedResults[t], kKnown[t % 5].text) << t;
  }
}

}  // namespace
