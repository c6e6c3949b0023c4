// The built-in SHA-256: vectors on both compressions, text, errors, partial
// contexts, HMAC, dummy addresses and the hex helpers.
#include "KQSHA256_Impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "DigestTestSupport.h"
#include "KQException.h"
#include "KQSHA256Blocks.h"

namespace {

using digest_test::Bytes;
using digest_test::bytesOf;
using digest_test::fromHex;
using digest_test::referenceText;
using digest_test::thrownMessage;
using digest_test::toHex;

// Frees a context through KQSHA256_DeleteContext, so each OwnedSha256Context is released by the
// same implementation that created it.
struct Sha256ContextDeleter {
  void operator()(SHA256Context* ctx) const { KQSHA256_Impl::KQSHA256_DeleteContext(ctx); }
};
using OwnedSha256Context = std::unique_ptr<SHA256Context, Sha256ContextDeleter>;

// A null context is recorded as a failure, and the returned handle is then null.
OwnedSha256Context newSha256Context() {
  OwnedSha256Context ctx(KQSHA256_Impl::KQSHA256_CreateContext());
  EXPECT_NE(ctx, nullptr);
  return ctx;
}

// Hands data to the context in slices of at most piece bytes, so the same input can go in one call
// or be split across block boundaries. Empty data makes no Input call at all. scratch only fills
// the extra argument, and its value is never checked. ASSERT_EQ returns from this helper only, not
// from the calling test.
void feed(SHA256Context* ctx, const Bytes& data, size_t piece) {
  uint32_t scratch = 0;
  for (size_t off = 0; off < data.size(); off += piece) {
    const size_t n = std::min(piece, data.size() - off);
    ASSERT_EQ(KQSHA256_Impl::KQSHA256_Input(ctx, data.data() + off, static_cast<unsigned int>(n), &scratch), 0);
  }
}

// The default piece of 2^20 = 1,048,576 bytes passes every vector in a single call, the
// 1,000,000-byte vector included.
std::string hexOf(const Bytes& data, size_t piece = 1u << 20) {
  OwnedSha256Context ctx = newSha256Context();
  feed(ctx.get(), data, piece);
  unsigned char digest[KQSHA256_Impl::kDigestSize];
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Final(digest, ctx.get()), 0);
  return toHex(digest, sizeof digest);
}

