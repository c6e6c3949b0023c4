// The chaining state of a running MD5 is only reachable through the
// low-level interface, which OpenSSL 3 marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "testcluster/Digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/params.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace testcluster {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr size_t kGroupBytes = 8;
constexpr int kGroupDigits = 13;
constexpr int kBitsPerDigit = 5;

// The library is set up once, without its clean-up at the process's exit.
// Pooled workers of a cluster in the process may still be answering, or
// freeing their own state (releaseThreadDigestState), while the exit handlers
// run; a clean-up under them frees that state twice or leaves what they make
// next to leak. Without it the library's own state stays the process's until
// the process ends.
void useLibrary() {
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  if (!ready) throw std::runtime_error("digest library failed to start");
}

std::string digestWith(const EVP_MD* type, std::string_view data) {
  useLibrary();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, type, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

// HMAC's algorithm and the digest set up once for each digest, then copied
// for every message: the library's one-call HMAC looks both up by name each
// time, which costs more than the digest of a short message. The template
// is only read once made, by any thread.
class HmacTemplate {
public:
  explicit HmacTemplate(const char* digestName) {
    useLibrary();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mContext = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context keeps its own reference
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
                           OSSL_PARAM_construct_end()};
    if (mContext == nullptr || EVP_MAC_CTX_set_params(mContext, params) != 1) {
      throw std::runtime_error(std::string("HMAC with ") + digestName + " is not available");
    }
  }
  HmacTemplate(const HmacTemplate&) = delete;
  HmacTemplate& operator=(const HmacTemplate&) = delete;

  std::string mac(std::string_view key, std::string_view message) const {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_dup(mContext), EVP_MAC_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (context == nullptr ||
        EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        EVP_MAC_final(context.get(), out, &length, sizeof out) != 1) {
      throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<char*>(out), length);
  }

private:
  EVP_MAC_CTX* mContext = nullptr;  // kept for the process's life
};

}  // namespace

std::string md5(std::string_view data) { return digestWith(EVP_md5(), data); }
std::string sha256(std::string_view data) { return digestWith(EVP_sha256(), data); }
std::string hmacMd5(std::string_view key, std::string_view message) {
  static const HmacTemplate md5Hmac("MD5");
  return md5Hmac.mac(key, message);
}
std::string hmacSha256(std::string_view key, std::string_view message) {
  static const HmacTemplate sha256Hmac("SHA256");
  return sha256Hmac.mac(key, message);
}

std::string digestText(std::string_view digest, char separator) {
  if (digest.empty() || digest.size() % kGroupBytes != 0) {
    throw std::invalid_argument("a digest of " + std::to_string(digest.size()) + " bytes has no base-32 text");
  }
  std::string out;
  for (size_t group = 0; group < digest.size(); group += kGroupBytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < kGroupBytes; ++i) {
      v |= static_cast<uint64_t>(static_cast<uint8_t>(digest[group + i])) << (8 * i);
    }
    for (int k = 0; k < kGroupDigits; ++k) out += kAlphabet[(v >> (kBitsPerDigit * (kGroupDigits - 1 - k))) & 31];
    if (group == 0 && separator != 0) out += separator;
  }
  return out;
}

std::string contentAddress(std::string_view content, char kind) { return digestText(md5(content), kind); }

struct Md5::Impl {
  MD5_CTX context;
  uint64_t bytes = 0;
};

Md5::Md5() : mImpl(std::make_unique<Impl>()) {
  if (MD5_Init(&mImpl->context) != 1) throw std::runtime_error("MD5 context failed");
}

Md5::~Md5() = default;

void Md5::update(std::string_view data) {
  if (MD5_Update(&mImpl->context, data.data(), data.size()) != 1) throw std::runtime_error("MD5 update failed");
  mImpl->bytes += data.size();
}

std::string Md5::chainingState() const {
  if (mImpl->bytes % kMd5BlockSize != 0) {
    throw std::logic_error("no MD5 state after " + std::to_string(mImpl->bytes) + " bytes");
  }
  std::string out;
  for (MD5_LONG word : {mImpl->context.A, mImpl->context.B, mImpl->context.C, mImpl->context.D}) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
  }
  return out;
}

std::string Md5::finish() {
  unsigned char out[MD5_DIGEST_LENGTH];
  if (MD5_Final(out, &mImpl->context) != 1) throw std::runtime_error("MD5 finish failed");
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

void releaseThreadDigestState() { OPENSSL_thread_stop(); }

}  // namespace testcluster
