// libFuzzer entry for the credential module's connection strings: the input,
// as a C text, is split into cluster strings, and a profile is made from
// each one and asked for what its inline data hold. Profile files are never
// read here (a path in the input would name any file of the machine); their
// reading has a harness of its own. The module answers with statuses and
// never throws. Findings besides crashes and sanitizer reports: a list that
// is not terminated where its count says.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "CPX_api.h"
#include "CpxAnswers.h"
#include "CPX_profile.h"
#include "FuzzInput.h"

namespace {

const long kReference = 72962;
void askProfile(const char* cluster) {
  CPX_profile* made = nullptr;
  if (CPX_profile::make(kReference, cluster, &made) != CPX_STATUS_OK) {
    return;
  }
  std::unique_ptr<CPX_profile> profile(made);
  fuzz::askTwice([&](char* buffer, size_t* length) { return profile->getAddress(buffer, length); });
  fuzz::askTwice([&](char* buffer, size_t* length) { return profile->getVersion(buffer, length); });
  fuzz::askTwice([&](char* buffer, size_t* length) { return profile->getUserName(nullptr, nullptr, buffer, length); });
  fuzz::askTwice([&](char* buffer, size_t* length) {
    return profile->getCredential(nullptr, nullptr, CPX_CLUSTER_SECRET_ID, buffer, length);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  // Connection strings are C texts: what follows a NUL is never seen.
  const std::string connection = fuzz::bytesOf(data, size);
  char** list = nullptr;
  int count = 0;
  const int status = CPX_GetProfileClusters(connection.c_str(), &list, &count);
  if (count < 0 || (count > 0 && list == nullptr) || (list != nullptr && list[count] != nullptr)) {
    fuzz::finding("the cluster list does not end where its count says");
  }
  if (status == CPX_STATUS_OK) {
    for (int i = 0; i < count; ++i) {
      askProfile(list[i]);
    }
  }
  CPX_FreeProfileClusterStrings(&list, count);
  return 0;
}
