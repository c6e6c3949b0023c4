/*
 * Checks how clip IDs convert, in both directions, between their text form and a packed canonical
 * form, and how each direction refuses malformed input. The text form uses the symbols 0-9 and
 * A-V, with a type symbol at kContentAddressTypeIndex. The helpers build test texts and run each
 * conversion on prefilled buffers: 0xAA bytes for the canonical form and 'x' characters for the
 * text. Any byte a call writes beyond what it should therefore shows in the result. Every refusal
 * raises -10006 with the message listed. The last tests reach the symbol helpers and the check on
 * mutable attribute names.
 */
#include "KQClipIDAPI.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "APITestSupport.h"

using apitest::Failure;
using apitest::failureOf;

namespace {

typedef std::vector<unsigned char> Canonical;

// A text of length characters: the symbol fill everywhere, 'e' at the type
// position.
std::string clipID(int length, char fill) {
  std::string text(static_cast<size_t>(length), fill);
  // Every test ID has 'e' at the type index, the only type these tests accept; 'x' or 'E' there is
  // refused.
  text[kContentAddressTypeIndex] = 'e';
  return text;
}

Canonical canonicalOf(const std::string& text) {
  Canonical canonical(kContentAddressCanonicalSize, 0xAA);
  _KQClipID_GetCanonicalFormat(text.c_str(), canonical.data());
  return canonical;
}

std::string textOf(const Canonical& canonical) {
  char text[kContentAddressTextSize + 1];
  memset(text, 'x', sizeof text);
  _KQClipID_GetStringFormat(canonical.data(), text);
  // The byte at kContentAddressTextSize keeps its 'x', so the text and its terminator fit within
  // that many bytes.
  EXPECT_EQ('x', text[kContentAddressTextSize]);
  return text;
}

TEST(KQClipIDAPITest, CanonicalFormPacksFiveBitsPerCharacterFromTheLastByteDown) {
  // Every other symbol is 0, so only the type slot sets bits: 'e' is 4, and shifted by 2 into byte
  // 32 it reads 0x10.
  Canonical zeros = canonicalOf(clipID(27, '0'));
  Canonical expected(kContentAddressCanonicalSize, 0);
  expected[32] = 0x10;  // 'e' is 4 in slot 13
  EXPECT_EQ(expected, zeros);

  // Symbols 1 and 2 open the bit string with 00001 00010.
  std::string ones12 = clipID(27, '0');
  ones12[0] = '1';
  ones12[1] = '2';
  Canonical ones = canonicalOf(ones12);
  // The first symbols fill the last byte from its top bit down. 00001 followed by 000 makes byte
  // 40 read 0x08, and the remaining 10 land in the top two bits of byte 39, 0x80 under the mask.
  EXPECT_EQ(0x08, ones[40]);
  EXPECT_EQ(0x80, ones[39] & 0xC0);

  Canonical longest = canonicalOf(clipID(64, 'V'));
  // 64 symbols of 5 bits make 320 bits, exactly bytes 40 down to 1. With every symbol 'V' (31, all
  // ones), both ends read 0xFF while byte 0 holds the checked value 37.
  EXPECT_EQ(37, longest[0]);
  EXPECT_EQ(0xFF, longest[40]);
  EXPECT_EQ(0xFF, longest[1]);
}

TEST(KQClipIDAPITest, TextsSurviveTheRoundTrip) {
  const std::string texts[] = {
      clipID(27, '0'), "ABCDEFGHIJKLMeNOPQRSTUV0123", "B0JUI7IC500CGe74VV151UJV5MMHR0M6UAI1K4C", clipID(63, 'K'),
      clipID(64, 'V'),
  };
  for (const std::string& text : texts) {
    // Covers the shortest accepted length 27, the longest 64 and mixed texts; each must come back
    // unchanged.
    EXPECT_EQ(text, textOf(canonicalOf(text)));
  }
}

TEST(KQClipIDAPITest, TextsThatAreNotClipIDsAreRefused) {
  const char* notValid = "String formatted content address is not valid";
  std::string lower = clipID(27, 'A');
  lower[3] = 'a';
  std::string blob = clipID(27, '0');
  blob[kContentAddressTypeIndex] = 'x';
  std::string upperType = clipID(27, '0');
  upperType[kContentAddressTypeIndex] = 'E';
  std::string beyondAlphabet = clipID(27, 'W');
  std::string shortest = clipID(26, '0');
  std::string valid = clipID(27, '0');
  // Would pack past the canonical form.
  std::string over = clipID(65, '0');
  // 65 symbols need 325 bits, more than the 320 available, and 90 need more still. 26 symbols is
  // one short of the shortest accepted length.
  std::string farOver = clipID(90, '0');
  unsigned char canonical[kContentAddressCanonicalSize];
  struct Case {
    const char* text;
    unsigned char* canonical;
    const char* message;
  } cases[] = {
      {nullptr, canonical, "String formatted content address is NULL"},
      {"", canonical, notValid},
      {shortest.c_str(), canonical, notValid},
      {lower.c_str(), canonical, notValid},
      {blob.c_str(), canonical, notValid},
      {upperType.c_str(), canonical, notValid},
      {beyondAlphabet.c_str(), canonical, notValid},
      {over.c_str(), canonical, notValid},
      {farOver.c_str(), canonical, notValid},
      {valid.c_str(), nullptr, "Storage for canonical formatted content address is NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((Failure{-10006, c.message, ""}), failureOf([&] { _KQClipID_GetCanonicalFormat(c.text, c.canonical); }))
        << (c.text != nullptr ? c.text : "NULL");
  }
}

TEST(KQClipIDAPITest, CanonicalFormsThatAreNotClipIDsAreRefused) {
  Canonical unknown = canonicalOf(clipID(27, '0'));
  // 0x40 in byte 0 is reported as an unknown format, a different message from the invalid ones.
  unknown[0] = 0x40;
  Canonical blob = canonicalOf(clipID(27, '0'));
  blob[32] = 0x17 << 2;  // 'x' in slot 13
  // Lengths 65 to 90 exist in the length byte but not as clip IDs.
  Canonical tooLong = canonicalOf(clipID(64, 'V'));
  // Only byte 0 differs from a valid ID. Both 38 and 63 are refused as not valid rather than as
  // unknown.
  tooLong[0] = 38;
  Canonical longest = canonicalOf(clipID(64, 'V'));
  longest[0] = 63;
  Canonical valid = canonicalOf(clipID(27, '0'));
  char text[kContentAddressTextSize];
  struct Case {
    const unsigned char* canonical;
    char* text;
    const char* message;
  } cases[] = {
      {nullptr, text, "Canonical formatted content address is NULL"},
      {unknown.data(), text, "Unknown Canonical format"},
      {blob.data(), text, "Canonical formatted content address is not valid"},
      {tooLong.data(), text, "Canonical formatted content address is not valid"},
      {longest.data(), text, "Canonical formatted content address is not valid"},
      {valid.data(), nullptr, "Storage for string formatted content address is NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((Failure{-10006, c.message, ""}), failureOf([&] { _KQClipID_GetStringFormat(c.canonical, c.text); }))
        << c.message;
  }
}

TEST(KQClipIDAPITest, UnpackingNeverWritesPastTheTextBuffer) {
  Canonical canonical(kContentAddressCanonicalSize, 0xFF);
  char text[kContentAddressTextSize + 8];
  memset(text, 'x', sizeof text);
  // Even an all-0xFF input yields exactly 64 characters and leaves the 8 bytes after
  // kContentAddressTextSize untouched.
  convert_bin_to_str(canonical.data(), text);
  EXPECT_EQ(64u, strlen(text));
  EXPECT_EQ(std::string(8, 'x'), std::string(text + kContentAddressTextSize, 8));
}

TEST(KQClipIDAPITest, SymbolsAndTheirValues) {
  EXPECT_TRUE(char_is_valid('0') && char_is_valid('9') && char_is_valid('A') && char_is_valid('V'));
  EXPECT_FALSE(char_is_valid('W') || char_is_valid('a') || char_is_valid('e') || char_is_valid(0));
  EXPECT_EQ(31, char_to_bits('V'));
  // char_to_bits maps a character outside the alphabet to 0, and bits_to_char maps 32, outside 0
  // to 31, to 0. 'e' fails char_is_valid although it is the type symbol.
  EXPECT_EQ(0, char_to_bits('w'));
  EXPECT_EQ('A', bits_to_char(10));
  EXPECT_EQ(0, bits_to_char(32));
}

TEST(KQClipIDAPITest, MutableAttributeNames) {
  struct Case {
    const char* name;
    unsigned char allowHold;
    bool valid;
  } cases[] = {
      {"vclipdescription.retention.hold", 1, true},
      {"vclipdescription.retention.hold", 0, false},
      {"VCLIPDESCRIPTION.RETENTION.HOLD", 1, false},
      {"VCLIPDESCRIPTION.RETENTION.PERIOD", 1, false},
      {"vclipdescription.retention.period", 0, false},
      {"vclipdescription.retentionx", 0, true},
      {"vclipdescription.retention", 0, true},
      {"owner", 0, true},
      {nullptr, 1, false},
  };
  for (const Case& c : cases) {
    // Per the rows, the hold name passes only in lower case and only when allowHold is 1. The
    // period name never passes, other names under the prefix pass, and a null name fails.
    EXPECT_EQ(c.valid, valid_mutable_attribute(c.name, c.allowHold))
        << (c.name != nullptr ? c.name : "NULL") << " " << int(c.allowHold);
  }
}

}  // namespace
