/*
 * Builds, validates and converts XUIDs. Reserved bytes sit at 0 and 4, a vendor id starts at
 * offset 1, the length byte is at 5 and a big-endian CRC-16 is at 6 and 7; clip id text follows
 * from kHeaderSize. Constructors end in processXUID, which fills mOID and mPayload only when
 * isValid accepts mXUID, so invalid bytes are kept without an error. Invalid bytes may still be
 * raw clip id text, which isClipID, getAsClipID and equals handle separately.
 */
#include "KVL_XUID.h"

#include "KQBase64.h"
#include "KQException.h"
#include "KVL_ByteUnits.h"
#include "KVL_CRC.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

namespace {

const int kReservedByte0 = 0;
const int kOIDOffset = 1;
const int kReservedByte4 = 4;
const int kLengthOffset = 5;
const int kCRCOffset = 6;

// Character 13 of a clip id: the object kind, 'e' for a clip.
const int kClipKindIndex = 13;
const char kClipKind = 'e';
// Character 38: the type digit, '0' to '3' for kTypedPlainClip to
// kMappingClip.
const int kClipTypeDigitIndex = 38;
const char kFirstTypeDigit = '0';
const char kLastTypeDigit = '3';

// The number of characters of text before its NUL, looking at no more than
// limit bytes; limit when there is no NUL among them.
int xuidTextLength(const char* text, int limit) {
  int length = 0;
  while (length < limit && text[length] != '\0') {
    ++length;
  }
  return length;
}

// True only when the text before its NUL reaches index 13 and holds 'e' there, so a 13-character
// id is no clip.
bool xuidIsClipKind(const char* text, int length) { return length > kClipKindIndex && text[kClipKindIndex] == kClipKind; }

[[noreturn]] void xuidRaiseBadFormat(const char* what) {
  VIMBadXUIDFormatException failure;
  failure.setMessage("[KVL_XUID] %s", what);
  throw failure;
}

[[noreturn]] void xuidRaiseInvalidParam(const char* what) {
  VIMInvalidParamException failure;
  failure.setMessage("[KVL_XUID] %s", what);
  throw failure;
}

}  // namespace

const unsigned char KVL_XUID::sKVL_OID[KVL_XUID::kOIDSize] = {0x00, 0x09, 0x6B};

KVL_XUID::KVL_XUID(const char* data, bool fromClipId)
    : mXUID(), mOID(), mPayload() {
  if (data == nullptr) {
    xuidRaiseInvalidParam("no XUID data");
  }
  if (fromClipId) {
    buildXUID(data, sKVL_OID);
    return;
  }
  // Exactly kXUIDSize bytes are read from data; bytes that fail validation stay in mXUID without
  // an error.
  kq_memcpy(mXUID, data, kXUIDSize);
  processXUID();
}

KVL_XUID::KVL_XUID(const char* text) : mXUID(), mOID(), mPayload() {
  char binary[kXUIDSize];
  // A decoded value that fails validation leaves the object invalid rather than raising.
  toBinaryXUIDFormat(text, binary);
  kq_memcpy(mXUID, binary, kXUIDSize);
  processXUID();
}

void KVL_XUID::buildXUID(const char* clipId, const unsigned char (&vendorId)[kOIDSize]) {
  const int clipIdLength = xuidTextLength(clipId, kClipIDBufferSize);
  if (clipIdLength > kMaxClipIDLength) {
    xuidRaiseBadFormat("clip id too long for an XUID");
  }
  // Zeroing first leaves the reserved bytes and both CRC bytes at 0, as checkCRC expects when it
  // recomputes the CRC over the first length bytes.
  kq_memset(mXUID, 0, sizeof(mXUID));
  kq_memcpy(mXUID + kOIDOffset, vendorId, kOIDSize);
  kq_memcpy(mXUID + kHeaderSize, clipId, static_cast<size_t>(clipIdLength));
  const int length = kHeaderSize + clipIdLength;
  mXUID[kLengthOffset] = static_cast<unsigned char>(length);
  const uint16_t crc = crcFast(mXUID, length);
  // The CRC is stored high byte first: a CRC of 0xBB3D puts 0xBB at offset 6 and 0x3D at offset 7.
  mXUID[kCRCOffset] = static_cast<unsigned char>(crc >> kBitsPerByte);
  mXUID[kCRCOffset + 1] = static_cast<unsigned char>(crc & kByteMask);
  processXUID();
}

