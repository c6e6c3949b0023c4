// The profile table and the connection-string splitter.
#include "CPX_module.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CPX_api.h"
#include "CPX_profile.h"
#include "kq_os.h"

namespace {

// References handed out by newProfile start at this value and count up from there, one per profile
// made.
const long kFirstReference = 72962;
// The splitter's array grows by this many entries at a time.
const int kClusterListGrowth = 10;
// A cluster string's address ends at the first of these: a "," before the
// next address, or the "?" before its profile data.
const char kAddressEnds[] = ",?";

const char* const kProfileKeys[] = {profile_element_id1, profile_element_id2, profile_element_id4, profile_element_id3};

// Whether the "," at comma belongs to the profile data: one of the keys
// begins right after it, counting each key only at its first occurrence in
// text.
bool commaBelongsToData(const char* text, const char* comma) {
  for (const char* key : kProfileKeys) {
    if (strstr(text, key) == comma + 1) return true;
  }
  return false;
}

// The end of the profile data after question: the "," that ends it, or the
// end of the string. Key occurrences count from searchStart, then from just
// after each "," that belonged to the data.
const char* profileDataEnd(const char* searchStart, const char* question) {
  const char* text = searchStart;
  const char* from = question;
  for (;;) {
    // Example: for "?D1,KD2,h2", where K is one of kProfileKeys, the first comma is followed by a
    // key and stays inside the data; the second is not, so the data ends there and "h2" starts the
    // next address.
    const char* comma = strstr(from, profile_element_separator);
    if (!comma) return from + strlen(from);
    if (!commaBelongsToData(text, comma)) return comma;
    // Moving text past the accepted comma lets the same key be found again at a later comma.
    text = comma + 1;
    from = comma + 1;
  }
}

// Appends a copy of length bytes to the NULL-terminated array.
bool appendCluster(char*** list, int* count, int* capacity, const char* text, size_t length) {
  // The +1 keeps a slot for the NULL terminator. With capacity 0 the first call grows to 10
  // entries; with 9 strings stored, appending the tenth grows it to 20.
  if (*count + 1 >= *capacity) {
    const size_t grownSize = sizeof(char*) * static_cast<size_t>(*capacity + kClusterListGrowth);
    char** grown = static_cast<char**>(kq_realloc(*list, grownSize));
    // On success the array is terminated at once at its current count, so it stays NULL-terminated
    // even if the copy below fails and the caller frees the array.
    if (!grown) return false;
    *list = grown;
    (*list)[*count] = nullptr;
    *capacity += kClusterListGrowth;
  }
  char* copy = static_cast<char*>(kq_malloc(length + 1));
  if (!copy) return false;
  memcpy(copy, text, length);
  copy[length] = '\0';
  (*list)[(*count)++] = copy;
  (*list)[*count] = nullptr;
  return true;
}

// Appends length bytes of profile data to a cluster string of the array.
bool extendCluster(char** entry, const char* data, size_t length) {
  // The entry is a NUL-terminated copy made by appendCluster, so strlen gives its current length;
  // the data goes after it and is terminated again.
  const size_t size = strlen(*entry);
  char* grown = static_cast<char*>(kq_realloc(*entry, size + length + 1));
  if (!grown) return false;
  memcpy(grown + size, data, length);
  grown[size + length] = '\0';
  *entry = grown;
  return true;
}

// Walks the string address by address. An address followed by "," or the end is stored as it is;
// one followed by "?" is stored together with its profile data, and that data is then appended to
// each earlier address still waiting. Example: "h1,h2?D,h3" stores "h1", then "h2?D", extends "h1"
// to "h1?D", and finally stores "h3" without data.
int parseStringOnIPs(const char* connection, char*** list, int* count) {
  int capacity = 0;
  // Addresses without profile data of their own since the last one with
  // data: they receive a copy of the next one's.
  int firstPending = 0;
  const char* position = connection;
  for (;;) {
    const size_t length = strcspn(position, kAddressEnds);
    const char* stop = position + length;
    if (*stop != '?') {
      if (!appendCluster(list, count, &capacity, position, length)) return CPX_STATUS_FAILED;
      if (*stop == '\0') return CPX_STATUS_OK;
      position = stop + 1;
      continue;
    }
    // end is where this cluster string stops: the data runs on past commas followed by a key, and
    // the next address starts after end.
    const char* end = profileDataEnd(position, stop);
    if (!appendCluster(list, count, &capacity, position, static_cast<size_t>(end - position))) {
      return CPX_STATUS_FAILED;
    }
    // The data given to waiting addresses starts at the "?" itself, so each of them gets "?"
    // followed by the same data.
    const char* dataEnd = profileDataEnd(stop, stop);
    for (int i = firstPending; i < *count - 1; ++i) {
      if (!extendCluster(&(*list)[i], stop, static_cast<size_t>(dataEnd - stop))) return CPX_STATUS_FAILED;
    }
    // Addresses appended after this point wait for the next cluster that has a "?".
    firstPending = *count;
    if (*end == '\0') return CPX_STATUS_OK;
    position = end + 1;
  }
}

}  // namespace

