/*
 * KQQuery: the older time-range query of a pool: existing clips between a
 * start and a stop time, no fields. Each fetch returns a result code and
 * writes the clip id and the timestamp into the caller's variables; the
 * results of several clusters come out merged in time order as with
 * KQPoolQuery, and after code 3 or 4 every fetch answers that code again.
 *
 * Ownership: Open hands out a query that Close deletes. The pool is not
 * owned: an open query counts in its in-use count.
 *
 * Thread-safety: fetches are serialised by the query's mutex; Close must not
 * run while a fetch does.
 */
#ifndef KQQUERY_H
#define KQQUERY_H

#include "KQCoreExport.h"
#include "KQMutex.h"

class BasicQueryState;
class KQBasicStringBuffer;
class KQClipGuid;
class KQPool;

class KQCORE_API KQQuery {
public:
  // A new query of the pool's existing clips from start to stop (-1: open
  // ended); text appears only in the trace of a failure. KQParameterException
  // "Parameter error (not valid)" for a negative start or a stop below -1,
  // "Parameter error (start >= stop)"; KQNotAllowedException when the
  // primary does not allow "clip-enumeration". Failures carry
  // "KQQuery.Open(pool,<start>,<stop>,<text>)".
  static KQQuery* Open(KQPool* pool, long start, long stop, KQBasicStringBuffer* text);
  // The next result's code; clip id and timestamp (time delta added)
  // receive its clip and time (empty and 0 first). Checks as
  // KQPoolQuery::FetchResult.
  int FetchResult(KQClipGuid& clipId, long& timestamp, int timeout);
  // As KQPoolQuery::Close; trace "KQQuery.Close".
  void Close(unsigned char raise);

  KQPool* GetPool() const { return mPool; }

  KQQuery(const KQQuery&) = delete;
  KQQuery& operator=(const KQQuery&) = delete;

private:
  KQQuery();
  ~KQQuery();
  int fetchLocked(KQClipGuid& clipId, long& timestamp, int timeout);

  KQMutex mMutex;
  KQPool* mPool;
  BasicQueryState** mCursors;
  int mLastStatus;
  int mCount;
  unsigned char mActive;
};

#endif
