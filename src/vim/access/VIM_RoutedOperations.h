/*
 * The core functions the VIM reaches through the intercept router, one row
 * per routed operation, with the core's own types. Shared by the router and
 * by any intercept library built from this tree, so both agree on every
 * signature; a drift from the core's declarations fails to compile where the
 * router takes the address of the core function.
 *
 * VIM_FOR_EACH_ROUTED_OPERATION(X) expands X(Op, Ret, Params, Args) for the
 * operations that follow the plain rule: the intercept entry is "_I" #Op, the
 * core function _##Op (so _KQPool_RegisterApplication maps to the entry
 * "_I_KQPool_RegisterApplication" and the core's __KQPool_RegisterApplication).
 * VIM_FOR_EACH_SPECIAL_ROUTED_OPERATION(X) expands X(Op, Ret, Params, Args,
 * EntryName) for the three whose entry or fall-back differs: the pool open
 * (the entry takes the connection text alone; the core is asked with the XAM
 * flag), the application registration (falls back to the router's own
 * _KQPool_RegisterApplication) and the capability helper (its entry name has
 * no leading underscore).
 */
#ifndef VIM_ROUTEDOPERATIONS_H
#define VIM_ROUTEDOPERATIONS_H

#include <cstdarg>
#include <cstddef>

#include "KQAPITypes.h"
#include "KQClipIDAPI.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQMonitorAPI.h"
#include "KQOptionAPI.h"
#include "KQPoolAPI.h"
#include "KQQueryAPI.h"
#include "KQRetentionClassAPI.h"
#include "KQStreamAPI.h"
#include "KQTagAttributeAPI.h"
#include "KQTimeAPI.h"

/* Each row is X(Op, Ret, Params, Args). Op names both the router's static method and the
   VIM_RoutedIndex enumerator, so it must be unique across this list and the special one. Params,
   with its parentheses, is used as written for the method and for the entry's pointer type Ret(*)
   Params. Args, also in parentheses, is appended unchanged to whichever function is called, so it
   must name the parameters of Params in order. For KQClip_Close the router looks up
   "_IKQClip_Close" and otherwise calls _KQClip_Close(clip). An empty list is written () in both
   columns, as for KQLogging_Stop. */
