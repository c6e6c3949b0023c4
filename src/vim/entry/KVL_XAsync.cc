/*
 * Runs one asynchronous XAM operation per object. A start method checks the target handle, copies
 * the arguments into members, counts the XAsync on the target's indirection and launches a
 * VIM_Thread at workerMain. The worker dispatches on mKind to the matching synchronous exported
 * function; then finish records the status unless a halt came first, lowers the count and calls
 * the application's callback. halt joins a pending worker and closes what its call opened. close
 * either retires the object at once or, while the worker still runs, leaves the retire to finish,
 * with mLock guarding the flags these paths share.
 */
#include "KVL_XAsync.h"

#include <cxxabi.h>

#include <cstring>

#include "KQLogging.h"
#include "KVL_FieldContainer.h"
#include "KVL_XStream_Instance.h"
#include "StCriticalSection.h"
#include "VIM_API.h"
#include "VIM_HandleRegistry.h"

namespace {

// The worker threads' names, by operation.
const char* const kOpenXSetThread = "XSYSTEM_OPENXSET_Thread";
const char* const kCopyXSetThread = "XSYSTEM_COPYXSET_Thread";
const char* const kOpenXSystemXStreamThread = "XSYSTEM_OPENXSTREAM_Thread";
const char* const kOpenXSetXStreamThread = "XSET_OPENXSTREAM_Thread";
const char* const kCommitThread = "XSET_COMMIT_Thread";
const char* const kReadThread = "XSTREAM_READ_Thread";
const char* const kWriteThread = "XSTREAM_WRITE_Thread";
const char* const kCloseXStreamThread = "XSTREAM_CLOSE_Thread";

}  // namespace

// Starts pending with kNoOperation; once start() sets mKind, assertNoOperation refuses any further
// start, and the result getters answer pending until finish or halt changes mStatus.
KVL_XAsync::KVL_XAsync(int64_t xopId, Callback callback)
    : mXOPId(xopId),
      mCallback(callback),
      mStatus(kPendingStatus),
      mHalted(false),
      mNotified(false),
      mClosed(false),
      mWorkerRunning(false),
      mKind(kNoOperation),
      mXUIDResult(),
      mXSetResult(0),
      mXStreamResult(0),
      mByteCount(0),
      mXSystem(0),
      mXSet(0),
      mXStream(0),
      mReadBuffer(nullptr),
      mWriteBuffer(nullptr),
      mLength(0),
      mXUIDGiven(false),
      mXUIDArgument(),
      mModeArgument(),
      mNameArgument() {}

KVL_XAsync::~KVL_XAsync() {
  // First: a worker still running uses the members below.
  mWorker.reset();
}

// Goes straight to retire(), skipping close()'s closed and pending checks and any join of a
// worker.
void vimCloseUnregistered(KVL_XAsync* xasync) noexcept { xasync->retire(); }

// ---- starting ----

void KVL_XAsync::copyText(const char* text, TextArgument* out) {
  // A null text is recorded as not given, so get() later passes null to the synchronous call
  // rather than an empty string.
  if (text == nullptr) {
    out->given = false;
    return;
  }
  // strnlen stops at the buffer size, so a length equal to it means no terminator fits: a text of
  // kTextSize-1 characters fits with its terminator, while one of kTextSize or more is refused
  // rather than truncated.
  const size_t length = strnlen(text, sizeof(out->bytes));
  if (length == sizeof(out->bytes)) {
    throw VIMInvalidParamException();
  }
  // Copies the terminator too (length + 1), which the check above guarantees fits.
  std::memcpy(out->bytes, text, length + 1);
  out->given = true;
}

void KVL_XAsync::assertNoOperation() const {
  // Under the lock, so a close or a start made on another thread is seen.
  StCriticalSection guard(&mLock);
  assertOpenWithoutLock();
  if (mKind != kNoOperation) {
    throw VIMInvalidHandleException();
  }
}

void KVL_XAsync::openXSet(int64_t xsystem, const char* xuid, const char* mode) {
  startXSetOpening(kOpenXSet, kOpenXSetThread, xsystem, xuid, mode);
}

void KVL_XAsync::copyXSet(int64_t xsystem, const char* xuid, const char* mode) {
  startXSetOpening(kCopyXSet, kCopyXSetThread, xsystem, xuid, mode);
}

