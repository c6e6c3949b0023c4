// KQMD5_Router and KQSHA256_Router: the same behaviours, run on both. The
// outside libraries are the real stand-ins of platform/digests and fakes whose
// "digest" tells which implementation served a context (see
// digest_variants/FakeDigestLib.cc).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DigestTestSupport.h"
#include "KQException.h"
#include "KQMD5_Impl.h"
#include "KQMD5_Router.h"
#include "KQSHA256_Impl.h"
#include "KQSHA256_Router.h"
#include "kq_os.h"

namespace {

using digest_test::Bytes;
using digest_test::thrownMessage;

// One output buffer size for both texts, 26 and 52 characters plus the terminating zero, with room
// to spare.
const int kOutLength = 65;
// Passed to every resumed context. The resume points used here are 0, 64, 128 and 512 bytes, all
// multiples of it.
const int kBlockSize = 64;

// The file name the core loads a library by.
std::string libraryName(const char* baseName) {
  // kq_adjustLibName returns memory the caller frees with kq_free, so the name is copied into a
  // std::string before it is freed.
  char* name = kq_adjustLibName(baseName, nullptr);
  std::string out = name;
  kq_free(name);
  return out;
}

// Whether the library is mapped into the process now.
bool isLoaded(const std::string& name) {
  // RTLD_NOLOAD only finds a library that is already mapped and never loads one, so the probe
  // cannot change the answer. The handle it returns holds a reference, which dlclose gives back.
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Fits the MD5 router and the built-in MD5 code to the members DigestRouter calls. SHA256 below
// offers the same members over the SHA-256 functions.
struct MD5 {
  static constexpr const char* kStandIn = "KQMD5_Lib";
  static constexpr int kNotFound = KQMD5_Router::kNotFound;
  static constexpr int kMissingSymbol = KQMD5_Router::kMissingSymbol;
  static constexpr int kDigestSize = KQMD5_Impl::kDigestSize;
  // Length of the dummy text that MakeDummy checks.
  static constexpr size_t kTextLength = 26;

  static int load(const char* path) { return KQMD5_Router::setThirdPartyMd5Lib(path); }
  static int unload() { return KQMD5_Router::unloadImplementingLib(); }
  static void* create() { return KQMD5_Router::createContext(); }
  // A partial context after the first processed bytes of data.
  static void* createPartial(const Bytes& data, size_t processed) {
    // Hashes the first processed bytes with the built-in code, exports the raw state and renders
    // it as text with 'x' as separator. That text is handed to the router to resume, and update
    // then feeds the rest starting at byte processed.
    KQMD5_CTX* first = KQMD5_Impl::KQMD5_CreateContext();
    KQMD5_Impl::KQMD5_Update(first, data.data(), static_cast<unsigned int>(processed));
    unsigned char raw[kDigestSize];
    KQMD5_Impl::KQMD5_ContextToRawMD5(raw, first);
    KQMD5_Impl::KQMD5_DeleteContext(first);
    char state[KQMD5_Impl::kTextSizeWithSeparator];
    KQMD5_Impl::KQMD5_ToString(raw, state, sizeof state, 'x');
    return KQMD5_Router::createContext(state, static_cast<KQLong>(processed), kBlockSize);
  }
  // from is where the bytes still to hash begin: 0 for a whole context, processed for a resumed
  // one.
  static void update(void* ctx, const Bytes& data, size_t from, bool partial) {
    KQMD5_Router::update(ctx, data.data() + from, static_cast<unsigned int>(data.size() - from), partial);
  }
  static int complete(void* ctx, char* out, bool partial) {
    return KQMD5_Router::complete(ctx, 0, out, kOutLength, partial);
  }
  static int destroy(void* ctx, bool partial) { return KQMD5_Router::deleteContext(ctx, partial); }
  static int makeDummy(char* out, int outLength, const char* additional) {
    return KQMD5_Router::makeDummy(out, outLength, 0, additional);
  }
  static std::string builtInText(const Bytes& data) {
    KQMD5_CTX* ctx = KQMD5_Impl::KQMD5_CreateContext();
    KQMD5_Impl::KQMD5_Update(ctx, data.data(), static_cast<unsigned int>(data.size()));
    char out[kOutLength];
    KQMD5_Impl::KQMD5_Complete(ctx, 0, out, sizeof out);
    KQMD5_Impl::KQMD5_DeleteContext(ctx);
    return out;
  }
  // Computes the HMAC through the router into out and through the built-in code into expected, so
  // the caller can compare the two.
  static void hmac(const Bytes& data, const Bytes& key, unsigned char* out, unsigned char* expected) {
    KQMD5_Router::KQMD5_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()), out);
    KQMD5_Impl::KQMD5_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                           expected);
  }
};

