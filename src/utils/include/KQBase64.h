/*
 * KQBase64: RFC 4648 base 64 with the standard alphabet and '=' padding,
 * four characters per started group of three bytes, no line breaks. Used for
 * embedded data, XUID texts and the export package.
 *
 * Thread-safety: all members are static and keep no state.
 */
#ifndef KQBASE64_H
#define KQBASE64_H

#include "KQUtilsExport.h"

class KQUTILS_API KQBase64 {
public:
  // Writes the 4 x ceil(length / 3) characters of data into out, which must
  // hold them, without a NUL, and stores their number in *outLength.
  static void encode(const unsigned char* data, int length, char* out, int* outLength);
  // Writes the bytes of length characters of text into out (at most
  // outCapacity bytes), without a NUL, and stores their number in
  // *outLength. Characters outside the alphabet ('=', white space, line
  // breaks, anything else) are skipped. Throws KQParameterException, writing
  // nothing, when the bytes would not fit.
  static void decode(const char* text, int length, unsigned char* out, int outCapacity, int* outLength);

  // The four characters of a group of count (1 to 3) bytes, padded with '='.
  static void encodeblock(const unsigned char in[3], char out[4], int count);
  // The three bytes of four 6-bit values.
  static void decodeblock(const unsigned char in[4], unsigned char out[3]);
};

#endif
