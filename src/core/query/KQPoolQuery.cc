/*
 * Runs a query over a pool and hands out its results one at a time as KQQueryResult objects the
 * caller owns. Open checks the expression, opens the cloud's cursors through querycursors and
 * keeps one pending result slot per cursor. FetchResult takes the query's mutex, lets each cursor
 * that needs it fetch a fresh reply into its slot, asks handOut which slot to give away, and
 * empties that slot. Replies with output text are parsed into an XML document when the query wants
 * documents; otherwise they carry the query's fixed type. Once kEnd or kAbort has been handed out,
 * later fetches return only that status, and Close releases cursors, slots and the pool's use
 * before deleting the object.
 */
#include "KQPoolQuery.h"

#include <errno.h>

#include <memory>

#include "KQClipGuid.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQPool.h"
#include "KQQueryResult.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"
#include "QueryCursors.h"
#include "QueryExpression.h"
#include "QueryState.h"
#include "StCriticalSection.h"
#include "kqos.h"

using namespace querycursors;

namespace {

// Closes a stream on every path; a failure to close is raised only when no
// other failure is on its way.
class StStreamCloser {
public:
  explicit StStreamCloser(KQBasicGenericStream* stream) : mStream(stream) {}
  // Throwing from a destructor needs noexcept(false); the uncaught_exceptions check rethrows a
  // close failure only when no other exception is unwinding, because a second throw during
  // unwinding would call std::terminate.
  ~StStreamCloser() noexcept(false) {
    try {
      mStream->close();
    } catch (KQException&) {
      if (std::uncaught_exceptions() == 0) {
        throw;
      }
    }
  }
  StStreamCloser(const StStreamCloser&) = delete;
  StStreamCloser& operator=(const StStreamCloser&) = delete;

private:
  KQBasicGenericStream* mStream;
};

// The result document of a result text.
KQXMLTagPtr parseDocument(const KQBasicStringBuffer& text) {
  const int length = text.strlen();
  // One extra byte carries the terminating zero, so even an empty text gets a one-byte buffer.
  char* copy = static_cast<char*>(kq_malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    KQ_THROW_LOGGED(failure);
  }
  kq_memcpy(copy, text.toStringConst(), static_cast<size_t>(length) + 1);
  KQBasicGenericStream* stream = KQStreams::createMemStream(copy, length, KQMemStream::eInput, 1);
  // Declared before init and parsing, so the stream is closed on every way out, a parse failure
  // included.
  StStreamCloser closer(stream);
  stream->init();
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.parseAll();
  // An empty parse is treated as an internal failure, not as an empty result.
  if (root.isNull()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inTag != NULL");
  }
  return root;
}

// Matches the type text without regard to case; any other text, such as "EXISTING " with a
// trailing space, gives kUnknownType.
int resultType(const char* typeText) {
  if (kq_strcasecmp(typeText, "EXISTING") == 0) {
    return KQQueryResult::kExistingType;
  }
  if (kq_strcasecmp(typeText, "DELETED") == 0) {
    return KQQueryResult::kDeletedType;
  }
  return KQQueryResult::kUnknownType;
}

}  // namespace

// A new query is active and reports kEnd until a fetch stores another status; mDocumentResults and
// mFixedType are set by Open.
KQPoolQuery::KQPoolQuery()
    : mPool(nullptr),
      mCursors(nullptr),
      mPending(nullptr),
      mCount(0),
      mLastStatus(kEnd),
      mActive(1),
      mDocumentResults(0),
      mFixedType(0) {}

KQPoolQuery::~KQPoolQuery() {}