struct SHA256 {
  static constexpr const char* kStandIn = "KQSHA256_Lib";
  static constexpr int kNotFound = KQSHA256_Router::kNotFound;
  static constexpr int kMissingSymbol = KQSHA256_Router::kMissingSymbol;
  static constexpr int kDigestSize = KQSHA256_Impl::kDigestSize;
  static constexpr size_t kTextLength = 52;

  static int load(const char* path) { return KQSHA256_Router::setThirdPartySHA256Lib(path); }
  static int unload() { return KQSHA256_Router::unloadImplementingLib(); }
  static void* create() { return KQSHA256_Router::createContext(); }
  static void* createPartial(const Bytes& data, size_t processed) {
    SHA256Context* first = KQSHA256_Impl::KQSHA256_CreateContext();
    // Unlike MD5, the SHA-256 state is passed to the router as raw bytes rather than as text.
    KQSHA256_Impl::KQSHA256_Input(first, data.data(), static_cast<unsigned int>(processed), nullptr);
    unsigned char state[KQSHA256_Impl::kStateSize];
    KQSHA256_Impl::KQSHA256_ContextToRawSHA256(state, first);
    KQSHA256_Impl::KQSHA256_DeleteContext(first);
    return KQSHA256_Router::createContext(state, static_cast<KQLong>(processed), kBlockSize);
  }
  static void update(void* ctx, const Bytes& data, size_t from, bool partial) {
    // The router's update takes an extra uint32_t out-parameter. Its value is not read here, but
    // the call must return 0.
    uint32_t scratch = 0;
    EXPECT_EQ(KQSHA256_Router::update(ctx, data.data() + from, static_cast<unsigned int>(data.size() - from), &scratch,
                                      partial),
              0);
  }
  static int complete(void* ctx, char* out, bool partial) {
    return KQSHA256_Router::complete(ctx, 0, out, kOutLength, partial);
  }
  static int destroy(void* ctx, bool partial) { return KQSHA256_Router::deleteContext(ctx, partial); }
  static int makeDummy(char* out, int outLength, const char* additional) {
    uint32_t scratch = 0;
    return KQSHA256_Router::makeDummy(out, outLength, 0, &scratch, additional);
  }
  static std::string builtInText(const Bytes& data) {
    SHA256Context* ctx = KQSHA256_Impl::KQSHA256_CreateContext();
    KQSHA256_Impl::KQSHA256_Input(ctx, data.data(), static_cast<unsigned int>(data.size()), nullptr);
    char out[kOutLength];
    KQSHA256_Impl::KQSHA256_Complete(ctx, 0, out, sizeof out);
    KQSHA256_Impl::KQSHA256_DeleteContext(ctx);
    return out;
  }
  static void hmac(const Bytes& data, const Bytes& key, unsigned char* out, unsigned char* expected) {
    KQSHA256_Router::KQSHA256_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                                   out);
    KQSHA256_Impl::KQSHA256_HMAC(data.data(), static_cast<int>(data.size()), key.data(), static_cast<int>(key.size()),
                                 expected, nullptr);
  }
};

template <class D>
class DigestRouter : public testing::Test {
protected:
  // Unloading on both sides of each test starts it on the built-in code and keeps a library loaded
  // by one test from serving the next.
  void SetUp() override { D::unload(); }
  void TearDown() override { D::unload(); }

