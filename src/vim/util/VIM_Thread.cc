/*
 * Carries each worker through one start and one release. run creates the OS thread and adds it to
 * sUnreleasedThreads; join, kill, detach or the destructor release it and subtract it. State
 * changes happen under mLock. A join or kill first claims the thread by setting mJoining, then
 * waits in joinClaimed without the lock, and mJoinEnded wakes any second joiner, which then finds
 * mJoinable false. The new thread only records its id in mRunningOn and calls the start function,
 * so isCurrent can tell the worker from its owner.
 */
#include "VIM_Thread.h"

#include <errno.h>

#include <new>

#include "KQException.h"
#include "KQLogging.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

namespace {

// Threads started and neither joined nor let go.
std::atomic<int> sUnreleasedThreads{0};

// Either allocator's failure while copying the name becomes the VIM's out-of-memory exception. A
// null name is kept as an empty one.
KQStringBuffer vimThreadName(const char* name) {
  try {
    return KQStringBuffer(name != nullptr ? name : "");
  } catch (const KQOutOfMemException&) {
    throw VIMOutOfMemoryException();
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

}  // namespace

VIM_Thread::VIM_Thread(StartFunction start, void* argument, const char* name)
    : mStart(start),
      mArgument(argument),
      mName(vimThreadName(name)),
      mThread(),
      mStarted(false),
      mJoinable(false),
      mJoining(false),
      mKilled(false),
      mRunningOn(std::thread::id()) {}

VIM_Thread::~VIM_Thread() {
  {
    StCriticalSection guard(&mLock);
    // There is nothing to release: the thread was never started, or was already joined or
    // detached.
    if (!mJoinable) {
      return;
    }
    if (isCurrent()) {
      // The owner ended on its own worker: the thread cannot wait for itself.
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" let go by itself",
                     mName.toStringConst());
      // Detaching releases the count, so unreleasedThreads can still reach zero even though no
      // join will ever follow.
      kq_thread_detach(mThread);
      releasedWithLock();
      return;
    }
  }
  // kill waits for the thread to end; one the OS layer does not confirm is
  // still joined, so that none is left behind.
  if (!kill()) {
    // If another joiner finished in between, join finds mJoinable false and returns 0 at once.
    join();
  }
}

namespace {

// Whether the calling thread runs an asynchronous operation now.
thread_local bool tRunsAsyncOperation = false;

}  // namespace

VIM_Thread::StAsyncOperation::StAsyncOperation() noexcept : mOuter(tRunsAsyncOperation) {
  tRunsAsyncOperation = true;
}

VIM_Thread::StAsyncOperation::~StAsyncOperation() { tRunsAsyncOperation = mOuter; }

bool VIM_Thread::runsAsyncOperation() noexcept { return tRunsAsyncOperation; }

void* VIM_Thread::startOnThread(void* thread) {
  VIM_Thread* self = static_cast<VIM_Thread*>(thread);
  // This is stored before the start function runs, so isCurrent is true inside it, including in
  // any destructor, join or detach it reaches.
  self->mRunningOn.store(std::this_thread::get_id());
  // Read before the call: the start function may end this object.
  const StartFunction start = self->mStart;
  void* const argument = self->mArgument;
  return start(argument);
}

int VIM_Thread::run() {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Starting thread \"%s\"...",
                 mName.toStringConst());
  StCriticalSection guard(&mLock);
  // mStarted is never cleared, so run answers EBUSY even after the thread has been joined.
  if (mStarted) {
    return EBUSY;
  }
  const int result = kq_thread_create(&mThread, nullptr, startOnThread, this);
  if (result != 0) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Failed to start thread \"%s\"!",
                   mName.toStringConst());
    return result;
  }
  // These flags are set only after a successful create, so a failed run leaves the object able to
  // try again.
  mStarted = true;
  mJoinable = true;
  mKilled = false;
  // Under the lock: the thread cannot let itself go before it is counted.
  ++sUnreleasedThreads;
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\"started!", mName.toStringConst());
  return 0;
}

int VIM_Thread::join() {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Joining thread \"%s\"...",
                 mName.toStringConst());
  {
    StCriticalSection guard(&mLock);
    // Any join or kill in progress is waited out first; after that, mJoinable tells whether it
    // already released the thread.
    awaitJoinWithLock();
    if (!mJoinable) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" not joined (not running!)",
                     mName.toStringConst());
      return 0;
    }
    if (isCurrent()) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" not joined (by itself!)",
                     mName.toStringConst());
      return EDEADLK;
    }
    // Claiming the thread makes later join, kill and detach calls wait or back off, so that
    // kq_thread_join runs once per claim.
    mJoining = true;
  }
  return joinClaimed();
}

void VIM_Thread::awaitJoinWithLock() {
  mJoinEnded.wait(mLock, [this] { return !mJoining; });
}

int VIM_Thread::joinClaimed() {
  // mThread is written once, by run(), before the claim.
  const int result = kq_thread_join(mThread, 0, nullptr);
  {
    StCriticalSection guard(&mLock);
    mJoining = false;
    // After a failed join, mJoinable stays true so that a later join or kill may try again.
    // mJoining is cleared either way.
    if (result == 0) {
      releasedWithLock();
      mRunningOn.store(std::thread::id());
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" joined!",
                     mName.toStringConst());
    }
  }
  // Waiters are notified after the lock is dropped, so each one can take the lock at once and
  // re-check mJoining.
  mJoinEnded.notify_all();
  return result;
}

void VIM_Thread::releasedWithLock() {
  mJoinable = false;
  --sUnreleasedThreads;
}

bool VIM_Thread::kill() {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Killing thread \"%s\"...",
                 mName.toStringConst());
  {
    StCriticalSection guard(&mLock);
    awaitJoinWithLock();
    // A worker cannot kill itself, since the join that follows would wait for its own end.
    if (!mJoinable || isCurrent()) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" not killed (not running!)",
                     mName.toStringConst());
      return false;
    }
    if (kq_thread_kill(mThread) != 0) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" kill failed!",
                     mName.toStringConst());
      return false;
    }
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[VIM_Thread] Thread \"%s\" killed! Joining killed thread...", mName.toStringConst());
    mJoining = true;
  }
  // The join status is only logged: kill reports true once kq_thread_kill succeeded, even if this
  // join fails.
  const int joined = joinClaimed();
  {
    StCriticalSection guard(&mLock);
    mKilled = true;
  }
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" killed and joined! (Join status: %i)",
                 mName.toStringConst(), joined);
  return true;
}

int VIM_Thread::detach() {
  StCriticalSection guard(&mLock);
  // While a join is claimed, the joiner owns the release; returning 0 leaves the thread to it.
  if (!mJoinable || mJoining) {
    return 0;
  }
  const int result = kq_thread_detach(mThread);
  if (result == 0) {
    releasedWithLock();
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[VIM_Thread] Thread \"%s\" let go", mName.toStringConst());
  }
  return result;
}

bool VIM_Thread::isCurrent() const { return mRunningOn.load() == std::this_thread::get_id(); }

bool VIM_Thread::wasKilled() const {
  StCriticalSection guard(&mLock);
  return mKilled;
}

kq_thread_t VIM_Thread::self() { return kq_thread_self(); }

int VIM_Thread::unreleasedThreads() { return sUnreleasedThreads.load(); }
