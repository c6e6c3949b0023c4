/*
 * Implements the open XStream object: its status checks, positioning, reads and writes over a
 * KVL_XStream field, and its two-stage end. Every public operation takes mStateLock, then checks
 * closed, corrupted and abandoned before it touches mPosition, mEof or the field. The status flags
 * are atomics, so the indirection can read them without this lock. A field-backed instance takes
 * the size from the field on each call; a field-less one uses its fixed mSize. close() gives the
 * field's claim back under the lock. Outside the lock it then either retires the instance, or
 * marks it corrupt and leaves its end to the indirection while asynchronous work is still counted.
 */
#include "KVL_XStream_Instance.h"

#include "KVL_XStream.h"
#include "StCriticalSection.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"

namespace {

// The field of a new instance; 1003 when there is none.
KVL_XStream* xstreamInstanceField(KVL_XStream* field) {
  // The check runs in the initializer list, so a null field throws before mContainer reads
  // field->getContainer().
  if (field == nullptr) {
    throw VIMInvalidParamException();
  }
  return field;
}

KVL_FieldContainer* xstreamInstanceContainer(KVL_FieldContainer* container) {
  // A null container throws 1003 before any member that depends on it is built.
  if (container == nullptr) {
    throw VIMInvalidParamException();
  }
  return container;
}

}  // namespace

KVL_XStream_Instance::KVL_XStream_Instance(KVL_XStream* field, bool readMode, int64_t offset, int32_t whence)
    : mPosition(0),
      mEof(false),
      mField(xstreamInstanceField(field)),
      mContainer(field->getContainer()),
      mContainerIndirection(field->getContainerIndirection()),
      mReadMode(readMode),
      mAbandoned(false),
      mCorrupted(false),
      mClosed(false),
      mSize(-1) {
  // As seek(offset, whence, readMode) on the new stream; the position is
  // settled before the instance counts itself on its owner, so a refusal
  // leaves no count behind.
  assertNotCorrupted();
  assertNotAbandoned();
  const int64_t size = mField->getSize();
  mPosition = seekTarget(0, offset, whence, size);
  // Example: an append opening on a 500-byte field gives position 500 = size, so the end flag
  // starts set. A read opening at 0 on an empty field also starts at the end.
  mEof = mPosition == size;
  mIndirection = KVL_IndirectionObject::create(this, mContainerIndirection);
}

KVL_XStream_Instance::KVL_XStream_Instance(KVL_FieldContainer* container,
                                           std::shared_ptr<KVL_IndirectionObject> containerIndirection, bool readMode,
                                           int64_t size)
    : mPosition(0),
      mEof(false),
      mField(nullptr),
      mContainer(xstreamInstanceContainer(container)),
      mContainerIndirection(std::move(containerIndirection)),
      mReadMode(readMode),
      mAbandoned(false),
      mCorrupted(false),
      mClosed(false),
      mSize(size) {
  // No position check is needed here: mPosition starts at 0, which lies inside 0..mSize for any
  // size that is not negative.
  mIndirection = KVL_IndirectionObject::create(this, mContainerIndirection);
}

// Lets go of the instance's hold on its indirection; this runs only through retire().
KVL_XStream_Instance::~KVL_XStream_Instance() { mIndirection->releaseParent(); }

void KVL_XStream_Instance::assertNotAbandoned() {
  if (mAbandoned.load()) {
    throw VIMXStreamAbandonedException();
  }
  if (mContainerIndirection) {
    mContainerIndirection->assertParentNotAbandoned();
  }
}

void KVL_XStream_Instance::assertNotCorrupted() {
  // Once the instance is closed, abandonment no longer answers 1021 here. It then reads as corrupt
  // (1024) while a deferred end is pending; otherwise it shows the owner's status.
  if (mAbandoned.load() && !mClosed.load()) {
    throw VIMXStreamAbandonedException();
  }
  if (mCorrupted.load()) {
    throw VIMXStreamCorruptException();
  }
  if (mContainerIndirection) {
    mContainerIndirection->assertParentNotCorrupted();
  }
}

// The indirection's way to end the instance when the last asynchronous operation goes; it goes
// through retire(), never through delete.
void KVL_XStream_Instance::destroyObject() { retire(); }

void KVL_XStream_Instance::assertReadOnlyMode() {
  if (!mReadMode) {
    throw VIMInvalidStreamModeException();
  }
}

void KVL_XStream_Instance::assertWriteOnlyMode() {
  if (mReadMode) {
    throw VIMInvalidStreamModeException();
  }
}

void KVL_XStream_Instance::assertNotClosedWithoutLock() const {
  if (mClosed.load()) {
    // Closed while asynchronous work still ran: it reads as corrupt until
    // the last of that work ends and takes the instance with it.
    if (mCorrupted.load()) {
      throw VIMXStreamCorruptException();
    }
    throw VIMInvalidHandleException();
  }
}

int64_t KVL_XStream_Instance::seekTarget(int64_t position, int64_t offset, int32_t whence, int64_t size) {
  int64_t base = 0;
  switch (whence) {
    case kXStreamFromStart:
      base = 0;
      break;
    case kXStreamFromCurrent:
      base = position;
      break;
    case kXStreamFromEnd:
      // From the end only offsets of zero or less are allowed; an offset of -size moves to the
      // start.
      if (offset > 0) {
        throw VIMInvalidParamException();
      }
      base = size;
      break;
    default:
      throw VIMInvalidParamException();
  }
  // base lies in 0..size, so the target lies in 0..size exactly when the
  // offset lies in -base..size-base; no sum is formed before that is known.
  if (offset < -base || offset > size - base) {
    throw VIMInvalidParamException();
  }
  // Example: size 100, position 30, from-current. Offset -40 is refused because -40 < -30; offset
  // 70 passes because 70 <= 100 - 30, and the new position is 100.
  return base + offset;
}

