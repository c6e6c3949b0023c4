// Helpers of the digest tests: hex, test data, and the base-32 digest text
// rendered straight from its definition, independently of the library.
#ifndef DIGESTTESTSUPPORT_H
#define DIGESTTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KQException.h"
#include "kq_os.h"

namespace digest_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string toHex(const unsigned char* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Deterministic bytes that are not a short repeating pattern.
inline Bytes patternData(size_t n, uint32_t seed = 1) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<unsigned char>(x >> 7);
  }
  return out;
}

// Each 8 digest bytes as a little-endian number in 13 base-32 digits, most
// significant first; the separator (if any) after the first group.
inline std::string referenceText(const Bytes& digest, char separator) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string out;
  for (size_t g = 0; g < digest.size() / 8; ++g) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | digest[g * 8 + static_cast<size_t>(i)];
    for (int k = 12; k >= 0; --k) out += kAlphabet[(v >> (5 * k)) & 31];
    if (g == 0 && separator != 0) out += separator;
  }
  return out;
}

// The message of an exception, "" when it has none.
inline std::string messageOf(const KQException& e) {
  char* text = e.GetMessageString();
  std::string out = text != nullptr ? text : "";
  kq_free(text);
  return out;
}

// Runs f, which must throw E; returns its message.
template <class E, class F>
std::string thrownMessage(F f) {
  try {
    f();
  } catch (const E& e) {
    return messageOf(e);
  }
  ADD_FAILURE() << "no exception of the expected type";
  return "<none>";
}

inline bool isTextDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'); }

}  // namespace digest_test

#endif
