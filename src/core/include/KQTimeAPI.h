/*
 * Time values to the cluster's time text and back, in UTC:
 * "YYYY.MM.DD hh:mm:ss GMT" (23 characters) or, with milliseconds,
 * "YYYY.MM.DD hh:mm:ss.mmm GMT" (27 characters), for 1970 to 9999.
 *
 * The *ToString functions check their arguments (KQParameterException:
 * "ioClusterTimeLen is NULL pointer", "ioClusterTimeLen is invalid",
 * "inClusterTimeMaxLen is invalid", "outClusterTime is NULL pointer",
 * "inOptions is invalid"), then copy the text: with inOptions 0 in whole
 * seconds, with 1 with milliseconds. The copy is bounded by the smaller of
 * *ioClusterTimeLen and inClusterTimeMaxLen, n bytes: at most n - 1
 * characters arrive, the rest of the n bytes is zeroed and the text is
 * always terminated (n = 0 writes nothing). *ioClusterTimeLen is then the
 * whole text's length plus one, in bytes whatever the return data type (the
 * text is ASCII). On failure *ioClusterTimeLen is 0 and the exception
 * carries a trace line of the function.
 *
 * The String* parsers refuse a null text (KQParameterException) and pass
 * KQTime's refusals of a text on, with a trace line.
 *
 * All clear the calling thread's last error on success. Thread-safety: no
 * shared state.
 */
#ifndef KQTIMEAPI_H
#define KQTIMEAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"

// time in milliseconds since 1970 UTC.
KQCORE_API void _KQTime_MillisecondsToString(long time, int inClusterTimeMaxLen, char* outClusterTime,
                                             int* ioClusterTimeLen, RETURN_DATA_TYPE type, int inOptions);
// time in seconds since 1970 UTC.
KQCORE_API void _KQTime_SecondsToString(long time, int inClusterTimeMaxLen, char* outClusterTime, int* ioClusterTimeLen,
                                        RETURN_DATA_TYPE type, int inOptions);
// Milliseconds / seconds since 1970 UTC of a time text.
KQCORE_API long _KQTime_StringToMilliseconds(const char* text);
KQCORE_API long _KQTime_StringToSeconds(const char* text);

#endif
