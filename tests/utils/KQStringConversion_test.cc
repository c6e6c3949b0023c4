/*
 * Tests the text helpers of KQStringConversion. toString and removePercent return texts that live
 * in a shared ring of kRingSize bytes, whose pieces getStaticMemoryReference hands out in turn and
 * reuses once it wraps. stringToKQLong parses decimal text and throws KQParameterException on bad
 * input. The convert_to_* calls write into caller arrays, cut to a size and terminated. The
 * convert_from_* calls return new UTF-8 texts that the caller frees with kq_free. The file also
 * checks UTF-8 validation, get_length and the masking of secrets in connection strings.
 */
#include "KQStringConversion.h"

#include "KQException.h"
#include "KQStringBuffer.h"
#include "kqos.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// The ring's size drives the wrap and overflow cases below; using the constant keeps them true if
// the size changes.
const int kRing = KQStringConversion::kRingSize;

// GetTraceString returns an allocated text that kq_free releases; a null result becomes "" so that
// EXPECT_EQ can compare it.
std::string conversionTraceOf(const KQException& e) {
  char* trace = e.GetTraceString("<");
  std::string text = trace != nullptr ? trace : "";
  kq_free(trace);
  return text;
}

std::string conversionMessageOf(const KQException& e) {
  char* message = e.GetMessageString();
  std::string text = message != nullptr ? message : "";
  kq_free(message);
  return text;
}

TEST(KQStringConversionTest, ValuesBecomeTexts) {
  const KQLong minimum = LLONG_MIN;
  const KQStringBuffer buffer("in a buffer");
  // With no argument, or with a null pointer of any supported type, the conversion yields the
  // literal "NULL".
  EXPECT_STREQ("NULL", KQStringConversion::toString());
  EXPECT_STREQ("NULL", KQStringConversion::toString(static_cast<const char*>(nullptr)));
  EXPECT_STREQ("text", KQStringConversion::toString("text"));
  EXPECT_STREQ("text", KQStringConversion::toString("text", KQLong(7)));
  EXPECT_STREQ("in a buffer", KQStringConversion::toString(&buffer));
  EXPECT_STREQ("NULL", KQStringConversion::toString(static_cast<const KQBasicStringBuffer*>(nullptr)));
  // An unsigned char is read as a flag: any nonzero value, here 2, gives "true".
  EXPECT_STREQ("true", KQStringConversion::toString(static_cast<unsigned char>(2)));
  EXPECT_STREQ("false", KQStringConversion::toString(static_cast<unsigned char>(0)));
  EXPECT_STREQ("-5", KQStringConversion::toString(static_cast<short>(-5)));
  EXPECT_STREQ("0", KQStringConversion::toString(0));
  EXPECT_STREQ("-9223372036854775808", KQStringConversion::toString(KQLong(LLONG_MIN)));
  EXPECT_STREQ("9223372036854775807", KQStringConversion::toString(KQLong(LLONG_MAX)));
  EXPECT_STREQ("-9223372036854775808", KQStringConversion::toString(&minimum));
  EXPECT_STREQ("NULL", KQStringConversion::toString(static_cast<const KQLong*>(nullptr)));
}

// With flag 1 an array becomes a byte text, one low byte per element up to a zero element. With
// flag 0 it becomes the decimal text of its first element.
TEST(KQStringConversionTest, ArraysBecomeByteTextsOrTheirFirstNumber) {
  const unsigned short units[] = {0x141, 'b', 0xFFFF, 0};
  const short shorts[] = {-5, 'x', 0};
  const int ints[] = {-70000, 'y', 0};
  // The low byte of U+1F600 is zero and ends the text.
  const wchar_t wide[] = {L'w', 0x1F600, 0, L'w', 0x1E9, 0};
  // 0x141 keeps its low byte 0x41 ('A') and 0xFFFF keeps 0xFF; the zero element ends the text.
  EXPECT_EQ("Ab\xFF", std::string(KQStringConversion::toString(units, 1)));
  // 0x141 is 321 in decimal; only the first element counts.
  EXPECT_STREQ("321", KQStringConversion::toString(units, 0));
  EXPECT_STREQ("65535", KQStringConversion::toString(units + 2, 0));
  // -5 is 0xFFFB as a short, so its low byte is 0xFB.
  EXPECT_EQ("\xFBx", std::string(KQStringConversion::toString(shorts, 1)));
  EXPECT_STREQ("-5", KQStringConversion::toString(shorts, 0));
  EXPECT_STREQ("-70000", KQStringConversion::toString(ints, 0));
  // -70000 is 0xFFFEEE90 in 32 bits, so its low byte is 0x90.
  EXPECT_EQ("\x90y", std::string(KQStringConversion::toString(ints, 1)));
  EXPECT_STREQ("w", KQStringConversion::toString(wide));
  // 0x1E9 keeps only its low byte 0xE9.
  EXPECT_EQ("w\xE9", std::string(KQStringConversion::toString(wide + 3)));
  EXPECT_STREQ("NULL", KQStringConversion::toString(static_cast<const int*>(nullptr), 1));
  EXPECT_STREQ("NULL", KQStringConversion::toString(static_cast<const wchar_t*>(nullptr)));
}

