/*
 * The pool family of the core's flat functions: the calling thread's last
 * error, component versions, the cluster time, a cluster's capabilities and
 * the profile's required metadata of an open pool.
 *
 * The functions follow the frame of KQAPIFrame: checks raise
 * KQWrongReferenceException for a null pool and KQParameterException for
 * bad texts and output parameters, text getters deliver in the caller's
 * units and zero the caller's length values on failure, success clears the
 * calling thread's last error. The last-error functions themselves leave it
 * alone (SetLastError replaces it).
 *
 * Thread-safety: any thread may call them; the last error is per thread.
 * They take no lock beyond those of the pool and its clusters.
 */
#ifndef KQPOOLAPI_H
#define KQPOOLAPI_H

#include "KQAPITypes.h"
#include "KQCoreExport.h"
#include "KQErrorInfo.h"

class KQPool;

// A new pool on the storage system of connectionString (KQParameterException
// "Connection string is NULL" / "Connection string is invalid"), with the
// profile's required metadata loaded from its profile clip. A failure closes
// the pool again and carries the trace "_KQPool_Open(<connection string with
// its secrets masked>)".
KQCORE_API KQPool* _KQPool_Open(const char* connectionString, unsigned char xam);
KQCORE_API KQPool* _KQPool_Open(const char* connectionString);
// Closes a non-null pool (its "KQPool still in use" passes on untraced);
// once no pool and no monitor is open, the connection lists that hold no
// connection go.
KQCORE_API void _KQPool_Close(KQPool* pool);
// Loads the required metadata of the pool's profile clip into the pool. A
// pool without a profile clip, or one whose clip cannot be read, keeps what
// it has; only a failure to ask for the clip's id that is not the cluster's
// answer passes on.
KQCORE_API void process_profile_metadata(KQPool* pool);
// Copies the clip id stored in the profile clip's "profile.clip" item, with
// its terminator, into buffer, which must hold 65 bytes (a stored text longer
// than a clip id raises KQOutOfBoundsException, buffer untouched).
// KQProfileClipIDNotFoundException when the item is empty; the cluster's
// -10157 when the pool has no profile clip.
KQCORE_API void _KQPool_GetClipID(KQPool* pool, char* buffer);

// Sets (value not null) or removes one item of the profile's required
// metadata in the profile clip ("ProfileClip", made with the pool's fixed
// retention maximum when the pool has none) and makes the newly written clip
// the pool's profile clip. Names and values longer than the attribute limit
// raise KQOutOfBoundsException, names that are no XML name
// KQInvalidNameException; these checks follow the lookup of the clip.
KQCORE_API void _KQPoolClip_SetAttribute(KQPool* pool, const char* name, const char* value);
// Stores clipID (a content address, or empty) as the profile clip's
// "profile.clip" item and makes the newly written clip the pool's profile
// clip. Failures of the profile-clip work other than the cluster's protocol,
// authentication and version failures become KQProfileClipIDWriteException.
KQCORE_API void _KQPool_SetClipID(KQPool* pool, const char* clipID);

// A non-null pool hands name and secret to its clusters; a null pool does
// nothing. Errors pass on untraced and the last error is left alone.
KQCORE_API void _KQPool_Authenticate(KQPool* pool, const char* name, const char* secret);

// The calling thread's last error code, 0 for none,
// KQ_UNABLE_TO_GET_LAST_ERROR when the per-thread store cannot be set up.
KQCORE_API int _KQPool_GetLastError();
// Copies the calling thread's record into info (zeroes for none; a null info
// is ignored). The texts stay the thread's and live until its last error
// changes.
KQCORE_API void _KQPool_GetLastErrorInfo(KQErrorInfo* info);
// 0 clears the calling thread's last error; another code becomes it, with
// system error -1 and the trace "KQPool_SetLastError(<code>)". Never fails.
KQCORE_API void _KQPool_SetLastError(int code);

// The version text of a component (1 the core, 3 the outside digest
// libraries).
KQCORE_API void _KQPool_GetComponentVersion(int component, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
// The primary cluster's time as text.
KQCORE_API void _KQPool_GetClusterTime(KQPool* pool, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);

// The attribute of a capability of the primary cluster (names of 1 to 63
// bytes); KQAttrNotFoundException when the cluster does not list it.
KQCORE_API void _KQPool_GetCapabilityHelper(KQPool* pool, const char* name, const char* attribute, int size,
                                            char* buffer, int* ioLen, RETURN_DATA_TYPE type);
// The same with every text in Latin-1; *ioLen is the buffer's size in and
// the value's length in characters out.
KQCORE_API void _KQPool_GetCapability(KQPool* pool, const char* name, const char* attribute, char* buffer, int* ioLen);
// Whether the primary cluster allows profile metadata (capability
// "profile-metadata", attribute "allowed", "true"); its errors pass on.
KQCORE_API unsigned char supports_pdm(KQPool* pool);

// Name and value of the profile's required-metadata item at index, both
// delivered in type's unit; KQNotAllowedException where profile metadata is
// not allowed, KQOutOfBoundsException "Attribute index is invalid" outside
// the pool's items.
KQCORE_API void _KQPoolClip_GetIndexAttribute(KQPool* pool, int index, int nameSize, char* nameBuffer, int* nameLen,
                                              int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type);

#endif
