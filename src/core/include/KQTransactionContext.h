/*
 * KQTransactionContext: the state one client operation (a clip write, a blob
 * read, a probe, a query fetch) carries from the object model down through
 * the cluster cloud, the chosen cluster and the protocol transactions, and
 * back: its transaction id, the opaque round-trip packets a cluster hands out
 * in replies and expects back in later requests, the redirect data of a
 * federation, the federation members and flags that replies deliver, the
 * mutable metadata a reply returns for a clip, and a few per-operation
 * numbers. KQClipContext and KQTagContext derive from it.
 *
 * Ownership: the context owns its packets, its string arrays (allocated with
 * array new, as KQSmartPacket::GetStrArray makes them, and freed with array
 * delete) and its redirected IP list (kq_strdup texts). The set*Array and
 * setMutableMetadata* setters take ownership of the array they are given and
 * free the one held before. Cluster pointers are never owned.
 *
 * Thread-safety: the origin cluster may be set from several threads at once:
 * the first caller wins and also becomes the current cluster. Everything else
 * needs external synchronisation (derived contexts that threads share are
 * guarded by their owners).
 */
#ifndef KQTRANSACTIONCONTEXT_H
#define KQTRANSACTIONCONTEXT_H

#include <atomic>

#include "ArrayTemplate.h"
#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQSmartPacket.h"
#include "KQStringBuffer.h"

class ClusterInterface;

class KQCORE_API KQTransactionContext {
public:
  // Fields of the redirect packet, copied there from the reply that
  // redirected the operation: the cluster id to go to, or the comma-separated
  // IP addresses to go to (both texts).
  static constexpr short kRedirectClusterIdCode = 192;
  static constexpr short kRedirectIpListCode = 193;
  // Values of the numbers before a reply or a caller sets them.
  static constexpr short kUnknownRoundTripDataReason = -1;
  static constexpr int kUnknownSize = -1;
  static constexpr long kUnknownResidencyTime = -1;

  // Every member at its initial value; the transaction id takes the text
  // (null gives an empty id).
  explicit KQTransactionContext(const char* transactionId);
  // Copies the SPOF, exists and redirect packets, the round-trip data reason,
  // the federation members, the mutable metadata, the server block size, the
  // segment size override, the federation-update flag, the current and origin
  // clusters, the transaction id, the update-for-federation-only flag and the
  // affinity level. The redirected clusters and IPs, the deleted-or-purged
  // count, the residency time, the previous queried cluster and the clip,
  // blob and profile round-trip packets start as in a new context.
  KQTransactionContext(const KQTransactionContext& other);
  // The same members as the copy constructor, after clearAll(); the target
  // keeps its own values of the others. Assignment to itself does nothing.
  KQTransactionContext& operator=(const KQTransactionContext& other);
  virtual ~KQTransactionContext();

  // Empties the SPOF, exists and redirect packets, frees the mutable metadata,
  // the federation members and the redirected IP list, and clears the
  // federation-update flag. Everything else stays.
  virtual void clearAll();
  virtual ClusterInterface* getOrigClusterPtr() const;
  // Only the first call that finds no origin recorded stores one (as origin
  // and as current cluster); later calls change nothing.
  virtual void setOrigClusterPtr(const ClusterInterface* cluster) const;
  virtual int getServerBlockSize();

  KQStringBuffer& getTransactionID() { return mTransactionID; }
  // Clears the id, then copies the text.
  void setTransactionID(KQStringBuffer& transactionId);

  // Callers fill and read these packets in place.
  KQSmartPacket& getClipRoundTripPacket() { return mClipRoundTripPacket; }
  KQSmartPacket& getBlobRoundTripPacket() { return mBlobRoundTripPacket; }
  KQSmartPacket& getProfileRoundTripPacket() { return mProfileRoundTripPacket; }
  KQSmartPacket& getSPOFRoundTripPacket() { return mSPOFRoundTripPacket; }
  KQSmartPacket& getExistsRoundTripPacket() { return mExistsRoundTripPacket; }
  KQSmartPacket& getRedirectPacket() { return mRedirectPacket; }
  bool hasSPOFRoundTripData() const { return !mSPOFRoundTripPacket.IsEmpty(); }
  bool hasExistsRoundTripData() const { return !mExistsRoundTripPacket.IsEmpty(); }
  bool hasRedirectData() const { return !mRedirectPacket.IsEmpty(); }
  void clearSPOFRoundTripPacket() { mSPOFRoundTripPacket.deleteAllFields(); }
  void clearExistsRoundTripPacket() { mExistsRoundTripPacket.deleteAllFields(); }
  // Also frees the redirected IP list.
  void clearRedirectPacket();

