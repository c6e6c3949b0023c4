/*
 * KQClip: one open clip, the unit an application stores: its descriptor
 * document (KQClipDescriptor) with the description items and the tag tree,
 * plus the blobs its tags reference. Two forms: KQClipTree holds the whole
 * document and is the form that can be changed and written; KQClipFlat
 * reads the document progressively and refuses most changes. Create, Open
 * and RawOpen make clips; Close is the only way a clip ends.
 *
 * Ownership: a clip is made with new by its static makers and belongs to the
 * caller until Close deletes it (a refused Close leaves it alive). The clip
 * owns its context, its descriptor stream and (flat) its reader; the pool is
 * not owned, and an open clip counts in the pool's use count, which keeps
 * the pool open.
 *
 * Thread-safety: any thread may use a clip. mDataMutex guards the document,
 * the ids, the naming scheme, the create time stamp, the size estimate and
 * the description items; mUseMutex only the use count. A thread holding the
 * data mutex may take the use mutex, never the other way round. The data
 * mutex is never held across cluster traffic. The flag accessors take no
 * lock: the clip's own thread (and the XAM layer) sets them.
 */
#ifndef KQCLIP_H
#define KQCLIP_H

#include <string>

#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "KQHashMap.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQXMLTagPtr.h"

class ClusterInformation;
class KQBasicGenericStream;
class KQClipContext;
class KQPool;
class KQRetentionClass;
class KQTag;
class KQXMLReader;

class KQCORE_API KQClip {
public:
  enum ClipOpenMode { kTreeMode = 1, kFlatMode = 2 };
  enum NamingScheme { kNotSet = 0, kMD5 = 1, kMG = 2 };
  // Longest discriminator kept for the next write.
  static constexpr int kMaxDiscriminatorLength = 64;
  // Blob ids the context collects from the tags at open.
  static constexpr int kPreAssociatedBlobLimit = 100;

  // ---- Making, finding and removing clips --------------------------------------
  // A new tree clip in the pool from the template, named when name is given.
  static KQClip* Create(KQPool* pool, KQBasicStringBuffer* name);
  // The stored clip, as a tree or a flat clip. KQClipNotFoundException
  // when no cluster holds it.
  static KQClip* Open(KQPool* pool, KQClipGuid& clipId, ClipOpenMode mode);
  // A tree clip from the descriptor bytes of a readable stream; with a clip
  // id, the bytes must have its content address.
  static KQClip* RawOpen(KQPool* pool, KQClipGuid& clipId, KQBasicGenericStream* stream);
  static bool Exists(KQPool* pool, KQClipGuid& clipId);
  // The count the cluster layer reports; KQClipNotFoundException for 0.
  static int Delete(KQPool* pool, KQClipGuid& clipId, KQBasicStringBuffer& reason, long options);
  static int Purge(KQPool* pool, KQClipGuid& clipId);

  // ---- Virtual operations, in slot order ------------------------------------------
  // Ends the clip and deletes it; refused (KQInUseException "KQClip still
  // in use") while tag objects of it live. raise says whether failures are
  // passed on or dropped.
  virtual void Close(unsigned char raise);
  // The descriptor bytes into a writable stream.
  virtual void RawRead(KQBasicGenericStream* stream);
  // Stores the descriptor and returns the clip id written.
  virtual KQClipGuid Write(KQPool* pool, unsigned char previousClip) = 0;
  virtual KQTag* GetTopTag() = 0;
  virtual KQTag* GetRootTag() = 0;
  virtual KQTag* GetFirstTag() = 0;
  virtual KQTag* FetchNext() = 0;
  virtual KQTag* InternalFetchNext() = 0;
  virtual void resetInternalFetchNext() = 0;
  virtual KQTag* UnlockedFetchNext() = 0;
  virtual long GetNumBlobs() const;
  virtual long GetNumTags() const;
  virtual long GetTotalSize() const;
  virtual void SetMetaData(const char* name, const char* value) = 0;
  virtual void SetRetentionClass(const char* itemName, const KQRetentionClass* retentionClass) = 0;
  virtual void UpdateRetentionClass(const char* itemName, const char* className) = 0;
  virtual unsigned char IsATree() const = 0;
  virtual unsigned char LoadBlobTags(KQTag* tag);
  virtual void EnableEBRWithPeriod(long period) = 0;
  virtual void EnableEBRWithClass(const KQRetentionClass* retentionClass) = 0;
  virtual void TriggerEBREvent() = 0;
  virtual void TriggerEBREventWithPeriod(long period) = 0;
  virtual void TriggerEBREventWithClass(const KQRetentionClass* retentionClass) = 0;
  virtual void SetRetentionHold(unsigned char on, const char* holdId) = 0;
  virtual void SetMutableAttribute(const char* name, const char* value) = 0;
  virtual void DeleteMutableAttribute(const char* name) = 0;
  virtual void ResetClipStream() = 0;
  virtual ~KQClip();
  // Reads the document from a positioned stream (called by open).
  virtual void Init(KQBasicGenericStream* stream) = 0;

