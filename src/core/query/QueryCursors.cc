/*
 * Holds the helpers both query classes share. The argument and capability checks run before any
 * cursor is opened. openCursors counts the cloud's null-terminated cursor array and closeCursors
 * tears it down, while refreshFederation serves a cursor's request for a federation update.
 * chooseResult and handOut pick the pending result a fetch gives away and mark the cursors that
 * must fetch again.
 */
#include "QueryCursors.h"

#include <memory>

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterInterface.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQTransactionContext.h"
#include "QueryState.h"
#include "kqos.h"

namespace querycursors {

void checkRange(long start, long end) {
  // A negative end means open-ended and skips the comparison: (5, -1) passes, (5, 5) and (6, 5)
  // fail.
  if (end >= 0 && start >= end) {
    KQParameterException failure(0);
    failure.SetMessage("Parameter error (start >= stop)");
    KQ_THROW_LOGGED(failure);
  }
}

void checkFetchTimeout(int timeout) {
  if (timeout < kMinFetchTimeout || timeout > kMaxFetchTimeout) {
    KQOutOfBoundsException failure(0);
    KQ_THROW_LOGGED(failure);
  }
}

void requireCapability(KQPool* pool, Capability capability) {
  ClusterInformation info;
  // The cluster info is refreshed only if not yet initialized, then read for the capability.
  pool->GetClusterCloud()->getClusterInfo(-1, info, StorageInterface::kUpdateIfNotInitialized, 0, 0, nullptr, 0);
  if (capability == kDeletionLogging && !info.hasDeletionLogging()) {
    KQNotSupportedException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  if (capability == kClipEnumeration && !info.canEnumerate()) {
    KQNotAllowedException failure(0);
    KQ_THROW_LOGGED(failure);
  }
}

BasicQueryState** openCursors(KQPool* pool, BasicQueryExpression* expression, int& count) {
  BasicQueryState** cursors = pool->GetClusterCloud()->query(expression);
  count = 0;
  // Counting stops at the first null, so a cloud array holding only a null gives a count of 0.
  while (cursors[count] != nullptr) {
    ++count;
  }
  return cursors;
}

void closeCursors(BasicQueryState**& cursors, int count) {
  if (cursors == nullptr) {
    return;
  }
  // Each entry is nulled right after its delete, so a close that throws part-way can be repeated
  // without deleting anything twice.
  for (int i = 0; i < count; ++i) {
    if (cursors[i] != nullptr) {
      cursors[i]->close();
      delete cursors[i];
      cursors[i] = nullptr;
    }
  }
  kq_free(cursors);
  cursors = nullptr;
}

void refreshFederation(BasicQueryState* cursor, KQPool* pool) {
  ClusterInterface* origin = cursor->getQStateOrigin();
  if (origin == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__,
                                  "Federation update required during query, but QState origin cluster not set.");
  }
  if (pool == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mPool is NULL");
  }
  // A context of its own, pointed at the cursor's origin cluster, so the caller's context is not
  // changed.
  KQTransactionContext local("Local context");
  local.setOrigClusterPtr(origin);
  pool->GetClusterCloud()->updateFederationVersion(origin, local);
}

// Example: codes {kEnd, another code at 40, another at 20} with count 3 count one end, make index
// 1 the candidate, then index 2 for its smaller timestamp, so 2 is returned. For {kNoResult,
// kAbort}, kLaterChoiceWins returns 1 and kNoResultBeforeAbortWins returns 0.
int chooseResult(const Pending* pending, int count, bool* needsRefresh, ChoiceRule rule) {
  int chosen = -1;
  bool chosenNoResult = false;
  int candidate = -1;
  int ended = 0;
  for (int i = 0; i < count; ++i) {
    if (!pending[i].present) {
      continue;
    }
    const int code = pending[i].code;
    if (code == kAbort) {
      if (rule == kLaterChoiceWins || !chosenNoResult) {
        chosen = i;
      }
      break;
    }
    if (code == kNoResult) {
      needsRefresh[i] = true;
      chosen = i;
      chosenNoResult = true;
    } else if (code == kEnd) {
      // count includes absent entries, so the all-ended choice is made only when every slot is
      // present and ended.
      if (++ended == count) {
        chosen = i;
      }
    } else if (candidate < 0 || pending[i].timestamp < pending[candidate].timestamp) {
      candidate = i;
    }
  }
  return chosen >= 0 ? chosen : candidate;
}

int handOut(BasicQueryState** cursors, const Pending* pending, int count, ChoiceRule rule) {
  // The trailing () value-initializes the flags to false.
  std::unique_ptr<bool[]> refresh(new bool[count]());
  const int chosen = chooseResult(pending, count, refresh.get(), rule);
  for (int i = 0; i < count; ++i) {
    if (refresh[i]) {
      cursors[i]->setNeedsUpdate(1);
    }
  }
  if (chosen < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "a pending result for every cursor");
  }
  // The chosen cursor must fetch again because its reply is being handed out.
  cursors[chosen]->setNeedsUpdate(1);
  return chosen;
}

}  // namespace querycursors
