/*
 * CPX_module: the process-wide table of credential profiles, each named by a
 * reference, and the splitting of a connection string into one string per
 * cluster. The C and Java entry points are thin layers over the one instance
 * `module`.
 *
 * Members answer with a CPX_STATUS_* value and never throw. Not thread-safe:
 * callers serialise every call (the core holds a class-wide mutex).
 */
#ifndef CPX_MODULE_H
#define CPX_MODULE_H

#include <cstddef>

class CPX_profile;

class CPX_module {
public:
  CPX_module();
  ~CPX_module();

  CPX_module(const CPX_module&) = delete;
  CPX_module& operator=(const CPX_module&) = delete;

  // A profile for one cluster string, kept when it loads or only lacks
  // credentials; *reference is 0 unless the status is CPX_STATUS_OK.
  int loadProfile(const char* connection, long* reference);
  // A profile whose file may not exist yet; kept whatever loading gives.
  int createProfile(const char* connection, long* reference);
  int closeProfile(long reference);

  int getVersion(long reference, char* buffer, size_t* length) const;
  int getAddress(long reference, char* buffer, size_t* length) const;
  int getUserName(long reference, const char* type, const char* id, char* buffer, size_t* length) const;
  int getCredential(long reference, const char* type, const char* id, const char* credentialId, char* buffer,
                    size_t* length) const;
  int addUserName(long reference, const char* type, const char* id, const char* name);
  int addCredential(long reference, const char* type, const char* id, const char* credentialId,
                    const unsigned char* data, size_t size);
  int deleteAccessInfo(long reference, const char* type, const char* id);
  int updateProfile(long reference) const;
  int deleteProfile(long reference) const;

  // *list receives a kq_malloc'd, NULL-terminated array of *count kq_malloc'd
  // strings, also the part made before a failure; the caller releases it with
  // freeProfileClusterStrings.
  static int getProfileClusters(const char* connection, char*** list, int* count);
  static void freeProfileClusterStrings(char*** list, int count);

private:
  int newProfile(const char* connection, long* reference);
  int getProfileIndex(long reference) const;
  CPX_profile* findProfile(long reference) const;

  long mNextReference;
  long mCount;
  CPX_profile** mProfiles;
};

// Frees the first count strings and the array, and sets *list to NULL.
void freeArray(char*** list, int count);

extern CPX_module module;

#endif
