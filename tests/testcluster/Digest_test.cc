// The test cluster's digests against published vectors and the base-32 layout.
#include "testcluster/Digest.h"

#include <gtest/gtest.h>

#include "RawSocket.h"
#include "testcluster/WirePacket.h"

namespace testcluster {
namespace {

TEST(TestClusterDigest, KnownVectors) {
  EXPECT_EQ(hexBytes(md5("")), hexBytes(hex("d41d8cd98f00b204e9800998ecf8427e")));
  EXPECT_EQ(hexBytes(sha256("abc")), hexBytes(hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
  // RFC 2202 and RFC 4231, test case 2.
  EXPECT_EQ(hexBytes(hmacMd5("Jefe", "what do ya want for nothing?")),
            hexBytes(hex("750c783e6ab0b503eaa86e310a5db738")));
  EXPECT_EQ(hexBytes(hmacSha256("Jefe", "what do ya want for nothing?")),
            hexBytes(hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")));
}

struct TextCase {
  const char* name;
  const char* digest;  // hex
  char separator;
  const char* text;
};

TEST(TestClusterDigest, Base32GroupsReadEightBytesLittleEndian) {
  const TextCase cases[] = {
      {"lowest bit of byte 0", "0100000000000000 0000000000000000", 'x', "0000000000001x0000000000000"},
      {"byte 7 is most significant", "0000000000000080 ffffffffffffffff", 'e', "8000000000000eFVVVVVVVVVVVV"},
      {"no separator", "0200000000000000 2000000000000000", 0, "00000000000020000000000010"},
      {"four groups", "01000000000000000100000000000000 01000000000000000100000000000000", '-',
       "0000000000001-000000000000100000000000010000000000001"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digestText(hex(c.digest), c.separator), c.text);
  }
  EXPECT_THROW(digestText(std::string(12, 'a'), 'x'), std::invalid_argument);
}

TEST(TestClusterDigest, ContentAddressOfPiecesEqualsTheWhole) {
  Md5 running;
  running.update("hello ");
  running.update("world");
  const std::string whole = contentAddress("hello world", kBlobKind);
  EXPECT_EQ(digestText(running.finish(), kBlobKind), whole);
  EXPECT_EQ(whole.size(), kContentAddressLength);
  EXPECT_EQ(whole[13], 'x');
}

// The state after a message and its padding is the digest of the message,
// which the one-shot digest computes on its own.
TEST(TestClusterDigest, ChainingStateAfterMessageAndPaddingIsTheDigest) {
  Md5 initial;
  EXPECT_EQ(hexBytes(initial.chainingState()), hexBytes(hex("0123456789abcdeffedcba9876543210"))) << "RFC 1321 start";

  std::string message;
  for (size_t i = 0; i < kMd5BlockSize; ++i) message += static_cast<char>(i * 7);
  // 0x80, zeros, and the length in bits (512) as a little-endian 64-bit number.
  std::string padding(kMd5BlockSize, '\0');
  padding[0] = static_cast<char>(0x80);
  padding[kMd5BlockSize - 7] = 0x02;
  Md5 running;
  running.update(message.substr(0, 10));
  running.update(message.substr(10));
  running.update(padding);
  EXPECT_EQ(hexBytes(running.chainingState()), hexBytes(md5(message)));

  running.update("x");
  EXPECT_THROW(running.chainingState(), std::logic_error) << "not on a block boundary";
}

}  // namespace
}  // namespace testcluster
