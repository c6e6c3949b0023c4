/*
 * Runs a time-range query in two phases on one connection: run sends the query once, and each
 * later fetchResult call waits for one reply and parses it. A time-out given through
 * setFetchTimeout applies to every fetch until init resets it to the cluster's. fetchResult clears
 * its outputs, marks the context for a federation-only cluster update, and then reads each result
 * field on its own, so a missing or unreadable field leaves its cleared default.
 */
#include "ZADQueryTransaction.h"

#include "Cluster.h"
#include "KQClipGuid.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "QueryPacket.h"

namespace {

// The fetch time-out before one is set: the cluster's.
const int kClusterTimeout = -1;

}  // namespace

ZADQueryTransaction::ZADQueryTransaction(Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpQuery, cluster, transactionId, node, 1),
      mStart(0),
      mStop(0),
      mFetchTimeout(kClusterTimeout) {}

ZADQueryTransaction::~ZADQueryTransaction() {}

void ZADQueryTransaction::init(long start, long stop, KQBasicStringBuffer* queryString) {
  mFetchTimeout = kClusterTimeout;
  mStart = start;
  mStop = stop;
  if (queryString != nullptr) {
    mQueryString.strcpy(*queryString);
  }
}

void ZADQueryTransaction::run() {
  try {
    ZADQueryRequest request(&mTransactionID, mStart, mStop, &mQueryString);
    request.send(*mConnection);
  } catch (KQException& e) {
    traceRun(e, "ZADQueryTransaction");
    throw;
  }
}

int ZADQueryTransaction::fetchResult(KQClipGuid& clipId, long& timestamp, KQBasicStringBuffer& output,
                                     KQTransactionContext& context) {
  timestamp = 0;
  clipId = KQClipGuid();
  try {
    // With mFetchTimeout at -1 the fetch waits for the cluster's time-out; with 5000 it waits 5000
    // ms.
    mConnection->setTimeout(mFetchTimeout > 0 ? mFetchTimeout : mCluster->getTimeout());
    ZADQueryReply reply(&mTransactionID);
    reply.receive(*mConnection);
    // Unlike the result fields below, the op code is required: without it the whole fetch fails
    // with a trace.
    const int opcode = reply.GetInt(kOpcodeCode);
    context.setUpdateClusterForFedOnly(1);
    UpdateCluster(reply, context, nullptr, 1);

    // Each field on its own: one that is missing or unreadable is skipped.
    int resultCode = kNoResult;
    try {
      timestamp = reply.GetLong(kResultTimestampCode);
    } catch (KQException&) {
    }
    try {
      resultCode = reply.GetInt(kResultCodeCode);
    } catch (KQException&) {
    }
    try {
      // 256 bytes, the last for the terminator; size goes in as the buffer's capacity.
      char text[kMaxClipIdLength + 1];
      int size = sizeof text;
      reply.GetString(kResultClipIdCode, text, &size);
      clipId = KQClipGuid(text);
    } catch (KQException&) {
    }
    try {
      if (reply.GetExists(kResultTextCode)) {
        reply.GetString(kResultTextCode, output);
      }
    } catch (KQException&) {
    }
    // A reply with op code 3 yields 99 even when it carries a result code of its own, e.g. 0.
    return opcode == kNoResultOpcode ? kNoResult : resultCode;
  } catch (KQException& e) {
    e.addTrace("ZADQueryTransaction.fetchResult");
    e.SetTransID(mTransactionID);
    throw;
  }
}
