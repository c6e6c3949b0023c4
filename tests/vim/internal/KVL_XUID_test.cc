#include <gtest/gtest.h>

#include <stdint.h>

#include "KVL_CRC.h"

namespace {

// Expected values are literals, worked out apart from the code.

// ---- CRC-16 ----

TEST(KVLCRCTest, CheckValues) {
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0xBB3D, crcFast(check, sizeof(check)));
  EXPECT_EQ(0xBB3D, crcSlow(check, sizeof(check)));
  EXPECT_EQ(0, crcFast(check, 0));
  EXPECT_EQ(0, crcSlow(check, 0));
  EXPECT_EQ(0, crcFast(check, -1));
  EXPECT_EQ(0, crcSlow(check, -1));
  // Every byte value, through both routines.
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(crcSlow(all, sizeof(all)), crcFast(all, sizeof(all)));
}

TEST(KVLCRCTest, TableEntries) {
  crcInit();
  EXPECT_TRUE(KVL_CRC_Impl::mInited.load());
  EXPECT_EQ(0x0000, crcTable[0]);
  EXPECT_EQ(0x8005, crcTable[1]);
  EXPECT_EQ(0x800F, crcTable[2]);
  EXPECT_EQ(0x0202, crcTable[255]);
  // A second build changes nothing.
  crcInit();
  EXPECT_EQ(0x8005, crcTable[1]);
}

}  // namespace
