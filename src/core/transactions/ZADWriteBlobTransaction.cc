#include "ZADWriteBlobTransaction.h"

#include <exception>
#include <memory>

#include "ArrayTemplate.h"
#include "KQBackgroundMD5.h"
#include "Cluster.h"
#include "ClusterInformation.h"
#include "KQBasicGenericStream.h"
#include "KQClipContext.h"
#include "KQEmptyReadBound.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "StClusterLock.h"
#include "TransactionFactory.h"
#include "kqos.h"

std::atomic<int> ZADWriteBlobTransaction::sWritePacketSize{ZADWriteBlobTransaction::kDefaultWritePacketSize};
std::atomic<unsigned char> ZADWriteBlobTransaction::sClientCalcModeDisabled{0};

namespace {

// Options bits the transaction keeps, and those the request carries.
const long kKeptOptionsMask = 0x3F;
const long kRequestOptionsMask = 0x1F;
// The streaming setting makes the mode 3: at init it keeps the other kept
// bits but 0x02, at the start it clears the client-id flag and 0x02.
const long kStreamingInitKeepMask = 0x3D;
const long kStreamingClearMask = 0x12;
// Digest text buffer: the address and its terminator, with room to spare.
const int kDigestTextSize = 65;
// Decimal text of an int and its terminator.
const int kNumberTextSize = 16;
// The XSet clip role of a descriptor that keeps the MD5 scheme in a XAM
// pool (see init).
const char kXSetRoleKeepsMD5[] = "2";

// Marks the connection bad when an exception leaves its scope: an export
// broken off part way may leave the cluster waiting for data or an answer
// unread, so the connection must not serve another exchange. The guard
// that gives the connection back only sees exceptions still in flight, and a
// transaction is usually deleted after its failure was caught.
class StMarkBadOnFailure {
public:
  explicit StMarkBadOnFailure(KQConnection* connection)
      : mConnection(connection), mUncaught(std::uncaught_exceptions()) {}
  ~StMarkBadOnFailure() {
    if (mConnection != nullptr && std::uncaught_exceptions() > mUncaught) {
      mConnection->markBad();
    }
  }

  StMarkBadOnFailure(const StMarkBadOnFailure&) = delete;
  StMarkBadOnFailure& operator=(const StMarkBadOnFailure&) = delete;

private:
  KQConnection* mConnection;
  int mUncaught;
};

// The failure of a clip's export request that lists blobs the cluster does
// not know: "Write error code <code>. \nServer reports <n> unknown IDs: <ids>".
[[noreturn]] void throwCollocation(ZADExportReply& reply, const KQException& refusal) {
  int count = 0;
  std::unique_ptr<KQBasicStringBuffer[]> ids(reply.GetStrArray(ZADWriteBlobTransaction::kUnknownIdsCode, count));
  KQStringBuffer joined;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      joined.strcat(",");
    }
    joined.strcat(ids[i].toStringConst());
  }
  char code[kNumberTextSize];
  char number[kNumberTextSize];
  kq_snprintf(code, sizeof code, "%d", refusal.getErrorCode());
  kq_snprintf(number, sizeof number, "%d", count);
  KQCollocationException failure(0);
  failure.SetMessage("Write error code %s. \nServer reports %s unknown IDs: %s", code, number, joined.toStringConst());
  KQ_THROW_LOGGED(failure);
}

}  // namespace

// ---- ZADExportRequest -------------------------------------------------------------

