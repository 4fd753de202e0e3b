// A test fixture with the library started under the recording host and its
// log file in a temporary folder. At the end it shuts the library down and
// checks that every reference the library took was given back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"
#include "support/RecordingHost.h"
#include "support/TempFolder.h"

namespace keotest {

class StartedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = mLogFolder.String();
    ASSERT_EQ(KEOInitialize(mHost.Factory(), reinterpret_cast<unsigned char*>(&folder[0])), S_OK);
    mHost.ClearCalls();
  }
  void TearDown() override {
    KEOTerminate();
    EXPECT_EQ(mHost.LiveReferences(), 0);
  }

  RecordingHost mHost;
  TempFolder mLogFolder;
};

// The same with the reference host itself, for tests that need its real
// objects; the check at the end is that no host object outlives the test.
class ReferenceHostLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mLiveBefore = TEVLiveObjectCount();
    mFactory = TEVCreateComponentFactory();
    std::string folder = mLogFolder.String();
    ASSERT_EQ(KEOInitialize(mFactory, reinterpret_cast<unsigned char*>(&folder[0])), S_OK);
  }
  void TearDown() override {
    KEOTerminate();
    mFactory->Release();
    EXPECT_EQ(TEVLiveObjectCount(), mLiveBefore) << "a host object was not released";
  }

  tevUInt32 mLiveBefore = 0;
  ITEVComponentFactory* mFactory = nullptr;
  TempFolder mLogFolder;
};

}  // namespace keotest
