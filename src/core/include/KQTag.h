/*
 * KQTag: a handle on one element of a clip's descriptor document: a user
 * tag under vclipcontents, the top tag vclipcontents itself, or a blob
 * element below a user tag. A new handle is made each time a tag is reached
 * (creation, navigation, fetching from the clip), so several handles may
 * stand for one element.
 *
 * Ownership: the caller owns each KQTag and ends it with Close (or Delete),
 * which deletes it. The element, its attributes and its KQTagContext belong
 * to the clip's document and outlive the handles. A live handle counts in
 * its clip's use count, so the clip refuses to close while handles live.
 *
 * Thread-safety: the clip's data mutex guards every read or change of the
 * tree and of attributes; Copy between two clips takes both clips' data
 * mutexes in one global order (by address). The tag mutex guards this
 * handle's sequence-id list and the adding of blob elements through it
 * (taken before the clip's data mutex, never across a cluster call). The
 * element's own mutex is the write lock (lockWrite / unlockWrite), held
 * across calls by the XAM layer. The busy marker belongs to the handle's own
 * thread.
 */
#ifndef KQTAG_H
#define KQTAG_H

#include <functional>
#include <vector>

#include "ArrayTemplate.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQXMLTagPtr.h"

class ClusterCloud;
class ClusterInformation;
class ClusterInterface;
class KQBasicGenericStream;
class KQBlobGuid;
class KQClip;
class KQException;
class KQMemStream;
class KQObjectGuid;
class KQTagContext;
class KQXMLTag;
class StMalloc;
struct KQBlobWriteCall;

// One blob element of a tag as the XAM layer reads it: fixed fields that
// follow each other without gaps, each text NUL-terminated (cut to fit).
struct VClip_Blob_Info_t {
  char md5[256];
  char size[64];
  char offset[64];
  char enc[64];
  unsigned char embedded;
};

class KQCORE_API KQTag {
public:
  // Growth step (and first room) of the sequence-id list.
  static constexpr int kSeqIDListGrowth = 10;
  // Blob ids the new parent's clip collects from a copied subtree.
  static constexpr int kCopyPreAssociatedLimit = 100;
  // Copy options: bit 0 the blob elements, bit 1 the child tags.
  static constexpr int kCopyBlobs = 1;
  static constexpr int kCopyChildren = 2;
  static constexpr int kCopyOptionMask = kCopyBlobs | kCopyChildren;
  // Transfer length asked of a stream per buffer by the stream setter.
  static constexpr long kAttributeStreamChunk = 16384;

  KQTag(KQXMLTagPtr& node, KQClip* clip, const char* transactionID, long major);
  // A detached copy of the source element, see Copy.
  KQTag(const KQTag& source);
  KQTag& operator=(const KQTag&) = delete;

  // ---- Making and changing the tree ------------------------------------------
  // A new child element of parent and a new handle on it (owned by the
  // caller). context: null for a fresh one; a context that belongs to a node
  // already is copied; otherwise the node takes it over.
  static KQTag* Create(KQTag* parent, const char* name, KQTagContext* context, long major, long minor, long* offset,
                       long size);
  static KQTag* Create(KQTag* parent, const KQBasicStringBuffer* name, KQTagContext* context, long major, long minor,
                       long* offset, long size);
  // Copies this tag under newParent; options kCopyBlobs / kCopyChildren.
  // A handle on the copy (caller owns it), null when the top tag was copied.
  KQTag* Copy(KQTag* newParent, int options);
  KQTag* internalCopy(KQTag* newParent, int options, int& count, const ClusterInterface* origin);
  // Removes the element with its subtree and deletes this handle.
  void Delete();

  // ---- Navigation: each gives a new handle (caller owns it) or null ----------
  KQTag* GetParent();
  KQTag* GetFirstChild();
  KQTag* GetSibling();
  KQTag* GetPrevSibling();
  // The caller holds the clip's data mutex.
  KQTag* GetFirstChildWithoutClipLock();
  KQTag* GetSiblingWithoutClipLock();

  // ---- Ending a handle ----------------------------------------------------------
  // Releases the write lock, drops the node (under the clip's data mutex when
  // lockClip is set) and deletes this handle. A write-locked handle is closed
  // only on the thread that took the lock: on any other thread the close
  // throws KQSDKInternalException and leaves the handle and its element as
  // they were.
  void Close(unsigned char raise, unsigned char lockClip);
  void internalClose(unsigned char raise);

  // ---- Write lock and context -----------------------------------------------------
  // KQSDKInternalException when this thread holds it already.
  void lockWrite();
  void unlockWrite();
  unsigned char hasWriteLock() const { return mWriteLocked; }
  KQTagContext* GetContext() const;
  static bool isTagClosed(KQTag* tag);

