/*
 * Query expressions, pool queries, query results and time-range queries as
 * flat functions of the core, for the layers above.
 *
 * Handles are the objects' addresses. What a function returns as a new
 * object belongs to the caller, who releases it with its family's close
 * function: _KQQueryExpression_Close, _KQPoolQuery_Close, _KQQueryResult_Close,
 * _KQQuery_Close (each ignores a null handle). A null handle to any other
 * function raises KQWrongReferenceException ("Query expression reference is
 * NULL", "Query reference is NULL", "Query result reference is NULL", "Pool
 * reference is NULL"). Field names: null raises KQParameterException
 * "Description Attribute is NULL", empty "Description Attribute is invalid".
 * Clip ids are copied with their terminator into buffers that must hold a
 * clip id text.
 *
 * Every function clears the calling thread's last error on success. Those
 * that take a field name and _KQQuery_Open add a trace line naming the call
 * to a failure; the others let it pass unchanged.
 *
 * Thread-safety: as the objects: a query serialises its own fetches; an
 * expression and a result are used by one thread at a time.
 */
#ifndef KQQUERYAPI_H
#define KQQUERYAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"

class KQPool;
class KQPoolQuery;
class KQQuery;
class KQQueryResult;
class QueryExpression;

// ---- Query expressions ----------------------------------------------------

// Start 0, open-ended, existing clips, no fields.
KQCORE_API QueryExpression* _KQQueryExpression_Create();
KQCORE_API void _KQQueryExpression_Close(QueryExpression* expression);
// KQParameterException "Parameter error (not valid)" out of range.
KQCORE_API void _KQQueryExpression_SetStartTime(QueryExpression* expression, long start);
KQCORE_API void _KQQueryExpression_SetEndTime(QueryExpression* expression, long end);
KQCORE_API void _KQQueryExpression_SetType(QueryExpression* expression, int type);
KQCORE_API long _KQQueryExpression_GetStartTime(QueryExpression* expression);
KQCORE_API long _KQQueryExpression_GetEndTime(QueryExpression* expression);
KQCORE_API int _KQQueryExpression_GetType(QueryExpression* expression);
// Names compare without regard to case.
KQCORE_API void _KQQueryExpression_SelectField(QueryExpression* expression, const char* name);
KQCORE_API void _KQQueryExpression_DeselectField(QueryExpression* expression, const char* name);
KQCORE_API bool _KQQueryExpression_IsFieldSelected(QueryExpression* expression, const char* name);

// ---- Pool queries ---------------------------------------------------------

KQCORE_API KQPoolQuery* _KQPoolQuery_Open(KQPool* pool, QueryExpression* expression);
// A new result; timeout in ms, -1 to 600000.
KQCORE_API KQQueryResult* _KQPoolQuery_FetchResult(KQPoolQuery* query, int timeout);
KQCORE_API KQPool* _KQPoolQuery_GetPoolRef(KQPoolQuery* query);
// Errors of the close are raised.
KQCORE_API void _KQPoolQuery_Close(KQPoolQuery* query);

// ---- Query results --------------------------------------------------------

// A null buffer: KQParameterException "Content address pointer is NULL".
KQCORE_API void _KQQueryResult_GetClipID(KQQueryResult* result, char* clipId);
// 0 for a result with the end code 3.
KQCORE_API long _KQQueryResult_GetTimestamp(KQQueryResult* result);
KQCORE_API int _KQQueryResult_GetResultCode(KQQueryResult* result);
// 1 existing clip, 2 deleted clip, 0 unknown.
KQCORE_API int _KQQueryResult_GetType(KQQueryResult* result);
// The field's value by the text convention of the internal API (the empty
// text for a field the result lacks); *ioLen becomes 0 on failure.
KQCORE_API void _KQQueryResult_GetField(KQQueryResult* result, const char* name, int size, char* value, int* ioLen,
                                        RETURN_DATA_TYPE type);
KQCORE_API void _KQQueryResult_Close(KQQueryResult* result);

// ---- Time-range queries ---------------------------------------------------

// text appears only in the trace of a failure.
KQCORE_API KQQuery* _KQQuery_Open(KQPool* pool, long start, long stop, const char* text);
// The result code; clipId and *timestamp receive the result's clip and time.
// A null buffer or timestamp pointer: KQParameterException "Content address
// pointer is NULL" (the buffer emptied first when there is one).
KQCORE_API int _KQQuery_FetchResult(KQQuery* query, char* clipId, long* timestamp, int timeout);
KQCORE_API KQPool* _KQQuery_GetPoolRef(KQQuery* query);
KQCORE_API void _KQQuery_Close(KQQuery* query);

#endif
