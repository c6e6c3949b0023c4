// libFuzzer entry for the capability document: the input is the document
// the emulated cluster hands out with its pool information (FuzzCluster.h).
// The client opens a pool on it, which reads the document and the
// compliance values in it, and then reads what callers read of it: every
// capability by name, and each cluster's information (FuzzPool.h).
// Refusals are KQExceptions and are expected; the findings are crashes,
// sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StCapabilities document(fuzz::bytesOf(data, size));
  fuzz::StPool pool;
  if (pool.get() != nullptr) {
    fuzz::readPool(pool.get());
  }
  return 0;
}
