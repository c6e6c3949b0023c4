// Test data whose every byte depends on its position, so that a byte lost,
// repeated, moved or taken from outside a range shows. Only the C++ library.
#ifndef PATTERNBYTES_H
#define PATTERNBYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string patternText(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace testsupport

#endif
