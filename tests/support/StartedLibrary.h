// A test fixture with the library started under the recording host and its
// log file in a temporary folder. At the end it shuts the library down and
// checks that every reference the library took was given back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KEOUtilLib/KEOUtilLib.h"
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

}  // namespace keotest
