// The stream, retention-class, query and time-text operations of the call
// layer.
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "VIM_Intercept_Router.h"

namespace {

using Frame = KQAPI_AccessFrame;
using Router = VIM_Intercept_Router;


// Time texts are asked for with milliseconds, their length counted in
// characters.
constexpr int kTimeTextWithMilliseconds = 1;
// Used only by KQTime_MillisecondsToString, which passes both after the buffer, its size and its
// length.
constexpr RETURN_DATA_TYPE kTimeTextLengthUnit = KQ_RETURN_CHARACTERS;

// Writes the start line "Start <operation>" and, on leaving, the end line
// "End <operation>", for the rows whose lines carry no argument or result.
class QueryPlainLines {
 public:
  // The start line is written at construction, so it comes before the core call in every row that
  // declares the object first.
  explicit QueryPlainLines(const char* operation) : mOperation(operation) { Frame::logStart(mOperation); }
  // Not written when the operation fails: the exception is the outcome.
  void end() const { Frame::logEnd(mOperation); }

 private:
  // Kept as given, not copied; every caller passes a string literal, which outlives the object.
  const char* mOperation;
};

}  // namespace

// ---- streams -------------------------------------------------------------------------------

KQBasicGenericStream* KQAPI_Access::KQStream_CreateTemporaryFile(unsigned long size) {
  // No row in this file puts Frame::converted around its body, unlike the pool and logging rows.
  // Whatever the checked call throws leaves the method, and no end line is written. For example, a
  // failing close logs only "Start KQStream_Close".
  QueryPlainLines lines("KQStream_CreateTemporaryFile");
  // The size arrives as unsigned long and is cast to long for the router. Creation rows run inside
  // withOptions; closing and reading rows call the router directly.
  KQBasicGenericStream* stream = Frame::withOptions([&] { return Frame::checked([&] {
    return Router::KQStream_CreateTemporaryFile(static_cast<long>(size));
  }); });
  // Called only after the router call has returned, so the end line marks success.
  lines.end();
  return stream;
}

// This row and the input row log their buffer and length, so they write their own lines instead of
// using QueryPlainLines.
KQBasicGenericStream* KQAPI_Access::KQStream_CreateBufferForOutput(char* buffer, unsigned long length) {
  if (Frame::apiLogOn()) {
    // The length is printed as a signed long after a cast.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQStream_CreateBufferForOutput(%p, %ld)",
                   static_cast<void*>(buffer), static_cast<long>(length));
  }
  KQBasicGenericStream* stream = Frame::withOptions([&] { return Frame::checked([&] {
    // buffer and length reach the router unchanged; nothing here checks either of them.
    return Router::KQStream_CreateBufferForOutput(buffer, length);
  }); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQStream_CreateBufferForOutput");
  }
  return stream;
}

// Same shape as the output row: its own start line, a creation inside withOptions, and an end line
// only on success.
KQBasicGenericStream* KQAPI_Access::KQStream_CreateBufferForInput(char* buffer, unsigned long length) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQStream_CreateBufferForInput(%p, %ld)",
                   static_cast<void*>(buffer), static_cast<long>(length));
  }
  KQBasicGenericStream* stream = Frame::withOptions([&] { return Frame::checked([&] {
    return Router::KQStream_CreateBufferForInput(buffer, length);
  }); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQStream_CreateBufferForInput");
  }
  return stream;
}

KQStreamInfo* KQAPI_Access::KQStream_GetInfo(KQBasicGenericStream* stream) {
  // A plain row: start line, checked router call, end line only when the call returns.
  QueryPlainLines lines("KQStream_GetInfo");
  KQStreamInfo* info = Frame::withOptions([&] { return Frame::checked([&] {
    return Router::KQStream_GetInfo(stream);
  }); });
  lines.end();
  return info;
}

void KQAPI_Access::KQStream_Close(KQBasicGenericStream* stream) {
  QueryPlainLines lines("KQStream_Close");
  // No null check here; the stream is handed to the router as given.
  Frame::checked([&] { Router::KQStream_Close(stream); });
  lines.end();
}

// ---- retention classes ---------------------------------------------------------------------