// LLONG_MIN is the longest text, 20 characters plus the terminator, so it checks that
// kKQLongTextSize is large enough.
TEST(KQStringConversionTest, KQLongToStringWritesEveryDigit) {
  const struct {
    KQLong value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {10, "10"},
               {-1, "-1"},
               {1000000000000LL, "1000000000000"},
               {LLONG_MAX, "9223372036854775807"},
               {LLONG_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) {
    char out[KQStringConversion::kKQLongTextSize];
    KQStringConversion::KQLongToString(c.value, out);
    EXPECT_STREQ(c.text, out);
  }
}

// partial 1 accepts text after the digits, and partial 0 needs the digits to end the text. Null,
// empty, blank or sign-only input gives 0 without throwing. Leading zeros do not count toward the
// range.
TEST(KQStringConversionTest, StringToKQLongReadsDecimalNumbers) {
  const struct {
    const char* text;
    unsigned char partial;
    KQLong value;
  } cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"  42", 0, 42},
      {"\t\n-7", 0, -7},
      {"+5", 0, 5},
      {"-", 0, 0},
      {"   ", 0, 0},
      {"12abc", 1, 12},
      {"12 ", 1, 12},
      {"\xC3"
       "12",
       0, 12},
      {"9223372036854775807", 0, LLONG_MAX},
      {"-9223372036854775808", 0, LLONG_MIN},
      {"0009223372036854775807", 0, LLONG_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, KQStringConversion::stringToKQLong(c.text, c.partial)) << (c.text ? c.text : "(null)");
  }
}

// Overflow is refused even with partial 1. For example, 18446744073709551617 is 2^64 + 1, which
// would wrap to 1 in 64 bits. The trace records the text and the flag as false or true.
TEST(KQStringConversionTest, StringToKQLongRefusesTrailingTextAndOutOfRangeNumbers) {
  const struct {
    const char* text;
    unsigned char partial;
    const char* trace;
  } cases[] = {
      {"12abc", 0, "KQStringConversion::stringToKQLong(12abc,false)"},
      {"12 ", 0, "KQStringConversion::stringToKQLong(12 ,false)"},
      {"--5", 0, "KQStringConversion::stringToKQLong(--5,false)"},
      {"9223372036854775808", 0, "KQStringConversion::stringToKQLong(9223372036854775808,false)"},
      {"-9223372036854775809", 0, "KQStringConversion::stringToKQLong(-9223372036854775809,false)"},
      {"18446744073709551617", 1, "KQStringConversion::stringToKQLong(18446744073709551617,true)"},
      {"99999999999999999999x", 1, "KQStringConversion::stringToKQLong(99999999999999999999x,true)"},
  };
  for (const auto& c : cases) {
    try {
      KQStringConversion::stringToKQLong(c.text, c.partial);
      ADD_FAILURE() << c.text;
    } catch (KQParameterException& e) {
      EXPECT_EQ("Not a valid KQLong value", conversionMessageOf(e)) << c.text;
      EXPECT_EQ(c.trace, conversionTraceOf(e));
    }
  }
}

TEST(KQStringConversionTest, RemovePercentDoublesPercentSignsAndCutsLongTexts) {
  EXPECT_STREQ("NULL", KQStringConversion::removePercent(nullptr));
  EXPECT_STREQ("100%%", KQStringConversion::removePercent("100%"));
  EXPECT_STREQ("a%%%%b", KQStringConversion::removePercent("a%%b"));
  EXPECT_STREQ("plain", KQStringConversion::removePercent("plain"));

  // Long inputs keep their first 999 input characters, and each '%' among them is doubled. So
  // earlyP gives 10 + 2 + 988 = 1000 output characters, while plain and lateP give 999.
  const std::string cut = std::string(999, 'x') + "...<truncated>";
  const std::string plain(3000, 'x');
  std::string lateP(3000, 'x');
  lateP[1500] = '%';
  std::string earlyP(3000, 'x');
  earlyP[10] = '%';
  std::string atLimit(2048, '%');
  EXPECT_EQ(cut, KQStringConversion::removePercent(plain.c_str()));
  EXPECT_EQ(cut, KQStringConversion::removePercent(lateP.c_str()));
  EXPECT_EQ(std::string(10, 'x') + "%%" + std::string(988, 'x') + "...<truncated>",
            KQStringConversion::removePercent(earlyP.c_str()));
  // An input of 2048 characters is not cut, even though doubling makes it 4096.
  EXPECT_EQ(std::string(4096, '%'), KQStringConversion::removePercent(atLimit.c_str()));

  // The text of a cut piece takes ring space for what it keeps only.
  std::string huge(kRing, '%');
  const char* fromHuge = KQStringConversion::removePercent(huge.c_str());
  // The 999 kept '%' signs double to 1998, far below kRing, so the cut reserves only what it
  // writes.
  EXPECT_EQ(std::string(1998, '%') + "...<truncated>", fromHuge);
}