ZADExportRequest::ZADExportRequest(const KQBasicStringBuffer* transactionId, const KQObjectGuid& id,
                                   const KQBasicStringBuffer* refId, const KQBasicStringBuffer* discriminator,
                                   long size, int options, unsigned char isClip, unsigned char rawWrite,
                                   unsigned char duplicateDetection, long createTime, KQClipContext& clipContext,
                                   KQTagContext& tagContext, const KQHashMap* map1, const KQHashMap* map2,
                                   const KQHashMap* map3)
    : ZADPacket(transactionId) {
  store(kZadOpcodeCode, kWriteBlobOpcode);
  store(kSizeCode, static_cast<KQLong>(size));
  store(kIsClipCode, isClip ? 1 : 0);
  store(kBlobIdCode, id.toString());
  store(kCreateTimeCode, static_cast<KQLong>(createTime));
  if (isClip) {
    int count = 0;
    ArrayTemplate<char>* preAssociated = clipContext.getPreAssociatedBlobIDs(count);
    if (count > 0) {
      store(kNumPreAssociatedCode, count);
    }
    if (preAssociated != nullptr) {
      store(kPreAssociatedIdsCode, preAssociated);
    }
    if (!clipContext.mXSetClipRole.isEmpty()) {
      store(kXSetClipRoleCode, &clipContext.mXSetClipRole);
    }
  }
  store(kSegmentNumberCode, tagContext.getSegmentNumber());
  if (clipContext.getPrevClipID() != nullptr) {
    store(kPrevClipIdCode, clipContext.getPrevClipID());
  }
  if (isClip && clipContext.getGDFModified() && !clipContext.mGDFModifiedTimeStamp.isEmpty()) {
    store(kModifiedTimeStampCode, &clipContext.mGDFModifiedTimeStamp);
  }
  store(kClipIdCode, isClip ? id.toString() : kBlobClipIdPlaceholder);
  if (isClip && !clipContext.getGDFModified() && !rawWrite && clipContext.isClusterVersion31OrLater()) {
    store(kUnmodifiedCode, 1);
  }
  store(kOptionsCode, static_cast<int>(options & kRequestOptionsMask));
  store(kOffsetCode, static_cast<KQLong>(0));
  if (refId != nullptr && !refId->isEmpty()) {
    store(kRefIdCode, refId);
  }
  const bool discriminated = discriminator != nullptr && !discriminator->isEmpty();
  if (discriminated) {
    store(kDiscriminatorCode, discriminator);
  }
  store(kNamingSchemeCode, discriminated ? kSchemeMG : kSchemeMD5);
  store(kWriteKindCode, rawWrite ? kWriteKindRaw : kWriteKindUser);
  if (duplicateDetection) {
    store(kDuplicateDetectionCode, 1);
  }
  const struct {
    short names;
    short values;
    const KQHashMap* map;
  } maps[] = {{kMap1NamesCode, kMap1ValuesCode, map1},
              {kMap2NamesCode, kMap2ValuesCode, map2},
              {kMap3NamesCode, kMap3ValuesCode, map3}};
  for (const auto& entry : maps) {
    if (entry.map != nullptr) {
      store(entry.names, entry.values, entry.map);
    }
  }
  if (!clipContext.getClipRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kClipRoundTripCode, clipContext.getClipRoundTripPacket());
  }
  if (!tagContext.getBlobRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kBlobRoundTripCode, tagContext.getBlobRoundTripPacket());
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "Export Request %s", transactionIdText(transactionId));
  }
}

ZADExportRequest::~ZADExportRequest() {}

// ---- Construction and arguments ----------------------------------------------------

ZADWriteBlobTransaction::ZADWriteBlobTransaction(Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpWrite, cluster, transactionId, node, 1),
      mStarted(false),
      mSendData(true),
      mPacketSize(sWritePacketSize.load()),
      mOffset(0),
      mDataTemplate(&mTransactionID),
      mWorkPacket(&mTransactionID),
      mStream(nullptr),
      mSize(0),
      mOptions(0),
      mBytesWritten(0),
      mIsClip(false),
      mRawWrite(false),
      mMD5Context(nullptr),
      mCreateTime(0),
      mInitOptions(0),
      mBroken(false),
      mKeepsCopy(false),
      mCopied(0),
      mCopyFailed(false),
      mSettled(0),
      mResendLength(0),
      mClipContext(&clipContext),
      mTagContext(&tagContext),
      mMap1(nullptr),
      mMap2(nullptr),
      mMap3(nullptr) {}

ZADWriteBlobTransaction::~ZADWriteBlobTransaction() { dropDigest(); }

void ZADWriteBlobTransaction::dropDigest() {
  // The thread beside stops before the context it feeds goes.
  mDigestFeed.reset();
  KQMD5_Router::deleteContext(mMD5Context, false);
  mMD5Context = nullptr;
}

