#include "VIM_FastHash.h"

namespace {

const uint32_t kFastHashSeed = 0xAAAAAAAAu;

}  // namespace

uint32_t VIM_FastHash::getHash(const char* text, unsigned length) {
  uint32_t h = kFastHashSeed;
  if (text == nullptr) {
    return h;
  }
  for (unsigned i = 0; i < length; ++i) {
    // The byte's signed value, taken modulo 2^32 like every other term.
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    if (i % 2 == 0) {
      h ^= (h << 7) ^ (c * (h >> 3));
    } else {
      h ^= ~(((h << 11) + c) ^ (h >> 5));
    }
  }
  return h;
}
