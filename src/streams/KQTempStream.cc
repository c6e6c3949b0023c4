/*
 * Buffers scratch bytes. Writes fill a heap block of the requested size first and spill the rest
 * into a temporary file created on the first overflow. Reads return memory bytes by pointer and
 * file bytes through a fixed read buffer. Positions below mMemSize address the block, and higher
 * ones address the file at position minus mMemSize (fileOffsetAt). mLastFileAccess remembers the
 * file's last direction so that a switch between fread and fwrite seeks first, and the marker
 * callbacks keep the file offset in step with the stream position. Both _close and the destructor
 * free the resources through releaseResources.
 */
#include "KQTempStream.h"

#include <errno.h>
#include <string.h>

#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQTempFile.h"
#include "StreamFailure.h"
#include "kqos.h"

namespace {

// Status of a read beyond the memory part when no file holds the rest.
const int kNoSpillFile = 5;
// The failure of a spill file that could not be made: its directory and why.
const char kNoSpillFileMessage[] = "cannot make a temporary file in %s: %s";
// The message text used when the failed creation supplied no positive error number.
const char kNoReasonGiven[] = "the system gave no reason";

[[noreturn]] void raiseNoMemory() {
  KQOutOfMemException failure(kStreamNoMemory);
  KQ_THROW_LOGGED(failure);
}

}  // namespace

KQTempStream::KQTempStream(int memorySize) : mRequestedMemSize(memorySize), mLastFileAccess(eNoAccess) {
  // Zeroing leaves every pointer null and every size 0, so releaseResources is harmless before
  // init.
  kq_memset(&mTempStreamInfo, 0, sizeof(mTempStreamInfo));
  mStreamInfo.mStreamLen = 0;
  // Scratch data: never validated or traced.
  mStrictMode = 0;
  mDebugLog = 0;
  mStreamInfo.mReadFlag = 0;
  mAutoMarker = 1;
  mStreamInfo.mUserData = &mTempStreamInfo;
}

KQTempStream::~KQTempStream() { releaseResources(); }

void KQTempStream::releaseResources() {
  delete mTempStreamInfo.mTempFile;
  kq_free(mTempStreamInfo.mMemBuffer);
  kq_free(mTempStreamInfo.mReadBuffer);
  // Clearing after the frees lets the destructor, which runs after _close, find nothing left to
  // free.
  kq_memset(&mTempStreamInfo, 0, sizeof(mTempStreamInfo));
  mLastFileAccess = eNoAccess;
}

void KQTempStream::init() {
  if (!mInited) {
    if (mRequestedMemSize < 0) {
      KQParameterException failure(0);
      failure.addTrace("KQTempStream.init");
      KQ_THROW_LOGGED(failure);
    }
    // The read buffer is needed even with memorySize 0, because file bytes are read through it.
    if (mTempStreamInfo.mReadBuffer == NULL) {
      mTempStreamInfo.mReadBuffer = static_cast<char*>(kq_malloc(kReadBufferSize));
      if (mTempStreamInfo.mReadBuffer == NULL) raiseNoMemory();
      mTempStreamInfo.mReadBufferSize = kReadBufferSize;
    }
    // A memorySize of 0 leaves mMemSize at 0, so every byte goes to the file.
    if (mRequestedMemSize > 0 && mTempStreamInfo.mMemBuffer == NULL) {
      mTempStreamInfo.mMemBuffer = static_cast<char*>(kq_malloc(static_cast<size_t>(mRequestedMemSize)));
      if (mTempStreamInfo.mMemBuffer == NULL) raiseNoMemory();
      mTempStreamInfo.mMemSize = mRequestedMemSize;
    }
  }
  KQBasicGenericStream::init();
}

// Example: with mMemSize 100, position 130 gives 30 and position 40 gives 0.
KQLong KQTempStream::fileOffsetAt(KQLong streamPos) const {
  const KQLong offset = streamPos - mTempStreamInfo.mMemSize;
  return offset > 0 ? offset : 0;
}

int KQTempStream::switchFileAccess(EFileAccess access) {
  // The same FILE cannot go from writing to reading, or back, without a positioning call. After
  // eNoAccess the offset is already right, so no seek is made.
  if (mLastFileAccess != eNoAccess && mLastFileAccess != access) {
    if (kq_fseeko(mTempStreamInfo.mTempFile->getFile(), static_cast<off_t>(fileOffsetAt(mStreamInfo.mStreamPos)),
                  SEEK_SET) != 0) {
      return errnoOr(KQ_FILESYS_ERR);
    }
  }
  mLastFileAccess = access;
  return 0;
}