void KVL_XAsync::startXSetOpening(Kind kind, const char* threadName, int64_t xsystem, const char* xuid,
                                  const char* mode) {
  // The XAsync's own state is checked before the target handle, so a closed or already used XAsync
  // answers first.
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSystem), xsystem);
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedContainer(pin);
  // The XUID is a fixed kXUIDSize-byte value, not a text: it is copied whole with no terminator
  // check, and a null one is remembered through mXUIDGiven so the worker passes null.
  mXUIDGiven = xuid != nullptr;
  if (mXUIDGiven) {
    std::memcpy(mXUIDArgument, xuid, sizeof(mXUIDArgument));
  }
  // A mode that is too long throws here, before start(), so nothing is counted and mKind stays
  // kNoOperation.
  copyText(mode, &mModeArgument);
  mXSystem = xsystem;
  start(kind, threadName, target);
}

void KVL_XAsync::openXSystemXStream(int64_t xsystem, const char* name, const char* mode) {
  openXStreamOf(VIM_HandleFamily::XSystem, xsystem, &mXSystem, kOpenXSystemXStream, kOpenXSystemXStreamThread, name,
                mode);
}

void KVL_XAsync::openXSetXStream(int64_t xset, const char* name, const char* mode) {
  openXStreamOf(VIM_HandleFamily::XSet, xset, &mXSet, kOpenXSetXStream, kOpenXSetXStreamThread, name, mode);
}

// Shared by both XStream openings; targetField selects mXSystem or mXSet, the member that
// execSynchronousCall's case reads the container handle from.
void KVL_XAsync::openXStreamOf(VIM_HandleFamily family, int64_t container, int64_t* targetField, Kind kind,
                               const char* threadName, const char* name, const char* mode) {
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(family), container);
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedContainer(pin);
  copyText(name, &mNameArgument);
  copyText(mode, &mModeArgument);
  *targetField = container;
  start(kind, threadName, target);
}

void KVL_XAsync::commit(int64_t xset) {
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), xset);
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedContainer(pin);
  mXSet = xset;
  start(kCommit, kCommitThread, target);
}

void KVL_XAsync::read(int64_t xstream, char* buffer, int64_t length) {
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XStream), xstream);
  // For a read the stream must be read-only, for a write write-only; checkedXStream checks this
  // after abandonment and corruption.
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedXStream(pin, kRead);
  // Only the pointer is kept: the worker reads into the application's buffer in place.
  mReadBuffer = buffer;
  mLength = length;
  mXStream = xstream;
  start(kRead, kReadThread, target);
}

void KVL_XAsync::write(int64_t xstream, const char* buffer, int64_t length) {
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XStream), xstream);
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedXStream(pin, kWrite);
  mWriteBuffer = buffer;
  mLength = length;
  mXStream = xstream;
  start(kWrite, kWriteThread, target);
}

void KVL_XAsync::closeXStream(int64_t xstream) {
  assertNoOperation();
  VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XStream), xstream);
  const std::shared_ptr<KVL_IndirectionObject>& target = checkedXStream(pin, kCloseXStream);
  mXStream = xstream;
  start(kCloseXStream, kCloseXStreamThread, target);
}

const std::shared_ptr<KVL_IndirectionObject>& KVL_XAsync::checkedContainer(const VIM_HandlePin& pin) {
  // Only an object that is a KVL_FieldContainer passes; any other VIM_Interface in the family
  // gives null from dynamic_cast and answers as an invalid handle.
  KVL_FieldContainer* container = dynamic_cast<KVL_FieldContainer*>(pin.get<VIM_Interface>());
  if (container == nullptr) {
    throw VIMInvalidHandleException();
  }
  // Corruption is checked before abandonment, so a container that is both answers with the
  // corruption status.
  container->assertNotCorrupted();
  container->assertNotAbandoned();
  // A reference into the container; start() copies it into mTarget while the caller's pin is still
  // in scope.
  return container->getIndirection();
}

