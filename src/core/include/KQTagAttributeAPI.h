/*
 * The tag attribute family of the core's flat functions: a tag's text, long,
 * boolean and double attributes, attributes by index, their number, their
 * removal, and the tag's name.
 *
 * The functions follow the frame of KQAPIFrame: a null tag raises
 * KQWrongReferenceException "Tag reference is NULL", bad names and output
 * parameters KQParameterException (a string attribute over the attribute
 * limit KQOutOfBoundsException); the text getters deliver UTF-8 into the
 * caller's buffer, report the whole length in the caller's units and zero
 * the caller's length values on failure. Every function but
 * _KQTag_GetNumAttributes adds a trace line naming itself to a failure.
 * Success clears the calling thread's last error.
 *
 * Ownership: every handle stays the caller's; nothing is handed out.
 *
 * Thread-safety: any thread may call them; the last error is per thread.
 * Attribute access holds the tag's clip's data mutex.
 */
#ifndef KQTAGATTRIBUTEAPI_H
#define KQTAGATTRIBUTEAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"

class KQTag;

KQCORE_API void _KQTag_GetStringAttribute(KQTag* tag, char const* name, int size, char* buffer, int* ioLen,
                                          RETURN_DATA_TYPE type);
KQCORE_API long _KQTag_GetLongAttribute(KQTag* tag, char const* name);
KQCORE_API unsigned char _KQTag_GetBoolAttribute(KQTag* tag, char const* name);
KQCORE_API double _KQTag_GetDoubleAttribute(KQTag* tag, char const* name);
// The name and value of the index-th attribute; one return data type for
// both texts.
KQCORE_API void _KQTag_GetIndexAttribute(KQTag* tag, int index, int nameSize, char* nameBuffer, int* nameLen,
                                         int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type);
KQCORE_API int _KQTag_GetNumAttributes(KQTag* tag);
// Removing an attribute that is not there succeeds (and marks the clip
// modified).
KQCORE_API void _KQTag_RemoveAttribute(KQTag* tag, char const* name);
// Name and value each at most the attribute limit in bytes.
KQCORE_API void _KQTag_SetStringAttribute(KQTag* tag, char const* name, char const* value);
KQCORE_API void _KQTag_SetLongAttribute(KQTag* tag, char const* name, long value);
KQCORE_API void _KQTag_SetBoolAttribute(KQTag* tag, char const* name, unsigned char value);
// Stored as text: fixed notation without trailing zeros between 0.001 and
// 10000000 (and for 0), "NaN", "+Inf", "-Inf", else exponent notation.
KQCORE_API void _KQTag_SetDoubleAttribute(KQTag* tag, char const* name, double value);
KQCORE_API void _KQTag_GetTagName(KQTag* tag, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);

#endif
