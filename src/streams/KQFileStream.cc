/*
 * Reads or writes a file through a descriptor, or writes to standard output or standard error,
 * depending on the EIoFlag. The constructors only record the path, mode and sizes. init validates
 * them, opens the file and fixes the starting offset; _close and the destructor release everything
 * through releaseResources. A read-and-write stream (eInOut) owns an inner eIn stream on the same
 * path and runs both its reads and its writes through it, copying position, marker, length, end
 * flag and buffer into the inner stream before each step and back afterwards. mStartOffset shifts
 * every stream position onto a file offset, so a partial stream sees only its window of the file.
 */
#include "KQFileStream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "KQError.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "StreamFailure.h"
#include "kqos.h"

namespace {

// modeIn compares these tables case-insensitively. kInModes applies to eIn, kOutModes to eOut,
// either table to eInOut, and kAppendModes decides the append behaviour.
const char* const kInModes[] = {"r", "rb"};
const char* const kOutModes[] = {"w", "wb", "a", "ab", "r+", "rb+", "r+b", "a+", "ab+", "a+b", "w+", "wb+", "w+b"};
const char* const kAppendModes[] = {"a", "ab", "a+", "ab+", "a+b"};

// mFd of a stream whose file is not open. Descriptor 0 is a file like any
// other when standard input was closed before the stream was opened.
const int kNoDescriptor = -1;

// Scans the table and returns true on the first case-insensitive match, so "RB" matches "rb".
template <size_t N>
bool modeIn(const char* mode, const char* const (&modes)[N]) {
  for (const char* candidate : modes) {
    if (kq_strcasecmp(mode, candidate) == 0) return true;
  }
  return false;
}

// Keeps a NULL path or mode out of the formatted trace and message text.
const char* textOrNull(const char* text) { return text != NULL ? text : "NULL"; }

// Never returns. A NULL message leaves the exception's own message unchanged.
[[noreturn]] void raiseParameter(const char* message) {
  KQParameterException failure(0);
  if (message != NULL) failure.SetMessage("%s", message);
  KQ_THROW_LOGGED(failure);
}

// Copies text with kq_malloc; NULL stays NULL.
char* copyText(const char* text) {
  if (text == NULL) return NULL;
  char* copy = kq_strdup(text);
  if (copy == NULL) {
    KQOutOfMemException failure(kStreamNoMemory);
    KQ_THROW_LOGGED(failure);
  }
  return copy;
}

}  // namespace

// Opens nothing; the file is opened by init.
KQFileStream::KQFileStream(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag,
                           unsigned char readSideOfInOut) {
  construct(path, mode, bufferSize, ioFlag, readSideOfInOut);
}

// The offset waits in mStreamPos until init moves it into mStartOffset and sets the position to 0.
// mPartial 1 turns off the append start and keeps completeOut from growing or truncating the
// length.
KQFileStream::KQFileStream(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag, KQLong offset,
                           KQLong length, KQLong maxFileLength) {
  construct(path, mode, bufferSize, ioFlag, 0);
  mStreamInfo.mStreamPos = offset;
  mStreamInfo.mStreamLen = length;
  mFileInfo.mMaxFileLength = maxFileLength;
  mFileInfo.mPartial = 1;
}

// Every field is set before the text copies, so a copy that fails finds no field uninitialised.
void KQFileStream::construct(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag,
                             unsigned char readSideOfInOut) {
  mIoFlag = ioFlag;
  mFileInfo.mFd = kNoDescriptor;
  mFileInfo.mFileBuffer = NULL;
  mFileInfo.mBufferSize = bufferSize;
  mFileInfo.mStartOffset = 0;
  mFileInfo.mFilePos = 0;
  mFileInfo.mMaxFileLength = -1;
  mFileInfo.mPartial = 0;
  mPath = NULL;
  mMode = NULL;
  mInner = NULL;
  mReadSideOfInOut = readSideOfInOut;
  mAutoMarker = 1;
  mStreamInfo.mUserData = &mFileInfo;

  mPath = copyText(path);
  // When this copy fails, the constructor throws and the destructor will not run, so the path copy
  // has to be freed here.
  try {
    mMode = copyText(mode);
  } catch (...) {
    kq_free(mPath);
    mPath = NULL;
    throw;
  }
}