// The single instance used by the entry points; its destructor deletes every profile still open
// when static objects are destroyed.
CPX_module module;

// Does nothing for a NULL list or array, which is how getProfileClusters leaves them when it fails
// early.
void freeArray(char*** list, int count) {
  if (!list || !*list) return;
  for (int i = 0; i < count; ++i) kq_free((*list)[i]);
  kq_free(*list);
  *list = nullptr;
}

CPX_module::CPX_module() : mNextReference(kFirstReference), mCount(0), mProfiles(nullptr) {}

// Profiles come from new in CPX_profile::make and the pointer array from kq_realloc, so each
// profile is deleted and the array is kq_free'd.
CPX_module::~CPX_module() {
  for (long i = 0; i < mCount; ++i) delete mProfiles[i];
  kq_free(mProfiles);
}

int CPX_module::newProfile(const char* connection, long* reference) {
  // Without a place for the reference nothing is made; otherwise the reference starts at 0, so
  // every failure below leaves it 0.
  if (!reference) return CPX_STATUS_FAILED;
  *reference = 0;
  if (!connection) return CPX_STATUS_NO_CONNECTION_STRING;
  // 0 is the reference for no profile, so a counter that wrapped to 0 hands out 1 instead.
  const long taken = mNextReference == 0 ? 1 : mNextReference;
  // Wraps instead of overflowing; 0 is skipped when taken.
  mNextReference = static_cast<long>(static_cast<unsigned long>(taken) + 1);

  CPX_profile* profile = nullptr;
  const int status = CPX_profile::make(taken, connection, &profile);
  if (status != CPX_STATUS_OK) return status;
  // The array grows by exactly one slot per profile. On failure the old array and count stay in
  // use and the new profile is deleted.
  CPX_profile** grown =
      static_cast<CPX_profile**>(kq_realloc(mProfiles, sizeof(CPX_profile*) * static_cast<size_t>(mCount + 1)));
  if (!grown) {
    delete profile;
    return CPX_STATUS_FAILED;
  }
  mProfiles = grown;
  mProfiles[mCount++] = profile;
  *reference = taken;
  return CPX_STATUS_OK;
}

int CPX_module::loadProfile(const char* connection, long* reference) {
  const int made = newProfile(connection, reference);
  if (made != CPX_STATUS_OK) return made;
  // newProfile has just appended this reference, so findProfile cannot return NULL here.
  const int status = findProfile(*reference)->load();
  // A profile that only lacks credentials is kept for its address; any other load failure closes
  // it and clears the reference.
  if (status == CPX_STATUS_OK || status == CPX_STATUS_NO_CREDENTIALS) return CPX_STATUS_OK;
  closeProfile(*reference);
  *reference = 0;
  return status;
}

