/*
 * KQPoolQuery: a query of the clips that the clusters behind a pool created
 * or deleted within a time range. It holds one cursor per queried cluster
 * (or federation member), each with a connection of its own, and a pending
 * result per cursor; each fetch asks again only the cursors whose result
 * was handed out (or that answered without a result) and hands out the
 * pending result with the smallest timestamp, so the clusters' results come
 * out merged in time order. Once a result with code 3 (every cursor ended)
 * or 4 (abort) is handed out, every later fetch answers that code again
 * without a word to the clusters.
 *
 * Ownership: Open hands out a query that Close deletes; a fetched result is
 * the caller's. The pool is not owned: an open query counts in its in-use
 * count, so the pool refuses to close until the query is closed.
 *
 * Thread-safety: fetches are serialised by the query's mutex, held for the
 * whole fetch, network waits included. Close takes no lock and must not run
 * while a fetch does.
 */
#ifndef KQPOOLQUERY_H
#define KQPOOLQUERY_H

#include "KQCoreExport.h"
#include "KQMutex.h"

class BasicQueryExpression;
class BasicQueryState;
class KQPool;
class KQQueryResult;
class KQTransactionContext;

class KQCORE_API KQPoolQuery {
public:
  // A new query of the expression on the pool. KQParameterException for a
  // null expression and "Parameter error (start >= stop)"; a deleted-clip
  // query on a primary without "deletionlogging": KQNotSupportedException;
  // the cloud's failures. Failures carry "KQPoolQuery::Open(pool,query)".
  static KQPoolQuery* Open(KQPool* pool, BasicQueryExpression* expression);
  // The next result (the caller's), waiting at most timeout ms for each
  // cluster asked (-1, 0: the cluster's time-out). KQOutOfBoundsException
  // outside -1..600000; KQNotAllowedException when a cluster reports code
  // 5. Failures carry "KQPoolQuery::FetchResult(<timeout>)"; the cursor
  // that failed is asked again at the next fetch.
  KQQueryResult* FetchResult(int timeout);
  // Closes and deletes the query. A failure is raised (trace
  // "KQPoolQuery::Close") when raise is set, else dropped, the query then
  // staying alive.
  void Close(unsigned char raise);
  // The refresh step of FetchResult: each cursor that needs it is asked for
  // its next result, which replaces its pending one.
  void updateQueryResults(int timeout, KQTransactionContext& context);

  KQPool* GetPool() const { return mPool; }

  KQPoolQuery(const KQPoolQuery&) = delete;
  KQPoolQuery& operator=(const KQPoolQuery&) = delete;

private:
  KQPoolQuery();
  ~KQPoolQuery();
  // Frees the cursors and the pending results.
  void release();
  KQQueryResult* fetchLocked(int timeout);

  KQMutex mMutex;
  KQPool* mPool;
  BasicQueryState** mCursors;
  KQQueryResult** mPending;
  int mCount;
  int mLastStatus;
  unsigned char mActive;
  unsigned char mDocumentResults;
  int mFixedType;
};

#endif
