/*
 * The CRC-16 that protects an XUID: CRC-16/ARC (polynomial 0x8005, input
 * bytes and the result bit-reflected, initial value 0, no final XOR; the
 * check value of "123456789" is 0xBB3D). crcFast uses crcTable, the
 * MSB-first table of the polynomial; crcSlow computes the same value bit by
 * bit. A length of 0 or less gives 0.
 *
 * Thread-safety: thread-safe. The table is built once per process, by the
 * first caller of crcInit (directly or through crcFast); concurrent first
 * callers wait for that one build and then read the finished table.
 * KVL_CRC_Impl::mInited is set, with release order, only once every entry
 * is written.
 */
#ifndef KVL_CRC_H
#define KVL_CRC_H

#include <stdint.h>

#include <atomic>

class KVL_CRC_Impl {
public:
  static constexpr int kTableSize = 256;
  static constexpr uint16_t kPolynomial = 0x8005;

  // Whether crcTable is built; read it with acquire order before reading
  // the table without calling crcInit.
  static std::atomic<bool> mInited;

  KVL_CRC_Impl() = delete;
};

// The table, read-only to everyone but crcInit. Valid once crcInit has
// returned (or KVL_CRC_Impl::mInited reads true).
extern const uint16_t (&crcTable)[KVL_CRC_Impl::kTableSize];

void crcInit();
uint16_t crcSlow(const unsigned char* message, int length);
uint16_t crcFast(const unsigned char* message, int length);

#endif
