// The XSet's record of its writing XStreams: which thread holds the claim of
// which field, who waits for one, and which fields' writes failed.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "KVL_XSet.h"
#include "KVL_XSetClipUser.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"
#include "VIM_Thread.h"

namespace {

// One wait of a claim, counted while it lasts.
class StXSetWriterWait {
public:
  // Registers one wait for name in the XSet's wait list, which countXStreamWriterWaits counts. The
  // destructor erases the first equal entry, so two waits on one name each remove one copy. Both
  // run under mXStreamWritersMutex: in claimXStreamWriter the optional is declared after the
  // guard, so it is destroyed first.
  StXSetWriterWait(std::vector<std::string>& waits, const char* name) : mWaits(waits), mName(name) {
    mWaits.push_back(mName);
  }
  ~StXSetWriterWait() {
    const auto it = std::find(mWaits.begin(), mWaits.end(), mName);
    if (it != mWaits.end()) {
      mWaits.erase(it);
    }
  }
  StXSetWriterWait(const StXSetWriterWait&) = delete;
  StXSetWriterWait& operator=(const StXSetWriterWait&) = delete;

private:
  std::vector<std::string>& mWaits;
  const std::string mName;
};

}  // namespace

// Each thread draws a distinct token from the shared counter on its first call and keeps it after
// that. The counter starts at 1, so no token is 0. Relaxed order is enough because only the
// uniqueness of the fetch_add results matters.
uint64_t KVL_XSet::xstreamWriterToken() noexcept {
  static std::atomic<uint64_t> sNextToken{1};
  thread_local const uint64_t tToken = sNextToken.fetch_add(1, std::memory_order_relaxed);
  return tToken;
}

// Nulling other.mXSet leaves the record to this claim alone, and a release of other then returns
// at once.
KVL_XSet::XStreamWriterClaim::XStreamWriterClaim(XStreamWriterClaim&& other) noexcept
    : mXSet(other.mXSet), mName(std::move(other.mName)), mHolder(other.mHolder) {
  other.mXSet = nullptr;
}

// This claim's own record is given back before other's is taken over. The self check keeps a claim
// from releasing the record it would then keep.
KVL_XSet::XStreamWriterClaim& KVL_XSet::XStreamWriterClaim::operator=(XStreamWriterClaim&& other) noexcept {
  if (this != &other) {
    release();
    mXSet = other.mXSet;
    mName = std::move(other.mName);
    mHolder = other.mHolder;
    other.mXSet = nullptr;
  }
  return *this;
}

// mXSet is cleared first, so a second release does nothing. Only the first record matching both
// the holder token and the name is erased. Every waiter is woken, and each claimXStreamWriter call
// re-checks its own name.
void KVL_XSet::XStreamWriterClaim::release() noexcept {
  KVL_XSet* xset = mXSet;
  mXSet = nullptr;
  if (xset == nullptr) {
    return;
  }
  try {
    StCriticalSection guard(&xset->mXStreamWritersMutex);
    auto& writers = xset->mXStreamWriters;
    for (auto it = writers.begin(); it != writers.end(); ++it) {
      if (it->holder == mHolder && it->name == mName) {
        writers.erase(it);
        break;
      }
    }
    xset->mXStreamWriterReleased.notify_all();
  } catch (...) {
    // A leaf lock that cannot be taken: nothing can be given back.
  }
}

// Waits until no record carries name, then records the claim within the same lock hold, so no
// other claim can come in between. A field held under the caller's own thread token is refused at
// once, since this thread could not release it while blocked here. Any held field is also refused
// at once during an async operation.
KVL_XSet::XStreamWriterClaim KVL_XSet::claimXStreamWriter(const char* name) {
  if (name == nullptr) {
    throw VIMInvalidParamException();
  }
  const uint64_t self = xstreamWriterToken();
  StCriticalSection guard(&mXStreamWritersMutex);
  std::optional<StXSetWriterWait> waiting;
  for (;;) {
    // Checked on every pass, so a wake after abandonment ends the wait with
    // VIMXSetAbandonedException.
    if (mAbandoned.load()) {
      throw VIMXSetAbandonedException();
    }
    const auto held = std::find_if(mXStreamWriters.begin(), mXStreamWriters.end(),
                                   [&](const XStreamWriterRecord& record) { return record.name == name; });
    if (held == mXStreamWriters.end()) {
      break;
    }
    if (held->holder == self || VIM_Thread::runsAsyncOperation()) {
      throw VIMFieldInUseException();
    }
    // The wait is counted once, from the first time the field is found held, and withdrawn on
    // return or throw.
    if (!waiting) {
      waiting.emplace(mXStreamWriterWaits, name);
    }
    mXStreamWriterReleased.wait(mXStreamWritersMutex);
  }
  return recordXStreamWriterWithoutLock(name, self);
}

