#include "KVL_XSet_XStream.h"

#include <string.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <utility>

#include "KQAPI_Access.h"
#include "KQError.h"
#include "KQLogging.h"
#include "KVL_XSet.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

namespace {

// KQTag_Copy's option for the truncating copy: neither blob data nor child
// tags.
const int kXSetXStreamEmptyCopy = 0;

// A buffer stream of the call layer over the caller's bytes, closed through
// it on every path. One not closed by close() is given up: its strict mode
// is cleared first, so that what the transfer left unread or unfilled is not
// checked, and a failure of that close is logged only.
class StXSetXStreamBuffer {
public:
  explicit StXSetXStreamBuffer(KQBasicGenericStream* stream) noexcept : mStream(stream) {}
  ~StXSetXStreamBuffer() {
    if (mStream != nullptr) {
      giveUp();
    }
  }

  KQBasicGenericStream* get() const noexcept { return mStream; }
  // The close of a transfer that went through: a failure passes on (and the
  // guard then gives the stream up).
  void close() {
    KQAPI_Access::KQStream_Close(mStream);
    mStream = nullptr;
  }
  void giveUp() noexcept {
    KQBasicGenericStream* stream = mStream;
    mStream = nullptr;
    try {
      KQAPI_Access::KQStream_SetStrictMode(stream, false);
      KQAPI_Access::KQStream_Close(stream);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_XStream] A buffer stream was not closed (status %d)", e.getStatus());
    } catch (...) {
      // Nothing to report it with; the transfer's own outcome stands.
    }
  }

  StXSetXStreamBuffer(const StXSetXStreamBuffer&) = delete;
  StXSetXStreamBuffer& operator=(const StXSetXStreamBuffer&) = delete;

private:
  KQBasicGenericStream* mStream;
};

void xsetXStreamLogFatalWrite(const VIM_Exception& e) {
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XStream] Fatal write error! XStream corrupted.");
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XStream] EXCEPTION: (%i, %s)", e.getStatus(),
                 VIM_Utils::adjustPercentStringForLogging(e.getMessage()));
}

}  // namespace

// The core's write lock of a tag belongs to the thread that takes it, so a
// stream that any thread may use holds it only within one call. Taking it
// marks the tag's element open for partial writes (a clip write then links
// what they left held), and the element stays open once it is released.
void KVL_XSet_XStream::markTagOpenForWrites(KQTag* tag) {
  KQAPI_Access::KQTag_LockWrite(tag);
  KQAPI_Access::KQTag_UnlockWrite(tag);
}

// Only a close of a handle write-locked by the calling thread links what the
// core still holds of the writes and marks the element closed, so the lock
// is taken for the close, on whatever thread closes. A failing close passes
// on with the handle open and its lock released again, so that a later
// close, on any thread, can take it.
void KVL_XSet_XStream::closeWrittenTag(KQTag* tag, const char* name) {
  KQAPI_Access::KQTag_LockWrite(tag);
  try {
    KQAPI_Access::KQTag_Close(tag);
  } catch (...) {
    try {
      KQAPI_Access::KQTag_UnlockWrite(tag);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_XStream] The write lock of \"%s\" was not released (status %d)",
                     VIM_Utils::adjustPercentStringForLogging(name), e.getStatus());
    }
    throw;
  }
}