KQRetentionClass* KQAPI_Access::KQRetentionClassContext_GetFirstClass(KQRetentionClassContext* context) {
  QueryPlainLines lines("KQRetentionClassContext_GetFirstClass");
  // The class pointer is returned as the router gives it, with nothing done to it here.
  KQRetentionClass* found = Frame::checked([&] { return Router::KQRetentionClassContext_GetFirstClass(context); });
  lines.end();
  return found;
}

KQRetentionClass* KQAPI_Access::KQRetentionClassContext_GetLastClass(KQRetentionClassContext* context) {
  QueryPlainLines lines("KQRetentionClassContext_GetLastClass");
  KQRetentionClass* found = Frame::checked([&] { return Router::KQRetentionClassContext_GetLastClass(context); });
  lines.end();
  return found;
}

KQRetentionClass* KQAPI_Access::KQRetentionClassContext_GetNextClass(KQRetentionClassContext* context) {
  QueryPlainLines lines("KQRetentionClassContext_GetNextClass");
  KQRetentionClass* found = Frame::checked([&] { return Router::KQRetentionClassContext_GetNextClass(context); });
  lines.end();
  return found;
}

KQRetentionClass* KQAPI_Access::KQRetentionClassContext_GetPreviousClass(KQRetentionClassContext* context) {
  QueryPlainLines lines("KQRetentionClassContext_GetPreviousClass");
  KQRetentionClass* found = Frame::checked([&] { return Router::KQRetentionClassContext_GetPreviousClass(context); });
  lines.end();
  return found;
}

KQRetentionClass* KQAPI_Access::KQRetentionClassContext_GetNamedClass(KQRetentionClassContext* context,
                                                                     const char* name) {
  QueryPlainLines lines("KQRetentionClassContext_GetNamedClass");
  // name is passed without a check and does not appear in the log.
  KQRetentionClass* found =
      Frame::checked([&] { return Router::KQRetentionClassContext_GetNamedClass(context, name); });
  lines.end();
  return found;
}

int KQAPI_Access::KQRetentionClassContext_GetNumClasses(KQRetentionClassContext* context) {
  if (Frame::apiLogOn()) {
    // Logged by hand, not through QueryPlainLines, so the end line can carry the count.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQRetentionClassContext_GetNumClasses");
  }
  const int count = Frame::checked([&] { return Router::KQRetentionClassContext_GetNumClasses(context); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] End KQRetentionClassContext_GetNumClasses -> (%i)", count);
  }
  return count;
}

void KQAPI_Access::KQRetentionClassContext_Close(KQRetentionClassContext* context) {
  QueryPlainLines lines("KQRetentionClassContext_Close");
  Frame::checked([&] { Router::KQRetentionClassContext_Close(context); });
  lines.end();
}

void KQAPI_Access::KQRetentionClass_GetName(KQRetentionClass* retentionClass, int size, char* buffer,
                                            int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQRetentionClass_GetName");
  }
  // size and ioLength come from the caller as they are; unlike the pool and query-result rows, no
  // size is derived from *ioLength here.
  Frame::checked([&] { Router::KQRetentionClass_GetName(retentionClass, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    // The buffer as it is; a null one as the C library would print it.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQRetentionClass_GetName -> (%s)",
                   Frame::asIsText(buffer));
  }
}

long long KQAPI_Access::KQRetentionClass_GetPeriod(KQRetentionClass* retentionClass) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQRetentionClass_GetPeriod");
  }
  // The period comes back as long long and is logged with %lld.
  const long long period = Frame::checked([&] { return Router::KQRetentionClass_GetPeriod(retentionClass); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQRetentionClass_GetPeriod -> (%lld)",
                   period);
  }
  return period;
}

void KQAPI_Access::KQRetentionClass_Close(KQRetentionClass* retentionClass) {
  QueryPlainLines lines("KQRetentionClass_Close");
  Frame::checked([&] { Router::KQRetentionClass_Close(retentionClass); });
  lines.end();
}

// ---- query expressions ---------------------------------------------------------------------

