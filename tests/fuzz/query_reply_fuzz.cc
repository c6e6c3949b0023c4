// libFuzzer entry for query results: every query the client sends to the
// emulated cluster is answered with the packets of the input
// (FuzzCluster.h), one result per packet. The client runs a time-range
// query and a pool query with selected fields, and fetches each to its end
// (or its failure), reading every result as an application does: clip id,
// time, code, type, and the selected fields of the result document.
// Refusals are KQExceptions and are expected; the findings are crashes,
// sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQAPITypes.h"
#include "KQClipIDAPI.h"
#include "KQQueryAPI.h"
#include "KQQueryResult.h"
#include "QueryCursors.h"
#include "QueryExpression.h"
#include "Refusals.h"
#include "testcluster/WireFormat.h"

namespace {

using fuzz::tolerant;

// Fetches a query makes at most: more replies than a harness's input holds.
const int kMaxFetches = 256;
const char* const kSelectedFields[] = {"name", "creation.date", "project"};
const int kFieldTextSize = 256;

// The codes after which a query hands out nothing new.
bool ended(int code) { return code == querycursors::kEnd || code == querycursors::kAbort; }

void timeRangeQuery(KQPool* pool) {
  KQQuery* query = nullptr;
  if (!tolerant([&] { query = _KQQuery_Open(pool, 0, QueryExpression::kOpenEnded, nullptr); })) {
    return;
  }
  for (int i = 0; i < kMaxFetches; ++i) {
    char clipId[kContentAddressTextSize];
    long timestamp = 0;
    int code = 0;
    if (!tolerant([&] { code = _KQQuery_FetchResult(query, clipId, &timestamp, fuzz::kFetchTimeoutMillis); }) ||
        ended(code)) {
      break;
    }
  }
  tolerant([&] { _KQQuery_Close(query); });
}

void readResult(KQQueryResult* result) {
  char clipId[kContentAddressTextSize];
  tolerant([&] { _KQQueryResult_GetClipID(result, clipId); });
  tolerant([&] { _KQQueryResult_GetTimestamp(result); });
  tolerant([&] { _KQQueryResult_GetType(result); });
  for (const char* field : kSelectedFields) {
    char value[kFieldTextSize];
    int length = sizeof value;
    tolerant([&] { _KQQueryResult_GetField(result, field, sizeof value, value, &length, KQ_RETURN_UTF8); });
  }
}

void poolQuery(KQPool* pool) {
  QueryExpression* expression = nullptr;
  if (!tolerant([&] { expression = _KQQueryExpression_Create(); })) {
    return;
  }
  KQPoolQuery* query = nullptr;
  tolerant([&] {
    for (const char* field : kSelectedFields) {
      _KQQueryExpression_SelectField(expression, field);
    }
    query = _KQPoolQuery_Open(pool, expression);
  });
  tolerant([&] { _KQQueryExpression_Close(expression); });
  if (query == nullptr) {
    return;
  }
  for (int i = 0; i < kMaxFetches; ++i) {
    KQQueryResult* result = nullptr;
    if (!tolerant([&] { result = _KQPoolQuery_FetchResult(query, fuzz::kFetchTimeoutMillis); })) {
      break;
    }
    int code = 0;
    tolerant([&] { code = _KQQueryResult_GetResultCode(result); });
    readResult(result);
    tolerant([&] { _KQQueryResult_Close(result); });
    if (ended(code)) {
      break;
    }
  }
  tolerant([&] { _KQPoolQuery_Close(query); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StInput input;
  fuzz::answerWith(testcluster::kMsgQuery, testcluster::kQueryOpcode, fuzz::replyBodies(fuzz::bytesOf(data, size)));
  fuzz::StPool pool;
  if (pool.get() != nullptr) {
    timeRangeQuery(pool.get());
    poolQuery(pool.get());
  }
  return 0;
}