KVL_XSet_XStream::KVL_XSet_XStream(KVL_XSet* xset, KQTag* tag, bool binding, bool readOnly, bool append,
                                   KVL_XSet::XStreamWriterClaim claim, bool containerHeld)
    : KVL_XStream_Instance(xset, xset != nullptr ? xset->getIndirection() : nullptr, readOnly, 0),
      mTag(nullptr),
      mSequenceNumber(0),
      mSize(0),
      mSegmentSize(kDefaultSegmentSize),
      mSegmentBase(0),
      mXSet(xset),
      mXSetIndirection(xset->getIndirection()),
      mBinding(binding),
      mReadOnly(readOnly),
      mName(),
      mClaim(std::move(claim)),
      mContainerHeld(containerHeld),
      mAbandonedByCaller(false),
      mDetached(false),
      mCorrupt(false) {
  if (tag == nullptr) {
    throw VIMInvalidParamException();
  }
  int length = static_cast<int>(sizeof mName);
  KQAPI_Access::KQTag_GetTagName(tag, static_cast<int>(sizeof mName), mName, &length);
  mName[sizeof mName - 1] = '\0';
  if (readOnly) {
    mClaim.release();
  } else {
    if (!mClaim.held() || mClaim.name() != mName || mClaim.holder() != KVL_XSet::xstreamWriterToken()) {
      throw VIMInvalidParamException();
    }
    // Never contended: the claim keeps every other writer of the field off
    // it, and the tag, looked up after the claim, is the field's current
    // one. Under the commit mutex, as a commit's clip write reads whether
    // the tag is open. A raise gives the claim back with the member.
    StCriticalSection writes(xset->getCommitMutexPtr());
    markTagOpenForWrites(tag);
  }
  try {
    // A writer from the start is a "writeonly" opening's, which truncates
    // next: its size is 0 whatever the tag holds (also when a failed write
    // left the tag's blobs unreadable).
    if (readOnly || append) {
      const int64_t blobSize = KQAPI_Access::KQTag_GetBlobSize(tag);
      mSize = blobSize < 0 ? 0 : blobSize;
      mSegmentBase = mSize;
    }
    if (append) {
      mPosition = mSize;
      mEof = true;
      mSequenceNumber = KQAPI_Access::KQTag_GetNumVclipBlobTags(tag);
    }
    try {
      const int asked = KQAPI_Access::KQTag_GetSegmentSizeOverride(tag);
      if (asked > 0) {
        mSegmentSize = asked;
      }
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_XSet_XStream] Segment size override not read (status %d)", e.getStatus());
    }
    {
      // Once attached, an abandon of the XSet on another thread may take
      // the tag.
      StCriticalSection own(&mStateLock);
      mTag = tag;
    }
    if (containerHeld) {
      xset->attachClipUserWithoutLock(this);
    } else {
      xset->attachClipUser(this);
    }
  } catch (...) {
    // Not attached: no other thread knows the stream.
    mTag = nullptr;
    mClaim.release();
    throw;
  }
}

KVL_XSet_XStream::~KVL_XSet_XStream() = default;

bool KVL_XSet_XStream::isXSetReachable() const { return mXSetIndirection && mXSetIndirection->isParentAccessible(); }

void KVL_XSet_XStream::assertXSetReachable() {
  if (isXSetReachable()) {
    return;
  }
  // The XSet's own checks say why it is gone when they still can (an
  // abandoned one answers 1020); one that cannot be asked is corrupt.
  if (mXSetIndirection) {
    mXSetIndirection->assertParentNotAbandoned();
    mXSetIndirection->assertParentNotCorrupted();
  }
  throw VIMXSetCorruptException();
}

void KVL_XSet_XStream::assertNotAbandoned() {
  if (mDetached.load()) {
    throw VIMXSetAbandonedException();
  }
  KVL_XStream_Instance::assertNotAbandoned();
}

void KVL_XSet_XStream::assertNotCorrupted() {
  if (mDetached.load()) {
    throw VIMXSetAbandonedException();
  }
  if (mCorrupt.load()) {
    throw VIMXStreamCorruptException();
  }
  KVL_XStream_Instance::assertNotCorrupted();
}

void KVL_XSet_XStream::assertUsableWithoutLock() {
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
}

void KVL_XSet_XStream::abandon() {
  if (mDetached.load()) {
    throw VIMXSetAbandonedException();
  }
  KVL_XStream_Instance::abandon();
  mAbandonedByCaller.store(true);
}

void KVL_XSet_XStream::giveTagBackWithoutLock() {
  if (mTag != nullptr) {
    closeTag(mTag);
    mTag = nullptr;
  }
  releaseWriterClaimWithoutLock();
}

void KVL_XSet_XStream::closeTag(KQTag* tag) {
  if (mReadOnly || mDetached.load() || mCorrupt.load()) {
    KQAPI_Access::KQTag_Close(tag);
  } else {
    closeWrittenTag(tag, mName);
  }
}

