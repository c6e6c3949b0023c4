// The C entry points: each asks the profile table and returns its status.
#include "CPX_api.h"

#include "CPX_module.h"

extern "C" {

long CPX_Initialize(const char* connection, long* reference) { return module.loadProfile(connection, reference); }

long CPX_Create(const char* connection, long* reference) { return module.createProfile(connection, reference); }

long CPX_Close(long reference) { return module.closeProfile(reference); }

// length carries the buffer's size in, as the JNI callers set it before the call, and the answer's
// length back; the same holds for the getters below.
long CPX_GetVersion(long reference, char* buffer, size_t* length) {
  return module.getVersion(reference, buffer, length);
}

long CPX_GetAddress(long reference, char* buffer, size_t* length) {
  return module.getAddress(reference, buffer, length);
}

// The JNI callers pass type CPX_KEY_TYPE_CLUSTER with a cluster address as id, or null for both to
// use the default key.
long CPX_GetUserName(long reference, const char* type, const char* id, char* buffer, size_t* length) {
  return module.getUserName(reference, type, id, buffer, length);
}

long CPX_GetCredential(long reference, const char* type, const char* id, const char* credentialId, char* buffer,
                       size_t* length) {
  return module.getCredential(reference, type, id, credentialId, buffer, length);
}

// Static, unlike its neighbours: it takes the connection string rather than a profile reference,
// and returns an int status.
int CPX_GetProfileClusters(const char* connection, char*** list, int* count) {
  return CPX_module::getProfileClusters(connection, list, count);
}

// list and count are those that CPX_GetProfileClusters filled in.
void CPX_FreeProfileClusterStrings(char*** list, int count) { CPX_module::freeProfileClusterStrings(list, count); }

long CPX_AddUserName(long reference, const char* type, const char* id, const char* name) {
  return module.addUserName(reference, type, id, name);
}

long CPX_AddCredential(long reference, const char* type, const char* id, const char* credentialId, const char* data,
                       size_t size) {
  // Only the pointer's type changes; size is passed on as given, so the caller sets how many bytes
  // of data count.
  return module.addCredential(reference, type, id, credentialId, reinterpret_cast<const unsigned char*>(data), size);
}

long CPX_DeleteAccessInfo(long reference, const char* type, const char* id) {
  return module.deleteAccessInfo(reference, type, id);
}

long CPX_Update(long reference) { return module.updateProfile(reference); }

long CPX_Delete(long reference) { return module.deleteProfile(reference); }

}  // extern "C"
