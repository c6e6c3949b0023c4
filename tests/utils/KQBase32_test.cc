// z-base-32 behind a 'Z' prefix.
#include "KQBase32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DigestTestSupport.h"
#include "kq_os.h"

namespace {

// Text returned by KQBase32 is released with kq_free, so the unique_ptr below uses this deleter
// instead of delete.
struct FreeDeleter {
  void operator()(char* p) const { kq_free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

std::string encoded(const std::string& data) {
  Text text(KQBase32::encode(data.data(), static_cast<int>(data.size())));
  return text.get();
}

// The decoded block is not read as a C string: the caller passes the expected byte count, so
// decoded data holding NUL bytes still compares whole.
std::string base32Decoded(const std::string& text, size_t expectedLength) {
  Text bytes(KQBase32::decode(text.data(), static_cast<int>(text.size())));
  return std::string(bytes.get(), expectedLength);
}

TEST(KQBase32, StatedEncodings) {
  EXPECT_EQ(encoded("abc"), "Zcftgg");
  EXPECT_EQ(encoded(std::string(1, '\x80')), "Zoy");
  EXPECT_EQ(encoded(std::string(1, '\xFF')), "Z9h");
  EXPECT_EQ(encoded(""), "Z");
  Text fromCString(KQBase32::encode("abc"));
  EXPECT_STREQ(fromCString.get(), "Zcftgg");
}

TEST(KQBase32, RoundTripsEveryLength) {
  for (size_t n = 0; n <= 21; ++n) {
    const digest_test::Bytes raw = digest_test::patternData(n, static_cast<uint32_t>(n + 1));
    const std::string data(raw.begin(), raw.end());
    const std::string text = encoded(data);
    // The length is one prefix character plus five bits per character, rounded up: for n = 3, 24
    // bits give (24 + 4) / 5 = 5 characters, 6 in all, as in "Zcftgg".
    ASSERT_EQ(text.size(), 1 + (8 * n + 4) / 5) << n;
    EXPECT_EQ(text[0], 'Z');
    EXPECT_EQ(base32Decoded(text, n), data) << n;
  }
}

TEST(KQBase32, DecodingShortTexts) {
  Text empty(KQBase32::decode("Z"));
  EXPECT_STREQ(empty.get(), "");
  Text none(KQBase32::decode("", 0));
  EXPECT_STREQ(none.get(), "");
  Text abc(KQBase32::decode("Zcftgg"));
  EXPECT_STREQ(abc.get(), "abc");
  // A trailing character that completes no byte is ignored.
  Text extra(KQBase32::decode("Zcftggy"));
  EXPECT_STREQ(extra.get(), "abc");
}

TEST(KQBase32, NumEncodedCharsRoundsUpForAnySigns) {
  const struct {
    int a, b, expected;
  } cases[] = {{0, 5, 0}, {1, 5, 1}, {5, 5, 1}, {6, 5, 2}, {-6, 5, -1}, {6, -5, -1}, {-6, -5, 2}, {-5, 5, -1}};
  // The cases show a quotient rounded towards positive infinity whatever the signs: 6 / 5 gives 2,
  // -6 / 5 gives -1, -6 / -5 gives 2, and -5 / 5 is exactly -1.
  for (const auto& c : cases) EXPECT_EQ(KQBase32::getNumEncodedChars(c.a, c.b), c.expected) << c.a << "/" << c.b;
}

}  // namespace
