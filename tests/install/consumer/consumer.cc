// Opens a pool on the embedded cluster through the installed libraries, asks
// it for the cluster's time and closes it: the plug-ins the libraries load by
// name (the credential module, the local-cluster emulation) must be found
// beside them.
#include <cstdio>
#include <memory>

#include "KQAPITypes.h"
#include "KQException.h"
#include "KQPoolAPI.h"
#include "KQStringBuffer.h"

namespace {

const char kEmbeddedCluster[] = "qdn";
const int kTimeTextSize = 64;

}  // namespace

int main() {
  KQPool* pool = nullptr;
  try {
    pool = _KQPool_Open(kEmbeddedCluster);
    char time[kTimeTextSize];
    int length = kTimeTextSize;
    _KQPool_GetClusterTime(pool, kTimeTextSize, time, &length, KQ_RETURN_UTF8);
    std::printf("cluster time %s\n", time);
    _KQPool_Close(pool);
    return 0;
  } catch (KQException& failure) {
    std::unique_ptr<KQStringBuffer> message(failure.GetMessage());
    std::fprintf(stderr, "error %d: %s\n", failure.getErrorCode(), message ? message->toStringConst() : "(no message)");
    if (pool != nullptr) {
      try {
        _KQPool_Close(pool);
      } catch (KQException&) {
      }
    }
    return 1;
  }
}
