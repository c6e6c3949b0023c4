/*
 * The 32-bit string hash that keys the field-name tables. Its values are
 * fixed: bytes 0x80 to 0xFF count as negative (signed char) values.
 *
 * Thread-safety: thread-safe; it keeps no state.
 */
#ifndef VIM_FASTHASH_H
#define VIM_FASTHASH_H

#include <stdint.h>

class VIM_FastHash {
public:
  // The hash of the first length bytes of text (NUL bytes included).
  static uint32_t getHash(const char* text, unsigned length);

  VIM_FastHash() = delete;
};

#endif