  // Loads the current changeable items from the reply that carried the
  // descriptor (called by open); KQSDKInternalException when the reply's
  // names and values do not pair up.
  void initializeMutableMetadata();

  // ---- Holds and mutable attributes ---------------------------------------------
  // The current value, empty when missing; under the data mutex.
  void GetMutableAttribute(const char* name, KQBasicStringBuffer& value);
  // Whether a hold is in place in the current items.
  bool GetRetentionHold();
  // Forgets the item locally (with its stamp); nothing is sent for it.
  void removeMutableMetadataItem(const char* name);
  // other's current items become a copy of this clip's (names, values and
  // stamps) and other's mutable metadata counts as modified. Takes each
  // clip's data mutex in turn, never both; KQParameterException for a null
  // other.
  void copyCurrentMutableMetadata(KQClip* other);
  // Merges the items of the last reply into the current ones.
  void updateMutableMetadata();
  // Stamps to verify (".vtime") for the current items; the ".mtime" items
  // stay in current until a write succeeds (dropStamps).
  static void createClientMutableMetadataVerificationTimestamps(KQHashMap& current, KQHashMap& stamps,
                                                                KQHashMap& exclusions);
  static void extractRetentionHoldList(KQHashMap& items, KQHashMap& set, unsigned char mark);
  static void condenseRetentionHoldList(KQHashMap& set, KQHashMap& items);
  void clearHashMap(KQHashMap& map);

  // ---- Moving a clip -------------------------------------------------------------------
  // Writes the clip into another pool, recording its present id as the
  // previous clip.
  void Migrate(KQPool* pool);

  // ---- The descriptor document -------------------------------------------------------
  // The section element (vclipdescription / vclipcontents), under the data
  // mutex; the section must exist.
  KQXMLTagPtr GetSectionTag(const char* section) const;
  // The same for a caller that holds the data mutex; with required 0 a
  // missing section gives an empty handle.
  KQXMLTagPtr GetSectionTagBasic(const char* section, unsigned char required) const;
  // Refuses (KQOutOfBoundsException) a change to a document over the size
  // limit; a stale estimate is recomputed first. Caller holds the data
  // mutex.
  void CheckGDFSizeEstimate();
  // Totals of the contents, under the data mutex.
  void WalkTree(long* totalSize, long* blobCount, long* tagCount) const;
  // Marks the estimate stale: the next change counts it from the tree.
  void NewSizeEstimate() { mSizeEstimate = -1; }
  // Grows the estimate by delta, recomputing a stale one first. Caller holds
  // the data mutex.
  void IncSizeEstimate(long delta);
  // The element is about to leave the document: the estimate drops by the
  // least it counted for the element and everything below it
  // (KQClipDescriptor::leastCountedSize), so that a removal costs what the
  // element holds, not a count of the whole tree, and the estimate never
  // falls below what it counted for what stays. As it may then stand above
  // a count of the tree, a shrunk estimate over the limit is counted from
  // the tree before a change is refused. Caller holds the data mutex.
  void ShrinkSizeEstimate(KQXMLTag* removed);
  long long GetSizeEstimate() const { return mSizeEstimate; }
  // How often the estimate was counted from the whole tree (for the tests
  // of what a change costs). Caller holds the data mutex.
  long long GetSizeEstimateRecounts() const { return mSizeEstimateRecounts; }

