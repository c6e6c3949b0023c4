/*
 * ZADWriteBlobTransaction: stores one blob, or one clip descriptor, on one
 * cluster through one access node, over a pooled connection. The export
 * exchange: an export request announcing the object (ZADExportRequest,
 * below), the cluster's reply (the handshake), data packets carrying the
 * bytes read from the caller's stream (with a running MD5 over them when the
 * client computes the content address), a closing packet without data that
 * names the address, and the acknowledgement whose status and blob id are
 * checked.
 *
 * run() does the whole exchange. The three phases are also called one by
 * one: a write kept open in a tag context (a pool opened for XAM) gets more
 * data through updateStream and run() and is ended by the tag context's
 * finalizeWriteTransaction; a write to several clusters at once does the
 * handshake, then writeBytes per block and once with no data and the
 * address, and reads the acknowledgements itself.
 *
 * Content-address modes (low nibble of the options): 1 the caller names
 * the address (the id given to init), 3 streaming (the cluster computes
 * it), any other the client computes the MD5 while sending. The
 * acknowledgement's id then replaces the caller's; without one only a
 * caller-named address stands (a computed address must come back, or the
 * object would be known by the caller's placeholder).
 *
 * A failure part way through an exchange marks the connection bad: the
 * cluster may still be waiting for data, or an answer may still be unread,
 * so the connection manager closes it instead of handing it out again. The
 * transaction keeps its state after a failure and is broken: the cluster
 * layer retries with a new transaction.
 *
 * A blob of a pool opened for XAM is sent over several runs, and a cluster
 * that loses the export loses the bytes of the earlier runs with it, which
 * the callers no longer have. So such a write keeps a copy of every byte it
 * sends, its first kCopyInMemory bytes in memory and the rest in a
 * temporary file. Broken, it is resumed: resume() makes a new export of the
 * same write that sends the bytes of the completed runs again, from the
 * copy, before its own. A copy that cannot keep a byte (the disk full) is
 * given up with a warning; the write goes on, but broken after that it can
 * no longer be resumed (canResume).
 *
 * Ownership: made by TransactionFactory and owned by the caller (see
 * ClusterTransaction). Owns its MD5 context, its copy and the copy it
 * resends; the stream, the contexts and the three maps stay the caller's
 * and must outlive the transaction's use of them.
 *
 * Thread-safety: used by one thread at a time. The two statics are atomic
 * and may be set while writes run; a write reads them at init and at start.
 */
#ifndef ZADWRITEBLOBTRANSACTION_H
#define ZADWRITEBLOBTRANSACTION_H

#include <atomic>
#include <memory>

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"
#include "ZADExportData.h"
#include "ZADPacket.h"

class AccessNode;
class Cluster;
class KQBackgroundMD5;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQClipContext;
class KQHashMap;
class KQTagContext;

// The request that opens an export: after the common blob-family fields,
// the fields below in the order of the constructor's steps. Logs "Export
// Request <transaction id>" under TRANSACTION while debug logging is on.
class KQCORE_API ZADExportRequest : public ZADPacket {
public:
  static constexpr short kSizeCode = 103;
  static constexpr short kIsClipCode = 124;
  static constexpr short kCreateTimeCode = 162;
  static constexpr short kNumPreAssociatedCode = 177;
  static constexpr short kPreAssociatedIdsCode = 175;
  static constexpr short kXSetClipRoleCode = 218;
  static constexpr short kSegmentNumberCode = 199;
  static constexpr short kPrevClipIdCode = 187;
  static constexpr short kModifiedTimeStampCode = 194;
  static constexpr short kClipIdCode = 105;
  static constexpr short kUnmodifiedCode = 191;
  static constexpr short kOptionsCode = 112;
  static constexpr short kRefIdCode = 110;
  static constexpr short kDiscriminatorCode = 139;
  static constexpr short kNamingSchemeCode = 136;
  static constexpr short kWriteKindCode = 117;
  static constexpr short kDuplicateDetectionCode = 133;
  static constexpr short kMap1NamesCode = 195;
  static constexpr short kMap1ValuesCode = 196;
  static constexpr short kMap2NamesCode = 197;
  static constexpr short kMap2ValuesCode = 198;
  static constexpr short kMap3NamesCode = 216;
  static constexpr short kMap3ValuesCode = 217;
  // Field 105 of a blob's request.
  static constexpr const char* kBlobClipIdPlaceholder = "XXXXXXXXXXXXXeXXXXXXXXXXXXX";
  static constexpr const char* kSchemeMD5 = "MD5";
  static constexpr const char* kSchemeMG = "MG";
  static constexpr const char* kWriteKindRaw = "rawwrite";
  static constexpr const char* kWriteKindUser = "user";

