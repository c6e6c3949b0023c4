// A fake local-cluster emulation library for the router tests. Its Init
// counts its calls and answers "QDNCFAKE<call number>", but fails with
// kFakeInitFailure for the name "fake-refuses" (it offers no reason: no
// QDNLib_Qdn_LastErrorText); its sockets open
// without any network and tell themselves apart by their text
// ("FakeQdnStream ..." or "FakeQdnDatagram ..."); they carry nothing.
// Built in variants: complete, and without QDNLib_Qdn_CreateStreamSocket
// (KQ_FAKE_WITHOUT_STREAM).
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "KQConnection.h"
#include "KQException.h"
#include "QdnLibInterface.h"

namespace {

std::atomic<int> sInitCalls{0};
const char kRefusedName[] = "fake-refuses";
const int kFakeInitFailure = 42;

class FakeQdnSocket : public KQConnection {
public:
  explicit FakeQdnSocket(const char* kind) : mKind(kind) {}

  int GetLastError() const override { return 0; }
  void open(const KQAddress& address) override {
    mAddress = address;
    markOpened();
  }
  void close() override { markClosed(); }
  int send(const void*, int) override { throw KQSocketException(0); }
  int receive(void*, int) override { throw KQSocketException(0); }
  char* toString(char* buffer) override {
    char flags[kToStringSize];
    KQConnection::toString(flags);
    // Cut where the buffer ends, as the real sockets' texts are.
    if (snprintf(buffer, kToStringSize, "%s %s", mKind, flags) >= kToStringSize) {
      buffer[kToStringSize - 1] = '\0';
    }
    return buffer;
  }

private:
  const char* mKind;
};

}  // namespace

extern "C" {

KQ_QDN_LIB_API int QDNLib_Qdn_Init(const char* address, char* outAddress, long) {
  if (address != nullptr && strcmp(address, kRefusedName) == 0) {
    return kFakeInitFailure;
  }
  snprintf(outAddress, kQdnAddressBufferSize, "%sFAKE%d", kQdnAddressPrefix, ++sInitCalls);
  return 0;
}

KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateDatagramSocket() { return new FakeQdnSocket("FakeQdnDatagram"); }

#ifndef KQ_FAKE_WITHOUT_STREAM
KQ_QDN_LIB_API KQConnection* QDNLib_Qdn_CreateStreamSocket() { return new FakeQdnSocket("FakeQdnStream"); }
#endif
}
