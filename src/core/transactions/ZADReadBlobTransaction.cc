/*
 * Reads a range of a blob, or the clip descriptor when the blob id is empty, as a series of import
 * data packets and passes the bytes to the caller's stream while checking an MD5 digest. init
 * clamps the range and decides whether the digest runs from byte 0 or the request is widened to
 * block boundaries. run sends the request, reads packets until the last, checks the digest and
 * then releases any bytes held back for that check. Digest data goes to a background feeder that
 * settleDigest drains before the context is completed or cleared.
 */
#include "ZADReadBlobTransaction.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "Cluster.h"
#include "ClusterInterface.h"
#include "KQBasicGenericStream.h"
#include "KQClipContext.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQBackgroundMD5.h"
#include "KQMD5_Router.h"
#include "KQStreamInfo.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "kqos.h"

namespace {

// Stands for an unbounded length and for an end that does not fit.
constexpr KQLong kLongMax = std::numeric_limits<KQLong>::max();

// Control values of the last packet of a transfer.
constexpr int kLastControl = 1;
// Either of the two control values ends the transfer.
constexpr int kLastPartialControl = 7;

// The steps a digest state handed over for a read that knows no block size
// of its cluster counts its bytes in: MD5's own blocks, on whose boundaries
// alone a state can stand.
constexpr int kDigestBlockBytes = 64;

const char kReadBytesTrace[] = "ZADReadBlobTransaction.readBytes(ZADImportData&)";
const char kWrongOffsetText[] = "Wrong (or non-existant) offset in server response: does not match requeted offset";

// from + count, or kLongMax where that does not fit.
KQLong saturatedEnd(KQLong from, KQLong count) { return count > kLongMax - from ? kLongMax : from + count; }

// Builds an exception of type E with code 0 and the message, and throws it through the logging
// path with the caller's file and line, so the log names the call site rather than this helper.
template <class E>
[[noreturn]] void raise(const char* message, const char* file, long line) {
  E failure(0);
  failure.SetMessage("%s", message);
  KQThrowLogged(failure, file, line);
}

}  // namespace

// ---- ZADImportRequest --------------------------------------------------------------

ZADImportRequest::ZADImportRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId,
                                   const KQBlobGuid& blobId, KQLong blobSize, KQSmartPacket& existsData,
                                   KQClipContext& clipContext, KQTagContext& tagContext, KQLong offset, KQLong length,
                                   bool clientDigest, unsigned char federationMember)
    : ZADPacket(transactionId) {
  // An empty blob id selects the clip descriptor: field 102 then carries the clip id, as in the
  // object request head.
  const bool descriptor = blobId.isEmpty();
  store(kOpcodeCode, kReadBlobOpcode);
  store(kClientDigestCode, clientDigest ? 1 : 0);
  store(kBlobSizeCode, blobSize);
  store(kNamingCode, kNaming);
  store(kIsClipFileCode, descriptor ? 1 : 0);
  store(kBlobIdCode, descriptor ? clipId.toString() : blobId.toString());
  store(kClipIdCode, clipId.toString());
  store(kOffsetCode, offset);
  store(kLengthCode, length);
  // Every import request tells the cluster it accepts exists data.
  store(kAcceptsExistsDataCode, 1);
  if (!existsData.IsEmpty()) {
    store(kExistsRoundTripCode, existsData);
  }
  store(kFederationMemberCode, federationMember ? 1 : 0);
  if (!clipContext.getClipRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kClipRoundTripCode, clipContext.getClipRoundTripPacket());
  }
  if (!tagContext.getBlobRoundTripPacket().IsEmpty()) {
    store(ClusterTransaction::kBlobRoundTripCode, tagContext.getBlobRoundTripPacket());
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::TRANSACTION, "Import Request %s",
                     KQStringConversion::toString(transactionId != nullptr ? transactionId->toStringConst() : nullptr));
  }
}

ZADImportRequest::~ZADImportRequest() {}

// ---- ZADReadBlobTransaction ----------------------------------------------------------

std::atomic<unsigned char> ZADReadBlobTransaction::sReadingCalcMode{0};

// Shared by all read transactions; mode 0 makes startTransaction request a client digest.
void ZADReadBlobTransaction::SetReadingCalcMode(unsigned char mode) { sReadingCalcMode.store(mode); }