int KQTempStream::_complete() {
  if (mStreamInfo.mReadFlag) return 0;
  KQTempStreamInfo& t = mTempStreamInfo;
  KQStreamInfo& s = mStreamInfo;
  if (t.mReadBuffer == NULL) KQSDKInternalException::Throw(__FILE__, __LINE__, "mTempStreamInfo.mReadBuffer");
  const KQLong handed = s.mTransferLen > 0 ? s.mTransferLen : 0;
  if (handed > 0 && s.mBuffer == NULL) KQSDKInternalException::Throw(__FILE__, __LINE__, "mStreamInfo.mBuffer != NULL");

  // Example: mMemSize 100, position 90 and 25 bytes handed put 10 bytes in memory and 15 in the
  // file.
  const KQLong room = t.mMemSize - s.mStreamPos;
  const KQLong inMemory = room <= 0 ? 0 : (room < handed ? room : handed);
  if (inMemory > 0) {
    kq_memcpy(t.mMemBuffer + s.mStreamPos, s.mBuffer, static_cast<size_t>(inMemory));
    s.mStreamPos += inMemory;
    if (s.mStreamLen < s.mStreamPos) s.mStreamLen = s.mStreamPos;
  }
  s.mTransferLen = inMemory;

  const KQLong rest = handed - inMemory;
  if (rest <= 0) return 0;
  if (t.mTempFile == NULL) tempCreate();
  const int status = switchFileAccess(eFileWrite);
  if (status != 0) return status;
  // Cleared so that errnoOr reports only this write's error.
  errno = 0;
  const size_t written = kq_fwrite(s.mBuffer + inMemory, 1, static_cast<size_t>(rest), t.mTempFile->getFile());
  s.mStreamPos += static_cast<KQLong>(written);
  if (s.mStreamLen < s.mStreamPos) s.mStreamLen = s.mStreamPos;
  s.mTransferLen = inMemory + static_cast<KQLong>(written);
  // Position, length and mTransferLen already count only the bytes actually written.
  if (static_cast<KQLong>(written) < rest) return errnoOr(KQ_FILESYS_ERR);
  return 0;
}

int KQTempStream::_prepareBuffer() {
  if (!mStreamInfo.mReadFlag) return 0;
  KQTempStreamInfo& t = mTempStreamInfo;
  KQStreamInfo& s = mStreamInfo;
  if (t.mReadBuffer == NULL) KQSDKInternalException::Throw(__FILE__, __LINE__, "mTempStreamInfo.mReadBuffer");

  const KQLong memoryPart = t.mMemSize < s.mStreamLen ? t.mMemSize : s.mStreamLen;
  const KQLong inMemory = memoryPart - s.mStreamPos;
  // One grant never spans memory and file; for example, position 90 of a 100-byte memory part with
  // 50 bytes asked gives 10.
  KQLong n = s.mTransferLen < inMemory ? s.mTransferLen : inMemory;
  if (n > 0) {
    s.mBuffer = t.mMemBuffer + s.mStreamPos;
    s.mTransferLen = n;
    s.mStreamPos += n;
  } else {
    n = s.mTransferLen < t.mReadBufferSize ? s.mTransferLen : t.mReadBufferSize;
    const KQLong left = s.mStreamLen - s.mStreamPos;
    if (left < n) n = left;
    if (n <= 0) {
      s.mBuffer = NULL;
      s.mTransferLen = 0;
    } else if (t.mTempFile == NULL) {
      return kNoSpillFile;
    } else {
      const int status = switchFileAccess(eFileRead);
      if (status != 0) return status;
      const size_t got = kq_fread(t.mReadBuffer, 1, static_cast<size_t>(n), t.mTempFile->getFile());
      // The length says bytes remain, so reading none is a failure, marked by mTransferLen -1.
      if (got == 0) {
        s.mTransferLen = -1;
        return KQ_FILESYS_ERR;
      }
      s.mBuffer = t.mReadBuffer;
      s.mStreamPos += static_cast<KQLong>(got);
      s.mTransferLen = static_cast<KQLong>(got);
    }
  }
  s.mEOF = s.mStreamPos >= s.mStreamLen ? 1 : 0;
  return 0;
}

int KQTempStream::_setMarker() {
  KQTempStreamInfo& t = mTempStreamInfo;
  // In the file part the position is rebuilt from the file's real offset plus mMemSize.
  if (t.mTempFile != NULL && mStreamInfo.mStreamPos >= t.mMemSize) {
    errno = 0;
    const off_t offset = kq_ftello(t.mTempFile->getFile());
    if (offset < 0) return errnoOr(KQ_FILESYS_ERR);
    mStreamInfo.mStreamPos = static_cast<KQLong>(offset) + t.mMemSize;
  }
  return 0;
}

int KQTempStream::_resetMarker() {
  KQTempStreamInfo& t = mTempStreamInfo;
  if (t.mTempFile != NULL) {
    errno = 0;
    // A mark inside the memory part seeks the file to offset 0.
    if (kq_fseeko(t.mTempFile->getFile(), static_cast<off_t>(fileOffsetAt(mStreamInfo.mMarkerPos)), SEEK_SET) != 0) {
      return errnoOr(KQ_FILESYS_ERR);
    }
    // After a seek the file may be read or written.
    mLastFileAccess = eNoAccess;
  }
  return 0;
}

int KQTempStream::_close() {
  releaseResources();
  return 0;
}

void KQTempStream::tempCreate() {
  // Any earlier file is discarded and the access state cleared, so the first access of the new
  // file does not seek.
  delete mTempStreamInfo.mTempFile;
  mTempStreamInfo.mTempFile = NULL;
  mLastFileAccess = eNoAccess;
  try {
    mTempStreamInfo.mTempFile = new KQTempFile();
  } catch (int status) {
    // The system's reason and the directory: a TMPDIR that names no
    // directory must read as that, not as a fault of the bytes streamed.
    const int error = status > 0 ? status : 0;
    // A status of zero or below becomes 0 and selects kNoReasonGiven instead of strerror.
    KQFileSystemException failure(error);
    failure.SetMessage(kNoSpillFileMessage, kq_tmpdir(), error != 0 ? strerror(error) : kNoReasonGiven);
    failure.addTrace("KQTempStream.tempCreate");
    KQ_THROW_LOGGED(failure);
  }
}