KQFileStream::~KQFileStream() { releaseResources(); }

// Each pointer is set to NULL and the descriptor to kNoDescriptor after release, so a second call
// (close, then the destructor) releases nothing twice. mInner is cleared before the inner close,
// and a failure of that close is swallowed so the outer release still completes.
void KQFileStream::releaseResources() {
  kq_free(mPath);
  mPath = NULL;
  kq_free(mMode);
  mMode = NULL;
  if (mFileInfo.mFd != kNoDescriptor) kq_close(mFileInfo.mFd);
  mFileInfo.mFd = kNoDescriptor;
  kq_free(mFileInfo.mFileBuffer);
  mFileInfo.mFileBuffer = NULL;
  mStreamInfo.mBuffer = NULL;
  if (mInner != NULL) {
    KQFileStream* inner = mInner;
    mInner = NULL;
    try {
      inner->close();
    } catch (KQException&) {
      // The inner stream releases its resources before it can fail.
    }
  }
}

// A repeated init goes straight to the base class. On the first init, any KQException releases the
// buffer and descriptor, gains a trace with the path, mode and buffer size, and is rethrown; the
// path and mode copies are kept.
void KQFileStream::init() {
  if (mInited) {
    KQBasicGenericStream::init();
    return;
  }
  try {
    if (mStreamInfo.mStreamPos < 0) raiseParameter("streamPos < 0");
    switch (mIoFlag) {
      case eIn:
      case eOut:
        openFile();
        break;
      case eInOut:
        openInOut();
        break;
      // Console directions open nothing; only the buffer size is rounded.
      case eStdio:
      case eStderr:
        OptimizeBufferSize();
        break;
      default: {
        KQParameterException failure(0);
        failure.SetMessage("invalid direction (%d)", static_cast<int>(mIoFlag));
        KQ_THROW_LOGGED(failure);
      }
    }
    KQBasicGenericStream::init();
  } catch (KQException& e) {
    // Released here and forgotten, so that close() does not release them
    // again.
    kq_free(mFileInfo.mFileBuffer);
    mFileInfo.mFileBuffer = NULL;
    mStreamInfo.mBuffer = NULL;
    if (mFileInfo.mFd != kNoDescriptor) kq_close(mFileInfo.mFd);
    mFileInfo.mFd = kNoDescriptor;
    e.addTrace("KQFileStream.KQFileStream (%s,%s,%s)", textOrNull(mPath), textOrNull(mMode),
               KQStringConversion::toString(mFileInfo.mBufferSize));
    throw;
  }
}

