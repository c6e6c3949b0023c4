// The blob and clip family: common fields, names, reply check and replies.
#include "ZADPacket.h"

#include "KQBasicStringBuffer.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"

namespace {

// The error field's value for success. It is also the default when a reply lacks the field.
const int kNoServerError = 0;

// Names for log output, looked up by GetFieldName. A code not listed here falls back to
// NetworkPacket's name.
const NetworkPacket::FieldNameEntry kZADFieldNames[] = {
    {100, "ZAD_MIN_INDEX"},
    {102, "ZAD_BLOBID"},
    {103, "ZAD_BLOBSIZE"},
    {104, "ZAD_AFFINITY_LEVEL"},
    {105, "ZAD_CLIPID"},
    {106, "ZAD_CLIPSIZE"},
    {107, "ZAD_CLIPTIMESTAMP"},
    {109, "ZAD_NUMLOCATIONS"},
    {110, "ZAD_REFID"},
    {111, "ZAD_CALCID_NAMING"},
    {112, "ZAD_CALCID_MODE"},
    {114, "ZAD_OFFSET"},
    {115, "ZAD_LENGTH"},
    {116, "ZAD_ERROR"},
    {117, "ZAD_CLASS"},
    {118, "ZAD_SEGDATA"},
    {121, "ZAD_NEWFRONTEND"},
    {122, "ZAD_MIRROR_LOCATIONS"},
    {124, "ZAD_IS_CLIPFILE"},
    {131, "ZAD_EXCEPTION"},
    {132, "ZAD_WRITETIMESTAMP"},
    {133, "ZAD_DUPLICATE_MD5"},
    {136, "ZAD_BLOBNAMINGID"},
    {138, "ZAD_PURGE_BLOBS"},
    {139, "ZAD_DISCRIMINATOR"},
    {147, "ZAD_STORAGE_BLOBTYPE"},
    {149, "ZAD_REASON"},
    {150, "ZAD_OPTION"},
    {152, "ZAD_STORAGEBLOB_BASENAME|TRANSPORT_OBJECT_ID"},
    {153, "ZAD_STORAGEBLOB_NAMINGSCHEME"},
    {154, "ZAD_STORAGEBLOB_DISCRIMINATOR"},
    {162, "ZAD_CREATE_TIMESTAMP"},
    {172, "ZAD_MODIF_PROFILE"},
    {173, "ZAD_VPOOL_ID"},
    {174, "ZAD_FEAT_ID"},
    {175, "ZAD_BLOB_IDS"},
    {176, "ZAD_BLOB_LOCATIONS"},
    {177, "ZAD_BLOB_REFS_IN_GDF"},
    {191, "ZAD_SUPPRESS_DATA"},
    {195, "ZAD_MMETA_NAMES"},
    {196, "ZAD_MMETA_VALUES"},
    {197, "ZAD_MMETA_DEL_NAMES"},
    {198, "ZAD_MMETA_DEL_VALUES"},
    {199, "ZAD_BLOB_WRITE_SEGNUM"},
    {216, "ZAD_MMETA_VTIME_NAMES"},
    {217, "ZAD_MMETA_VTIME_VALUES"},
    {218, "ZAD_CLIP_TYPE"},
    {219, "ZAD_ERROR_REASON"},
    {300, "ZAD_MAX_INDEX"},
};

}  // namespace

// Each ZAD packet starts with its message id, version and kDataControl. Subclasses change the
// control with Set, as ZADExportData does for its last or aborted segment.
ZADPacket::ZADPacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kNetMessageIdCode, kZADMessageId);
  store(kZadVersionCode, kZADVersion);
  store(kZadControlCode, kDataControl);
}

ZADPacket::~ZADPacket() {}

char* ZADPacket::GetFieldName(long code, char* buffer, unsigned size) {
  char* name = lookupFieldName(kZADFieldNames, code, buffer, size);
  return name != nullptr ? name : NetworkPacket::GetFieldName(code, buffer, size);
}

// Turns a server-side failure into an exception. A nonzero error field raises
// KQServerErrorException with that number, and the server's exception text becomes the message
// when it can be read and is not empty. Every KQException leaving here, from the read or from this
// check, gets a trace entry before it is rethrown.
void ZADPacket::receive(KQConnection& connection) {
  try {
    NetworkPacket::receive(connection);
    // A reply without the error field counts as success.
    const int serverError = GetInt(kErrorCode, kNoServerError);
    if (serverError != kNoServerError) {
      KQServerErrorException failure(serverError);
      try {
        if (GetExists(kZadExceptionCode)) {
          KQStringBuffer serverText;
          GetString(kZadExceptionCode, serverText);
          if (!serverText.isEmpty()) {
            failure.SetMessage(serverText);
          }
        }
      } catch (KQException&) {
        // The server's number already tells the failure; its text is a bonus.
      }
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("ZADPacket.receive(-)");
    throw;
  }
}

// A text of exactly kMaxBlobIdLength characters is still accepted. Only longer text is refused,
// before KQObjectGuid parses it.
KQObjectGuid ZADPacket::GetBlobID() {
  KQStringBuffer text;
  GetString(kBlobIdCode, text);
  if (text.strlen() > kMaxBlobIdLength) {
    KQParameterException failure(0);
    failure.SetMessage("%s", "Invalid blob id length");
    KQ_THROW_LOGGED(failure);
  }
  return KQObjectGuid(text.toStringConst());
}

// Like the other replies below, this passes nullptr to the base and uses the id only in the debug
// line. Unlike the pool and query replies, it does not call deleteMemory.
ZADExportReply::ZADExportReply(const KQBasicStringBuffer* transactionId) : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Export Reply %s", transactionIdText(transactionId));
}

ZADExportReply::~ZADExportReply() {}

ZADExportAck::ZADExportAck(const KQBasicStringBuffer* transactionId) : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Export Ack %s", transactionIdText(transactionId));
}

ZADExportAck::~ZADExportAck() {}

ZADImportData::ZADImportData(const KQBasicStringBuffer* transactionId) : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Import Data %s", transactionIdText(transactionId));
}

ZADImportData::~ZADImportData() {}

ZADExistsReply::ZADExistsReply(const KQBasicStringBuffer* transactionId) : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Exists Reply %s", transactionIdText(transactionId));
}

ZADExistsReply::~ZADExistsReply() {}

ZADPurgeReply::ZADPurgeReply(const KQBasicStringBuffer* transactionId) : ZADPacket(nullptr) {
  KQLogging::Debug(KQLogging::TRANSACTION, "Purge Reply %s", transactionIdText(transactionId));
}

ZADPurgeReply::~ZADPurgeReply() {}