// On any KQException the half-built query is released and deleted, and the exception is rethrown
// with a trace.
KQPoolQuery* KQPoolQuery::Open(KQPool* pool, BasicQueryExpression* expression) {
  KQPoolQuery* query = nullptr;
  try {
    if (expression == nullptr) {
      KQParameterException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    checkRange(expression->GetStartTime(), expression->GetEndTime());
    const int type = expression->GetType();
    // Only a deleted-clips query needs the primary cluster's deletion logging.
    if (type == QueryExpression::kDeletedClips) {
      requireCapability(pool, kDeletionLogging);
    }
    query = new KQPoolQuery();
    query->mCursors = openCursors(pool, expression, query->mCount);
    // Zeroed, so every slot starts empty; at least one slot is allocated, so a query with no
    // cursors still gets a non-null array.
    query->mPending = static_cast<KQQueryResult**>(
        kq_calloc(static_cast<size_t>(query->mCount > 0 ? query->mCount : 1), sizeof(KQQueryResult*)));
    if (query->mPending == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
    // Documents are parsed for type 0, for all-clips queries and whenever fields are selected;
    // otherwise every result takes the expression's type, e.g. a deleted-clips query without
    // fields marks each result with that type.
    query->mDocumentResults =
        type == 0 || type == QueryExpression::kAllClips || expression->GetNumberOfSelectedFields() > 0;
    if (!query->mDocumentResults) {
      query->mFixedType = type;
    }
    // The pool's use count is raised only after every step that can fail, so the catch below never
    // has to lower it.
    pool->incrementUseCount();
    query->mPool = pool;
    return query;
  } catch (KQException& e) {
    if (query != nullptr) {
      // mPool is still null at this point, so only cursors and slots are freed and the pool is
      // left alone.
      query->release();
      delete query;
    }
    e.addTrace("KQPoolQuery::Open(pool,query)");
    throw;
  }
}

// Repeatable: closeCursors nulls mCursors and mPending is nulled once freed, so a second call
// finds both null and does nothing.
void KQPoolQuery::release() {
  closeCursors(mCursors, mCount);
  if (mPending != nullptr) {
    for (int i = 0; i < mCount; ++i) {
      delete mPending[i];
    }
    kq_free(mPending);
    mPending = nullptr;
  }
}

KQQueryResult* KQPoolQuery::FetchResult(int timeout) {
  try {
    checkFetchTimeout(timeout);
    // The cursor array is null-terminated, so a null first entry means the query has no cursors at
    // all.
    if (mCursors == nullptr || mCursors[0] == nullptr) {
      KQParameterException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    StCriticalSection guard(&mMutex);
    return fetchLocked(timeout);
  } catch (KQException& e) {
    e.addTrace("KQPoolQuery::FetchResult(%s)", KQStringConversion::toString(timeout));
    throw;
  }
}

// FetchResult calls this with mMutex held.
KQQueryResult* KQPoolQuery::fetchLocked(int timeout) {
  if (!mActive) {
    // After the end or an abort, each fetch returns a new result carrying only that last status.
    return new KQQueryResult(mLastStatus);
  }
  KQTransactionContext context("DummyID");
  updateQueryResults(timeout, context);
  // A federation refresh asked for by any cursor in this pass aborts the whole query; the stored
  // status makes later fetches repeat kAbort.
  if (context.isFedUpdateRequired()) {
    mLastStatus = kAbort;
    mActive = 0;
    return new KQQueryResult(kAbort);
  }
  // Snapshot for chooseResult: an empty slot is not present, a filled one gives its code and
  // timestamp.
  std::unique_ptr<Pending[]> pending(new Pending[mCount]);
  for (int i = 0; i < mCount; ++i) {
    pending[i] = {mPending[i] != nullptr, mPending[i] != nullptr ? mPending[i]->GetResultCode() : 0,
                  mPending[i] != nullptr ? mPending[i]->GetTimestamp() : 0};
  }
  // handOut marks the chosen cursor, and each one holding kNoResult, to fetch again, so the
  // emptied slot is refilled before the next choice.
  const int chosen = handOut(mCursors, pending.get(), mCount, kLaterChoiceWins);
  KQQueryResult* result = mPending[chosen];
  // The caller now owns the result; nulling the slot keeps release from deleting it.
  mPending[chosen] = nullptr;
  mLastStatus = result->GetResultCode();
  if (mLastStatus == kEnd || mLastStatus == kAbort) {
    mActive = 0;
  }
  return result;
}

// Only cursors flagged for an update are polled; every other slot keeps the result it already
// holds.
void KQPoolQuery::updateQueryResults(int timeout, KQTransactionContext& context) {
  for (int i = 0; i < mCount; ++i) {
    BasicQueryState* cursor = mCursors[i];
    if (cursor == nullptr || !cursor->needsUpdate()) {
      continue;
    }
    cursor->SetTimeout(timeout);
    KQClipGuid clipId;
    long timestamp = 0;
    KQStringBuffer output;
    const int code = cursor->fetch(clipId, timestamp, output, context);
    // The context is shared by every cursor in this pass; fetchLocked reads the same flag
    // afterwards to decide the abort.
    if (context.isFedUpdateRequired()) {
      refreshFederation(cursor, mPool);
    }
    // Raised before the update flag is cleared, so a later fetch polls this cursor again.
    if (code == kNotAllowed) {
      KQNotAllowedException failure(0);
      KQ_THROW_LOGGED(failure);
    }
    cursor->setNeedsUpdate(0);
    // Held by unique_ptr until stored, so a parse failure below frees it.
    std::unique_ptr<KQQueryResult> result(new KQQueryResult(code));
    result->setClipID(clipId);
    // Without output the type follows the clip ID alone: an empty ID gives kUnknownType, any other
    // kExistingType, and the timestamp stays as fetched.
    if (output.isEmpty()) {
      result->setTimestamp(timestamp);
      result->setType(clipId.isEmpty() ? KQQueryResult::kUnknownType : KQQueryResult::kExistingType);
    } else {
      // With output the cursor's time delta is added, e.g. a fetched 1000 with a delta of -5 gives
      // 995.
      result->setTimestamp(timestamp + cursor->getTimeDelta());
      if (mDocumentResults) {
        KQXMLTagPtr document = parseDocument(output);
        result->setType(resultType(document->searchAttribute("result", "type")));
        result->setResultDocument(document);
      } else {
        result->setType(mFixedType);
      }
    }
    // A result still pending in the slot is replaced and freed.
    delete mPending[i];
    mPending[i] = result.release();
  }
}

// raise decides whether a failure is rethrown; either way a failed Close returns before the
// delete, leaving the object for another attempt.
void KQPoolQuery::Close(unsigned char raise) {
  try {
    // A fetch in progress ends before its cursors go.
    StCriticalSection guard(&mMutex);
    release();
    if (mPool != nullptr) {
      mPool->decrementUseCount();
      mPool = nullptr;
    }
  } catch (KQException& e) {
    if (raise) {
      e.addTrace("KQPoolQuery::Close");
      throw;
    }
    return;
  }
  // Reached only after a Close that completed; the caller's pointer is dead afterwards.
  delete this;
}
