// The built-in MD5: vectors, text, saved states and partial contexts, HMAC.
#include "KQMD5_Impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DigestTestSupport.h"
#include "KQException.h"

namespace {

using digest_test::Bytes;
using digest_test::bytesOf;
using digest_test::fromHex;
using digest_test::referenceText;
using digest_test::thrownMessage;
using digest_test::toHex;

// Lets unique_ptr release contexts through KQMD5_DeleteContext, so a failed assertion partway
// through a test still frees them.
struct Md5ContextDeleter {
  void operator()(KQMD5_CTX* ctx) const { KQMD5_Impl::KQMD5_DeleteContext(ctx); }
};
using OwnedMd5Context = std::unique_ptr<KQMD5_CTX, Md5ContextDeleter>;

// Uses EXPECT because gtest's fatal assertions only work in functions returning void. A null
// context is reported and still returned, so callers that dereference it rely on that report.
OwnedMd5Context newMd5Context() {
  OwnedMd5Context ctx(KQMD5_Impl::KQMD5_CreateContext());
  EXPECT_NE(ctx, nullptr);
  return ctx;
}

// Feeds all bytes in one Update and finalizes into a kDigestSize buffer.
Bytes digestOf(const Bytes& data) {
  OwnedMd5Context ctx = newMd5Context();
  KQMD5_Impl::KQMD5_Update(ctx.get(), data.data(), static_cast<unsigned int>(data.size()));
  Bytes digest(KQMD5_Impl::kDigestSize);
  KQMD5_Impl::KQMD5_Final(digest.data(), ctx.get());
  return digest;
}

// The buffer is sized for the form with a separator, so it also fits the shorter form when
// separator is 0. Complete must return 0.
std::string md5TextOf(const Bytes& data, char separator = 'x') {
  OwnedMd5Context ctx = newMd5Context();
  KQMD5_Impl::KQMD5_Update(ctx.get(), data.data(), static_cast<unsigned int>(data.size()));
  char out[KQMD5_Impl::kTextSizeWithSeparator];
  EXPECT_EQ(KQMD5_Impl::KQMD5_Complete(ctx.get(), separator, out, sizeof out), 0);
  return out;
}

// The saved-state text of a context after the first processed bytes of data.
std::string savedState(const Bytes& data, size_t processed, char separator) {
  OwnedMd5Context ctx = newMd5Context();
  KQMD5_Impl::KQMD5_Update(ctx.get(), data.data(), static_cast<unsigned int>(processed));
  unsigned char raw[KQMD5_Impl::kDigestSize];
  KQMD5_Impl::KQMD5_ContextToRawMD5(raw, ctx.get());
  char text[KQMD5_Impl::kTextSizeWithSeparator];
  KQMD5_Impl::KQMD5_ToString(raw, text, sizeof text, separator);
  return text;
}

// Each published vector is checked three ways: the raw digest as hex, and the text form with and
// without a separator against referenceText built from the same digest.
TEST(KQMD5_Impl, RFC1321Vectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const Bytes digest = digestOf(bytesOf(c.input));
    EXPECT_EQ(toHex(digest.data(), digest.size()), c.hex) << c.input;
    EXPECT_EQ(md5TextOf(bytesOf(c.input), 'e'), referenceText(fromHex(c.hex), 'e')) << c.input;
    EXPECT_EQ(md5TextOf(bytesOf(c.input), 0), referenceText(fromHex(c.hex), 0)) << c.input;
  }
}

// The separator form differs from the plain one only by the 'x' after the first 13 characters.
TEST(KQMD5_Impl, TextOfAbc) {
  EXPECT_EQ(md5TextOf(bytesOf("abc"), 'x'), "B0JUI7IC500CGx74VV151UJV5MM");
  EXPECT_EQ(md5TextOf(bytesOf("abc"), 0), "B0JUI7IC500CG74VV151UJV5MM");
}

// Given exactly kTextSizeWithoutSeparator bytes, ToString writes 26 characters and a terminator.
// The byte at index kTextSizeWithoutSeparator keeps its '#', so only the needed length is touched.
TEST(KQMD5_Impl, ToStringClearsTheNeededLengthOnly) {
  const Bytes digest = fromHex("900150983cd24fb0d6963f7d28e17f72");
  char out[40];
  memset(out, '#', sizeof out);
  KQMD5_Impl::KQMD5_ToString(digest.data(), out, KQMD5_Impl::kTextSizeWithoutSeparator, 0);
  EXPECT_EQ(std::string(out), "B0JUI7IC500CG74VV151UJV5MM");
  EXPECT_EQ(out[KQMD5_Impl::kTextSizeWithoutSeparator], '#');
}

