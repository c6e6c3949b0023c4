// What the fuzz harnesses share: reading the values that steer a harness
// from the front of its input, the input as a C text, and reporting a
// finding that is neither a crash nor a sanitizer report (a broken
// invariant). Header-only; it needs the OS layer and nothing else, so the
// credential-module harnesses can use it too.
#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kqos.h"

namespace fuzz {

// Inputs longer than this are not tried: every harness works on texts and
// packets of a few kilobytes, and longer inputs only slow the search down.
const size_t kMaxInputSize = 64 * 1024;

// Reads an input front to back. Values taken past its end are zero, so that
// every input, however short, steers the harness somewhere.
class FuzzInput {
public:
  FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size), mPosition(0) {}

  uint8_t takeByte() { return mPosition < mSize ? mData[mPosition++] : 0; }
  bool takeBool() { return (takeByte() & 1) != 0; }
  uint32_t takeUInt32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | takeByte();
    return value;
  }
  uint64_t takeUInt64() {
    const uint64_t high = takeUInt32();
    return (high << 32) | takeUInt32();
  }
  // The bytes not taken yet.
  std::string rest() {
    const std::string bytes(reinterpret_cast<const char*>(mData) + mPosition, mSize - mPosition);
    mPosition = mSize;
    return bytes;
  }

private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPosition;
};

inline std::string bytesOf(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A broken invariant: reported and the process aborted, which libFuzzer
// and the replay driver both take as a finding.
[[noreturn]] inline void finding(const char* what) {
  kq_fprintf(stderr, "fuzz finding: %s\n", what);
  abort();
}

}  // namespace fuzz

#endif
