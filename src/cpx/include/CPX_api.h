/*
 * CPX_api: the C entry points of the credential-profile module
 * libCPX_module64.so, which the core loads by name and binds with the dynamic
 * loader. A profile is made from one cluster string of a connection string
 * (an address, optionally "?" and profile data: "name=", "secret=",
 * "b64secret=", "path=" elements or a profile file path) and is named by a
 * reference until CPX_Close.
 *
 * Every entry point answers with one of the CPX_STATUS_* values and never
 * throws. Buffer-returning entry points take the buffer's size in *length and
 * return the answer's size there; on CPX_STATUS_BUFFER_TOO_SMALL *length holds
 * the size needed. A text answer counts its terminating NUL; a credential
 * answer is bytes and counts exactly its bytes.
 *
 * Thread-safety: none. The module keeps one process-wide profile table without
 * a lock; callers must serialise every call into the module.
 */
#ifndef CPX_API_H
#define CPX_API_H

#include <stddef.h>

#define CPX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CPX_STATUS_OK = 0,
  // Memory ran out, the profile file could not be read, or a required
  // argument (out pointer, credential id) is NULL.
  CPX_STATUS_FAILED = 1,
  // No profile file and the inline data lack a user name or a secret; for
  // CPX_Delete: no profile file, or it could not be deleted.
  CPX_STATUS_NO_CREDENTIALS = 3,
  // The profile file is missing, not readable or could not be written; for
  // CPX_Delete: access denied.
  CPX_STATUS_NO_PROFILE_FILE = 4,
  CPX_STATUS_UNKNOWN_REFERENCE = 5,
  CPX_STATUS_BUFFER_TOO_SMALL = 6,
  CPX_STATUS_NO_CONNECTION_STRING = 7,
  CPX_STATUS_NO_SUCH_KEY = 8,
  // No profile file and no inline user name (or secret) to answer with.
  CPX_STATUS_NOTHING_INLINE = 9
};

// The key type under which the core keeps per-cluster keys (the id is the
// cluster address) and the credential id of a cluster secret.
#define CPX_KEY_TYPE_CLUSTER "cluster"
#define CPX_CLUSTER_SECRET_ID "jfc3.miaegs"

// Makes a profile for one cluster string and loads its credentials; *reference
// is 0 unless the status is CPX_STATUS_OK. A profile without credentials
// (CPX_STATUS_NO_CREDENTIALS from loading) is kept and answers CPX_STATUS_OK.
CPX_API long CPX_Initialize(const char* connection, long* reference);
// Like CPX_Initialize, but the profile file may not exist yet; CPX_Update
// creates it.
CPX_API long CPX_Create(const char* connection, long* reference);
CPX_API long CPX_Close(long reference);

CPX_API long CPX_GetVersion(long reference, char* buffer, size_t* length);
CPX_API long CPX_GetAddress(long reference, char* buffer, size_t* length);
// type and id NULL: the default key.
CPX_API long CPX_GetUserName(long reference, const char* type, const char* id, char* buffer, size_t* length);
// Copies the credential's bytes, not terminated, except that an inline secret
// is followed by a NUL (the buffer must hold it, *length excludes it). A key
// without that credential answers CPX_STATUS_OK with *length 0.
CPX_API long CPX_GetCredential(long reference, const char* type, const char* id, const char* credentialId, char* buffer,
                               size_t* length);

// Splits a connection string into one string per cluster. *list receives an
// array (NULL-terminated, *count strings) that the caller releases with
// CPX_FreeProfileClusterStrings, also after a failure.
CPX_API int CPX_GetProfileClusters(const char* connection, char*** list, int* count);
// Frees the first count strings and the array, and sets *list to NULL.
CPX_API void CPX_FreeProfileClusterStrings(char*** list, int count);

// Edits stay in memory until CPX_Update.
CPX_API long CPX_AddUserName(long reference, const char* type, const char* id, const char* name);
// NULL data or size 0 empties the credential.
CPX_API long CPX_AddCredential(long reference, const char* type, const char* id, const char* credentialId,
                               const char* data, size_t size);
CPX_API long CPX_DeleteAccessInfo(long reference, const char* type, const char* id);
// Writes the profile file (owner-only permissions), replacing it as a whole.
CPX_API long CPX_Update(long reference);
CPX_API long CPX_Delete(long reference);

#ifdef __cplusplus
}
#endif

#endif
