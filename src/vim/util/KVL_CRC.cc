/*
 * Computes the XUID CRC-16 in two ways that must agree. crcSlow folds each bit-reflected input
 * byte into the top of the remainder and shifts it eight times through the polynomial, while
 * crcFast takes those eight shifts from a 256-entry table built on first use. Both reflect the
 * final 16-bit remainder. A function-local static gives one table build, and that build sets
 * mInited only after every entry is written.
 */
#include "KVL_CRC.h"

#include "KVL_ByteUnits.h"

namespace {

const int kCrcBits = 16;
const uint16_t kTopBit = 0x8000;

uint16_t sCrcTableStorage[KVL_CRC_Impl::kTableSize];

// Reverses the order of the low bits of value, as many as bits says, and drops the others:
// reflect(0x01, 8) is 0x80.
uint32_t reflect(uint32_t value, int bits) {
  uint32_t reflected = 0;
  for (int bit = 0; bit < bits; ++bit) {
    if ((value & 1u) != 0) {
      reflected |= 1u << (bits - 1 - bit);
    }
    value >>= 1;
  }
  return reflected;
}

uint16_t shiftInByte(uint16_t remainder) {
  for (int bit = 0; bit < kBitsPerByte; ++bit) {
    remainder = (remainder & kTopBit) != 0 ? static_cast<uint16_t>((remainder << 1) ^ KVL_CRC_Impl::kPolynomial)
                                           : static_cast<uint16_t>(remainder << 1);
  }
  return remainder;
}

bool buildCrcTable() {
  for (int dividend = 0; dividend < KVL_CRC_Impl::kTableSize; ++dividend) {
    sCrcTableStorage[dividend] = shiftInByte(static_cast<uint16_t>(dividend << kBitsPerByte));
  }
  KVL_CRC_Impl::mInited.store(true, std::memory_order_release);
  return true;
}

}  // namespace

std::atomic<bool> KVL_CRC_Impl::mInited{false};

const uint16_t (&crcTable)[KVL_CRC_Impl::kTableSize] = sCrcTableStorage;

void crcInit() {
  // The one build: a second first caller waits for it rather than writing
  // the entries again while a third thread may be reading them.
  static const bool sBuilt = buildCrcTable();
  (void)sBuilt;
}

uint16_t crcSlow(const unsigned char* message, int length) {
  uint16_t remainder = 0;
  for (int i = 0; i < length; ++i) {
    remainder ^= static_cast<uint16_t>(reflect(message[i], kBitsPerByte) << kBitsPerByte);
    remainder = shiftInByte(remainder);
  }
  return static_cast<uint16_t>(reflect(remainder, kCrcBits));
}

uint16_t crcFast(const unsigned char* message, int length) {
  if (!KVL_CRC_Impl::mInited.load(std::memory_order_acquire)) {
    crcInit();
  }
  uint16_t remainder = 0;
  for (int i = 0; i < length; ++i) {
    // The index is the top byte of the remainder XOR the next reflected byte; its entry stands for
    // eight shiftInByte steps.
    const unsigned index = (reflect(message[i], kBitsPerByte) ^ (remainder >> kBitsPerByte)) & kByteMask;
    remainder = static_cast<uint16_t>(crcTable[index] ^ (remainder << kBitsPerByte));
  }
  return static_cast<uint16_t>(reflect(remainder, kCrcBits));
}