  // ---- Attributes and name --------------------------------------------------------
  void GetStringAttribute(const char* name, KQBasicStringBuffer& value);
  void GetStringAttribute(const KQBasicStringBuffer* name, KQBasicStringBuffer& value);
  long GetLongAttribute(const char* name);
  long GetLongAttribute(const KQBasicStringBuffer* name);
  bool GetBoolAttribute(const char* name);
  bool GetBoolAttribute(const KQBasicStringBuffer* name);
  double GetDoubleAttribute(const char* name);
  double GetDoubleAttribute(const KQBasicStringBuffer* name);
  void GetIndexAttribute(int index, KQStringBuffer& name, KQStringBuffer& value) const;
  int GetNumAttributes();
  void RemoveAttribute(const KQBasicStringBuffer* name);
  void SetAttribute(const char* name, const char* value, unsigned char append);
  // Reads length bytes (fewer when the stream ends first) as the value.
  void SetAttribute(const char* name, KQBasicGenericStream* stream, long length, unsigned char append);
  void SetAttribute(const KQBasicStringBuffer* name, KQBasicGenericStream* stream, long length);
  void SetAttribute(const char* name, long value);
  void SetAttribute(const KQBasicStringBuffer* name, long value);
  void SetAttribute(const char* name, unsigned char value);
  void SetAttribute(const KQBasicStringBuffer* name, unsigned char value);
  void SetAttribute(const KQBasicStringBuffer* name, const char* value);
  void SetAttribute(const KQBasicStringBuffer* name, const KQBasicStringBuffer* value);
  void GetTagName(KQBasicStringBuffer& name) const;
  void SetTagName(const char* name);
  // The text form of a double attribute value (NaN, +Inf, -Inf, trimmed
  // fixed notation between 0.001 and 10000000, else exponent notation).
  static void formatDouble(double value, KQBasicStringBuffer& text);

  // ---- Blob data ---------------------------------------------------------------------
  // Write options a caller may set (bits 0 to 9).
  static constexpr long kMaxBlobWriteOptions = 1023;
  static constexpr long kOptionEmbedData = 0x100;
  static constexpr long kOptionNeverEmbed = 0x200;
  // Stores the stream's data as this tag's blob data: embedded in the
  // descriptor when small, else written to the clusters in segments and
  // linked. sequenceID -1 is a whole write; segmentSize -1 takes the
  // cluster's; final: no read-ahead, link even a short segment.
  void BlobWrite(KQBasicGenericStream& stream, long options, long sequenceID, int segmentSize, unsigned char final);
  // Writes the held data and links an open write of the tag (XAM pools).
  static void commitTagIfNeeded(KQTag* tag);
  // Refuses (KQFileNotStoredException) a tag whose element lost data a
  // failed write had taken (XAM pools): the clip is not stored without it.
  static void refuseIfDataLost(KQTag* tag);
  // Delivers the window [offset, offset+length) of the tag's data (length
  // below 0: to the end) into the output stream. options: 0 or 0x10. Each
  // blob element the window covers whole is checked against its address
  // (KQBloblIDMismatchException once its bytes were delivered). A part of an
  // element cannot be checked against the address: an embedded part is not
  // checked, a linked part only where the cluster hands over its digest
  // (ZADReadBlobTransaction.h).
  void BlobRead(KQBasicGenericStream& stream, long offset, long length, int options);
  void BlobRead(KQBasicGenericStream& stream, int options);
  // Writes the existing blobs of the tag again from the stream and checks
  // that each gets its old id and size.
  void restoreBlob(KQBasicGenericStream& stream, long options);
  // True when every linked blob of the tag exists on the clusters.
  bool BlobExists();
  // Purges the linked blobs and removes every blob element of the tag.
  void BlobPurge();
  // The sum of the blob elements' sizes; -1 without blob data. Takes the
  // clip's data mutex only (never the tag mutex), so it cannot wait against
  // embedding and linking, which take the tag mutex and then the data mutex.
  long GetBlobSize();
  bool hasBlob();
  // The number of blob elements among the children, counted under the
  // clip's data mutex when lock is set.
  int getNumVclipBlobTags(unsigned char lock);
  int getNumVclipBlobTagsHelper() const;
  // Fills one record per blob element in document order; false when a
  // further blob element follows after count records, or none was filled.
  bool getVclipBlobInfo(VClip_Blob_Info_t* records, int count);
  // Standard base64 with padding, NUL-terminated; returns the text length.
  static int base64_encode_buffer(const char* data, int length, char* text, int& textLength);
  // Standard base64 decoding; characters outside the alphabet are skipped.
  static void base64_decode_buffer(const char* text, int length, char* out, int& outLength);