  // The text the router gives for data: a whole context, or a partial one
  // resumed after processed bytes.
  static std::string routedText(const Bytes& data, bool partial, size_t processed = 0) {
    // A partial context already holds the first processed bytes, so only the remainder is fed.
    // Both paths must end with the digest of all of data.
    void* ctx = partial ? D::createPartial(data, processed) : D::create();
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return "<no context>";
    D::update(ctx, data, partial ? processed : 0, partial);
    char out[kOutLength];
    // complete and destroy must each return 0. out then holds the terminated text that is
    // returned.
    EXPECT_EQ(D::complete(ctx, out, partial), 0);
    EXPECT_EQ(D::destroy(ctx, partial), 0);
    return out;
  }

  // The text the fakes give after count bytes.
  static std::string fakeText(uint64_t count) {
    // kDigestSize bytes of 0xA5, with the count written over the first 8 low byte first. For 1000
    // (0x3E8) they start E8 03, followed by six zeros.
    Bytes digest(D::kDigestSize, 0xA5);
    for (int i = 0; i < 8; ++i, count >>= 8) digest[static_cast<size_t>(i)] = static_cast<unsigned char>(count);
    return digest_test::referenceText(digest, 0);
  }

  static const Bytes& data() {
    // Built on first use and kept for the process, so every test and every worker thread reads the
    // same 1000 bytes.
    static const Bytes kData = digest_test::patternData(1000, 77);
    return kData;
  }
};

using Digests = testing::Types<MD5, SHA256>;
class DigestNames {
public:
  template <typename T>
  static std::string GetName(int) {
    // Gives the instantiations readable names, MD5 or SHA256, in place of their index.
    return std::is_same<T, MD5>::value ? "MD5" : "SHA256";
  }
};
TYPED_TEST_SUITE(DigestRouter, Digests, DigestNames);

TYPED_TEST(DigestRouter, BuiltInCodeServesWithoutALibrary) {
  // Empty input, one byte, exactly one 64-byte block, and 1000 bytes, which is 15 blocks and a
  // 40-byte tail.
  for (size_t n : {0u, 1u, 64u, 1000u}) {
    const Bytes data(this->data().begin(), this->data().begin() + static_cast<long>(n));
    EXPECT_EQ(this->routedText(data, false), TypeParam::builtInText(data)) << n;
  }
  // Resumed after 128 bytes, two whole blocks, it must still match the digest of all 1000 bytes.
  EXPECT_EQ(this->routedText(this->data(), true, 128), TypeParam::builtInText(this->data()));

  // 32 bytes fit the larger digest; only kDigestSize bytes are compared.
  unsigned char out[32];
  unsigned char expected[32];
  TypeParam::hmac(this->data(), digest_test::bytesOf("key"), out, expected);
  EXPECT_EQ(memcmp(out, expected, TypeParam::kDigestSize), 0);
}

TYPED_TEST(DigestRouter, LoadResults) {
  EXPECT_EQ(TypeParam::load(nullptr), KQMD5_Router::kNoPath);
  EXPECT_EQ(TypeParam::load("/nonexistent/libNothing64.so"), TypeParam::kNotFound);
  // The library lacking a symbol is refused, and the next check shows it is not left mapped.
  EXPECT_EQ(TypeParam::load(libraryName("KQTestDigestNoFinal").c_str()), TypeParam::kMissingSymbol);
  EXPECT_FALSE(isLoaded(libraryName("KQTestDigestNoFinal")));
  // None of the failed loads replaced the built-in code.
  EXPECT_EQ(this->routedText(this->data(), false), TypeParam::builtInText(this->data()));

  EXPECT_EQ(TypeParam::load(libraryName(TypeParam::kStandIn).c_str()), 0);
  // While a library is loaded, a second load is refused with kAlreadyLoaded, even for a path that
  // does not exist.
  EXPECT_EQ(TypeParam::load("/nonexistent/libNothing64.so"), KQMD5_Router::kAlreadyLoaded);
  EXPECT_EQ(TypeParam::unload(), 0);
  // Unloading with nothing loaded still returns 0, and loading again afterwards succeeds.
  EXPECT_EQ(TypeParam::unload(), 0);
  EXPECT_EQ(TypeParam::load(libraryName(TypeParam::kStandIn).c_str()), 0);
}

