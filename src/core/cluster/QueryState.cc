/*
 * A cursor over a query's results. The base class answers as an empty cursor. QueryState owns its
 * ZADQueryTransaction, serialises fetches with its mutex and, once the end is reported, answers
 * kEndOfResults without asking the transaction again. close deletes the transaction early, after
 * which a fetch is an internal error.
 */
#include "QueryState.h"

#include "ConnectionManager.h"
#include "KQException.h"
#include "StCriticalSection.h"
#include "ZADQueryTransaction.h"

namespace {

// What the base cursor answers: it has no cluster behind it.
const int kNoCursor = -1;

}  // namespace

// ---- BasicQueryState --------------------------------------------------------------------

BasicQueryState::BasicQueryState() : mTimeDelta(0), mResult(0), mTimeStamp(0), mNeedsUpdate(1), mOrigin(nullptr) {}

BasicQueryState::~BasicQueryState() {}

void BasicQueryState::SetTimeout(int) {}

// No cluster stands behind the base cursor, so every fetch gets kNoCursor.
int BasicQueryState::fetch(KQClipGuid&, long&, KQBasicStringBuffer&, KQTransactionContext&) { return kNoCursor; }

void BasicQueryState::close() {}

void BasicQueryState::setClipID(KQClipGuid& clipId) { mClipID = clipId; }

// ---- QueryState -------------------------------------------------------------------------

QueryState::QueryState(ConnectionManager* /*manager*/, ZADQueryTransaction* transaction)
    : mTransaction(transaction), mEnded(0) {}

// The state owns its transaction; after close the pointer is null and nothing is deleted twice.
QueryState::~QueryState() { delete mTransaction; }

void QueryState::SetTimeout(int millis) {
  if (mTransaction != nullptr) {
    mTransaction->setFetchTimeout(millis);
  }
}

int QueryState::fetch(KQClipGuid& clipId, long& timestamp, KQBasicStringBuffer& output, KQTransactionContext& context) {
  try {
    if (mTransaction == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "mTransaction != NULL");
    }
    StCriticalSection guard(&mMutex);
    // The end is remembered, so repeated fetches after it never reach the transaction.
    if (mEnded) {
      return kEndOfResults;
    }
    const int code = mTransaction->fetchResult(clipId, timestamp, output, context);
    if (code == kEndOfResults) {
      mEnded = 1;
    }
    return code;
  } catch (KQException& e) {
    // A library failure gets this trace line and passes on unchanged.
    e.addTrace("QueryTransaction.fetch");
    throw;
  }
}

void QueryState::close() {
  try {
    ZADQueryTransaction* transaction = mTransaction;
    // The member is cleared before the delete, so a later fetch sees no transaction and the
    // destructor does not delete it again.
    mTransaction = nullptr;
    delete transaction;
  } catch (KQException& e) {
    e.addTrace("QueryTransaction.close");
    throw;
  }
}