  // ---- Description items -----------------------------------------------------------------
  // Sets the item (section, name), adding it when missing; a null value
  // removes it. KQParameterException for a null or empty name.
  void SetMetaAttribute(const char* name, const char* value, const char* section);
  void SetMetaAttribute(KQBasicStringBuffer* name, KQBasicStringBuffer* value);
  // The item's value text (owned by the element, so valid only until the
  // item changes: callers that share the clip use the copying forms), null
  // when it has none or when it is missing and mustExist is 0;
  // KQAttrNotFoundException when missing and mustExist is 1.
  const char* GetMetaAttribute(const char* name, unsigned char mustExist, const char* section) const;
  const char* GetMetaAttribute(int index, char** nameOut, unsigned char mustExist) const;
  // By name: custom items first, then standard, then profile items. The
  // copies are made under the data mutex, so another thread changing the
  // item cannot free the text being copied.
  void GetMetaData(KQBasicStringBuffer& name, KQBasicStringBuffer& value);
  // As GetMetaData by name, but a missing item is an answer, not a failure:
  // false, and value untouched. For callers that expect to miss (a commit
  // reads every retention item, most of them absent), where a throw would
  // cost more than the whole lookup.
  bool FindMetaData(const char* name, KQBasicStringBuffer& value) const;
  void GetMetaData(int index, KQBasicStringBuffer& name, KQBasicStringBuffer& value);
  int GetNumMetaData();
  void SetMetaData(KQBasicStringBuffer& name, const char* value);
  void SetMetaData(KQBasicStringBuffer& name, KQBasicStringBuffer& value);
  void SetName(KQBasicStringBuffer& name);
  void GetName(KQBasicStringBuffer& name) const;
  void GetCreationDate(KQBasicStringBuffer& date);
  void setCreationTime(const char* time);
  void setModificationTime(const char* time);
  void clearMetaData();
  void cacheMetadata(KQHashMap* map, const char* section);
  void cacheStandardMetadata(KQHashMap* map);
  void cacheProfileMetadata(KQHashMap* map);
  void cacheCustomMetadata(KQHashMap* map);
  void SetPoolMetadata(KQStringBuffer& name, KQStringBuffer& value);
  void GetPoolMetadata(KQPool* pool);
  void SetProfileMetadata(KQStringBuffer& dataName, KQStringBuffer& dataValue);
  void DeleteProfileMetadata(KQStringBuffer& dataName);
  void SetRegisteredApplicationMetadata(KQStringBuffer& application, KQStringBuffer& profile, KQStringBuffer& platform,
                                        KQStringBuffer& accessApiVersion, KQStringBuffer& vardonelVersion,
                                        KQStringBuffer& lastPoolAccess);
  bool GetRegisteredApplicationMetadata(KQStringBuffer& application, KQStringBuffer& profile, KQStringBuffer& platform,
                                        KQStringBuffer& accessApiVersion, KQStringBuffer& vardonelVersion,
                                        KQStringBuffer& lastPoolAccess, KQStringBuffer& count);
  void getResidencyTimeString(KQStringBuffer& text);

  // ---- Retention ------------------------------------------------------------------------
  long GetRetentionPeriod();
  void SetRetentionPeriod(long period);
  bool IsEBREnabled();
  long GetEBRPeriod();
  void GetEBRClassName(KQBasicStringBuffer& name);
  long GetEBREventTime();

