/*
 * VIM_Thread: a named worker thread over the OS layer, the thread of one
 * asynchronous operation or one query job. run() starts the start function
 * with its argument on a new joinable thread. Every thread that run()
 * started is joined exactly once (join(), kill(), or the destructor) or let
 * go by detach(); the destructor kills (confirms and joins) a thread that is
 * still joinable, or lets it go when the destructor runs on that very
 * thread (its owner ended on its own worker), so no thread is left behind
 * unjoined.
 *
 * The start function runs on the new thread and may end the object itself
 * (through its owner): the thread does not touch the object after calling
 * it. It may let itself go before that (detach), so that a thread whose
 * work is done is not left waiting for an owner that may never end; a join
 * already waiting for it then joins it instead.
 *
 * Every log line is written at verbosity 4 (debug) under APP and names the
 * thread.
 *
 * Thread-safety: thread-safe. The object's lock guards the state and is
 * never held while a thread is waited for (the thread may take it to let
 * itself go): a join or kill claims the thread under the lock and waits
 * without it; a second joiner waits for the first and then finds nothing to
 * join, and a detach meanwhile leaves the thread to the joiner. The thread
 * itself must not join or kill its own object (both answer without
 * waiting); it may detach it.
 */
#ifndef VIM_THREAD_H
#define VIM_THREAD_H

#include <atomic>
#include <condition_variable>
#include <thread>

#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "kq_threads.h"

class VIM_Thread {
public:
  typedef void* (*StartFunction)(void* argument);

  // Raises VIMOutOfMemoryException (1002) when the name cannot be kept.
  VIM_Thread(StartFunction start, void* argument, const char* name);
  ~VIM_Thread();

  // Starts the thread: 0, or the OS layer's error number, and then no
  // thread runs. A thread runs at most once: a second run answers EBUSY.
  int run();
  // Waits until the thread has ended: the OS layer's result, 0 when there
  // is no thread to join (never started, joined, or detached), EDEADLK on
  // the thread itself. Another join or kill in progress is waited for.
  int join();
  // Asks the OS layer whether the thread still exists and, when it does,
  // joins it: the thread is not interrupted, so this waits until it ends.
  // False when the thread does not run or cannot be asked.
  bool kill();
  // The thread ends on its own, never joined: 0, the OS layer's error
  // number, or 0 when there is nothing to let go or a join or kill already
  // waits for the thread (which joins it).
  int detach();

  // Whether the calling thread is this object's thread.
  bool isCurrent() const;
  // Whether kill() succeeded.
  bool wasKilled() const;
  const char* getName() const { return mName.toStringConst(); }

  // The calling thread's OS handle.
  static kq_thread_t self();
  // Threads of the process that run() started and that are neither joined
  // nor let go yet: what a caller waits for to see every thread end.
  static int unreleasedThreads();

  // Marks the calling thread, while it lives, as running an asynchronous
  // operation's synchronous call. A halt joins such a thread from an
  // application thread, which may hold what the call would wait for (an
  // XStream writer's claim): a marked call never parks for another
  // thread's release, it answers as if refused. Nests.
  class StAsyncOperation {
  public:
    StAsyncOperation() noexcept;
    ~StAsyncOperation();
    StAsyncOperation(const StAsyncOperation&) = delete;
    StAsyncOperation& operator=(const StAsyncOperation&) = delete;

  private:
    const bool mOuter;
  };
  // Whether the calling thread is so marked.
  static bool runsAsyncOperation() noexcept;

  VIM_Thread(const VIM_Thread&) = delete;
  VIM_Thread& operator=(const VIM_Thread&) = delete;

private:
  static void* startOnThread(void* thread);
  // Under the lock: waits until no join or kill waits for the thread.
  void awaitJoinWithLock();
  // Joins the thread the caller claimed (mJoining) without the lock, then
  // records the outcome under it and wakes later joiners; the OS layer's
  // result.
  int joinClaimed();
  // Under the lock: the thread is neither joinable nor claimed any more.
  void releasedWithLock();

  const StartFunction mStart;
  void* const mArgument;
  const KQStringBuffer mName;

  mutable KQMutex mLock;
  // Signalled when a join in progress ends.
  std::condition_variable_any mJoinEnded;
  // Guarded by mLock.
  kq_thread_t mThread;
  bool mStarted;
  // Started, and neither joined nor detached.
  bool mJoinable;
  // A join or kill waits for the thread without the lock.
  bool mJoining;
  bool mKilled;
  // Set by the thread itself before its start function runs; cleared by the
  // join, so that a later thread with a reused id is not taken for it.
  std::atomic<std::thread::id> mRunningOn;
};

#endif
