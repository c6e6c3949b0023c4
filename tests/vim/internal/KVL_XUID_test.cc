/*
 * Checks the CRC-16 routines and KVL_XUID, an 80-byte value whose first eight bytes, as the tests
 * build them, are a zero byte, three vendor bytes, a zero byte, a count L of meaningful bytes and
 * two CRC bytes, followed by the payload. Small helpers turn an XUID into its raw bytes, its
 * extracted clip id and its text form, so each test compares plain vectors and strings. XUIDs are
 * built from a clip id (second argument true), from raw 80-byte values (second argument false) and
 * from base 64 text. The tests then check validity, clip id handling, clip types, equality and
 * copies. Refusals surface through vimStatusOf as numeric statuses such as 1029 and 1003.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "KVL_CRC.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"

namespace {

// Every expected value below is written out as literal bytes or text,
// worked out apart from the code (CRC-16/ARC, RFC 4648 base 64).

const char kXUIDTestClipId[] = "ABCDEFGHIJKLMeNOPQRSTUVWXYZ";
// Text form of the value built from kXUIDTestClipId: 27 clip id characters plus the 8-byte head
// give L = 35 (0x23), and 35 bytes encode to 12 groups, 48 characters.
const char kXUIDTestClipIdText[] = "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVo=";

// 80 bytes: head, then payload, then zeros.
std::vector<char> xuidTestValue(const std::vector<unsigned char>& head, const std::string& payload = "") {
  // Starting from 80 zero bytes means every byte past the head and payload is 0; head and payload
  // together must fit in kXUIDSize bytes.
  std::vector<char> value(KVL_XUID::kXUIDSize, '\0');
  for (size_t i = 0; i < head.size(); ++i) {
    value[i] = static_cast<char>(head[i]);
  }
  // The payload lands right after the head: at offset 8 when a full head is given, or at offset 0
  // when the head is empty, which is how the tests lay out a plain clip id value.
  std::memcpy(value.data() + head.size(), payload.data(), payload.size());
  return value;
}

// getXUID hands back the stored bytes, and the invalid-value tests rely on it returning even an
// invalid value unchanged.
std::vector<char> xuidTestBytes(const KVL_XUID& xuid) {
  char out[KVL_XUID::kXUIDSize];
  xuid.getXUID(out);
  return std::vector<char>(out, out + sizeof(out));
}

std::string xuidTestClipIdOf(const KVL_XUID& xuid) {
  char out[KVL_XUID::kClipIDBufferSize];
  // Prefilling with 'x' makes an extractClipID that wrote no terminator show up as a string of 'x'
  // rather than the empty string expected for invalid values; strnlen keeps the read inside the
  // buffer.
  std::memset(out, 'x', sizeof(out));
  xuid.extractClipID(out);
  return std::string(out, strnlen(out, sizeof(out)));
}

std::string xuidTestTextOf(const KVL_XUID& xuid) {
  // toString throws status 1003 for a value that is not a valid XUID, so the tests call this only
  // on valid values or inside vimStatusOf.
  char out[KVL_XUID::kTextBufferSize];
  xuid.toString(out);
  return out;
}

// ---- CRC-16 ----

TEST(KVLCRCTest, CheckValues) {
  // The nine digits give the CRC-16/ARC check value 0xBB3D from both routines; a length of 0 and a
  // length of -1 both give 0.
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0xBB3D, crcFast(check, sizeof(check)));
  EXPECT_EQ(0xBB3D, crcSlow(check, sizeof(check)));
  EXPECT_EQ(0, crcFast(check, 0));
  EXPECT_EQ(0, crcSlow(check, 0));
  EXPECT_EQ(0, crcFast(check, -1));
  EXPECT_EQ(0, crcSlow(check, -1));
  // Every byte value, through both routines.
  unsigned char all[256];
  // Runs both routines over all 256 byte values so the table-driven and bitwise forms are compared
  // on more than digits.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(crcSlow(all, sizeof(all)), crcFast(all, sizeof(all)));
}

TEST(KVLCRCTest, TableEntries) {
  // crcInit fills crcTable and sets the atomic flag mInited; entry 0 is 0 and entry 1 equals the
  // CRC-16 polynomial 0x8005, with entries 2 and 255 pinning the rest of the layout.
  crcInit();
  EXPECT_TRUE(KVL_CRC_Impl::mInited.load());
  EXPECT_EQ(0x0000, crcTable[0]);
  EXPECT_EQ(0x8005, crcTable[1]);
  EXPECT_EQ(0x800F, crcTable[2]);
  EXPECT_EQ(0x0202, crcTable[255]);
  // A second build changes nothing.
  crcInit();
  EXPECT_EQ(0x8005, crcTable[1]);
}

// ---- building, text form ----

TEST(KVLXUIDTest, BuildsFromClipId) {
  // Built from the clip id: head 0x00, vendor bytes 0x09 0x6B, 0x00, L = 8 + 27 = 35 (0x23), then
  // the two CRC bytes in the order shown, then the 27 characters and zeros to byte 79.
  const KVL_XUID xuid(kXUIDTestClipId, true);
  EXPECT_EQ(xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x23, 0x85, 0xE6}, kXUIDTestClipId), xuidTestBytes(xuid));
  EXPECT_TRUE(xuid.isValid());
  EXPECT_TRUE(xuid.isFromKVL());
  // A built XUID is not itself a plain clip id, even though its payload holds one.
  EXPECT_FALSE(xuid.isClipID());
  EXPECT_EQ(kXUIDTestClipId, xuidTestClipIdOf(xuid));
  EXPECT_EQ(kXUIDTestClipIdText, xuidTestTextOf(xuid));

  // The one-argument constructor decodes the text form and reproduces all 80 bytes, zero tail
  // included, so the two objects compare equal.
  const KVL_XUID fromText(kXUIDTestClipIdText);
  EXPECT_TRUE(fromText.isValid());
  EXPECT_EQ(xuidTestBytes(xuid), xuidTestBytes(fromText));
  EXPECT_EQ(kXUIDTestClipId, xuidTestClipIdOf(fromText));
  EXPECT_TRUE(fromText.equals(xuid));
}

TEST(KVLXUIDTest, FortyOneCharacterClipIdRoundTrips) {
  const char clipId[] = "0123456789ABCeFGHIJKLMNOPQRSTUVWXYZ012345";
  ASSERT_EQ(41u, std::strlen(clipId));
  const char text[] = "AAAJawAxuSQwMTIzNDU2Nzg5QUJDZUZHSElKS0xNTk9QUVJTVFVWV1hZWjAxMjM0NQ==";
  // 41 characters give L = 8 + 41 = 49 (0x31); 49 bytes are 16 full groups of 3 plus one byte, so
  // the text is 17 groups, 68 characters ending in two padding signs.
  const KVL_XUID xuid(clipId, true);
  const std::vector<char> bytes = xuidTestBytes(xuid);
  EXPECT_EQ(xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x31, 0xB9, 0x24}, clipId), bytes);
  EXPECT_EQ(49, bytes[5]);
  EXPECT_EQ(text, xuidTestTextOf(xuid));
  EXPECT_EQ(68u, std::strlen(text));

  char binary[KVL_XUID::kXUIDSize];
  // Decoding the 68 characters fills the first 49 bytes and zeroes the other 31, matching the
  // built value byte for byte.
  KVL_XUID::toBinaryXUIDFormat(text, binary);
  EXPECT_EQ(bytes, std::vector<char>(binary, binary + sizeof(binary)));
  EXPECT_EQ(bytes, xuidTestBytes(KVL_XUID(text)));
}

TEST(KVLXUIDTest, ClipIdLengths) {
  // The longest accepted clip id gives L = 72, so 8 + kMaxClipIDLength = 72 and its payload ends 8
  // bytes before the end of the value.
  const std::string longest(KVL_XUID::kMaxClipIDLength, 'C');
  const KVL_XUID xuid(longest.c_str(), true);
  EXPECT_TRUE(xuid.isValid());
  EXPECT_EQ(72, xuidTestBytes(xuid)[5]);
  EXPECT_EQ(longest, xuidTestClipIdOf(xuid));

  // An empty clip id is accepted and gives L = 8, a head with no payload.
  const KVL_XUID empty("", true);
  EXPECT_TRUE(empty.isValid());
  EXPECT_EQ(8, xuidTestBytes(empty)[5]);

  // One character over kMaxClipIDLength throws 1029 from the constructor, while a null clip id
  // throws 1003.
  const std::string tooLong(KVL_XUID::kMaxClipIDLength + 1, 'C');
  EXPECT_EQ(1029, vimStatusOf([&] { KVL_XUID refused(tooLong.c_str(), true); }));
  EXPECT_EQ(1003, vimStatusOf([] { KVL_XUID refused(nullptr, true); }));
}

// ---- validity ----

// Values that are not valid XUIDs. Whatever the length byte claims, no copy
// from the value's payload is made (the sanitizer trees watch the decoded
// payload buffer).
TEST(KVLXUIDTest, InvalidValues) {
  const std::string id = kXUIDTestClipId;
  const std::string longPayload(72, 'P');
  // Rows cover a wrong CRC, the right CRC bytes in swapped order, non-zero bytes 0 and 4, a zero
  // vendor, and L below 8, above 72, or with its top bit set. Each row except the first two and
  // the last carries the CRC its bytes have, so only the rule named in the row fails. longPayload
  // fills the value out to all 80 bytes, so whatever length is claimed, bytes are there.
  const struct {
    const char* what;
    std::vector<char> value;
  } rows[] = {
      {"bad CRC", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x23, 0x85, 0xE7}, id)},
      {"CRC bytes swapped", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x23, 0xE6, 0x85}, id)},
      // Each with the CRC its bytes have.
      {"byte 0 not zero", xuidTestValue({0x01, 0x00, 0x09, 0x6B, 0x00, 0x23, 0x45, 0xCA}, id)},
      {"byte 4 not zero", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x01, 0x23, 0x45, 0x77}, id)},
      {"vendor 00 00 00", xuidTestValue({0x00, 0x00, 0x00, 0x00, 0x00, 0x23, 0x52, 0xD8}, id)},
      {"L 7", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x07, 0x15, 0xC2}, longPayload)},
      {"L 73", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x49, 0xB2, 0xC9}, longPayload)},
      {"L 80", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x50, 0x3E, 0x30}, longPayload)},
      // Negative as a signed byte: the CRC of no bytes is 0.
      {"L 0x80", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x80, 0x00, 0x00}, longPayload)},
      {"L 0xFF", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0xFF, 0x00, 0x00}, longPayload)},
      {"L 0", xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x00, 0x00, 0x00}, longPayload)},
      {"all zero", xuidTestValue({})},
  };
  // Each invalid value must keep its bytes for getXUID, report no clip id and no KVL or legacy
  // origin, refuse its text form with 1003, and stay invalid when copied, since a copy decodes its
  // bytes again.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const KVL_XUID xuid(row.value.data(), false);
    EXPECT_FALSE(xuid.isValid());
    EXPECT_FALSE(xuid.isFromKVL());
    EXPECT_FALSE(xuid.isALegacyClip());
    EXPECT_EQ("", xuidTestClipIdOf(xuid));
    EXPECT_EQ(row.value, xuidTestBytes(xuid));
    EXPECT_EQ(1003, vimStatusOf([&] { xuidTestTextOf(xuid); }));
    EXPECT_FALSE(KVL_XUID(xuid).isValid());
  }
}

TEST(KVLXUIDTest, OnlyTheFirstLBytesCount) {
  const std::vector<char> valid = xuidTestBytes(KVL_XUID(kXUIDTestClipId, true));
  const int length = valid[5];
  // L is byte 5, 35 for the test clip id. Flipping the low bit of any byte below 35, including
  // byte 5 itself and the CRC bytes 6 and 7, makes the value invalid. Flipping any of bytes 35 to
  // 79 leaves it valid with the same clip id and text.
  for (int i = 0; i < KVL_XUID::kXUIDSize; ++i) {
    SCOPED_TRACE(i);
    std::vector<char> changed = valid;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    const KVL_XUID xuid(changed.data(), false);
    EXPECT_EQ(i >= length, xuid.isValid());
    if (i >= length) {
      EXPECT_EQ(kXUIDTestClipId, xuidTestClipIdOf(xuid));
      EXPECT_EQ(kXUIDTestClipIdText, xuidTestTextOf(xuid));
    }
  }
}

TEST(KVLXUIDTest, ForeignVendorIsValidButNotOurs) {
  // Vendor bytes 0x12 0x34 0x56, L = 8 + 15 = 23 (0x17) and a matching CRC make a valid value that
  // is not from KVL, is neither a clip id nor a legacy clip, and still yields its payload as the
  // extracted clip id.
  const std::vector<char> value =
      xuidTestValue({0x00, 0x12, 0x34, 0x56, 0x00, 0x17, 0xC2, 0x2A}, "foreign-payload");
  const KVL_XUID xuid(value.data(), false);
  EXPECT_TRUE(xuid.isValid());
  EXPECT_FALSE(xuid.isFromKVL());
  EXPECT_FALSE(xuid.isClipID());
  EXPECT_FALSE(xuid.isALegacyClip());
  EXPECT_EQ("foreign-payload", xuidTestClipIdOf(xuid));
  // Only the 23 meaningful bytes are encoded: 7 full groups plus 2 bytes give 8 groups, 32
  // characters with one padding sign.
  EXPECT_EQ("ABI0VgAXwipmb3JlaWduLXBheWxvYWQ=", xuidTestTextOf(xuid));
}

// ---- text form ----

TEST(KVLXUIDTest, TextDecodingMoreThanAnXUIDIsRefused) {
  // These 108 characters decode to the bytes 1, 2, ..., 80, the most a value can hold, and the
  // loop checks each one.
  const std::string allEighty =
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1A=";
  char binary[KVL_XUID::kXUIDSize];
  KVL_XUID::toBinaryXUIDFormat(allEighty.c_str(), binary);
  for (int i = 0; i < KVL_XUID::kXUIDSize; ++i) {
    EXPECT_EQ(i + 1, binary[i]);
  }

  // Every row decodes to more than 80 bytes, for example 108 'A' give 81 and 112 give 84. Both
  // toBinaryXUIDFormat and the text constructor throw 1029. The output buffer, prefilled with
  // 0x5A, must come back untouched.
  const std::string rows[] = {
      std::string(108, 'A'),  // 81 bytes
      std::string(112, 'A'),
      std::string(KVL_XUID::kTextBufferSize - 1, 'Q'),
      std::string(4096, 'A'),
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text.size());
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(1029, vimStatusOf([&] { KVL_XUID::toBinaryXUIDFormat(text.c_str(), out); }));
    EXPECT_EQ(std::vector<char>(sizeof(out), 0x5A), std::vector<char>(out, out + sizeof(out)));
    EXPECT_EQ(1029, vimStatusOf([&] { KVL_XUID refused(text.c_str()); }));
  }
  // A null text throws 1003 rather than the 1029 of an overlong one.
  EXPECT_EQ(1003, vimStatusOf([] {
              char out[KVL_XUID::kXUIDSize];
              KVL_XUID::toBinaryXUIDFormat(nullptr, out);
            }));
}

TEST(KVLXUIDTest, ShortTextZeroesTheRest) {
  char out[KVL_XUID::kXUIDSize];
  std::memset(out, 0x5A, sizeof(out));
  // Four characters decode to the three bytes 00 00 09, and the other 77 output bytes are
  // overwritten with zeros. Neither this short value nor the empty text is a valid XUID.
  KVL_XUID::toBinaryXUIDFormat("AAAJ", out);
  EXPECT_EQ(xuidTestValue({0x00, 0x00, 0x09}), std::vector<char>(out, out + sizeof(out)));
  EXPECT_FALSE(KVL_XUID("AAAJ").isValid());
  EXPECT_FALSE(KVL_XUID("").isValid());
}

TEST(KVLXUIDTest, EncodingLengths) {
  const std::vector<char> value = xuidTestValue({0x00, 0x00, 0x09, 0x6B});
  char out[KVL_XUID::kTextBufferSize];
  // The return value is the text length: 4 bytes give 8 characters with two padding signs, 0 bytes
  // give an empty string, and 80 bytes give 108. A length above 80 or below 0 throws 1029, and a
  // null source throws 1003.
  EXPECT_EQ(8, KVL_XUID::toStringXUIDFormat(value.data(), out, 4));
  EXPECT_STREQ("AAAJaw==", out);
  EXPECT_EQ(0, KVL_XUID::toStringXUIDFormat(value.data(), out, 0));
  EXPECT_STREQ("", out);
  EXPECT_EQ(108, KVL_XUID::toStringXUIDFormat(value.data(), out, KVL_XUID::kXUIDSize));
  EXPECT_EQ(1029, vimStatusOf([&] { KVL_XUID::toStringXUIDFormat(value.data(), out, KVL_XUID::kXUIDSize + 1); }));
  EXPECT_EQ(1029, vimStatusOf([&] { KVL_XUID::toStringXUIDFormat(value.data(), out, -1); }));
  EXPECT_EQ(1003, vimStatusOf([&] { KVL_XUID::toStringXUIDFormat(nullptr, out, 0); }));
}

// ---- plain clip ids in place of an XUID ----

TEST(KVLXUIDTest, PlainClipIds) {
  // Each row puts text at the start of an otherwise zero value, which is never a valid XUID here.
  // isClipID needs a lowercase 'e' at index 13 and at least 14 characters; the longest row is 14 +
  // 50 = 64. getAsClipID returns the text whether or not isClipID holds.
  const struct {
    const char* what;
    std::string text;
    bool isClipID;
  } rows[] = {
      {"e at 13", "ABCDEFGHIJKLMeNOPQRSTUVWXYZ", true},
      {"e at 12", "ABCDEFGHIJKLeMNOPQRSTUVWXYZ", false},
      {"E at 13", "ABCDEFGHIJKLMENOPQRSTUVWXYZ", false},
      {"13 characters", "ABCDEFGHIJKLM", false},
      {"14 characters", "ABCDEFGHIJKLMe", true},
      {"64 characters", "ABCDEFGHIJKLMe" + std::string(50, 'x'), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<char> value(KVL_XUID::kXUIDSize, '\0');
    std::memcpy(value.data(), row.text.data(), row.text.size());
    const KVL_XUID xuid(value.data(), false);
    EXPECT_FALSE(xuid.isValid());
    EXPECT_EQ(row.isClipID, xuid.isClipID());
    char out[KVL_XUID::kClipIDBufferSize];
    xuid.getAsClipID(out);
    EXPECT_EQ(row.text, out);
  }
}

TEST(KVLXUIDTest, ValueWithoutATerminatorIsNoClipId) {
  // 'e' at 13, no NUL in the first 65 bytes.
  std::vector<char> value(KVL_XUID::kXUIDSize, 'x');
  value[13] = 'e';
  value[KVL_XUID::kClipIDBufferSize] = '\0';
  // With no terminator within the clip id buffer, isClipID is false and getAsClipID throws 1029.
  const KVL_XUID xuid(value.data(), false);
  EXPECT_FALSE(xuid.isClipID());
  char out[KVL_XUID::kClipIDBufferSize];
  EXPECT_EQ(1029, vimStatusOf([&] { xuid.getAsClipID(out); }));
}

// ---- clip types ----

TEST(KVLXUIDTest, ClipTypes) {
  // The 38-character head has 'e' at index 13, so the character at index 38 picks the type: '0'
  // typed plain, '1' binding, '2' nonbinding, '3' mapping. Any other character there, or none,
  // gives a plain clip. An id with no 'e' at 13, or shorter than 14, is no clip.
  const std::string head = "ABCDEFGHIJKLMeNOPQRSTUVWXYZ0123456789A";  // 38 characters
  ASSERT_EQ(38u, head.size());
  const struct {
    std::string clipId;
    KVL_ClipType type;
  } rows[] = {
      {"ABCDEFGHIJKLMxNOPQRSTUVWXYZ0123456789A1B", KVL_ClipType::kNotAClip},
      {"ABCDEFGHIJKLM", KVL_ClipType::kNotAClip},
      {"", KVL_ClipType::kNotAClip},
      {"ABCDEFGHIJKLMe", KVL_ClipType::kPlainClip},
      {kXUIDTestClipId, KVL_ClipType::kPlainClip},
      {head, KVL_ClipType::kPlainClip},
      {head + "0", KVL_ClipType::kTypedPlainClip},
      {head + "1", KVL_ClipType::kBindingClip},
      {head + "2B", KVL_ClipType::kNonbindingClip},
      {head + "3BCDEFGHIJKLMN", KVL_ClipType::kMappingClip},
      {head + "4B", KVL_ClipType::kPlainClip},
      {head + "/B", KVL_ClipType::kPlainClip},
      {head + "eB", KVL_ClipType::kPlainClip},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clipId);
    EXPECT_EQ(row.type, KVL_XUID::getClipType(row.clipId.c_str()));
  }
  // A null id gives kNotAClip instead of throwing.
  EXPECT_EQ(KVL_ClipType::kNotAClip, KVL_XUID::getClipType(nullptr));
}

TEST(KVLXUIDTest, SetClipType) {
  const std::string head = "ABCDEFGHIJKLMeNOPQRSTUVWXYZ0123456789A";
  // setClipType writes the type's digit over index 38 whatever was there, so '7' becomes '0'. It
  // leaves the id as it is for kPlainClip and kNotAClip, for an id of only 38 characters whose
  // terminator sits at index 38, for an id with no 'e' at 13, and for the empty string.
  const struct {
    std::string clipId;
    KVL_ClipType type;
    std::string expected;
  } rows[] = {
      {head + "7B", KVL_ClipType::kTypedPlainClip, head + "0B"},
      {head + "0B", KVL_ClipType::kBindingClip, head + "1B"},
      {head + "1B", KVL_ClipType::kNonbindingClip, head + "2B"},
      {head + "1", KVL_ClipType::kMappingClip, head + "3"},
      {head + "2B", KVL_ClipType::kPlainClip, head + "2B"},
      {head + "2B", KVL_ClipType::kNotAClip, head + "2B"},
      {head, KVL_ClipType::kBindingClip, head},
      {"ABCDEFGHIJKLMxNOPQRSTUVWXYZ0123456789A0B", KVL_ClipType::kBindingClip,
       "ABCDEFGHIJKLMxNOPQRSTUVWXYZ0123456789A0B"},
      {"", KVL_ClipType::kBindingClip, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clipId + " " + std::to_string(static_cast<int>(row.type)));
    std::vector<char> clipId(row.clipId.begin(), row.clipId.end());
    clipId.push_back('\0');
    KVL_XUID::setClipType(clipId.data(), row.type);
    EXPECT_EQ(row.expected, clipId.data());
  }
  // A null id must only return; the test expects no throw.
  KVL_XUID::setClipType(nullptr, KVL_ClipType::kBindingClip);
}

TEST(KVLXUIDTest, LegacyClips) {
  const std::string head = "ABCDEFGHIJKLMeNOPQRSTUVWXYZ0123456789A";
  // A plain clip id and a typed plain one ('0' at index 38) count as legacy. Binding, nonbinding
  // and mapping ids do not, nor does an id without 'e' at index 13.
  const struct {
    std::string clipId;
    bool legacy;
  } rows[] = {
      {kXUIDTestClipId, true},        {head + "0B", true}, {head + "1B", false},
      {head + "2B", false},           {head + "3B", false}, {"ABCDEFGHIJKLMxNOP", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clipId);
    EXPECT_EQ(row.legacy, KVL_XUID(row.clipId.c_str(), true).isALegacyClip());
  }
}

// ---- equality ----

TEST(KVLXUIDTest, Equals) {
  const std::vector<char> valid = xuidTestBytes(KVL_XUID(kXUIDTestClipId, true));
  std::vector<char> validWithTail = valid;
  validWithTail[79] = 'T';
  const std::vector<char> other = xuidTestBytes(KVL_XUID("ABCDEFGHIJKLMeNOPQRSTUVWXYY", true));
  const std::vector<char> clipId = xuidTestValue({}, kXUIDTestClipId);
  std::vector<char> clipIdWithTail = clipId;
  clipIdWithTail[79] = 'T';
  const std::vector<char> otherClipId = xuidTestValue({}, "ABCDEFGHIJKLMeNOPQRSTUVWXYY");
  const std::vector<char> badCRC = xuidTestValue({0x00, 0x00, 0x09, 0x6B, 0x00, 0x23, 0x85, 0xE7}, kXUIDTestClipId);
  std::vector<char> badCRCWithTail = badCRC;
  badCRCWithTail[79] = 'T';
  // Equality follows the kind of value. Valid XUIDs compare their first L bytes, so a changed byte
  // 79 is ignored. Plain clip ids compare as text, so bytes after the terminator are ignored.
  // Invalid values compare all 80 bytes. In these rows values of different kinds are unequal, and
  // each row is checked both ways round.
  const struct {
    const char* what;
    const std::vector<char>& a;
    const std::vector<char>& b;
    bool equal;
  } rows[] = {
      {"same XUID", valid, valid, true},
      {"bytes after L differ", valid, validWithTail, true},
      {"other clip id", valid, other, false},
      {"XUID and its clip id", valid, clipId, false},
      {"XUID and an invalid value", valid, badCRC, false},
      {"same clip id text", clipId, clipIdWithTail, true},
      {"other clip id text", clipId, otherClipId, false},
      {"clip id and an invalid value", clipId, badCRC, false},
      {"same invalid value", badCRC, badCRC, true},
      {"invalid values differing after L", badCRC, badCRCWithTail, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const KVL_XUID a(row.a.data(), false);
    const KVL_XUID b(row.b.data(), false);
    EXPECT_EQ(row.equal, a.equals(b));
    EXPECT_EQ(row.equal, b.equals(a));
  }
}

TEST(KVLXUIDTest, CopiesDecodeAgain) {
  const KVL_XUID original(kXUIDTestClipId, true);
  const KVL_XUID copy(original);
  EXPECT_TRUE(copy.isValid());
  EXPECT_TRUE(copy.isFromKVL());
  EXPECT_EQ(kXUIDTestClipId, xuidTestClipIdOf(copy));
  EXPECT_TRUE(copy.equals(original));

  const std::vector<char> clipId = xuidTestValue({}, kXUIDTestClipId);
  const KVL_XUID plain(clipId.data(), false);
  KVL_XUID assigned(original);
  // Assignment replaces the decoded state as well: after taking a plain clip id value, the object
  // is invalid, reports isClipID and extracts no clip id.
  assigned = plain;
  EXPECT_FALSE(assigned.isValid());
  EXPECT_TRUE(assigned.isClipID());
  EXPECT_EQ("", xuidTestClipIdOf(assigned));
}

}  // namespace