// mBlockSize -1 means no block size has been read. mSavedSPOFPacket keeps the tag context's SPOF
// packet as it was at construction, so run can put it back after a failure.
ZADReadBlobTransaction::ZADReadBlobTransaction(Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext,
                                               KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpRead, cluster, transactionId, node, 1),
      mStream(nullptr),
      mOffset(0),
      mRequestOffset(0),
      mLength(0),
      mBlobSize(0),
      mRangeStart(0),
      mRangeEnd(0),
      mBlockSize(-1.0),
      mDigestContext(nullptr),
      mClipContext(&clipContext),
      mTagContext(&tagContext),
      mComputeDigest(true),
      mWholeBlob(false),
      mPartialDigest(false),
      mDigestTouched(false),
      mHoldBack(false),
      mHeldCapacity(0),
      mHeldCount(0),
      mSavedSPOFPacket(tagContext.getSPOFRoundTripPacket()),
      mRequestSent(false),
      mTransferEnded(false),
      mEmptyPackets(0),
      mStreamInfo(nullptr),
      mBytesCopied(0),
      mBufferOpen(false) {}

ZADReadBlobTransaction::~ZADReadBlobTransaction() {}

// The feeder is made on the first data and bound to mDigestContext; later data goes to the same
// feeder.
void ZADReadBlobTransaction::digestReceived(const char* data, size_t length) {
  if (mDigestFeed == nullptr) {
    mDigestFeed.reset(new KQBackgroundMD5(mDigestContext));
  }
  mDigestFeed->update(data, length);
}

// Moving the feeder out first means it is destroyed when this scope ends even if drain throws, and
// the next digestReceived starts a new one.
void ZADReadBlobTransaction::settleDigest() {
  if (mDigestFeed != nullptr) {
    std::unique_ptr<KQBackgroundMD5> feed(std::move(mDigestFeed));
    feed->drain();
  }
}

// The buffer is sized on the first call. Example: range 100..300 and a request from 0 of 512 bytes
// give min(300, 512) - 100 = 200 bytes. A call that would overflow it raises an internal exception
// instead of writing.
void ZADReadBlobTransaction::hold(const char* data, KQLong count) {
  if (mHeld == nullptr) {
    // Whatever of the range the request covers; mLength is within
    // kMaxHeldBytes.
    mHeldCapacity = std::min(mRangeEnd, mRequestOffset + mLength) - mRangeStart;
    mHeld.reset(new (std::nothrow) char[static_cast<size_t>(mHeldCapacity)]);
    if (mHeld == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
  }
  if (count > mHeldCapacity - mHeldCount) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mHeldCount + count <= mHeldCapacity");
  }
  kq_memcpy(mHeld.get() + mHeldCount, data, static_cast<size_t>(count));
  mHeldCount += count;
}

// Called once the digest check has passed; it resets the hold state even when nothing was held.
void ZADReadBlobTransaction::deliverHeld() {
  if (mHeldCount > 0) {
    deliver(mHeld.get(), mHeldCount);
    flushBuffer();
  }
  mHeld.reset();
  mHeldCapacity = 0;
  mHeldCount = 0;
}

// Rejects a null stream or a negative offset, then drains any earlier feeder before the fields are
// reset for this read.
void ZADReadBlobTransaction::init(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, KQLong offset,
                                  KQLong length, KQLong blobSize, long options) {
  if (stream == nullptr || offset < 0) {
    KQParameterException failure(0);
    failure.addTrace("ZADReadBlobTransaction.init(%s,%s,%s,%s)", stream == nullptr ? "NULL" : "-",
                     KQStringConversion::toString(offset), KQStringConversion::toString(length),
                     KQStringConversion::toString(blobSize));
    KQ_THROW_LOGGED(failure);
  }
  settleDigest();
  mStream = stream;
  mComputeDigest = true;
  mWholeBlob = false;
  mPartialDigest = false;
  mDigestTouched = false;
  mHoldBack = false;
  mHeld.reset();
  mHeldCapacity = 0;
  mHeldCount = 0;
  mBlobID = blobId;
  mClipID = clipId;
  mOffset = offset;
  mRequestOffset = offset;
  // Any negative size means an unknown one.
  mBlobSize = blobSize < 0 ? -1 : blobSize;
  // A negative length means up to the end: kLongMax until the size bounds it.
  mLength = length < 0 ? kLongMax : length;
  // Bounded by the size first: offset plus an unbounded length, or the
  // block arithmetic on it, does not fit 64 bits.
  if (blobSize >= 0) {
    // Example: blob size 1000, offset 900, length -1 gives mLength 100; offset 1200 gives 0.
    mLength = offset >= blobSize ? 0 : std::min(mLength, blobSize - offset);
  }
  mRangeStart = offset;
  mRangeEnd = saturatedEnd(offset, mLength);
  mBlockSize = -1.0;
  mDigestContext = mTagContext->getDigestContext();

  // A window the caller asks for, or a read from a nonzero offset while the tag context already
  // holds a digest, does not digest from byte 0; its request is widened to block boundaries
  // instead. A read with no context yet gets a new one stored in the tag context. A read from
  // offset 0 keeps an existing context.
  const bool window = (options & kNoDigestFromStartOption) != 0 && !coversWholeBlob(offset, length, blobSize);
  if (window || (offset > 0 && mDigestContext != nullptr)) {
    mComputeDigest = false;
    alignToBlocks();
  } else if (mDigestContext == nullptr) {
    mDigestContext = KQMD5_Router::createContext();
    mTagContext->setDigestContext(mDigestContext);
    mDigestTouched = true;
  }
}