void KVL_XUID::processXUID() {
  if (!isValid()) {
    return;
  }
  const int length = lengthByte();
  kq_memcpy(mOID, mXUID + kOIDOffset, kOIDSize);
  kq_memcpy(mPayload, mXUID + kHeaderSize, static_cast<size_t>(length - kHeaderSize));
  mPayload[length - kHeaderSize] = '\0';
}

// Read as signed: a length byte of 200 becomes -56 and so fails hasLengthInRange.
int KVL_XUID::lengthByte() const { return static_cast<signed char>(mXUID[kLengthOffset]); }

bool KVL_XUID::checkReservedBits() const { return mXUID[kReservedByte0] == 0 && mXUID[kReservedByte4] == 0; }

bool KVL_XUID::isValidOID() const {
  for (int i = 0; i < kOIDSize; ++i) {
    if (mXUID[kOIDOffset + i] != 0) {
      return true;
    }
  }
  return false;
}

bool KVL_XUID::hasLengthInRange() const {
  const int length = lengthByte();
  return length >= kMinLength && length <= kMaxLength;
}

bool KVL_XUID::checkCRC() const {
  unsigned char copy[kXUIDSize];
  kq_memcpy(copy, mXUID, kXUIDSize);
  // The CRC bytes are zeroed in a copy because buildXUID computed the CRC while they were still 0.
  copy[kCRCOffset] = 0;
  copy[kCRCOffset + 1] = 0;
  const uint16_t stored = static_cast<uint16_t>((mXUID[kCRCOffset] << kBitsPerByte) | mXUID[kCRCOffset + 1]);
  return crcFast(copy, lengthByte()) == stored;
}

bool KVL_XUID::isValid() const {
  // The length is checked before the CRC: the CRC covers the first L bytes.
  return checkReservedBits() && isValidOID() && hasLengthInRange() && checkCRC();
}

// 0 for invalid bytes, never the raw length byte.
int KVL_XUID::getLength() const { return isValid() ? lengthByte() : 0; }

// For invalid bytes mOID stays all zero, so this is false.
bool KVL_XUID::isFromKVL() const { return kq_memcmp(mOID, sKVL_OID, kOIDSize) == 0; }

bool KVL_XUID::isClipID() const {
  // A valid XUID is never reported as a clip id; otherwise the raw bytes must hold NUL-terminated
  // text with 'e' at index 13.
  if (isValid()) {
    return false;
  }
  const char* text = reinterpret_cast<const char*>(mXUID);
  const int length = xuidTextLength(text, kClipIDBufferSize);
  return length < kClipIDBufferSize && xuidIsClipKind(text, length);
}

bool KVL_XUID::isALegacyClip() const {
  if (!isValid()) {
    return false;
  }
  // A typed plain clip ('0' at index 38) or an id without a type digit counts as legacy.
  const KVL_ClipType type = getClipType(mPayload);
  return type == KVL_ClipType::kPlainClip || type == KVL_ClipType::kTypedPlainClip;
}

void KVL_XUID::getAsClipID(char (&out)[kClipIDBufferSize]) const {
  const char* text = reinterpret_cast<const char*>(mXUID);
  const int length = xuidTextLength(text, kClipIDBufferSize);
  if (length >= kClipIDBufferSize) {
    xuidRaiseBadFormat("value is no clip id text");
  }
  kq_memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
}

void KVL_XUID::extractClipID(char (&out)[kClipIDBufferSize]) const { kq_memcpy(out, mPayload, kClipIDBufferSize); }

void KVL_XUID::getXUID(char (&out)[kXUIDSize]) const { kq_memcpy(out, mXUID, kXUIDSize); }

void KVL_XUID::toString(char (&out)[kTextBufferSize]) const {
  if (!isValid()) {
    xuidRaiseInvalidParam("invalid XUID has no text form");
  }
  toStringXUIDFormat(reinterpret_cast<const char*>(mXUID), out, lengthByte());
}

