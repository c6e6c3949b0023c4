// libFuzzer entry for a clip opened from what a cluster stores: the input is
// a clip descriptor that the emulated cluster holds under its content
// address (FuzzCluster.h). The client opens it by that address, as a tree
// and flat, reading it from the cluster as any clip, and walks it as an
// application does (ClipWalk.h): description, retention, holds, every tag
// with its attributes and blob, and the descriptor written out again.
// Refusals are KQExceptions and are expected; the findings are crashes,
// sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "ClipWalk.h"
#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQClip.h"
#include "KQClipTagAPI.h"
#include "Refusals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StPool pool;
  if (pool.get() == nullptr) {
    return 0;
  }
  const fuzz::StStoredDescriptor stored(fuzz::bytesOf(data, size));
  for (const bool tree : {true, false}) {
    KQClip* clip = nullptr;
    if (fuzz::tolerant([&] {
          clip = _KQClip_Open(pool.get(), stored.clipId().c_str(), tree ? KQClip::kTreeMode : KQClip::kFlatMode);
        })) {
      fuzz::walkClip(clip, tree);
      fuzz::tolerant([&] { _KQClip_Close(clip); });
    }
  }
  return 0;
}
