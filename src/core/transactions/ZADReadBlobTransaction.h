/*
 * ZADReadBlobTransaction: reads a blob, a clip descriptor, or a byte range
 * of a blob from one cluster through one access node into the caller's
 * stream. One import request goes out; import data packets come back, each
 * checked for its status and offset and added to a running MD5, and the
 * bytes of the requested range among them are handed to the stream. At the
 * end the digest is compared with the content address, or with the digest
 * the cluster reports. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Ranges: a read that does not digest its range itself (option
 * kNoDigestFromStartOption, or a continued digest) asks for whole blocks of
 * the block size its cluster reported (Cluster::getBlockSize), so that the
 * cluster can hand over the partial digest state at the block boundary
 * where the request starts (field 189) and report the digest up to where it
 * ends (field 188); a state handed over for a read that knows no block size
 * is taken as well, at the request's own offset. Such a window is checked
 * only as far as the cluster's digest allows: not at all when no state comes,
 * or when its blocks start at byte 0 and stop short of the end. A window
 * checked by this read's own digest (the cluster's state, or blocks that
 * cover the whole blob) holds its bytes back until the check passed, when
 * its request is at most kMaxHeldBytes; a larger one delivers them as they
 * arrive. A window that covers the whole blob (coversWholeBlob) is read as a
 * whole read, its digest checked against the blob's address after its bytes
 * were delivered. What reaches the stream is counted in byte offsets: every
 * packet must start where the previous one ended and stay inside the
 * request, and only its bytes inside the asked range are delivered, whatever
 * size the packets have.
 *
 * A transfer ends with the cluster's last packet (control 1 or 7), and only
 * then: a read that fails before it leaves its pooled connection marked bad,
 * so that no packet left on it is taken for the next exchange's reply.
 *
 * Digest context: the tag context holds it (KQTagContext owns it). A context
 * this transaction completes is finished, and one a failed read made or fed
 * has taken bytes no caller can count: either is removed from the tag
 * context, so that the next read starts a digest of its own.
 *
 * Ownership: neither the stream nor the contexts are owned.
 *
 * Thread-safety: used by one thread at a time. The cluster is updated under
 * its mutex; sReadingCalcMode is atomic.
 */
#ifndef ZADREADBLOBTRANSACTION_H
#define ZADREADBLOBTRANSACTION_H

#include <atomic>
#include <memory>

#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"
#include "ZADPacket.h"

class AccessNode;
class Cluster;
class KQBackgroundMD5;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQClipContext;
class KQTagContext;
struct KQStreamInfo;

// The import request: reads an object, or a part of one, back from a
// cluster.
class KQCORE_API ZADImportRequest : public ZADPacket {
public:
  static constexpr short kOpcodeCode = 101;
  static constexpr short kBlobSizeCode = 103;
  static constexpr short kClipIdCode = 105;
  static constexpr short kNamingCode = 111;
  static constexpr short kIsClipFileCode = 124;
  static constexpr short kLengthCode = 115;
  static constexpr short kFederationMemberCode = 155;
  static constexpr short kAcceptsExistsDataCode = 157;
  static constexpr short kExistsRoundTripCode = 158;
  static constexpr short kClientDigestCode = 187;
  static constexpr const char* kNaming = "MD5";

  // The request's fields, in their order: operation, client digest, blob
  // size, naming, clip-descriptor flag, object id (the clip id for a
  // descriptor), clip id, offset, length, the acceptance of exists
  // round-trip data and that data, the federation flag, and the clip and
  // blob round-trip packets of the contexts (the packets only when not
  // empty).
  ZADImportRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId, const KQBlobGuid& blobId,
                   KQLong blobSize, KQSmartPacket& existsData, KQClipContext& clipContext, KQTagContext& tagContext,
                   KQLong offset, KQLong length, bool clientDigest, unsigned char federationMember);
  ~ZADImportRequest() override;
};

class KQCORE_API ZADReadBlobTransaction : public ClusterTransaction {
public:
  // init option: the caller does not ask this read to digest its range
  // from the range's start (a window of a blob). Ignored for a range that
  // covers the whole blob.
  static constexpr long kNoDigestFromStartOption = 0x10;
  // Empty data packets that are not the last one a transfer accepts.
  static constexpr int kMaxEmptyDataPackets = 256;
  // Size of the digest text buffer.
  static constexpr int kDigestTextSize = 65;
  // Most bytes a window request holds back until its check (see above);
  // Cluster::readBlob cuts a window into requests of whole blocks within it.
  static constexpr KQLong kMaxHeldBytes = 4 * 1024 * 1024;