QueryExpression* KQAPI_Access::KQQueryExpression_Create() {
  QueryPlainLines lines("KQQueryExpression_Create");
  // Creating an expression runs inside withOptions; the expression setters and getters below do
  // not.
  QueryExpression* expression = Frame::withOptions([&] { return Frame::checked([&] {
    return Router::KQQueryExpression_Create();
  }); });
  lines.end();
  return expression;
}

void KQAPI_Access::KQQueryExpression_Close(QueryExpression* expression) {
  QueryPlainLines lines("KQQueryExpression_Close");
  Frame::checked([&] { Router::KQQueryExpression_Close(expression); });
  lines.end();
}

void KQAPI_Access::KQQueryExpression_SelectField(QueryExpression* expression, const char* name) {
  QueryPlainLines lines("KQQueryExpression_SelectField");
  Frame::checked([&] { Router::KQQueryExpression_SelectField(expression, name); });
  lines.end();
}

void KQAPI_Access::KQQueryExpression_DeselectField(QueryExpression* expression, const char* name) {
  QueryPlainLines lines("KQQueryExpression_DeselectField");
  Frame::checked([&] { Router::KQQueryExpression_DeselectField(expression, name); });
  lines.end();
}

bool KQAPI_Access::KQQueryExpression_IsFieldSelected(QueryExpression* expression, const char* name) {
  QueryPlainLines lines("KQQueryExpression_IsFieldSelected");
  // The flag is returned as the router reports it; the log lines do not show it.
  const bool selected = Frame::checked([&] { return Router::KQQueryExpression_IsFieldSelected(expression, name); });
  lines.end();
  return selected;
}

void KQAPI_Access::KQQueryExpression_SetStartTime(QueryExpression* expression, long long time) {
  QueryPlainLines lines("KQQueryExpression_SetStartTime");
  // The router takes a long, so the caller's long long is cast on the way in; the end-time setter
  // does the same.
  Frame::checked([&] { Router::KQQueryExpression_SetStartTime(expression, static_cast<long>(time)); });
  lines.end();
}

long long KQAPI_Access::KQQueryExpression_GetStartTime(QueryExpression* expression) {
  QueryPlainLines lines("KQQueryExpression_GetStartTime");
  // The router's result is returned as long long.
  const long long time = Frame::checked([&] { return Router::KQQueryExpression_GetStartTime(expression); });
  lines.end();
  return time;
}

void KQAPI_Access::KQQueryExpression_SetEndTime(QueryExpression* expression, long long time) {
  QueryPlainLines lines("KQQueryExpression_SetEndTime");
  Frame::checked([&] { Router::KQQueryExpression_SetEndTime(expression, static_cast<long>(time)); });
  lines.end();
}

long long KQAPI_Access::KQQueryExpression_GetEndTime(QueryExpression* expression) {
  QueryPlainLines lines("KQQueryExpression_GetEndTime");
  const long long time = Frame::checked([&] { return Router::KQQueryExpression_GetEndTime(expression); });
  lines.end();
  return time;
}

void KQAPI_Access::KQQueryExpression_SetType(QueryExpression* expression, int type) {
  QueryPlainLines lines("KQQueryExpression_SetType");
  Frame::checked([&] { Router::KQQueryExpression_SetType(expression, type); });
  lines.end();
}

int KQAPI_Access::KQQueryExpression_GetType(QueryExpression* expression) {
  QueryPlainLines lines("KQQueryExpression_GetType");
  const int type = Frame::checked([&] { return Router::KQQueryExpression_GetType(expression); });
  lines.end();
  return type;
}

// ---- pool queries and their results --------------------------------------------------------

KQPoolQuery* KQAPI_Access::KQPoolQuery_Open(KQPool* pool, QueryExpression* expression) {
  QueryPlainLines lines("KQPoolQuery_Open");
  // Neither pool nor expression is checked here; both reach the router as given.
  KQPoolQuery* query = Frame::checked([&] { return Router::KQPoolQuery_Open(pool, expression); });
  lines.end();
  return query;
}