TEST(KQStringConversionTest, RingReservationsWrapAtTheEnd) {
  // A reservation larger than the ring, or a negative one, returns null instead of a pointer.
  EXPECT_EQ(nullptr, KQStringConversion::getStaticMemoryReference(kRing + 1));
  EXPECT_EQ(nullptr, KQStringConversion::getStaticMemoryReference(-1));

  // A whole-ring piece always starts at the beginning and leaves no room.
  char* start = KQStringConversion::getStaticMemoryReference(kRing);
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(start, KQStringConversion::getStaticMemoryReference(10));
  // 10 + (kRing - 11) leaves exactly one byte before the end.
  char* second = KQStringConversion::getStaticMemoryReference(kRing - 11);
  EXPECT_EQ(start + 10, second);
  // Exactly the byte left before the end: wraps as well.
  EXPECT_EQ(start, KQStringConversion::getStaticMemoryReference(1));
  // The 1-byte piece took start, so the next piece follows it at start + 1.
  EXPECT_EQ(start + 1, KQStringConversion::getStaticMemoryReference(5));

  // Two pieces that together exceed the ring: the second wraps.
  char* big = KQStringConversion::getStaticMemoryReference(kRing / 2 + 1);
  // 1 + 5 bytes are in use, so this piece starts at start + 6; a second half-ring piece does not
  // fit after it and returns to start.
  EXPECT_EQ(start + 6, big);
  EXPECT_EQ(start, KQStringConversion::getStaticMemoryReference(kRing / 2 + 1));

  // Whole ring and beyond: "-" instead of the text.
  std::string tooLong(kRing, 'z');
  // The text needs kRing + 1 bytes with its terminator, a reservation refused as at the top of
  // this test.
  EXPECT_STREQ("-", KQStringConversion::toString(tooLong.c_str()));
}

TEST(KQStringConversionTest, RingTextsStayDistinctAcrossThreads) {
  const int kThreads = 4;
  const int kTextsPerThread = 8000;
  // 2 * 4 * 8000 texts of at most 22 bytes stay well below the ring's
  // size, so every text must still be intact at the end.
  std::vector<std::vector<const char*>> numbers(kThreads), copies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &numbers, &copies] {
      for (int i = 0; i < kTextsPerThread; ++i) {
        const int value = t * kTextsPerThread + i;
        numbers[t].push_back(KQStringConversion::toString(value));
        // removePercent of a number copies it into its own ring piece, so the copy has a different
        // address from the number text.
        copies[t].push_back(KQStringConversion::removePercent(numbers[t].back()));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<const char*> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kTextsPerThread; ++i) {
      const std::string expected = std::to_string(t * kTextsPerThread + i);
      ASSERT_EQ(expected, numbers[t][i]);
      ASSERT_EQ(expected, copies[t][i]);
      all.push_back(numbers[t][i]);
      all.push_back(copies[t][i]);
    }
  }
  std::sort(all.begin(), all.end());
  // After sorting, equal neighbours would mean two results shared one ring address.
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
}

TEST(KQStringConversionTest, ConversionsIntoCallerArraysAreCutAndTerminated) {
  char eAcute[] = "\xC3\xA9";
  char latin1[4] = {'x', 'x', 'x', 'x'};
  // The size counts destination elements including the terminator. UTF-8 0xC3 0xA9 becomes the
  // single byte 0xE9.
  KQStringConversion::convert_to_char(eAcute, latin1, 2, 1);
  EXPECT_EQ('\xE9', latin1[0]);
  EXPECT_EQ('\0', latin1[1]);

  char one[1] = {'x'};
  // A size of 1 leaves room for the terminator only.
  KQStringConversion::convert_to_char(eAcute, one, 1, 1);
  EXPECT_EQ('\0', one[0]);

  char untouched[2] = {'x', 'y'};
  // A size of 0 writes nothing at all.
  KQStringConversion::convert_to_char(eAcute, untouched, 0, 1);
  EXPECT_EQ('x', untouched[0]);

  char mixed[] = "a\xF0\x9F\x98\x80\xC3";
  int utf32[8];
  // 0x1F600 arrives as one code point, and the lone trailing 0xC3 becomes a space.
  KQStringConversion::convert_to_utf32(mixed, utf32, 8, 1);
  EXPECT_EQ('a', utf32[0]);
  EXPECT_EQ(0x1F600, utf32[1]);
  EXPECT_EQ(' ', utf32[2]);
  EXPECT_EQ(0, utf32[3]);

  wchar_t wide[2];
  // Two elements hold 'a' and the terminator, so the emoji is dropped.
  KQStringConversion::convert_to_wchar(mixed, wide, 2, 1);
  EXPECT_EQ(L'a', wide[0]);
  EXPECT_EQ(0, wide[1]);

  // A cut may separate the halves of a surrogate pair.
  unsigned short utf16[3];
  // 0x1F600 needs the pair 0xD83D 0xDE00, but only 'a', the high half and the terminator fit.
  KQStringConversion::convert_to_utf16(mixed, utf16, 3, 1);
  EXPECT_EQ('a', utf16[0]);
  EXPECT_EQ(0xD83D, utf16[1]);
  EXPECT_EQ(0, utf16[2]);

  char empty[] = "";
  int none[2] = {7, 7};
  // An empty source still writes the terminator.
  KQStringConversion::convert_to_utf32(empty, none, 2, 1);
  EXPECT_EQ(0, none[0]);
}