// Each refusal throws KQSDKInternalException with its own message. A buffer one byte short of the
// separator form is refused, while the exact separator-free size works with separator 0.
TEST(KQMD5_Impl, ToStringRefusesBadArguments) {
  const Bytes digest(KQMD5_Impl::kDigestSize, 7);
  char out[KQMD5_Impl::kTextSizeWithSeparator];
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { KQMD5_Impl::KQMD5_ToString(digest.data(), nullptr, sizeof out, 'x'); }),
            "inBuf is NULL.");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([&] { KQMD5_Impl::KQMD5_ToString(nullptr, out, sizeof out, 'x'); }),
            "inRawMD5 is NULL.");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { KQMD5_Impl::KQMD5_ToString(digest.data(), out, KQMD5_Impl::kTextSizeWithSeparator - 1, 'x'); }),
            "inBufLen < vMD5Len.");
  EXPECT_EQ(KQMD5_Impl::KQMD5_ToString(digest.data(), out, KQMD5_Impl::kTextSizeWithoutSeparator, 0), 0);
  EXPECT_EQ(strlen(out), 26u);
}

// Piece sizes straddle the 64-byte block (63, 64, 65, 128). std::min trims the last piece, e.g.
// piece 999 feeds 999 bytes and then 1.
TEST(KQMD5_Impl, FeedingInPiecesMatchesOneCall) {
  const Bytes data = digest_test::patternData(1000);
  const std::string whole = md5TextOf(data);
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u, 999u}) {
    OwnedMd5Context ctx = newMd5Context();
    for (size_t off = 0; off < data.size(); off += piece) {
      KQMD5_Impl::KQMD5_Update(ctx.get(), data.data() + off,
                               static_cast<unsigned int>(std::min(piece, data.size() - off)));
    }
    char out[KQMD5_Impl::kTextSizeWithSeparator];
    KQMD5_Impl::KQMD5_Complete(ctx.get(), 'x', out, sizeof out);
    EXPECT_EQ(out, whole) << "piece " << piece;
  }
}

// Every mix of processed blocks, saved-text form and blockSize must resume to the one-shot text,
// so neither the separator nor blockSize changes the result here.
TEST(KQMD5_Impl, PartialContextResumesToTheOneShotText) {
  const Bytes data = digest_test::patternData(300);
  const std::string whole = md5TextOf(data);
  for (size_t processed : {0u, 64u, 128u, 256u}) {
    for (char separator : {'x', '\0'}) {
      for (int blockSize : {1, 7, 64, 4096}) {
        const std::string state = savedState(data, processed, separator);
        OwnedMd5Context ctx(
            KQMD5_Impl::KQMD5_CreatePartialContext(state.c_str(), static_cast<KQLong>(processed), blockSize));
        ASSERT_NE(ctx, nullptr);
        KQMD5_Impl::KQMD5_Update(ctx.get(), data.data() + processed,
                                 static_cast<unsigned int>(data.size() - processed));
        char out[KQMD5_Impl::kTextSizeWithSeparator];
        KQMD5_Impl::KQMD5_Complete(ctx.get(), 'x', out, sizeof out);
        EXPECT_EQ(out, whole) << "processed " << processed << " block size " << blockSize << " state " << state;
      }
    }
  }
}

TEST(KQMD5_Impl, PartialContextCountsBytesPastFourGigabytes) {
  // 5 × 2^30 bytes is 40 × 2^30 = 10 × 2^32 bits. The bit count therefore splits into a low word
  // of 0 and a high word of 10.
  const KQLong processed = 5LL << 30;  // 5 GiB: 40 Gibit
  const std::string state = savedState(Bytes(), 0, 'x');
  OwnedMd5Context ctx(KQMD5_Impl::KQMD5_CreatePartialContext(state.c_str(), processed, 65536));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->count[0], 0u);
  EXPECT_EQ(ctx->count[1], 10u);
}

TEST(KQMD5_Impl, BothStateTextFormsGiveTheSameWords) {
  // Both saved-text forms must decode to identical state words. Those words turned into 16 raw
  // bytes and back must also come out unchanged.
  const Bytes data = digest_test::patternData(128);
  KQMD5_CTX withSeparator;
  KQMD5_CTX without;
  KQMD5_Impl::stringToStateArray(savedState(data, 128, 'x').c_str(), &withSeparator);
  KQMD5_Impl::stringToStateArray(savedState(data, 128, 0).c_str(), &without);
  EXPECT_EQ(memcmp(withSeparator.state, without.state, sizeof without.state), 0);

  unsigned char raw[KQMD5_Impl::kDigestSize];
  KQMD5_Impl::KQMD5_ContextToRawMD5(raw, &without);
  KQMD5_CTX fromBytes;
  KQMD5_Impl::convert16ByteArrayToStateArray(raw, &fromBytes);
  EXPECT_EQ(memcmp(fromBytes.state, without.state, sizeof without.state), 0);
}

