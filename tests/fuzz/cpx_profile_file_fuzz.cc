// libFuzzer entry for the credential module's profile files: the input is
// written to a new temporary file, which a profile then loads; what loaded is
// asked for, written back with CPX_Update and loaded again. The module
// answers with statuses and never throws; anything else (a crash, a
// sanitizer report, a leak) is a finding.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "CPX_api.h"
#include "CpxAnswers.h"
#include "FuzzInput.h"
#include "kqos.h"

namespace {

const char kConnectionPrefix[] = "127.0.0.1?path=";
// Keys the core itself keeps: per cluster, under the cluster's address.
const char kClusterId[] = "127.0.0.1";
void askKeys(long reference) {
  const char* const types[] = {nullptr, CPX_KEY_TYPE_CLUSTER};
  const char* const ids[] = {nullptr, kClusterId};
  for (int i = 0; i < 2; ++i) {
    fuzz::askTwice(
        [&](char* buffer, size_t* length) { return CPX_GetUserName(reference, types[i], ids[i], buffer, length); });
    fuzz::askTwice([&](char* buffer, size_t* length) {
      return CPX_GetCredential(reference, types[i], ids[i], CPX_CLUSTER_SECRET_ID, buffer, length);
    });
  }
}

// The file's name, made and removed with the object.
class TemporaryFile {
public:
  TemporaryFile() : mMade(kq_tmpname(mPath) != nullptr) {}
  ~TemporaryFile() {
    if (mMade) kq_unlink(mPath);
  }
  bool write(const std::string& bytes) {
    if (!mMade) return false;
    FILE* file = kq_fopen(mPath, "wb");
    if (file == nullptr) return false;
    const bool written = kq_fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return kq_fclose(file) == 0 && written;
  }
  const char* path() const { return mPath; }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
  char mPath[L_tmpnam];
  bool mMade;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  TemporaryFile file;
  if (!file.write(fuzz::bytesOf(data, size))) {
    fuzz::finding("the temporary profile file cannot be written");
  }
  const std::string connection = std::string(kConnectionPrefix) + file.path();
  long reference = 0;
  if (CPX_Initialize(connection.c_str(), &reference) != CPX_STATUS_OK) {
    return 0;
  }
  askKeys(reference);
  const long updated = CPX_Update(reference);
  CPX_Close(reference);
  if (updated == CPX_STATUS_OK && CPX_Initialize(connection.c_str(), &reference) == CPX_STATUS_OK) {
    askKeys(reference);
    CPX_Close(reference);
  }
  return 0;
}
