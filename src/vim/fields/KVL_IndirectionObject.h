/*
 * KVL_IndirectionObject: the record through which the children of an
 * XSystem, XSet or XStream reach it. It counts the object's open children
 * (XSets, XStreams, field iterators, asynchronous operations), refuses the
 * object's close while children that block it are open, and defers the
 * destruction of an object closed with children open until its last child
 * has gone.
 *
 * Ownership: an indirection lives only in std::shared_ptr (create() is the
 * one way to make it). Its object holds one reference, every child's
 * indirection holds one to its parent's, and each operation holds one for
 * its own duration; its memory goes with the last reference, so a thread
 * that still waits on one of its locks never meets freed memory. The
 * indirection never deletes its object: when a closed object's last child
 * goes, it calls the object's destroyObject() (KVL_IndirectionTarget.h), and
 * the object's destructor must call releaseParent().
 *
 * Counts of XSets, XStreams and asynchronous operations are mirrored on
 * every indirection up the chain of parents; iterator counts are not.
 * Asynchronous operations do not block a close; they keep the object alive.
 *
 * Thread-safety: thread-safe. The count lock guards the counts, the object
 * pointer and the flags; the exit lock lets one exit check run at a time.
 * Locks are taken child first, then parent, and no lock is held while an
 * exit check runs (it may destroy objects). A method of the object called
 * under the count lock (assertNotAbandoned, assertNotCorrupted) must not
 * call back into this indirection.
 */
#ifndef KVL_INDIRECTIONOBJECT_H
#define KVL_INDIRECTIONOBJECT_H

#include <atomic>
#include <memory>
#include <thread>

#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KVL_IndirectionTarget.h"

class KVL_IndirectionObject : public std::enable_shared_from_this<KVL_IndirectionObject> {
public:
  // The indirection of object, whose parent is the object of
  // parentIndirection (null for an XSystem). For an XStream (type 3) it
  // counts the XStream on the parent indirection; the XSystem and XSet
  // flavour counts nothing (the XSet's constructor counts itself with
  // addXSetInstance). A null object gives an indirection of type 0, named
  // "UNKNOWN", that is not accessible. Throws VIMOutOfMemoryException when
  // the name cannot be allocated.
  static std::shared_ptr<KVL_IndirectionObject> create(KVL_IndirectionTarget* object,
                                                       std::shared_ptr<KVL_IndirectionObject> parentIndirection);
  ~KVL_IndirectionObject();

  // Each add is to be matched by one remove. The removes run the exit check
  // of this indirection and of the parents they counted on, which may
  // destroy their objects.
  void addXSetInstance();
  void addXStreamInstance();
  void addXIteratorInstance();
  void addXAsyncInstance();
  void removeXSetInstance();
  void removeXStreamInstance();
  void removeXIteratorInstance();
  void removeXAsyncInstance();

  long getXSetInstanceCount() const;
  long getXStreamInstanceCount() const;
  long getXIteratorInstanceCount() const;
  long getXAsyncInstanceCount() const;
  // XSets, XStreams and iterators; 0 once the object was abandoned.
  long getOpenInstanceCountForClose() const;
  // All four counts, abandoned or not.
  long getOpenInstanceCountForDeallocation() const;

  // The close check: throws VIMObjectInUseException (1034), and logs why,
  // while children that block a close are open; changes nothing then.
  void assertNoOpenInstancesBlockingClose();
  // The object was closed with children open: it is destroyed when the last
  // child goes. Runs the exit check, so when the last child has gone in the
  // meantime the object is destroyed before this returns: call it last.
  void triggerParentGarbageCollection();
  // Abandon: open children no longer block a close, for good.
  void resetInstanceCountBlockingClose();
  // Called by the object's destructor: the object can no longer be reached,
  // and an XStream is uncounted from its parent. Never throws (failures are
  // logged).
  void releaseParent() noexcept;

  bool isParentAccessible() const;
  // Ask the object; a released object raises its type's corrupt status.
  void assertParentNotAbandoned();
  void assertParentNotCorrupted();
  // 1022 for an XSystem, 1023 for an XSet, 1024 for an XStream, 1001 else.
  [[noreturn]] void throwParentTypeCorrupted() const;

  // Collects a closed object whose last child has gone, and ends the
  // indirection once its object is gone and no child is counted. Failures of
  // the VIM are logged; others pass on.
  void checkForExit();

  // 1 XSystem, 2 XSet, 3 XStream, 0 none.
  int getType() const { return mType; }
  std::shared_ptr<KVL_IndirectionObject> getParentIndirection() const { return mParent; }

  KVL_IndirectionObject(const KVL_IndirectionObject&) = delete;
  KVL_IndirectionObject& operator=(const KVL_IndirectionObject&) = delete;

private:
  enum class ChildKind { XSet, XStream, XIterator, XAsync };

  KVL_IndirectionObject(KVL_IndirectionTarget* object, std::shared_ptr<KVL_IndirectionObject> parentIndirection);

  void addInstance(ChildKind kind);
  void removeInstance(ChildKind kind);
  // Under this indirection's count lock, and the parents' for mirrored kinds.
  void adjustCount(ChildKind kind, long delta);
  long& countOf(ChildKind kind);
  void logCountWithoutLock(ChildKind kind, const char* sign) const;
  long closeCountWithoutLock() const;
  long deallocationCountWithoutLock() const;

  // Guarded by mCountLock.
  long mXSetCount;
  long mXStreamCount;
  long mXIteratorCount;
  long mXAsyncCount;
  KVL_IndirectionTarget* mObject;
  bool mAccessible;
  KQStringBuffer mName;
  bool mMarkedForCollection;
  bool mCloseReset;

  // Fixed at creation.
  const bool mIsXStream;
  const int mType;
  const std::shared_ptr<KVL_IndirectionObject> mParent;

  mutable KQMutex mCountLock;
  KQMutex mExitLock;
  // The thread running the exit check, read before the exit lock: the
  // object's destructor, called from that check, must not wait for it.
  std::atomic<std::thread::id> mExitingThread;
  // Guarded by mExitLock: the indirection has ended; later checks do nothing.
  bool mExited;
};

#endif