// A close checks what the synchronous close checks and nothing more: an
// abandoned or corrupt stream, or one of an abandoned XSet, still closes.
const std::shared_ptr<KVL_IndirectionObject>& KVL_XAsync::checkedXStream(const VIM_HandlePin& pin, Kind kind) {
  KVL_XStream_Instance& xstream = *pin.get<KVL_XStream_Instance>();
  if (kind == kCloseXStream) {
    xstream.assertClosable();
    return xstream.getIndirection();
  }
  // For read and write, abandonment is checked before corruption, the reverse of
  // checkedContainer's order.
  xstream.assertNotAbandoned();
  xstream.assertNotCorrupted();
  if (kind == kRead) {
    xstream.assertReadOnlyMode();
  } else if (kind == kWrite) {
    xstream.assertWriteOnlyMode();
  }
  return xstream.getIndirection();
}

// The worker object is made before the count is raised, so that a name that
// cannot be kept leaves nothing counted; a thread that cannot be created
// ends the XAsync with its status and takes the count back.
void KVL_XAsync::start(Kind kind, const char* threadName, const std::shared_ptr<KVL_IndirectionObject>& target) {
  std::unique_ptr<VIM_Thread> worker(new VIM_Thread(workerMain, this, threadName));
  VIM_Thread* const thread = worker.get();
  {
    // mKind, mTarget and mWorker are set together under the lock, so halt() and close() on other
    // threads see a complete start.
    StCriticalSection guard(&mLock);
    mKind = kind;
    mTarget = target;
    mWorker = std::move(worker);
  }
  target->addXAsyncInstance();
  {
    // Before the thread exists: the worker's end clears it.
    StCriticalSection guard(&mLock);
    mWorkerRunning = true;
  }
  // run() returns 0 on success; any other value is logged with the kind's number and ends the
  // XAsync below.
  const int started = thread->run();
  if (started == 0) {
    return;
  }
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XAsync] No worker thread for operation %d (error %d)",
                 static_cast<int>(kind), started);
  {
    // With kThreadRefusedStatus and mNotified set, the XAsync is complete and no longer pending,
    // so close() is allowed and halt() only clears the status; no callback runs because no worker
    // exists.
    StCriticalSection guard(&mLock);
    mWorkerRunning = false;
    mStatus = kThreadRefusedStatus;
    mNotified = true;
  }
  // Takes back the count raised above, using the mTarget set under the lock before it.
  releaseTarget(nullptr, "[KVL_XAsync] Start failed - Unregistered from indirection");
  throw VIMOutOfMemoryException();
}

// ---- the worker ----

void* KVL_XAsync::workerMain(void* xasync) {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XAsync] kvl_vim_xasync_thr_method()");
  KVL_XAsync* self = static_cast<KVL_XAsync*>(xasync);
  if (self == nullptr) {
    return nullptr;
  }
  int status = 0;
  {
    // Only while the call runs: a halt joins this thread then, and never
    // while the callback runs.
    VIM_Thread::StAsyncOperation operation;
    status = self->execSynchronousCall();
  }
  // Called after the StAsyncOperation scope ends, so the callback runs without that marking.
  self->finish(status);
  return nullptr;
}

int KVL_XAsync::execSynchronousCall() {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "KVL_XAsync::execSynchronousCall(%i)", static_cast<int>(mKind));
  // Each case reads arguments stored by the start before the thread ran and writes its result
  // member without the lock; the getters read those only once mStatus is no longer pending.
  switch (mKind) {
    case kOpenXSet:
      return VIM_XSystem_OpenXSet(mXSystem, mXUIDGiven ? mXUIDArgument : nullptr, mModeArgument.get(), &mXSetResult);
    case kCopyXSet:
      return VIM_XSystem_CopyXSet(mXSystem, mXUIDGiven ? mXUIDArgument : nullptr, mModeArgument.get(), &mXSetResult);
    case kOpenXSystemXStream:
      return VIM_XSystem_OpenXStream(mXSystem, mNameArgument.get(), mModeArgument.get(), &mXStreamResult);
    case kOpenXSetXStream:
      return VIM_XSet_OpenXStream(mXSet, mNameArgument.get(), mModeArgument.get(), &mXStreamResult);
    case kCommit:
      // The committed XSet's XUID is written into mXUIDResult, which getXUID copies out.
      return VIM_XSet_Commit(mXSet, mXUIDResult);
    case kRead:
      return VIM_XStream_Read(mXStream, mReadBuffer, mLength, &mByteCount);
    case kWrite:
      return VIM_XStream_Write(mXStream, mWriteBuffer, mLength, &mByteCount);
    case kCloseXStream:
      return VIM_XStream_Close(mXStream);
    case kNoOperation:
      break;
  }
  // start() always sets a kind before the thread runs, so kNoOperation reaches here only as a
  // fallback and answers the unknown-error status.
  return VIMUnknownErrorException::kStatus;
}

