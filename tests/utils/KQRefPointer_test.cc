// Reference handles of the flat interface.
#include "KQRefPointer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DigestTestSupport.h"
#include "KQException.h"

namespace {

TEST(KQRefPointer, RoundTrip) {
  int object = 0;
  // The round trip is tried with the edge types 0 and 255. Asking with type 0 gets the pointer
  // back from a handle made with any type.
  for (unsigned char type : {0, 3, 6, 255}) {
    const KQLong ref = KQRefPointer::PointerToRef(&object, type);
    EXPECT_EQ(KQRefPointer::RefToPointer(ref, type), &object);
    EXPECT_EQ(KQRefPointer::RefToPointer(ref, 0), &object);
  }
  // A null pointer gives handle 0 whatever the type.
  EXPECT_EQ(KQRefPointer::PointerToRef(nullptr, 3), 0);
}

TEST(KQRefPointer, NullIsRefused) {
  for (unsigned char type : {0, 6}) {
    EXPECT_EQ(digest_test::thrownMessage<KQWrongReferenceException>([&] { KQRefPointer::RefToPointer(0, type); }),
              "Reference is NULL");
  }
}

TEST(KQRefPointer, HandleLayout) {
  int object = 0;
  const KQLong ref = KQRefPointer::PointerToRef(&object, 3);
  // On 64-bit builds the handle is the plain address, with no type or checksum bits; the packed
  // layout below applies only to narrower pointers.
  if (sizeof(void*) == 8) {
    // Wide pointers: the handle is the address.
    EXPECT_EQ(static_cast<uint64_t>(ref), reinterpret_cast<uintptr_t>(&object));
    return;
  }
  // Narrow-pointer layout: bits 0-31 hold the address, bits 32-47 its checksum, bits 48-55 the
  // type, and bits 56-63 must be zero. Each refusal below breaks exactly one of these parts.
  const uint64_t handle = static_cast<uint64_t>(ref);
  EXPECT_EQ(handle & 0xFFFFFFFFu, reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ((handle >> 32) & 0xFFFF, KQRefPointer::CalcChecksum(&object));
  EXPECT_EQ((handle >> 48) & 0xFF, 3u);
  EXPECT_EQ(handle >> 56, 0u);
  const char* wrongType = "Type is wrong";
  EXPECT_EQ(digest_test::thrownMessage<KQWrongReferenceException>([&] { KQRefPointer::RefToPointer(ref, 4); }),
            wrongType);
  // Flipping bit 40 changes only the checksum bits, so type and address still match.
  EXPECT_EQ(digest_test::thrownMessage<KQWrongReferenceException>(
                [&] { KQRefPointer::RefToPointer(static_cast<KQLong>(handle ^ (1ULL << 40)), 3); }),
            "Checksum is wrong");
  // Bit 60 lies in the top byte, which must stay zero.
  EXPECT_EQ(digest_test::thrownMessage<KQWrongReferenceException>(
                [&] { KQRefPointer::RefToPointer(static_cast<KQLong>(handle | (1ULL << 60)), 3); }),
            "Reference is wrong");
}

TEST(KQRefPointer, Checksum) {
  const struct {
    uintptr_t address;
    unsigned short checksum;
  } cases[] = {
      {0x00000000u, 0x0000},
      {0x12345678u, 0x68AC},
      {0xFFFFFFFFu, 0xFFFE},
      {0x0001FFFFu, 0x0000},
  };
  // Fixed address and checksum pairs. Address 0 and 0x0001FFFF both give 0x0000, so a checksum
  // alone does not tell addresses apart.
  for (const auto& c : cases) {
    EXPECT_EQ(KQRefPointer::CalcChecksum(reinterpret_cast<const void*>(c.address)), c.checksum)
        << std::hex << c.address;
  }
}

}  // namespace