  // ---- Accessors ---------------------------------------------------------------------------
  // KQNotYetOpenException without a pool.
  KQPool* GetPool() const;
  KQClipContext* GetContext() { return mContext; }
  KQClipGuid GetClipID() const;
  void GetRefID(KQBasicStringBuffer& refId);
  void SetCreateTimeStamp(long seconds);
  void GetCreateTimeStamp(long& seconds);
  // Closes the current descriptor stream and takes the new one.
  void SetStream(KQBasicGenericStream* stream);
  int GetBufferSize() const;
  // Length of the descriptor stream; KQSDKInternalException without one.
  long GetCurrentGDFSize();
  unsigned char IsRawOpened() const { return mRawOpened; }
  void SetRawOpened() { mRawOpened = 1; }
  unsigned char IsKVLMetaReady() const { return mKVLMetaReady; }
  void SetKVLMetaReady(unsigned char ready) { mKVLMetaReady = ready; }
  unsigned char IsExternalMetaReady() const { return mExternalMetaReady; }
  void SetExternalMetaReady(unsigned char ready) { mExternalMetaReady = ready; }
  unsigned char IsMutableMetadataModified() const { return mMutableMetadataModified; }
  void SetMutableMetadataModified(unsigned char modified) { mMutableMetadataModified = modified; }
  // KQParameterException unless the text is a clip or blob id.
  void SetImportGuid(const char* id);
  const char* GetImportGuid() const { return mImportGuid.toString(); }
  bool PreserveImportGuid() const { return !mImportGuid.isEmpty(); }
  // Keeps the discriminator of a full clip id text for the next writes;
  // KQParameterException "KQClip::setSpecialDiscriminator invalid
  // discriminator set" when it has none.
  void setSpecialDiscriminator(char (&id)[kMaxDiscriminatorLength + 1]);
  void getSpecialDiscriminator(KQStringBuffer& discriminator) const;
  bool hasSpecialDiscriminator() const { return mSpecialDiscriminator[0] != '\0'; }
  void clearSpecialDiscriminator() { mSpecialDiscriminator[0] = '\0'; }
  // Open tag objects, counted by the tag class.
  void incrementUseCount();
  void decrementUseCount();
  KQLong getUseCount() const;
  // Forgets the open tag objects, so that Close is no longer refused for
  // them (the XAM layer abandoning an XSet); tags closed later count
  // themselves out below zero.
  void resetUseCount();
  // Copies of the mutable items the next write adds or changes, and of
  // those it deletes (name, value), taken under the data mutex.
  void getPendingMutableMetadata(KQHashMap& changed, KQHashMap& removed) const;
  NamingScheme getNamingScheme() const { return static_cast<NamingScheme>(mNamingScheme); }

  // Read and set directly by the XAM layer.
  unsigned char mModified;
  unsigned char mKVLMetaReady;
  unsigned char mExternalMetaReady;
  unsigned char mVerifyMutableMetadata;
  unsigned char mSuppressTestModeItem;

  KQClip(const KQClip&) = delete;
  KQClip& operator=(const KQClip&) = delete;

protected:
  // Tags read and change the document under the clip's data mutex and count
  // themselves in the use count.
  friend class KQTag;

  // A clip of the pool's sequence number and pool id (the pool is set once
  // the clip is open).
  KQClip(int sequence, KQBasicStringBuffer& poolId);

  // KQInUseException "KQClip still in use" while tag objects live.
  void refuseWhileInUse() const;
  // The part of Close shared by both forms; the caller adds its trace.
  void closeClip();
  // The value of a standard item read as a decimal number.
  long readCount(const char* item) const;
  // The first child of the description matching section and name (any
  // case); null when none. Caller holds the data mutex.
  KQXMLTag* findItem(const char* section, const char* name) const;
  // The index-th description item; null when there are fewer. Caller holds
  // the data mutex.
  KQXMLTag* itemAt(int index) const;
  // Copies the value of item (section, name) into value under the data
  // mutex; false, value untouched, when there is no such item.
  bool copyItemValue(const char* section, const char* name, KQBasicStringBuffer& value) const;
  // KQAttrNotFoundException for a missing item, with the trace line (and
  // debug log) only outside XAM pools.
  [[noreturn]] void raiseItemMissing(const char* traceArgument) const;
  // Sets, adds (value not null) or detaches an item. Caller holds the data
  // mutex.
  void setItemLocked(const char* section, const char* name, const char* value, long long major);
  // The growth of the size estimate for one item of that section with
  // those attribute texts (a null text adds nothing).
  static long itemSize(const char* section, const char* name, const char* value);
  // Adds to the estimate under the data mutex.
  void growSizeEstimate(long delta);
  // Counts the estimate from the whole tree. Caller holds the data mutex.
  void recountSizeEstimate();
  // The items of the last reply (names and values of the context) into the
  // current items, emptied first when asked; a copy goes to the context.
  // KQSDKInternalException when the counts differ.
  void mergeReplyMutableMetadata(bool emptyFirst);
  // The items without their ".mtime" stamps; the stamps removed from the
  // current items (caller holds the data mutex).
  static KQHashMap withoutStamps(const KQHashMap& items);
  void dropStamps();
  // Throws KQNotSupportedException with the trace line.
  [[noreturn]] static void refuseOnFlat(const char* trace);
  // A new tag object (caller owns it) on the node, with a fresh tag
  // transaction id of the context. Caller holds the data mutex.
  KQTag* newTag(KQXMLTagPtr node);