void KQFileStream::openFile() {
  if (mIoFlag == eIn) {
    // An input stream needs a read buffer of at least one byte.
    if (mFileInfo.mBufferSize < 1) raiseParameter("pBuffSize < 0");
    OptimizeBufferSize();
    ValidatePath(mPath, eIn);
    ValidatePermission(mMode, eIn);
    // The buffer size is compared with SIZE_MAX before the cast, as for the cache, so an oversized
    // KQLong fails as out of memory.
    if (static_cast<unsigned long long>(mFileInfo.mBufferSize) <= static_cast<unsigned long long>(SIZE_MAX)) {
      mFileInfo.mFileBuffer = static_cast<char*>(kq_malloc(static_cast<size_t>(mFileInfo.mBufferSize)));
    }
    if (mFileInfo.mFileBuffer == NULL) {
      KQOutOfMemException failure(kStreamNoMemory);
      KQ_THROW_LOGGED(failure);
    }
    mStreamInfo.mBuffer = mFileInfo.mFileBuffer;
    mStreamInfo.mReadFlag = 1;
    mFileInfo.mFd = kq_open(mPath, mMode);
    if (mFileInfo.mFd < 0) {
      const int error = errno;
      KQFileSystemException failure(error);
      failure.SetMessage("failed to open input file (%s): %s", mPath, strerror(error));
      KQ_THROW_LOGGED(failure);
    }
  } else {
    // The window check applies only when both the length and the maximum are given. For example,
    // position 100 with length 50 against a maximum of 120 reaches 150 and is rejected.
    if (mStreamInfo.mStreamLen != -1 && mFileInfo.mMaxFileLength != -1) {
      if (mStreamInfo.mStreamLen < -1) raiseParameter("streamLen < -1");
      if (mStreamInfo.mStreamPos + mStreamInfo.mStreamLen > mFileInfo.mMaxFileLength) {
        raiseParameter("streamLen exceeds requested max size");
      }
    }
    OptimizeBufferSize();
    ValidatePath(mPath, eOut);
    ValidatePermission(mMode, eOut);
    mStreamInfo.mReadFlag = 0;
    mFileInfo.mFd = kq_open(mPath, mMode);
    if (mFileInfo.mFd < 0) {
      const int error = errno;
      KQFileSystemException failure(error);
      failure.SetMessage("failed to open output file (%s): %s", mPath, strerror(error));
      KQ_THROW_LOGGED(failure);
    }
  }

  // The size is read by path after the open, so a file that a "w" open has just emptied counts as
  // 0.
  const KQLong fileSize = getFileSize(mPath, mMode);
  const KQLong start = mStreamInfo.mStreamPos;
  // For example, on a 1000-byte file, offset 1001 is rejected and offset 1000 is accepted as a
  // window starting at the end. An empty file passes the first test for any offset.
  if ((fileSize > 0 && start > fileSize) || (mFileInfo.mMaxFileLength != -1 && start >= mFileInfo.mMaxFileLength)) {
    KQParameterException failure(0);
    failure.SetMessage("invalid mStreamPos offset (%lld)", static_cast<long long>(start));
    KQ_THROW_LOGGED(failure);
  }
  // From here on, file offset = mStartOffset + stream position.
  mFileInfo.mStartOffset = start;
  mStreamInfo.mStreamPos = 0;
  mFileInfo.mFilePos = 0;

  if (mStreamInfo.mStreamLen == -1) {
    // A file the system reports no size for (a pipe, a device, a file of a
    // pseudo file system) may still hold data, or fail to give it: its length
    // stays unknown and it is read until a read reports its end or an error,
    // never taken for empty without a read.
    const bool sizeUnreported = mIoFlag == eIn && !mFileInfo.mPartial && mReadSideOfInOut == 0 && fileSize == 0;
    // For example, a 1000-byte file opened at offset 200 gets length 800.
    mStreamInfo.mStreamLen = sizeUnreported ? -1 : fileSize - start;
  } else if (mIoFlag == eIn && (mStreamInfo.mStreamLen < 0 || mStreamInfo.mStreamLen > fileSize)) {
    raiseParameter("invalid mStreamLen");
  }

  // An existing output file longer than the maximum is cut to the maximum, but only when
  // allowFileTruncation() returns 1; a failed cut throws.
  if (mIoFlag == eOut && mFileInfo.mMaxFileLength != -1 && fileSize > 0 && fileSize > mFileInfo.mMaxFileLength &&
      KQStreams::allowFileTruncation() == 1) {
    if (kq_ftruncate(mFileInfo.mFd, static_cast<off_t>(mFileInfo.mMaxFileLength)) != 0) {
      KQFileSystemException failure(0);
      KQ_THROW_LOGGED(failure);
    }
  }
  // Append-mode streams start at the end and count from the start of the
  // file, so that a rewind of the read side reaches the whole file.
  const bool appendStart = !mFileInfo.mPartial && isAppendMode() && (mIoFlag == eOut || mReadSideOfInOut == 1);
  // For example, mode "a" on a 500-byte file sets both the position and mFilePos to 500, and the
  // seek below goes to offset 500.
  if (appendStart) {
    mStreamInfo.mStreamPos = mStreamInfo.mStreamLen;
    mFileInfo.mFilePos = mStreamInfo.mStreamPos;
  }

  // Places the descriptor at the window start, or at the end for an append start, so the first
  // transfer happens there.
  const KQLong seekTo = mFileInfo.mStartOffset + mFileInfo.mFilePos;
  if (kq_lseek(mFileInfo.mFd, static_cast<off_t>(seekTo), SEEK_SET) == -1) {
    KQFileSystemException failure(errno);
    failure.SetMessage("lseek failed (offset %lld)", static_cast<long long>(seekTo));
    KQ_THROW_LOGGED(failure);
  }
}