KQQueryResult* KQAPI_Access::KQPoolQuery_FetchResult(KQPoolQuery* query, int timeout) {
  QueryPlainLines lines("KQPoolQuery_FetchResult");
  // timeout is passed through unchanged; nothing here reads or limits it.
  KQQueryResult* result = Frame::checked([&] { return Router::KQPoolQuery_FetchResult(query, timeout); });
  lines.end();
  return result;
}

void KQAPI_Access::KQPoolQuery_Close(KQPoolQuery* query) {
  QueryPlainLines lines("KQPoolQuery_Close");
  Frame::checked([&] { Router::KQPoolQuery_Close(query); });
  lines.end();
}

void KQAPI_Access::KQQueryResult_GetClipID(KQQueryResult* result, char* buffer) {
  QueryPlainLines lines("KQQueryResult_GetClipID");
  // No size goes with buffer; the router is given only the pointer.
  Frame::checked([&] { Router::KQQueryResult_GetClipID(result, buffer); });
  lines.end();
}

void KQAPI_Access::KQQueryResult_GetField(KQQueryResult* result, const char* name, char* buffer, int* ioLength) {
  QueryPlainLines lines("KQQueryResult_GetField");
  // The buffer holds *ioLength bytes; without a length the core is told it
  // holds none and refuses the missing length itself.
  const int size = ioLength != nullptr ? *ioLength : 0;
  Frame::checked([&] { Router::KQQueryResult_GetField(result, name, size, buffer, ioLength, KQ_RETURN_UTF8); });
  lines.end();
}

int KQAPI_Access::KQQueryResult_GetType(KQQueryResult* result) {
  QueryPlainLines lines("KQQueryResult_GetType");
  // The type comes straight from the router, with nothing mapped on the way back.
  const int type = Frame::checked([&] { return Router::KQQueryResult_GetType(result); });
  lines.end();
  return type;
}

long long KQAPI_Access::KQQueryResult_GetTimestamp(KQQueryResult* result) {
  QueryPlainLines lines("KQQueryResult_GetTimestamp");
  const long long timestamp = Frame::checked([&] { return Router::KQQueryResult_GetTimestamp(result); });
  lines.end();
  return timestamp;
}

int KQAPI_Access::KQQueryResult_GetResultCode(KQQueryResult* result) {
  QueryPlainLines lines("KQQueryResult_GetResultCode");
  // The result code is the router's return value and is handed back as is; only an exception from
  // the call leaves through checked.
  const int code = Frame::checked([&] { return Router::KQQueryResult_GetResultCode(result); });
  lines.end();
  return code;
}

void KQAPI_Access::KQQueryResult_Close(KQQueryResult* result) {
  QueryPlainLines lines("KQQueryResult_Close");
  Frame::checked([&] { Router::KQQueryResult_Close(result); });
  lines.end();
}

// ---- time texts ----------------------------------------------------------------------------

void KQAPI_Access::KQTime_MillisecondsToString(long long milliseconds, KQStringBuffer& text) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTime_MillisecondsToString(\"%lld\")",
                   milliseconds);
  }
  // The buffer starts zeroed, and kTimeTextSize is given both as its size and as the starting
  // length.
  char buffer[kTimeTextSize] = {};
  int length = kTimeTextSize;
  Frame::withOptions([&] { Frame::checked([&] {
    Router::KQTime_MillisecondsToString(static_cast<long>(milliseconds), kTimeTextSize, buffer, &length,
                                        kTimeTextLengthUnit, kTimeTextWithMilliseconds);
    // The copy runs inside the checked call, so text changes only when the conversion returns
    // normally.
    text.strcpy(buffer);
  }); });
  if (Frame::apiLogOn()) {
    // The end line prints text after the copy, not the raw buffer.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTime_MillisecondsToString -> (%s)",
                   text.toStringConst());
  }
}

long long KQAPI_Access::KQTime_StringToMilliseconds(const char* text) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTime_StringToMilliseconds(\"%s\")",
                   Frame::nullText(text));
  }
  // Runs inside withOptions, like the conversion in the other direction.
  const long long milliseconds = Frame::withOptions([&] { return Frame::checked([&] {
    return Router::KQTime_StringToMilliseconds(text);
  }); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTime_StringToMilliseconds -> (%lld)",
                   milliseconds);
  }
  return milliseconds;
}
