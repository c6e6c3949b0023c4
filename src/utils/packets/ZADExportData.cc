// One segment of a blob being written.
#include "ZADExportData.h"

#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQObjectGuid.h"

// Stores only the ZAD header fields. The segment fields come later from Init or sendSegment.
ZADExportData::ZADExportData(const KQBasicStringBuffer* transactionId) : ZADPacket(transactionId) {}

ZADExportData::ZADExportData(const KQBasicStringBuffer* transactionId, KQLong offset, const void* data, int length,
                             const KQObjectGuid* blobId)
    : ZADPacket(transactionId) {
  Init(transactionId, offset, data, length, blobId);
}

ZADExportData::~ZADExportData() {}

// Needs real bytes, so no empty segment can be sent this way. The offset is stored in the packet,
// while the bytes go to sendWithData under kSegDataCode instead of being stored.
void ZADExportData::sendSegment(KQConnection& connection, const KQBasicStringBuffer* transactionId, KQLong offset,
                                const void* data, int length, bool moreFollows) {
  if (data == nullptr || length <= 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "data != NULL && length > 0");
  }
  store(kOffsetCode, offset);
  KQLogging::Debug(KQLogging::TRANSACTION, "Export Data %s", transactionIdText(transactionId));
  sendWithData(connection, kSegDataCode, static_cast<const unsigned char*>(data), length, moreFollows);
}

// A null or empty segment still stores a zero-length data field. The length picks the control:
// kAbortLength marks an abort, and kLastSegmentLength marks the last segment, which also takes the
// blob id if one is given. Any other length keeps ZADPacket's kDataControl.
void ZADExportData::Init(const KQBasicStringBuffer* transactionId, KQLong offset, const void* data, int length,
                         const KQObjectGuid* blobId) {
  // Gives the zero-length store a valid pointer.
  static const unsigned char kNoBytes[1] = {0};
  store(kOffsetCode, offset);
  if (data != nullptr && length > 0) {
    store(kSegDataCode, static_cast<const unsigned char*>(data), length);
  } else {
    store(kSegDataCode, kNoBytes, 0);
  }
  if (length == kAbortLength) {
    Set(kZadControlCode, kAbortDataControl);
  } else if (length == kLastSegmentLength) {
    Set(kZadControlCode, kLastDataControl);
    if (blobId != nullptr && !blobId->isEmpty()) {
      store(kBlobIdCode, blobId->toString());
    }
  }
  KQLogging::Debug(KQLogging::TRANSACTION, "Export Data %s", transactionIdText(transactionId));
}