#define VIM_FOR_EACH_ROUTED_OPERATION(X) \
  /* time texts (4) */ \
  X(KQTime_MillisecondsToString, void, (long time, int inClusterTimeMaxLen, char* outClusterTime, int* ioClusterTimeLen, RETURN_DATA_TYPE type, int inOptions), (time, inClusterTimeMaxLen, outClusterTime, ioClusterTimeLen, type, inOptions)) \
  X(KQTime_StringToMilliseconds, long, (const char* text), (text)) \
  X(KQTime_SecondsToString, void, (long time, int inClusterTimeMaxLen, char* outClusterTime, int* ioClusterTimeLen, RETURN_DATA_TYPE type, int inOptions), (time, inClusterTimeMaxLen, outClusterTime, ioClusterTimeLen, type, inOptions)) \
  X(KQTime_StringToSeconds, long, (const char* text), (text)) \
  /* logging states (20) */ \
  X(KQLogState_Save, void, (KQLoggingState* state, char* path), (state, path)) \
  X(KQLogState_Delete, void, (KQLoggingState* state), (state)) \
  X(KQLogState_GetPollInterval, int, (KQLoggingState* state), (state)) \
  X(KQLogState_GetDisableCallback, unsigned char, (KQLoggingState* state), (state)) \
  X(KQLogState_GetMaxOverflows, int, (KQLoggingState* state), (state)) \
  X(KQLogState_GetMaxLogSize, long, (KQLoggingState* state), (state)) \
  X(KQLogState_GetLogFormat, KQLogFormat, (KQLoggingState* state), (state)) \
  X(KQLogState_GetLogFilter, int, (KQLoggingState* state), (state)) \
  X(KQLogState_GetLogLevel, KQLogLevel, (KQLoggingState* state), (state)) \
  X(KQLogState_GetAppendMode, unsigned char, (KQLoggingState* state), (state)) \
  X(KQLogState_GetLogPath, char*, (KQLoggingState* state), (state)) \
  X(KQLogState_SetPollInterval, void, (KQLoggingState* state, int minutes), (state, minutes)) \
  X(KQLogState_SetDisableCallback, void, (KQLoggingState* state, unsigned char disable), (state, disable)) \
  X(KQLogState_SetMaxOverflows, void, (KQLoggingState* state, int count), (state, count)) \
  X(KQLogState_SetMaxLogSize, void, (KQLoggingState* state, long kilobytes), (state, kilobytes)) \
  X(KQLogState_SetLogFormat, void, (KQLoggingState* state, KQLogFormat format), (state, format)) \
  X(KQLogState_SetLogFilter, void, (KQLoggingState* state, int mask), (state, mask)) \
  X(KQLogState_SetLogLevel, void, (KQLoggingState* state, KQLogLevel level), (state, level)) \
  X(KQLogState_SetAppendMode, void, (KQLoggingState* state, unsigned char append), (state, append)) \
  X(KQLogState_SetLogPath, void, (KQLoggingState* state, char* path), (state, path)) \
  /* logging (6) */ \
  X(KQLogging_OpenLogState, KQLoggingState*, (char* path), (path)) \
  X(KQLogging_CreateLogState, KQLoggingState*, (), ()) \
  X(KQLogging_RegisterCallback, void, (int (*callback)(char*)), (callback)) \
  X(KQLogging_Log, void, (KQLogLevel level, const char* message), (level, message)) \
  X(KQLogging_Start, void, (KQLoggingState* state), (state)) \
  X(KQLogging_Stop, void, (), ()) \
  /* streams (18) */ \
  X(KQStream_ResetMark, void, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_SetMark, void, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_Complete, KQStreamInfo*, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_PrepareBuffer, KQStreamInfo*, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_GetInfo, KQStreamInfo*, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_Close, void, (KQBasicGenericStream* stream), (stream)) \
  X(KQStream_CreateGenericStream, KQBasicGenericStream*, (long (*prepareBuffer)(KQStreamInfo*), long (*complete)(KQStreamInfo*), long (*setMarker)(KQStreamInfo*), long (*resetMarker)(KQStreamInfo*), long (*close)(KQStreamInfo*), const void* userData), (prepareBuffer, complete, setMarker, resetMarker, close, userData)) \
  X(KQStream_CreateStreamArray, KQBasicGenericStream*, (int count, va_list streams), (count, streams)) \
  X(KQStream_CreateTemporaryFile, KQBasicGenericStream*, (long memorySize), (memorySize)) \
  X(KQStream_CreateToNull, KQBasicGenericStream*, (), ()) \
  X(KQStream_CreateToStdio, KQBasicGenericStream*, (), ()) \
  X(KQStream_CreateBufferForOutput, KQBasicGenericStream*, (char* buffer, unsigned long size), (buffer, size)) \
  X(KQStream_CreateBufferForInput, KQBasicGenericStream*, (char* buffer, unsigned long size), (buffer, size)) \
  X(KQStream_CreateWithFile, KQBasicGenericStream*, (char* path, char* mode), (path, mode)) \
  X(KQStream_CreateFileForOutput, KQBasicGenericStream*, (const char* path, const char* mode), (path, mode)) \
  X(KQStream_CreateFileForInput, KQBasicGenericStream*, (const char* path, const char* mode, long bufferSize), (path, mode, bufferSize)) \
  X(KQStream_CreatePartialFileForOutput, KQBasicGenericStream*, (const char* path, const char* mode, long bufferSize, long offset, long length, long maxFileSize), (path, mode, bufferSize, offset, length, maxFileSize)) \
  X(KQStream_CreatePartialFileForInput, KQBasicGenericStream*, (const char* path, const char* mode, long bufferSize, long offset, long length), (path, mode, bufferSize, offset, length)) \
  /* retention classes (10) */ \
  X(KQRetentionClass_GetName, void, (KQRetentionClass* retentionClass, int size, char* name, int* ioLen, RETURN_DATA_TYPE type), (retentionClass, size, name, ioLen, type)) \
  X(KQRetentionClass_GetPeriod, long, (KQRetentionClass* retentionClass), (retentionClass)) \
  X(KQRetentionClass_Close, void, (KQRetentionClass* retentionClass), (retentionClass)) \
  X(KQRetentionClassContext_GetFirstClass, KQRetentionClass*, (KQRetentionClassContext* classes), (classes)) \
  X(KQRetentionClassContext_GetLastClass, KQRetentionClass*, (KQRetentionClassContext* classes), (classes)) \
  X(KQRetentionClassContext_GetNextClass, KQRetentionClass*, (KQRetentionClassContext* classes), (classes)) \
  X(KQRetentionClassContext_GetPreviousClass, KQRetentionClass*, (KQRetentionClassContext* classes), (classes)) \
  X(KQRetentionClassContext_GetNamedClass, KQRetentionClass*, (KQRetentionClassContext* classes, const char* name), (classes, name)) \
  X(KQRetentionClassContext_GetNumClasses, int, (KQRetentionClassContext* classes), (classes)) \
  X(KQRetentionClassContext_Close, void, (KQRetentionClassContext* classes), (classes)) \
  /* monitoring (8) */ \
  X(KQMonitor_Open, KQMonitor*, (const char* connection), (connection)) \
  X(KQMonitor_Close, void, (KQMonitor* monitor), (monitor)) \
  X(KQMonitor_GetDiscovery, void, (KQMonitor* monitor, char* buffer, int* ioLen), (monitor, buffer, ioLen)) \
  X(KQMonitor_GetDiscoveryStream, void, (KQMonitor* monitor, KQBasicGenericStream* stream), (monitor, stream)) \
  X(KQMonitor_GetAllStatistics, void, (KQMonitor* monitor, char* buffer, int* ioLen), (monitor, buffer, ioLen)) \
  X(KQMonitor_GetAllStatisticsStream, void, (KQMonitor* monitor, KQBasicGenericStream* stream), (monitor, stream)) \
  X(KQEventCallback_RegisterForAllEvents, KQEventRegistration*, (KQMonitor* monitor, KQBasicGenericStream* stream), (monitor, stream)) \
  X(KQEventCallback_Close, void, (KQEventRegistration* registration), (registration)) \
  /* queries (25) */ \
  X(KQQuery_Open, KQQuery*, (KQPool* pool, long start, long stop, const char* text), (pool, start, stop, text)) \
  X(KQQuery_FetchResult, int, (KQQuery* query, char* clipId, long* timestamp, int timeout), (query, clipId, timestamp, timeout)) \
  X(KQQuery_GetPoolRef, KQPool*, (KQQuery* query), (query)) \
  X(KQQuery_Close, void, (KQQuery* query), (query)) \
  X(KQPoolQuery_Open, KQPoolQuery*, (KQPool* pool, QueryExpression* expression), (pool, expression)) \
  X(KQPoolQuery_FetchResult, KQQueryResult*, (KQPoolQuery* query, int timeout), (query, timeout)) \
  X(KQPoolQuery_GetPoolRef, KQPool*, (KQPoolQuery* query), (query)) \
  X(KQPoolQuery_Close, void, (KQPoolQuery* query), (query)) \
  X(KQQueryResult_GetClipID, void, (KQQueryResult* result, char* clipId), (result, clipId)) \
  X(KQQueryResult_GetField, void, (KQQueryResult* result, const char* name, int size, char* value, int* ioLen, RETURN_DATA_TYPE type), (result, name, size, value, ioLen, type)) \
  X(KQQueryResult_GetType, int, (KQQueryResult* result), (result)) \
  X(KQQueryResult_GetTimestamp, long, (KQQueryResult* result), (result)) \
  X(KQQueryResult_GetResultCode, int, (KQQueryResult* result), (result)) \
  X(KQQueryResult_Close, void, (KQQueryResult* result), (result)) \
  X(KQQueryExpression_Create, QueryExpression*, (), ()) \
  X(KQQueryExpression_Close, void, (QueryExpression* expression), (expression)) \
  X(KQQueryExpression_SelectField, void, (QueryExpression* expression, const char* name), (expression, name)) \
  X(KQQueryExpression_DeselectField, void, (QueryExpression* expression, const char* name), (expression, name)) \
  X(KQQueryExpression_IsFieldSelected, bool, (QueryExpression* expression, const char* name), (expression, name)) \
  X(KQQueryExpression_SetStartTime, void, (QueryExpression* expression, long start), (expression, start)) \
  X(KQQueryExpression_GetStartTime, long, (QueryExpression* expression), (expression)) \
  X(KQQueryExpression_SetEndTime, void, (QueryExpression* expression, long end), (expression, end)) \
  X(KQQueryExpression_GetEndTime, long, (QueryExpression* expression), (expression)) \
  X(KQQueryExpression_SetType, void, (QueryExpression* expression, int type), (expression, type)) \
  X(KQQueryExpression_GetType, int, (QueryExpression* expression), (expression)) \
  /* tags and blobs (27) */ \
  X(KQTag_Create, KQTag*, (KQTag* parent, const char* name), (parent, name)) \
  X(KQTag_Close, void, (KQTag* tag), (tag)) \
  X(KQTag_Delete, void, (KQTag* tag), (tag)) \
  X(KQTag_Copy, KQTag*, (KQTag* tag, KQTag* newParent, int options), (tag, newParent, options)) \
  X(KQTag_Migrate, void, (KQTag* tag, KQPool* pool), (tag, pool)) \
  X(KQTag_GetClipRef, KQClip*, (KQTag* tag), (tag)) \
  X(KQTag_GetParent, KQTag*, (KQTag* tag), (tag)) \
  X(KQTag_GetFirstChild, KQTag*, (KQTag* tag), (tag)) \
  X(KQTag_GetSibling, KQTag*, (KQTag* tag), (tag)) \
  X(KQTag_GetPrevSibling, KQTag*, (KQTag* tag), (tag)) \
  X(KQTag_GetTagName, void, (KQTag* tag, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (tag, size, buffer, ioLen, type)) \
  X(KQTag_GetNumAttributes, int, (KQTag* tag), (tag)) \
  X(KQTag_GetIndexAttribute, void, (KQTag* tag, int index, int nameSize, char* nameBuffer, int* nameLen, int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type), (tag, index, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen, type)) \
  X(KQTag_GetStringAttribute, void, (KQTag* tag, const char* name, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (tag, name, size, buffer, ioLen, type)) \
  X(KQTag_GetLongAttribute, long, (KQTag* tag, const char* name), (tag, name)) \
  X(KQTag_GetBoolAttribute, unsigned char, (KQTag* tag, const char* name), (tag, name)) \
  X(KQTag_SetStringAttribute, void, (KQTag* tag, const char* name, const char* value), (tag, name, value)) \
  X(KQTag_SetLongAttribute, void, (KQTag* tag, const char* name, long value), (tag, name, value)) \
  X(KQTag_SetBoolAttribute, void, (KQTag* tag, const char* name, unsigned char value), (tag, name, value)) \
  X(KQTag_RemoveAttribute, void, (KQTag* tag, const char* name), (tag, name)) \
  X(KQTag_GetBlobSize, long, (KQTag* tag), (tag)) \
  X(KQTag_BlobExists, int, (KQTag* tag), (tag)) \
  X(KQTag_BlobPurge, void, (KQTag* tag), (tag)) \
  X(KQTag_BlobRead, void, (KQTag* tag, KQBasicGenericStream* stream, long options), (tag, stream, options)) \
  X(KQTag_BlobReadPartial, void, (KQTag* tag, KQBasicGenericStream* stream, long offset, long length, long options), (tag, stream, offset, length, options)) \
  X(KQTag_BlobWrite, void, (KQTag* tag, KQBasicGenericStream* stream, long options), (tag, stream, options)) \
  X(KQTag_BlobWritePartial, void, (KQTag* tag, KQBasicGenericStream* stream, long options, long sequenceID), (tag, stream, options, sequenceID)) \
  /* clip ids (2) */ \
  X(KQClipID_GetStringFormat, void, (const unsigned char* canonical, char* text), (canonical, text)) \
  X(KQClipID_GetCanonicalFormat, void, (const char* text, unsigned char* canonical), (text, canonical)) \
  /* clips (47) */ \
  X(KQClip_Create, KQClip*, (KQPool* pool, const char* name), (pool, name)) \
  X(KQClip_Open, KQClip*, (KQPool* pool, const char* clipID, int mode), (pool, clipID, mode)) \
  X(KQClip_RawOpen, KQClip*, (KQPool* pool, const char* clipID, KQBasicGenericStream* stream, long options), (pool, clipID, stream, options)) \
  X(KQClip_RawRead, void, (KQClip* clip, KQBasicGenericStream* stream), (clip, stream)) \
  X(KQClip_Write, void, (KQClip* clip, char* clipIDOut), (clip, clipIDOut)) \
  X(KQClip_Close, void, (KQClip* clip), (clip)) \
  X(KQClip_Delete, void, (KQPool* pool, const char* clipID, const char* reason, long options), (pool, clipID, reason, options)) \
  X(KQClip_Purge, void, (KQPool* pool, const char* clipID), (pool, clipID)) \
  X(KQClip_Exists, unsigned char, (KQPool* pool, const char* clipID), (pool, clipID)) \
  X(KQClip_Migrate, void, (KQClip* clip, KQPool* pool), (clip, pool)) \
  X(KQClip_GetClipID, void, (KQClip* clip, char* clipIDOut), (clip, clipIDOut)) \
  X(KQClip_GetName, void, (KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, size, buffer, ioLen, type)) \
  X(KQClip_SetName, void, (KQClip* clip, const char* name), (clip, name)) \
  X(KQClip_GetCreationDate, void, (KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, size, buffer, ioLen, type)) \
  X(KQClip_GetPoolRef, KQPool*, (KQClip* clip), (clip)) \
  X(KQClip_GetTopTag, KQTag*, (KQClip* clip), (clip)) \
  X(KQClip_FetchNext, KQTag*, (KQClip* clip), (clip)) \
  X(KQClip_GetNumTags, int, (KQClip* clip), (clip)) \
  X(KQClip_GetNumBlobs, int, (KQClip* clip), (clip)) \
  X(KQClip_GetTotalSize, long, (KQClip* clip), (clip)) \
  X(KQClip_IsModified, unsigned char, (KQClip* clip), (clip)) \
  X(KQClip_GetDescriptionAttribute, void, (KQClip* clip, const char* name, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, name, size, buffer, ioLen, type)) \
  X(KQClip_GetDescriptionAttributeIndex, void, (KQClip* clip, int index, int nameSize, char* nameBuffer, int* nameLen, int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type), (clip, index, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen, type)) \
  X(KQClip_GetNumDescriptionAttributes, int, (KQClip* clip), (clip)) \
  X(KQClip_SetDescriptionAttribute, void, (KQClip* clip, const char* name, const char* value), (clip, name, value)) \
  X(KQClip_RemoveDescriptionAttribute, void, (KQClip* clip, const char* name), (clip, name)) \
  X(KQClip_GetMutableAttribute, void, (KQClip* clip, const char* name, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, name, size, buffer, ioLen, type)) \
  X(KQClip_SetMutableAttribute, void, (KQClip* clip, const char* name, const char* value), (clip, name, value)) \
  X(KQClip_DeleteMutableAttribute, void, (KQClip* clip, const char* name), (clip, name)) \
  X(KQClip_GetRetentionPeriod, long, (KQClip* clip), (clip)) \
  X(KQClip_SetRetentionPeriod, void, (KQClip* clip, long period), (clip, period)) \
  X(KQClip_SetRetentionClass, void, (KQClip* clip, KQRetentionClass* retentionClass), (clip, retentionClass)) \
  X(KQClip_UpdateRetentionClass, void, (KQClip* clip, const char* className), (clip, className)) \
  X(KQClip_RemoveRetentionClass, void, (KQClip* clip), (clip)) \
  X(KQClip_GetRetentionClassName, void, (KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, size, buffer, ioLen, type)) \
  X(KQClip_ValidateRetentionClass, unsigned char, (KQRetentionClassContext* context, KQClip* clip), (context, clip)) \
  X(KQClip_SetRetentionHold, void, (KQClip* clip, unsigned char set, const char* holdId), (clip, set, holdId)) \
  X(KQClip_GetRetentionHold, unsigned char, (KQClip* clip), (clip)) \
  X(KQClip_EnableEBRWithPeriod, void, (KQClip* clip, long period), (clip, period)) \
  X(KQClip_EnableEBRWithClass, void, (KQClip* clip, KQRetentionClass* retentionClass), (clip, retentionClass)) \
  X(KQClip_TriggerEBREvent, void, (KQClip* clip), (clip)) \
  X(KQClip_TriggerEBREventWithPeriod, void, (KQClip* clip, long period), (clip, period)) \
  X(KQClip_TriggerEBREventWithClass, void, (KQClip* clip, KQRetentionClass* retentionClass), (clip, retentionClass)) \
  X(KQClip_GetEBRPeriod, long, (KQClip* clip), (clip)) \
  X(KQClip_IsEBREnabled, unsigned char, (KQClip* clip), (clip)) \
  X(KQClip_GetEBRClassName, void, (KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, size, buffer, ioLen, type)) \
  X(KQClip_GetEBREventTime, void, (KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (clip, size, buffer, ioLen, type)) \
  /* profile clip (2) */ \
  X(KQPoolClip_SetAttribute, void, (KQPool* pool, const char* name, const char* value), (pool, name, value)) \
  X(KQPoolClip_GetIndexAttribute, void, (KQPool* pool, int index, int nameSize, char* nameBuffer, int* nameLen, int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type), (pool, index, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen, type)) \
  /* pools (20) */ \
  X(KQPool_Close, void, (KQPool* pool), (pool)) \
  X(KQPool_GetLastError, int, (), ()) \
  X(KQPool_GetLastErrorInfo, void, (KQErrorInfo* info), (info)) \
  X(KQPool_SetLastError, void, (int code), (code)) \
  X(KQPool_GetGlobalOption, int, (const char* name), (name)) \
  X(KQPool_SetGlobalOption, void, (const char* name, int value), (name, value)) \
  X(KQPool_InternalSetGlobalOption, void, (const char* name, int value, unsigned char fromOverride), (name, value, fromOverride)) \
  X(KQPool_GetIntOption, int, (const KQPool* pool, const char* name), (pool, name)) \
  X(KQPool_SetIntOption, void, (const KQPool* pool, const char* name, int value), (pool, name, value)) \
  X(KQPool_InternalSetIntOption, void, (const KQPool* pool, const char* name, int value, unsigned char fromOverride), (pool, name, value, fromOverride)) \
  X(_KQPool_RegisterApplication, void, (const char* name, const char* version), (name, version)) \
  X(KQPool_GetComponentVersion, void, (int component, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (component, size, buffer, ioLen, type)) \
  X(KQPool_GetClusterTime, void, (KQPool* pool, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (pool, size, buffer, ioLen, type)) \
  X(KQPool_GetCapability, void, (KQPool* pool, const char* name, const char* attribute, char* buffer, int* ioLen), (pool, name, attribute, buffer, ioLen)) \
  X(KQPool_GetClipID, void, (KQPool* pool, char* buffer), (pool, buffer)) \
  X(KQPool_SetClipID, void, (KQPool* pool, const char* clipID), (pool, clipID)) \
  X(KQPool_GetRetentionClassContext, KQRetentionClassContext*, (KQPool* pool), (pool))

/* Each special row adds EntryName, the name that the router's hand-written method for it looks up;
   the declaring and indexing expansions ignore that column. KQPool_Open's entry takes only the
   connection text, while the core's _KQPool_Open also gets a XAM flag of 1.
   KQPool_RegisterApplication falls back to the router's _KQPool_RegisterApplication, which is
   routed in turn: "_I_KQPool_RegisterApplication" first, then __KQPool_RegisterApplication. The
   capability helper's entry is "I_KQPool_GetCapabilityHelper", without the leading underscore. An
   Op here must not repeat one from the plain list, or its enumerator is defined twice and the
   build fails. */
#define VIM_FOR_EACH_SPECIAL_ROUTED_OPERATION(X) \
  X(KQPool_Open, KQPool*, (const char* connectionString), (connectionString), "_IKQPool_Open") \
  X(KQPool_RegisterApplication, void, (const char* name, const char* version), (name, version), "_IKQPool_RegisterApplication") \
  X(KQPool_GetCapabilityHelper, void, (KQPool* pool, const char* name, const char* attribute, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type), (pool, name, attribute, size, buffer, ioLen, type), "I_KQPool_GetCapabilityHelper")

/* One index per routed operation: the plain ones in list order, then the
 * special ones. Used for the router's entry cells and an intercept library's
 * call counters. */
enum class VIM_RoutedIndex : std::size_t {
/* Only Op is used, so each plain row becomes one enumerator, numbered from 0 in row order.
   KQTime_MillisecondsToString is 0, KQTime_StringToSeconds is 3, and
   KQPool_GetRetentionClassContext, the last plain row, is 185. _KQPool_RegisterApplication keeps
   its leading underscore as an enumerator, so it stays distinct from the special
   KQPool_RegisterApplication. Inserting a row shifts every later index, the special ones included,
   so the router and any intercept library that counts calls by index must be built from the same
   list. */
#define VIM_ROUTED_INDEX(Op, Ret, Params, Args) Op,
/* EntryName is dropped, so a special row is indexed exactly like a plain one; its entry name
   appears only in the router's own method for it. */
#define VIM_SPECIAL_ROUTED_INDEX(Op, Ret, Params, Args, EntryName) Op,
  /* The plain list expands first, so the three special rows take 186, 187 and 188 in their row
     order. kCount, written after both lists, comes to 189. */
  VIM_FOR_EACH_ROUTED_OPERATION(VIM_ROUTED_INDEX)
  VIM_FOR_EACH_SPECIAL_ROUTED_OPERATION(VIM_SPECIAL_ROUTED_INDEX)
#undef VIM_ROUTED_INDEX
#undef VIM_SPECIAL_ROUTED_INDEX
  kCount
};

/* kCount is the first value past the last operation, so it equals the number of rows and sizes the
   router's cell array for each loaded library. Valid indices run from 0 to kCount - 1; kCount
   itself names no operation and has no cell. */
constexpr std::size_t kRoutedOperationCount = static_cast<std::size_t>(VIM_RoutedIndex::kCount);
/* The plain list holds 186 rows. Its groups up to the profile clip give 4 + 20 + 6 + 18 + 10 + 8 +
   25 + 27 + 2 + 47 + 2 = 169, and the pools group adds 17. The pools group's stated count of 20
   takes in the three special rows, which brings the total to 189. Adding or removing a row in
   either list changes kCount, and the build stops here until this number is changed to match. */
static_assert(kRoutedOperationCount == 189, "every internal-API function of the core has one routed operation");

#endif