  // The arrays stay the context's; count receives their length.
  KQBasicStringBuffer* getMutableMetadataNames(int& count) const;
  KQBasicStringBuffer* getMutableMetadataValues(int& count) const;
  KQBasicStringBuffer* getFedMemberAccessNodeArray(int& count) const;
  void setMutableMetadataNames(KQBasicStringBuffer* names, int count);
  void setMutableMetadataValues(KQBasicStringBuffer* values, int count);
  void setFedMemberAccessNodeArray(KQBasicStringBuffer* accessNodes, int count);

  short getRoundTripDataReason() const { return mRoundTripDataReason; }
  void setRoundTripDataReason(short reason) { mRoundTripDataReason = reason; }
  void setServerBlockSize(int size) { mServerBlockSize = size; }
  int getSegmentSizeOverride() const { return mSegmentSizeOverride; }
  void setSegmentSizeOverride(int size) { mSegmentSizeOverride = size; }
  int getAccessNodeAffinityLevel() const { return mAccessNodeAffinityLevel; }
  void setAccessNodeAffinityLevel(int level) { mAccessNodeAffinityLevel = level; }
  long getResidencyTime() const { return mResidencyTime; }
  void setResidencyTime(long time) { mResidencyTime = time; }
  bool isFedUpdateRequired() const { return mFedUpdateRequired != 0; }
  void setFedUpdateRequiredState(unsigned char required) { mFedUpdateRequired = required; }
  bool isUpdateForFedOnly() const { return mUpdateForFedOnly != 0; }
  void setUpdateClusterForFedOnly(unsigned char fedOnly) { mUpdateForFedOnly = fedOnly; }
  ClusterInterface* getCurrentClusterPtr() const { return mCurrentCluster.load(); }
  void setCurrentClusterPtr(const ClusterInterface* cluster);
  ClusterInterface* getPreviousQueriedCluster() const { return mPreviousQueriedCluster; }
  void setPreviousQueriedCluster(ClusterInterface* cluster) { mPreviousQueriedCluster = cluster; }
  int getNumCachedClipsDelOrPurged() const { return mDelPurgedCache; }
  // Adds n to the count.
  void setDelPurgedCache(int n) { mDelPurgedCache += n; }

  // Appends the cluster to the clusters that redirected this operation;
  // returns their new number.
  int addToRedirectedList(const ClusterInterface* cluster);
  // Whether that very cluster (by identity) redirected this operation.
  bool wasRedirected(const ClusterInterface* cluster) const;
  // A new buffer (the caller deletes it) with the redirect packet's cluster
  // id, empty when the packet has none.
  KQStringBuffer* getRedirectedClusterID();
  // The redirect packet's IP list split at its commas, built on the first
  // call and kept (stays the context's) until clearRedirectedIPList or
  // clearRedirectPacket; null when the packet has no IP list.
  ArrayTemplate<char>* getRedirectedIPList();
  void clearRedirectedIPList();

protected:
  // Appends every cluster of other's redirected list that this list lacks,
  // in order (a working copy's additions reach the element's context once).
  void mergeRedirectedClusters(const KQTransactionContext& other);

private:
  void copyFrom(const KQTransactionContext& other);
  // A new array holding copies of the count strings; null for none.
  static KQBasicStringBuffer* copyStrings(const KQBasicStringBuffer* strings, int count);

  // Set once; read without a lock, written under mOrigMutex.
  mutable std::atomic<ClusterInterface*> mOrigCluster;
  mutable KQMutex mOrigMutex;
  KQStringBuffer mTransactionID;
  KQSmartPacket mSPOFRoundTripPacket;
  KQSmartPacket mExistsRoundTripPacket;
  KQSmartPacket mRedirectPacket;
  KQBasicStringBuffer* mMutableMetadataNames;
  int mMutableMetadataNamesCount;
  KQBasicStringBuffer* mMutableMetadataValues;
  int mMutableMetadataValuesCount;
  short mRoundTripDataReason;
  int mServerBlockSize;
  int mSegmentSizeOverride;
  // Not owned.
  ArrayTemplate<ClusterInterface> mRedirectedClusters;
  ArrayTemplate<char>* mRedirectedIPList;
  int mDelPurgedCache;
  int mAccessNodeAffinityLevel;
  long mResidencyTime;
  unsigned char mFedUpdateRequired;
  KQBasicStringBuffer* mFedMemberAccessNodes;
  int mFedMemberCount;
  unsigned char mUpdateForFedOnly;
  // Written by the winning setOrigClusterPtr as well as by its own setter.
  mutable std::atomic<ClusterInterface*> mCurrentCluster;
  ClusterInterface* mPreviousQueriedCluster;
  KQSmartPacket mClipRoundTripPacket;
  KQSmartPacket mBlobRoundTripPacket;
  KQSmartPacket mProfileRoundTripPacket;
};

#endif