bool KVL_XUID::equals(const KVL_XUID& other) const {
  const bool valid = isValid();
  if (valid != other.isValid()) {
    return false;
  }
  if (valid) {
    const int length = lengthByte();
    return length == other.lengthByte() && kq_memcmp(mXUID, other.mXUID, static_cast<size_t>(length)) == 0;
  }
  if (isClipID() && other.isClipID()) {
    // Raw clip ids compare as text, so whatever follows the NUL does not matter.
    return kq_strcmp(reinterpret_cast<const char*>(mXUID), reinterpret_cast<const char*>(other.mXUID)) == 0;
  }
  return kq_memcmp(mXUID, other.mXUID, kXUIDSize) == 0;
}

void KVL_XUID::toBinaryXUIDFormat(const char* text, char (&out)[kXUIDSize]) {
  if (text == nullptr) {
    xuidRaiseInvalidParam("no XUID text");
  }
  unsigned char decoded[kXUIDSize];
  int decodedLength = 0;
  try {
    // Refuses, writing nothing, a text of more than kXUIDSize bytes.
    KQBase64::decode(text, static_cast<int>(kq_strlen(text)), decoded, kXUIDSize, &decodedLength);
  } catch (const KQParameterException&) {
    xuidRaiseBadFormat("XUID text longer than an XUID");
  }
  kq_memcpy(out, decoded, static_cast<size_t>(decodedLength));
  // A short decode is zero-padded to kXUIDSize, so no stale bytes reach the caller's buffer.
  kq_memset(out + decodedLength, 0, static_cast<size_t>(kXUIDSize - decodedLength));
}

int KVL_XUID::toStringXUIDFormat(const char* data, char (&out)[kTextBufferSize], int length) {
  if (data == nullptr) {
    xuidRaiseInvalidParam("no XUID data");
  }
  // Lengths from 0 to kXUIDSize are encoded; any other length raises 1029 before out is touched.
  if (length < 0 || length > kXUIDSize) {
    xuidRaiseBadFormat("length outside the binary XUID");
  }
  int textLength = 0;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(data), length, out, &textLength);
  out[textLength] = '\0';
  return textLength;
}

KVL_ClipType KVL_XUID::getClipType(const char* clipId) {
  if (clipId == nullptr) {
    return KVL_ClipType::kNotAClip;
  }
  const int length = xuidTextLength(clipId, kClipTypeDigitIndex + 1);
  if (!xuidIsClipKind(clipId, length)) {
    return KVL_ClipType::kNotAClip;
  }
  // A clip id that ends before index 38, or has another character there, is a plain clip: 'e' at
  // 13 in a 20-character id gives kPlainClip.
  if (length <= kClipTypeDigitIndex) {
    return KVL_ClipType::kPlainClip;
  }
  const char digit = clipId[kClipTypeDigitIndex];
  if (digit < kFirstTypeDigit || digit > kLastTypeDigit) {
    return KVL_ClipType::kPlainClip;
  }
  // Digit '2' gives the value two past kTypedPlainClip.
  return static_cast<KVL_ClipType>(static_cast<int>(KVL_ClipType::kTypedPlainClip) + (digit - kFirstTypeDigit));
}

void KVL_XUID::setClipType(char* clipId, KVL_ClipType type) {
  // Bad input is ignored silently: a null id, a type outside kTypedPlainClip to kMappingClip, a
  // non-clip id, or one too short for a type digit.
  if (clipId == nullptr || type < KVL_ClipType::kTypedPlainClip || type > KVL_ClipType::kMappingClip) {
    return;
  }
  const int length = xuidTextLength(clipId, kClipTypeDigitIndex + 1);
  if (!xuidIsClipKind(clipId, length) || length <= kClipTypeDigitIndex) {
    return;
  }
  // Writes the digit in place, the inverse of getClipType: kMappingClip writes '3'.
  clipId[kClipTypeDigitIndex] =
      static_cast<char>(kFirstTypeDigit + (static_cast<int>(type) - static_cast<int>(KVL_ClipType::kTypedPlainClip)));
}
