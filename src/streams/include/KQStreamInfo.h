/*
 * KQStreamInfo: the state record of a stream. Every stream kind keeps one and
 * hands it to its callbacks; application callbacks of custom streams read and
 * write it directly, so its field order and widths are a public interface
 * (pinned below) and the header stays usable from C.
 *
 * Positions, lengths and counts are 64-bit on every platform.
 *
 * Thread-safety: belongs to its stream; one thread uses it at a time.
 */
#ifndef KQSTREAMINFO_H
#define KQSTREAMINFO_H

#include <stddef.h>

#include "KQLong.h"

typedef struct KQStreamInfo {
  /* Layout version: always 3. */
  short mVersion;
  /* Custom stream: the caller's pointer given at creation; other kinds point
     it at their own private record. */
  void* mUserData;
  /* Bytes from the start of the stream. */
  KQLong mStreamPos;
  /* Where resetMark returns to. */
  KQLong mMarkerPos;
  /* Total length in bytes, -1 while open. */
  KQLong mStreamLen;
  /* Set once the end of the data has been reached. */
  unsigned char mEOF;
  /* 1: the stream is read (a data source); 0: written (a data sink). */
  unsigned char mReadFlag;
  /* Reading: bytes the stream offers (owned by the stream, valid until the
     next complete). Writing: bytes the caller hands over (owned by the
     caller). */
  char* mBuffer;
  /* Before a read prepare: the most bytes wanted; after it: the bytes in
     mBuffer. Writing: the bytes handed over, and after complete the bytes
     consumed. */
  KQLong mTransferLen;
} KQStreamInfo;

#define KQ_STREAM_INFO_VERSION 3

#ifdef __cplusplus
#define KQ_STREAM_INFO_ASSERT(cond, what) static_assert(cond, what)
#else
#define KQ_STREAM_INFO_ASSERT(cond, what) _Static_assert(cond, what)
#endif

KQ_STREAM_INFO_ASSERT(sizeof(KQLong) == 8, "KQStreamInfo counts are 64-bit");
KQ_STREAM_INFO_ASSERT(sizeof(short) == 2, "KQStreamInfo.mVersion is 16-bit");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mVersion) == 0, "KQStreamInfo.mVersion moved");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mUserData) == 8, "KQStreamInfo.mUserData moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mStreamPos) == 16, "KQStreamInfo.mStreamPos moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mMarkerPos) == 24, "KQStreamInfo.mMarkerPos moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mStreamLen) == 32, "KQStreamInfo.mStreamLen moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mEOF) == 40, "KQStreamInfo.mEOF moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mReadFlag) == 41, "KQStreamInfo.mReadFlag moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mBuffer) == 48, "KQStreamInfo.mBuffer moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mTransferLen) == 56, "KQStreamInfo.mTransferLen moved");
KQ_STREAM_INFO_ASSERT(sizeof(KQStreamInfo) == 64, "KQStreamInfo size changed");
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
/* The 32-bit layout is the same whether 64-bit integers align to 4 or 8. */
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mUserData) == 4, "KQStreamInfo.mUserData moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mStreamPos) == 8, "KQStreamInfo.mStreamPos moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mMarkerPos) == 16, "KQStreamInfo.mMarkerPos moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mStreamLen) == 24, "KQStreamInfo.mStreamLen moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mEOF) == 32, "KQStreamInfo.mEOF moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mReadFlag) == 33, "KQStreamInfo.mReadFlag moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mBuffer) == 36, "KQStreamInfo.mBuffer moved");
KQ_STREAM_INFO_ASSERT(offsetof(KQStreamInfo, mTransferLen) == 40, "KQStreamInfo.mTransferLen moved");
KQ_STREAM_INFO_ASSERT(sizeof(KQStreamInfo) == 48, "KQStreamInfo size changed");
#else
#error "KQStreamInfo: unknown pointer size, pin the layout for this platform"
#endif

#undef KQ_STREAM_INFO_ASSERT

#endif