  // Event-based retention: whether the current mutable metadata holds the
  // event time; the event time (whole seconds of the primary's clock, as
  // text), KQNoPoolException with the trace line when the clock cannot be
  // read; the trigger recorded in the changed and the current mutable
  // metadata (the event time, and the class or else the period when given)
  // under the data mutex, KQEBROverrideException with overrideTrace when an
  // event is recorded already; the context's copy of the current items and
  // the modified flag.
  bool isEventTriggered() const;
  std::string readEventTime(const char* trace);
  void recordTrigger(const std::string& eventTime, const char* className, const char* period,
                     const char* overrideTrace);
  void publishTrigger();
  // The enabled and the triggered period (0 when absent) and their class
  // names (empty when none), as stored; class periods from the pool's list.
  // Failures carry the operation's trace lines.
  void readEBRPeriods(long& enabled, long& triggered, std::string& enabledClass, std::string& triggeredClass,
                      const char* operation);

  // The use mutex and count of the tag objects made on this clip.
  mutable KQMutex mUseMutex;
  KQLong mUseCount;
  mutable KQMutex mDataMutex;
  KQPool* mPool;
  KQXMLTagPtr mDocument;
  KQClipGuid mClipID;
  KQClipGuid mImportGuid;
  KQStringBuffer mRefID;
  long long mSizeEstimate;
  // Set by a removal, cleared by a count of the tree: the estimate may stand
  // above a count of the tree by what additions counted beyond the least.
  bool mSizeEstimateShrunk;
  long long mSizeEstimateRecounts;
  int mNamingScheme;
  unsigned char mRawOpened;
  KQBasicGenericStream* mEDFStream;
  long mCreateTimeStamp;
  KQClipContext* mContext;
  unsigned char mMutableMetadataModified;
  KQHashMap mCurrentMutableMetadata;
  KQHashMap mRemovedMutableMetadata;
  KQHashMap mChangedMutableMetadata;
  KQHashMap mVerificationTimestamps;
  KQHashMap mCurrentHolds;
  KQHashMap mReleasedHolds;
  KQHashMap mAddedHolds;
  KQHashMap mConcurrencyCheckExclusions;
  char mSpecialDiscriminator[kMaxDiscriminatorLength + 1];

private:
  // The steps of Open after the clip object is made; the caller cleans up.
  static void openInto(KQClip* clip, KQPool* pool, KQClipGuid& clipId, KQBasicGenericStream*& temp);
  // The first step of Create: a clip of its own copy of the template (parsed
  // once per process), as a raw open of the template's text would make it,
  // but without asking for the cluster's version (initialiseNewClip records
  // it from the answer it asks for anyway).
  static KQClip* openTemplate(KQPool* pool);
  // Records the primary cluster's version in the context, from the pool's
  // refreshed information or from an answer the caller holds;
  // KQSDKInternalException when it reports no cluster.
  void recordClusterVersion(KQPool* pool);
  void recordClusterVersion(ClusterInformation& info);
  // The reference id from the refid item (KQAttrNotFoundException when
  // missing), and the naming scheme from clip.naming.scheme.
  void readStoredRefID();
  void readNamingScheme();
  // The steps of Create after the template was opened.
  void initialiseNewClip(KQBasicStringBuffer* name);
  // The pool's use count taken for this clip, given back by Close.
  bool mCountedInPool;
};

// The tree form: the whole document in memory.
class KQCORE_API KQClipTree : public KQClip {
public:
  KQClipTree(int sequence, KQBasicStringBuffer& poolId);
  ~KQClipTree() override;