const struct {
  Bytes input;
  const char* hex;
} kFipsVectors[] = {
    {bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {Bytes(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

TEST(KQSHA256_Impl, FIPS180Vectors) {
  for (const auto& v : kFipsVectors) {
    EXPECT_EQ(hexOf(v.input), v.hex) << v.input.size() << " bytes";
    // 997 is prime and no multiple of the 64-byte block, so slices end at shifting offsets inside
    // blocks. The digest must not depend on how the input is cut.
    EXPECT_EQ(hexOf(v.input, 997), v.hex) << v.input.size() << " bytes in pieces";
  }
}

// Whichever compression the processor gets, both must be right.
TEST(KQSHA256_Impl, BothCompressionsAgree) {
  // Each block count runs the portable routine and process, which picks one of the compressions,
  // from the standard SHA-256 initial state. The extension routine is compared as well only when
  // the processor has it.
  const bool extensions = kq_sha256_blocks::hasShaExtensions();
  for (size_t blocks : {1u, 2u, 3u, 17u, 64u}) {
    // Counts from 1 up to 64 blocks cover single blocks, odd counts and longer runs, each with its
    // own pattern data.
    const Bytes data = digest_test::patternData(blocks * kq_sha256_blocks::kBlockSize, static_cast<uint32_t>(blocks));
    uint32_t portable[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    uint32_t chosen[8];
    uint32_t withExtensions[8];
    memcpy(chosen, portable, sizeof chosen);
    memcpy(withExtensions, portable, sizeof chosen);
    kq_sha256_blocks::portable(portable, data.data(), blocks);
    kq_sha256_blocks::process(chosen, data.data(), blocks);
    EXPECT_EQ(memcmp(portable, chosen, sizeof chosen), 0) << blocks;
    if (extensions) {
      kq_sha256_blocks::shaExtensions(withExtensions, data.data(), blocks);
      EXPECT_EQ(memcmp(portable, withExtensions, sizeof chosen), 0) << blocks;
    }
  }
  // The "abc" block, padded by hand, on the portable code.
  Bytes block(kq_sha256_blocks::kBlockSize, 0);
  // Padding one block by hand: 'abc', the 0x80 end bit, zeros, and the message length of 24 bits
  // in the last byte. After one compression, words 0 and 7 must equal the first and last eight hex
  // digits of the 'abc' vector.
  block[0] = 'a';
  block[1] = 'b';
  block[2] = 'c';
  block[3] = 0x80;
  block[63] = 24;
  uint32_t state[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                       0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  kq_sha256_blocks::portable(state, block.data(), 1);
  EXPECT_EQ(state[0], 0xba7816bfu);
  EXPECT_EQ(state[7], 0xf20015adu);
  // The skip comes after the checks, so the portable results still count on processors without the
  // extensions; only the report marks the test as skipped.
  if (!extensions) GTEST_SKIP() << "this processor has no SHA extensions";
}

TEST(KQSHA256_Impl, TextForms) {
  const Bytes digest = fromHex(kFipsVectors[0].hex);
  char out[KQSHA256_Impl::kTextSizeWithSeparator];
  // kTextSizeWithSeparator fits 53 characters plus the terminator, with the one separator at index
  // 13. Without a separator the text is 52 characters long.
  KQSHA256_Impl::KQSHA256_ToString(digest.data(), out, sizeof out, 'x');
  EXPECT_EQ(out, referenceText(digest, 'x'));
  EXPECT_EQ(strlen(out), 53u);
  EXPECT_EQ(out[13], 'x');
  KQSHA256_Impl::KQSHA256_ToString(digest.data(), out, KQSHA256_Impl::kTextSizeWithoutSeparator, 0);
  EXPECT_EQ(out, referenceText(digest, 0));
  ASSERT_EQ(strlen(out), 52u);
  // Positions 0, 13, 26 and 39, the starts of the 13-character groups, must not be above 'F'.
  for (int g = 0; g < 4; ++g) EXPECT_LE(out[13 * g], 'F') << out;

  OwnedSha256Context ctx = newSha256Context();
  feed(ctx.get(), kFipsVectors[1].input, 10);
  // Complete finishes the context and writes the text form in one call. It must match the
  // reference text of the two-block vector's digest with separator 'e'.
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Complete(ctx.get(), 'e', out, sizeof out), 0);
  EXPECT_EQ(out, referenceText(fromHex(kFipsVectors[1].hex), 'e'));
}

TEST(KQSHA256_Impl, ToStringRefusesBadArguments) {
  const Bytes digest(KQSHA256_Impl::kDigestSize, 1);
  char out[KQSHA256_Impl::kTextSizeWithSeparator];
  // A null output is refused with a message. A null digest and a buffer one byte short of
  // kTextSizeWithSeparator are refused with an empty message.
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { KQSHA256_Impl::KQSHA256_ToString(digest.data(), nullptr, sizeof out, 'x'); }),
            "inBuf is NULL.");
  EXPECT_EQ(
      thrownMessage<KQSDKInternalException>([&] { KQSHA256_Impl::KQSHA256_ToString(nullptr, out, sizeof out, 'x'); }),
      "");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([&] {
              KQSHA256_Impl::KQSHA256_ToString(digest.data(), out, KQSHA256_Impl::kTextSizeWithSeparator - 1, 'x');
            }),
            "");
}

TEST(KQSHA256_Impl, InputRefusals) {
  OwnedSha256Context ctx = newSha256Context();
  uint32_t scratch = 0;
  // A null data pointer is accepted only with length 0. Null data with bytes claimed, a null
  // context and a null Result all return 1, while Reset of null returns -1.
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Input(ctx.get(), nullptr, 0, &scratch), 0);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Input(ctx.get(), nullptr, 5, &scratch), 1);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Input(nullptr, "abc", 3, &scratch), 1);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Reset(nullptr), -1);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256Result(nullptr, nullptr), 1);
}