// Example with block 4096 and range 5000..9000: blocks 1 to 2, so the request runs from 4096 for
// 8192 bytes. With blob size 9000, mWholeBlob stays false because the request does not start at 0.
void ZADReadBlobTransaction::alignToBlocks() {
  if (mLength == 0) {
    return;
  }
  // The blocks of the cluster this read goes to: the clusters of a pool
  // have blocks of their own.
  mBlockSize = mCluster->getBlockSize();
  const KQLong block = static_cast<KQLong>(mBlockSize);
  // A block size that is not positive leaves the range unaligned.
  if (block <= 0) {
    return;
  }
  const KQLong firstBlock = mRangeStart / block;
  const KQLong lastBlock = (mRangeEnd - 1) / block;
  mOffset = block * firstBlock;
  mRequestOffset = mOffset;
  // The end is clamped to kLongMax when the last block's end does not fit 64 bits.
  const KQLong requestEnd = lastBlock + 1 > kLongMax / block ? kLongMax : block * (lastBlock + 1);
  mLength = requestEnd - mOffset;
  const KQLong lastByte = std::min(requestEnd - 1, mBlobSize - 1);
  mWholeBlob = mOffset == 0 && lastByte >= mBlobSize - 1;
}

void ZADReadBlobTransaction::run() {
  try {
    startTransaction();
    continueTransaction();
    finalizeTransaction(nullptr, nullptr);
    deliverHeld();
  } catch (KQException& e) {
    // Packets of this transfer may still be on their way: the connection
    // must not carry another exchange.
    if (mRequestSent && !mTransferEnded && mConnection != nullptr) {
      mConnection->markBad();
    }
    // The digest is drained before its context can be cleared below.
    try {
      settleDigest();
    } catch (KQException&) {
      // The read's own failure is the one to report.
    }
    // A digest this read made or fed matches no byte count its caller knows.
    if (mDigestTouched && mDigestContext != nullptr && mTagContext->getDigestContext() == mDigestContext) {
      mTagContext->clearDigestContext();
      mDigestContext = nullptr;
    }
    // The SPOF packet saved at construction is restored only if the failed read left the tag
    // context without one.
    if (!mTagContext->hasSPOFRoundTripData()) {
      mTagContext->getSPOFRoundTripPacket() = mSavedSPOFPacket;
    }
    e.addTrace("ZADReadBlobTransaction.run()");
    e.SetTransID(mTransactionID);
    throw;
  }
}