void ZADWriteBlobTransaction::StreamCloser::operator()(KQBasicGenericStream* stream) const {
  try {
    stream->close();
  } catch (KQException&) {
    // A scratch stream that cannot be closed is left behind.
  }
}

void ZADWriteBlobTransaction::SetStreamingMode(unsigned char disabled) { sClientCalcModeDisabled.store(disabled); }

void ZADWriteBlobTransaction::init(KQBasicGenericStream* stream, KQBasicStringBuffer* refId,
                                   KQBasicStringBuffer* discriminator, int size, long options, KQObjectGuid& id,
                                   long createTime, const KQHashMap* map1, const KQHashMap* map2,
                                   const KQHashMap* map3) {
  mBytesWritten = 0;
  dropDigest();
  mComputedID = KQObjectGuid();
  mStream = stream;
  mSize = size;
  mCreateTime = createTime;
  mInitOptions = options;
  mInitID = id;
  mOptions = options & kKeptOptionsMask;
  if (sClientCalcModeDisabled.load()) {
    mOptions = (mOptions & kStreamingInitKeepMask) | kStreamingMode;
  }
  if (mode() != kStreamingMode) {
    mOptions |= kClientIdFlag;
  }
  mObjectID = id;
  mIsClip = id.isClipID();
  if (refId != nullptr) {
    mRefID.strcpy(*refId);
  }
  if (discriminator != nullptr) {
    mDiscriminator.strcpy(*discriminator);
  }
  if (mode() != kCallerNamesMode && mode() != kStreamingMode) {
    mMD5Context = KQMD5_Router::createContext();
    if (mMD5Context != nullptr) {
      mDigestFeed.reset(new KQBackgroundMD5(mMD5Context));
    }
  }
  mMap1 = map1;
  mMap2 = map2;
  mMap3 = map3;
  mRawWrite = (options & kRawWriteFlag) != 0;
  if (mIsClip && mCluster->isXamMode() && !mDiscriminator.isEmpty() &&
      mClipContext->mXSetClipRole.strcmp(kXSetRoleKeepsMD5, -1) == 0) {
    bool marked;
    {
      StClusterLock guard(mCluster, mLockCluster);
      marked = mCluster->isField186Seen();
    }
    if (marked) {
      // Such a descriptor is written under the MD5 scheme, as a new one.
      mRawWrite = false;
      mDiscriminator.clear();
    }
  }
}

void ZADWriteBlobTransaction::updateStream(const KQBasicGenericStream* stream) {
  if (stream == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inStream == NULL not allowed.");
  }
  mStream = const_cast<KQBasicGenericStream*>(stream);
}

void ZADWriteBlobTransaction::setContexts(KQClipContext* clipContext, KQTagContext* tagContext) {
  if (clipContext != nullptr) {
    mClipContext = clipContext;
  }
  if (tagContext != nullptr) {
    mTagContext = tagContext;
  }
}

// ---- The exchange ------------------------------------------------------------------

void ZADWriteBlobTransaction::run() {
  try {
    if (!mStarted) {
      startExport();
    }
    continueTransaction(nullptr, nullptr);
    settle();
    // A blob of a pool opened for XAM stays open for more data; its tag
    // context ends it.
    if (!mCluster->isXamMode() || mIsClip) {
      finalizeTransaction(nullptr, nullptr);
    }
  } catch (KQException& e) {
    mBroken = true;
    e.addTrace("ZADWriteBlobTransaction::run()");
    e.SetTransID(mTransactionID);
    throw;
  }
}

void ZADWriteBlobTransaction::startExport() {
  mKeepsCopy = mCluster->isXamMode() && !mIsClip;
  if (mKeepsCopy && !mCopy) {
    // Made before the request: a copy that cannot be had fails the write
    // before the cluster waits for its data.
    OwnedStream copy(KQStreams::createTempStream(kCopyInMemory));
    copy->init();
    copy->SetMark();
    mCopy = std::move(copy);
    mCopied = 0;
  }
  startTransaction(nullptr, nullptr);
}

