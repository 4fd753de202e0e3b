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

// The library started straight over the reference host, with nothing
// recorded: for the thread checks, whose many calls the recording host would
// only slow down. At scope exit it shuts the library down and checks that no
// reference-host object is left alive.
class StartedReferenceLibrary {
 public:
  StartedReferenceLibrary() : mObjectsBefore(TEVLiveObjectCount()), mFactory(TEVCreateComponentFactory()) {
    std::string folder = mLogFolder.String();
    EXPECT_EQ(KEOInitialize(mFactory, reinterpret_cast<unsigned char*>(&folder[0])), S_OK);
  }
  ~StartedReferenceLibrary() {
    KEOTerminate();
    mFactory->Release();
    EXPECT_EQ(TEVLiveObjectCount(), mObjectsBefore);
  }
  StartedReferenceLibrary(const StartedReferenceLibrary&) = delete;
  StartedReferenceLibrary& operator=(const StartedReferenceLibrary&) = delete;

  ITEVComponentFactory* Factory() const { return mFactory; }
  std::string LogFile() const { return TEVLogFilePath(mFactory); }

 private:
  tevUInt32 mObjectsBefore;
  TempFolder mLogFolder;
  ITEVComponentFactory* mFactory;
};

}  // namespace keotest
