/*
 * KQClipContext: the transaction context of one clip. It travels with every
 * cluster operation made for the clip: the clip-create reply leaves the
 * server's create time and reference id in it, the descriptor write reads
 * its flags, previous clip id and pre-associated blob ids, the blob writes of
 * the clip's tags use its access-node affinity, exclusion list and
 * collocation record, and every tag of the clip takes its transaction id
 * from it. Its transaction id is "<host>/<sequence>/<pool id>".
 *
 * Ownership: the clip is not owned. The context owns its pre-associated blob
 * id list (once set) and its exclusion list.
 *
 * Thread-safety: the tag-id counter, the affinity node, the exclusion list,
 * the first cluster and the pre-associated list each have their own lock, so
 * blob writes of one clip from several threads do not wait for each other.
 * The collocation flag and the affinity node are atomic words; the affinity
 * node is stored, counted and dropped under one lock. The other
 * flags, versions and texts belong to the clip's own thread.
 */
#ifndef KQCLIPCONTEXT_H
#define KQCLIPCONTEXT_H

#include <atomic>
#include <functional>
#include <vector>

#include "ArrayTemplate.h"
#include "KQCoreExport.h"
#include "KQHashMap.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"

class AccessNode;
class ClusterInterface;
class KQClip;
class KQTag;
class KQTagContext;

class KQCORE_API KQClipContext : public KQTransactionContext {
public:
  // Value of the pre-associated blob count until it is set.
  static constexpr int kPreAssociatedNotSet = -1;

  // An empty host name fails with KQSDKInternalException "Host name is
  // NULL", an empty pool id with "Pool ID is NULL".
  KQClipContext(KQClip& clip, KQBasicStringBuffer& hostName, int sequence, KQBasicStringBuffer& poolId);
  ~KQClipContext() override;

  // The base's per-operation data, and the current mutable metadata.
  void clearAll() override;
  // The server block size of the clip's pool; KQNotYetOpenException while
  // the clip has none.
  int getServerBlockSize() override;

  KQClip& getClipRef() { return *mClip; }
  // Fills id with "<transaction id>/<n>", n counting from 1 for the clip.
  void createTagTransactionID(KQStringBuffer& id);

  unsigned char getGDFModified() const { return mGDFModified; }
  void setGDFModified(unsigned char modified) { mGDFModified = modified; }
  unsigned char getMutableMetadataModified() const { return mMutableMetadataModified; }
  void setMutableMetadataModified(unsigned char modified) { mMutableMetadataModified = modified; }
  // Null empties the stamp.
  void setGDFModifiedTimeStamp(const char* stamp) { mGDFModifiedTimeStamp.strcpy(stamp); }
  // Null leaves the id unchanged; the getter gives null while it is empty.
  void setPrevClipID(const char* id);
  const char* getPrevClipID() const;
  int getMajorClusterVersion() const { return mMajorClusterVersion; }
  void setMajorClusterVersion(int version) { mMajorClusterVersion = version; }
  int getMinorClusterVersion() const { return mMinorClusterVersion; }
  void setMinorClusterVersion(int version) { mMinorClusterVersion = version; }
  // Major above 3, or 3 with a minor above 0.
  bool isClusterVersion31OrLater() const;
  unsigned char isGStreamKQTempStreamType() const { return mUsingKQTempStream; }
  void setUsingKQTempStream(unsigned char using_) { mUsingKQTempStream = using_; }
  void setRefID(KQStringBuffer& refId) { mServerClipRefID.strcpy(refId.toStringConst()); }
  KQStringBuffer getServerClipRefID() const { return mServerClipRefID; }
  void setServerClipCreateTime(KQStringBuffer& time) { mServerClipCreateTime.strcpy(time.toStringConst()); }
  KQStringBuffer getServerClipCreateTime() const { return mServerClipCreateTime; }
  // Copies the map in; the getter gives null while the map is empty.
  void setCurrentMutableMetadata(KQHashMap& map) { mCurrentMutableMetadata = map; }
  const KQHashMap* getCurrentMutableMetadata() const;

