/*
 * Turns query expressions, pool queries with their results, and time-range queries into flat
 * functions over handles. A caller creates and configures an expression, passes it to
 * _KQPoolQuery_Open, then reads and closes each fetched KQQueryResult. A time-range query instead
 * hands back a clip id and a timestamp on each fetch. Small templates hold the shared steps: check
 * the handle, run the operation, and for field names also check the name and add a trace line on
 * failure.
 */
#include "KQQueryAPI.h"

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQClipGuid.h"
#include "KQPoolQuery.h"
#include "KQQuery.h"
#include "KQQueryResult.h"
#include "QueryExpression.h"
#include "kqos.h"

namespace {

const char kExpressionIsNull[] = "Query expression reference is NULL";
const char kQueryIsNull[] = "Query reference is NULL";
const char kResultIsNull[] = "Query result reference is NULL";
const char kDescriptionNameIsNull[] = "Description Attribute is NULL";
const char kDescriptionNameIsEmpty[] = "Description Attribute is invalid";
const char kClipIdIsNull[] = "Content address pointer is NULL";
// The result code of a query's end, whose result carries no time.
const int kEndOfResults = 3;

// An operation on an expression that must be there (variant B).
template <class Operation>
auto onExpression(QueryExpression* expression, Operation operation) {
  // The operation's return value passes through untraced, so one template serves both setters and
  // getters.
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(expression, kExpressionIsNull);
    return operation(*expression);
  });
}

template <class Operation>
auto onResult(KQQueryResult* result, Operation operation) {
  // Same steps as onExpression, for results; the handle is checked before the operation runs.
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(result, kResultIsNull);
    return operation(*result);
  });
}

// An operation on an expression and a field name (variant A, trace line
// "<function>(-,<name>)").
template <class Operation>
auto onExpressionField(const char* function, QueryExpression* expression, const char* name, Operation operation) {
  // The name is checked for null and emptiness and copied into a KQStringBuffer before the
  // operation sees it. The function name is used only in the trace line.
  return KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(expression, kExpressionIsNull);
        KQAPIFrame::requireText(name, kDescriptionNameIsNull, kDescriptionNameIsEmpty);
        KQStringBuffer field(name);
        return operation(*expression, field);
      },
      [&](KQException& e) { e.addTrace("%s(-,%s)", function, KQAPIFrame::traceArg(name)); });
}

}  // namespace

// ---- Query expressions ----------------------------------------------------

QueryExpression* _KQQueryExpression_Create() {
  // The caller owns the new expression and frees it with _KQQueryExpression_Close.
  return KQAPIFrame::untraced([] { return new QueryExpression(); });
}

void _KQQueryExpression_Close(QueryExpression* expression) {
  // Expressions and results are deleted, while both kinds of query are closed through their own
  // Close(1).
  KQAPIFrame::tolerantClose(expression, [](QueryExpression* e) { delete e; });
}

void _KQQueryExpression_SetStartTime(QueryExpression* expression, long start) {
  onExpression(expression, [&](QueryExpression& e) { e.SetStartTime(start); });
}

void _KQQueryExpression_SetEndTime(QueryExpression* expression, long end) {
  onExpression(expression, [&](QueryExpression& e) { e.SetEndTime(end); });
}

void _KQQueryExpression_SetType(QueryExpression* expression, int type) {
  onExpression(expression, [&](QueryExpression& e) { e.SetClipType(type); });
}

long _KQQueryExpression_GetStartTime(QueryExpression* expression) {
  return onExpression(expression, [](QueryExpression& e) { return e.GetStartTime(); });
}

long _KQQueryExpression_GetEndTime(QueryExpression* expression) {
  return onExpression(expression, [](QueryExpression& e) { return e.GetEndTime(); });
}

int _KQQueryExpression_GetType(QueryExpression* expression) {
  return onExpression(expression, [](QueryExpression& e) { return e.GetType(); });
}

void _KQQueryExpression_SelectField(QueryExpression* expression, const char* name) {
  onExpressionField("_KQQueryExpression_SelectField", expression, name,
                    [](QueryExpression& e, KQStringBuffer& field) { e.SelectField(field); });
}

void _KQQueryExpression_DeselectField(QueryExpression* expression, const char* name) {
  onExpressionField("_KQQueryExpression_DeselectField", expression, name,
                    [](QueryExpression& e, KQStringBuffer& field) { e.DeselectField(field); });
}

bool _KQQueryExpression_IsFieldSelected(QueryExpression* expression, const char* name) {
  // A field counts as selected when the expression returns an index of 0 or more for it.
  return onExpressionField("_KQQueryExpression_IsFieldSelected", expression, name,
                           [](QueryExpression& e, KQStringBuffer& field) { return e.GetFieldIndex(field) >= 0; });
}

// ---- Pool queries ---------------------------------------------------------

