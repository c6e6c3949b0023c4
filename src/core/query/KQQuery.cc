/*
 * Runs a time-range query for existing clips and returns one clip ID and timestamp per fetch, with
 * the status code as the return value. Unlike KQPoolQuery it keeps each cursor's latest reply in
 * the cursor itself rather than in result objects. Open requires clip enumeration and opens the
 * cursors. FetchResult polls the cursors that need it under the mutex and then picks one with
 * handOut. Close closes the cursors, releases the pool and deletes the object.
 */
#include "KQQuery.h"

#include <memory>

#include "KQClipGuid.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "QueryCursors.h"
#include "QueryExpression.h"
#include "QueryState.h"
#include "StCriticalSection.h"

using namespace querycursors;

KQQuery::KQQuery() : mPool(nullptr), mCursors(nullptr), mLastStatus(kEnd), mCount(0), mActive(1) {}

KQQuery::~KQQuery() {}

KQQuery* KQQuery::Open(KQPool* pool, long start, long stop, KQBasicStringBuffer* text) {
  KQQuery* query = nullptr;
  try {
    // A stop below kOpenEnded or a negative start is refused before the range check; text appears
    // only in the trace.
    if (stop < QueryExpression::kOpenEnded || start < 0) {
      KQParameterException failure(0);
      failure.SetMessage("Parameter error (not valid)");
      KQ_THROW_LOGGED(failure);
    }
    checkRange(start, stop);
    requireCapability(pool, kClipEnumeration);
    QueryExpression expression(start, stop, QueryExpression::kExistingClips);
    query = new KQQuery();
    query->mCursors = openCursors(pool, &expression, query->mCount);
    pool->incrementUseCount();
    query->mPool = pool;
    return query;
  } catch (KQException& e) {
    if (query != nullptr) {
      // Only the cursors need closing, since the pool's use count is raised last.
      closeCursors(query->mCursors, query->mCount);
      delete query;
    }
    e.addTrace("KQQuery.Open(pool,%s,%s,%s)", KQStringConversion::toString(static_cast<KQLong>(start)),
               KQStringConversion::toString(static_cast<KQLong>(stop)), KQStringConversion::toString(text));
    throw;
  }
}

int KQQuery::FetchResult(KQClipGuid& clipId, long& timestamp, int timeout) {
  try {
    // Reset first, so a failure or an ended query leaves an empty ID and a zero timestamp.
    clipId = KQClipGuid();
    timestamp = 0;
    checkFetchTimeout(timeout);
    if (mCursors == nullptr || mCursors[0] == nullptr) {
      KQParameterException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    StCriticalSection guard(&mMutex);
    return fetchLocked(clipId, timestamp, timeout);
  } catch (KQException& e) {
    e.addTrace("KQPoolQuery.FetchResult");
    throw;
  }
}

int KQQuery::fetchLocked(KQClipGuid& clipId, long& timestamp, int timeout) {
  if (!mActive) {
    // Once the query has ended or aborted, every fetch returns that status with the outputs still
    // reset.
    return mLastStatus;
  }
  for (int i = 0; i < mCount; ++i) {
    BasicQueryState* cursor = mCursors[i];
    if (cursor == nullptr || !cursor->needsUpdate()) {
      continue;
    }
    cursor->SetTimeout(timeout);
    KQClipGuid fetchedId;
    long fetchedTime = 0;
    KQStringBuffer output;
    // Each cursor gets its own context, so one cursor's refresh request does not mark the others.
    KQTransactionContext context("Local Context");
    const int code = cursor->fetch(fetchedId, fetchedTime, output, context);
    // A refresh request stops the polling at once: later cursors are not fetched in this pass, and
    // the query returns kAbort from here on.
    if (context.isFedUpdateRequired()) {
      mActive = 0;
      mLastStatus = kAbort;
      refreshFederation(cursor, mPool);
      break;
    }
    if (code == kNotAllowed) {
      KQNotAllowedException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    cursor->setNeedsUpdate(0);
    cursor->setResult(code);
    // The time delta is added to every reply, with or without output.
    cursor->setTimeStamp(fetchedTime + cursor->getTimeDelta());
    cursor->setClipID(fetchedId);
    cursor->setOutputResult(output);
  }
  if (mLastStatus == kAbort && !mActive) {
    return kAbort;
  }
  std::unique_ptr<Pending[]> pending(new Pending[mCount]);
  for (int i = 0; i < mCount; ++i) {
    pending[i] = {mCursors[i] != nullptr, mCursors[i] != nullptr ? mCursors[i]->getResult() : 0,
                  mCursors[i] != nullptr ? mCursors[i]->getTimeStamp() : 0};
  }
  // Under kNoResultBeforeAbortWins, a kNoResult met earlier in the scan is handed out in
  // preference to a later kAbort.
  BasicQueryState* cursor = mCursors[handOut(mCursors, pending.get(), mCount, kNoResultBeforeAbortWins)];
  mLastStatus = cursor->getResult();
  clipId = cursor->getClipID();
  timestamp = cursor->getTimeStamp();
  if (mLastStatus == kEnd || mLastStatus == kAbort) {
    mActive = 0;
  }
  return mLastStatus;
}

void KQQuery::Close(unsigned char raise) {
  try {
    // A fetch in progress ends before its cursors go.
    StCriticalSection guard(&mMutex);
    // Holding mMutex while the cursors close keeps them from being closed underneath a running
    // fetch.
    closeCursors(mCursors, mCount);
    if (mPool != nullptr) {
      mPool->decrementUseCount();
      mPool = nullptr;
    }
  } catch (KQException& e) {
    // A failed Close returns before the delete, whether or not it rethrows.
    if (raise) {
      e.addTrace("KQQuery.Close");
      throw;
    }
    return;
  }
  delete this;
}
