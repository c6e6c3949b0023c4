// libFuzzer entry for saved digest states, which arrive from clusters: after
// the count of bytes already processed (8 bytes), the block size (4 bytes)
// and the separator of the digest text (1 byte), the rest of the input is
// taken as an MD5 state text (up to its first NUL) and, when it is long
// enough, as a SHA-256 state (its first 32 bytes). What is accepted is
// resumed: fed the rest, completed and deleted. Refusals are KQExceptions
// and are expected; anything else (a crash, a sanitizer report, a leaked
// context) is a finding.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KQMD5_Router.h"
#include "KQSHA256_Router.h"
#include "Refusals.h"

namespace {

using fuzz::tolerant;

// Room for either digest text with its separator and NUL.
const int kDigestTextSize = 65;
// Bytes of a SHA-256 state.
const size_t kSHA256StateSize = 32;

// A context deleted with its owner, whatever the digest code throws.
template <class Router>
class StContext {
public:
  explicit StContext(void* context) : mContext(context) {}
  ~StContext() {
    tolerant([&] { Router::deleteContext(mContext, true); });
  }
  void* get() const { return mContext; }
  StContext(const StContext&) = delete;
  StContext& operator=(const StContext&) = delete;

private:
  void* mContext;
};

void resumeMD5(const std::string& stateText, KQLong processed, int blockSize, char separator, const std::string& data) {
  void* created = nullptr;
  if (!tolerant([&] { created = KQMD5_Router::createContext(stateText.c_str(), processed, blockSize); }) ||
      created == nullptr) {
    return;
  }
  StContext<KQMD5_Router> context(created);
  tolerant([&] {
    KQMD5_Router::update(context.get(), data.data(), static_cast<unsigned int>(data.size()), true);
    char text[kDigestTextSize] = {};
    KQMD5_Router::complete(context.get(), separator, text, sizeof text, true);
  });
}

void resumeSHA256(const std::string& state, KQLong processed, int blockSize, char separator, const std::string& data) {
  if (state.size() < kSHA256StateSize) {
    return;
  }
  // Exactly the state's bytes, so that a read past them is reported.
  const std::vector<unsigned char> bytes(state.begin(), state.begin() + kSHA256StateSize);
  void* created = nullptr;
  if (!tolerant([&] { created = KQSHA256_Router::createContext(bytes.data(), processed, blockSize); }) ||
      created == nullptr) {
    return;
  }
  StContext<KQSHA256_Router> context(created);
  tolerant([&] {
    uint32_t scratch = 0;
    KQSHA256_Router::update(context.get(), data.data(), static_cast<unsigned int>(data.size()), &scratch, true);
    char text[kDigestTextSize] = {};
    KQSHA256_Router::complete(context.get(), separator, text, sizeof text, true);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  const KQLong processed = static_cast<KQLong>(input.takeUInt64());
  const int blockSize = static_cast<int>(input.takeUInt32());
  const char separator = static_cast<char>(input.takeByte());
  const std::string rest = input.rest();
  resumeMD5(rest, processed, blockSize, separator, rest);
  resumeSHA256(rest, processed, blockSize, separator, rest);
  return 0;
}