TYPED_TEST(DigestRouter, StandInLibraryGivesTheBuiltInTexts) {
  ASSERT_EQ(TypeParam::load(libraryName(TypeParam::kStandIn).c_str()), 0);
  // 64 and 65 sit on either side of one block boundary.
  for (size_t n : {0u, 3u, 64u, 65u, 1000u}) {
    const Bytes data(this->data().begin(), this->data().begin() + static_cast<long>(n));
    EXPECT_EQ(this->routedText(data, false), TypeParam::builtInText(data)) << n;
  }
  // Resuming at 0 starts from an empty state; 512 is eight whole blocks.
  for (size_t processed : {0u, 64u, 512u}) {
    EXPECT_EQ(this->routedText(this->data(), true, processed), TypeParam::builtInText(this->data())) << processed;
  }
}

TYPED_TEST(DigestRouter, LibraryServesWholeAndPartialContexts) {
  ASSERT_EQ(TypeParam::load(libraryName("KQTestDigestFake").c_str()), 0);
  // The fake's text counts all 1000 bytes.
  EXPECT_EQ(this->routedText(this->data(), false), this->fakeText(this->data().size()));
  // The library resumes the partial context itself: its count includes the
  // bytes processed before.
  EXPECT_EQ(this->routedText(this->data(), true, 128), this->fakeText(this->data().size()));
}

TYPED_TEST(DigestRouter, PartialContextsStayBuiltInWithoutThePartialEntryPoint) {
  ASSERT_EQ(TypeParam::load(libraryName("KQTestDigestNoPartial").c_str()), 0);
  EXPECT_EQ(this->routedText(this->data(), false), this->fakeText(this->data().size()));
  // The library serves whole contexts, which give the fake text, but resumed ones fall back to the
  // built-in code and give the real digest.
  EXPECT_EQ(this->routedText(this->data(), true, 128), TypeParam::builtInText(this->data()));
}

// A context is served by the implementation that created it, whatever is
// loaded or unloaded meanwhile; a library stays loaded while it serves one.
TYPED_TEST(DigestRouter, ContextsStayWithTheirCreator) {
  const std::string fake = libraryName("KQTestDigestFake");
  // Created before any load, so it belongs to the built-in code.
  void* builtIn = TypeParam::create();
  ASSERT_EQ(TypeParam::load(fake.c_str()), 0);
  void* fromLibrary = TypeParam::create();
  // Unloading while fromLibrary is alive keeps the library mapped; builtInAgain goes back to the
  // built-in code.
  ASSERT_EQ(TypeParam::unload(), 0);
  EXPECT_TRUE(isLoaded(fake));
  void* builtInAgain = TypeParam::create();

  char out[kOutLength];
  TypeParam::update(builtIn, this->data(), 0, false);
  TypeParam::update(fromLibrary, this->data(), 0, false);
  TypeParam::update(builtInAgain, this->data(), 0, false);
  EXPECT_EQ(TypeParam::complete(builtIn, out, false), 0);
  EXPECT_EQ(out, TypeParam::builtInText(this->data()));
  EXPECT_EQ(TypeParam::complete(fromLibrary, out, false), 0);
  EXPECT_EQ(out, this->fakeText(this->data().size()));
  EXPECT_EQ(TypeParam::complete(builtInAgain, out, false), 0);
  EXPECT_EQ(out, TypeParam::builtInText(this->data()));

  EXPECT_EQ(TypeParam::destroy(builtIn, false), 0);
  EXPECT_EQ(TypeParam::destroy(builtInAgain, false), 0);
  EXPECT_TRUE(isLoaded(fake));
  // Destroying the last context of the unloaded library is what releases its mapping.
  EXPECT_EQ(TypeParam::destroy(fromLibrary, false), 0);
  EXPECT_FALSE(isLoaded(fake));
  // Destroying a null context is accepted and returns 0.
  EXPECT_EQ(TypeParam::destroy(nullptr, false), 0);
}

