/*
 * The VIM's boundary: the functions a XAM library resolves by name in
 * liborvala_vim and calls with 64-bit handles. Every function returns a
 * status: 0 for success, a XAM status (1001 to 1048) or a negative core
 * error code; VIM_XSystem_Authenticate may also return 1027 (more data
 * needed) and VIM_XSystem_GetErrorToken returns 1 for a known status and 0
 * for an unknown one.
 *
 * Handles: a handle names one live object of the family in the function's
 * name (XSystem, XSet, XStream, XIterator, XAsync). A handle of 0, of a
 * closed object or of another family answers 1005 (XAM_INVALID_HANDLE) and
 * touches nothing; the close functions and the XIterator functions answer 0
 * for handle 0.
 *
 * Buffers: text outputs (names, MIME types, strings, datetimes, error tokens)
 * are caller buffers of 512 bytes; XUID outputs are 80 bytes. Booleans are
 * one byte, 0 or 1. Out-parameters are written only on success.
 *
 * Texts: a string or datetime field holds at most 511 bytes; a longer value
 * is stored cut after the last whole UTF-8 character within those 511
 * bytes, by create and set alike, on an XSystem and an XSet. An XSet takes
 * field names, string and datetime values and XStream MIME types only as
 * text that its descriptor and its export package carry back: text that is
 * not UTF-8 (surrogates and 5- or 6-byte forms included) or holds a control
 * character other than tab, line feed and carriage return answers 1004,
 * text holding U+FFFE or U+FFFF 1003, and nothing is changed. Line breaks
 * and tabs are kept, except in what an XStream's data part header carries:
 * an XStream MIME type with a line break answers 1006, an XStream name with
 * a line break, starting with a blank, a tab or "(", or equal to "<TOC>" or
 * "<xam.canonical.xset@snia.org>" 1003. A hold id, which an XSet lists as
 * a field name, is held to the same text rule and answers 1044 when it
 * breaks it. An import package holding text an XSet would refuse is refused
 * as a whole, like any other damaged package: its close answers 1024.
 *
 * Modes: the functions that make an XSet object (VIM_XSystem_CreateXSet,
 * VIM_XSystem_OpenXSet, VIM_XSystem_CopyXSet and their Async forms) take an
 * XSet mode, compared exactly; any other text answers 1009:
 *   "unrestricted"  every change, binding or not, and the delete (a new
 *                   XSet's mode; the only one that deletes);
 *   "restricted"    reading and changes of the nonbinding part; a change of
 *                   the binding part of an XSet with an XUID (committed),
 *                   and the delete, answer 1009;
 *   "readonly"      reading only: every change answers 1009. A copy cannot
 *                   be opened so (1009), and while the XSystem's field
 *                   "kvlhub.reference.time" holds a datetime only it is taken.
 * The functions that open an XStream (VIM_XSystem_OpenXStream,
 * VIM_XSet_OpenXStream and their Async forms) take an XStream mode, compared
 * exactly; any other text answers 1007:
 *   "readonly"      reads from the first byte, seeks anywhere; any number of
 *                   readers, beside a writer too;
 *   "writeonly"     discards the field's value and writes from its first
 *                   byte (no seek: 1007);
 *   "appendonly"    writes after the field's value.
 * A field takes one writer at a time (1016); a read-only field refuses the
 * writing modes (1014), and so does an XSet opened "readonly" (1009).
 *
 * Threads: every function may be called from any thread at any time; calls
 * on one object are serialised by the object. Completion callbacks run on a
 * worker thread of the VIM and receive the XAsync handle. A log callback
 * registered with the core's logging must not call back into the VIM.
 */
#ifndef VIM_API_H
#define VIM_API_H

#include <stdint.h>

#include "VIMExport.h"

/* The completion callback of an asynchronous call; it receives the XAsync handle. */
typedef void (*VIM_XAsyncCallback)(int64_t xasync);

/* Whether the next VIM_XAsync_IsComplete writes its log line; starts at 1 and
   takes the answer of each call, so a polling loop logs its first poll only. */
#ifdef __cplusplus
extern "C" VIM_API_VISIBLE unsigned char vLogAsyncIsComplete;
#else
extern VIM_API_VISIBLE unsigned char vLogAsyncIsComplete;
#endif