void KVL_XSet_XStream::releaseWriterClaimWithoutLock() noexcept {
  if (isXSetReachable()) {
    mClaim.release();
  } else {
    mClaim.forget();
  }
}

void KVL_XSet_XStream::close() {
  const bool reachable = isXSetReachable();
  {
    std::optional<StCriticalSection> writes;
    if (reachable) {
      writes.emplace(mXSet->getCommitMutexPtr());
    }
    StCriticalSection own(&mStateLock);
    assertClosableWithoutLock();
    if (mReading) {
      // The read's transfer still uses the tag.
      mTagLeftToRead = true;
    } else {
      giveTagBackWithoutLock();
    }
  }
  if (reachable) {
    if (mContainerHeld) {
      mXSet->detachClipUserWithoutLock(this);
    } else {
      mXSet->detachClipUser(this);
    }
  }
  // The checks are made: the instance's own close would ask the XSet again,
  // which may have been abandoned meanwhile. Abandoned, it ends the stream
  // whatever the XSet answers.
  try {
    KVL_XStream_Instance::abandon();
  } catch (const VIM_Exception&) {
    // Abandoned already; or closed already, which the close below answers.
  }
  KVL_XStream_Instance::close();
}

void KVL_XSet_XStream::assertClosableWithoutLock() {
  assertNotClosedWithoutLock();
  // As every XStream: the XSet's corrupt check, unless this stream or the
  // XSet was abandoned, or the XSet is gone (then nothing but the close is
  // left to do). Neither a failed write or read nor the XSet's abandon
  // keeps a stream from closing.
  if (isXSetReachable() && !mAbandonedByCaller.load() && !mDetached.load() && !mXSet->isAbandonedFlagSet()) {
    mXSetIndirection->assertParentNotCorrupted();
  }
}

void KVL_XSet_XStream::closeDerivedObjectActions() {
  // The tag went back before the instance's close began; nothing is left.
}

void KVL_XSet_XStream::detachFromClips() noexcept {
  try {
    StCriticalSection own(&mStateLock);
    mDetached.store(true);
    if (mTag != nullptr && mReading) {
      // The read's transfer still uses the tag; the XSet outlives the
      // stream, so its clips still close after the tag.
      mTagLeftToRead = true;
      return;
    }
    if (mTag != nullptr) {
      // Detached, a writer's tag too is closed as a reader's is: nothing is
      // linked or sent under the XSet's locks for clips no commit writes.
      try {
        closeTag(mTag);
        mTag = nullptr;
      } catch (const VIM_Exception& e) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KVL_XSet_XStream] The tag of \"%s\" goes back at the stream's close (status %d)",
                       VIM_Utils::adjustPercentStringForLogging(mName), e.getStatus());
      }
    }
    releaseWriterClaimWithoutLock();
  } catch (...) {
    // A lock that cannot be taken: the stream is left as it is.
  }
}

void KVL_XSet_XStream::seek(int64_t offset, int32_t whence, bool checkReadMode) {
  StCriticalSection own(&mStateLock);
  assertUsableWithoutLock();
  if (checkReadMode) {
    assertReadOnlyMode();
  }
  if (mReading) {
    throw VIMFieldInUseException();
  }
  mPosition = seekTarget(mPosition, offset, whence, mSize);
  mEof = mPosition == mSize;
  // The address checks no part of a segment: the one read now is not
  // checked.
  mReadCheck.giveUp();
}