  // Reply and request fields read or written here besides the family's.
  static constexpr short kClipSPOFCode = 178;
  static constexpr short kBlobSPOFCode = 179;
  static constexpr short kRoundTripReasonCode = 180;
  static constexpr short kExistsReplyCode = 156;
  static constexpr short kRefIdCode = 110;
  static constexpr short kServerDigestCode = 188;
  static constexpr short kPartialStateCode = 189;
  static constexpr short kMMetaNamesCode = 195;
  static constexpr short kMMetaValuesCode = 196;

  ZADReadBlobTransaction(Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext,
                         KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADReadBlobTransaction() override;

  // What to read and where to: length bytes (a negative length: to the
  // end) from offset, of a blob of blobSize bytes (negative: not known)
  // whose id is blobId, or of the clip descriptor when blobId is empty.
  // A known size bounds the length first. KQParameterException for a
  // negative offset or a null stream.
  void init(KQBasicGenericStream* stream, KQClipGuid& clipId, KQBlobGuid& blobId, KQLong offset, KQLong length,
            KQLong blobSize, long options);
  // startTransaction, continueTransaction, finalizeTransaction. A failure
  // gives the tag context its round-trip (SPOF) packet back when the read
  // left none, and carries the trace line "ZADReadBlobTransaction.run()"
  // and the transaction id.
  void run() override;

  // Builds and sends the import request.
  void startTransaction();
  // Receives the import data and fills the stream until the last packet.
  void continueTransaction();
  // Receives and checks one packet; true for the last one.
  bool readBytes(ZADImportData& packet, unsigned char firstPacket);
  // The digest check; a null tag context means the transaction's own. The
  // clip context is not read.
  void finalizeTransaction(KQClipContext* clipContext, KQTagContext* tagContext);

  // Whether length bytes (negative: to the end) from offset are the whole of
  // a blob of blobSize bytes (negative: not known).
  static bool coversWholeBlob(KQLong offset, KQLong length, KQLong blobSize) {
    return offset == 0 && (length < 0 || (blobSize >= 0 && length >= blobSize));
  }

  // Set (1): the cluster computes the content address of what it reads;
  // the request then no longer says that the client digests.
  static void SetReadingCalcMode(unsigned char mode);
  // Process-wide setting, read by every read.
  static std::atomic<unsigned char> sReadingCalcMode;

private:
  // Widens the request to whole blocks of the server block size.
  void alignToBlocks();
  // The first packet's redirect, federation and digest steps.
  void readFirstPacket(ZADImportData& packet);
  // Checks the packet's offset echo and extent against the request.
  void checkOffsets(ZADImportData& packet, KQLong length);
  // The reply data of the first and of the last packet.
  void applyReplyData(ZADImportData& packet, bool first, bool last);
  // Hands count bytes to the stream, through its buffers when it offers
  // them.
  void deliver(const char* data, KQLong count);
  // Completes a stream buffer that is partly filled.
  void flushBuffer();
  // Adds received bytes to the digest, beside this thread once the object
  // proves large.
  void digestReceived(const char* data, size_t length);
  // Every byte received is in the digest context; the feed is gone.
  void settleDigest();
  // Keeps count bytes of the range until the check passed.
  void hold(const char* data, KQLong count);
  // Delivers what was held back, now checked.
  void deliverHeld();

  KQBasicGenericStream* mStream;
  KQClipGuid mClipID;
  KQBlobGuid mBlobID;
  // The next byte the cluster is to send; starts at the (aligned) request
  // offset.
  KQLong mOffset;
  KQLong mRequestOffset;
  KQLong mLength;
  KQLong mBlobSize;
  // [mRangeStart, mRangeEnd): the bytes that reach the stream.
  KQLong mRangeStart;
  KQLong mRangeEnd;
  double mBlockSize;
  void* mDigestContext;
  // Feeds mDigestContext while this transaction adds to it: made at the
  // first bytes, settled before the context is completed or given up.
  std::unique_ptr<KQBackgroundMD5> mDigestFeed;
  KQClipContext* mClipContext;
  KQTagContext* mTagContext;
  bool mComputeDigest;
  bool mWholeBlob;
  bool mPartialDigest;
  // This read made the digest context or fed it.
  bool mDigestTouched;
  // The range's bytes wait in mHeld until the digest check passed.
  bool mHoldBack;
  std::unique_ptr<char[]> mHeld;
  KQLong mHeldCapacity;
  KQLong mHeldCount;
  KQStringBuffer mServerDigest;
  KQSmartPacket mSavedSPOFPacket;
  bool mRequestSent;
  bool mTransferEnded;
  int mEmptyPackets;
  // The stream buffer being filled.
  KQStreamInfo* mStreamInfo;
  KQLong mBytesCopied;
  bool mBufferOpen;
};

#endif