long ZADWriteBlobTransaction::bytesToResend() const { return mResend ? mResendLength : mSettled; }

bool ZADWriteBlobTransaction::canResume() const {
  return mResend != nullptr || mSettled == 0 || (mCopy != nullptr && mCopied >= mSettled);
}

ZADWriteBlobTransaction* ZADWriteBlobTransaction::resume(Cluster* cluster, AccessNode* node,
                                                         KQBasicStringBuffer* transactionId, KQClipContext& clipContext,
                                                         KQTagContext& tagContext, KQBasicGenericStream* stream) {
  if (!canResume()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "a write resumed with all its bytes held");
  }
  KQObjectGuid id(mInitID);
  std::unique_ptr<ZADWriteBlobTransaction> resumed(TransactionFactory::GetInstance()->createWriteBlobTransaction(
      cluster, clipContext, tagContext, stream, &mRefID, &mDiscriminator, mSize, mInitOptions, id, mCreateTime, mMap1,
      mMap2, mMap3, node, transactionId));
  if (mResend) {
    resumed->mResend = std::move(mResend);
    resumed->mResendLength = mResendLength;
  } else if (mSettled > 0) {
    resumed->mResend = std::move(mCopy);
    resumed->mResendLength = mSettled;
  }
  return resumed.release();
}

void ZADWriteBlobTransaction::resend() {
  if (!mResend) {
    return;
  }
  // Read from its start again: an earlier resume may have sent part of it.
  mResend->SetReadable();
  mResend->resetMark();
  for (long left = mResendLength; left > 0;) {
    KQStreamInfo* info = mResend->GetInfo();
    info->mTransferLen = left < mPacketSize ? left : mPacketSize;
    mResend->prepareBuffer();
    const long offered = info->mBuffer != nullptr ? static_cast<long>(info->mTransferLen) : 0;
    const int chunk = static_cast<int>(offered < left ? offered : left);
    if (chunk <= 0) {
      mResend->complete();
      KQSDKInternalException::Throw(__FILE__, __LINE__, "the copy holds the bytes to resend");
    }
    try {
      mWorkPacket = mDataTemplate;
      writeBytes(mWorkPacket, info->mBuffer, chunk, mOffset, nullptr);
    } catch (KQException&) {
      mResend->complete();
      throw;
    }
    mResend->complete();
    mOffset += chunk;
    left -= chunk;
  }
  mResend.reset();
  // Sent again, they are this write's own: held by its copy.
  settle();
}

void ZADWriteBlobTransaction::settle() {
  if (mKeepsCopy) {
    mSettled = mOffset;
    if (mCopyFailed && mCopied < mSettled) {
      // It can no longer serve a resume.
      mCopy.reset();
    }
  }
}

void ZADWriteBlobTransaction::copySent(const char* data, int length) {
  if (!mCopy || mCopyFailed) {
    return;
  }
  try {
    if (mCopy->write(data, length) == length) {
      mCopied += length;
      return;
    }
  } catch (KQException&) {
    // Given up below.
  }
  mCopyFailed = true;
  KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::TRANSACTION,
                 "Transaction %s: the copy of the bytes sent ends after %s bytes; should the export break, "
                 "the bytes sent before cannot be sent again",
                 mTransactionID.toStringConst(), KQStringConversion::toString(static_cast<KQLong>(mCopied)));
}

void ZADWriteBlobTransaction::startTransaction(KQClipContext* clipContext, KQTagContext* tagContext) {
  setContexts(clipContext, tagContext);
  if (sClientCalcModeDisabled.load()) {
    mOptions = (mOptions & ~kStreamingClearMask) | kStreamingMode;
  }
  mPacketSize = sWritePacketSize.load();
  if (mConnection == nullptr) {
    KQ_THROW_LOGGED(KQSDKInternalException(0));
  }
  doHandshake();
  if (mIsClip && !mRawWrite && !mClipContext->getGDFModified() && mClipContext->isClusterVersion31OrLater()) {
    // The cluster holds the descriptor already: only the acknowledgement
    // follows.
    mSendData = false;
  }
  mStarted = true;
}