int64_t KVL_XSet_XStream::read(char* data, int64_t length) {
  KQTag* tag = nullptr;
  int64_t position = 0;
  int64_t wanted = 0;
  {
    StCriticalSection own(&mStateLock);
    assertUsableWithoutLock();
    assertReadOnlyMode();
    if (length < 0 || (data == nullptr && length > 0)) {
      throw VIMInvalidParamException();
    }
    if (mTag == nullptr) {
      throw VIMInvalidHandleException();
    }
    if (mReading) {
      throw VIMFieldInUseException();
    }
    if (mSize == 0) {
      mEof = true;
      return -1;
    }
    if (mEof) {
      return -1;
    }
    // Never more than the field holds past the position: the buffer stream
    // is exactly as long as what is asked of the core.
    wanted = std::min(length, mSize - mPosition);
    if (wanted == 0) {
      return 0;
    }
    tag = mTag;
    position = mPosition;
    mReading = true;
  }
  int64_t count = 0;
  bool corrupt = false;
  bool mismatch = false;
  try {
    StXSetXStreamBuffer output(KQAPI_Access::KQStream_CreateBufferForOutput(data, static_cast<unsigned long>(wanted)));
    try {
      count = KQAPI_Access::KQTag_BlobReadPartial(tag, output.get(), position, wanted);
      output.close();
    } catch (const VIM_Exception& e) {
      // The core checks a window that covers a segment whole, and one the
      // cluster's digest covers: its mismatch is this check's.
      if (e.getStatus() != KQ_BLOBIDMISMATCH_ERR) {
        throw;
      }
      mismatch = true;
    }
    // Nothing moved while the field holds more: a read that would answer 0
    // for ever.
    corrupt = mismatch || count <= 0;
    count = std::min(count, wanted);
    if (!corrupt) {
      if (!mReadCheck.hasElements()) {
        std::vector<KQAPI_Access::BlobElement> elements;
        KQAPI_Access::KQTag_GetBlobElements(tag, elements);
        mReadCheck.setElements(elements);
      }
      corrupt = !mReadCheck.take(position, data, count);
    }
  } catch (...) {
    endReadTransfer(position, 0, false);
    throw;
  }
  endReadTransfer(position, count, corrupt);
  if (corrupt) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_XStream] Fatal read error! XStream \"%s\" corrupted: %s.",
                   VIM_Utils::adjustPercentStringForLogging(mName),
                   mismatch || count > 0 ? "a segment differs from its address" : "the core moved no byte");
    throw VIMXStreamCorruptException();
  }
  return count;
}

void KVL_XSet_XStream::endReadTransfer(int64_t position, int64_t count, bool corrupt) noexcept {
  KQTag* left = nullptr;
  try {
    StCriticalSection own(&mStateLock);
    mReading = false;
    if (corrupt) {
      mCorrupt.store(true);
      mReadCheck.giveUp();
    } else {
      mPosition = position + count;
      if (mPosition >= mSize) {
        mEof = true;
      }
    }
    if (mTagLeftToRead) {
      mTagLeftToRead = false;
      left = mTag;
      mTag = nullptr;
    }
  } catch (...) {
    // A lock that cannot be taken: the stream is left as it is.
  }
  if (left != nullptr) {
    try {
      closeTag(left);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_XStream] The tag of \"%s\" was not given back (status %d)",
                     VIM_Utils::adjustPercentStringForLogging(mName), e.getStatus());
    }
  }
}

int64_t KVL_XSet_XStream::write(const char* data, int64_t length) {
  {
    StCriticalSection own(&mStateLock);
    assertUsableWithoutLock();
    assertWriteOnlyMode();
  }
  assertXSetReachable();
  // Writes and clip writes of one XSet never overlap.
  StCriticalSection writes(mXSet->getCommitMutexPtr());
  StCriticalSection own(&mStateLock);
  // Again: the XSet may have been abandoned, or another write failed, while
  // this one waited.
  assertUsableWithoutLock();
  if (length < 0 || (data == nullptr && length > 0)) {
    throw VIMInvalidParamException();
  }
  if (mTag == nullptr) {
    throw VIMInvalidHandleException();
  }
  return writeSegmentsWithoutLock(data, length);
}