TYPED_TEST(DigestRouter, ContextsSurviveConcurrentLoadingAndUnloading) {
  const std::string fake = libraryName("KQTestDigestFake");
  const std::string real = TypeParam::builtInText(this->data());
  const std::string faked = this->fakeText(this->data().size());
  std::atomic<bool> stop(false);
  std::atomic<int> wrong(0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // Four workers create, feed, complete and destroy contexts while the main thread loads and
    // unloads 200 times. Each result must be exactly the built-in text or the fake one. A null
    // context is skipped without counting.
    workers.emplace_back([&] {
      while (!stop.load()) {
        void* ctx = TypeParam::create();
        if (ctx == nullptr) continue;
        TypeParam::update(ctx, this->data(), 0, false);
        char out[kOutLength];
        TypeParam::complete(ctx, out, false);
        TypeParam::destroy(ctx, false);
        if (out != real && out != faked) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    TypeParam::load(fake.c_str());
    TypeParam::unload();
  }
  stop.store(true);
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the final unload and once every worker context is destroyed, no mapping may remain.
  EXPECT_FALSE(isLoaded(fake));
}

TYPED_TEST(DigestRouter, MakeDummy) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char out[kOutLength];
    // Twenty dummies, each kTextLength characters long, made only of text digits and all different
    // from one another.
    EXPECT_EQ(TypeParam::makeDummy(out, sizeof out, nullptr), 0);
    const std::string text = out;
    ASSERT_EQ(text.size(), TypeParam::kTextLength);
    for (char c : text) EXPECT_TRUE(digest_test::isTextDigit(c)) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
  // Preset so the check after the failed call can show that out was emptied.
  char out[kOutLength] = "previous";
  // 219 extra characters is the longest accepted. With 220 the call throws and leaves out as an
  // empty string.
  EXPECT_EQ(TypeParam::makeDummy(out, sizeof out, std::string(219, 'a').c_str()), 0);
  EXPECT_EQ(strlen(out), TypeParam::kTextLength);
  EXPECT_EQ(thrownMessage<KQSDKInternalException>(
                [&] { TypeParam::makeDummy(out, sizeof out, std::string(220, 'a').c_str()); }),
            "vGuid len + inAdditional is >= sizeof vGuid.");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(thrownMessage<KQSDKInternalException>([] { TypeParam::makeDummy(nullptr, kOutLength, nullptr); }),
            "outBuf is NULL.");

  // Through a library the dummy is the library's digest of a UUID text.
  ASSERT_EQ(TypeParam::load(libraryName("KQTestDigestFake").c_str()), 0);
  TypeParam::makeDummy(out, sizeof out, "12345");
  // The fake counts the bytes it hashed: a 36-character UUID text plus the 5 of "12345", so 41.
  EXPECT_EQ(out, this->fakeText(36 + 5));
}

// Saved states arrive from clusters: a malformed one is refused whoever
// would resume it.
TEST(KQMD5_Router, MalformedStatesAreRefusedWithOrWithoutALibrary) {
  // Run with no library, with the fake, and with the library named by MD5::kStandIn.
  for (const char* library : {static_cast<const char*>(nullptr), "KQTestDigestFake", "KQMD5_Lib"}) {
    KQMD5_Router::unloadImplementingLib();
    if (library != nullptr) {
      ASSERT_EQ(KQMD5_Router::setThirdPartyMd5Lib(libraryName(library).c_str()), 0);
    }
    for (const char* text :
         {"", "B0JUI7IC500CGx74VV151UJV5M", "B0JUI7IC500CGx74VV151UJV5M!", "zzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
      EXPECT_THROW(KQMD5_Router::createContext(text, 64, kBlockSize), KQParameterException) << text;
    }
    EXPECT_THROW(KQMD5_Router::createContext(nullptr, 64, kBlockSize), KQParameterException);
  }
  KQMD5_Router::unloadImplementingLib();
  // With block size 0, even a 27-character text like the one refused above only for its '!' is
  // refused here.
  EXPECT_THROW(KQMD5_Router::createContext("B0JUI7IC500CGx74VV151UJV5MM", 64, 0), KQParameterException);
}

TEST(KQSHA256_Router, NullStateIsRefused) {
  EXPECT_THROW(KQSHA256_Router::createContext(nullptr, 64, kBlockSize), KQParameterException);
  const unsigned char state[32] = {0};
  // A non-null state with block size 0 is still refused.
  EXPECT_THROW(KQSHA256_Router::createContext(state, 64, 0), KQParameterException);
}

}  // namespace
