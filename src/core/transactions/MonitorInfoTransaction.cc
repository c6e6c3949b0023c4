/*
 * Fetches one monitoring document over the transaction's own connection. run() opens the channel
 * and requests the document under a dummy registration id; copyDocument() then pulls parts through
 * ReadBytes and copies each part's XML span into buffers the stream prepares, completing a buffer
 * as it fills and the last partial one at the end. ReadBytes counts every read in mPacketsRead. A
 * failed receive is met with one keep-alive from CheckPingPong, and the next good packet clears
 * mKeepAliveOutstanding. The closing unregister is best effort.
 */
#include "MonitorInfoTransaction.h"

#include <string.h>

#include <algorithm>

#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQStreamInfo.h"
#include "MonitorPacket.h"
#include "MonitorProtocol.h"

namespace {

// The opcodes a cluster sends while it answers an information request.
const int kPartOpcode = 8;
// Skipped by ReadBytes like keep-alive replies, but each one still counts towards kMaxPackets.
const int kIgnoredOpcode = 16;

const char kDocumentStart[] = "<?xml";
const char kDocumentEnd[] = "</poolnode>";

// Where the copy of a part starts and how long it is: from the first
// "<?xml" (else the start) to before the first "</poolnode>" after it.
void documentSpan(const char* bytes, int length, const char** start, int* copied) {
  const char* begin = bytes;
  const char* end = bytes + length;
  const char* found = std::search(begin, end, kDocumentStart, kDocumentStart + strlen(kDocumentStart));
  if (found != end) {
    begin = found;
  }
  // With no "</poolnode>", stop is end and the rest is copied. Example: "ab<?xml x/></poolnode>"
  // (22 bytes) gives begin at offset 2 and stop at 11, so 9 bytes are copied.
  const char* stop = std::search(begin, end, kDocumentEnd, kDocumentEnd + strlen(kDocumentEnd));
  *start = begin;
  *copied = static_cast<int>(stop - begin);
}

// Turns a broken invariant of copyDocument into a KQSDKInternalException carrying the text.
void check(bool condition, const char* what) {
  if (!condition) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, what);
  }
}

}  // namespace

// The context is not kept; the kind defaults to discovery until init.
MonitorInfoTransaction::MonitorInfoTransaction(Cluster* cluster, KQTransactionContext& /*context*/,
                                               KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpMonitor, cluster, transactionId, node, 1),
      mStream(nullptr),
      mKind(kClusterInfoDiscovery),
      mKeepAliveOutstanding(false),
      mPacketsRead(0) {}

MonitorInfoTransaction::~MonitorInfoTransaction() {}

// Must precede run(): copyDocument throws when mStream is still null.
void MonitorInfoTransaction::init(KQBasicGenericStream* stream, TClusterInfo kind) {
  mStream = stream;
  mKind = kind;
}

void MonitorInfoTransaction::run() {
  try {
    MonitorOpenRequest open(&mTransactionID);
    open.send(*mConnection);
    MonitorOpenAccept accept(&mTransactionID);
    accept.receive(*mConnection);

    // Zeroed, then filled by makeDummy; the same id serves the request and the unregister.
    char registration[kMonitorRegistrationIdSize] = {0};
    KQMD5_Router::makeDummy(registration, sizeof registration, 0, nullptr);
    KQStringBuffer registrationId(registration);
    MonitorInfoRequest request(&mTransactionID, registrationId, mKind);
    request.send(*mConnection);

    copyDocument();

    // A failed unregister is only logged, so a copied document is not reported as a failure.
    try {
      MonitorUnregister unregister(&mTransactionID, registrationId);
      unregister.send(*mConnection);
    } catch (KQException&) {
      KQLogging::Debug(KQLogging::TRANSACTION, "unregister stream error");
    }
  } catch (KQException& e) {
    traceRun(e, "MonitorInfoTransaction");
    throw;
  }
}