TEST(KQStringConversionTest, ConversionsToUTF8ReturnNewTexts) {
  const wchar_t wide[] = {L'a', 0xE9, 0};
  // The wide character 0xE9 becomes the two UTF-8 bytes 0xC3 0xA9 in a new allocation.
  char* fromWide = KQStringConversion::convert_from_wchar(wide, 1);
  EXPECT_STREQ("a\xC3\xA9", fromWide);
  kq_free(fromWide);

  char* fromLatin1 = KQStringConversion::convert_from_char("b\xE9", 1);
  char* fromLatin1A = KQStringConversion::convert_from_charA("b\xE9", 1);
  EXPECT_STREQ("b\xC3\xA9", fromLatin1);
  EXPECT_STREQ(fromLatin1, fromLatin1A);
  kq_free(fromLatin1);
  kq_free(fromLatin1A);

  const wchar_t forbidden[] = {0xFFFF, 0};
  // 0xFFFF is a Unicode noncharacter and is refused with KQInvalidXMLException instead of being
  // encoded.
  EXPECT_THROW(KQStringConversion::convert_from_wchar(forbidden, 0), KQInvalidXMLException);
}

TEST(KQStringConversionTest, ValidateUTF8RefusesEmptyAndMalformedText) {
  // A null text passes, but an empty text and a cut sequence are both refused.
  EXPECT_NO_THROW(KQStringConversion::validate_utf8(nullptr));
  EXPECT_NO_THROW(KQStringConversion::validate_utf8("a\xC3\xA9"));
  EXPECT_THROW(KQStringConversion::validate_utf8(""), KQInvalidXMLException);
  EXPECT_THROW(KQStringConversion::validate_utf8("a\xC3"), KQInvalidXMLException);
}

TEST(KQStringConversionTest, GetLengthDefaultsToOne) {
  const int zero = 0, negative = -3, forty = 40;
  // A null, zero or negative length gives 1; only a positive value is returned as it is.
  EXPECT_EQ(1, KQStringConversion::get_length(nullptr));
  EXPECT_EQ(1, KQStringConversion::get_length(&zero));
  EXPECT_EQ(1, KQStringConversion::get_length(&negative));
  EXPECT_EQ(40, KQStringConversion::get_length(&forty));
}

// Connection strings carry secrets inline: what reaches a trace or the log
// shows where a secret was, never its value.
TEST(KQStringConversionTest, SecretsAreMaskedWhereverTheyStand) {
  // Each value after a key ending in "secret=" is replaced by "****" up to the next comma. This
  // holds for any letter case and for prefixed keys such as b64secret, for each occurrence, and
  // for an empty value as well.
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"10.0.0.1?name=app,secret=pa55,path=/p.zuv", "10.0.0.1?name=app,secret=****,path=/p.zuv"},
      {"h1?b64secret=cGE1NQ==,h2", "h1?b64secret=****,h2"},
      {"h?SECRET=Upper", "h?SECRET=****"},
      {"a?secret=one,b?secret=two", "a?secret=****,b?secret=****"},
      {"h?secret=", "h?secret=****"},
      {"h?name=app", "h?name=app"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.masked, KQStringConversion::toMaskedString(c.text)) << c.text;
    KQStringBuffer out("old");
    // maskSecrets replaces the buffer's earlier content "old" instead of appending to it.
    KQStringConversion::maskSecrets(c.text, out);
    EXPECT_STREQ(c.masked, out.toStringConst()) << c.text;
  }
  EXPECT_STREQ("NULL", KQStringConversion::toMaskedString(nullptr));
}

}  // namespace
