/*
 * Stands between an XSystem, XSet or XStream object and the children that use it, counting open
 * XSets, XStreams, iterators and asynchronous operations. Every count but the iterator count is
 * also made on each ancestor indirection, so a parent sees its children's children. Children ask
 * it whether the object is still usable. The owner marks the object for collection, lifts the
 * close block or releases it, and checkForExit destroys the object or lets the indirection exit
 * once nothing is counted. The count lock guards the counts and the object pointer and is taken
 * child before parent; the exit lock lets one exit check run at a time.
 */
#include "KVL_IndirectionObject.h"

#include <new>

#include "KQException.h"
#include "KQLogging.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

namespace {

// Type codes compared with the object's getType(): 1 and 2 are the container's XSystem and XSet
// kinds, and 3 marks the indirection as an XStream's.
const int kTypeXSystem = 1;
const int kTypeXSet = 2;
const int kTypeXStream = 3;
const int kTypeNone = 0;
const char* const kUnknownTypeName = "UNKNOWN";
const char* const kReleasedSuffix = " (Released)";

// Marks the calling thread as the one running an exit check for as long as
// the check runs, so that the destructor it triggers does not wait for it.
class StExitingThread {
public:
  // Stores this thread's id; the destructor resets it to the empty id, which matches no running
  // thread.
  explicit StExitingThread(std::atomic<std::thread::id>& exiting) : mExiting(exiting) {
    mExiting.store(std::this_thread::get_id());
  }
  ~StExitingThread() { mExiting.store(std::thread::id()); }
  StExitingThread(const StExitingThread&) = delete;
  StExitingThread& operator=(const StExitingThread&) = delete;

private:
  std::atomic<std::thread::id>& mExiting;
};

}  // namespace

// Allocation failures of either kind come out as VIMOutOfMemoryException. An XStream's indirection
// is counted on its parent only after construction succeeded, so a failed create counts nothing.
std::shared_ptr<KVL_IndirectionObject> KVL_IndirectionObject::create(
    KVL_IndirectionTarget* object, std::shared_ptr<KVL_IndirectionObject> parentIndirection) {
  std::shared_ptr<KVL_IndirectionObject> indirection;
  try {
    indirection.reset(new KVL_IndirectionObject(object, std::move(parentIndirection)));
  } catch (const KQOutOfMemException&) {
    throw VIMOutOfMemoryException();
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
  if (indirection->mIsXStream && indirection->mParent) {
    indirection->mParent->addXStreamInstance();
  }
  return indirection;
}

// A null object gives an inaccessible indirection of type 0 labelled "UNKNOWN"; otherwise the
// label is the object's type string.
KVL_IndirectionObject::KVL_IndirectionObject(KVL_IndirectionTarget* object,
                                             std::shared_ptr<KVL_IndirectionObject> parentIndirection)
    : mXSetCount(0),
      mXStreamCount(0),
      mXIteratorCount(0),
      mXAsyncCount(0),
      mObject(object),
      mAccessible(object != nullptr),
      mName(object != nullptr && object->getTypeString() != nullptr ? object->getTypeString() : kUnknownTypeName),
      mMarkedForCollection(false),
      mCloseReset(false),
      mIsXStream(object != nullptr && object->getType() == kTypeXStream),
      mType(object != nullptr ? object->getType() : kTypeNone),
      mParent(std::move(parentIndirection)),
      mExitingThread(std::thread::id()),
      mExited(false) {}

KVL_IndirectionObject::~KVL_IndirectionObject() {}

void KVL_IndirectionObject::addXSetInstance() { addInstance(ChildKind::XSet); }
void KVL_IndirectionObject::addXStreamInstance() { addInstance(ChildKind::XStream); }
void KVL_IndirectionObject::addXIteratorInstance() { addInstance(ChildKind::XIterator); }
void KVL_IndirectionObject::addXAsyncInstance() { addInstance(ChildKind::XAsync); }
void KVL_IndirectionObject::removeXSetInstance() { removeInstance(ChildKind::XSet); }
void KVL_IndirectionObject::removeXStreamInstance() { removeInstance(ChildKind::XStream); }
void KVL_IndirectionObject::removeXIteratorInstance() { removeInstance(ChildKind::XIterator); }
void KVL_IndirectionObject::removeXAsyncInstance() { removeInstance(ChildKind::XAsync); }

void KVL_IndirectionObject::addInstance(ChildKind kind) {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  adjustCount(kind, 1);
}

// The counts fall first. Then the exit checks run on this indirection and, for any kind but
// iterators, on each ancestor, whose counts fell too.
void KVL_IndirectionObject::removeInstance(ChildKind kind) {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  adjustCount(kind, -1);
  // The exit checks run with no count lock held, child first, as the locks
  // are ordered: each may destroy its object, whose destructor reaches up.
  checkForExit();
  if (kind != ChildKind::XIterator) {
    for (std::shared_ptr<KVL_IndirectionObject> up = mParent; up; up = up->mParent) {
      up->checkForExit();
    }
  }
}

// Holds this indirection's count lock while the parent's is taken, so locks go child before
// parent, and the parent chain is updated before this count. An XStream under an XSet under an
// XSystem raises the XStream count of both the XSet and the XSystem by one.
void KVL_IndirectionObject::adjustCount(ChildKind kind, long delta) {
  StCriticalSection guard(&mCountLock);
  if (kind != ChildKind::XIterator && mParent) {
    mParent->adjustCount(kind, delta);
  }
  countOf(kind) += delta;
  logCountWithoutLock(kind, delta > 0 ? "++" : "--");
}

// Any kind not named, XAsync included, reaches mXAsyncCount.
long& KVL_IndirectionObject::countOf(ChildKind kind) {
  switch (kind) {
    case ChildKind::XSet:
      return mXSetCount;
    case ChildKind::XStream:
      return mXStreamCount;
    case ChildKind::XIterator:
      return mXIteratorCount;
    case ChildKind::XAsync:
      break;
  }
  return mXAsyncCount;
}

void KVL_IndirectionObject::logCountWithoutLock(ChildKind kind, const char* sign) const {
  const char* name = mName.toStringConst();
  switch (kind) {
    case ChildKind::XSet:
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] XSet%s : XSet(%ld), XStream(%ld), XIter(%ld), XAsync(%ld)",
                     name, sign, mXSetCount, mXStreamCount, mXIteratorCount, mXAsyncCount);
      break;
    case ChildKind::XAsync:
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] XAsync%s : XSet(%ld), XStream(%ld), XIter(%ld), XAsync(%ld)",
                     name, sign, mXSetCount, mXStreamCount, mXIteratorCount, mXAsyncCount);
      break;
    case ChildKind::XStream:
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] XStream%s : XStream(%ld), XIter(%ld), XAsync(%ld)", name,
                     sign, mXStreamCount, mXIteratorCount, mXAsyncCount);
      break;
    case ChildKind::XIterator:
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] XIter%s : XStream(%ld), XIter(%ld), XAsync(%ld)", name,
                     sign, mXStreamCount, mXIteratorCount, mXAsyncCount);
      break;
  }
}