// source and remainInPart hold what is left of the current part. info, remainInBuffer and
// bytesCopied track the stream buffer being filled; info is null while no buffer is open.
void MonitorInfoTransaction::copyDocument() {
  check(mStream != nullptr, "vStreamInfo");
  MonitorImportData part(&mTransactionID);
  const char* source = nullptr;
  int remainInPart = 0;
  int remainInBuffer = 0;
  int bytesCopied = 0;
  KQStreamInfo* info = nullptr;
  for (;;) {
    check(remainInPart >= 0, "vRemainInPacket >= 0");
    check(remainInBuffer >= 0, "vRemainInBuffer >= 0");
    if (remainInPart == 0) {
      if (ReadBytes(part)) {
        break;
      }
      const char* bytes = reinterpret_cast<const char*>(part.GetData(MonitorPacket::kResultXmlCode));
      check(bytes != nullptr, "vSourceBuffer");
      // A part whose span is empty leaves remainInPart 0, so the next pass reads another part.
      documentSpan(bytes, part.GetDataLen(MonitorPacket::kResultXmlCode), &source, &remainInPart);
      continue;
    }
    if (info == nullptr) {
      // What the stream leaves there after a complete is no buffer of its
      // own: only one it offers in this prepare is written into.
      mStream->GetInfo()->mBuffer = nullptr;
      mStream->GetInfo()->mTransferLen = 0;
      // A reading stream is refused: this transaction only writes into it.
      info = mStream->prepareBuffer();
      check(info != nullptr, "vStreamInfo");
      check(!info->mReadFlag, "vStreamInfo->mReadFlag == false");
      if (info->mBuffer == nullptr) {
        // The stream has no buffer of its own: it takes the part as it is.
        completeWith(*mStream, source, remainInPart);
        info = nullptr;
        remainInPart = 0;
        continue;
      }
      // On entry mTransferLen is the buffer's capacity; it is overwritten with the bytes copied
      // when the buffer completes.
      remainInBuffer = static_cast<int>(info->mTransferLen);
      bytesCopied = 0;
      check(remainInBuffer > 0, "vRemainInBuffer >= 0");
    }
    // Example: a 300-byte span into 128-byte buffers fills two buffers. The last 44 bytes wait in
    // a third until more parts arrive or the end completes it.
    const int n = std::min(remainInPart, remainInBuffer);
    memcpy(info->mBuffer + bytesCopied, source, static_cast<size_t>(n));
    source += n;
    remainInPart -= n;
    remainInBuffer -= n;
    bytesCopied += n;
    check(bytesCopied <= info->mTransferLen, "vBytesCopied <= vStreamInfo->mTransferLen");
    if (remainInBuffer == 0) {
      info->mTransferLen = bytesCopied;
      info->mEOF = 0;
      mStream->complete();
      info = nullptr;
    }
  }
  // A partly filled buffer open at the end of the document is completed with what it holds.
  if (info != nullptr) {
    info->mTransferLen = bytesCopied;
    info->mEOF = 0;
    mStream->complete();
  }
}

bool MonitorInfoTransaction::ReadBytes(MonitorImportData& packet) {
  try {
    for (;;) {
      // Counted before each receive, so silences count too; read number kMaxPackets + 1 throws
      // KQPacketDataException.
      if (++mPacketsRead > kMaxPackets) {
        KQPacketDataException failure(0);
        failure.SetMessage("more than %d monitoring packets for one document", kMaxPackets);
        KQ_THROW_LOGGED(failure);
      }
      try {
        packet.receive(*mConnection);
        packet.checkControl();
      } catch (KQNetworkException&) {
        // Only one keep-alive per silence: a second failure before a good packet arrives, or a
        // failed keep-alive send, rethrows the network exception.
        if (!mKeepAliveOutstanding && CheckPingPong()) {
          continue;
        }
        throw;
      }
      mKeepAliveOutstanding = false;
      const int opcode = packet.GetInt(MonitorPacket::kOpcodeCode, 0);
      // Refusal is tested before the opcode dispatch, so 5 and -5 never reach the server-error
      // case.
      throwIfRefused(opcode);
      if (opcode == kPartOpcode) {
        return false;
      }
      if (opcode == kIgnoredOpcode || opcode == MonitorPacket::kKeepAliveOpcode) {
        continue;
      }
      if (opcode == kMonitorEndOpcode) {
        return true;
      }
      KQServerErrorException failure(opcode);
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("MonitorInfoTransaction.ReadBytes");
    throw;
  }
}

bool MonitorInfoTransaction::CheckPingPong() {
  // Set even when the send fails; ReadBytes then rethrows anyway.
  mKeepAliveOutstanding = true;
  try {
    MonitorKeepAlive keepAlive(&mTransactionID);
    keepAlive.send(*mConnection);
    return true;
  } catch (KQException&) {
    return false;
  }
}
