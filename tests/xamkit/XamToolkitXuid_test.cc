// The toolkit's XUID conversions and CRC check, against vectors computed
// apart from this code (CRC-16/ARC and RFC 4648 base64 of a reference
// implementation), through the application's entry points and the functions
// they forward to. Buffers are exactly as large as the interface promises and
// live on the heap, so that a write or read past them stops an ASan run.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "xam_toolkit.h"

namespace {

const size_t kXuidSize = XAMKIT_XUID_SIZE;
const size_t kStringSize = XAMKIT_STRING_SIZE;
const char kUntouched = static_cast<char>(0xA5);

// 80 bytes: head, then zeros.
template <size_t N>
std::string xuidOf(const char (&head)[N]) {
  std::string bytes(head, N - 1);
  bytes.resize(kXuidSize, '\0');
  return bytes;
}

std::string withByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// This system's vendor (00 09 6B), L = 35, CRC 85 E6, and a clip id as payload.
const std::string kClipXuid = xuidOf("\x00\x00\x09\x6b\x00\x23\x85\xe6"
                                     "ABCDEFGHIJKLMeNOPQRSTUVWXYZ");
const char kClipText[] = "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVo=";
// Byte 0 = 1, vendor 12 34 56, byte 4 = 7, L = 11, CRC A5 12, payload "xyz":
// only the CRC counts here.
const std::string kForeignXuid = xuidOf("\x01\x12\x34\x56\x07\x0b\xa5\x12"
                                        "xyz");
const char kForeignText[] = "ARI0VgcLpRJ4eXo=";
// This system's vendor and nothing more: L = 8, CRC 92 A4.
const std::string kHeaderXuid = xuidOf("\x00\x00\x09\x6b\x00\x08\x92\xa4");
const char kHeaderText[] = "AAAJawAIkqQ=";
// The same vendor with an L that stops short of the CRC, and the CRC of
// those bytes (bytes 6 and 7 taken as zero): L = 7, CRC 15 C2; L = 6, CRC
// 42 F2. The text of the 7 bytes, as a toolkit that took them wrote it.
const std::string kLength7Xuid = xuidOf("\x00\x00\x09\x6b\x00\x07\x15\xc2");
const std::string kLength6Xuid = xuidOf("\x00\x00\x09\x6b\x00\x06\x42\xf2");
const char kLength7Text[] = "AAAJawAHFQ==";
// The clip XUID with its byte 9 changed and the CRC left as it was.
const std::string kWrongCrcXuid = withByte(kClipXuid, 9, 'C');
const char kWrongCrcText[] = "AAAJawAjheZBQ0NERUZHSElKS0xNZU5PUFFSU1RVVldYWVo=";
// All 80 bytes of the clip XUID, and the same with one byte more.
const char kEightyByteText[] =
    "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const char kEightyOneByteText[] =
    "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB";

// The application's entry points and the functions they forward to.
struct XuidEntries {
  const char* name;
  int (*toString)(const char*, char*);
  int (*toBinary)(const char*, char*);
  int (*isValid)(const char*, unsigned char*);
};
const XuidEntries kXuidEntries[] = {
    {"XAMToolkit", XAMToolkit_XUIDtoString, XAMToolkit_StringtoXUID, XAMToolkit_IsValidXUID},
    {"XUID", XUID_ToString, XUID_ToBinary, XUID_IsValid},
};

std::vector<char> heapCopy(const std::string& bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

TEST(XamToolkitXuid, BinaryToTextAndTheCrcCheck) {
  const struct {
    const char* label;
    std::string xuid;
    int status;
    const char* text;  // when status is 0
  } rows[] = {
      {"this system's XUID", kClipXuid, 0, kClipText},
      {"a foreign vendor with reserved bytes set", kForeignXuid, 0, kForeignText},
      {"a byte after L changed", withByte(kClipXuid, 40, 'x'), 0, kClipText},
      {"the header alone, L = 8", kHeaderXuid, 0, kHeaderText},
      // Too short to hold the CRC, even where it matches.
      {"L = 7 with its CRC", kLength7Xuid, XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"L = 6 with its CRC", kLength6Xuid, XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"no bytes that count, all zero", std::string(kXuidSize, '\0'), XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"a wrong CRC", kWrongCrcXuid, XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"a changed vendor", withByte(kClipXuid, 3, 0x6c), XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"L = 81", withByte(kClipXuid, 5, 81), XAMKIT_BAD_XUID_FORMAT, nullptr},
      {"L = 0x80, negative", withByte(kClipXuid, 5, static_cast<char>(0x80)), XAMKIT_BAD_XUID_FORMAT, nullptr},
  };
  for (const XuidEntries& entries : kXuidEntries) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(entries.name) + ": " + row.label);
      std::vector<char> xuid = heapCopy(row.xuid);
      std::vector<char> text(kStringSize, kUntouched);
      unsigned char valid = 0xA5;
      EXPECT_EQ(0, entries.isValid(xuid.data(), &valid));
      EXPECT_EQ(row.status == 0 ? 1 : 0, valid);
      EXPECT_EQ(row.status, entries.toString(xuid.data(), text.data()));
      if (row.status == 0) {
        EXPECT_STREQ(row.text, text.data());
      } else {
        EXPECT_EQ(std::vector<char>(kStringSize, kUntouched), text);
      }
    }
  }
}