  // ---- Names ------------------------------------------------------------------------
  static bool isaReservedTagName(const char* name);
  static bool isaLinkedBlobTagName(const char* name);
  static bool isaEmbeddedBlobTagName(const char* name);
  static bool isaBlobTagName(const char* name);
  bool isTopTag() const;

  // ---- Small accessors ----------------------------------------------------------------
  const char* getBlobTransactionID() const { return mTransactionID.toStringConst(); }
  bool isCopiedTag() const;
  void markAsCopiedTag();
  // A new list (caller owns it) of the md5 texts of the blob children, null
  // when there are none. No lock taken.
  ArrayTemplate<char>* getCAs() const;
  // The number of blob elements among the element's children.
  int getNumVclipBlobTags() const;
  KQClip* getClip() const { return mClip; }
  const KQXMLTagPtr& getNode() const { return mNode; }
  // Whether the tag's element has any child node (blob data or child
  // tags), read under the clip's data mutex.
  bool hasChildNode() const;
  long getSeqIDMajor() const { return mSeqIDMajor; }

  // ---- Blobs on the clusters, for migration ----------------------------------------------
  // Most child elements one walk over a tag's children visits.
  static constexpr int kMaxChildrenWalked = 1048576;
  // Calls visit, in document order, with the md5 text, the size and the
  // context (null for an element made before any pool installed the node
  // hooks) of each blob element whose data lies on the clusters: elements
  // carrying an "enc" attribute (data embedded in the descriptor) are passed
  // over, and so are elements of size 0 other than the first child. Each
  // element is read under the clip's data mutex and kept alive while visit
  // runs without it. KQTagClosedException / KQClipClosedException for a
  // closed tag or clip; KQOutOfBoundsException past kMaxChildrenWalked
  // children.
  void forEachStoredBlob(
      const std::function<void(const KQStringBuffer& id, KQLong size, KQTagContext* context)>& visit);

  // ---- Node-creation hooks, installed by the first pool ----------------------------------
  static KQXMLTag* createKQXMLTag_CLL(const char* name, long long major, long long minor);
  static KQXMLTag* createKQXMLTag_SILL(const unsigned short* name, unsigned int length, long long major,
                                       long long minor);
  static KQXMLTag* createKQXMLTag_TCLL(KQXMLTagPtr parent, const char* name, long long major, long long minor);
  static KQXMLTag* createKQXMLTag_TCASLL(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                         long long major, long long minor);
  // Installs the four hooks once per process.
  static void installCreateFunctions();

  // Set while the tag's own code runs an internal step (see the busy rules
  // of reserved names).
  unsigned char mBusy;

private:
  ~KQTag();
  // Closed node: KQTagClosedException; no clip: KQClipClosedException; with
  // treeOnly, a flat clip: KQNotSupportedException.
  void checkOpen(bool treeOnly) const;
  // The element's name, reserved names refused with E unless busy.
  template <class E>
  const char* refuseReserved() const;
  void copyAttributesFrom(KQXMLTag& source);
  // The value of the attribute read under the data mutex.
  void readAttribute(const char* name, KQBasicStringBuffer& value);
  KQTag* makeTag(KQXMLTag* node, long major) const;

  KQXMLTagPtr mNode;
  KQClip* mClip;
  mutable KQMutex mTagMutex;
  long mSeqIDMajor;
  long mSeqIDMinor;
  ArrayTemplate<long> mSeqIDs;
  KQStringBuffer mTransactionID;
  unsigned char mWriteLocked;
  // The nodes made by the Copy in progress (see internalCopy); null outside
  // a copy.
  std::vector<const KQXMLTag*>* mCopiesMade;

  // ---- Blob reading, testing and purging (KQTagBlobRead.cc) -----------------------------
  // Decodes embedded text (textLength characters) in chunks of the clip's
  // buffer size and delivers the window [offset, offset+length) of its bytes
  // (length below 0: to the end) into out; with check set the digest of the
  // decoded bytes must name expected (KQBloblIDMismatchException after
  // delivery). dataSize is not used. Text that ends before the window does
  // fails with KQInvalidXMLException after delivering what it held.
  static void base64_decode_blob(const char* text, long textLength, long dataSize, long offset, long length,
                                 unsigned char check, KQObjectGuid expected, KQBasicGenericStream& out, int chunk);
  // Asks the clip to load the blob elements; whether the tag has blob data.
  bool loadBlobData();
  // The rewrite of one linked element by restoreBlob; the bytes written.
  long rewriteLinkedBlob(KQBasicGenericStream& stream, KQObjectGuid& id, const char* discriminator, long size,
                         long options, int segment);
  // Removes every blob element of the tag.
  void deleteBlobs();
  // Deletes child (and ends its handle) when it is a blob element: true;
  // otherwise closes the child's handle: false.
  bool deleteBlob(KQTag* child);

