/*
 * The clip metadata family of the core's flat functions: a clip's name and
 * creation date, its description items, its retention period and class,
 * its event-based retention, its holds and its mutable attributes.
 *
 * The functions follow the frame of KQAPIFrame: a null clip or class raises
 * KQWrongReferenceException, bad texts and output parameters
 * KQParameterException (an item over the attribute limit
 * KQOutOfBoundsException); the text getters deliver UTF-8 into the caller's
 * buffer, report the whole length in the caller's units and zero the
 * caller's length values on failure, with a trace line naming the function.
 * The functions that return a value or change retention let the clip's
 * exceptions pass untraced. Success clears the calling thread's last error.
 * The three functions that change holds and mutable attributes never raise:
 * a failure, with its trace line, becomes the calling thread's last error,
 * and debug logging shows a Start and an End line around the work.
 *
 * Ownership: every handle stays the caller's; nothing is handed out.
 *
 * Thread-safety: any thread may call them; the last error is per thread.
 * They take no lock beyond the clip's own.
 */
#ifndef KQCLIPMETADATAAPI_H
#define KQCLIPMETADATAAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"

class KQClip;
class KQRetentionClass;
class KQRetentionClassContext;

// ---- Name, date and description items ---------------------------------------------------

KQCORE_API void _KQClip_GetName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
KQCORE_API void _KQClip_SetName(KQClip* clip, char const* name);
KQCORE_API void _KQClip_GetCreationDate(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
// Custom, standard and profile items together.
KQCORE_API int _KQClip_GetNumDescriptionAttributes(KQClip* clip);
// The name and value of the index-th item in document order;
// KQAttrNotFoundException past the last one.
KQCORE_API void _KQClip_GetDescriptionAttributeIndex(KQClip* clip, int index, int nameSize, char* nameBuffer,
                                                     int* nameLen, int valueSize, char* valueBuffer, int* valueLen,
                                                     RETURN_DATA_TYPE type);
// The first item of that name among the custom, then the standard, then the
// profile items; KQAttrNotFoundException when none.
KQCORE_API void _KQClip_GetDescriptionAttribute(KQClip* clip, char const* name, int size, char* buffer, int* ioLen,
                                                RETURN_DATA_TYPE type);
// Sets or removes a custom item only; the standard items stay as they are.
KQCORE_API void _KQClip_SetDescriptionAttribute(KQClip* clip, char const* name, char const* value);
KQCORE_API void _KQClip_RemoveDescriptionAttribute(KQClip* clip, char const* name);

// ---- Retention period and class ------------------------------------------------------------

// Seconds; -1 without end, -2 the pool's default.
KQCORE_API long _KQClip_GetRetentionPeriod(KQClip* clip);
KQCORE_API void _KQClip_SetRetentionPeriod(KQClip* clip, long period);
KQCORE_API void _KQClip_SetRetentionClass(KQClip* clip, KQRetentionClass* retentionClass);
KQCORE_API void _KQClip_UpdateRetentionClass(KQClip* clip, char const* className);
KQCORE_API void _KQClip_RemoveRetentionClass(KQClip* clip);
// The empty text for a clip without class.
KQCORE_API void _KQClip_GetRetentionClassName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
// 1 when the clip's class is one of the context's, 0 for an empty class
// name; KQAttrNotFoundException for a clip without class item.
KQCORE_API unsigned char _KQClip_ValidateRetentionClass(KQRetentionClassContext* context, KQClip* clip);

// ---- Event-based retention -------------------------------------------------------------------

KQCORE_API void _KQClip_EnableEBRWithPeriod(KQClip* clip, long period);
KQCORE_API void _KQClip_EnableEBRWithClass(KQClip* clip, KQRetentionClass* retentionClass);
KQCORE_API void _KQClip_TriggerEBREvent(KQClip* clip);
KQCORE_API void _KQClip_TriggerEBREventWithPeriod(KQClip* clip, long period);
KQCORE_API void _KQClip_TriggerEBREventWithClass(KQClip* clip, KQRetentionClass* retentionClass);
KQCORE_API unsigned char _KQClip_IsEBREnabled(KQClip* clip);
KQCORE_API long _KQClip_GetEBRPeriod(KQClip* clip);
// The empty text for a clip without class.
KQCORE_API void _KQClip_GetEBRClassName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
// The event time in whole seconds as text, bounded by both size and *ioLen
// and reported in bytes; the empty text with *ioLen 1 for a clip that was
// never triggered.
KQCORE_API void _KQClip_GetEBREventTime(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);

// ---- Holds and mutable attributes ------------------------------------------------------------

// 1 while at least one hold is in place.
KQCORE_API unsigned char _KQClip_GetRetentionHold(KQClip* clip);
// Places (set 1) or releases (any other value) the hold holdId, an ID of at
// most 64 bytes without "|". Failures go to the last error only.
KQCORE_API void _KQClip_SetRetentionHold(KQClip* clip, unsigned char set, char const* holdId);
// Names under "vclipdescription.retention." are refused. Failures go to the
// last error only.
KQCORE_API void _KQClip_SetMutableAttribute(KQClip* clip, char const* name, char const* value);
KQCORE_API void _KQClip_DeleteMutableAttribute(KQClip* clip, char const* name);
// The empty text for a missing attribute; of the reserved names only the
// hold list "vclipdescription.retention.hold" may be read.
KQCORE_API void _KQClip_GetMutableAttribute(KQClip* clip, char const* name, int size, char* buffer, int* ioLen,
                                            RETURN_DATA_TYPE type);

#endif