  void RawRead(KQBasicGenericStream* stream) override;
  KQClipGuid Write(KQPool* pool, unsigned char previousClip) override;
  KQTag* GetTopTag() override;
  KQTag* GetRootTag() override;
  KQTag* GetFirstTag() override;
  KQTag* FetchNext() override;
  KQTag* InternalFetchNext() override;
  void resetInternalFetchNext() override;
  KQTag* UnlockedFetchNext() override;
  void SetMetaData(const char* name, const char* value) override;
  void SetRetentionClass(const char* itemName, const KQRetentionClass* retentionClass) override;
  void UpdateRetentionClass(const char* itemName, const char* className) override;
  unsigned char IsATree() const override { return 1; }
  // Counted from the document when the clip changed or the item is missing.
  long GetNumBlobs() const override;
  long GetNumTags() const override;
  long GetTotalSize() const override;
  void EnableEBRWithPeriod(long period) override;
  void EnableEBRWithClass(const KQRetentionClass* retentionClass) override;
  void TriggerEBREvent() override;
  void TriggerEBREventWithPeriod(long period) override;
  void TriggerEBREventWithClass(const KQRetentionClass* retentionClass) override;
  void SetRetentionHold(unsigned char on, const char* holdId) override;
  void SetMutableAttribute(const char* name, const char* value) override;
  void DeleteMutableAttribute(const char* name) override;
  void ResetClipStream() override {}
  void Init(KQBasicGenericStream* stream) override;

  // Appended blanks after which a write that the cluster keeps answering
  // "already exists" gives up (each blank gives the bytes a new address).
  static constexpr int kMaxDuplicateRewrites = 16;

  // Parses the whole document from the stream into the clip; the estimate
  // becomes the bytes read. Caller holds no clip lock.
  void parseDocument(KQBasicGenericStream* stream);

private:
  // Marks the clip enabled with the item (vclass or vperiod), gives it a
  // basic retention of 0 when it has none, and grows the estimate.
  void enableEBR(const char* item, const char* value);
  // Write step 7: the items a changed descriptor is stored with.
  void updateItemsForWrite(KQPool* pool, unsigned char previousClip);
  // The next user tag in document order after position (from the first
  // child of the contents when empty); position follows. Caller holds the
  // data mutex.
  KQTag* fetchFrom(KQXMLTagPtr& position);
  // One of the three totals: the item when the clip is unchanged and has
  // it, else counted.
  long total(const char* item, int which) const;

  KQXMLTagPtr mFetchPosition;
  KQXMLTagPtr mInternalFetchPosition;
};

// The flat form: the document read progressively; it cannot be written.
class KQCORE_API KQClipFlat : public KQClip {
public:
  KQClipFlat(int sequence, KQBasicStringBuffer& poolId);
  ~KQClipFlat() override;

  void Close(unsigned char raise) override;
  void RawRead(KQBasicGenericStream* stream) override;
  KQClipGuid Write(KQPool* pool, unsigned char previousClip) override;
  KQTag* GetTopTag() override;
  KQTag* GetRootTag() override;
  KQTag* GetFirstTag() override;
  KQTag* FetchNext() override;
  KQTag* InternalFetchNext() override { return nullptr; }
  void resetInternalFetchNext() override {}
  KQTag* UnlockedFetchNext() override;
  void SetMetaData(const char* name, const char* value) override;
  void SetRetentionClass(const char* itemName, const KQRetentionClass* retentionClass) override;
  void UpdateRetentionClass(const char* itemName, const char* className) override;
  unsigned char IsATree() const override { return 0; }
  unsigned char LoadBlobTags(KQTag* tag) override;
  void EnableEBRWithPeriod(long period) override;
  void EnableEBRWithClass(const KQRetentionClass* retentionClass) override;
  void TriggerEBREvent() override;
  void TriggerEBREventWithPeriod(long period) override;
  void TriggerEBREventWithClass(const KQRetentionClass* retentionClass) override;
  void SetRetentionHold(unsigned char on, const char* holdId) override;
  void SetMutableAttribute(const char* name, const char* value) override;
  void DeleteMutableAttribute(const char* name) override;
  void ResetClipStream() override;
  void Init(KQBasicGenericStream* stream) override;

  bool hasReader() const { return mReader != nullptr; }
  // KQSDKInternalException "mReader != NULL" without one.
  class KQXMLReader* GetReader();

private:
  // The next element from the reader that is not reserved; sets the end
  // flag and gives an empty handle at the end.
  KQXMLTagPtr readNextUserElement();

  KQXMLTagPtr mCurrentNode;
  KQXMLReader* mReader;
  unsigned char mAtEnd;
};

#endif