  // options: the request's options (stored & 0x1F); duplicateDetection:
  // non-zero asks for it. The maps are optional (null: not sent).
  ZADExportRequest(const KQBasicStringBuffer* transactionId, const KQObjectGuid& id, const KQBasicStringBuffer* refId,
                   const KQBasicStringBuffer* discriminator, long size, int options, unsigned char isClip,
                   unsigned char rawWrite, unsigned char duplicateDetection, long createTime,
                   KQClipContext& clipContext, KQTagContext& tagContext, const KQHashMap* map1, const KQHashMap* map2,
                   const KQHashMap* map3);
  ~ZADExportRequest() override;
};

class KQCORE_API ZADWriteBlobTransaction : public ClusterTransaction {
public:
  // Bytes of one export data packet at load; the global option
  // "writepacketsize" changes it.
  static constexpr int kDefaultWritePacketSize = 16384;
  // Bytes of the copy of a XAM blob's data kept in memory; the rest goes to
  // a temporary file.
  static constexpr int kCopyInMemory = 262144;

  // Options word (see the header comment for the modes).
  static constexpr long kModeMask = 0x0F;
  static constexpr long kCallerNamesMode = 1;
  static constexpr long kStreamingMode = 3;
  // Set by init when the client names the address (any mode but 3).
  static constexpr long kClientIdFlag = 0x10;
  static constexpr long kDuplicateDetectionFlag = 0x20;
  // Not kept in the options word: the descriptor keeps an imported id.
  static constexpr long kRawWriteFlag = 0x1000;

  // Acknowledgement fields read besides the base's.
  static constexpr short kAckMetadataNamesCode = 195;
  static constexpr short kAckMetadataValuesCode = 196;
  // Status of an acknowledgement that stored the object.
  static constexpr int kStoredStatus = 5;
  // Reply field listing the blob ids a clip names that the cluster lacks.
  static constexpr short kUnknownIdsCode = ZADExportRequest::kPreAssociatedIdsCode;

  ZADWriteBlobTransaction(Cluster* cluster, KQClipContext& clipContext, KQTagContext& tagContext,
                          KQBasicStringBuffer* transactionId, AccessNode* node);
  // Frees the MD5 context; the connection goes back to the manager.
  ~ZADWriteBlobTransaction() override;

  // Takes the write's arguments. size: bytes to send in one run (negative:
  // one segment). options: the content-address mode, 0x20 duplicate
  // detection, 0x1000 raw write. id: the caller's id (in mode 1 the
  // address). refId, discriminator and the maps may be null.
  void init(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
            long options, KQObjectGuid& id, long createTime, const KQHashMap* map1, const KQHashMap* map2,
            const KQHashMap* map3);

  // The handshake unless done, the data of one run, and (except for a blob
  // of a pool opened for XAM, which its tag context ends) the
  // acknowledgement. Failures carry the trace "ZADWriteBlobTransaction::run()"
  // and the transaction id.
  void run() override;

  // The three phases of run(); a non-null context replaces the
  // transaction's context of that kind first.
  void startTransaction(KQClipContext* clipContext, KQTagContext* tagContext);
  void continueTransaction(KQClipContext* clipContext, KQTagContext* tagContext);
  void finalizeTransaction(KQClipContext* clipContext, KQTagContext* tagContext);

  // The export request and the cluster's reply.
  void doHandshake();
  // Sends one data packet (the closing one for length 0, naming id when
  // given) filled into packet, which must hold no data yet; adds the bytes
  // to the MD5. Returns length.
  int writeBytes(ZADExportData& packet, const char* data, int length, long offset, KQObjectGuid* id);
  // The source of the next run's bytes; null is an internal error.
  void updateStream(const KQBasicGenericStream* stream);

