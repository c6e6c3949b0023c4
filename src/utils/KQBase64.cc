// RFC 4648 base 64.
#include "KQBase64.h"

#include "KQException.h"
#include "KQReverseAlphabet.h"
#include "KQStringConversion.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';
const int kGroupBytes = 3;
const int kGroupChars = 4;
const unsigned kSixBits = 0x3F;

constexpr KQReverseAlphabet kBase64Reverse(kBase64Alphabet);

// Any character outside the 64, the pad included, is skipped by decode wherever it stands.
bool inAlphabet(char c) { return kBase64Reverse[c] != KQReverseAlphabet::kNotInAlphabet; }

// Bytes that a group of count used characters yields.
int groupBytes(int count) { return count > 1 ? count - 1 : 0; }

}  // namespace

void KQBase64::encodeblock(const unsigned char in[3], char out[4], int count) {
  // count is 1 to 3, and input bytes beyond count are taken as zero.
  const unsigned bits = (unsigned(in[0]) << 16) | (count > 1 ? unsigned(in[1]) << 8 : 0u) | (count > 2 ? in[2] : 0u);
  out[0] = kBase64Alphabet[(bits >> 18) & kSixBits];
  out[1] = kBase64Alphabet[(bits >> 12) & kSixBits];
  // One input byte gives two characters and two pads; two bytes give three characters and one pad.
  out[2] = count > 1 ? kBase64Alphabet[(bits >> 6) & kSixBits] : kPad;
  out[3] = count > 2 ? kBase64Alphabet[bits & kSixBits] : kPad;
}

// Each input value must be a 6-bit digit; the casts keep the low 8 bits of each byte.
void KQBase64::decodeblock(const unsigned char in[4], unsigned char out[3]) {
  out[0] = static_cast<unsigned char>((in[0] << 2) | (in[1] >> 4));
  out[1] = static_cast<unsigned char>((in[1] << 4) | (in[2] >> 2));
  out[2] = static_cast<unsigned char>((in[2] << 6) | in[3]);
}

// out must hold 4 characters for each started group of 3 bytes, and no terminator is written. For
// example, length 4 writes 8 characters, while length 0 or less writes none.
void KQBase64::encode(const unsigned char* data, int length, char* out, int* outLength) {
  int written = 0;
  for (int i = 0; i < length; i += kGroupBytes) {
    const int count = length - i < kGroupBytes ? length - i : kGroupBytes;
    unsigned char group[kGroupBytes] = {0, 0, 0};
    for (int k = 0; k < count; ++k) group[k] = data[i + k];
    encodeblock(group, out + written, count);
    written += kGroupChars;
  }
  *outLength = written;
}

void KQBase64::decode(const char* text, int length, unsigned char* out, int outCapacity, int* outLength) {
  // The text may come from outside: the bytes it yields must fit before any
  // is written.
  int used = 0;
  for (int i = 0; i < length; ++i) {
    if (inAlphabet(text[i])) ++used;
  }
  // Each full group of 4 digits yields 3 bytes, and a tail of k digits yields k-1 bytes, so a lone
  // tail digit yields nothing. For example, 6 digits need 3+1=4 bytes.
  const int needed = used / kGroupChars * kGroupBytes + groupBytes(used % kGroupChars);
  if (needed > outCapacity) {
    KQParameterException failure(0);
    failure.addTrace("KQBase64::decode(-,%s,-,%s,-)", KQStringConversion::toString(length),
                     KQStringConversion::toString(outCapacity));
    KQ_THROW_LOGGED(failure);
  }

  int written = 0;
  unsigned char group[kGroupChars];
  int count = 0;
  for (int i = 0; i < length; ++i) {
    if (!inAlphabet(text[i])) continue;
    group[count++] = kBase64Reverse[text[i]];
    if (count == kGroupChars) {
      decodeblock(group, out + written);
      written += kGroupBytes;
      count = 0;
    }
  }
  // The tail group is zero-filled and decoded into a scratch block, so out only receives the
  // groupBytes(count) bytes that the capacity check counted.
  if (count > 0) {
    for (int k = count; k < kGroupChars; ++k) group[k] = 0;
    unsigned char bytes[kGroupBytes];
    decodeblock(group, bytes);
    for (int k = 0; k < groupBytes(count); ++k) out[written++] = bytes[k];
  }
  *outLength = written;
}