void KVL_XStream_Instance::assertClosable() {
  StCriticalSection guard(&mStateLock);
  assertClosableWithoutLock();
}

void KVL_XStream_Instance::assertClosableWithoutLock() {
  assertNotClosedWithoutLock();
  // An abandoned instance may always be closed, whatever the state of its owner.
  if (mAbandoned.load()) {
    return;
  }
  // With a field, the instance's own flags and the owner's status are checked; without one, only
  // the owner's corruption is checked.
  if (mField != nullptr) {
    assertNotCorrupted();
  } else if (mContainerIndirection) {
    mContainerIndirection->assertParentNotCorrupted();
  }
}

void KVL_XStream_Instance::close() {
  {
    StCriticalSection guard(&mStateLock);
    // This class's own checks also for a subclass, whose close makes its
    // own before it ends the stream here.
    KVL_XStream_Instance::assertClosableWithoutLock();
    if (mField != nullptr) {
      // Subclass actions run before the claim goes back, while mField still points at a live
      // field.
      closeDerivedObjectActions();
      // The field is deleted here when it is stand-alone and this was its last instance. mField is
      // cleared right after, so no later call can reach it.
      if (mField->closeInstance(this)) {
        delete mField;
      }
      mField = nullptr;
    } else {
      closeDerivedObjectActions();
    }
    // The flag is set under the lock, so a call that pinned the handle and is waiting on the lock
    // sees closed (1005) once it gets in.
    mClosed.store(true);
  }
  // Outside the lock: either call may delete this instance before it returns.
  if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
    // No asynchronous operation is counted on the instance, so it ends now, through its keeper if
    // it was registered.
    retire();
  } else {
    // Asynchronous work still counts on the instance: it reads as corrupt (1024) and the
    // indirection ends it when the last of that work goes.
    mCorrupted.store(true);
    mIndirection->triggerParentGarbageCollection();
  }
}

void KVL_XStream_Instance::closeDerivedObjectActions() {}

void KVL_XStream_Instance::abandon() {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  // exchange sets the flag and returns the old value in one step, so of two racing abandons only
  // the later one answers 1021.
  if (mAbandoned.exchange(true)) {
    throw VIMXStreamAbandonedException();
  }
}

void KVL_XStream_Instance::reset() {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  // Reset skips this instance's corrupted and abandoned checks. The field's own reset still checks
  // the container's corruption and the read-only state.
  if (mField == nullptr) {
    throw VIMOrvalaException(kNoFieldCoreCode);
  }
  mField->reset();
}

void KVL_XStream_Instance::seek(int64_t offset, int32_t whence, bool checkReadMode) {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
  if (checkReadMode) {
    assertReadOnlyMode();
  }
  // A field-backed stream sees the field's current size, which a writer may have grown since the
  // last seek.
  const int64_t size = mField != nullptr ? mField->getSize() : mSize;
  mPosition = seekTarget(mPosition, offset, whence, size);
  // Seeking back below the size clears the end flag, so reads resume.
  mEof = mPosition == size;
}

void KVL_XStream_Instance::tell(int64_t* position) {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
  *position = mPosition;
}

KVL_XStream* KVL_XStream_Instance::usableFieldWithoutLock() {
  assertNotClosedWithoutLock();
  // The field is checked before the status, so a field-less instance answers -10205 rather than
  // its abandoned or corrupted state.
  if (mField == nullptr) {
    throw VIMOrvalaException(kNoFieldCoreCode);
  }
  assertNotCorrupted();
  assertNotAbandoned();
  return mField;
}

int64_t KVL_XStream_Instance::write(const char* data, int64_t length) {
  StCriticalSection guard(&mStateLock);
  KVL_XStream* field = usableFieldWithoutLock();
  assertWriteOnlyMode();
  const int64_t count = field->write(data, mPosition, length);
  // The position advances by the count actually written, so after a short write it stands just
  // past the bytes that were stored.
  mPosition += count;
  return count;
}

int64_t KVL_XStream_Instance::read(char* data, int64_t length) {
  StCriticalSection guard(&mStateLock);
  KVL_XStream* field = usableFieldWithoutLock();
  assertReadOnlyMode();
  // Negative lengths are refused, as is a null buffer with bytes to read; a null buffer with
  // length 0 passes.
  if (length < 0 || (data == nullptr && length > 0)) {
    throw VIMInvalidParamException();
  }
  const int64_t size = field->getSize();
  // An empty value answers -1 at once and sets the end flag, even when the flag was clear, for
  // example after a writer truncated the value beneath this reader.
  if (size == 0) {
    mEof = true;
    return -1;
  }
  // At the end the answer is -1 rather than 0, so a caller can tell the end of the stream from a
  // zero-length read.
  if (mEof) {
    return -1;
  }
  const int64_t count = field->read(data, mPosition, length);
  mPosition += count;
  // Example: with size 100 and position 60, reading 40 bytes reaches 100, so the flag is set and
  // the next read answers -1.
  if (mPosition >= size) {
    mEof = true;
  }
  return count;
}

const char* KVL_XStream_Instance::getName() {
  StCriticalSection guard(&mStateLock);
  // The lock is needed because close clears mField; after close the name is null.
  return mField != nullptr ? mField->getName() : nullptr;
}

int64_t KVL_XStream_Instance::getSize() {
  StCriticalSection guard(&mStateLock);
  // After close a field-backed instance reports mSize, which it holds as -1.
  return mField != nullptr ? mField->getSize() : mSize;
}