TEST(KQSHA256_Impl, InputAfterFinalIsAnError) {
  OwnedSha256Context ctx = newSha256Context();
  uint32_t scratch = 0;
  unsigned char digest[KQSHA256_Impl::kDigestSize];
  KQSHA256_Impl::KQSHA256_Input(ctx.get(), "abc", 3, &scratch);
  ASSERT_EQ(KQSHA256_Impl::KQSHA256_Final(digest, ctx.get()), 0);
  // A second result of a finished context repeats the digest.
  unsigned char again[KQSHA256_Impl::kDigestSize];
  ASSERT_EQ(KQSHA256_Impl::KQSHA256_Final(again, ctx.get()), 0);
  EXPECT_EQ(memcmp(digest, again, sizeof digest), 0);

  // After Final, Input is refused with kInputAfterFinal. From then on Result gives that code
  // instead of a digest, and later Input keeps giving it.
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Input(ctx.get(), "more", 4, &scratch), KQSHA256_Impl::kInputAfterFinal);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256Result(ctx.get(), digest), KQSHA256_Impl::kInputAfterFinal);
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Input(ctx.get(), "more", 4, &scratch), KQSHA256_Impl::kInputAfterFinal);
  // No digest, so no text that could pass for one.
  char out[KQSHA256_Impl::kTextSizeWithSeparator];
  // Complete on the context in that state passes the code on and leaves out as an empty string.
  EXPECT_EQ(KQSHA256_Impl::KQSHA256_Complete(ctx.get(), 'x', out, sizeof out), KQSHA256_Impl::kInputAfterFinal);
  EXPECT_STREQ(out, "");
}

TEST(KQSHA256_Impl, PartialContextResumesToTheOneShotDigest) {
  const Bytes data = digest_test::patternData(300, 4);
  const std::string whole = hexOf(data);
  // Hashes the first 0, 64 or 192 bytes and exports the raw state. It rebuilds a context from that
  // state and the byte count, feeds the rest, and expects the one-shot digest. Every blockSize of
  // 1, 64 and 100000 must give the same result.
  for (size_t processed : {0u, 64u, 192u}) {
    for (int blockSize : {1, 64, 100000}) {
      OwnedSha256Context first = newSha256Context();
      uint32_t scratch = 0;
      KQSHA256_Impl::KQSHA256_Input(first.get(), data.data(), static_cast<unsigned int>(processed), &scratch);
      unsigned char state[KQSHA256_Impl::kStateSize];
      KQSHA256_Impl::KQSHA256_ContextToRawSHA256(state, first.get());

      OwnedSha256Context resumed(
          KQSHA256_Impl::KQSHA256_CreatePartialContext(state, static_cast<KQLong>(processed), blockSize));
      ASSERT_NE(resumed, nullptr);
      KQSHA256_Impl::KQSHA256_Input(resumed.get(), data.data() + processed,
                                    static_cast<unsigned int>(data.size() - processed), &scratch);
      unsigned char digest[KQSHA256_Impl::kDigestSize];
      KQSHA256_Impl::KQSHA256_Final(digest, resumed.get());
      EXPECT_EQ(toHex(digest, sizeof digest), whole) << processed << " / " << blockSize;
    }
  }
  // A null state and a block size of zero or below are refused with KQParameterException before
  // any context is made.
  const unsigned char state[KQSHA256_Impl::kStateSize] = {0};
  EXPECT_THROW(KQSHA256_Impl::KQSHA256_CreatePartialContext(nullptr, 64, 64), KQParameterException);
  EXPECT_THROW(KQSHA256_Impl::KQSHA256_CreatePartialContext(state, 64, 0), KQParameterException);
  EXPECT_THROW(KQSHA256_Impl::KQSHA256_CreatePartialContext(state, 64, -64), KQParameterException);
}