// The inner eIn stream opens the file and computes its length, and this stream adopts that length
// and position. mUserData then points at the inner stream instead of mFileInfo. A mode containing
// 'r' starts in read state ("r+"); others such as "w+" or "a+" start in write state.
void KQFileStream::openInOut() {
  OptimizeBufferSize();
  ValidatePath(mPath, eInOut);
  ValidatePermission(mMode, eInOut);
  // readSideOfInOut 1 lets the inner eIn stream accept output modes as well, and keeps the
  // unknown-length rule from applying to it.
  KQFileStream* inner = new KQFileStream(mPath, mMode, kInnerBufferSize, eIn, 1);
  // This stream drives the inner one's steps directly, outside the callback
  // protocol, so the inner stream must not validate itself.
  inner->mStrictMode = 0;
  inner->mDebugLog = 0;
  try {
    inner->init();
  } catch (KQException&) {
    try {
      inner->close();
    } catch (KQException&) {
      // Already released; the init failure is the one to report.
    }
    throw;
  }
  // mInner is set only after the inner init succeeded, so a failed open leaves nothing for
  // releaseResources.
  mInner = inner;
  mStreamInfo.mUserData = mInner;
  mStreamInfo.mStreamLen = mInner->mStreamInfo.mStreamLen;
  mStreamInfo.mStreamPos = mInner->mStreamInfo.mStreamPos;
  mStreamInfo.mReadFlag = (mMode != NULL && (kq_strchr(mMode, 'r') != NULL || kq_strchr(mMode, 'R') != NULL)) ? 1 : 0;
}

bool KQFileStream::isAppendMode() const { return mMode != NULL && modeIn(mMode, kAppendModes); }

// Same rounding as the cache: 1.5 units becomes 2 units, and sizes above the largest multiple
// become that multiple. Non-positive sizes are left unchanged.
void KQFileStream::OptimizeBufferSize() {
  const KQLong size = mFileInfo.mBufferSize;
  if (size <= 0 || size % kBufferUnit == 0) return;
  const KQLong largest = (kLargestLength / kBufferUnit) * kBufferUnit;
  mFileInfo.mBufferSize = size > largest ? largest : (size / kBufferUnit + 1) * kBufferUnit;
}

