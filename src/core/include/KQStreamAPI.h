/*
 * Streams and logging as flat functions of the core, so that the layers
 * above need not reach the streams and utilities libraries' classes.
 *
 * Stream factory: each creates a stream, initialises it and returns it; the
 * caller owns it and ends it with _KQStream_Close. Errors of the factory or
 * of the initialisation pass unchanged. _KQStream_CreateStreamArray takes
 * count 64-bit stream references (KQRefPointer, stream type) from the list
 * and reads the streams one after the other; a negative count raises
 * KQParameterException and a null reference KQWrongReferenceException, and
 * nothing is left behind then. The sub-streams stay the caller's.
 *
 * Stream control: _KQStream_Close, _KQStream_ResetStream and _KQStream_GetInfo
 * take a null stream as nothing to do (GetInfo gives null),
 * _KQStream_WriteStream a null stream or null data as 0 bytes written; the
 * mark and buffer calls raise KQWrongReferenceException "Stream reference is
 * NULL" for a null stream. Other errors are the stream's.
 *
 * Logging: the record (KQLoggingState) made by _KQLogging_CreateLogState or
 * _KQLogging_OpenLogState belongs to the caller, who releases it with
 * _KQLogState_Delete (null ignored). The record functions and
 * _KQLogging_Start raise KQWrongReferenceException "KQLogState reference is
 * NULL" for a null record; the poll interval must be -1 or more, the
 * overflow count above 0, the maximum size above 0 or -1 (no limit)
 * (KQParameterException otherwise). _KQLogState_GetLogPath returns the
 * record's own text.
 *
 * Every function clears the calling thread's last error on success and adds
 * no trace line. Thread-safety: as the stream (one thread at a time) and the
 * logging facade (thread-safe); a record is used by one thread at a time.
 */
#ifndef KQSTREAMAPI_H
#define KQSTREAMAPI_H

#include <stdarg.h>

#include "KQCoreExport.h"
#include "KQLogging.h"
#include "KQStreamInfo.h"

class KQBasicGenericStream;
class KQLoggingState;

// Log levels and formats as the flat functions take them.
enum KQLogLevel : int {
  KQ_LOG_LEVEL_NONE = KQLogging::LEVEL_NONE,
  KQ_LOG_LEVEL_ERROR = KQLogging::LEVEL_ERROR,
  KQ_LOG_LEVEL_WARN = KQLogging::LEVEL_WARN,
  KQ_LOG_LEVEL_LOG = KQLogging::LEVEL_LOG,
  KQ_LOG_LEVEL_DEBUG = KQLogging::LEVEL_DEBUG,
  KQ_LOG_LEVEL_DBG1 = KQLogging::LEVEL_DBG1,
  KQ_LOG_LEVEL_DBG2 = KQLogging::LEVEL_DBG2,
  KQ_LOG_LEVEL_DBG3 = KQLogging::LEVEL_DBG3,
  KQ_LOG_LEVEL_DBG_PLUS = KQLogging::LEVEL_DBG_PLUS
};
enum KQLogFormat : int { KQ_LOG_FORMAT_XML = KQLogging::FORMAT_XML, KQ_LOG_FORMAT_TAB = KQLogging::FORMAT_TAB };

// ---- Stream factory ------------------------------------------------------

KQCORE_API KQBasicGenericStream* _KQStream_CreateGenericStream(long (*prepareBuffer)(KQStreamInfo*),
                                                               long (*complete)(KQStreamInfo*),
                                                               long (*setMarker)(KQStreamInfo*),
                                                               long (*resetMarker)(KQStreamInfo*),
                                                               long (*close)(KQStreamInfo*), const void* userData);
KQCORE_API KQBasicGenericStream* _KQStream_CreateToNull();
// The process's standard output.
KQCORE_API KQBasicGenericStream* _KQStream_CreateToStdio();
KQCORE_API KQBasicGenericStream* _KQStream_CreateFileForOutput(const char* path, const char* mode);
KQCORE_API KQBasicGenericStream* _KQStream_CreateFileForInput(const char* path, const char* mode, long bufferSize);
// Reads and writes one file.
KQCORE_API KQBasicGenericStream* _KQStream_CreateWithFile(char* path, char* mode);
KQCORE_API KQBasicGenericStream* _KQStream_CreatePartialFileForOutput(const char* path, const char* mode,
                                                                      long bufferSize, long offset, long length,
                                                                      long maxFileSize);