TEST(XamToolkitXuid, TextToBinary) {
  const std::string untouched(kXuidSize, kUntouched);
  const struct {
    const char* label;
    const char* text;
    int status;
    std::string xuid;
  } rows[] = {
      {"this system's XUID", kClipText, 0, kClipXuid},
      {"blanks, tabs and line breaks between", "AAAJawAj heZBQkNE\nRUZHSElK\r\nS0xNZU5P\tUFFSU1RVVldYWVo=\n", 0,
       kClipXuid},
      {"no padding", "AAAJawAjheZBQkNERUZHSElKS0xNZU5PUFFSU1RVVldYWVo", 0, kClipXuid},
      {"a foreign vendor with reserved bytes set", kForeignText, 0, kForeignXuid},
      {"all 80 bytes", kEightyByteText, 0, kClipXuid},
      {"the header alone", kHeaderText, 0, kHeaderXuid},
      // Fewer than 8 bytes cannot hold the CRC.
      {"empty", "", XAMKIT_BAD_XUID_FORMAT, std::string(kXuidSize, '\0')},
      {"one zero byte", "AA==", XAMKIT_BAD_XUID_FORMAT, std::string(kXuidSize, '\0')},
      // The CRC's low byte is not among them.
      {"7 bytes whose L is 7", kLength7Text, XAMKIT_BAD_XUID_FORMAT, withByte(kLength7Xuid, 7, 0)},
      // The decoded bytes stay, so the application can see what it sent.
      {"a wrong CRC", kWrongCrcText, XAMKIT_BAD_XUID_FORMAT, kWrongCrcXuid},
      {"81 bytes", kEightyOneByteText, XAMKIT_BAD_XUID_FORMAT, untouched},
  };
  for (const XuidEntries& entries : kXuidEntries) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(entries.name) + ": " + row.label);
      std::vector<char> xuid(kXuidSize, kUntouched);
      EXPECT_EQ(row.status, entries.toBinary(row.text, xuid.data()));
      EXPECT_EQ(heapCopy(row.xuid), xuid);
    }
  }
}

