/*
 * KQCachedInputStream: a read cache in front of another read stream. The
 * cache is refilled from the source whenever everything cached has been
 * handed out; the stream ends when the source is exhausted and the cache
 * consumed. A fill waits out a source that offers nothing for a while, up
 * to the bound of KQEmptyReadBound, and then fails as that class says. A
 * mark can be returned to only while it lies in the current cache fill
 * (resetMark throws KQMarkRequiredException otherwise).
 *
 * Ownership: the source stays the caller's and is not closed with this
 * stream; nobody else may use it meanwhile.
 *
 * Thread-safety: none; one thread uses a stream (and its source) at a time.
 */
#ifndef KQCACHEDINPUTSTREAM_H
#define KQCACHEDINPUTSTREAM_H

#include "KQBasicGenericStream.h"

class KQSTREAMS_API KQCachedInputStream : public KQBasicGenericStream {
public:
  // The record mUserData points to.
  struct KQCacheInfo {
    char* mCache;
    KQLong mCacheSize;
    // Bytes in the cache.
    KQLong mCacheCount;
    // Next byte to hand out.
    KQLong mReadOffset;
    KQLong mMarkOffset;
  };

  // Cache sizes are rounded up to a multiple of this.
  static constexpr KQLong kCacheUnit = 16384;

  // Throws KQWrongStreamException when source is not a read stream.
  KQCachedInputStream(KQBasicGenericStream* source, KQLong cacheSize);

  // Takes the source's length, allocates the cache (KQOutOfMemException).
  virtual void init();

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();
  virtual ~KQCachedInputStream();

  void optimizeCacheSize();
  void fillInternalCache();

private:
  void traceMarker(const char* format);

  KQCacheInfo mCacheInfo;
  KQBasicGenericStream* mSource;
  KQStreamInfo* mSourceInfo;
  // Stream position of the first cached byte.
  KQLong mCacheStartPos;
};

#endif