TEST(KQSHA256_Impl, HmacRFC4231Vectors) {
  const struct {
    Bytes key;
    Bytes data;
    const char* hex;  // the truncation case gives only its first 16 bytes
  } cases[] = {
      {Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), bytesOf("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
               "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    unsigned char out[KQSHA256_Impl::kDigestSize];
    uint32_t scratch = 0;
    EXPECT_EQ(KQSHA256_Impl::KQSHA256_HMAC(c.data.data(), static_cast<int>(c.data.size()), c.key.data(),
                                           static_cast<int>(c.key.size()), out, &scratch),
              0);
    const std::string hex = c.hex;
    // Only the first hex.size() / 2 bytes are compared, so the truncation case checks 16 bytes and
    // the others all 32.
    EXPECT_EQ(toHex(out, hex.size() / 2), hex);
  }
}

TEST(KQSHA256_Impl, HmacHashesKeysLongerThanABlock) {
  // 65 bytes is one more than the 64-byte block, so the key must be replaced by its SHA-256
  // digest. HMAC keyed with that 32-byte digest must give the same output. The scratch argument
  // may be null here.
  const Bytes key = digest_test::patternData(65, 3);
  const Bytes hashedKey = fromHex(hexOf(key));
  const Bytes data = bytesOf("payload");
  unsigned char a[KQSHA256_Impl::kDigestSize];
  unsigned char b[KQSHA256_Impl::kDigestSize];
  KQSHA256_Impl::KQSHA256_HMAC(data.data(), 7, key.data(), 65, a, nullptr);
  KQSHA256_Impl::KQSHA256_HMAC(data.data(), 7, hashedKey.data(), 32, b, nullptr);
  EXPECT_EQ(toHex(a, sizeof a), toHex(b, sizeof b));
}

TEST(KQSHA256_Impl, MakeDummy) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char out[65];
    // MakeDummy returns null on success and writes 52 characters that isTextDigit accepts. Twenty
    // calls must give twenty different texts, which the set checks.
    EXPECT_EQ(KQSHA256_Impl::KQSHA256_MakeDummy(out, sizeof out, 0, nullptr, nullptr), nullptr);
    const std::string text = out;
    ASSERT_EQ(text.size(), 52u);
    for (char c : text) EXPECT_TRUE(digest_test::isTextDigit(c)) << text;
    EXPECT_TRUE(seen.insert(text).second);
  }
  char out[65] = "previous";
  // The 220-character additional text is too long and throws. The output buffer, which held
  // "previous", is cleared to an empty string first.
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { KQSHA256_Impl::KQSHA256_MakeDummy(out, sizeof out, 0, nullptr, std::string(220, 'q').c_str()); }),
            "vGuid len + inAdditional is >= sizeof vGuid.");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { KQSHA256_Impl::KQSHA256_MakeDummy(nullptr, 65, 0, nullptr, nullptr); }),
            "outBuf is NULL.");
}

TEST(KQSHA256_Impl, ItoaAndPrintHex) {
  // itoa gives the empty string for 0, for a negative value and for bases 0 and 17. Bases 2 and 16
  // work, and INT_MAX in base 2 is 31 ones.
  EXPECT_STREQ(itoa(0, 16), "");
  EXPECT_STREQ(itoa(255, 16), "ff");
  EXPECT_STREQ(itoa(5, 2), "101");
  EXPECT_STREQ(itoa(2147483647, 2), std::string(31, '1').c_str());
  EXPECT_STREQ(itoa(10, 17), "");
  EXPECT_STREQ(itoa(10, 0), "");
  EXPECT_STREQ(itoa(-3, 10), "");

  const unsigned char zeros[32] = {0};
  testing::internal::CaptureStdout();
  // printHex writes the label, ": ", the 32 bytes as 64 lowercase hex digits and a newline. stdout
  // is flushed before the capture is read.
  printHex("zero", zeros);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "zero: " + std::string(64, '0') + "\n");
  const Bytes digest = fromHex(kFipsVectors[0].hex);
  testing::internal::CaptureStdout();
  printHex("abc", digest.data());
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("abc: ") + kFipsVectors[0].hex + "\n");
}

}  // namespace