VIM_C_API int VIM_CreateXSystem(int64_t* xsystemOut);
/* XSystem (43) */
VIM_C_API int VIM_XSystem_Abandon(int64_t xsystem);
VIM_C_API int VIM_XSystem_AccessXSet(int64_t xsystem, const char* xuid, int64_t accessMask, unsigned char* allowedOut);
VIM_C_API int VIM_XSystem_AsyncCopyXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);  /* mode: an XSet mode (Modes) */
VIM_C_API int VIM_XSystem_AsyncOpenXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);  /* mode: an XSet mode (Modes) */
VIM_C_API int VIM_XSystem_AsyncOpenXStream(int64_t xsystem, const char* name, const char* mode, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);  /* mode: an XStream mode (Modes) */
VIM_C_API int VIM_XSystem_Authenticate(int64_t xsystem, const char* input, int64_t inputLength, int64_t* responseOut);
VIM_C_API int VIM_XSystem_Close(int64_t xsystem);
VIM_C_API int VIM_XSystem_Connect(int64_t xsystem, const char* connection);
VIM_C_API int VIM_XSystem_ContainsField(int64_t xsystem, const char* name, unsigned char* resultOut);
VIM_C_API int VIM_XSystem_CopyXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t* xsetOut);  /* mode: an XSet mode (Modes) */
VIM_C_API int VIM_XSystem_CreateBoolean(int64_t xsystem, const char* name, unsigned char binding, unsigned char value);
VIM_C_API int VIM_XSystem_CreateDatetime(int64_t xsystem, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSystem_CreateDouble(int64_t xsystem, const char* name, unsigned char binding, double value);
VIM_C_API int VIM_XSystem_CreateInt(int64_t xsystem, const char* name, unsigned char binding, int64_t value);
VIM_C_API int VIM_XSystem_CreateString(int64_t xsystem, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSystem_CreateXSet(int64_t xsystem, const char* mode, int64_t* xsetOut);  /* mode: an XSet mode (Modes) */
VIM_C_API int VIM_XSystem_CreateXStream(int64_t xsystem, const char* name, unsigned char binding, const char* mimeType, int64_t* xstreamOut);
VIM_C_API int VIM_XSystem_CreateXUID(int64_t xsystem, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSystem_DeleteField(int64_t xsystem, const char* name);
VIM_C_API int VIM_XSystem_DeleteXSet(int64_t xsystem, const char* xuid);
VIM_C_API int VIM_XSystem_GetBoolean(int64_t xsystem, const char* name, unsigned char* valueOut);
VIM_C_API int VIM_XSystem_GetDatetime(int64_t xsystem, const char* name, char* valueOut /* [512] */);
VIM_C_API int VIM_XSystem_GetDouble(int64_t xsystem, const char* name, double* valueOut);
VIM_C_API int VIM_XSystem_GetErrorToken(int64_t xsystem, int status, char* tokenOut /* [512] */);   /* 1 known, 0 unknown; no log */
VIM_C_API int VIM_XSystem_GetFieldLength(int64_t xsystem, const char* name, int64_t* lengthOut);
VIM_C_API int VIM_XSystem_GetFieldReadOnly(int64_t xsystem, const char* name, unsigned char* readOnlyOut);
VIM_C_API int VIM_XSystem_GetFieldType(int64_t xsystem, const char* name, char* mimeTypeOut /* [512] */);
VIM_C_API int VIM_XSystem_GetInt(int64_t xsystem, const char* name, int64_t* valueOut);
VIM_C_API int VIM_XSystem_GetString(int64_t xsystem, const char* name, char* valueOut /* [512] */);
VIM_C_API int VIM_XSystem_GetXSetAccessTime(int64_t xsystem, const char* xuid, char* datetimeOut /* [512] */);
VIM_C_API int VIM_XSystem_GetXUID(int64_t xsystem, const char* name, char* valueOut /* [80] */);
VIM_C_API int VIM_XSystem_HoldXSet(int64_t xsystem, const char* xuid, const char* holdId);
VIM_C_API int VIM_XSystem_IsXSetRetained(int64_t xsystem, const char* xuid, unsigned char* retainedOut);
VIM_C_API int VIM_XSystem_OpenFieldIterator(int64_t xsystem, const char* prefix, int64_t* iteratorOut);
VIM_C_API int VIM_XSystem_OpenXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t* xsetOut);  /* mode: an XSet mode (Modes) */
VIM_C_API int VIM_XSystem_OpenXStream(int64_t xsystem, const char* name, const char* mode, int64_t* xstreamOut);  /* mode: an XStream mode (Modes) */
VIM_C_API int VIM_XSystem_ReleaseXSet(int64_t xsystem, const char* xuid, const char* holdId);
VIM_C_API int VIM_XSystem_SetBoolean(int64_t xsystem, const char* name, unsigned char value);
VIM_C_API int VIM_XSystem_SetDatetime(int64_t xsystem, const char* name, const char* value);
VIM_C_API int VIM_XSystem_SetDouble(int64_t xsystem, const char* name, double value);
VIM_C_API int VIM_XSystem_SetInt(int64_t xsystem, const char* name, int64_t value);
VIM_C_API int VIM_XSystem_SetString(int64_t xsystem, const char* name, const char* value);
VIM_C_API int VIM_XSystem_SetXUID(int64_t xsystem, const char* name, const char* value);
/* XSet (59) */
VIM_C_API int VIM_XSet_Abandon(int64_t xset);
VIM_C_API int VIM_XSet_ApplyAccessPolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyAutoDeletePolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyBaseRetentionPolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyManagementPolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyRetentionDurationPolicy(int64_t xset, const char* retention, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyRetentionEnabledPolicy(int64_t xset, const char* retention, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyShredPolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_ApplyStoragePolicy(int64_t xset, unsigned char binding, const char* policy);
VIM_C_API int VIM_XSet_AsyncCommit(int64_t xset, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);
VIM_C_API int VIM_XSet_AsyncOpenXStream(int64_t xset, const char* name, const char* mode, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);  /* mode: an XStream mode (Modes) */
VIM_C_API int VIM_XSet_Close(int64_t xset);
VIM_C_API int VIM_XSet_Commit(int64_t xset, char* xuidOut /* [80] */);
VIM_C_API int VIM_XSet_ContainsField(int64_t xset, const char* name, unsigned char* resultOut);
VIM_C_API int VIM_XSet_CreateBoolean(int64_t xset, const char* name, unsigned char binding, unsigned char value);
VIM_C_API int VIM_XSet_CreateDatetime(int64_t xset, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSet_CreateDouble(int64_t xset, const char* name, unsigned char binding, double value);
VIM_C_API int VIM_XSet_CreateInt(int64_t xset, const char* name, unsigned char binding, int64_t value);
VIM_C_API int VIM_XSet_CreateRetention(int64_t xset, unsigned char binding, const char* retention);
VIM_C_API int VIM_XSet_CreateString(int64_t xset, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSet_CreateXStream(int64_t xset, const char* name, unsigned char binding, const char* mimeType, int64_t* xstreamOut);
VIM_C_API int VIM_XSet_CreateXUID(int64_t xset, const char* name, unsigned char binding, const char* value);
VIM_C_API int VIM_XSet_DeleteField(int64_t xset, const char* name);
VIM_C_API int VIM_XSet_GetActualAutoDelete(int64_t xset, unsigned char* flagOut);
VIM_C_API int VIM_XSet_GetActualRetentionDuration(int64_t xset, const char* retention, int64_t* durationOut);
VIM_C_API int VIM_XSet_GetActualRetentionEnabled(int64_t xset, const char* retention, unsigned char* enabledOut);
VIM_C_API int VIM_XSet_GetActualShred(int64_t xset, unsigned char* flagOut);
VIM_C_API int VIM_XSet_GetBoolean(int64_t xset, const char* name, unsigned char* valueOut);
VIM_C_API int VIM_XSet_GetDatetime(int64_t xset, const char* name, char* valueOut /* [512] */);
VIM_C_API int VIM_XSet_GetDouble(int64_t xset, const char* name, double* valueOut);
VIM_C_API int VIM_XSet_GetFieldBinding(int64_t xset, const char* name, unsigned char* bindingOut);
VIM_C_API int VIM_XSet_GetFieldLength(int64_t xset, const char* name, int64_t* lengthOut);
VIM_C_API int VIM_XSet_GetFieldReadOnly(int64_t xset, const char* name, unsigned char* readOnlyOut);
VIM_C_API int VIM_XSet_GetFieldType(int64_t xset, const char* name, char* mimeTypeOut /* [512] */);
VIM_C_API int VIM_XSet_GetInt(int64_t xset, const char* name, int64_t* valueOut);
VIM_C_API int VIM_XSet_GetString(int64_t xset, const char* name, char* valueOut /* [512] */);
VIM_C_API int VIM_XSet_GetXUID(int64_t xset, const char* name, char* valueOut /* [80] */);
VIM_C_API int VIM_XSet_HaltJob(int64_t xset);
VIM_C_API int VIM_XSet_OpenExportXStream(int64_t xset, int64_t* xstreamOut);
VIM_C_API int VIM_XSet_OpenFieldIterator(int64_t xset, const char* prefix, int64_t* iteratorOut);
VIM_C_API int VIM_XSet_OpenImportXStream(int64_t xset, int64_t* xstreamOut);
VIM_C_API int VIM_XSet_OpenXStream(int64_t xset, const char* name, const char* mode, int64_t* xstreamOut);  /* mode: an XStream mode (Modes) */
VIM_C_API int VIM_XSet_ResetAccessFields(int64_t xset);
VIM_C_API int VIM_XSet_ResetManagementFields(int64_t xset);
VIM_C_API int VIM_XSet_SetAutoDelete(int64_t xset, unsigned char binding, unsigned char flag);
VIM_C_API int VIM_XSet_SetBaseRetention(int64_t xset, unsigned char binding, int64_t duration);
VIM_C_API int VIM_XSet_SetBoolean(int64_t xset, const char* name, unsigned char value);
VIM_C_API int VIM_XSet_SetDatetime(int64_t xset, const char* name, const char* value);
VIM_C_API int VIM_XSet_SetDouble(int64_t xset, const char* name, double value);
VIM_C_API int VIM_XSet_SetFieldAsBinding(int64_t xset, const char* name);
VIM_C_API int VIM_XSet_SetFieldAsNonbinding(int64_t xset, const char* name);
VIM_C_API int VIM_XSet_SetInt(int64_t xset, const char* name, int64_t value);
VIM_C_API int VIM_XSet_SetRetentionDuration(int64_t xset, const char* retention, unsigned char binding, int64_t duration);
VIM_C_API int VIM_XSet_SetRetentionEnabledFlag(int64_t xset, const char* retention, unsigned char binding, unsigned char enabled);
VIM_C_API int VIM_XSet_SetRetentionStarttime(int64_t xset, const char* retention, unsigned char binding);
VIM_C_API int VIM_XSet_SetShred(int64_t xset, unsigned char binding, unsigned char flag);
VIM_C_API int VIM_XSet_SetString(int64_t xset, const char* name, const char* value);
VIM_C_API int VIM_XSet_SetXUID(int64_t xset, const char* name, const char* value);
VIM_C_API int VIM_XSet_SubmitJob(int64_t xset);
/* XStream (9) */
VIM_C_API int VIM_XStream_Abandon(int64_t xstream);
VIM_C_API int VIM_XStream_AsyncClose(int64_t xstream, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);
VIM_C_API int VIM_XStream_AsyncRead(int64_t xstream, char* buffer, int64_t length, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);
VIM_C_API int VIM_XStream_AsyncWrite(int64_t xstream, const char* buffer, int64_t length, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut);
VIM_C_API int VIM_XStream_Close(int64_t xstream);                       /* 0 -> 0 */
VIM_C_API int VIM_XStream_Read(int64_t xstream, char* buffer, int64_t length, int64_t* countOut);
VIM_C_API int VIM_XStream_Seek(int64_t xstream, int64_t offset, int64_t whence);   /* low 32 bits of whence */
VIM_C_API int VIM_XStream_Tell(int64_t xstream, int64_t* positionOut);
VIM_C_API int VIM_XStream_Write(int64_t xstream, const char* buffer, int64_t length, int64_t* countOut);
/* XIterator (3) */
VIM_C_API int VIM_XIterator_Close(int64_t iterator);                    /* 0 -> 0 */
VIM_C_API int VIM_XIterator_HasNext(int64_t iterator, unsigned char* resultOut);   /* 0 -> 0, untouched */
VIM_C_API int VIM_XIterator_Next(int64_t iterator, char* nameOut /* [512] */);      /* 0 -> 0, untouched */
/* XAsync (10) */
VIM_C_API int VIM_XAsync_Close(int64_t xasync);                         /* 0 -> 0 */
VIM_C_API int VIM_XAsync_GetBytesRead(int64_t xasync, int64_t* countOut);
VIM_C_API int VIM_XAsync_GetBytesWritten(int64_t xasync, int64_t* countOut);
VIM_C_API int VIM_XAsync_GetStatus(int64_t xasync, int* statusOut);
VIM_C_API int VIM_XAsync_GetXOPID(int64_t xasync, int64_t* xopidOut);
VIM_C_API int VIM_XAsync_GetXSet(int64_t xasync, int64_t* xsetOut);
VIM_C_API int VIM_XAsync_GetXStream(int64_t xasync, int64_t* xstreamOut);
VIM_C_API int VIM_XAsync_GetXUID(int64_t xasync, char* xuidOut /* [80] */);
VIM_C_API int VIM_XAsync_Halt(int64_t xasync);
VIM_C_API int VIM_XAsync_IsComplete(int64_t xasync, unsigned char* resultOut);   /* logs only while vLogAsyncIsComplete */
/* exported data */

#endif
