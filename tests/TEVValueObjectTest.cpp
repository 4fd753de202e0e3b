// The reference host's typed values: TEVCreateValue, the value class of the
// component factory and every ITEVValue operation.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TEVReferenceHost.h"

namespace {

// Releases a value at scope exit and checks that it was the last reference.
struct Held {
  // Takes over the caller's reference without adding one, so the caller must not release the value
  // itself.
  explicit Held(ITEVValue* held) : value(held) {}
  ~Held() {
    // A failed creation leaves null here, and the destructor still runs when an ASSERT leaves the
    // test early.
    if (value != nullptr) {
      EXPECT_EQ(value->Release(), 0u);
    }
  }
  // A copy would release the same single reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ITEVValue* operator->() const { return value; }
  ITEVValue* value;
};

TEST(TEVValueObject, HoldsACopyOfTheBytesAsItsType) {
  // The count is compared with this starting figure rather than with zero, so objects already
  // alive elsewhere don't disturb the test.
  const tevUInt32 before = TEVLiveObjectCount();
  {
    double number = 0.5;
    Held value(TEVCreateValue(kTEVValueTypeDouble, &number, sizeof number));
    ASSERT_NE(value.value, nullptr);
    number = 7;  // the value keeps its own copy

    _tevUID type{};
    ASSERT_EQ(value->GetTypeID(&type), S_OK);
    EXPECT_TRUE(type == kTEVValueTypeDouble);
    EXPECT_EQ(value->GetDataSize(), sizeof(double));
    double held = 0;
    std::memcpy(&held, value->GetDataPointer(), sizeof held);
    EXPECT_EQ(held, 0.5);

    // Starts at -1, which is neither answer, so the checks for 1 and 0 prove that IsType wrote the
    // result.
    _tevBool matches = -1;
    EXPECT_EQ(value->IsType(kTEVValueTypeDouble, &matches), S_OK);
    EXPECT_EQ(matches, 1);
    // A type that doesn't match is still a successful call; the answer is in matches, not in the
    // result code.
    EXPECT_EQ(value->IsType(kTEVValueTypeInt32, &matches), S_OK);
    EXPECT_EQ(matches, 0);
    EXPECT_EQ(TEVLiveObjectCount(), before + 1);
  }
  // The inner scope has ended, so Held has released the value and the count must be back at its
  // start.
  EXPECT_EQ(TEVLiveObjectCount(), before);
}

TEST(TEVValueObject, CopyDataChecksTypeDestinationAndSize) {
  const _wpx2Point2D point{1, -2};
  Held value(TEVCreateValue(kTEVValueTypePoint2D, &point, sizeof point));
  ASSERT_NE(value.value, nullptr);

  _wpx2Point2D copy{};
  EXPECT_EQ(value->CopyData(kTEVValueTypePoint2D, &copy, sizeof copy), S_OK);
  EXPECT_EQ(copy.x, 1);
  EXPECT_EQ(copy.y, -2);

  // The point takes 16 bytes, which leaves four guard bytes at the end to reveal a write past the
  // value.
  unsigned char area[20];
  std::memset(area, 0xAA, sizeof area);
  // Each row spoils one argument and keeps the others valid, so the result code shows which check
  // refused it. The size 15 is one byte short of the 16 needed.
  const struct {
    const _tevUID& type;
    void* destination;
    tevUInt32 size;
    tevResult result;
  } kRefused[] = {
      {kTEVValueTypeDouble, area, 16, E_INVALIDARG},
      {kTEVValueTypePoint2D, nullptr, 16, E_POINTER},
      {kTEVValueTypePoint2D, area, 15, TYPE_E_BUFFERTOOSMALL},
  };
  for (const auto& c : kRefused)
    EXPECT_EQ(value->CopyData(c.type, c.destination, c.size), c.result) << c.size;
  // A refused call must not write even part of the data, so all 20 bytes still hold the fill
  // pattern.
  EXPECT_EQ(std::vector<unsigned char>(area, area + sizeof area),
            std::vector<unsigned char>(sizeof area, 0xAA));
  // A larger destination receives the value's bytes and nothing more.
  EXPECT_EQ(value->CopyData(kTEVValueTypePoint2D, area, sizeof area), S_OK);
  EXPECT_EQ(std::memcmp(area, &point, 16), 0);
  EXPECT_EQ(area[16], 0xAA);
}

TEST(TEVValueObject, SetDataDuplicateAndClear) {
  const tevInt32 number = -7;
  Held value(TEVCreateValue(kTEVValueTypeInt32, &number, sizeof number));
  ASSERT_NE(value.value, nullptr);

  // Seven bytes replace a four-byte integer, so SetData has to change both the type and the size
  // of an existing value.
  const unsigned char opaque[] = {4, 0, 0, 0, 'M', 'a', 'n'};
  ASSERT_EQ(value->SetData(kTEVValueTypeOpaque, opaque, sizeof opaque), S_OK);
  _tevUID type{};
  value->GetTypeID(&type);
  EXPECT_TRUE(type == kTEVValueTypeOpaque);
  ASSERT_EQ(value->GetDataSize(), sizeof opaque);
  EXPECT_EQ(std::memcmp(value->GetDataPointer(), opaque, sizeof opaque), 0);
  // Null data with a non-zero size is refused before the old contents are touched: the size stays
  // at seven.
  EXPECT_EQ(value->SetData(kTEVValueTypeOpaque, nullptr, 3), E_POINTER);
  EXPECT_EQ(value->GetDataSize(), sizeof opaque);

  ITEVValue* copy = nullptr;
  ASSERT_EQ(value->Duplicate(&copy), S_OK);
  // Duplicate hands over a reference of its own, which needs a separate release from that of the
  // source value.
  Held duplicate(copy);
  ASSERT_NE(copy, nullptr);
  // Different addresses with equal bytes show that the two values don't share a buffer.
  EXPECT_NE(copy->GetDataPointer(), value->GetDataPointer());
  EXPECT_EQ(std::memcmp(copy->GetDataPointer(), opaque, sizeof opaque), 0);

  // Clear drops the bytes but keeps the type, which the checks below read back as opaque.
  EXPECT_EQ(value->Clear(), S_OK);
  EXPECT_EQ(value->GetDataSize(), 0u);
  EXPECT_EQ(value->GetDataPointer(), nullptr);
  value->GetTypeID(&type);
  EXPECT_TRUE(type == kTEVValueTypeOpaque);
  EXPECT_EQ(copy->GetDataSize(), sizeof opaque);  // the duplicate is separate
}

TEST(TEVValueObject, NullArguments) {
  // Null data is refused with size 4 but accepted with size 0, which makes a typed value without
  // bytes.
  EXPECT_EQ(TEVCreateValue(kTEVValueTypeString, nullptr, 4), nullptr);
  Held empty(TEVCreateValue(kTEVValueTypeString, nullptr, 0));
  ASSERT_NE(empty.value, nullptr);
  EXPECT_EQ(empty->GetDataSize(), 0u);
  EXPECT_EQ(empty->GetTypeID(nullptr), E_POINTER);
  EXPECT_EQ(empty->IsType(kTEVValueTypeString, nullptr), E_POINTER);
  EXPECT_EQ(empty->Duplicate(nullptr), E_POINTER);
}

TEST(TEVValueObject, TheComponentFactoryMakesEmptyValues) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  ASSERT_NE(factory, nullptr);
  ITEVValue* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(kTEVValueClassID, nullptr, kTEVValueIID,
                                    reinterpret_cast<void**>(&made)),
            S_OK);
  {
    Held value(made);
    // Preset to a real type, so the comparison with the all-zero ID fails if GetTypeID writes
    // nothing.
    _tevUID type = kTEVValueTypeDouble;
    EXPECT_EQ(value->GetTypeID(&type), S_OK);
    EXPECT_TRUE(type == _tevUID{});
    EXPECT_EQ(value->GetDataSize(), 0u);
  }

  ITEVInstanceFactory* instances = nullptr;
  ASSERT_EQ(factory->GetInstanceFactory(kTEVValueFactoryID, kTEVInstanceFactoryIID,
                                        reinterpret_cast<void**>(&instances)),
            S_OK);
  // The first value is already released. Without this reset, a failed call would leave the old
  // pointer and Held would release it again.
  made = nullptr;
  EXPECT_EQ(instances->CreateInstance(nullptr, nullptr, kTEVValueIID,
                                      reinterpret_cast<void**>(&made)),
            S_OK);
  Held fromFactory(made);
  EXPECT_NE(made, nullptr);
  // The new value is still alive here, so a count of zero shows that it holds no reference to the
  // factory that made it.
  EXPECT_EQ(instances->Release(), 0u);
  EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace
