// The toolkit's base64 coder. Decoding is lenient on purpose: an XUID text
// pasted with line breaks or blanks, or with its padding lost or doubled,
// still decodes, because every character outside the alphabet is skipped.
#include "XamKitBase64.h"

#include <string.h>

#include "xam_toolkit.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const size_t kAlphabetSize = sizeof kAlphabet - 1;
const char kPad = '=';
constexpr int kBytesPerGroup = 3;
constexpr int kCharsPerGroup = 4;
constexpr int kSixBits = 6;
constexpr unsigned kSixBitMask = 0x3Fu;
constexpr int kNotInAlphabet = -1;

int sixBitValue(char c) {
  const void* at = memchr(kAlphabet, c, kAlphabetSize);
  return at != nullptr ? static_cast<int>(static_cast<const char*>(at) - kAlphabet) : kNotInAlphabet;
}

}  // namespace

int xamkitDecodedLength(const char* text, int length) {
  int valid = 0;
  for (int i = 0; i < length; ++i) {
    if (sixBitValue(text[i]) != kNotInAlphabet) {
      ++valid;
    }
  }
  const int leftover = valid % kCharsPerGroup;
  return valid / kCharsPerGroup * kBytesPerGroup + (leftover > 0 ? leftover - 1 : 0);
}

void encodeblock(const unsigned char* in, char* out, int count) {
  const unsigned b0 = in[0];
  const unsigned b1 = count > 1 ? in[1] : 0;
  const unsigned b2 = count > 2 ? in[2] : 0;
  out[0] = kAlphabet[b0 >> 2];
  out[1] = kAlphabet[((b0 << 4) | (b1 >> 4)) & kSixBitMask];
  out[2] = count > 1 ? kAlphabet[((b1 << 2) | (b2 >> kSixBits)) & kSixBitMask] : kPad;
  out[3] = count > 2 ? kAlphabet[b2 & kSixBitMask] : kPad;
}

void decodeblock(const unsigned char* in, unsigned char* out) {
  out[0] = static_cast<unsigned char>((in[0] << 2) | (in[1] >> 4));
  out[1] = static_cast<unsigned char>((in[1] << 4) | (in[2] >> 2));
  out[2] = static_cast<unsigned char>((in[2] << kSixBits) | in[3]);
}

void base64_encode(const unsigned char* data, int length, char* text, int* textLength) {
  int written = 0;
  for (int i = 0; i < length; i += kBytesPerGroup) {
    const int count = length - i < kBytesPerGroup ? length - i : kBytesPerGroup;
    encodeblock(data + i, text + written, count);
    written += kCharsPerGroup;
  }
  *textLength = written;
}

void base64_decode(const char* text, int length, unsigned char* data, int* dataLength) {
  unsigned char group[kCharsPerGroup] = {};
  unsigned char bytes[kBytesPerGroup];
  int filled = 0;
  int written = 0;
  for (int i = 0; i < length; ++i) {
    const int value = sixBitValue(text[i]);
    if (value == kNotInAlphabet) {
      continue;
    }
    group[filled++] = static_cast<unsigned char>(value);
    if (filled == kCharsPerGroup) {
      decodeblock(group, data + written);
      written += kBytesPerGroup;
      filled = 0;
    }
  }
  if (filled > 1) {
    // Only the bytes the leftover characters carry reach data: its caller
    // sized it by the decoded length, not by whole groups.
    for (int i = filled; i < kCharsPerGroup; ++i) {
      group[i] = 0;
    }
    decodeblock(group, bytes);
    for (int i = 0; i < filled - 1; ++i) {
      data[written++] = bytes[i];
    }
  }
  *dataLength = written;
}
