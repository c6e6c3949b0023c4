/*
 * KVL_XAsync: the object behind an XAsync handle, one asynchronous XAM
 * operation. A start operation (openXSet ... closeXStream) checks its
 * target, counts the XAsync on the target's indirection and starts one
 * VIM_Thread that runs the matching synchronous exported function. The
 * worker records the status and result, lowers the count, and then calls
 * the application's callback with the XAsync handle.
 *
 * States: pending (status 1031) from creation until the operation ends;
 * then complete with the status of the call, or halted (status 0, the
 * getters answer 1047). A start whose worker cannot be created ends the
 * XAsync at once with kThreadRefusedStatus, lowers the count again and
 * raises that status; a start whose checks fail raises the target's status
 * and counts nothing.
 *
 * Callback: called on the worker, with no lock of the XAsync held, after
 * completion is visible and the count is lowered. It may read, halt and
 * close its own XAsync, and close or halt another.
 *
 * Ownership: ended only through close() (VIM_HandleObject::retire), which
 * is refused with 1034 while pending. The object outlives its worker's last
 * access, and close() never waits for the application's code: a close that
 * comes while the worker still runs (its callback) only marks the XAsync
 * closed, and the worker retires it at its exit (letting its own thread
 * go); a close that comes later joins the finished thread and retires the
 * object. After close() every operation answers 1005.
 *
 * The buffer of a read or write belongs to the application and is used in
 * place until the operation has completed or has been halted.
 *
 * Thread-safety: thread-safe. The XAsync lock guards the state and the
 * results; it is a leaf, never held while the worker is joined, the target
 * is counted or the callback runs. A halt waits for the synchronous call to
 * return, and for nothing else: it joins only a pending operation, whose
 * worker then calls no callback. The synchronous call runs marked as an
 * asynchronous operation (VIM_Thread::StAsyncOperation), so that it never
 * parks waiting for what the halting thread may hold.
 */
#ifndef KVL_XASYNC_H
#define KVL_XASYNC_H

#include <stdint.h>

#include <memory>

#include "KQMutex.h"
#include "KVL_IndirectionObject.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleObject.h"
#include "VIM_HandleRegistry.h"
#include "VIM_Interface.h"
#include "VIM_Thread.h"


class KVL_XAsync : public VIM_HandleObject {
public:
  typedef VIM_Interface::CompletionCallback Callback;

  static constexpr int kPendingStatus = VIMAsyncOpPendingException::kStatus;
  // The status of an operation whose worker thread could not be created.
  static constexpr int kThreadRefusedStatus = VIMOutOfMemoryException::kStatus;

  // The operations, by the number they have always had.
  enum Kind {
    kNoOperation = 0,
    kOpenXSet = 1,
    kCopyXSet = 2,
    kOpenXSystemXStream = 3,
    kOpenXSetXStream = 4,
    kCommit = 5,
    kRead = 6,
    kWrite = 7,
    kCloseXStream = 8
  };

  // Pending, with no operation yet; callback may be null.
  KVL_XAsync(int64_t xopId, Callback callback);

  // The start operations, each on a handle of its target's family. Texts
  // are copied (1003 for one of kTextSize bytes or more), the XUID as
  // kXUIDSize bytes; a null text stays null. A second start answers 1005.
  void openXSet(int64_t xsystem, const char* xuid, const char* mode);
  void copyXSet(int64_t xsystem, const char* xuid, const char* mode);
  void openXSystemXStream(int64_t xsystem, const char* name, const char* mode);
  void openXSetXStream(int64_t xset, const char* name, const char* mode);
  void commit(int64_t xset);
  void read(int64_t xstream, char* buffer, int64_t length);
  void write(int64_t xstream, const char* buffer, int64_t length);
  void closeXStream(int64_t xstream);

  // False while pending; true once complete or halted.
  bool isComplete() const;
  // The operation's status (1031 while pending); 1047 once halted.
  int getStatus() const;
  // 1047 once halted.
  int64_t getXOPID() const;
  // For a start that failed: the status the XAsync ends with.
  void setStatus(int status);