int64_t KVL_XSet_XStream::writeSegmentsWithoutLock(const char* data, int64_t length) {
  int64_t total = 0;
  while (total < length) {
    const int64_t remaining = length - total;
    if (mSize - mSegmentBase < 0 || mSize - mSegmentBase >= mSegmentSize) {
      mSegmentBase = mSize;
    }
    const int64_t room = mSegmentSize - (mSize - mSegmentBase);
    const int64_t chunk = std::min(remaining, room);
    // The input stream only reads the caller's bytes.
    StXSetXStreamBuffer input(
        KQAPI_Access::KQStream_CreateBufferForInput(const_cast<char*>(data + total), static_cast<unsigned long>(chunk)));
    ++mSequenceNumber;
    int64_t count = 0;
    try {
      count = KQAPI_Access::KQTag_BlobWritePartial(mTag, input.get(), mSequenceNumber);
      if (count <= 0) {
        // The core took nothing of the chunk: the loop would never end, and
        // what the cluster holds of the field is no longer known.
        throw VIMXStreamCorruptException();
      }
    } catch (const VIM_Exception& e) {
      input.giveUp();
      mCorrupt.store(true);
      mXSet->markXStreamWriteFailed(mBinding, mName);
      xsetXStreamLogFatalWrite(e);
      throw;
    }
    count = std::min(count, chunk);
    mPosition += count;
    mSize += count;
    if (mSize - mSegmentBase >= mSegmentSize) {
      mSegmentBase += mSegmentSize;
    }
    // What the core left of the chunk is the next write's: the stream's
    // count is not checked.
    input.giveUp();
    mXSet->getContext()->markChangedByStream(mBinding);
    total += count;
  }
  return total;
}

void KVL_XSet_XStream::reset() { truncate(false); }

void KVL_XSet_XStream::truncate(bool containerHeld) {
  assertXSetReachable();
  mXSet->runWithXStreamTruncationLocks(containerHeld, [&] {
    StCriticalSection own(&mStateLock);
    assertUsableWithoutLock();
    if (mReadOnly) {
      throw VIMReadOnlyFieldException();
    }
    if (mTag == nullptr) {
      throw VIMInvalidHandleException();
    }
    // What this stream wrote is linked to the tag only at its close, so the
    // blob size does not show it yet; it goes with the tag all the same.
    if (mSequenceNumber > 0 || tagHoldsBlobsWithoutLock()) {
      replaceTagWithoutLock();
      mSequenceNumber = 0;
      // The dropped bytes are a change like any write: a commit stores it.
      mXSet->getContext()->markDirty(mBinding);
    }
    // Nothing a failed write left is in the field any more.
    mXSet->clearXStreamWriteFailed(mName);
    mPosition = 0;
    mSize = 0;
    mSegmentBase = 0;
    mEof = false;
  });
}

bool KVL_XSet_XStream::tagHoldsBlobsWithoutLock() {
  try {
    // An earlier writer closed after a failed write left its bytes
    // unlinked, or the core lost some: they go with the tag too.
    return KQAPI_Access::KQTag_GetBlobSize(mTag) >= 0 || KQAPI_Access::KQTag_HoldsUnlinkedWrites(mTag);
  } catch (const VIM_Exception& e) {
    // Blobs whose sizes cannot be read, as a failed write leaves them: the
    // truncation drops them too.
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet_XStream] The blobs of \"%s\" are dropped unread (status %d)",
                   VIM_Utils::adjustPercentStringForLogging(mName), e.getStatus());
    return true;
  }
}

void KVL_XSet_XStream::replaceTagWithoutLock() {
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(mXSet->getClipByBinding(mBinding)));
  StKQTag copy(KQAPI_Access::KQTag_Copy(mTag, top.get(), kXSetXStreamEmptyCopy));
  // From here a failure takes the copy out again, so that the clip never
  // holds the field twice, and the stream keeps its tag, still open for its
  // writes.
  auto takeCopyOut = [&]() noexcept {
    try {
      KQAPI_Access::KQTag_Delete(copy.get());
      copy.release();
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet_XStream] The empty copy of \"%s\" stays in the clip (status %d)",
                     VIM_Utils::adjustPercentStringForLogging(mName), e.getStatus());
    }
  };
  try {
    markTagOpenForWrites(copy.get());
    KQAPI_Access::KQTag_Delete(mTag);
  } catch (...) {
    takeCopyOut();
    throw;
  }
  mTag = copy.release();
  mXSet->fieldTagMoved(mName, mBinding);
}

const char* KVL_XSet_XStream::getName() { return mName; }

int64_t KVL_XSet_XStream::getSize() {
  StCriticalSection own(&mStateLock);
  return mSize;
}