long KVL_IndirectionObject::getXSetInstanceCount() const {
  StCriticalSection guard(&mCountLock);
  return mXSetCount;
}

long KVL_IndirectionObject::getXStreamInstanceCount() const {
  StCriticalSection guard(&mCountLock);
  return mXStreamCount;
}

long KVL_IndirectionObject::getXIteratorInstanceCount() const {
  StCriticalSection guard(&mCountLock);
  return mXIteratorCount;
}

long KVL_IndirectionObject::getXAsyncInstanceCount() const {
  StCriticalSection guard(&mCountLock);
  return mXAsyncCount;
}

// The close count leaves out asynchronous operations and is 0 once the close block is lifted. With
// one XSet and two XAsync, close sees 1 and deallocation sees 3.
long KVL_IndirectionObject::closeCountWithoutLock() const {
  if (mCloseReset) {
    return 0;
  }
  return mXSetCount + mXStreamCount + mXIteratorCount;
}

// Unaffected by mCloseReset: the object is not destroyed while any child, asynchronous ones
// included, is counted.
long KVL_IndirectionObject::deallocationCountWithoutLock() const {
  return mXSetCount + mXStreamCount + mXIteratorCount + mXAsyncCount;
}

long KVL_IndirectionObject::getOpenInstanceCountForClose() const {
  StCriticalSection guard(&mCountLock);
  return closeCountWithoutLock();
}

long KVL_IndirectionObject::getOpenInstanceCountForDeallocation() const {
  StCriticalSection guard(&mCountLock);
  return deallocationCountWithoutLock();
}

void KVL_IndirectionObject::assertNoOpenInstancesBlockingClose() {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  {
    StCriticalSection guard(&mCountLock);
    // An object with an open XSet, XStream or iterator cannot close and raises
    // VIMObjectInUseException; otherwise the exit check may end it.
    if (closeCountWithoutLock() != 0) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[%s] EXCEPTION : Object in use : XSet(%ld), XStream(%ld), XIter(%ld), XAsync(%ld)",
                     mName.toStringConst(), mXSetCount, mXStreamCount, mXIteratorCount, mXAsyncCount);
      throw VIMObjectInUseException();
    }
  }
  checkForExit();
}

void KVL_IndirectionObject::triggerParentGarbageCollection() {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  {
    StCriticalSection guard(&mCountLock);
    mMarkedForCollection = true;
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s: KVL_IndirectionObj] Marked for garbage collection...",
                   mName.toStringConst());
  }
  // The last child may have gone between the owner's look at the counts and
  // the mark; its exit check then found the object alive and left it.
  checkForExit();
}

