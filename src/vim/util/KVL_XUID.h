/*
 * KVL_XUID: the XAM identifier of a committed XSet, an 80-byte binary value
 *
 *   byte 0      reserved, 0
 *   bytes 1-3   vendor identifier (this system's: sKVL_OID, 00 09 6B)
 *   byte 4      reserved, 0
 *   byte 5      L, the number of meaningful bytes (8 + payload length)
 *   bytes 6-7   CRC-16 (KVL_CRC.h) of bytes 0 to L-1 with bytes 6 and 7
 *               taken as zero, high byte first
 *   8 to L-1    payload; in this system's XUIDs the binding clip's id
 *   L to 79     not covered by the CRC; zero in the XUIDs built here
 *
 * and its text form, the base 64 text (KQBase64) of bytes 0 to L-1.
 *
 * A value given by an application need not be an XUID at all: a plain clip
 * id may stand in its place (isClipID). Validity is a yes-or-no answer and
 * the caller picks the status; only building a value raises. A value whose
 * L lies outside kMinLength..kMaxLength (L is a signed byte) is not valid:
 * this design holds at most kMaxClipIDLength payload bytes, and no copy is
 * ever made from such a value's payload.
 *
 * Raises: VIMBadXUIDFormatException (1029) for a clip id too long to build
 * from, a text that decodes to more than kXUIDSize bytes and a conversion
 * outside the binary form; VIMInvalidParamException (1003) for toString of
 * an invalid value and for null arguments.
 *
 * Thread-safety: external synchronization required for one object; the
 * static members are thread-safe.
 */
#ifndef KVL_XUID_H
#define KVL_XUID_H


// The kind of clip a clip id names: character 13 (the object kind) and the
// type digit at character 38.
enum class KVL_ClipType : int {
  kNotAClip = 0,        // character 13 is not 'e'
  kPlainClip = 1,       // no type digit: 38 characters or fewer, or no '0'..'3' at 38
  kTypedPlainClip = 2,  // digit '0'
  kBindingClip = 3,     // digit '1'
  kNonbindingClip = 4,  // digit '2'
  kMappingClip = 5,     // digit '3': an alias clip
};

class KVL_XUID {
public:
  static constexpr int kXUIDSize = 80;
  static constexpr int kOIDSize = 3;
  static constexpr int kCRCSize = 2;
  // Bytes 0 to 7: reserved, vendor, reserved, L, CRC.
  static constexpr int kHeaderSize = 8;
  static constexpr int kMaxClipIDLength = 64;
  // A clip id and its NUL: the size of getAsClipID's and extractClipID's out.
  static constexpr int kClipIDBufferSize = kMaxClipIDLength + 1;
  static constexpr int kMinLength = kHeaderSize;
  static constexpr int kMaxLength = kHeaderSize + kMaxClipIDLength;
  // The size of toString's and toStringXUIDFormat's out; the longest text,
  // that of all 80 bytes, has 108 characters.
  static constexpr int kTextBufferSize = 512;
  static const unsigned char sKVL_OID[kOIDSize];

  // With fromClipId, data is a NUL-terminated clip id of at most
  // kMaxClipIDLength characters (a longer one raises 1029) and the XUID is
  // built for it with this system's vendor identifier. Otherwise data is
  // kXUIDSize bytes of a binary XUID (or of whatever an application passed
  // in its place), copied and, when valid, decoded.
  KVL_XUID(const char* data, bool fromClipId);
  // A NUL-terminated base 64 text, decoded as toBinaryXUIDFormat does (1029
  // when it holds more than kXUIDSize bytes).
  explicit KVL_XUID(const char* text);
  KVL_XUID(const KVL_XUID& other) = default;
  KVL_XUID& operator=(const KVL_XUID& other) = default;

  bool isValid() const;
  // The vendor identifier is sKVL_OID; false for an invalid value.
  bool isFromKVL() const;
  // Not a valid XUID but a NUL-terminated text of fewer than
  // kClipIDBufferSize characters with 'e' at character 13.
  bool isClipID() const;
  // A valid XUID whose payload is a clip id of kind kPlainClip or
  // kTypedPlainClip.
  bool isALegacyClip() const;
  // L, the number of meaningful bytes, of a valid value; 0 for any other
  // value, whose length byte says nothing that may be read by.
  int getLength() const;

  // The value itself as a clip id text; 1029 when it has no NUL within
  // kClipIDBufferSize bytes (it is no clip id then). Meant for values that
  // are isClipID.
  void getAsClipID(char (&out)[kClipIDBufferSize]) const;
  // The payload of a valid XUID as text; empty for an invalid value.
  void extractClipID(char (&out)[kClipIDBufferSize]) const;
  void getXUID(char (&out)[kXUIDSize]) const;
  // The text form, NUL-terminated; 1003 for an invalid value.
  void toString(char (&out)[kTextBufferSize]) const;
  // False when exactly one is valid; two valid XUIDs are equal when their
  // first L bytes are (L included); two plain clip ids when their texts are;
  // any other two values when all their kXUIDSize bytes are.
  bool equals(const KVL_XUID& other) const;

  // Decodes the whole NUL-terminated base 64 text into out and zeroes the
  // bytes after the decoded ones. 1029, with out untouched, when the text
  // holds more than kXUIDSize bytes.
  static void toBinaryXUIDFormat(const char* text, char (&out)[kXUIDSize]);
  // Encodes length (0 to kXUIDSize) bytes of data into out and ends the
  // text with a NUL; returns its length. 1029 for a length outside that
  // range.
  static int toStringXUIDFormat(const char* data, char (&out)[kTextBufferSize], int length);
  // kNotAClip for a null text.
  static KVL_ClipType getClipType(const char* clipId);
  // Writes the type digit of type (kTypedPlainClip to kMappingClip) into
  // character 38 of a clip id with 'e' at character 13 and more than 38
  // characters; leaves every other clip id, and every other type, alone.
  static void setClipType(char* clipId, KVL_ClipType type);

private:
  void buildXUID(const char* clipId, const unsigned char (&vendorId)[kOIDSize]);
  void processXUID();
  bool checkReservedBits() const;
  bool isValidOID() const;
  bool hasLengthInRange() const;
  bool checkCRC() const;
  int lengthByte() const;

  unsigned char mXUID[kXUIDSize];
  // Decoded from mXUID; all zero unless it is valid.
  unsigned char mOID[kOIDSize];
  char mPayload[kClipIDBufferSize];
};

#endif
