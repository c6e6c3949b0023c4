// The flat functions' parameter types are part of their names once
// mangled: a caller built against other types does not link. These pin the
// types as callers declare them.
#include <type_traits>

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

// decltype(&function) is the exact pointer-to-function type, and std::is_same accepts only an
// identical type, so any change to a return or parameter type, even const, signedness or long
// versus long long, stops the build with a message naming the function. Taking the address does
// not compile when the name is overloaded, so overloaded functions are pinned by pointer
// initialization instead, as below.
#define KQ_PIN_SIGNATURE(function, type) \
  static_assert(std::is_same<decltype(&function), type>::value, #function " changed its signature")

// The binary form goes in as const unsigned char* and the text comes out through a plain char*;
// the next function runs the other way, with the const on the text.
KQ_PIN_SIGNATURE(_KQClipID_GetStringFormat, void (*)(const unsigned char*, char*));
KQ_PIN_SIGNATURE(_KQClipID_GetCanonicalFormat, void (*)(const char*, unsigned char*));
// The second parameter is unsigned char, not bool; is_same treats them as different types even
// though the return is bool.
KQ_PIN_SIGNATURE(valid_mutable_attribute, bool (*)(const char*, unsigned char));
// Values and results stay long; long and long long are distinct types even where their widths
// match, so a switch to long long would still fail here.
KQ_PIN_SIGNATURE(_KQTime_MillisecondsToString, void (*)(long, int, char*, int*, RETURN_DATA_TYPE, int));
KQ_PIN_SIGNATURE(_KQTime_SecondsToString, void (*)(long, int, char*, int*, RETURN_DATA_TYPE, int));
KQ_PIN_SIGNATURE(_KQTime_StringToMilliseconds, long (*)(const char*));
KQ_PIN_SIGNATURE(_KQTime_StringToSeconds, long (*)(const char*));

// Each Internal setter takes the same parameters as the public setter on the next line, plus a
// trailing unsigned char.
KQ_PIN_SIGNATURE(_KQPool_InternalSetGlobalOption, void (*)(const char*, int, unsigned char));
KQ_PIN_SIGNATURE(_KQPool_SetGlobalOption, void (*)(const char*, int));
KQ_PIN_SIGNATURE(_KQPool_GetGlobalOption, int (*)(const char*));
// The pool handle is const KQPool* in these option functions, while the open, close and clip
// functions below take a non-const KQPool*.
KQ_PIN_SIGNATURE(_KQPool_InternalSetIntOption, void (*)(const KQPool*, const char*, int, unsigned char));
KQ_PIN_SIGNATURE(_KQPool_SetIntOption, void (*)(const KQPool*, const char*, int));
KQ_PIN_SIGNATURE(_KQPool_GetIntOption, int (*)(const KQPool*, const char*));
KQ_PIN_SIGNATURE(AddEnvironmentPoolOptions, void (*)(const KQPool*));
// PROCESS_ENV_OPTIONS is taken by value; the list functions after it pair each const char** array
// with an unsigned count, not int or size_t.
KQ_PIN_SIGNATURE(_ProcessEnvironmentGlobalOptions, void (*)(PROCESS_ENV_OPTIONS));
KQ_PIN_SIGNATURE(_AddEnvironmentGlobalOptions, void (*)(const char**, unsigned, const char**, unsigned));
KQ_PIN_SIGNATURE(_AddEnvironmentPoolOptions, void (*)(const KQPool*, const char**, unsigned, const char**, unsigned));
KQ_PIN_SIGNATURE(_LogEnvironmentPoolOptions, void (*)(const KQPool*, const char**, unsigned));
// The names with two underscores and with one underscore are pinned to the same type.
KQ_PIN_SIGNATURE(__KQPool_RegisterApplication, void (*)(const char*, const char*));
KQ_PIN_SIGNATURE(_KQPool_RegisterApplication, void (*)(const char*, const char*));

// Overloads: each form must exist with exactly these types.
[[maybe_unused]] constexpr KQPool* (*kPoolOpenForXam)(const char*, unsigned char) = &_KQPool_Open;
// _KQPool_Open is overloaded, so decltype of its address would not compile; initializing a
// constexpr pointer of each exact type makes overload resolution pick the match, and the build
// fails if either form disappears or changes. maybe_unused keeps these otherwise unused pointers
// from warning.
[[maybe_unused]] constexpr KQPool* (*kPoolOpen)(const char*) = &_KQPool_Open;
KQ_PIN_SIGNATURE(_KQPool_Close, void (*)(KQPool*));
KQ_PIN_SIGNATURE(process_profile_metadata, void (*)(KQPool*));
KQ_PIN_SIGNATURE(_KQPool_GetClipID, void (*)(KQPool*, char*));
KQ_PIN_SIGNATURE(_KQPool_SetClipID, void (*)(KQPool*, const char*));
KQ_PIN_SIGNATURE(_KQPoolClip_SetAttribute, void (*)(KQPool*, const char*, const char*));
KQ_PIN_SIGNATURE(_KQPool_Authenticate, void (*)(KQPool*, const char*, const char*));
// These three take no pool handle; the getter fills a caller's KQErrorInfo through a pointer.
KQ_PIN_SIGNATURE(_KQPool_GetLastError, int (*)());
KQ_PIN_SIGNATURE(_KQPool_GetLastErrorInfo, void (*)(KQErrorInfo*));
KQ_PIN_SIGNATURE(_KQPool_SetLastError, void (*)(int));
// The recurring tail of int, char*, int* and RETURN_DATA_TYPE is the size, buffer, length pointer
// and type that KQAPIFrame::deliverText takes in its test.
KQ_PIN_SIGNATURE(_KQPool_GetComponentVersion, void (*)(int, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQPool_GetClusterTime, void (*)(KQPool*, int, char*, int*, RETURN_DATA_TYPE));
// The helper has one more int, after the two strings, than _KQPool_GetCapability on the next pin,
// which has neither that int nor a type.
KQ_PIN_SIGNATURE(_KQPool_GetCapabilityHelper,
                 void (*)(KQPool*, const char*, const char*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQPool_GetCapability, void (*)(KQPool*, const char*, const char*, char*, int*));
KQ_PIN_SIGNATURE(supports_pdm, unsigned char (*)(KQPool*));
// Two ints come first, then two groups of int size, char* buffer and int* length share a single
// trailing type.
KQ_PIN_SIGNATURE(_KQPoolClip_GetIndexAttribute,
                 void (*)(KQPool*, int, int, char*, int*, int, char*, int*, RETURN_DATA_TYPE));

// The five callbacks are positional and each must be long (*)(KQStreamInfo*); a callback with
// another return or parameter type, or an added one, changes the type and fails.
KQ_PIN_SIGNATURE(_KQStream_CreateGenericStream,
                 KQBasicGenericStream* (*)(long (*)(KQStreamInfo*), long (*)(KQStreamInfo*), long (*)(KQStreamInfo*),
                                           long (*)(KQStreamInfo*), long (*)(KQStreamInfo*), const void*));
KQ_PIN_SIGNATURE(_KQStream_CreateFileForInput, KQBasicGenericStream* (*)(const char*, const char*, long));
// Unlike the const char* parameters of _KQStream_CreateFileForInput, both strings here are
// non-const char*.
KQ_PIN_SIGNATURE(_KQStream_CreateWithFile, KQBasicGenericStream* (*)(char*, char*));
// The output form takes four longs after the two strings; the input form on the next pin takes
// three.
KQ_PIN_SIGNATURE(_KQStream_CreatePartialFileForOutput,
                 KQBasicGenericStream* (*)(const char*, const char*, long, long, long, long));
KQ_PIN_SIGNATURE(_KQStream_CreatePartialFileForInput,
                 KQBasicGenericStream* (*)(const char*, const char*, long, long, long));
// The length here is unsigned long, not long as in the other creators.
KQ_PIN_SIGNATURE(_KQStream_CreateBufferForInput, KQBasicGenericStream* (*)(char*, unsigned long));
KQ_PIN_SIGNATURE(_KQStream_CreateTemporaryFile, KQBasicGenericStream* (*)(long));
// va_list is whatever the platform headers define, so this pin compares against that platform's
// type.
KQ_PIN_SIGNATURE(_KQStream_CreateStreamArray, KQBasicGenericStream* (*)(int, va_list));
KQ_PIN_SIGNATURE(_KQStream_WriteStream, int (*)(KQBasicGenericStream*, void*, int));
// The path comes in as non-const char*, and _KQLogState_GetLogPath below returns a non-const
// char*.
KQ_PIN_SIGNATURE(_KQLogging_OpenLogState, KQLoggingState* (*)(char*));
KQ_PIN_SIGNATURE(_KQLogging_Log, void (*)(KQLogLevel, const char*));
// The callback to register must take a non-const char* and return int.
KQ_PIN_SIGNATURE(_KQLogging_RegisterCallback, void (*)(int (*)(char*)));
KQ_PIN_SIGNATURE(_KQLogState_GetMaxLogSize, long (*)(KQLoggingState*));
KQ_PIN_SIGNATURE(_KQLogState_SetMaxLogSize, void (*)(KQLoggingState*, long));
KQ_PIN_SIGNATURE(_KQLogState_SetAppendMode, void (*)(KQLoggingState*, unsigned char));
KQ_PIN_SIGNATURE(_KQLogState_SetLogFormat, void (*)(KQLoggingState*, KQLogFormat));
KQ_PIN_SIGNATURE(_KQLogState_GetLogPath, char* (*)(KQLoggingState*));

// char const* and const char* name the same type, so either spelling passes is_same.
KQ_PIN_SIGNATURE(_KQMonitor_Open, KQMonitor* (*)(char const*));
KQ_PIN_SIGNATURE(_KQMonitor_GetDiscoveryStream, void (*)(KQMonitor*, KQBasicGenericStream*));
KQ_PIN_SIGNATURE(_KQMonitor_GetAllStatisticsStream, void (*)(KQMonitor*, KQBasicGenericStream*));
KQ_PIN_SIGNATURE(_KQMonitor_GetDiscovery, void (*)(KQMonitor*, char*, int*));
KQ_PIN_SIGNATURE(_KQMonitor_GetAllStatistics, void (*)(KQMonitor*, char*, int*));
KQ_PIN_SIGNATURE(_KQMonitor_Close, void (*)(KQMonitor*));
// Registration takes the monitor and a stream and returns its own handle, the one
// _KQEventCallback_Close takes.
KQ_PIN_SIGNATURE(_KQEventCallback_RegisterForAllEvents, KQEventRegistration* (*)(KQMonitor*, KQBasicGenericStream*));
KQ_PIN_SIGNATURE(_KQEventCallback_Close, void (*)(KQEventRegistration*));

KQ_PIN_SIGNATURE(_KQQueryExpression_Create, QueryExpression* (*)());
KQ_PIN_SIGNATURE(_KQQueryExpression_Close, void (*)(QueryExpression*));
KQ_PIN_SIGNATURE(_KQQueryExpression_SetStartTime, void (*)(QueryExpression*, long));
KQ_PIN_SIGNATURE(_KQQueryExpression_SetEndTime, void (*)(QueryExpression*, long));
KQ_PIN_SIGNATURE(_KQQueryExpression_SetType, void (*)(QueryExpression*, int));
KQ_PIN_SIGNATURE(_KQQueryExpression_GetStartTime, long (*)(QueryExpression*));
KQ_PIN_SIGNATURE(_KQQueryExpression_GetEndTime, long (*)(QueryExpression*));
KQ_PIN_SIGNATURE(_KQQueryExpression_GetType, int (*)(QueryExpression*));
KQ_PIN_SIGNATURE(_KQQueryExpression_SelectField, void (*)(QueryExpression*, const char*));
KQ_PIN_SIGNATURE(_KQQueryExpression_DeselectField, void (*)(QueryExpression*, const char*));
// This check returns bool, while the clip and tag predicates below return unsigned char; is_same
// tells them apart.
KQ_PIN_SIGNATURE(_KQQueryExpression_IsFieldSelected, bool (*)(QueryExpression*, const char*));
KQ_PIN_SIGNATURE(_KQPoolQuery_Open, KQPoolQuery* (*)(KQPool*, QueryExpression*));
// The pool query hands back a result object per call, while _KQQuery_FetchResult below returns int
// and writes through a char* and a long*.
KQ_PIN_SIGNATURE(_KQPoolQuery_FetchResult, KQQueryResult* (*)(KQPoolQuery*, int));
KQ_PIN_SIGNATURE(_KQPoolQuery_GetPoolRef, KQPool* (*)(KQPoolQuery*));
KQ_PIN_SIGNATURE(_KQPoolQuery_Close, void (*)(KQPoolQuery*));
KQ_PIN_SIGNATURE(_KQQueryResult_GetClipID, void (*)(KQQueryResult*, char*));
KQ_PIN_SIGNATURE(_KQQueryResult_GetTimestamp, long (*)(KQQueryResult*));
KQ_PIN_SIGNATURE(_KQQueryResult_GetResultCode, int (*)(KQQueryResult*));
KQ_PIN_SIGNATURE(_KQQueryResult_GetType, int (*)(KQQueryResult*));
KQ_PIN_SIGNATURE(_KQQueryResult_GetField, void (*)(KQQueryResult*, const char*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQQueryResult_Close, void (*)(KQQueryResult*));
// This query opens from a pool, two longs and a const char*.
KQ_PIN_SIGNATURE(_KQQuery_Open, KQQuery* (*)(KQPool*, long, long, const char*));
KQ_PIN_SIGNATURE(_KQQuery_FetchResult, int (*)(KQQuery*, char*, long*, int));
KQ_PIN_SIGNATURE(_KQQuery_GetPoolRef, KQPool* (*)(KQQuery*));
KQ_PIN_SIGNATURE(_KQQuery_Close, void (*)(KQQuery*));

KQ_PIN_SIGNATURE(_KQPool_GetRetentionClassContext, KQRetentionClassContext* (*)(KQPool*));
// The four navigation getters share one type, so swapping one for another would still pass; only
// the type is pinned.
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetFirstClass, KQRetentionClass* (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetLastClass, KQRetentionClass* (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetNextClass, KQRetentionClass* (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetPreviousClass, KQRetentionClass* (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetNumClasses, int (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_GetNamedClass, KQRetentionClass* (*)(KQRetentionClassContext*, const char*));
KQ_PIN_SIGNATURE(_KQRetentionClassContext_Close, void (*)(KQRetentionClassContext*));
KQ_PIN_SIGNATURE(_KQRetentionClass_GetName, void (*)(KQRetentionClass*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQRetentionClass_GetPeriod, long (*)(KQRetentionClass*));
KQ_PIN_SIGNATURE(_KQRetentionClass_Close, void (*)(KQRetentionClass*));

KQ_PIN_SIGNATURE(_KQClip_GetName, void (*)(KQClip*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQClip_SetName, void (*)(KQClip*, char const*));
KQ_PIN_SIGNATURE(_KQClip_GetCreationDate, void (*)(KQClip*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQClip_GetNumDescriptionAttributes, int (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetDescriptionAttributeIndex,
                 void (*)(KQClip*, int, int, char*, int*, int, char*, int*, RETURN_DATA_TYPE));
// The attribute is named by char const* and read through the same size, buffer, length and type
// tail as the index form above.
KQ_PIN_SIGNATURE(_KQClip_GetDescriptionAttribute, void (*)(KQClip*, char const*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQClip_SetDescriptionAttribute, void (*)(KQClip*, char const*, char const*));
KQ_PIN_SIGNATURE(_KQClip_RemoveDescriptionAttribute, void (*)(KQClip*, char const*));
KQ_PIN_SIGNATURE(_KQClip_GetRetentionPeriod, long (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_SetRetentionPeriod, void (*)(KQClip*, long));
KQ_PIN_SIGNATURE(_KQClip_SetRetentionClass, void (*)(KQClip*, KQRetentionClass*));
KQ_PIN_SIGNATURE(_KQClip_UpdateRetentionClass, void (*)(KQClip*, char const*));
KQ_PIN_SIGNATURE(_KQClip_RemoveRetentionClass, void (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetRetentionClassName, void (*)(KQClip*, int, char*, int*, RETURN_DATA_TYPE));
// The retention-class context comes first and the clip second; swapping them changes the type.
KQ_PIN_SIGNATURE(_KQClip_ValidateRetentionClass, unsigned char (*)(KQRetentionClassContext*, KQClip*));
KQ_PIN_SIGNATURE(_KQClip_EnableEBRWithPeriod, void (*)(KQClip*, long));
KQ_PIN_SIGNATURE(_KQClip_EnableEBRWithClass, void (*)(KQClip*, KQRetentionClass*));
KQ_PIN_SIGNATURE(_KQClip_TriggerEBREvent, void (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_TriggerEBREventWithPeriod, void (*)(KQClip*, long));
KQ_PIN_SIGNATURE(_KQClip_TriggerEBREventWithClass, void (*)(KQClip*, KQRetentionClass*));
KQ_PIN_SIGNATURE(_KQClip_IsEBREnabled, unsigned char (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetEBRPeriod, long (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetEBRClassName, void (*)(KQClip*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQClip_GetEBREventTime, void (*)(KQClip*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQClip_GetRetentionHold, unsigned char (*)(KQClip*));
// The hold flag is unsigned char, followed by a string.
KQ_PIN_SIGNATURE(_KQClip_SetRetentionHold, void (*)(KQClip*, unsigned char, char const*));
KQ_PIN_SIGNATURE(_KQClip_SetMutableAttribute, void (*)(KQClip*, char const*, char const*));
KQ_PIN_SIGNATURE(_KQClip_DeleteMutableAttribute, void (*)(KQClip*, char const*));
KQ_PIN_SIGNATURE(_KQClip_GetMutableAttribute, void (*)(KQClip*, char const*, int, char*, int*, RETURN_DATA_TYPE));

KQ_PIN_SIGNATURE(_KQTag_GetStringAttribute, void (*)(KQTag*, char const*, int, char*, int*, RETURN_DATA_TYPE));
// Each typed getter returns its value directly as long, unsigned char or double, and the matching
// setter below takes that same type last.
KQ_PIN_SIGNATURE(_KQTag_GetLongAttribute, long (*)(KQTag*, char const*));
KQ_PIN_SIGNATURE(_KQTag_GetBoolAttribute, unsigned char (*)(KQTag*, char const*));
KQ_PIN_SIGNATURE(_KQTag_GetDoubleAttribute, double (*)(KQTag*, char const*));
KQ_PIN_SIGNATURE(_KQTag_GetIndexAttribute, void (*)(KQTag*, int, int, char*, int*, int, char*, int*, RETURN_DATA_TYPE));
KQ_PIN_SIGNATURE(_KQTag_GetNumAttributes, int (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_RemoveAttribute, void (*)(KQTag*, char const*));
KQ_PIN_SIGNATURE(_KQTag_SetStringAttribute, void (*)(KQTag*, char const*, char const*));
KQ_PIN_SIGNATURE(_KQTag_SetLongAttribute, void (*)(KQTag*, char const*, long));
KQ_PIN_SIGNATURE(_KQTag_SetBoolAttribute, void (*)(KQTag*, char const*, unsigned char));
KQ_PIN_SIGNATURE(_KQTag_SetDoubleAttribute, void (*)(KQTag*, char const*, double));
KQ_PIN_SIGNATURE(_KQTag_GetTagName, void (*)(KQTag*, int, char*, int*, RETURN_DATA_TYPE));

KQ_PIN_SIGNATURE(_KQClip_Create, KQClip* (*)(KQPool*, char const*));
// Open adds an int to the pool and name that create takes.
KQ_PIN_SIGNATURE(_KQClip_Open, KQClip* (*)(KQPool*, char const*, int));
// Raw open reads from a stream and takes a long after it.
KQ_PIN_SIGNATURE(_KQClip_RawOpen, KQClip* (*)(KQPool*, char const*, KQBasicGenericStream*, long));
KQ_PIN_SIGNATURE(_KQClip_Close, void (*)(KQClip*));
// _KQClip_Write is overloaded like _KQPool_Open, so both forms are pinned through typed pointers;
// its second parameter is a non-const char*.
[[maybe_unused]] constexpr void (*kClipWriteWithFlag)(KQClip*, char*, unsigned char) = &_KQClip_Write;
[[maybe_unused]] constexpr void (*kClipWrite)(KQClip*, char*) = &_KQClip_Write;
KQ_PIN_SIGNATURE(_KQClip_RawRead, void (*)(KQClip*, KQBasicGenericStream*));
KQ_PIN_SIGNATURE(_KQClip_FetchNext, KQTag* (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetTopTag, KQTag* (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetNumBlobs, int (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetNumTags, int (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetTotalSize, long (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_IsModified, unsigned char (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetPoolRef, KQPool* (*)(KQClip*));
KQ_PIN_SIGNATURE(_KQClip_GetClipID, void (*)(KQClip*, char*));
// Exists and Purge take a pool and a string rather than a KQClip*.
KQ_PIN_SIGNATURE(_KQClip_Exists, unsigned char (*)(KQPool*, char const*));
KQ_PIN_SIGNATURE(_KQClip_Purge, void (*)(KQPool*, char const*));
// Delete takes a pool, two strings and a long.
KQ_PIN_SIGNATURE(_KQClip_Delete, void (*)(KQPool*, char const*, char const*, long));
KQ_PIN_SIGNATURE(_KQClip_Migrate, void (*)(KQClip*, KQPool*));
KQ_PIN_SIGNATURE(AddEnvironmentMetaData, void (*)(KQClip*));

KQ_PIN_SIGNATURE(_KQTag_Create, KQTag* (*)(KQTag*, char const*));
KQ_PIN_SIGNATURE(_KQTag_Close, void (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_Delete, void (*)(KQTag*));
// Copy takes two tags and an int and returns a tag.
KQ_PIN_SIGNATURE(_KQTag_Copy, KQTag* (*)(KQTag*, KQTag*, int));
KQ_PIN_SIGNATURE(_KQTag_Migrate, void (*)(KQTag*, KQPool*));
KQ_PIN_SIGNATURE(_KQTag_GetParent, KQTag* (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_GetFirstChild, KQTag* (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_GetSibling, KQTag* (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_GetPrevSibling, KQTag* (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_GetClipRef, KQClip* (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_BlobWrite, void (*)(KQTag*, KQBasicGenericStream*, long));
// The partial write adds one long to the whole write's single long; the partial read adds two to
// the whole read's one.
KQ_PIN_SIGNATURE(_KQTag_BlobWritePartial, void (*)(KQTag*, KQBasicGenericStream*, long, long));
KQ_PIN_SIGNATURE(_KQTag_BlobRead, void (*)(KQTag*, KQBasicGenericStream*, long));
KQ_PIN_SIGNATURE(_KQTag_BlobReadPartial, void (*)(KQTag*, KQBasicGenericStream*, long, long, long));
// _KQTag_BlobExists returns int, unlike _KQClip_Exists, which returns unsigned char.
KQ_PIN_SIGNATURE(_KQTag_BlobExists, int (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_BlobPurge, void (*)(KQTag*));
KQ_PIN_SIGNATURE(_KQTag_GetBlobSize, long (*)(KQTag*));