void ZADWriteBlobTransaction::doHandshake() {
  StMarkBadOnFailure markBad(mConnection);
  ZADExportRequest request(&mTransactionID, mObjectID, &mRefID, &mDiscriminator, mSize,
                           static_cast<int>(mOptions & kRequestOptionsMask), mIsClip, mRawWrite,
                           (mOptions & kDuplicateDetectionFlag) != 0, mCreateTime, *mClipContext, *mTagContext, mMap1,
                           mMap2, mMap3);
  request.send(*mConnection);
  ZADExportReply reply(&mTransactionID);
  reply.receive(*mConnection);
  try {
    reply.checkControl();
  } catch (KQException& refusal) {
    if (reply.GetExists(kUnknownIdsCode)) {
      throwCollocation(reply, refusal);
    }
    throw;
  }
  if (wasRedirected(reply, *mTagContext)) {
    KQ_THROW_LOGGED(KQRedirectedException(0));
  }
  mTagContext->setUpdateClusterForFedOnly(1);
  UpdateCluster(reply, *mTagContext, nullptr, mLockCluster);
  if (mTagContext->isFedUpdateRequired()) {
    KQ_THROW_LOGGED(KQFederationVersionException(0));
  }
  updateClipBlobRTPackets(reply, *mClipContext, *mTagContext, kCookieBlob);
}

long ZADWriteBlobTransaction::segmentLimit() {
  // A tag that recorded no segment size reports 0, and a cluster may report
  // 0: neither may turn the run into an empty object acknowledged in place
  // of the caller's data.
  const int override = mTagContext->getSegmentSizeOverride();
  if (override > 0) {
    return override;
  }
  StClusterLock guard(mCluster, mLockCluster);
  const int reported = mCluster->getClusterInfo()->getSegmentSize();
  return reported > 0 ? reported : ClusterInformation::kDefaultSegmentSize;
}

void ZADWriteBlobTransaction::continueTransaction(KQClipContext* clipContext, KQTagContext* tagContext) {
  setContexts(clipContext, tagContext);
  if (!mSendData) {
    return;
  }
  if (mStream == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inStream == NULL not allowed.");
  }
  StMarkBadOnFailure markBad(mConnection);
  resend();
  KQStreamInfo* info = mStream->GetInfo();
  long remaining = mSize;
  if (remaining < 0) {
    remaining = segmentLimit();
  } else if (mRawWrite) {
    // An imported id names exactly the bytes of one blob.
    const KQLong length = mStream->GetLength();
    const long override = mTagContext->getSegmentSizeOverride();
    if (length != -1 && length <= (remaining > override ? remaining : override) && length != remaining) {
      KQ_THROW_LOGGED(KQMultiBlobException(0));
    }
  }
  if (remaining <= 0) {
    return;
  }
  // A buffer of up to two packets goes out as one packet, so none is ever
  // larger than that.
  const long twoPackets = 2L * mPacketSize;
  // A read that gives nothing before the stream's end is a stall, not the
  // end: the data would be stored cut short.
  KQEmptyReadBound emptyReads(mSize >= 0 || mStream->GetLength() >= 0);
  for (;;) {
    info->mTransferLen = remaining <= twoPackets ? remaining : mPacketSize;
    info = mStream->prepareBuffer();
    const char* data = info->mBuffer;
    KQLong available = info->mTransferLen;
    if (available <= 0 || data == nullptr) {
      const bool ended = mStream->isAtEOF() != 0;
      mStream->complete();
      if (ended) {
        return;
      }
      emptyReads.count(0);
      continue;
    }
    emptyReads.count(available);
    while (available > 0) {
      const int chunk = static_cast<int>(available <= twoPackets ? available : mPacketSize);
      mWorkPacket = mDataTemplate;
      const int sent = writeBytes(mWorkPacket, data, chunk, mOffset, nullptr);
      if (sent <= 0) {
        mStream->complete();
        return;
      }
      mOffset += sent;
      remaining -= sent;
      data += sent;
      available -= sent;
    }
    mStream->complete();
    if (mStream->isAtEOF() || remaining <= 0) {
      return;
    }
  }
}