// A NULL path throws. An empty path passes only for the console directions. Every failure gains a
// trace naming the path.
void KQFileStream::ValidatePath(const char* path, EIoFlag ioFlag) {
  try {
    if (path == NULL) raiseParameter(NULL);
    const bool console = ioFlag == eStdio || ioFlag == eStderr;
    const bool file = (ioFlag == eIn || ioFlag == eOut || ioFlag == eInOut) && path[0] != 0;
    if (!console && !file) {
      KQParameterException failure(0);
      failure.SetMessage("File path validation error. Perm=%s, Mode=%d", path, static_cast<int>(ioFlag));
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("KQFileStream.ValidatePath(%s)", textOrNull(path));
    throw;
  }
}

// A stream created with readSideOfInOut is checked as eInOut, whatever its own flag. A NULL or
// empty mode is rejected. A direction value not listed leaves accepted false and throws.
void KQFileStream::ValidatePermission(const char* mode, EIoFlag ioFlag) {
  try {
    if (mode == NULL) raiseParameter(NULL);
    const EIoFlag direction = mReadSideOfInOut ? eInOut : ioFlag;
    if (mode[0] == 0) raiseParameter("no permissions specified");
    bool accepted = false;
    switch (direction) {
      case eIn:
        accepted = modeIn(mode, kInModes);
        break;
      case eOut:
        accepted = modeIn(mode, kOutModes);
        break;
      case eInOut:
        accepted = modeIn(mode, kInModes) || modeIn(mode, kOutModes);
        break;
      case eStdio:
      case eStderr:
        accepted = true;
        break;
    }
    if (!accepted) {
      KQParameterException failure(0);
      failure.SetMessage("File open permission validation error. Perm=%s, Mode=%d", mode, static_cast<int>(direction));
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("KQFileStream.ValidatePerm(%s)", textOrNull(mode));
    throw;
  }
}

// Stats by path; the mode is ignored. A NULL path throws with error 0, and a failed stat throws
// with errno.
KQLong KQFileStream::getFileSize(const char* path, const char* /*mode*/) {
  struct stat status;
  if (path == NULL || kq_stat(path, &status) != 0) {
    KQFileSystemException failure(path == NULL ? 0 : errno);
    failure.SetMessage("kq_stat(%s,-) failed", textOrNull(path));
    KQ_THROW_LOGGED(failure);
  }
  return static_cast<KQLong>(status.st_size);
}

int KQFileStream::_prepareBuffer() {
  switch (mIoFlag) {
    case eIn:
      return prepareInBuffer();
    case eInOut:
      return prepareInOutBuffer();
    case eOut:
    case eStdio:
    case eStderr:
    default:
      // Output streams offer nothing to read.
      return noReadPrepBuffer();
  }
}

int KQFileStream::_complete() {
  switch (mIoFlag) {
    case eOut:
      return completeOut();
    case eInOut:
      return completeInOut();
    case eStdio:
      return stdioComplete();
    case eStderr:
      return stderrComplete();
    case eIn:
    default:
      return 0;
  }
}

int KQFileStream::_setMarker() {
  switch (mIoFlag) {
    case eIn:
    case eOut:
      return SetMarkerInOrOut();
    case eInOut:
      return SetMarkerInOut();
    default:
      return 0;
  }
}

int KQFileStream::_resetMarker() {
  switch (mIoFlag) {
    case eIn:
    case eOut:
      return resetMarkerInOrOut();
    case eInOut:
      return resetMarkerInOut();
    default:
      return 0;
  }
}

int KQFileStream::_close() {
  releaseResources();
  return 0;
}

// Only eIn refuses writing, by throwing; every other direction, the consoles included, returns 1.
unsigned char KQFileStream::isWriteAllowed() {
  if (mIoFlag == eIn) {
    KQFileSystemException failure(KQ_FILESYS_ERR);
    KQ_THROW_LOGGED(failure);
  }
  return 1;
}

// For eInOut this runs on the inner stream, whose mUserData is its own mFileInfo. For example,
// with a 4096-byte buffer, a request of 10000, length 5000 and position 3000, the call reads 2000
// bytes, reaches position 5000, sets the end flag and reports 2000.
int KQFileStream::prepareInBuffer() {
  KQFileStreamInfo* info = static_cast<KQFileStreamInfo*>(mStreamInfo.mUserData);
  if (info == NULL) KQSDKInternalException::Throw(__FILE__, __LINE__, "vFileInfo != NULL");
  KQStreamInfo& s = mStreamInfo;

  // The request is capped at the buffer size. A zero or negative request reads nothing.
  const KQLong want = info->mBufferSize < s.mTransferLen ? info->mBufferSize : s.mTransferLen;
  s.mTransferLen = want;
  const bool lengthKnown = s.mStreamLen >= 0;
  if (want > 0 && info->mFilePos == s.mStreamPos && (!lengthKnown || s.mStreamPos < s.mStreamLen)) {
    s.mBuffer = info->mFileBuffer;
    const KQLong left = lengthKnown ? s.mStreamLen - s.mStreamPos : want;
    const KQLong toRead = want < left ? want : left;
    KQLong got = 0;
    // A read may return less than asked before the end; only 0 is the end.
    while (got < toRead) {
      errno = 0;
      const ssize_t n = kq_read(info->mFd, info->mFileBuffer + got, static_cast<size_t>(toRead - got));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A failed read returns an error status before the positions are updated.
        return errnoOr(KQ_FILESYS_ERR);
      }
      if (n == 0) break;
      got += n;
    }
    info->mFilePos += got;
  }
  const KQLong available = info->mFilePos - s.mStreamPos;
  s.mStreamPos += available;
  // A request for nothing says nothing about the end.
  s.mEOF = ((want > 0 && available < want) || (lengthKnown && s.mStreamPos == s.mStreamLen)) ? 1 : 0;
  s.mTransferLen = available;
  return 0;
}

// Writes the caller's buffer in full, retrying partial writes and EINTR. On success the position
// advances, and a non-partial stream grows its length; written into the middle, the file may then
// be cut behind the new data. For example, length 1000 at position 200 with 100 bytes written
// gives position 300 and length 1100, cut to 300 when truncation is allowed.
int KQFileStream::completeOut() {
  KQFileStreamInfo* info = static_cast<KQFileStreamInfo*>(mStreamInfo.mUserData);
  if (info == NULL) KQSDKInternalException::Throw(__FILE__, __LINE__, "vFileInfo != NULL");
  KQStreamInfo& s = mStreamInfo;

  if (s.mTransferLen < 0) return KQ_PARAM_ERR;
  if (s.mTransferLen == 0) return 0;
  if (s.mBuffer == NULL) {
    s.mTransferLen = -1;
    return KQ_PARAM_ERR;
  }
  KQLong written = 0;
  while (written < s.mTransferLen) {
    errno = 0;
    const ssize_t n = kq_write(info->mFd, s.mBuffer + written, static_cast<size_t>(s.mTransferLen - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  if (written < s.mTransferLen) {
    // The system's reason (a full disk) goes with the failure.
    const int error = errno;
    s.mTransferLen = -1;
    if (error != 0) return error;
    // When errno is not set, nothing written returns KQ_PARAM_ERR and a partial write returns
    // KQ_FILESYS_ERR.
    return written == 0 ? KQ_PARAM_ERR : KQ_FILESYS_ERR;
  }
  s.mTransferLen = written;
  s.mStreamPos += written;
  // Reads that follow a write (eInOut) continue behind the written bytes.
  info->mFilePos = s.mStreamPos;
  // A partial window keeps its length and is never truncated.
  if (info->mPartial) return 0;

  s.mStreamLen += written;
  // Appended bytes always land at the end: there is nothing behind them.
  if (KQStreams::allowFileTruncation() == 1 && s.mStreamPos < s.mStreamLen && !isAppendMode()) {
    if (kq_ftruncate(info->mFd, static_cast<off_t>(info->mStartOffset + s.mStreamPos)) != 0) {
      KQFileSystemException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    s.mStreamLen = s.mStreamPos;
  }
  return 0;
}

// Only queries the descriptor's offset, to confirm the file can seek; a pipe fails here with
// ESPIPE. The marker position itself is mStreamInfo.mMarkerPos.
int KQFileStream::SetMarkerInOrOut() {
  KQFileStreamInfo* info = static_cast<KQFileStreamInfo*>(mStreamInfo.mUserData);
  if (kq_lseek(info->mFd, 0, SEEK_CUR) == -1) return errnoOr(KQ_FILESYS_ERR);
  return 0;
}

int KQFileStream::resetMarkerInOrOut() {
  KQFileStreamInfo* info = static_cast<KQFileStreamInfo*>(mStreamInfo.mUserData);
  const KQLong target = mStreamInfo.mMarkerPos;
  // Writes of an append-mode stream land at the end whatever the offset.
  if (mIoFlag == eOut && !info->mPartial && isAppendMode() && target != info->mFilePos) return kMarkNotSupported;
  if (kq_lseek(info->mFd, static_cast<off_t>(target + info->mStartOffset), SEEK_SET) < 0) {
    return errnoOr(KQ_FILESYS_ERR);
  }
  // Both positions change only after a successful seek.
  mStreamInfo.mStreamPos = target;
  info->mFilePos = target;
  return 0;
}

// Reads only in read state; in write state it returns 0 and leaves the transfer fields untouched.
int KQFileStream::prepareInOutBuffer() {
  if (!mStreamInfo.mReadFlag) return 0;
  KQStreamInfo& in = mInner->mStreamInfo;
  in.mStreamPos = mStreamInfo.mStreamPos;
  in.mMarkerPos = mStreamInfo.mMarkerPos;
  in.mTransferLen = mStreamInfo.mTransferLen;
  const int status = mInner->prepareInBuffer();
  takeTransferFromInner();
  return status;
}

// Writes only in write state, through the inner stream's completeOut on the inner descriptor.
int KQFileStream::completeInOut() {
  if (mStreamInfo.mReadFlag) return 0;
  KQStreamInfo& in = mInner->mStreamInfo;
  in.mStreamPos = mStreamInfo.mStreamPos;
  in.mMarkerPos = mStreamInfo.mMarkerPos;
  in.mEOF = mStreamInfo.mEOF;
  in.mBuffer = mStreamInfo.mBuffer;
  in.mTransferLen = mStreamInfo.mTransferLen;
  const int status = mInner->completeOut();
  takeTransferFromInner();
  return status;
}

// The length is copied as well, so growth or truncation done by the inner completeOut reaches this
// stream.
void KQFileStream::takeTransferFromInner() {
  const KQStreamInfo& in = mInner->mStreamInfo;
  mStreamInfo.mStreamPos = in.mStreamPos;
  mStreamInfo.mMarkerPos = in.mMarkerPos;
  mStreamInfo.mStreamLen = in.mStreamLen;
  mStreamInfo.mEOF = in.mEOF;
  mStreamInfo.mBuffer = in.mBuffer;
  mStreamInfo.mTransferLen = in.mTransferLen;
}

int KQFileStream::SetMarkerInOut() { return markerStepOnInner(&KQFileStream::_setMarker); }

int KQFileStream::resetMarkerInOut() { return markerStepOnInner(&KQFileStream::_resetMarker); }

// The inner stream's direction is eIn, so the step it runs is SetMarkerInOrOut or
// resetMarkerInOrOut on the inner descriptor. Position, marker, end flag and length are copied in
// before the step and back after it.
int KQFileStream::markerStepOnInner(int (KQFileStream::*step)()) {
  KQStreamInfo& in = mInner->mStreamInfo;
  in.mStreamPos = mStreamInfo.mStreamPos;
  in.mMarkerPos = mStreamInfo.mMarkerPos;
  in.mEOF = mStreamInfo.mEOF;
  in.mStreamLen = mStreamInfo.mStreamLen;
  const int status = (mInner->*step)();
  mStreamInfo.mStreamPos = in.mStreamPos;
  mStreamInfo.mMarkerPos = in.mMarkerPos;
  mStreamInfo.mEOF = in.mEOF;
  mStreamInfo.mStreamLen = in.mStreamLen;
  return status;
}

int KQFileStream::stdioComplete() { return consoleComplete(false); }

int KQFileStream::stderrComplete() { return consoleComplete(true); }

// Writes mTransferLen bytes, flushes after each step and reports the count actually written; a
// short write returns KQ_FILESYS_ERR. A NULL buffer writes nothing and leaves mTransferLen
// unchanged.
int KQFileStream::consoleComplete(bool toStderr) {
  KQStreamInfo& s = mStreamInfo;
  if (s.mBuffer == NULL) return 0;
  const KQLong wanted = s.mTransferLen > 0 ? s.mTransferLen : 0;
  FILE* console = toStderr ? stderr : stdout;
  // Bytes go out as they are (a NUL byte included): the console is a sink
  // for whatever the caller writes.
  const size_t written = wanted > 0 ? kq_fwrite(s.mBuffer, 1, static_cast<size_t>(wanted), console) : 0;
  kq_fflush(console);
  s.mTransferLen = static_cast<KQLong>(written);
  s.mStreamPos += s.mTransferLen;
  return s.mTransferLen < wanted ? KQ_FILESYS_ERR : 0;
}