int CPX_module::createProfile(const char* connection, long* reference) {
  const int made = newProfile(connection, reference);
  if (made != CPX_STATUS_OK) return made;
  const int status = findProfile(*reference)->load();
  // Unlike loadProfile, the profile stays open and *reference stays set whatever load returns. A
  // missing file counts as success, so the profile can be filled and then saved with
  // updateProfile.
  return status == CPX_STATUS_NO_PROFILE_FILE ? CPX_STATUS_OK : status;
}

int CPX_module::getProfileIndex(long reference) const {
  for (long i = 0; i < mCount; ++i) {
    if (mProfiles[i]->reference() == reference) return static_cast<int>(i);
  }
  return -1;
}

CPX_profile* CPX_module::findProfile(long reference) const {
  const int index = getProfileIndex(reference);
  return index < 0 ? nullptr : mProfiles[index];
}

int CPX_module::closeProfile(long reference) {
  const int index = getProfileIndex(reference);
  if (index < 0) return CPX_STATUS_UNKNOWN_REFERENCE;
  delete mProfiles[index];
  // Shifts the later pointers down one slot. The array is not shrunk; the next newProfile
  // reallocates it to the new count plus one.
  memmove(&mProfiles[index], &mProfiles[index + 1], sizeof(CPX_profile*) * static_cast<size_t>(mCount - index - 1));
  --mCount;
  return CPX_STATUS_OK;
}

int CPX_module::getVersion(long reference, char* buffer, size_t* length) const {
  const CPX_profile* profile = findProfile(reference);
  // Each accessor below looks the profile up by reference and answers CPX_STATUS_UNKNOWN_REFERENCE
  // for one that is closed or was never issued.
  return profile ? profile->getVersion(buffer, length) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::getAddress(long reference, char* buffer, size_t* length) const {
  const CPX_profile* profile = findProfile(reference);
  return profile ? profile->getAddress(buffer, length) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::getUserName(long reference, const char* type, const char* id, char* buffer, size_t* length) const {
  const CPX_profile* profile = findProfile(reference);
  return profile ? profile->getUserName(type, id, buffer, length) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::getCredential(long reference, const char* type, const char* id, const char* credentialId, char* buffer,
                              size_t* length) const {
  const CPX_profile* profile = findProfile(reference);
  return profile ? profile->getCredential(type, id, credentialId, buffer, length) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::addUserName(long reference, const char* type, const char* id, const char* name) {
  CPX_profile* profile = findProfile(reference);
  return profile ? profile->setUserName(type, id, name) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::addCredential(long reference, const char* type, const char* id, const char* credentialId,
                              const unsigned char* data, size_t size) {
  CPX_profile* profile = findProfile(reference);
  return profile ? profile->setCredential(type, id, credentialId, data, size) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::deleteAccessInfo(long reference, const char* type, const char* id) {
  CPX_profile* profile = findProfile(reference);
  return profile ? profile->deleteAccessInfo(type, id) : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::updateProfile(long reference) const {
  const CPX_profile* profile = findProfile(reference);
  return profile ? profile->update() : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::deleteProfile(long reference) const {
  const CPX_profile* profile = findProfile(reference);
  return profile ? profile->remove() : CPX_STATUS_UNKNOWN_REFERENCE;
}

int CPX_module::getProfileClusters(const char* connection, char*** list, int* count) {
  // Without list or count there is nowhere to answer. Otherwise both are reset first, so the
  // caller can free the result after any status.
  if (!list || !count) return CPX_STATUS_FAILED;
  *list = nullptr;
  *count = 0;
  if (!connection) return CPX_STATUS_NO_CONNECTION_STRING;
  return parseStringOnIPs(connection, list, count);
}

void CPX_module::freeProfileClusterStrings(char*** list, int count) { freeArray(list, count); }
