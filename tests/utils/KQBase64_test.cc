// RFC 4648 base 64.
#include "KQBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DigestTestSupport.h"
#include "KQException.h"

namespace {

std::string base64Of(const std::string& data) {
  // This leaves room for 4 characters per started group of 3 bytes plus one '#' sentinel; for 6
  // bytes, 4 * 2 + 1 = 9 slots.
  std::vector<char> out(4 * ((data.size() + 2) / 3) + 1, '#');
  int length = -1;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), out.data(),
                   &length);
  // The sentinel left intact shows that encode writes only the characters and no terminating NUL
  // after them.
  EXPECT_EQ(out.back(), '#') << "wrote past its characters";
  return std::string(out.data(), static_cast<size_t>(length));
}

std::string base64Decoded(const std::string& text, int capacity) {
  std::vector<unsigned char> out(static_cast<size_t>(capacity) + 1, '#');
  int length = -1;
  KQBase64::decode(text.data(), static_cast<int>(text.size()), out.data(), capacity, &length);
  EXPECT_EQ(out.back(), '#') << "wrote past its capacity";
  // Only length bytes are kept; the sentinel past capacity checks that decode stays inside the
  // room it is given.
  return std::string(out.begin(), out.begin() + length);
}

TEST(KQBase64, RFC4648Vectors) {
  const struct {
    const char* data;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Of(c.data), c.text);
    EXPECT_EQ(base64Decoded(c.text, 6), c.data);
  }
}

TEST(KQBase64, RoundTripsAllByteValues) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  const std::string text = base64Of(data);
  // 256 bytes make 86 started groups of three, so 86 * 4 = 344 characters with padding.
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(base64Decoded(text, 256), data);
}

TEST(KQBase64, DecodingSkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(base64Decoded("Zm9v\r\nYmFy", 6), "foobar");
  EXPECT_EQ(base64Decoded(" Zm 9v Yg = = ", 6), "foob");
  EXPECT_EQ(base64Decoded("Zm9vYmE", 6), "fooba");  // no padding
  EXPECT_EQ(base64Decoded("Z", 6), "");             // one character carries no byte
}

TEST(KQBase64, DecodingRefusesTextThatDoesNotFit) {
  std::vector<unsigned char> out(4, '#');
  int length = -1;
  // Six decoded bytes do not fit a capacity of 5: decode throws before writing, so both length and
  // the first output byte keep their markers.
  EXPECT_THROW(KQBase64::decode("Zm9vYmFy", 8, out.data(), 5, &length), KQParameterException);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(base64Decoded("Zm9vYmFy", 6), "foobar");
}

TEST(KQBase64, Blocks) {
  const unsigned char in[3] = {'M', 'a', 'n'};
  char out[4];
  KQBase64::encodeblock(in, out, 3);
  EXPECT_EQ(std::string(out, 4), "TWFu");
  KQBase64::encodeblock(in, out, 1);
  EXPECT_EQ(std::string(out, 4), "TQ==");
  // decodeblock takes alphabet indexes, not characters: 19, 22, 5 and 46 are the positions of 'T',
  // 'W', 'F' and 'u', three 6-bit groups giving "Man".
  const unsigned char values[4] = {19, 22, 5, 46};
  unsigned char bytes[3];
  KQBase64::decodeblock(values, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "Man");
}

}  // namespace
