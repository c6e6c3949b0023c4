/*
 * KQBase32: the text encoding of XML tag names that are not valid XML names:
 * the character 'Z' followed by the data in z-base-32 (the bytes as one bit
 * string, most significant bit first, cut into 5-bit groups from the front,
 * the last group padded with zero bits, each group one character of
 * "ybndrfg8ejkmcpqxot1uwisza345h769"). n bytes give ceil(8n / 5) characters;
 * there is no padding character.
 *
 * Results are new blocks from kq_malloc that the caller frees with kq_free;
 * allocation failure throws KQOutOfMemException.
 *
 * Thread-safety: all members are static and keep no state.
 */
#ifndef KQBASE32_H
#define KQBASE32_H

#include "KQUtilsExport.h"

class KQUTILS_API KQBase32 {
public:
  static constexpr char kPrefix = 'Z';

  // The NUL-terminated text of length bytes of data ("Z" for none).
  static char* encode(const char* data, int length);
  static char* encode(const char* text);
  // The bytes of a text of length characters (its first one, the 'Z', is not
  // checked), NUL-terminated. Characters outside the alphabet are not
  // reported; their bits spill into the neighbouring bytes. Characters past
  // the last whole byte are ignored.
  static char* decode(const char* text, int length);
  static char* decode(const char* text);

  // a / b rounded up, for any signs of a and b; b must not be 0.
  static int getNumEncodedChars(int a, int b);
};

#endif
