// The counting custom stream: application callbacks that make a read
// stream of any 64-bit length without a file or memory of that size, for the
// tests of every library that takes streams.
#ifndef COUNTINGSTREAM_H
#define COUNTINGSTREAM_H

#include <cstring>
#include <vector>

#include "KQBasicGenericStream.h"
#include "KQEmptyReadBound.h"
#include "KQLong.h"
#include "KQStreamInfo.h"
#include "KQStreams.h"

namespace testsupport {

// Byte i is i % kCountingPeriod. The period is prime, so it never lines up
// with power-of-two buffer sizes. The bytes are handed out in place from one
// constant block, so a stream of many gigabytes costs no memory and no file.
const KQLong kCountingPeriod = 251;
// Most bytes one prepare offers.
const KQLong kCountingChunk = kCountingPeriod * 4096;

inline char countingByte(KQLong pos) { return static_cast<char>(pos % kCountingPeriod); }

// Any window of up to kCountingChunk bytes that starts in the first period.
inline const char* countingBlock() {
  static const std::vector<char> block = [] {
    std::vector<char> out(static_cast<size_t>(kCountingChunk + kCountingPeriod));
    for (size_t i = 0; i < out.size(); ++i) out[i] = countingByte(static_cast<KQLong>(i));
    return out;
  }();
  return block.data();
}

// How many of the n bytes at data differ from the counting bytes from pos on.
// Compared a block at a time: a check of gigabytes costs what copying them
// would, not a division per byte.
inline KQLong countingMismatches(const char* data, KQLong n, KQLong pos) {
  KQLong mismatches = 0;
  while (n > 0) {
    const KQLong take = n < kCountingChunk ? n : kCountingChunk;
    const char* expected = countingBlock() + pos % kCountingPeriod;
    if (memcmp(data, expected, static_cast<size_t>(take)) != 0) {
      for (KQLong i = 0; i < take; ++i) mismatches += data[i] != expected[i] ? 1 : 0;
    }
    data += take;
    pos += take;
    n -= take;
  }
  return mismatches;
}

// stalls of a source that offers nothing at its stall for good.
const int kStallsForever = -1;
// The most prepares a stall for good lasts, far beyond the bound of empty
// reads every reader keeps: a reader still asking then would never stop,
// so the source ends there, cut short, and records it (readerNeverGaveUp),
// and the test fails at once instead of waiting for its time-out.
const int kStallForGoodEndsAfter = 100 * KQEmptyReadBound::kMaxEmptyReads;

// The application's record behind mUserData.
struct CountingSource {
  KQLong length = 0;
  // Most bytes per prepare; at most kCountingChunk.
  KQLong chunk = kCountingChunk;
  int closes = 0;
  // At position stallAt the source offers nothing (and does not end) for
  // that many prepares in a row, kStallsForever for good; then it goes on.
  KQLong stallAt = -1;
  int stalls = 0;
  // Prepares at a stall for good so far, and whether they reached
  // kStallForGoodEndsAfter.
  int emptyPrepares = 0;
  bool readerNeverGaveUp = false;
};

inline long countingPrepare(KQStreamInfo* info) {
  if (!info->mReadFlag) return 0;
  CountingSource* source = static_cast<CountingSource*>(info->mUserData);
  KQLong n = source->length - info->mStreamPos;
  if (info->mTransferLen < n) n = info->mTransferLen;
  if (source->chunk < n) n = source->chunk;
  if (info->mStreamPos < source->stallAt && source->stallAt - info->mStreamPos < n) {
    n = source->stallAt - info->mStreamPos;
  } else if (info->mStreamPos == source->stallAt && source->stalls != 0) {
    if (source->stalls > 0) --source->stalls;
    n = 0;
    if (source->stalls == kStallsForever && ++source->emptyPrepares >= kStallForGoodEndsAfter) {
      source->readerNeverGaveUp = true;
    }
  }
  if (n < 0) n = 0;
  info->mBuffer = const_cast<char*>(countingBlock() + info->mStreamPos % kCountingPeriod);
  info->mTransferLen = n;
  info->mStreamPos += n;
  info->mEOF = info->mStreamPos >= source->length || source->readerNeverGaveUp;
  return 0;
}

inline long countingSetMarker(KQStreamInfo* info) {
  info->mMarkerPos = info->mStreamPos;
  return 0;
}

// The bytes are a function of the position: moving it is the whole rewind.
inline long countingResetMarker(KQStreamInfo* info) {
  info->mStreamPos = info->mMarkerPos;
  return 0;
}

inline long countingClose(KQStreamInfo* info) {
  ++static_cast<CountingSource*>(info->mUserData)->closes;
  return 0;
}

// A read stream of source->length counting bytes (initialised). source must
// outlive the stream. knownLength 0 leaves the length open (-1).
inline KQBasicGenericStream* openCountingStream(CountingSource* source, bool knownLength = true) {
  KQBasicGenericStream* stream = KQStreams::createCustomStream(countingPrepare, NULL, countingSetMarker,
                                                               countingResetMarker, countingClose, source);
  stream->GetInfo()->mReadFlag = 1;
  if (knownLength) stream->GetInfo()->mStreamLen = source->length;
  stream->init();
  return stream;
}

}  // namespace testsupport

#endif