// Never blocks: any record of name refuses the claim, whichever thread holds it.
KVL_XSet::XStreamWriterClaim KVL_XSet::claimXStreamWriterWithoutWait(const char* name) {
  if (name == nullptr) {
    throw VIMInvalidParamException();
  }
  StCriticalSection guard(&mXStreamWritersMutex);
  if (mAbandoned.load()) {
    throw VIMXSetAbandonedException();
  }
  for (const XStreamWriterRecord& record : mXStreamWriters) {
    if (record.name == name) {
      throw VIMFieldInUseException();
    }
  }
  return recordXStreamWriterWithoutLock(name, xstreamWriterToken());
}

// The caller holds mXStreamWritersMutex. The record and the claim carry the same name and holder,
// which are exactly what release matches on.
KVL_XSet::XStreamWriterClaim KVL_XSet::recordXStreamWriterWithoutLock(const char* name, uint64_t holder) {
  mXStreamWriters.push_back(XStreamWriterRecord{name, holder});
  XStreamWriterClaim claim;
  claim.mXSet = this;
  claim.mName = name;
  claim.mHolder = holder;
  return claim;
}

int KVL_XSet::countXStreamWriters(const char* name) const {
  if (name == nullptr) {
    return 0;
  }
  StCriticalSection guard(&mXStreamWritersMutex);
  return static_cast<int>(std::count_if(mXStreamWriters.begin(), mXStreamWriters.end(),
                                        [&](const XStreamWriterRecord& record) { return record.name == name; }));
}

int KVL_XSet::countXStreamWriterWaits(const char* name) const {
  if (name == nullptr) {
    return 0;
  }
  StCriticalSection guard(&mXStreamWritersMutex);
  return static_cast<int>(std::count(mXStreamWriterWaits.begin(), mXStreamWriterWaits.end(), name));
}

// Wakes every blocked claimXStreamWriter so that each re-checks. One that finds mAbandoned set
// throws; the others claim a free field or wait again.
void KVL_XSet::wakeXStreamWriterWaits() noexcept {
  try {
    StCriticalSection guard(&mXStreamWritersMutex);
    mXStreamWriterReleased.notify_all();
  } catch (...) {
    // A leaf lock that cannot be taken: no wait can be reached either.
  }
}

void KVL_XSet::assertNoXStreamOpen(const char* name) const {
  if (countXStreamWriters(name) > 0) {
    throw VIMFieldInUseException();
  }
  // A reader is known only as a clip user holding the field's tag.
  for (KVL_XSetClipUser* user : mClipUsers) {
    const char* held = user->heldFieldName();
    if (held != nullptr && strcmp(held, name) == 0) {
      throw VIMFieldInUseException();
    }
  }
}

// Duplicates are not checked: each attach adds one entry and each detach erases one.
void KVL_XSet::attachClipUserWithoutLock(KVL_XSetClipUser* user) {
  if (mAbandoned.load()) {
    throw VIMXSetAbandonedException();
  }
  mClipUsers.push_back(user);
}

void KVL_XSet::detachClipUserWithoutLock(KVL_XSetClipUser* user) noexcept {
  const auto it = std::find(mClipUsers.begin(), mClipUsers.end(), user);
  if (it != mClipUsers.end()) {
    mClipUsers.erase(it);
  }
}

// Takes the container mutex unless the caller already holds it, then mCommitMutex, always in that
// order, and runs step under both. Both locks are given back on return or throw.
void KVL_XSet::runWithXStreamTruncationLocks(bool containerHeld, const std::function<void()>& step) {
  std::optional<Lock> held;
  if (!containerHeld) {
    held.emplace(mMutex);
  }
  StCriticalSection writes(&mCommitMutex);
  step();
}

// At most one entry is kept for each pair of binding flag and name; a repeated mark adds nothing.
// Any entry left makes hasFailedXStreamWrite true.
void KVL_XSet::markXStreamWriteFailed(bool binding, const char* name) {
  StCriticalSection guard(&mXStreamWritersMutex);
  for (const auto& failure : mXStreamWriteFailures) {
    if (failure.first == binding && failure.second == name) {
      return;
    }
  }
  mXStreamWriteFailures.emplace_back(binding, name);
}

void KVL_XSet::clearXStreamWriteFailed(const char* name) noexcept {
  if (name == nullptr) {
    return;
  }
  try {
    StCriticalSection guard(&mXStreamWritersMutex);
    // By name: a name is the field's in either clip, and a move keeps it.
    mXStreamWriteFailures.erase(
        std::remove_if(mXStreamWriteFailures.begin(), mXStreamWriteFailures.end(),
                       [&](const std::pair<bool, std::string>& failure) { return failure.second == name; }),
        mXStreamWriteFailures.end());
  } catch (...) {
    // A leaf lock that cannot be taken: the mark stays, and the commit
    // refuses, which is the safe side.
  }
}

bool KVL_XSet::hasFailedXStreamWrite() const {
  StCriticalSection guard(&mXStreamWritersMutex);
  return !mXStreamWriteFailures.empty();
}