TEST(XamToolkitXuid, NullArgumentsAreInvalidParameters) {
  std::vector<char> xuid = heapCopy(kClipXuid);
  std::vector<char> text(kStringSize, kUntouched);
  unsigned char flag = 0xA5;
  for (const XuidEntries& entries : kXuidEntries) {
    SCOPED_TRACE(entries.name);
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.isValid(nullptr, &flag));
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.isValid(xuid.data(), nullptr));
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.toString(nullptr, text.data()));
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.toString(xuid.data(), nullptr));
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.toBinary(nullptr, xuid.data()));
    EXPECT_EQ(XAMKIT_INVALID_PARAM, entries.toBinary(kClipText, nullptr));
  }
  EXPECT_EQ(0xA5, flag);
  EXPECT_EQ(std::vector<char>(kStringSize, kUntouched), text);
  EXPECT_EQ(heapCopy(kClipXuid), xuid);
}

TEST(XamToolkitXuid, CrcVectors) {
  const std::string header = withByte(withByte(kClipXuid, 6, 0), 7, 0).substr(0, 35);
  const struct {
    std::string data;
    uint16_t crc;
  } rows[] = {
      {"123456789", 0xBB3D},
      {"", 0},
      {header, 0x85E6},
  };
  for (const auto& row : rows) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.data.data());
    const int length = static_cast<int>(row.data.size());
    EXPECT_EQ(row.crc, crcFast(bytes, length)) << row.data;
    EXPECT_EQ(row.crc, crcSlow(bytes, length)) << row.data;
  }
  EXPECT_EQ(0, crcFast(reinterpret_cast<const unsigned char*>("123"), -1));
  // Ready before anything asks for it; crcInit changes nothing.
  EXPECT_EQ(0x8005, crcTable[1]);
  EXPECT_EQ(0x0202, crcTable[255]);
  crcInit();
  EXPECT_EQ(0x8005, crcTable[1]);

  const struct {
    uint32_t value;
    int bits;
    uint32_t reflected;
  } reflections[] = {
      {0x01, 8, 0x80}, {0x1234, 16, 0x2C48}, {0xFF01, 8, 0x80}, {0x1, 32, 0x80000000}, {0x1, 40, 0x80000000},
      {0x1, 0, 0},
  };
  for (const auto& row : reflections) {
    EXPECT_EQ(row.reflected, reflect(row.value, row.bits)) << row.value << " " << row.bits;
  }
}

TEST(XamToolkitXuid, Base64Vectors) {
  // Both ways.
  const struct {
    std::string bytes;
    const char* text;
  } pairs[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& pair : pairs) {
    std::vector<char> text(strlen(pair.text) + 1, kUntouched);
    int textLength = -1;
    base64_encode(reinterpret_cast<const unsigned char*>(pair.bytes.data()), static_cast<int>(pair.bytes.size()),
                  text.data(), &textLength);
    EXPECT_EQ(std::string(pair.text), std::string(text.data(), static_cast<size_t>(textLength)));
    EXPECT_EQ(kUntouched, text.back()) << "no NUL is written";

    std::vector<unsigned char> bytes(pair.bytes.size() + 1, 0xA5);
    int length = -1;
    base64_decode(pair.text, static_cast<int>(strlen(pair.text)), bytes.data(), &length);
    EXPECT_EQ(pair.bytes, std::string(bytes.begin(), bytes.begin() + length)) << pair.text;
    EXPECT_EQ(0xA5, bytes.back()) << pair.text;
  }

  // Decoding only: characters outside the alphabet are skipped, "=" too.
  const struct {
    const char* text;
    std::string bytes;
  } decodings[] = {
      {"Zm9v\r\nYmFy", "foobar"}, {" Z m 9 v ", "foo"}, {"Zm=9v", "foo"}, {"Zg", "f"},
      {"Zm9vY", "foo"},           {"Z", ""},            {"*!=", ""},
  };
  for (const auto& row : decodings) {
    std::vector<unsigned char> bytes(row.bytes.size() + 1, 0xA5);
    int length = -1;
    base64_decode(row.text, static_cast<int>(strlen(row.text)), bytes.data(), &length);
    EXPECT_EQ(row.bytes, std::string(bytes.begin(), bytes.begin() + length)) << row.text;
    EXPECT_EQ(0xA5, bytes.back()) << row.text;
  }
}

}  // namespace