  // Takes effect only while the count is not set.
  void setNumPreAssociatedBlobs(int count);
  // Takes ownership of the list while none is held; a later list is deleted
  // and ignored.
  void setPreAssociatedIDs(ArrayTemplate<char>* ids);
  // Adds the blob ids of the tag, and of its first-child chain, to the
  // pre-associated list unless the count then exceeds limit. With lock set
  // under the pre-associated lock. The walk uses the tag's unlocked
  // navigation: the caller holds the clip's data mutex.
  void addPreAssociatedBlobs(KQTag* tag, int limit, unsigned char lock);
  void addPreAssociatedBlobsWithoutLock(KQTag* tag, int limit);
  // The list (the context's) or null; count receives the number of
  // pre-associated blobs (0 while not set).
  ArrayTemplate<char>* getPreAssociatedBlobIDs(int& count) const;
  // Over every tag of the clip (its internal walk; a flat clip has none):
  // the number of blob elements; the blob ids (the caller's list, none when
  // there are none or more than limit) with their number in count. The
  // "WhileSettingBlobsCluster" forms first tell each tag's context this
  // context's origin cluster (KQSDKInternalException "vTagContext is NULL"
  // for a tag without one).
  int getNumberOfAssociatedBlobs() const;
  int getNumberOfAssociatedBlobsWhileSettingBlobsCluster();
  ArrayTemplate<char>* getAssociatedBlobIDs(int& count, int limit);
  ArrayTemplate<char>* getAssociatedBlobIDsWhileSettingBlobsCluster(int& count, int limit);

  // Stored and dropped under one lock; a reader without a limit reads the
  // word without it and may see either value.
  void setAffinityNode(const AccessNode* node);
  // With a limit above 0, the node is handed out `limit` times after it was
  // set, then dropped (setting it again does not reset the count).
  const AccessNode* getAffinityNode(int limit);

  // A null node is ignored.
  void addExcludedNode(const AccessNode* node);
  // Appends a copy of every excluded address, in order.
  void buildAccessNodeExclusionList(ArrayTemplate<unsigned long>& out);
  void clearAccessNodeExclusionList();

  // Most tags one walk over the clip's tags visits.
  static constexpr int kMaxTagsWalked = 1048576;
  // Runs visit on every tag of the clip's internal walk (restarted first; a
  // flat clip has none) with the tag's context (null for a tag without one).
  // Each tag is closed after the next was fetched, the tag in hand also when
  // visit fails; visit neither keeps nor closes it. KQOutOfBoundsException
  // past kMaxTagsWalked tags.
  void visitTags(const std::function<void(KQTag* tag, KQTagContext* context)>& visit);

  void updateCollocationRequirement(const ClusterInterface* cluster);
  // A null destination fails with KQSDKInternalException "inDestCluster ==
  // NULL".
  bool isCollocationRequired(const ClusterInterface* destination);
  void setCollocationRequiredBecauseOfTagCopy() { mCollocationRequired = 1; }

  void markFirstHandshakeComplete() { mFirstHandshakeComplete = 1; }
  unsigned char isFirstHandshakeComplete() const { return mFirstHandshakeComplete; }

  // Read and set directly by the XAM layer.
  KQStringBuffer mGDFModifiedTimeStamp;
  KQStringBuffer mXSetClipRole;

  KQClipContext(const KQClipContext&) = delete;
  KQClipContext& operator=(const KQClipContext&) = delete;

  // Runs visit on every tag of the clip's internal walk, each closed after
  // the next was fetched (also when visit fails).
  void forEachTag(const std::function<void(KQTag&)>& visit) const;

private:
  void recordOrigin(KQTag& tag) const;
  int countBlobs(bool setCluster) const;
  ArrayTemplate<char>* collectBlobIDs(int& count, int limit, bool setCluster);

  KQClip* mClip;
  KQMutex mTagIDMutex;
  KQMutex mFirstClusterMutex;
  // Guards storing, counting and dropping the affinity node together, so a
  // node stored while another thread drops the old one is never lost to
  // that drop half-way.
  KQMutex mAffinityMutex;
  KQMutex mExclusionMutex;
  KQMutex mPreAssociatedMutex;
  int mTagTransactionCounter;
  KQStringBuffer mPrevClipID;
  unsigned char mGDFModified;
  unsigned char mMutableMetadataModified;
  int mMajorClusterVersion;
  int mMinorClusterVersion;
  unsigned char mUsingKQTempStream;
  int mNumPreAssociatedBlobs;
  // Set by blob writes of several threads; atomic, as the node below.
  std::atomic<unsigned char> mCollocationRequired;
  KQHashMap mCurrentMutableMetadata;
  int mAffinityUseCount;
  const ClusterInterface* mFirstCluster;
  std::atomic<const AccessNode*> mAffinityNode;
  unsigned char mFirstHandshakeComplete;
  KQStringBuffer mServerClipCreateTime;
  KQStringBuffer mServerClipRefID;
  ArrayTemplate<char>* mPreAssociatedBlobIDs;
  std::vector<unsigned long> mExcludedNodes;
};

#endif