KQPoolQuery* _KQPoolQuery_Open(KQPool* pool, QueryExpression* expression) {
  return KQAPIFrame::untraced([&] {
    // Both handles are checked, the pool first, before the query is opened.
    KQAPIFrame::requireHandle(pool, kPoolIsNull);
    KQAPIFrame::requireHandle(expression, kExpressionIsNull);
    return KQPoolQuery::Open(pool, expression);
  });
}

KQQueryResult* _KQPoolQuery_FetchResult(KQPoolQuery* query, int timeout) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(query, kQueryIsNull);
    return query->FetchResult(timeout);
  });
}

KQPool* _KQPoolQuery_GetPoolRef(KQPoolQuery* query) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(query, kQueryIsNull);
    return query->GetPool();
  });
}

void _KQPoolQuery_Close(KQPoolQuery* query) {
  KQAPIFrame::tolerantClose(query, [](KQPoolQuery* q) { q->Close(1); });
}

// ---- Query results --------------------------------------------------------

void _KQQueryResult_GetClipID(KQQueryResult* result, char* clipId) {
  onResult(result, [&](KQQueryResult& r) {
    if (clipId == nullptr) {
      KQAPIFrame::raise<KQParameterException>(kClipIdIsNull);
    }
    // kq_strcpy copies the whole id text, so clipId must be large enough to hold it.
    kq_strcpy(clipId, r.GetClipID().toString());
  });
}

long _KQQueryResult_GetTimestamp(KQQueryResult* result) {
  // Example: a result with code 3 reports 0 without calling GetTimestamp; any other code returns
  // the result's own time.
  return onResult(result, [](KQQueryResult& r) { return r.GetResultCode() == kEndOfResults ? 0L : r.GetTimestamp(); });
}

int _KQQueryResult_GetResultCode(KQQueryResult* result) {
  return onResult(result, [](KQQueryResult& r) { return r.GetResultCode(); });
}

int _KQQueryResult_GetType(KQQueryResult* result) {
  return onResult(result, [](KQQueryResult& r) { return r.GetType(); });
}

void _KQQueryResult_GetField(KQQueryResult* result, const char* name, int size, char* value, int* ioLen,
                             RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(result, kResultIsNull);
        KQAPIFrame::requireText(name, kDescriptionNameIsNull, kDescriptionNameIsEmpty);
        KQAPIFrame::requireTextOut(size, value, ioLen, "attribute value");
        KQStringBuffer field(name);
        KQStringBuffer text;
        result->GetField(field, text);
        KQAPIFrame::deliverText(text, size, value, ioLen, type);
      },
      [&](KQException& e) {
        // Zeroed on failure, when a length pointer was given, so no stale length reaches the
        // caller.
        if (ioLen != nullptr) {
          *ioLen = 0;
        }
        e.addTrace("_KQQueryResult_GetField(-,%s,%s,-,%s,-)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(size),
                   KQAPIFrame::traceArg(ioLen));
      });
}

void _KQQueryResult_Close(KQQueryResult* result) {
  KQAPIFrame::tolerantClose(result, [](KQQueryResult* r) { delete r; });
}

// ---- Time-range queries ---------------------------------------------------

KQQuery* _KQQuery_Open(KQPool* pool, long start, long stop, const char* text) {
  return KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(pool, kPoolIsNull);
        KQStringBuffer copy;
        // A null text is passed on as a null buffer rather than an empty one; otherwise the text
        // is copied first.
        if (text != nullptr) {
          copy.strcpy(text);
        }
        return KQQuery::Open(pool, start, stop, text != nullptr ? &copy : nullptr);
      },
      [&](KQException& e) {
        e.addTrace("_KQQuery_Open(-,%s,%s,%s)", KQAPIFrame::traceArg(start), KQAPIFrame::traceArg(stop),
                   KQAPIFrame::traceArg(text));
      });
}

int _KQQuery_FetchResult(KQQuery* query, char* clipId, long* timestamp, int timeout) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(query, kQueryIsNull);
    if (clipId == nullptr) {
      KQAPIFrame::raise<KQParameterException>(kClipIdIsNull);
    }
    // Emptied before the timestamp check, so the caller sees an empty id even when that check
    // raises.
    clipId[0] = '\0';
    if (timestamp == nullptr) {
      KQAPIFrame::raise<KQParameterException>(kClipIdIsNull);
    }
    KQClipGuid clip;
    // The timestamp is written straight into the caller's variable, the id is copied out after the
    // fetch, and the fetch's code is returned unchanged.
    const int code = query->FetchResult(clip, *timestamp, timeout);
    kq_strcpy(clipId, clip.toString());
    return code;
  });
}

KQPool* _KQQuery_GetPoolRef(KQQuery* query) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(query, kQueryIsNull);
    return query->GetPool();
  });
}

void _KQQuery_Close(KQQuery* query) {
  KQAPIFrame::tolerantClose(query, [](KQQuery* q) { q->Close(1); });
}