KQCORE_API KQBasicGenericStream* _KQStream_CreatePartialFileForInput(const char* path, const char* mode,
                                                                     long bufferSize, long offset, long length);
// Over the caller's buffer of size bytes, which stays the caller's.
KQCORE_API KQBasicGenericStream* _KQStream_CreateBufferForOutput(char* buffer, unsigned long size);
KQCORE_API KQBasicGenericStream* _KQStream_CreateBufferForInput(char* buffer, unsigned long size);
// Keeps its first memorySize bytes in memory (taken as an int), the rest in
// a temporary file.
KQCORE_API KQBasicGenericStream* _KQStream_CreateTemporaryFile(long memorySize);
KQCORE_API KQBasicGenericStream* _KQStream_CreateStreamArray(int count, va_list streams);

// ---- Stream control ------------------------------------------------------

KQCORE_API void _KQStream_Close(KQBasicGenericStream* stream);
// Back to position 0.
KQCORE_API void _KQStream_ResetStream(KQBasicGenericStream* stream);
KQCORE_API void _KQStream_SetMark(KQBasicGenericStream* stream);
KQCORE_API void _KQStream_ResetMark(KQBasicGenericStream* stream);
// The stream's own record.
KQCORE_API KQStreamInfo* _KQStream_PrepareBuffer(KQBasicGenericStream* stream);
KQCORE_API KQStreamInfo* _KQStream_Complete(KQBasicGenericStream* stream);
KQCORE_API KQStreamInfo* _KQStream_GetInfo(KQBasicGenericStream* stream);
// The bytes the stream took.
KQCORE_API int _KQStream_WriteStream(KQBasicGenericStream* stream, void* data, int length);

// ---- Logging -------------------------------------------------------------

KQCORE_API KQLoggingState* _KQLogging_CreateLogState();
KQCORE_API KQLoggingState* _KQLogging_OpenLogState(char* path);
KQCORE_API void _KQLogging_Start(KQLoggingState* state);
KQCORE_API void _KQLogging_Stop();
// An application message.
KQCORE_API void _KQLogging_Log(KQLogLevel level, const char* message);
KQCORE_API void _KQLogging_RegisterCallback(int (*callback)(char*));

KQCORE_API void _KQLogState_Delete(KQLoggingState* state);
KQCORE_API void _KQLogState_Save(KQLoggingState* state, char* path);
KQCORE_API char* _KQLogState_GetLogPath(KQLoggingState* state);
KQCORE_API unsigned char _KQLogState_GetAppendMode(KQLoggingState* state);
KQCORE_API KQLogLevel _KQLogState_GetLogLevel(KQLoggingState* state);
KQCORE_API int _KQLogState_GetLogFilter(KQLoggingState* state);
KQCORE_API KQLogFormat _KQLogState_GetLogFormat(KQLoggingState* state);
KQCORE_API long _KQLogState_GetMaxLogSize(KQLoggingState* state);
KQCORE_API int _KQLogState_GetMaxOverflows(KQLoggingState* state);
KQCORE_API unsigned char _KQLogState_GetDisableCallback(KQLoggingState* state);
KQCORE_API int _KQLogState_GetPollInterval(KQLoggingState* state);
KQCORE_API void _KQLogState_SetLogPath(KQLoggingState* state, char* path);
// Also turns keep-existing off.
KQCORE_API void _KQLogState_SetAppendMode(KQLoggingState* state, unsigned char append);
KQCORE_API void _KQLogState_SetLogLevel(KQLoggingState* state, KQLogLevel level);
KQCORE_API void _KQLogState_SetLogFilter(KQLoggingState* state, int mask);
KQCORE_API void _KQLogState_SetLogFormat(KQLoggingState* state, KQLogFormat format);
KQCORE_API void _KQLogState_SetDisableCallback(KQLoggingState* state, unsigned char disable);
KQCORE_API void _KQLogState_SetPollInterval(KQLoggingState* state, int minutes);
KQCORE_API void _KQLogState_SetMaxOverflows(KQLoggingState* state, int count);
KQCORE_API void _KQLogState_SetMaxLogSize(KQLoggingState* state, long kilobytes);

#endif
