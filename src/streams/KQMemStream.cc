/*
 * Presents a caller-supplied memory block as a stream. Reading hands out pointers straight into
 * the block and advances the position by the count granted. Writing copies the caller's bytes into
 * the block at the position. Both directions are clipped by bytesAtPosition, the room between the
 * position and the smaller of stream length and buffer length. With freeOnClose equal to 1 the
 * stream owns the block and releases it with kq_free, in _close or when replaceBuffer installs
 * another.
 */
#include "KQMemStream.h"

#include "KQError.h"
#include "KQException.h"
#include "kqos.h"

KQMemStream::KQMemStream(char* buffer, KQLong length, EIoFlag ioFlag, unsigned char freeOnClose)
    : mIoFlag(ioFlag), mFreeOnClose(freeOnClose) {
  mMemInfo.mBuffer = buffer;
  mMemInfo.mBufferLen = length;
  mAutoMarker = 1;
  mStreamInfo.mStreamLen = length;
  // Any flag other than eOutput makes the stream readable.
  mStreamInfo.mReadFlag = ioFlag == eOutput ? 0 : 1;
  mStreamInfo.mUserData = &mMemInfo;
}

KQMemStream::~KQMemStream() {}

void KQMemStream::init() {
  // Checked only before the first init; a zero length passes and yields an empty stream.
  if (!mInited && (mMemInfo.mBuffer == NULL || mMemInfo.mBufferLen < 0)) {
    KQParameterException failure(0);
    failure.addTrace("KQMemStream.init");
    KQ_THROW_LOGGED(failure);
  }
  KQBasicGenericStream::init();
}

void KQMemStream::SetWritable() {
  KQBasicGenericStream::SetWritable();
  mIoFlag = eOutput;
}

void KQMemStream::SetReadable() {
  KQBasicGenericStream::SetReadable();
  mIoFlag = eInput;
}

KQLong KQMemStream::bytesAtPosition() const {
  // Example: stream length 10, buffer 8 and position 6 give 2; position 9 gives 0, never a
  // negative count.
  const KQLong end = mStreamInfo.mStreamLen < mMemInfo.mBufferLen ? mStreamInfo.mStreamLen : mMemInfo.mBufferLen;
  const KQLong room = end - mStreamInfo.mStreamPos;
  return room > 0 ? room : 0;
}

int KQMemStream::_prepareBuffer() {
  if (mIoFlag == eOutput) return 0;
  KQStreamInfo& s = mStreamInfo;
  if (!s.mReadFlag) {
    s.mTransferLen = -1;
    return KQ_OPERATION_NOT_SUPPORTED;
  }
  const KQLong room = bytesAtPosition();
  // The grant is a pointer into the block, not a copy; for example, a kNoTransferLimit request
  // with 7 bytes of room yields 7.
  const KQLong n = s.mTransferLen < room ? s.mTransferLen : room;
  if (n > 0) {
    s.mBuffer = mMemInfo.mBuffer + s.mStreamPos;
    s.mTransferLen = n;
    s.mStreamPos += n;
  } else {
    s.mBuffer = NULL;
    s.mTransferLen = 0;
  }
  s.mEOF = s.mStreamPos >= s.mStreamLen ? 1 : 0;
  return 0;
}

int KQMemStream::_complete() {
  if (mIoFlag == eInput) return 0;
  KQStreamInfo& s = mStreamInfo;
  if (s.mBuffer == NULL && s.mTransferLen != 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mStreamInfo.mTransferLen == 0");
  }
  // Bounded by the room behind the position, never by the length alone.
  const KQLong room = bytesAtPosition();
  const KQLong n = s.mTransferLen < room ? s.mTransferLen : room;
  if (n > 0) kq_memcpy(mMemInfo.mBuffer + s.mStreamPos, s.mBuffer, static_cast<size_t>(n));
  // The check compares the handed count with the whole buffer; per the base, strict mode throws
  // here and otherwise a warning is logged.
  if (s.mTransferLen > mMemInfo.mBufferLen) reportBytecountMismatchError("CompleteProc: mTransferLen > mBufferLen");
  s.mTransferLen = n > 0 ? n : 0;
  s.mStreamPos += s.mTransferLen;
  s.mEOF = 1;
  return 0;
}

int KQMemStream::_setMarker() { return 0; }

int KQMemStream::_resetMarker() { return 0; }

int KQMemStream::_close() {
  // Nulling the pointer keeps a later replaceBuffer from releasing the block again.
  if (mFreeOnClose == 1 && mMemInfo.mBuffer != NULL) {
    kq_free(mMemInfo.mBuffer);
    mMemInfo.mBuffer = NULL;
  }
  return 0;
}

void KQMemStream::replaceBuffer(char* buffer, KQLong length) {
  // Passing the current block back frees nothing, and the position is left as it is.
  if (mFreeOnClose == 1 && mMemInfo.mBuffer != NULL && mMemInfo.mBuffer != buffer) kq_free(mMemInfo.mBuffer);
  mMemInfo.mBuffer = buffer;
  mMemInfo.mBufferLen = length;
  mStreamInfo.mStreamLen = length;
}

// Copies from the start of the block, not from the position; for example, n 100 with a 40-byte
// buffer copies 40 bytes.
int KQMemStream::copyData(char* dst, int n) const {
  if (dst == NULL || mMemInfo.mBuffer == NULL || n <= 0) return 0;
  const KQLong count = n < mMemInfo.mBufferLen ? n : mMemInfo.mBufferLen;
  if (count <= 0) return 0;
  kq_memcpy(dst, mMemInfo.mBuffer, static_cast<size_t>(count));
  return static_cast<int>(count);
}
