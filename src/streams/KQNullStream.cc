#include "KQNullStream.h"

KQNullStream::KQNullStream() {
  // No marker state of its own: the base records marks.
  mAutoMarker = 1;
  mStreamInfo.mReadFlag = 0;
}

KQNullStream::~KQNullStream() {}

int KQNullStream::_prepareBuffer() { return noReadPrepBuffer(); }

int KQNullStream::_complete() {
  // Bytes are counted, not kept.
  mStreamInfo.mStreamPos += mStreamInfo.mTransferLen;
  return 0;
}

int KQNullStream::_setMarker() { return noErrProc(); }

int KQNullStream::_resetMarker() { return noErrProc(); }
