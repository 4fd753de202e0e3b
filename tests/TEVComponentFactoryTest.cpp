/*
 * Reads one attribute of the string class's record through the component factory, and requires
 * that a single release frees the record and the factory alike.
 */
#include <gtest/gtest.h>

#include "TEVReferenceHost.h"

TEST(TEVComponentFactory, ReadsTheStringClassFactoryIdentifier) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ASSERT_NE(factory, nullptr);
  ITEVClassRecord* record = nullptr;
  ASSERT_EQ(factory->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID,
                                    reinterpret_cast<void**>(&record)),
            S_OK);
  _tevUID id{};
  EXPECT_EQ(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &id, sizeof id), S_OK);
  EXPECT_TRUE(id == kTEVStringFactoryID);
  // The size argument decides: `id` has room enough, but 15 bytes are declared.
  EXPECT_EQ(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID, &id, 15),
            TYPE_E_BUFFERTOOSMALL);
  EXPECT_EQ(record->Release(), 0u);
  EXPECT_EQ(factory->Release(), 0u);
}
