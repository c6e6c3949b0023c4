// The C-linkage MD5 of libKQUtils, its OS-layer twins and its dummy maker.
#include "KQMD5.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "DigestTestSupport.h"
#include "KQException.h"
#include "KQMD5_Impl.h"

namespace {

using digest_test::Bytes;
using digest_test::bytesOf;
using digest_test::thrownMessage;

std::string implText(const Bytes& data, char separator) {
  KQMD5_CTX* ctx = KQMD5_Impl::KQMD5_CreateContext();
  KQMD5_Impl::KQMD5_Update(ctx, data.data(), static_cast<unsigned int>(data.size()));
  char out[KQMD5_Impl::kTextSizeWithSeparator];
  KQMD5_Impl::KQMD5_Complete(ctx, separator, out, sizeof out);
  KQMD5_Impl::KQMD5_DeleteContext(ctx);
  return out;
}

std::string cText(const Bytes& data, char separator) {
  KQMD5_CTX* ctx = KQMD5_CreateContext();
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(KQMD5_Update(ctx, data.data(), static_cast<int>(data.size())), 0);
  char out[KQMD5_TEXT_SIZE];
  EXPECT_EQ(KQMD5_Complete(ctx, separator, out, sizeof out), 0);
  KQMD5_DeleteContext(ctx);
  return out;
}

// The four OS-layer entry points as one library defines them.
struct OSLayerMD5 {
  decltype(&KQMD5CreateContext) create;
  decltype(&KQMD5Update) update;
  decltype(&KQMD5Complete) complete;
  decltype(&KQMD5DeleteContext) destroy;

  explicit OSLayerMD5(void* library)
      : create(reinterpret_cast<decltype(create)>(dlsym(library, "KQMD5CreateContext"))),
        update(reinterpret_cast<decltype(update)>(dlsym(library, "KQMD5Update"))),
        complete(reinterpret_cast<decltype(complete)>(dlsym(library, "KQMD5Complete"))),
        destroy(reinterpret_cast<decltype(destroy)>(dlsym(library, "KQMD5DeleteContext"))) {}

  bool complete_set() const { return create && update && complete && destroy; }

  std::string text(const Bytes& data, char separator) const {
    KQMD5_CTX* ctx = create();
    update(ctx, data.data(), data.size());
    char out[KQMD5_TEXT_SIZE];
    complete(ctx, separator, out, sizeof out);
    destroy(ctx);
    return out;
  }
};

TEST(KQMD5_CAPI, MatchesTheBuiltInClass) {
  for (size_t n : {0u, 1u, 3u, 55u, 56u, 64u, 65u, 1000u}) {
    const Bytes data = digest_test::patternData(n);
    EXPECT_EQ(cText(data, 'x'), implText(data, 'x')) << n;
    EXPECT_EQ(cText(data, 0), implText(data, 0)) << n;
  }
  EXPECT_EQ(cText(bytesOf("abc"), 'x'), "B0JUI7IC500CGx74VV151UJV5MM");
}

TEST(KQMD5_CAPI, UpdateWithoutBytesFeedsNothing) {
  KQMD5_CTX* ctx = KQMD5_CreateContext();
  EXPECT_EQ(KQMD5_Update(ctx, "abc", 3), 0);
  EXPECT_EQ(KQMD5_Update(ctx, "zzz", 0), 0);
  EXPECT_EQ(KQMD5_Update(ctx, "zzz", -5), 0);
  char out[KQMD5_TEXT_SIZE];
  KQMD5_Complete(ctx, 'x', out, sizeof out);
  KQMD5_DeleteContext(ctx);
  EXPECT_STREQ(out, "B0JUI7IC500CGx74VV151UJV5MM");
}

TEST(KQMD5_CAPI, CompleteAssertsItsBuffer) {
  char out[KQMD5_TEXT_SIZE];
  KQMD5_CTX* ctx = KQMD5_CreateContext();
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([&] { KQMD5_Complete(ctx, 'x', nullptr, KQMD5_TEXT_SIZE); }),
            "pBuf != NULL");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([&] { KQMD5_Complete(ctx, 'x', out, KQMD5_TEXT_SIZE - 1); }),
            "pBufLen >= vMD5Len");
  KQMD5_DeleteContext(ctx);

  ctx = KQMD5_CreateContext();
  KQMD5_Update(ctx, "abc", 3);
  EXPECT_EQ(KQMD5_Complete(ctx, 0, out, KQMD5_TEXT_SIZE - 1), 0);
  KQMD5_DeleteContext(ctx);
  EXPECT_STREQ(out, "B0JUI7IC500CG74VV151UJV5MM");
}

// The UUID code of every library's OS-layer copy binds these names in
// libKQUtils: they must give the OS layer's text.
TEST(KQMD5_CAPI, OSLayerTwinsInTheUtilitiesLibraryMatchTheOSLayer) {
  void* utils = dlopen(KQ_UTILS_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(utils, nullptr) << dlerror();
  void* os = dlopen("libkqos.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(os, nullptr) << dlerror();
  const OSLayerMD5 twins(utils);
  const OSLayerMD5 osLayer(os);
  ASSERT_TRUE(twins.complete_set());
  ASSERT_TRUE(osLayer.complete_set());
  ASSERT_NE(reinterpret_cast<void*>(twins.complete), reinterpret_cast<void*>(osLayer.complete));
  for (size_t n : {0u, 3u, 64u, 200u, 5000u}) {
    const Bytes data = digest_test::patternData(n, 9);
    EXPECT_EQ(twins.text(data, 'x'), osLayer.text(data, 'x')) << n;
    EXPECT_EQ(twins.text(data, 'e'), cText(data, 'e')) << n;
  }
  dlclose(os);
  dlclose(utils);
}

TEST(KQMD5_CAPI, HmacIsTheBuiltInOne) {
  const Bytes key = bytesOf("Jefe");
  const Bytes data = bytesOf("what do ya want for nothing?");
  unsigned char out[16];
  unsigned char expected[16];
  EXPECT_EQ(KQMD5_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()), out), 0);
  KQMD5_Impl::KQMD5_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                         expected);
  EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
}

TEST(KQMD5_CAPI, MakeDummyGivesFreshAddresses) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    char out[65];
    EXPECT_EQ(KQMD5_MakeDummy(out, sizeof out, 'u', i % 2 ? "extra" : nullptr), nullptr);
    const std::string text = out;
    ASSERT_EQ(text.size(), 27u) << text;
    EXPECT_EQ(text[13], 'u');
    for (size_t k = 0; k < text.size(); ++k) {
      if (k != 13) {
        EXPECT_TRUE(digest_test::isTextDigit(text[k])) << text;
      }
    }
    EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

TEST(KQMD5_CAPI, MakeDummyAssertsItsArguments) {
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([] { KQMD5_MakeDummy(nullptr, 65, 0, nullptr); }), "inBuf");
  char out[65] = "previous";
  const std::string fits(219, 'a');
  const std::string tooLong(220, 'a');
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([&] { KQMD5_MakeDummy(out, sizeof out, 0, tooLong.c_str()); }),
            "kq_strlen(vGuid) + kq_strlen(inAdditional) < sizeof(vGuid)");
  EXPECT_STREQ(out, "");
  KQMD5_MakeDummy(out, sizeof out, 0, fits.c_str());
  EXPECT_EQ(strlen(out), 26u);
}

}  // namespace
