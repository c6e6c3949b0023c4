// An XUID's CRC check and its conversions to and from text. The CRC check
// reads only the bytes that L covers, and an L outside 8 to 80 is refused
// before anything is copied: the check's copy and the caller's buffers hold
// 80 bytes, whatever byte 5 claims; and bytes that stop short of the CRC
// cannot carry it: their text would not give the XUID back.
#include <string.h>

#include "XamKitBase64.h"
#include "XamKitByteUnits.h"
#include "xam_toolkit.h"

namespace {

constexpr int kXuidSize = XAMKIT_XUID_SIZE;
constexpr int kLengthByte = 5;
constexpr int kCrcHighByte = 6;
constexpr int kCrcLowByte = 7;
// The fewest bytes that count: up to and with the CRC.
constexpr int kMinLength = kCrcLowByte + 1;

// L, read as a signed byte as every writer of XUIDs stores it.
int meaningfulLength(const char* xuid) { return static_cast<signed char>(xuid[kLengthByte]); }

bool crcMatches(const char* xuid) {
  const int length = meaningfulLength(xuid);
  if (length < kMinLength || length > kXuidSize) {
    return false;
  }
  unsigned char copy[kXuidSize] = {};
  memcpy(copy, xuid, static_cast<size_t>(length));
  copy[kCrcHighByte] = 0;
  copy[kCrcLowByte] = 0;
  const unsigned stored = (static_cast<unsigned>(static_cast<unsigned char>(xuid[kCrcHighByte])) << kBitsPerByte) |
                          static_cast<unsigned char>(xuid[kCrcLowByte]);
  return crcFast(copy, length) == stored;
}

}  // namespace

int XUID_IsValid(const char* xuid, unsigned char* valid) {
  if (xuid == nullptr || valid == nullptr) {
    return XAMKIT_INVALID_PARAM;
  }
  *valid = crcMatches(xuid) ? 1 : 0;
  return 0;
}

int XUID_ToString(const char* xuid, char* text) {
  if (xuid == nullptr || text == nullptr) {
    return XAMKIT_INVALID_PARAM;
  }
  if (!crcMatches(xuid)) {
    return XAMKIT_BAD_XUID_FORMAT;
  }
  int textLength = 0;
  base64_encode(reinterpret_cast<const unsigned char*>(xuid), meaningfulLength(xuid), text, &textLength);
  text[textLength] = '\0';
  return 0;
}

int XUID_ToBinary(const char* text, char* xuid) {
  if (text == nullptr || xuid == nullptr) {
    return XAMKIT_INVALID_PARAM;
  }
  const int textLength = static_cast<int>(strlen(text));
  const int decodedLength = xamkitDecodedLength(text, textLength);
  if (decodedLength > kXuidSize) {
    return XAMKIT_BAD_XUID_FORMAT;
  }
  int written = 0;
  base64_decode(text, textLength, reinterpret_cast<unsigned char*>(xuid), &written);
  memset(xuid + written, 0, static_cast<size_t>(kXuidSize - written));
  return crcMatches(xuid) ? 0 : XAMKIT_BAD_XUID_FORMAT;
}