// The clip context decides federation membership for a descriptor read and the tag context for a
// blob read.
void ZADReadBlobTransaction::startTransaction() {
  const KQTransactionContext* owner = mBlobID.isEmpty() ? static_cast<KQTransactionContext*>(mClipContext)
                                                        : static_cast<KQTransactionContext*>(mTagContext);
  const ClusterInterface* current = owner->getCurrentClusterPtr();
  const unsigned char federationMember = current != nullptr && current->isActiveFederatedMember() ? 1 : 0;
  ZADImportRequest request(&mTransactionID, mClipID, mBlobID, mBlobSize, mTagContext->getExistsRoundTripPacket(),
                           *mClipContext, *mTagContext, mOffset, mLength, sReadingCalcMode.load() == 0,
                           federationMember);
  // Both contexts may hold round-trip data; the reason goes out once.
  bool reasonStored = false;
  if (mClipContext->hasSPOFRoundTripData()) {
    // A context with SPOF data but an unknown reason is an internal error, raised before anything
    // is sent.
    if (mClipContext->getRoundTripDataReason() == KQTransactionContext::kUnknownRoundTripDataReason) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "Unknown RoundTrip data reason for ClipContext");
    }
    request.store(kClipSPOFCode, mClipContext->getSPOFRoundTripPacket());
    request.store(kRoundTripReasonCode, static_cast<int>(mClipContext->getRoundTripDataReason()));
    reasonStored = true;
  }
  if (mTagContext->hasSPOFRoundTripData()) {
    if (mTagContext->getRoundTripDataReason() == KQTransactionContext::kUnknownRoundTripDataReason) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "Unknown RoundTrip data reason for TagContext");
    }
    request.store(kBlobSPOFCode, mTagContext->getSPOFRoundTripPacket());
    if (!reasonStored) {
      request.store(kRoundTripReasonCode, static_cast<int>(mTagContext->getRoundTripDataReason()));
    }
  }
  request.send(*mConnection);
  // Set only after send returns, so a failure during the send does not make run mark the
  // connection bad.
  mRequestSent = true;
}

// Reads one packet and checks its control value before taking anything from it. On the last packet
// the cluster update and the digest rules run: a server digest needs a client digest context, and
// a partial digest state needs a server digest. Segment data goes to the digest only when a
// context exists.
bool ZADReadBlobTransaction::readBytes(ZADImportData& packet, unsigned char firstPacket) {
  try {
    packet.receive(*mConnection);
    const int control = packet.GetControl();
    packet.checkControl(control);
    if (firstPacket) {
      readFirstPacket(packet);
    }
    const bool last = control == kLastControl || control == kLastPartialControl;
    if (last) {
      UpdateCluster(packet, *mTagContext, nullptr, 1);
      if (packet.GetExists(kServerDigestCode)) {
        packet.GetString(kServerDigestCode, mServerDigest);
      }
      if (!mServerDigest.isEmpty() && mDigestContext == nullptr) {
        raise<KQProtocolException>("Import digest without a digest of the client", __FILE__, __LINE__);
      }
      if (mServerDigest.isEmpty() && mPartialDigest) {
        raise<KQProtocolException>("Partial digest state without the import digest", __FILE__, __LINE__);
      }
    }
    if (mDigestContext != nullptr && packet.GetExists(ZADPacket::kSegDataCode)) {
      mDigestTouched = true;
      digestReceived(reinterpret_cast<const char*>(packet.GetData(ZADPacket::kSegDataCode)),
                     static_cast<size_t>(packet.GetDataLen(ZADPacket::kSegDataCode)));
    }
    return last;
  } catch (KQException& e) {
    // A not-stored error on the first packet becomes a redirect when the reply redirects.
    // Otherwise the exists round-trip packet from the reply is kept for a retry, or cleared when
    // the reply has none.
    if (firstPacket && e.getErrorCode() == KQ_FILE_NOT_STORED_ERR) {
      if (wasRedirected(packet, *mTagContext)) {
        KQRedirectedException redirected(0);
        redirected.addTrace(kReadBytesTrace);
        KQ_THROW_LOGGED(redirected);
      }
      if (packet.GetExists(kExistsReplyCode) && packet.GetExists(ZADImportRequest::kExistsRoundTripCode)) {
        packet.GetSmartPacket(ZADImportRequest::kExistsRoundTripCode, mTagContext->getExistsRoundTripPacket());
      } else {
        mTagContext->clearExistsRoundTripPacket();
      }
    }
    e.addTrace(kReadBytesTrace);
    throw;
  }
}

