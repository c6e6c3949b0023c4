// A stand-in for an XSystem, XSet or XStream as open-handle tracking sees
// it: it owns its indirection, counts itself on its parent as the real
// classes do, closes, abandons and destroys itself as their owners do, and
// writes its label into a ledger when it is destroyed.
#ifndef FAKEINDIRECTIONTARGET_H
#define FAKEINDIRECTIONTARGET_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KQLogging.h"
#include "KVL_IndirectionObject.h"
#include "KVL_IndirectionTarget.h"
#include "VIM_Exceptions.h"

// The labels of destroyed fakes, in the order they went. Thread-safe.
class FakeTargetLedger {
public:
  void record(const std::string& label) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDestroyed.push_back(label);
  }
  std::vector<std::string> destroyed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDestroyed;
  }

private:
  mutable std::mutex mMutex;
  std::vector<std::string> mDestroyed;
};

class FakeIndirectionTarget final : public KVL_IndirectionTarget {
public:
  static const int kXSystem = 1;
  static const int kXSet = 2;
  static const int kXStream = 3;

  // A new object of the type on parent (null for an XSystem). The object
  // lives until it is closed (or released) and destroyed.
  static FakeIndirectionTarget* open(int type, const std::string& label, std::shared_ptr<KVL_IndirectionObject> parent,
                                     FakeTargetLedger& ledger) {
    return new FakeIndirectionTarget(type, label, std::move(parent), ledger);
  }

  const std::shared_ptr<KVL_IndirectionObject>& indirection() const { return mIndirection; }

  // The owners' close: refused while children block it (an XStream's never
  // is); the object goes at once when nothing is counted on it, else with
  // its last child. The object may be gone when this returns.
  void close() {
    if (mType != kXStream) {
      mIndirection->assertNoOpenInstancesBlockingClose();
    }
    if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
      delete this;
      return;
    }
    mIndirection->triggerParentGarbageCollection();
  }

  void abandon() {
    mAbandoned = true;
    mIndirection->resetInstanceCountBlockingClose();
  }

  void corrupt() { mCorrupted = true; }

  // The owner destroys the object without a close (as a failed open does).
  void release() { delete this; }

  int getType() const override { return mType; }
  const char* getTypeString() const override {
    switch (mType) {
      case kXSystem:
        return "KVL_XSystem";
      case kXSet:
        return "KVL_XSet";
      default:
        return "KVL_XStream_Instance";
    }
  }
  void assertNotAbandoned() override {
    if (!mAbandoned) return;
    if (mType == kXSystem) throw VIMXSystemAbandonedException();
    if (mType == kXSet) throw VIMXSetAbandonedException();
    throw VIMXStreamAbandonedException();
  }
  void assertNotCorrupted() override {
    if (!mCorrupted) return;
    if (mType == kXSystem) throw VIMXSystemCorruptException();
    if (mType == kXSet) throw VIMXSetCorruptException();
    throw VIMXStreamCorruptException();
  }
  void destroyObject() override { delete this; }

  FakeIndirectionTarget(const FakeIndirectionTarget&) = delete;
  FakeIndirectionTarget& operator=(const FakeIndirectionTarget&) = delete;

private:
  FakeIndirectionTarget(int type, const std::string& label, std::shared_ptr<KVL_IndirectionObject> parent,
                        FakeTargetLedger& ledger)
      : mType(type), mLabel(label), mLedger(ledger), mAbandoned(false), mCorrupted(false) {
    mIndirection = KVL_IndirectionObject::create(this, parent);
    if (mType == kXSet && parent) {
      parent->addXSetInstance();
    }
  }

  // As the real destructors: an XSet uncounts itself from its XSystem, then
  // every object releases its indirection. Recorded first, so that a
  // cascade it starts lists the parents after it.
  ~FakeIndirectionTarget() {
    mLedger.record(mLabel);
    std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection();
    if (mType == kXSet && parent) {
      try {
        parent->removeXSetInstance();
      } catch (...) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[%s] uncounting from the parent failed", mLabel.c_str());
      }
    }
    mIndirection->releaseParent();
  }

  const int mType;
  const std::string mLabel;
  FakeTargetLedger& mLedger;
  std::atomic<bool> mAbandoned;
  std::atomic<bool> mCorrupted;
  std::shared_ptr<KVL_IndirectionObject> mIndirection;
};

#endif
