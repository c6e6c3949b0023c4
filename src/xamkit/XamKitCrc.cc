// The CRC-16 that protects an XUID, with a table the compiler computes: it
// is complete before any thread of the application can read it, so it needs
// neither a lock nor a flag saying it was built.
#include "xam_toolkit.h"

#include "XamKitByteUnits.h"

namespace {

constexpr int kCrcBits = 16;
constexpr int kMaxReflectBits = 32;
constexpr uint16_t kPolynomial = 0x8005;
constexpr uint16_t kTopBit = 0x8000;
constexpr unsigned kByteMask = 0xFFu;

// Eight steps of the MSB-first division by the polynomial.
constexpr uint16_t shiftInByte(uint16_t remainder) {
  for (int bit = 0; bit < kBitsPerByte; ++bit) {
    remainder = (remainder & kTopBit) != 0 ? static_cast<uint16_t>((remainder << 1) ^ kPolynomial)
                                           : static_cast<uint16_t>(remainder << 1);
  }
  return remainder;
}

constexpr uint16_t tableEntry(unsigned dividend) {
  return shiftInByte(static_cast<uint16_t>(dividend << kBitsPerByte));
}

}  // namespace

// 256 entries, listed so that the exported array is a constant.
#define XAMKIT_CRC_ENTRIES4(i) tableEntry(i), tableEntry(i + 1), tableEntry(i + 2), tableEntry(i + 3)
#define XAMKIT_CRC_ENTRIES16(i) \
  XAMKIT_CRC_ENTRIES4(i), XAMKIT_CRC_ENTRIES4(i + 4), XAMKIT_CRC_ENTRIES4(i + 8), XAMKIT_CRC_ENTRIES4(i + 12)
#define XAMKIT_CRC_ENTRIES64(i) \
  XAMKIT_CRC_ENTRIES16(i), XAMKIT_CRC_ENTRIES16(i + 16), XAMKIT_CRC_ENTRIES16(i + 32), XAMKIT_CRC_ENTRIES16(i + 48)
constexpr uint16_t crcTable[256] = {XAMKIT_CRC_ENTRIES64(0), XAMKIT_CRC_ENTRIES64(64), XAMKIT_CRC_ENTRIES64(128),
                                    XAMKIT_CRC_ENTRIES64(192)};
#undef XAMKIT_CRC_ENTRIES64
#undef XAMKIT_CRC_ENTRIES16
#undef XAMKIT_CRC_ENTRIES4

static_assert(crcTable[1] == 0x8005 && crcTable[255] == 0x0202, "the MSB-first table of 0x8005");

void crcInit(void) {}

uint32_t reflect(uint32_t value, int bits) {
  if (bits > kMaxReflectBits) {
    bits = kMaxReflectBits;
  }
  uint32_t reflected = 0;
  for (int bit = 0; bit < bits; ++bit) {
    reflected = (reflected << 1) | (value & 1u);
    value >>= 1;
  }
  return reflected;
}

uint16_t crcSlow(const unsigned char* data, int length) {
  uint16_t remainder = 0;
  for (int i = 0; i < length; ++i) {
    remainder ^= static_cast<uint16_t>(reflect(data[i], kBitsPerByte) << kBitsPerByte);
    remainder = shiftInByte(remainder);
  }
  return static_cast<uint16_t>(reflect(remainder, kCrcBits));
}

uint16_t crcFast(const unsigned char* data, int length) {
  uint16_t remainder = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned index = (reflect(data[i], kBitsPerByte) ^ (remainder >> kBitsPerByte)) & kByteMask;
    remainder = static_cast<uint16_t>(crcTable[index] ^ (remainder << kBitsPerByte));
  }
  return static_cast<uint16_t>(reflect(remainder, kCrcBits));
}