void KVL_XAsync::finish(int status) {
  bool notified = false;
  {
    StCriticalSection guard(&mLock);
    // A halt sets mHalted under this lock before joining, so exactly one of halt and finish
    // records the end and lowers the count for each started worker.
    if (!mHalted && !mNotified) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "KVL_XAsync::notifyComplete(%i)", status);
      mStatus = status;
      mNotified = true;
      notified = true;
    }
  }
  // A halt that came first owns the count and calls no callback.
  if (notified) {
    releaseTarget("[KVL_XAsync] notifyComplete - Unregistering from indirection...",
                  "[KVL_XAsync] notifyComplete - Unregistered from indirection");
    // Called with no lock held, so the callback may call getStatus, halt or close on this XAsync
    // without contending with this thread for mLock.
    if (mCallback != nullptr) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XAsync] notifyComplete - Executing user callback...");
      try {
        mCallback(getHandle());
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XAsync] The user callback raised an exception");
      }
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XAsync] notifyComplete - User callback complete!");
    }
  }
  bool closed = false;
  {
    // The worker's last access to the XAsync: a close from now on ends it
    // itself; one that came before left the end to this thread.
    StCriticalSection guard(&mLock);
    mWorkerRunning = false;
    closed = mClosed;
  }
  if (closed) {
    // With the XAsync goes this thread's object, which lets the thread go.
    retire();
  }
}

void KVL_XAsync::releaseTarget(const char* beforeLine, const char* afterLine) {
  // Reached once per counted start, from finish, halt or a failed start; failures are logged, not
  // raised, so none of those paths is cut short.
  try {
    if (beforeLine != nullptr) {
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "%s", beforeLine);
    }
    mTarget->removeXAsyncInstance();
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "%s", afterLine);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XAsync] Unregistering failed: %d", e.getStatus());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XAsync] Unregistering failed");
  }
}

// ---- state and results ----

void KVL_XAsync::assertOpenWithoutLock() const {
  // Called with mLock held by each public method except setStatus; after close() they answer as an
  // invalid handle.
  if (mClosed) {
    throw VIMInvalidHandleException();
  }
}

bool KVL_XAsync::isComplete() const {
  StCriticalSection guard(&mLock);
  assertOpenWithoutLock();
  // While a halt joins, mHalted is true but mStatus is still pending, so this stays false until
  // the halt stores 0; a status set through setStatus alone, with neither flag, does not count as
  // complete.
  return mStatus != kPendingStatus && (mNotified || mHalted);
}

int KVL_XAsync::getStatus() const {
  StCriticalSection guard(&mLock);
  assertOpenWithoutLock();
  // Checked before the status, so after halt() the 0 it stored is never returned here.
  if (mHalted) {
    throw VIMXAsyncHaltedException();
  }
  return mStatus;
}

int64_t KVL_XAsync::getXOPID() const {
  StCriticalSection guard(&mLock);
  assertOpenWithoutLock();
  if (mHalted) {
    throw VIMXAsyncHaltedException();
  }
  return mXOPId;
}

void KVL_XAsync::setStatus(int status) {
  StCriticalSection guard(&mLock);
  // No closed check; once this sets a status other than pending, close() is no longer refused.
  mStatus = status;
}

void KVL_XAsync::assertResultWithoutLock(Kind kind, Kind otherKind) const {
  // Order matters: a wrong kind answers first, then pending, then the operation's own failure; the
  // halted check is reached only when mStatus is 0, which is what halt() leaves.
  assertOpenWithoutLock();
  if (mKind != kind && mKind != otherKind) {
    throw VIMInvalidHandleException();
  }
  if (mStatus == kPendingStatus) {
    throw VIMAsyncOpPendingException();
  }
  if (mStatus != 0) {
    throw VIM_Exception(mStatus);
  }
  if (mHalted) {
    throw VIMXAsyncHaltedException();
  }
}