void ZADReadBlobTransaction::readFirstPacket(ZADImportData& packet) {
  if (wasRedirected(packet, *mTagContext)) {
    KQRedirectedException redirected(0);
    KQ_THROW_LOGGED(redirected);
  }
  // A federation-only update, after which a reported federation change stops the read before any
  // data is used.
  mTagContext->setUpdateClusterForFedOnly(1);
  UpdateCluster(packet, *mTagContext, nullptr, 1);
  if (mTagContext->isFedUpdateRequired()) {
    KQFederationVersionException changed(0);
    KQ_THROW_LOGGED(changed);
  }
  if (mDigestContext == nullptr) {
    if (packet.GetExists(kPartialStateCode)) {
      KQStringBuffer state;
      packet.GetString(kPartialStateCode, state);
      // The digest state is resumed at mOffset in steps of the cluster's block size when one is
      // known, otherwise in 64-byte MD5 blocks.
      const int stateBlock = mBlockSize > 0 ? static_cast<int>(mBlockSize) : kDigestBlockBytes;
      mDigestContext = KQMD5_Router::createContext(state.toStringConst(), mOffset, stateBlock);
      mPartialDigest = true;
    } else if (mWholeBlob) {
      mDigestContext = KQMD5_Router::createContext();
    }
    // A window checked by a digest of its own waits for that check.
    mHoldBack = mDigestContext != nullptr && mLength <= kMaxHeldBytes;
    mTagContext->setDigestContext(mDigestContext);
    mTagContext->setUsingDigestContextPartial(mPartialDigest ? 1 : 0);
    mDigestTouched = true;
  }
}

// Example: with mOffset 4096 an echo of 4096 passes, and an empty packet may echo 0. An echo of 0
// on data, or any other positive value, fails. An absent echo counts as -1 and passes. Then a
// packet may carry at most what is left of the request: mLength 8192 with 4096 read allows 4096
// more.
void ZADReadBlobTransaction::checkOffsets(ZADImportData& packet, KQLong length) {
  const KQLong echo = packet.GetExists(ZADPacket::kOffsetCode) ? packet.GetLong(ZADPacket::kOffsetCode) : -1;
  // Data must say where it belongs; an empty packet may leave the echo at 0.
  const bool echoWrong = echo != mOffset && (echo > 0 || (length > 0 && echo == 0));
  if (echoWrong) {
    raise<KQPacketDataException>(kWrongOffsetText, __FILE__, __LINE__);
  }
  if (length > mLength - (mOffset - mRequestOffset)) {
    raise<KQPacketDataException>("Import data beyond the requested range", __FILE__, __LINE__);
  }
}

// Metadata, and for a descriptor the reference id and residency time, come from the first packet
// only. SPOF and round-trip cookies come from the first and last packets. A clip SPOF packet is
// taken only while the clip context has none; a blob SPOF packet replaces the tag context's each
// time.
void ZADReadBlobTransaction::applyReplyData(ZADImportData& packet, bool first, bool last) {
  if (first) {
    int count = 0;
    if (packet.GetExists(kMMetaNamesCode)) {
      KQBasicStringBuffer* names = packet.GetStrArray(kMMetaNamesCode, count);
      mClipContext->setMutableMetadataNames(names, count);
    }
    if (packet.GetExists(kMMetaValuesCode)) {
      KQBasicStringBuffer* values = packet.GetStrArray(kMMetaValuesCode, count);
      mClipContext->setMutableMetadataValues(values, count);
    }
    if (mBlobID.isEmpty()) {
      if (packet.GetExists(kRefIdCode)) {
        KQStringBuffer refId;
        packet.GetString(kRefIdCode, refId);
        mClipContext->setRefID(refId);
      }
      updateResidencyTime(packet, *mClipContext);
    }
  }
  if (first || last) {
    if (packet.GetExists(kClipSPOFCode) && mClipContext->getSPOFRoundTripPacket().IsEmpty()) {
      packet.GetSmartPacket(kClipSPOFCode, mClipContext->getSPOFRoundTripPacket());
    }
    if (packet.GetExists(kBlobSPOFCode)) {
      mTagContext->clearSPOFRoundTripPacket();
      packet.GetSmartPacket(kBlobSPOFCode, mTagContext->getSPOFRoundTripPacket());
    }
    updateClipBlobRTPackets(packet, *mClipContext, *mTagContext, kCookieBoth);
  }
}

