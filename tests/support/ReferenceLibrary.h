// A test fixture with the library started under the plain reference host and
// its log file in a temporary folder. At the end it shuts the library down
// and checks that no host object outlived the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/TempFolder.h"

namespace keotest {

class ReferenceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mLiveBefore = TEVLiveObjectCount();
    mFactory = TEVCreateComponentFactory();
    ASSERT_NE(mFactory, nullptr);
    std::string folder = mLogFolder.String();
    ASSERT_EQ(KEOInitialize(mFactory, reinterpret_cast<unsigned char*>(&folder[0])), S_OK);
    mStarted = true;
  }
  void TearDown() override {
    if (mStarted) KEOTerminate();
    if (mFactory != nullptr) mFactory->Release();
    EXPECT_EQ(TEVLiveObjectCount(), mLiveBefore);
  }

  ITEVComponentFactory* mFactory = nullptr;
  TempFolder mLogFolder;

 private:
  tevUInt32 mLiveBefore = 0;
  bool mStarted = false;
};

}  // namespace keotest