int64_t KVL_XAsync::getXSet() const {
  StCriticalSection guard(&mLock);
  assertResultWithoutLock(kOpenXSet, kCopyXSet);
  return mXSetResult;
}

int64_t KVL_XAsync::getXStream() const {
  StCriticalSection guard(&mLock);
  assertResultWithoutLock(kOpenXSystemXStream, kOpenXSetXStream);
  return mXStreamResult;
}

void KVL_XAsync::getXUID(char* xuid) const {
  StCriticalSection guard(&mLock);
  assertResultWithoutLock(kCommit, kCommit);
  // Copies all kXUIDSize bytes, so the caller's buffer must hold that many.
  std::memcpy(xuid, mXUIDResult, sizeof(mXUIDResult));
}

int64_t KVL_XAsync::getBytesRead() const {
  StCriticalSection guard(&mLock);
  assertResultWithoutLock(kRead, kRead);
  return mByteCount;
}

int64_t KVL_XAsync::getBytesWritten() const {
  StCriticalSection guard(&mLock);
  assertResultWithoutLock(kWrite, kWrite);
  return mByteCount;
}

// ---- halt and close ----

void KVL_XAsync::halt() {
  {
    StCriticalSection guard(&mLock);
    assertOpenWithoutLock();
    // An operation already ended, halted or given a status only gets 0 stored in mStatus; nothing
    // is joined and the count is not lowered again.
    if (mHalted || mNotified || mStatus != kPendingStatus) {
      mStatus = 0;
      return;
    }
    // Reached only while pending, so a never-started XAsync answers
    // VIMOperationNotAllowedException rather than being halted.
    if (mKind == kNoOperation) {
      throw VIMOperationNotAllowedException();
    }
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XAsync] Halting operation...");
    // finish tests mHalted under the same lock, so it either sees this and skips its notification,
    // or had notified first, in which case the check above returned.
    mHalted = true;
  }
  // Joined only while pending: the worker, told of the halt, then calls no
  // callback, so this waits for the synchronous call alone and is never
  // called on the worker itself.
  mWorker->join();
  // After the join the result members no longer change; a halted call's result is never handed
  // out, so what it opened is closed here.
  closeOpenedResult();
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XAsync] Halt success!");
  releaseTarget(nullptr, "[KVL_XAsync] Halt - Unregistered from indirection");
  StCriticalSection guard(&mLock);
  // mStatus 0 together with mHalted makes isComplete true and lets close() proceed.
  mStatus = 0;
}

void KVL_XAsync::closeOpenedResult() {
  int64_t xset = 0;
  int64_t xstream = 0;
  {
    StCriticalSection guard(&mLock);
    // Only the opening kinds yield a handle to close; the result is zeroed so it is closed once
    // and the getters cannot return it.
    if (mKind == kOpenXSet || mKind == kCopyXSet) {
      xset = mXSetResult;
      mXSetResult = 0;
    } else if (mKind == kOpenXSystemXStream || mKind == kOpenXSetXStream) {
      xstream = mXStreamResult;
      mXStreamResult = 0;
    }
  }
  if (xset == 0 && xstream == 0) {
    return;
  }
  // At most one of the two is non-zero, since mKind selects a single branch above.
  const int status = xset != 0 ? VIM_XSet_Close(xset) : VIM_XStream_Close(xstream);
  if (status != 0) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XAsync] Closing what the halted call opened failed: %d",
                   status);
  }
}

void KVL_XAsync::close() {
  {
    StCriticalSection guard(&mLock);
    assertOpenWithoutLock();
    // A pending XAsync must finish or be halted before it can be closed.
    if (mStatus == kPendingStatus) {
      throw VIMObjectInUseException();
    }
    // Set before mWorkerRunning is read, under the lock finish also uses, so either finish sees
    // mClosed and retires, or this call does.
    mClosed = true;
    if (mWorkerRunning) {
      // Its callback may still run, and may wait for this caller (a lock
      // it holds, or a close of another XAsync): never wait for it. The
      // worker ends the XAsync at its exit.
      return;
    }
  }
  // Null when no operation reached start().
  if (mWorker) {
    // Past its last access: this waits only for the thread to return.
    mWorker->join();
  }
  // Ends the object; nothing may touch it afterwards.
  retire();
}