int ZADWriteBlobTransaction::writeBytes(ZADExportData& packet, const char* data, int length, long offset,
                                        KQObjectGuid* id) {
  StMarkBadOnFailure markBad(mConnection);
  try {
    if (mMD5Context != nullptr && length > 0) {
      mDigestFeed->update(data, static_cast<size_t>(length));
    }
    if (data != nullptr && length > 0) {
      // Another packet always follows a data packet: the closing one at
      // the latest, which goes out at once.
      packet.sendSegment(*mConnection, &mTransactionID, offset, data, length, true);
    } else {
      packet.Init(&mTransactionID, offset, data, length, id);
      packet.send(*mConnection);
    }
  } catch (KQException& e) {
    e.addTrace("ZADWriteBlobTransaction::writeBytes");
    throw;
  }
  if (length > 0) {
    mBytesWritten += length;
    if (mKeepsCopy && data != nullptr) {
      copySent(data, length);
    }
  }
  return length;
}

void ZADWriteBlobTransaction::finalID(KQObjectGuid& id) {
  if (mMD5Context != nullptr) {
    mDigestFeed->drain();
    char text[kDigestTextSize] = {0};
    KQMD5_Router::complete(mMD5Context, mIsClip ? 'e' : 'x', text, kDigestTextSize, false);
    dropDigest();
    mComputedID.SetID(text);
  }
  if (!mComputedID.isEmpty()) {
    id = mComputedID;
  } else if (mode() == kCallerNamesMode) {
    id = mObjectID;
  }
}

void ZADWriteBlobTransaction::finalizeTransaction(KQClipContext* clipContext, KQTagContext* tagContext) {
  setContexts(clipContext, tagContext);
  try {
    if (!mStarted) {
      // A resumed write with nothing more to send.
      startExport();
    }
    StMarkBadOnFailure markBad(mConnection);
    KQObjectGuid finalId;
    if (mSendData) {
      resend();
      finalID(finalId);
      mWorkPacket = mDataTemplate;
      writeBytes(mWorkPacket, nullptr, ZADExportData::kLastSegmentLength, mOffset, &finalId);
    }
    readAcknowledgement(finalId);
  } catch (KQException&) {
    mBroken = true;
    throw;
  }
}

void ZADWriteBlobTransaction::readAcknowledgement(const KQObjectGuid& finalId) {
  ZADExportAck ack(&mTransactionID);
  ack.receive(*mConnection);
  const int status = ack.GetInt(NetworkPacket::kZadControlCode, 0);
  if (status != kStoredStatus) {
    ack.checkControl(status);
    KQ_THROW_LOGGED(KQFileNotStoredException(status));
  }
  updateClipBlobRTPackets(ack, *mClipContext, *mTagContext, kCookieBlob);
  if (mIsClip) {
    updateResidencyTime(ack, *mClipContext);
    // The cluster lists no items for a clip that has none left: the lists
    // an earlier reply left in the context must not be merged back into it.
    int nameCount = 0;
    KQBasicStringBuffer* names =
        ack.GetExists(kAckMetadataNamesCode) ? ack.GetStrArray(kAckMetadataNamesCode, nameCount) : nullptr;
    mClipContext->setMutableMetadataNames(names, nameCount);
    int valueCount = 0;
    KQBasicStringBuffer* values =
        ack.GetExists(kAckMetadataValuesCode) ? ack.GetStrArray(kAckMetadataValuesCode, valueCount) : nullptr;
    mClipContext->setMutableMetadataValues(values, valueCount);
  }
  // Only an address the caller named stands without the cluster's: a
  // computed or streamed one must come back, or the object would be known
  // by the caller's placeholder (GetBlobID fails for a missing field).
  if (mode() != kCallerNamesMode || ack.GetExists(ZADPacket::kBlobIdCode)) {
    mObjectID = ack.GetBlobID();
    if (!finalId.isEmpty() && kq_strcmp(finalId.GetCA(), mObjectID.GetCA()) != 0) {
      KQ_THROW_LOGGED(KQBloblIDMismatchException(0));
    }
  }
  UpdateCluster(ack, *mTagContext, nullptr, mLockCluster);
}
