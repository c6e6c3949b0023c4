// libFuzzer entry for the retention classes a cluster defines: every
// retention-class request the client sends to the emulated cluster is
// answered with the packets of the input (FuzzCluster.h). The client reads
// the pool's list of classes and walks it as an application does: forward
// and back, each class's name and period, each class looked up by its name
// and applied to a new clip. Refusals are KQExceptions and are expected;
// the findings are crashes, sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQAPITypes.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQRetentionClassAPI.h"
#include "Refusals.h"
#include "testcluster/WireFormat.h"

namespace {

using fuzz::tolerant;

// Classes a walk reads at most: more than a harness's input can define.
const int kMaxWalkedClasses = 256;
const int kNameSize = 256;

// The class's name and period, its lookup by that name, and the class
// given to a clip and checked against the list.
void readClass(KQPool* pool, KQRetentionClassContext* classes, KQRetentionClass* found) {
  char name[kNameSize];
  int length = sizeof name;
  tolerant([&] { _KQRetentionClass_GetPeriod(found); });
  if (!tolerant([&] { _KQRetentionClass_GetName(found, sizeof name, name, &length, KQ_RETURN_UTF8); })) {
    return;
  }
  KQRetentionClass* named = nullptr;
  tolerant([&] { named = _KQRetentionClassContext_GetNamedClass(classes, name); });
  tolerant([&] { _KQRetentionClass_Close(named); });
  KQClip* clip = nullptr;
  if (tolerant([&] { clip = _KQClip_Create(pool, "classes"); })) {
    tolerant([&] { _KQClip_SetRetentionClass(clip, found); });
    tolerant([&] { _KQClip_ValidateRetentionClass(classes, clip); });
    tolerant([&] { _KQClip_EnableEBRWithClass(clip, found); });
    tolerant([&] { _KQClip_Close(clip); });
  }
}

void walk(KQPool* pool, KQRetentionClassContext* classes, KQRetentionClass* (*first)(KQRetentionClassContext*),
          KQRetentionClass* (*next)(KQRetentionClassContext*)) {
  KQRetentionClass* found = nullptr;
  tolerant([&] { found = first(classes); });
  for (int i = 0; found != nullptr && i < kMaxWalkedClasses; ++i) {
    readClass(pool, classes, found);
    tolerant([&] { _KQRetentionClass_Close(found); });
    found = nullptr;
    tolerant([&] { found = next(classes); });
  }
  tolerant([&] { _KQRetentionClass_Close(found); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StInput input;
  fuzz::answerWith(testcluster::kMsgCompliance, testcluster::kRetentionClasses,
                   fuzz::replyBodies(fuzz::bytesOf(data, size)));
  fuzz::StPool pool;
  KQRetentionClassContext* classes = nullptr;
  if (pool.get() == nullptr || !tolerant([&] { classes = _KQPool_GetRetentionClassContext(pool.get()); })) {
    return 0;
  }
  tolerant([&] { _KQRetentionClassContext_GetNumClasses(classes); });
  walk(pool.get(), classes, _KQRetentionClassContext_GetFirstClass, _KQRetentionClassContext_GetNextClass);
  walk(pool.get(), classes, _KQRetentionClassContext_GetLastClass, _KQRetentionClassContext_GetPreviousClass);
  tolerant([&] { _KQRetentionClassContext_Close(classes); });
  return 0;
}
