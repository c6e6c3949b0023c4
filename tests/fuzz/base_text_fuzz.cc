// libFuzzer entry for base-32 and base-64 decoding: after two bytes that
// choose the size of the output buffer, the input is decoded as text of
// either alphabet, over its count into a buffer of exactly the chosen size
// (so that a write past it is reported) and up to a zero. The same bytes are
// also encoded as data and decoded again. Refusals are KQExceptions and are
// expected. Findings besides crashes and sanitizer reports: data that does
// not survive encoding and decoding, a decoding longer than it said.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KQBase32.h"
#include "KQBase64.h"
#include "Refusals.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

const int kBase64GroupChars = 4;
const int kBase64GroupBytes = 3;

struct KQFreeDeleter {
  void operator()(void* p) const { kq_free(p); }
};
using KQText = std::unique_ptr<char, KQFreeDeleter>;

void decodeBase32(const std::string& text) {
  // Exactly the text's bytes, so that a read past the count is reported.
  const std::vector<char> counted(text.begin(), text.end());
  tolerant([&] { KQText decoded(KQBase32::decode(counted.data(), static_cast<int>(counted.size()))); });
  tolerant([&] { KQText decoded(KQBase32::decode(text.c_str())); });
}

void decodeBase64(const std::string& text, size_t capacity) {
  const std::vector<char> counted(text.begin(), text.end());
  std::vector<unsigned char> out(capacity);
  int written = -1;
  if (tolerant([&] {
        KQBase64::decode(counted.data(), static_cast<int>(counted.size()), out.data(), static_cast<int>(capacity),
                         &written);
      }) &&
      (written < 0 || static_cast<size_t>(written) > capacity)) {
    fuzz::finding("base 64 decoding wrote more than its buffer holds");
  }
}

void roundTrip(const std::string& data) {
  const int length = static_cast<int>(data.size());
  tolerant([&] {
    KQText encoded(KQBase32::encode(data.data(), length));
    const int encodedLength = static_cast<int>(kq_strlen(encoded.get()));
    KQText decoded(KQBase32::decode(encoded.get(), encodedLength));
    if (std::string(decoded.get(), data.size()) != data || decoded.get()[data.size()] != '\0') {
      fuzz::finding("base 32 does not give back the data it encoded");
    }
  });

  const size_t groups = (data.size() + kBase64GroupBytes - 1) / kBase64GroupBytes;
  std::vector<char> encoded(groups * kBase64GroupChars);
  int encodedLength = 0;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(data.data()), length, encoded.data(), &encodedLength);
  if (static_cast<size_t>(encodedLength) != encoded.size()) {
    fuzz::finding("base 64 encoding of an unexpected length");
  }
  std::vector<unsigned char> decoded(data.size());
  int decodedLength = -1;
  tolerant([&] {
    KQBase64::decode(encoded.data(), encodedLength, decoded.data(), static_cast<int>(decoded.size()), &decodedLength);
  });
  if (decodedLength != length || (length > 0 && std::memcmp(decoded.data(), data.data(), data.size()) != 0)) {
    fuzz::finding("base 64 does not give back the data it encoded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  const size_t capacity = (static_cast<size_t>(input.takeByte()) << 8) | input.takeByte();
  const std::string text = input.rest();
  decodeBase32(text);
  decodeBase64(text, capacity);
  roundTrip(text);
  return 0;
}
