// A stand-in credential module for the binding's and the cloud factory's
// tests. Built in variants: with or without CPX_Close,
// CPX_GetProfileClusters and CPX_FreeProfileClusterStrings. A cluster string
// holding "fail" does not open (status 4). A profile's address is its
// cluster string up to any '?'; one holding "status=N" answers the address
// request with status N instead, having written a decoy address that must
// not be used. FakeCPX_* tell the test what the binding did.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

long sNextReference = 500;
std::vector<long> sOpened;
std::vector<long> sClosed;
std::vector<std::string> sInitialized;
std::map<long, std::string> sProfiles;
const char kStatusKey[] = "status=";
const char kDecoyAddress[] = "127.0.0.1:1";

long answerText(const char* text, char* buffer, size_t* length) {
  const size_t needed = strlen(text) + 1;
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return 6;
  }
  memcpy(buffer, text, needed);
  *length = needed;
  return 0;
}

}  // namespace

FAKE_API long CPX_Initialize(const char* connection, long* reference) {
  sInitialized.push_back(connection);
  if (strstr(connection, "fail") != nullptr) {
    *reference = 0;
    return 4;
  }
  *reference = ++sNextReference;
  sOpened.push_back(*reference);
  sProfiles[*reference] = connection;
  return 0;
}

FAKE_API long CPX_GetUserName(long, const char*, const char*, char* buffer, size_t* length) {
  return answerText("fake-user", buffer, length);
}

FAKE_API long CPX_GetCredential(long, const char*, const char*, const char*, char* buffer, size_t* length) {
  return answerText("fake-secret", buffer, length);
}

FAKE_API long CPX_GetAddress(long reference, char* buffer, size_t* length) {
  const std::string& profile = sProfiles[reference];
  const size_t status = profile.find(kStatusKey);
  if (status != std::string::npos) {
    answerText(kDecoyAddress, buffer, length);
    return strtol(profile.c_str() + status + strlen(kStatusKey), nullptr, 10);
  }
  return answerText(profile.substr(0, profile.find('?')).c_str(), buffer, length);
}

#ifndef KQ_FAKE_WITHOUT_CLOSE
FAKE_API long CPX_Close(long reference) {
  sClosed.push_back(reference);
  return 0;
}
#endif

#ifdef KQ_FAKE_WITH_SPLIT
// Splits at every ','.
FAKE_API int CPX_GetProfileClusters(const char* connection, char*** list, int* count) {
  std::vector<std::string> pieces;
  std::string text(connection);
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  pieces.push_back(text.substr(start));
  *list = static_cast<char**>(calloc(pieces.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < pieces.size(); ++i) (*list)[i] = strdup(pieces[i].c_str());
  *count = static_cast<int>(pieces.size());
  return 0;
}
#endif

#ifdef KQ_FAKE_WITH_FREE
FAKE_API void CPX_FreeProfileClusterStrings(char*** list, int count) {
  for (int i = 0; i < count; ++i) free((*list)[i]);
  free(*list);
  *list = nullptr;
}
#endif

FAKE_API int FakeCPX_ClosedCount() { return static_cast<int>(sClosed.size()); }
FAKE_API long FakeCPX_Closed(int index) { return sClosed[static_cast<size_t>(index)]; }
FAKE_API long FakeCPX_Opened(int index) { return sOpened[static_cast<size_t>(index)]; }
FAKE_API int FakeCPX_InitializedCount() { return static_cast<int>(sInitialized.size()); }
FAKE_API const char* FakeCPX_Initialized(int index) { return sInitialized[static_cast<size_t>(index)].c_str(); }
