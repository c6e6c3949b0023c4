/*
 * Reads a source stream through a private cache of at least kCacheUnit bytes, so that a marker set
 * within the current cache fill can be reset to without involving the source. init rounds and
 * allocates the cache. _prepareBuffer hands out slices of it and refills it from the source once
 * every cached byte has been handed out. mCacheStartPos holds the stream position of the first
 * cached byte, and _resetMarker maps a marker position onto a cache offset through it. Each fill
 * discards the earlier contents together with the mark offset.
 */
#include "KQCachedInputStream.h"

#include "KQEmptyReadBound.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "StreamFailure.h"
#include "kqos.h"

// The source must be non-NULL and a read stream, or the constructor throws. The requested cache
// size is only stored here; init rounds it and allocates the cache. mUserData exposes the cache
// state through the stream info.
KQCachedInputStream::KQCachedInputStream(KQBasicGenericStream* source, KQLong cacheSize)
    : mSource(source), mSourceInfo(NULL), mCacheStartPos(0) {
  if (source == NULL) {
    KQParameterException failure(0);
    failure.addTrace("KQCachedInputStream.KQCachedInputStream");
    KQ_THROW_LOGGED(failure);
  }
  mSourceInfo = source->GetInfo();
  // Only a stream with mReadFlag 1 can feed the cache; a write-side stream is rejected with
  // KQWrongStreamException.
  if (mSourceInfo->mReadFlag != 1) {
    KQWrongStreamException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  // No buffer exists until init, so a stream that is constructed but never inited holds no cache
  // memory.
  mCacheInfo.mCache = NULL;
  mCacheInfo.mCacheSize = cacheSize;
  mCacheInfo.mCacheCount = 0;
  mCacheInfo.mReadOffset = 0;
  mCacheInfo.mMarkOffset = 0;
  mAutoMarker = 1;
  mStreamInfo.mUserData = &mCacheInfo;
}

KQCachedInputStream::~KQCachedInputStream() { kq_free(mCacheInfo.mCache); }

void KQCachedInputStream::init() {
  if (!mInited) {
    KQStreamInfo& s = mStreamInfo;
    s.mStreamPos = 0;
    s.mMarkerPos = 0;
    s.mReadFlag = 1;
    // Position 0 of this stream is where the source stands now.
    s.mStreamLen = mSourceInfo->mStreamLen >= 0 ? mSourceInfo->mStreamLen - mSourceInfo->mStreamPos : -1;
    s.mEOF = 0;
    s.mBuffer = NULL;
    s.mTransferLen = 0;
    optimizeCacheSize();
    if (mCacheInfo.mCache == NULL) {
      // The size is compared with SIZE_MAX before the cast to size_t, so a KQLong too large for
      // the platform fails as out of memory instead of allocating a truncated size.
      if (static_cast<unsigned long long>(mCacheInfo.mCacheSize) <= static_cast<unsigned long long>(SIZE_MAX)) {
        mCacheInfo.mCache = static_cast<char*>(kq_malloc(static_cast<size_t>(mCacheInfo.mCacheSize)));
      }
      if (mCacheInfo.mCache == NULL) {
        KQOutOfMemException failure(kStreamNoMemory);
        KQ_THROW_LOGGED(failure);
      }
    }
  }
  KQBasicGenericStream::init();
}

// Rounds the cache size up to a whole number of kCacheUnit. For example, 2.5 units becomes 3
// units, and zero or a negative size becomes one unit. A size that is already a multiple is kept
// as it is.
void KQCachedInputStream::optimizeCacheSize() {
  const KQLong size = mCacheInfo.mCacheSize;
  // A cache that holds nothing would deliver nothing.
  if (size < kCacheUnit) {
    mCacheInfo.mCacheSize = kCacheUnit;
  } else if (size % kCacheUnit != 0) {
    // This is the largest multiple of kCacheUnit that does not exceed kLargestLength. A size above
    // it is rounded down to it, so adding one unit can never go past kLargestLength.
    const KQLong largest = (kLargestLength / kCacheUnit) * kCacheUnit;
    mCacheInfo.mCacheSize = size > largest ? largest : (size / kCacheUnit + 1) * kCacheUnit;
  }
}

// Starts a new fill at the current stream position. It asks the source for the remaining room,
// round after round, until the cache is full or the source reports its end. Each round runs
// prepareBuffer, copies the bytes and calls complete. emptyReads stops a source that neither
// delivers nor ends from keeping the loop running.
void KQCachedInputStream::fillInternalCache() {
  KQCacheInfo& c = mCacheInfo;
  // From here on, cache offset k stands for stream position mCacheStartPos + k. Resetting
  // mMarkOffset drops any marker from the earlier fill.
  mCacheStartPos = mStreamInfo.mStreamPos;
  c.mCacheCount = 0;
  c.mReadOffset = 0;
  c.mMarkOffset = 0;
  KQEmptyReadBound emptyReads(mSourceInfo->mStreamLen >= 0);
  while (!mSourceInfo->mEOF && c.mCacheCount < c.mCacheSize) {
    const KQLong room = c.mCacheSize - c.mCacheCount;
    mSourceInfo->mTransferLen = room;
    mSource->prepareBuffer();
    const KQLong got = mSourceInfo->mTransferLen;
    // Copying more than room would write past the end of the cache.
    if (got > room) {
      KQStreamException failure(0);
      failure.SetMessage("Transferlen is larger than requested");
      failure.addTrace("KQCachedInputStream.fillInternalCache");
      KQ_THROW_LOGGED(failure);
    }
    // A NULL buffer or an empty delivery copies nothing, but the source step is still completed.
    if (mSourceInfo->mBuffer != NULL && got > 0) {
      kq_memcpy(c.mCache + c.mCacheCount, mSourceInfo->mBuffer, static_cast<size_t>(got));
      c.mCacheCount += got;
    }
    mSource->complete();
    // Empty rounds count only while the source has not ended, so an empty final read that reports
    // the end finishes the loop normally.
    if (!mSourceInfo->mEOF) emptyReads.count(got);
  }
}

// Returns a pointer into the cache, not a copy. The count is the smaller of the request and the
// bytes still cached, and a negative request counts as 0. For example, a cache holding 4096 bytes
// with mReadOffset 4000 and a request of 500 gives 96 bytes and moves mReadOffset to 4096; the
// next call refills.
int KQCachedInputStream::_prepareBuffer() {
  KQStreamInfo& s = mStreamInfo;
  KQCacheInfo& c = mCacheInfo;
  if (s.mEOF) {
    s.mTransferLen = 0;
    return 0;
  }
  // A refill happens only once the cache is used up, so a single call never spans two fills: a
  // request is cut at the fill boundary.
  if (c.mReadOffset >= c.mCacheCount && !mSourceInfo->mEOF) fillInternalCache();
  const KQLong cached = c.mCacheCount - c.mReadOffset;
  const KQLong wanted = s.mTransferLen > 0 ? s.mTransferLen : 0;
  const KQLong n = wanted < cached ? wanted : cached;
  s.mBuffer = c.mCache + c.mReadOffset;
  s.mTransferLen = n;
  s.mStreamPos += n;
  c.mReadOffset += n;
  // The end is reached only when the source is exhausted and the cache
  // consumed, however the requests fall across cache fills.
  s.mEOF =
      ((c.mReadOffset >= c.mCacheCount && mSourceInfo->mEOF) || (s.mStreamLen >= 0 && s.mStreamPos >= s.mStreamLen))
          ? 1
          : 0;
  return 0;
}

// Nothing is released per step; the slice handed out stays valid until the next fill overwrites
// the cache.
int KQCachedInputStream::_complete() { return 0; }

// Logs only when debug tracing is on. The text from toString is freed with delete[] after logging.
void KQCachedInputStream::traceMarker(const char* format) {
  if (!isDebugTracing()) return;
  char* text = toString();
  KQLogging::Debug(KQLogging::STREAM, format, KQStringConversion::removePercent(text));
  delete[] text;
}

// Only the cache offset is recorded here; _resetMarker works from mStreamInfo.mMarkerPos.
int KQCachedInputStream::_setMarker() {
  traceMarker("before set %s");
  mCacheInfo.mMarkOffset = mCacheInfo.mReadOffset;
  traceMarker("after set %s");
  return 0;
}

int KQCachedInputStream::_resetMarker() {
  KQCacheInfo& c = mCacheInfo;
  const KQLong target = mStreamInfo.mMarkerPos;
  // Only the current cache fill can be returned to.
  if (target < mCacheStartPos || target > mCacheStartPos + c.mCacheCount) return kMarkNotSupported;
  traceMarker("before reset %s");
  c.mReadOffset = target - mCacheStartPos;
  c.mMarkOffset = c.mReadOffset;
  // mBuffer is moved along so that it points at the byte that will be read next.
  mStreamInfo.mBuffer = c.mCache + c.mReadOffset;
  traceMarker("after reset %s");
  return 0;
}

// The pointer is set to NULL so that the destructor's kq_free is not given the freed block again.
int KQCachedInputStream::_close() {
  kq_free(mCacheInfo.mCache);
  mCacheInfo.mCache = NULL;
  return 0;
}
