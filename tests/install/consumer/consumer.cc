// Opens a pool on the embedded cluster through the installed libraries, asks
// it for the cluster's time and closes it: the plug-ins the libraries load by
// name (the credential module, the local-cluster emulation) must be found
// beside them. Then frees texts the API hands out, a refusal's message and a
// string buffer's copy, with kq_free, as an application does.
#include <cstdio>
#include <memory>

#include "KQAPITypes.h"
#include "KQException.h"
#include "KQOptionAPI.h"
#include "KQPoolAPI.h"
#include "KQStringBuffer.h"
#include "kq_os.h"

namespace {

const char kEmbeddedCluster[] = "qdn";
const int kTimeTextSize = 64;
const char kUnknownOption[] = "no-such-option";

// The message of the refusal of an unknown option.
void printRefusal() {
  try {
    _KQPool_GetGlobalOption(kUnknownOption);
    std::printf("accepted %s\n", kUnknownOption);
  } catch (KQException& refusal) {
    char* message = refusal.GetMessageString();
    std::printf("refused: %s\n", message != nullptr ? message : "(no message)");
    kq_free(message);
  }
}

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

    printRefusal();
    const KQStringBuffer buffer("a text handed out");
    char* copy = buffer.toString();
    std::printf("text: %s\n", copy);
    kq_free(copy);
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