// One packet object is reused for the whole transfer. Empty packets that are not last are counted,
// and more than kMaxEmptyDataPackets raises a protocol error.
void ZADReadBlobTransaction::continueTransaction() {
  ZADImportData packet(&mTransactionID);
  bool first = true;
  for (;;) {
    const bool last = readBytes(packet, first ? 1 : 0);
    const KQLong length = packet.GetExists(ZADPacket::kSegDataCode) ? packet.GetDataLen(ZADPacket::kSegDataCode) : 0;
    checkOffsets(packet, length);
    applyReplyData(packet, first, last);
    first = false;
    if (length == 0 && !last) {
      if (++mEmptyPackets > kMaxEmptyDataPackets) {
        raise<KQProtocolException>("Too many empty import data packets", __FILE__, __LINE__);
      }
      continue;
    }
    // Only the packet's bytes inside the asked range reach the stream.
    const KQLong from = std::max(mOffset, mRangeStart);
    const KQLong to = std::min(mOffset + length, mRangeEnd);
    if (to > from) {
      const char* data = reinterpret_cast<const char*>(packet.GetData(ZADPacket::kSegDataCode)) + (from - mOffset);
      if (mHoldBack) {
        hold(data, to - from);
      } else {
        deliver(data, to - from);
      }
    }
    // The offset advances by the whole packet, including bytes outside the range, so it keeps
    // matching the cluster's echo.
    mOffset += length;
    if (last) {
      break;
    }
  }
  // A half-filled stream buffer is handed over before the transfer counts as ended.
  flushBuffer();
  mTransferEnded = true;
}

// Fills the stream's buffers across packets, completing each one when full. A stream that offers
// no buffer gets a pointer to the packet's bytes with all of count and is completed at once.
void ZADReadBlobTransaction::deliver(const char* data, KQLong count) {
  while (count > 0) {
    if (!mBufferOpen) {
      mStreamInfo = mStream->prepareBuffer();
      // A buffer prepared for reading from the stream is an internal error here.
      if (mStreamInfo->mReadFlag) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "mStreamInfo->mReadFlag == false");
      }
      if (mStreamInfo->mBuffer == nullptr || mStreamInfo->mTransferLen <= 0) {
        // A stream without a buffer of its own takes the packet's bytes.
        mStreamInfo->mBuffer = const_cast<char*>(data);
        mStreamInfo->mTransferLen = count;
        mStreamInfo->mEOF = 0;
        mStream->complete();
        return;
      }
      mBytesCopied = 0;
      mBufferOpen = true;
    }
    const KQLong n = std::min(count, mStreamInfo->mTransferLen - mBytesCopied);
    kq_memcpy(mStreamInfo->mBuffer + mBytesCopied, data, static_cast<size_t>(n));
    mBytesCopied += n;
    data += n;
    count -= n;
    if (mBytesCopied == mStreamInfo->mTransferLen) {
      mStreamInfo->mEOF = 0;
      mStream->complete();
      mBufferOpen = false;
    }
  }
}

// Shortens the open buffer to the bytes copied and completes it; with no open buffer nothing
// happens.
void ZADReadBlobTransaction::flushBuffer() {
  if (!mBufferOpen) {
    return;
  }
  mStreamInfo->mTransferLen = mBytesCopied;
  mStreamInfo->mEOF = 0;
  mStream->complete();
  mBufferOpen = false;
}

// Drains the feeder and completes the digest, then releases the context: through the tag context
// when it still holds it, otherwise by deleting it here. The expected value is the clip id for a
// descriptor, the server digest when one was sent, or otherwise the blob id. A window read without
// a server digest whose partial context sits in the tag context skips the check. A mismatch raises
// KQBloblIDMismatchException.
void ZADReadBlobTransaction::finalizeTransaction(KQClipContext* /*clipContext*/, KQTagContext* tagContext) {
  KQTagContext* tag = tagContext != nullptr ? tagContext : mTagContext;
  settleDigest();
  if (mDigestContext == nullptr) {
    return;
  }
  char digest[kDigestTextSize] = {0};
  const bool descriptor = mBlobID.isEmpty();
  KQMD5_Router::complete(mDigestContext, descriptor ? 'e' : 'x', digest, kDigestTextSize, mPartialDigest);
  // Read before the context is cleared below.
  const bool partialInTag = tag->getUsingDigestContextPartial() != 0;
  // A finished digest takes no more data: a later read starts a new one.
  if (mTagContext->getDigestContext() == mDigestContext) {
    mTagContext->clearDigestContext();
  } else {
    KQMD5_Router::deleteContext(mDigestContext, mPartialDigest);
  }
  mDigestContext = nullptr;

  const char* expected;
  if (descriptor) {
    expected = mClipID.GetCA();
  } else if (mServerDigest.isEmpty()) {
    if (!mComputeDigest && !mWholeBlob && partialInTag) {
      return;
    }
    expected = mBlobID.GetCA();
  } else {
    expected = mServerDigest.toStringConst();
  }
  if (expected == nullptr || kq_strcmp(digest, expected) != 0) {
    KQBloblIDMismatchException mismatch(0);
    KQ_THROW_LOGGED(mismatch);
  }
}