  // The results: 1005 for another kind of operation, 1031 while pending,
  // the operation's failure status, 1047 after a halt.
  int64_t getXSet() const;
  int64_t getXStream() const;
  // Copies the kXUIDSize bytes of the committed XSet's XUID.
  void getXUID(char* xuid) const;
  int64_t getBytesRead() const;
  int64_t getBytesWritten() const;

  // Stops waiting for a pending operation: waits until the synchronous call
  // has returned, closes the XSet or XStream it opened, lowers the count;
  // no callback is called. On an operation that is no longer pending it
  // only clears the status. 1033 when no operation was started.
  void halt();
  // Ends the XAsync (see Ownership); 1034 while pending.
  void close();

  KVL_XAsync(const KVL_XAsync&) = delete;
  KVL_XAsync& operator=(const KVL_XAsync&) = delete;

protected:
  // Only retire() deletes an XAsync; joins a worker that still runs.
  ~KVL_XAsync() override;

private:
  // A text argument as given: null, or a copy.
  struct TextArgument {
    bool given;
    char bytes[VIM_Interface::kTextSize];
    const char* get() const { return given ? bytes : nullptr; }
  };

  static void* workerMain(void* xasync);
  static void copyText(const char* text, TextArgument* out);

  void assertNoOperation() const;
  // The two XStream openings: on an XSystem's or an XSet's handle, which
  // is kept in *targetField.
  void openXStreamOf(VIM_HandleFamily family, int64_t container, int64_t* targetField, Kind kind,
                     const char* threadName, const char* name, const char* mode);
  void startXSetOpening(Kind kind, const char* threadName, int64_t xsystem, const char* xuid, const char* mode);
  // The checks of the target of an operation, in their order; the
  // indirection to count the operation on.
  static const std::shared_ptr<KVL_IndirectionObject>& checkedContainer(const VIM_HandlePin& pin);
  static const std::shared_ptr<KVL_IndirectionObject>& checkedXStream(const VIM_HandlePin& pin, Kind kind);
  void assertOpenWithoutLock() const;
  // The result checks of the getters, under the lock.
  void assertResultWithoutLock(Kind kind, Kind otherKind) const;
  // Starts the worker of kind with the target counted on target.
  void start(Kind kind, const char* threadName, const std::shared_ptr<KVL_IndirectionObject>& target);
  // The synchronous exported function of the kind; its status.
  int execSynchronousCall();
  // The worker's end: records status unless halted, lowers the count, calls
  // the callback, clears mWorkerRunning, and retires the XAsync when it was
  // closed meanwhile.
  void finish(int status);
  // Lowers the count on the target, logging beforeLine (when given) and
  // afterLine; failures are logged.
  void releaseTarget(const char* beforeLine, const char* afterLine);
  // After a halt: closes the XSet or XStream the call opened; failures are
  // logged.
  void closeOpenedResult();

  const int64_t mXOPId;
  const Callback mCallback;

  mutable KQMutex mLock;
  // Guarded by mLock.
  int mStatus;
  bool mHalted;
  bool mNotified;
  bool mClosed;
  // From just before the worker starts until its last access (see finish).
  bool mWorkerRunning;
  Kind mKind;

  // Written by the worker's call, read under mLock once complete, or by a
  // halt after the join.
  char mXUIDResult[VIM_Interface::kXUIDSize];
  int64_t mXSetResult;
  int64_t mXStreamResult;
  int64_t mByteCount;

  // Set by the start, before the worker runs.
  int64_t mXSystem;
  int64_t mXSet;
  int64_t mXStream;
  char* mReadBuffer;
  const char* mWriteBuffer;
  int64_t mLength;
  bool mXUIDGiven;
  char mXUIDArgument[VIM_Interface::kXUIDSize];
  TextArgument mModeArgument;
  TextArgument mNameArgument;
  std::shared_ptr<KVL_IndirectionObject> mTarget;
  std::unique_ptr<VIM_Thread> mWorker;
};

// Ends an XAsync that was never handed out; raises nothing.
void vimCloseUnregistered(KVL_XAsync* xasync) noexcept;

#endif