  // A run or the finish failed: the export went with its connection.
  bool isBroken() const { return mBroken; }
  // What a new export of this write sends again before its own bytes: the
  // bytes of the completed runs (of a resumed write that has not sent them
  // all again yet, the bytes it was given to resend). 0 for a write that
  // keeps no copy.
  long bytesToResend() const;
  // Whether those bytes are all still held.
  bool canResume() const;
  // The same write as a new export on node of cluster, made by the factory
  // with the arguments init was given, that sends the bytes to resend before
  // those of stream (null: only the finish follows). It takes them over from
  // this transaction, which keeps none. Owned by the caller.
  ZADWriteBlobTransaction* resume(Cluster* cluster, AccessNode* node, KQBasicStringBuffer* transactionId,
                                  KQClipContext& clipContext, KQTagContext& tagContext, KQBasicGenericStream* stream);

  // Set: the cluster computes the content address of every write.
  static void SetStreamingMode(unsigned char disabled);

  // The caller's id until the acknowledgement; then the blob id the cluster
  // returned.
  const KQObjectGuid& getObjectID() const { return mObjectID; }
  // Sum of the lengths given to writeBytes.
  long getBytesWritten() const { return mBytesWritten; }
  KQClipContext* getClipContext() const { return mClipContext; }
  KQTagContext* getTagContext() const { return mTagContext; }
  // Each non-null context replaces the transaction's of that kind (a write
  // kept open in a tag context gets the contexts of the next call).
  void setContexts(KQClipContext* clipContext, KQTagContext* tagContext);

  // Process-wide settings, read by every write; atomic so that a setting
  // changed while writes run is seen whole.
  static std::atomic<int> sWritePacketSize;
  static std::atomic<unsigned char> sClientCalcModeDisabled;

private:
  // Closes a stream the transaction owns.
  struct StreamCloser {
    void operator()(KQBasicGenericStream* stream) const;
  };
  using OwnedStream = std::unique_ptr<KQBasicGenericStream, StreamCloser>;

  long mode() const { return mOptions & kModeMask; }
  // The copy (a XAM blob) and the handshake of the first run, or of a
  // resumed write's finish.
  void startExport();
  // Sends the bytes to resend, if any, and settles them.
  void resend();
  // Counts all bytes sent so far as those of completed runs (a XAM blob);
  // gives up a failed copy that no longer holds them all.
  void settle();
  // Adds sent bytes to the copy; a copy that fails is given up.
  void copySent(const char* data, int length);
  // The most bytes one run may send when the caller gave no size: the tag
  // context's override, else the cluster's segment size, else the default
  // (an override or a segment size of 0 or less counts as none).
  long segmentLimit();
  // The address the closing packet names (empty: none).
  void finalID(KQObjectGuid& id);
  void readAcknowledgement(const KQObjectGuid& finalId);
  // Stops the digest's thread and deletes its context.
  void dropDigest();

  bool mStarted;
  bool mSendData;
  int mPacketSize;
  long mOffset;
  ZADExportData mDataTemplate;
  ZADExportData mWorkPacket;
  KQBasicGenericStream* mStream;
  KQStringBuffer mRefID;
  KQStringBuffer mDiscriminator;
  KQObjectGuid mObjectID;
  int mSize;
  long mOptions;
  long mBytesWritten;
  bool mIsClip;
  bool mRawWrite;
  // Owned; null when the client does not compute the address, and once the
  // digest is complete.
  void* mMD5Context;
  // Feeds mMD5Context: a large object is sent while its digest runs beside.
  // Null exactly when mMD5Context is.
  std::unique_ptr<KQBackgroundMD5> mDigestFeed;
  // The digest's address once complete (a repeated finalize names it again).
  KQObjectGuid mComputedID;
  long mCreateTime;
  // What init was given, for a resumed export.
  long mInitOptions;
  KQObjectGuid mInitID;
  // A run or the finish failed.
  bool mBroken;
  // Set at the start of a XAM blob's export: it copies what it sends.
  bool mKeepsCopy;
  // The copy of the bytes sent: mCopied of them, from the first. Null when
  // the write keeps none, and once given up or handed to a resumed write.
  OwnedStream mCopy;
  long mCopied;
  bool mCopyFailed;
  // Bytes of the completed runs: those a new export sends again.
  long mSettled;
  // Of a resumed write: the bytes to send again first, until all are sent.
  OwnedStream mResend;
  long mResendLength;
  KQClipContext* mClipContext;
  KQTagContext* mTagContext;
  const KQHashMap* mMap1;
  const KQHashMap* mMap2;
  const KQHashMap* mMap3;
};

#endif
