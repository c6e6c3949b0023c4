// z-base-32 behind a 'Z' prefix, for XML names.
#include "KQBase32.h"

#include <errno.h>
#include <stdint.h>

#include "KQException.h"
#include "KQReverseAlphabet.h"
#include "kqos.h"

namespace {

constexpr char kBase32Alphabet[] = "ybndrfg8ejkmcpqxot1uwisza345h769";
const int kBitsPerChar = 5;
const int kBitsPerByte = 8;
const unsigned kCharMask = 31;
const unsigned kByteMask = 0xFF;

constexpr KQReverseAlphabet kBase32Reverse(kBase32Alphabet);

char* allocate(int size) {
  char* block = static_cast<char*>(kq_malloc(static_cast<size_t>(size)));
  if (block == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    KQ_THROW_LOGGED(failure);
  }
  return block;
}

}  // namespace

// Rounds the quotient toward positive infinity. For example, a=16 and b=5 give 3 remainder 1, so
// the result is 4; a=-16 and b=5 give -3 remainder -1, and -3 stays.
int KQBase32::getNumEncodedChars(int a, int b) {
  int quotient = a / b;
  const int remainder = a % b;
  // Division truncates toward zero; only a positive true quotient rounds up.
  if (remainder != 0 && ((remainder > 0) == (b > 0))) ++quotient;
  return quotient;
}

// The output is the prefix character, one alphabet character per started 5 bits of input, and a
// terminating zero; a negative length encodes as no data.
char* KQBase32::encode(const char* data, int length) {
  if (length < 0) length = 0;
  const int count = getNumEncodedChars(kBitsPerByte * length, kBitsPerChar);
  // Two bytes beyond the digits: one for the prefix and one for the terminator. For example, 2
  // input bytes are 16 bits, which need 4 digits, so 6 bytes are allocated.
  char* text = allocate(count + 2);
  char* next = text;
  *next++ = kPrefix;
  uint32_t pending = 0;
  int pendingBits = 0;
  for (int i = 0; i < length; ++i) {
    // Bits above the ones still pending drift off the top of the 32-bit word; this is harmless
    // because only the low pendingBits are ever read, through the mask.
    pending = (pending << kBitsPerByte) | static_cast<unsigned char>(data[i]);
    pendingBits += kBitsPerByte;
    while (pendingBits >= kBitsPerChar) {
      pendingBits -= kBitsPerChar;
      *next++ = kBase32Alphabet[(pending >> pendingBits) & kCharMask];
    }
  }
  // Leftover bits are padded with zeros on the right to fill one last digit. For example, 16 bits
  // give 3 digits (15 bits), and the 1 remaining bit is shifted left by 4.
  if (pendingBits > 0) *next++ = kBase32Alphabet[(pending << (kBitsPerChar - pendingBits)) & kCharMask];
  *next = 0;
  return text;
}

char* KQBase32::encode(const char* text) { return encode(text, static_cast<int>(kq_strlen(text))); }

char* KQBase32::decode(const char* text, int length) {
  // Text of only the prefix, or shorter, decodes to a fresh block that holds just the terminator.
  if (length <= 1) {
    char* empty = allocate(1);
    empty[0] = 0;
    return empty;
  }
  // The digits after the prefix carry 5 bits each, and the total is rounded down to whole bytes.
  // For example, length 5 gives 4 digits, 20 bits, and so 16 bits (2 bytes), of which all 4 digits
  // are read.
  const int bitCount = kBitsPerByte * (kBitsPerChar * (length - 1) / kBitsPerByte);
  const int digits = getNumEncodedChars(bitCount, kBitsPerChar);
  const int byteCount = bitCount / kBitsPerByte;
  char* bytes = allocate(byteCount + 1);
  uint32_t pending = 0;
  int pendingBits = 0;
  int written = 0;
  for (int i = 0; i < digits && written < byteCount; ++i) {
    pending = (pending << kBitsPerChar) | kBase32Reverse[text[1 + i]];
    pendingBits += kBitsPerChar;
    if (pendingBits >= kBitsPerByte) {
      pendingBits -= kBitsPerByte;
      bytes[written++] = static_cast<char>((pending >> pendingBits) & kByteMask);
    }
  }
  bytes[written] = 0;
  return bytes;
}

char* KQBase32::decode(const char* text) { return decode(text, static_cast<int>(kq_strlen(text))); }
