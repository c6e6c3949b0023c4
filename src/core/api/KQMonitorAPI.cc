/*
 * Flat entry points for monitors. They open a monitor from a connection string, write its
 * discovery or statistics document to a caller's stream or into a caller's buffer, register for
 * events, and close monitors and registrations. Each checks its handles before doing any work. The
 * buffer getters write the document to a temporary stream, then copy back as much as fits and
 * report the full length. Closing a monitor also cleans up the connection manager once no pools or
 * monitors are open.
 */
#include "KQMonitorAPI.h"

#include "ConnectionManager.h"
#include "KQAPIFrame.h"
#include "KQBasicGenericStream.h"
#include "KQConstStringBuffer.h"
#include "KQEventRegistration.h"
#include "KQMonitor.h"
#include "KQPool.h"
#include "KQStreams.h"

namespace {

const char kMonitorNull[] = "Monitor reference is NULL";
const char kStreamNull[] = "Stream reference is NULL";
// Bytes of a document kept in memory before its temporary stream moves to
// a file.
const int kTempStreamMemory = 4096;

// Closes the temporary stream on every path.
class StTempStream {
public:
  // init runs straight after creation, and the destructor closes the stream even when the monitor
  // operation throws.
  StTempStream() : mStream(KQStreams::createTempStream(kTempStreamMemory)) { mStream->init(); }
  ~StTempStream() { mStream->close(); }
  KQBasicGenericStream& get() { return *mStream; }

  StTempStream(const StTempStream&) = delete;
  StTempStream& operator=(const StTempStream&) = delete;

private:
  KQBasicGenericStream* mStream;
};

// The monitor getters: the document through a temporary stream, at most
// *ioLen bytes of it into buffer, *ioLen the whole length.
void getDocument(KQMonitor* monitor, char* buffer, int* ioLen, void (KQMonitor::*operation)(KQBasicGenericStream&)) {
  KQAPIFrame::requireHandle(monitor, kMonitorNull);
  if (ioLen == nullptr) {
    KQAPIFrame::raise<KQParameterException>("Unable to read buffer size for storing data - size pointer is NULL");
  }
  // A size of 0 is allowed: nothing is copied, but *ioLen still receives the full length. buffer
  // must not be null even then, because it is checked afterwards.
  if (*ioLen < 0) {
    KQAPIFrame::raise<KQParameterException>("Buffer size for storing data is invalid");
  }
  if (buffer == nullptr) {
    KQAPIFrame::raise<KQParameterException>("Buffer for storing class data is NULL");
  }
  KQAPIFrame::untraced([&] {
    StTempStream temp;
    (monitor->*operation)(temp.get());
    // The write position after the operation is taken as the document's length; it is read before
    // reset moves it.
    const KQLong written = temp.get().GetInfo()->mStreamPos;
    // The stream is rewound and switched to reading before the copy, or the reads would start at
    // the end.
    temp.get().reset();
    temp.get().SetReadable();
    int wanted = *ioLen;
    // Reads repeat because one read may return fewer bytes. For example, with a 100-byte buffer
    // and a 250-byte document, 100 bytes are copied and *ioLen becomes 250, the written length,
    // not the copied count.
    for (int copied = 0; copied < wanted;) {
      const int n = temp.get().read(buffer + copied, wanted - copied);
      if (n <= 0) {
        break;
      }
      copied += n;
    }
    *ioLen = static_cast<int>(written);
  });
}

}  // namespace

KQMonitor* _KQMonitor_Open(char const* connection) {
  return KQAPIFrame::traced(
      [&] {
        if (connection == nullptr) {
          // Checked before the text is wrapped in KQConstStringBuffer for KQMonitor::Open.
          KQAPIFrame::raise<KQParameterException>("Connection string is NULL");
        }
        KQConstStringBuffer text(connection);
        return KQMonitor::Open(&text);
      },
      [&](KQException& e) { e.addTrace("_KQMonitor_Open(%s)", KQAPIFrame::traceArg(connection)); });
}

// The document goes straight to the caller's stream, with no size check or temporary copy.
void _KQMonitor_GetDiscoveryStream(KQMonitor* monitor, KQBasicGenericStream* stream) {
  KQAPIFrame::requireHandle(monitor, kMonitorNull);
  KQAPIFrame::requireHandle(stream, kStreamNull);
  KQAPIFrame::untraced([&] { monitor->GetDiscoveryInfo(*stream); });
}

void _KQMonitor_GetAllStatisticsStream(KQMonitor* monitor, KQBasicGenericStream* stream) {
  KQAPIFrame::requireHandle(monitor, kMonitorNull);
  KQAPIFrame::requireHandle(stream, kStreamNull);
  KQAPIFrame::untraced([&] { monitor->GetAllStatistics(*stream); });
}

void _KQMonitor_GetDiscovery(KQMonitor* monitor, char* buffer, int* ioLen) {
  getDocument(monitor, buffer, ioLen, &KQMonitor::GetDiscoveryInfo);
}

void _KQMonitor_GetAllStatistics(KQMonitor* monitor, char* buffer, int* ioLen) {
  getDocument(monitor, buffer, ioLen, &KQMonitor::GetAllStatistics);
}

// A null monitor is accepted. The cleanup check and ClearError still run for it.
void _KQMonitor_Close(KQMonitor* monitor) {
  if (monitor != nullptr) {
    monitor->Close(1);
  }
  // Counted after this monitor has been closed, so closing the last open monitor with no pools
  // open cleans up the connection manager.
  if (KQPool::GetNumOpenPools() + KQMonitor::GetNumOpenMonitors() == 0) {
    ConnectionManager::GetInstance()->cleanUp();
  }
  KQError::ClearError();
}

KQEventRegistration* _KQEventCallback_RegisterForAllEvents(KQMonitor* monitor, KQBasicGenericStream* stream) {
  KQAPIFrame::requireHandle(monitor, kMonitorNull);
  KQAPIFrame::requireHandle(stream, kStreamNull);
  // Returns the registration made on the caller's stream; it is later released through
  // _KQEventCallback_Close.
  return KQAPIFrame::untraced([&] { return monitor->RegisterForAllEvents(*stream); });
}

void _KQEventCallback_Close(KQEventRegistration* registration) {
  KQAPIFrame::tolerantClose(registration, [](KQEventRegistration* r) { r->Close(); });
}
