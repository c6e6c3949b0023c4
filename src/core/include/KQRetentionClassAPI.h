/*
 * The pool's retention classes as flat functions of the core: the list read
 * from the pool's primary cluster, the walk over it and each class's name
 * and period.
 *
 * Ownership: the list from _KQPool_GetRetentionClassContext and every class a
 * walk or lookup returns are new objects of the caller's, released with
 * _KQRetentionClassContext_Close and _KQRetentionClass_Close (each ignores a
 * null handle). A null handle to any other function raises
 * KQWrongReferenceException ("Pool reference is NULL", "Retention class
 * context reference is NULL", "Class reference is NULL" for the name,
 * "Retention class reference is NULL" for the period).
 *
 * Every function clears the calling thread's last error on success;
 * _KQRetentionClassContext_GetNamedClass and _KQRetentionClass_GetName add a
 * trace line naming the call to a failure.
 *
 * Thread-safety: a list and a class are used by one thread at a time.
 */
#ifndef KQRETENTIONCLASSAPI_H
#define KQRETENTIONCLASSAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"

class KQPool;
class KQRetentionClass;
class KQRetentionClassContext;

KQCORE_API KQRetentionClassContext* _KQPool_GetRetentionClassContext(KQPool* pool);
// Null at the end of the walk or for an empty list.
KQCORE_API KQRetentionClass* _KQRetentionClassContext_GetFirstClass(KQRetentionClassContext* classes);
KQCORE_API KQRetentionClass* _KQRetentionClassContext_GetLastClass(KQRetentionClassContext* classes);
KQCORE_API KQRetentionClass* _KQRetentionClassContext_GetNextClass(KQRetentionClassContext* classes);
KQCORE_API KQRetentionClass* _KQRetentionClassContext_GetPreviousClass(KQRetentionClassContext* classes);
KQCORE_API int _KQRetentionClassContext_GetNumClasses(KQRetentionClassContext* classes);
// A null name: KQParameterException; an unlisted one: KQInvalidNameException
// "The class <name> does not exist".
KQCORE_API KQRetentionClass* _KQRetentionClassContext_GetNamedClass(KQRetentionClassContext* classes, const char* name);
KQCORE_API void _KQRetentionClassContext_Close(KQRetentionClassContext* classes);
// The class name by the text convention of the internal API.
KQCORE_API void _KQRetentionClass_GetName(KQRetentionClass* retentionClass, int size, char* name, int* ioLen,
                                          RETURN_DATA_TYPE type);
// The period in seconds.
KQCORE_API long _KQRetentionClass_GetPeriod(KQRetentionClass* retentionClass);
KQCORE_API void _KQRetentionClass_Close(KQRetentionClass* retentionClass);

#endif
