// The reference host's count of live objects, which each thread keeps on a
// tally of its own: objects that change threads, threads that come and go,
// and objects released in a thread's last destructors.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TEVReferenceHost.h"

namespace {

ITEVValue* MakeValue(tevInt32 number) {
  return TEVCreateValue(kTEVValueTypeInt32, &number, sizeof number);
}

TEST(TEVLiveObjectCount, BalancesObjectsMadeOnOneThreadAndReleasedOnAnother) {
  const tevUInt32 before = TEVLiveObjectCount();
  std::vector<ITEVValue*> made(100, nullptr);
  std::thread maker([&made] {
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = MakeValue(static_cast<tevInt32>(i));
  });
  maker.join();
  EXPECT_EQ(TEVLiveObjectCount(), before + made.size());
  std::thread releaser([&made] {
    for (ITEVValue* value : made) EXPECT_EQ(value->Release(), 0u);
  });
  releaser.join();
  EXPECT_EQ(TEVLiveObjectCount(), before);
}

TEST(TEVLiveObjectCount, HoldsWhileThreadsComeAndGoAtOnce) {
  const tevUInt32 before = TEVLiveObjectCount();
  std::vector<ITEVValue*> kept(8, nullptr);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kept.size(); ++t) {
      threads.emplace_back([&kept, t] {
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(MakeValue(i)->Release(), 0u);
        if (kept[t] == nullptr) kept[t] = MakeValue(static_cast<tevInt32>(t));
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(TEVLiveObjectCount(), before + kept.size()) << "round " << round;
  }
  for (ITEVValue* value : kept) value->Release();
  EXPECT_EQ(TEVLiveObjectCount(), before);
}

// Made before the thread's first object, so destroyed after the host's own
// record of the thread has ended.
struct HeldToTheEnd {
  ~HeldToTheEnd() {
    if (value != nullptr) value->Release();
  }
  ITEVValue* value = nullptr;
};

TEST(TEVLiveObjectCount, CountsObjectsReleasedAsTheirThreadEnds) {
#if defined(_WIN32)
  GTEST_SKIP() << "the cross toolchain's thread_local destructors do not run dependably";
#endif
  const tevUInt32 before = TEVLiveObjectCount();
  for (int round = 0; round < 3; ++round) {
    std::thread([] {
      thread_local HeldToTheEnd held;
      held.value = MakeValue(1);
      MakeValue(2)->Release();  // memory the thread may keep until it ends
    }).join();
    EXPECT_EQ(TEVLiveObjectCount(), before) << "round " << round;
  }
}

}  // namespace