void KVL_IndirectionObject::resetInstanceCountBlockingClose() {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  {
    StCriticalSection guard(&mCountLock);
    // Makes the close count 0 while children are still counted; the deallocation count, and so
    // destruction, still waits for them.
    mCloseReset = true;
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] Abandoned : XSet(%ld), XStream(%ld), XIter(%ld), XAsync(%ld)",
                   mName.toStringConst(), mXSetCount, mXStreamCount, mXIteratorCount, mXAsyncCount);
  }
  checkForExit();
}

void KVL_IndirectionObject::releaseParent() noexcept {
  try {
    std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
    bool uncountOnParent = false;
    {
      StCriticalSection guard(&mCountLock);
      // Only the first release acts; later calls only run the exit check.
      if (mAccessible) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s] Object released from indirection!", mName.toStringConst());
        mAccessible = false;
        mObject = nullptr;
        // Matches create(): only an XStream's indirection with a parent was counted there.
        uncountOnParent = mIsXStream && mParent;
        try {
          mName.strcat(kReleasedSuffix);
        } catch (const KQException&) {
          // The name only labels log lines; the release stands without it.
        }
      }
    }
    // Outside the lock: the parent's exit check may destroy its object.
    if (uncountOnParent) {
      mParent->removeXStreamInstance();
    }
    // With mAccessible now false, the indirection can exit once its counts are 0, even if it is
    // not marked.
    checkForExit();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_IndirectionObj] EXCEPTION on releaseParent: \"%s\"",
                   e.getMessage());
  } catch (const KQException& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_IndirectionObj] EXCEPTION on releaseParent: %d",
                   e.getErrorCode());
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_IndirectionObj] EXCEPTION on releaseParent");
  }
}

bool KVL_IndirectionObject::isParentAccessible() const {
  StCriticalSection guard(&mCountLock);
  return mAccessible;
}

void KVL_IndirectionObject::assertParentNotAbandoned() {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  StCriticalSection guard(&mCountLock);
  // A released object answers with the corrupt error of this indirection's type.
  if (!mAccessible || mObject == nullptr) {
    throwParentTypeCorrupted();
  }
  // Runs under the count lock, so a release cannot clear mObject while the check runs.
  mObject->assertNotAbandoned();
}

void KVL_IndirectionObject::assertParentNotCorrupted() {
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  StCriticalSection guard(&mCountLock);
  if (!mAccessible || mObject == nullptr) {
    throwParentTypeCorrupted();
  }
  mObject->assertNotCorrupted();
}

// Chosen by the type read at construction: type 2 gives VIMXSetCorruptException, and an
// indirection made for no object gives VIMUnknownErrorException.
void KVL_IndirectionObject::throwParentTypeCorrupted() const {
  switch (mType) {
    case kTypeXSystem:
      throw VIMXSystemCorruptException();
    case kTypeXSet:
      throw VIMXSetCorruptException();
    case kTypeXStream:
      throw VIMXStreamCorruptException();
    default:
      throw VIMUnknownErrorException();
  }
}

void KVL_IndirectionObject::checkForExit() {
  // Kept until the check has returned, whoever else lets go meanwhile.
  std::shared_ptr<KVL_IndirectionObject> self = shared_from_this();
  // The destructor of the object this very check destroys.
  if (mExitingThread.load() == std::this_thread::get_id()) {
    return;
  }
  // Another thread's check is waited for, not skipped: it may have read the
  // counts before this thread's child went.
  StCriticalSection exitGuard(&mExitLock);
  if (mExited) {
    return;
  }
  // Lets a re-entry from the destroyObject call below return at the thread check, instead of
  // waiting for mExitLock, which this thread holds.
  StExitingThread exiting(mExitingThread);
  try {
    KVL_IndirectionTarget* doomed = nullptr;
    {
      StCriticalSection guard(&mCountLock);
      // The object stays while any child is counted, or while it is accessible and not marked.
      // With all counts at 0, an unmarked live object stays, a marked one is destroyed, and a
      // released one lets the indirection exit.
      if (deallocationCountWithoutLock() != 0) {
        return;
      }
      if (mAccessible && !mMarkedForCollection) {
        return;
      }
      if (mMarkedForCollection && mObject != nullptr) {
        KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s: KVL_IndirectionObj] Garbage collecting parent...",
                       mName.toStringConst());
        // Cleared under the lock before the destroy, so a child's check now finds no object and
        // raises the corrupt error instead of calling into it.
        doomed = mObject;
        mObject = nullptr;
      }
    }
    if (doomed != nullptr) {
      // Runs with no count lock held, as the destructor may reach this indirection's counts or its
      // parent's.
      doomed->destroyObject();
    }
    {
      StCriticalSection guard(&mCountLock);
      KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[%s: KVL_IndirectionObj] Indirection exiting!",
                     mName.toStringConst());
    }
    // Set only after a pass that gets this far. An early return or a caught exception leaves it
    // false, so a later check tries again.
    mExited = true;
  } catch (const VIM_Exception& e) {
    StCriticalSection guard(&mCountLock);
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[%s: KVL_IndirectionObj] EXCEPTION on checkForExit: \"%s\"",
                   mName.toStringConst(), e.getMessage());
  }
}