// Saved states arrive from clusters: anything but the two text forms is
// refused, and the context keeps its state.
TEST(KQMD5_Impl, MalformedStateTextsAreRefused) {
  // Each bad text must throw KQParameterException from stringToStateArray and from
  // CreatePartialContext, and must leave the state words as KQMD5_Init set them. The good text is
  // accepted.
  const std::string good = "B0JUI7IC500CGx74VV151UJV5MM";
  const char* const bad[] = {
      "",
      "B0JUI7IC500CG74VV151UJV5M",       // 25 characters
      "B0JUI7IC500CGxx74VV151UJV5MM",    // 28 characters
      "b0JUI7IC500CGx74VV151UJV5MM",     // lower case
      "B0JUI7IC500CGx74VV151UJV5MW",     // beyond 'V'
      "G0JUI7IC500CGx74VV151UJV5MM",     // first digit above 'F'
      "B0JUI7IC500CGxG4VV151UJV5MM",     // second group's first digit above 'F'
      "B0JUI7IC50\200CGx74VV151UJV5MM",  // not ASCII
      "B0JUI7IC500C\0x74VV151UJV5MM",    // cut short
  };
  // The embedded \0 ends that C string after 12 characters, so that entry arrives as a short text.
  for (const char* text : bad) {
    KQMD5_CTX ctx;
    KQMD5_Impl::KQMD5_Init(&ctx);
    const KQMD5_CTX before = ctx;
    EXPECT_THROW(KQMD5_Impl::stringToStateArray(text, &ctx), KQParameterException) << text;
    EXPECT_EQ(memcmp(ctx.state, before.state, sizeof ctx.state), 0) << text;
    EXPECT_THROW(KQMD5_Impl::KQMD5_CreatePartialContext(text, 64, 64), KQParameterException) << text;
  }
  KQMD5_CTX ctx;
  EXPECT_THROW(KQMD5_Impl::stringToStateArray(nullptr, &ctx), KQParameterException);
  // With a null context, even a garbage text raises nothing.
  EXPECT_NO_THROW(KQMD5_Impl::stringToStateArray("garbage", nullptr));
  EXPECT_NO_THROW(KQMD5_Impl::stringToStateArray(good.c_str(), &ctx));
}

TEST(KQMD5_Impl, BlockSizeMustBePositive) {
  const std::string state = savedState(Bytes(), 0, 'x');
  // Zero and negative block sizes are refused even with a valid saved state.
  for (int blockSize : {0, -1, -64}) {
    EXPECT_THROW(KQMD5_Impl::KQMD5_CreatePartialContext(state.c_str(), 128, blockSize), KQParameterException)
        << blockSize;
  }
}

TEST(KQMD5_Impl, HmacRFC2202Vectors) {
  const struct {
    Bytes key;
    Bytes data;
    const char* hex;
  } cases[] = {
      {Bytes(16, 0x0b), bytesOf("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {Bytes(16, 0x0c), bytesOf("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {Bytes(80, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Bytes(80, 0xaa), bytesOf("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  // Keys of 4, 16, 25 and 80 bytes are covered, the last longer than the 64-byte block. Each call
  // must return 0 and match the published hex.
  for (const auto& c : cases) {
    unsigned char out[KQMD5_Impl::kDigestSize];
    EXPECT_EQ(KQMD5_Impl::KQMD5_HMAC(c.data.data(), static_cast<int>(c.data.size()), c.key.data(),
                                     static_cast<int>(c.key.size()), out),
              0);
    EXPECT_EQ(toHex(out, sizeof out), c.hex);
  }
}

TEST(KQMD5_Impl, HmacHashesKeysLongerThanABlock) {
  // 65 bytes is one more than the MD5 block, so HMAC must replace the key with its digest. Using
  // that digest directly as the key must give the same result.
  const Bytes key = digest_test::patternData(65);
  const Bytes data = bytesOf("payload");
  const Bytes hashedKey = digestOf(key);
  unsigned char withLongKey[KQMD5_Impl::kDigestSize];
  unsigned char withHashedKey[KQMD5_Impl::kDigestSize];
  KQMD5_Impl::KQMD5_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                         withLongKey);
  KQMD5_Impl::KQMD5_HMAC(data.data(), static_cast<int>(data.size()), hashedKey.data(),
                         static_cast<int>(hashedKey.size()), withHashedKey);
  EXPECT_EQ(toHex(withLongKey, sizeof withLongKey), toHex(withHashedKey, sizeof withHashedKey));
}

TEST(KQMD5_Impl, MapAndUnMapAreInverse) {
  // Indices 0 to 31 map to characters that UnMap_ restores. Characters outside the alphabet give
  // -1, and Map_ returns '\0' for 32 and for -1.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(KQMD5_Impl::UnMap_(KQMD5_Impl::Map_(i)), i);
  for (char c : {'a', 'W', 'Z', '/', ':', '@', '\0', static_cast<char>(0xC3)}) EXPECT_EQ(KQMD5_Impl::UnMap_(c), -1);
  EXPECT_EQ(KQMD5_Impl::Map_(32), '\0');
  EXPECT_EQ(KQMD5_Impl::Map_(-1), '\0');
}

}  // namespace