  // ---- Blob write internals (KQTagBlobWrite.cc) --------------------------------------
  // Refusals of step one of a write: stream, tag, clip, name and options.
  void validateBlobWriteOptions(KQBasicGenericStream& stream, long options);
  // The checks and the capabilities of the primary cluster; the pool's cloud.
  ClusterCloud* initialWriteSetup(ClusterInformation& info, KQBasicGenericStream& stream, long& options,
                                  unsigned char& alwaysEmbed, unsigned char& neverEmbed);
  // Limits, sequence id, segment count and the mark on the stream.
  void finalWriteSetup(KQBlobWriteCall& call, ClusterInformation& info, KQTagContext* context,
                       KQBasicGenericStream& stream, int segmentSize);
  // The segments of one write, from the first.
  void writeSegments(KQBlobWriteCall& call, ClusterCloud* cloud, ClusterInformation& info, KQTagContext* context,
                     KQBasicGenericStream& stream, int segmentSize, unsigned char final);
  // Writes one segment from source through the cloud with a working copy
  // of the context; the bytes written, id the blob's id.
  long writeSegment(KQBlobWriteCall& call, ClusterCloud* cloud, ClusterInformation& info, KQTagContext* context,
                    KQBasicGenericStream* source, KQBlobGuid& id, int segmentSize);
  // After a failed write of a XAM pool: the bytes held from earlier calls go
  // back to the element (without this call's own), so that the next write
  // or the commit stores them. When the write continued an export of
  // earlier calls, the element takes the export back while the cluster
  // layer keeps it to resume (its bytes are still held); otherwise those
  // bytes are gone and the element is marked so.
  void keepHeldDataAfterFailure(const KQBlobWriteCall& call, KQTagContext* element, KQTagContext& work,
                                bool continuedExport);
  // Reads past the length bytes of a segment the cluster holds already,
  // from the mark; the bytes passed.
  long skipSegment(KQBasicGenericStream& source, long length);
  // Reads ahead up to limit bytes behind the held data (if any) into one
  // buffer; the memory stream holding them (the held one, or a new one that
  // owns the buffer in a XAM pool; in other pools buffer keeps it).
  KQMemStream* prefetchData(KQMemStream* held, KQBasicGenericStream& stream, int* segmentLength, StMalloc& buffer,
                            unsigned char& exceeded, int limit);
  KQMemStream* getPrefetchDataStream(KQTagContext* context, KQBasicGenericStream& stream, int* segmentLength,
                                     StMalloc& buffer, unsigned char& exceeded, int limit);
  // In a XAM pool: the data of an embedded first child, decoded into a new
  // stream (caller closes it) to be stored again ahead of the new data. The element stays until
  // retireOldEmbeddedData, once the data is stored anew, so that a failed
  // write loses nothing of it.
  KQMemStream* takeOldEmbeddedData(KQBlobWriteCall& call);
  void retireOldEmbeddedData(KQBlobWriteCall& call);
  // A vclipdata element with the source's next length bytes (negative: up
  // to its end); the number of bytes embedded. Takes the tag mutex. The
  // element joins added (the calling write's own list).
  long embedData(KQBasicGenericStream* source, long length, KQTagContext* context, std::vector<KQXMLTagPtr>& added);
  // Ends the context's open write (retried in a XAM pool) and adds the
  // vclipblob element, which joins added when given. Takes the tag mutex,
  // never across the cluster call. An end that fails leaves the open write
  // with the element while it holds its bytes; otherwise the element goes
  // idle and, in a XAM pool, is marked as having lost data.
  void linkWrittenData(KQTagContext* context, KQBlobGuid& id, long major, long minor, long* offset, long size,
                       int segmentSize, std::vector<KQXMLTagPtr>* added);
  // Removes the blob elements of a failed write: those of the sequence id,
  // or for -1 those the write added.
  void deleteBlobs(long sequenceID, const std::vector<KQXMLTagPtr>& added, KQException& failure);
  // Whether the id is in the sequence-id list; the caller holds the tag
  // mutex.
  bool alreadyStoredInList(long sequenceID) const;
  // The context handed to Create for a new blob element: the element's own
  // (copied by Create), none for a context of one call only.
  static KQTagContext* contextForChild(KQTagContext* context);
};

#endif
