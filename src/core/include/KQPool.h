/*
 * KQPool: an application's open connection to a storage system. It owns the
 * cluster cloud that the cloud factory builds from a connection string, and
 * carries the pool's own settings (buffer and prefetch sizes, connection
 * timeout, multicluster failover, default collision avoidance), the
 * compliance values read from the primary cluster's capabilities, the
 * profile's required metadata, and the count of clips and queries that use
 * it and keep it open.
 *
 * Life: Open builds and opens a pool (a failed open leaves nothing behind);
 * Close ends it, unless clips or queries still use it. The clip and query
 * layers count themselves in with incrementUseCount and out with
 * decrementUseCount. Close decides under the use mutex whether the pool is
 * in use and, in the same hold, marks it closing: from then on nothing can
 * be counted in, so no clip is opened on a pool that is being destroyed.
 *
 * Settings: each setter takes fromOverride; a setting set with it is pinned,
 * and later calls of its setter return at once without effect or error.
 *
 * Ownership: the pool owns its cloud, its profile metadata and its pool id.
 * Open hands out a pool that Close deletes. Objects returned by
 * getRetClassContext belong to the caller.
 *
 * Thread-safety: thread-safe, as far as said here. The pool count has its own
 * mutex; sMutex (class-wide) guards the buffer and prefetch sizes and the
 * destruction of every pool; mUseMutex the use count and the closing mark;
 * mSequenceMutex the clip sequence; mProfileMetadataMutex the profile
 * metadata. The compliance values and the override marks are plain members:
 * they are written by authenticate / initializeComplianceValues and the
 * setters, which the caller runs before the pool is shared or serialises.
 * No lock of the pool is held while the cloud waits for the network;
 * destruction holds sMutex while it deletes the cloud, which waits for none.
 * Lock order: sMutex before mUseMutex and before the cloud's locks.
 */
#ifndef KQPOOL_H
#define KQPOOL_H

#include <atomic>
#include <memory>

#include "ClusterInformation.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"

class ClusterCloud;
class KQClipGuid;
class KQRetentionClassContext;

class KQCORE_API KQPool {
public:
  // Bounds and defaults of the pool settings (bytes, milliseconds).
  static constexpr int kDefaultBufferSize = 16384;
  static constexpr int kMinBufferSize = 1024;
  static constexpr int kMaxBufferSize = 10485760;
  static constexpr int kDefaultPrefetchSize = 32768;
  static constexpr int kMaxPrefetchSize = 1048576;
  static constexpr int kMaxTimeoutMillis = 600000;
  // The one timeout above kMaxTimeoutMillis that is accepted.
  static constexpr int kUnlimitedTimeoutMillis = 9999999;
  // The pool id every pool hands to its clips.
  static constexpr const char* kTempPoolId = "TempPoolId";
  // Server block size meaning "not set".
  static constexpr int kBlockSizeNotSet = 0;
  // Compliance values before a cluster reports them: minimums 0, maximums
  // without limit, the default retention not read.
  static constexpr KQLong kNoRetentionLimit = -1;
  static constexpr KQLong kNoRetentionDefault = -2;

  // A closed pool (no cloud) for XAM use or not; use Open.
  explicit KQPool(unsigned char xam);
  // Deletes the cloud and the profile metadata, under sMutex.
  ~KQPool();

  // A new open pool on the storage system of the connection string.
  // KQParameterException "Connection String cannot be NULL" / "Invalid
  // Connection String"; the cloud factory's failures; for XAM use,
  // KQNoPoolException "No clusters in the KQPool support XAM" when no
  // cluster reports a mutable-metadata version. Failures after the pool was
  // built delete it again and carry the trace "KQPool::Open(<connection
  // string with its secrets masked>)".
  static KQPool* Open(KQBasicStringBuffer* connectionString, unsigned char xam);
  // Deletes the pool, or refuses with KQInUseException "KQPool still in
  // use" while clips or queries use it: raised (trace "KQPool::Close(true)")
  // when raise is set, else dropped, the pool staying open.
  void Close(unsigned char raise);
  // Pools built and not yet destroyed.
  static int GetNumOpenPools();

  // The clip and query layers: one more / one fewer object using the pool.
  // incrementUseCount refuses with KQPoolClosedException once Close has
  // decided to destroy the pool.
  void incrementUseCount();
  void decrementUseCount();
  KQLong getUseCount() const;
  // Forgets every user, so that Close no longer waits for them (the XAM
  // layer abandoning an XSystem). Users still open must not count
  // themselves out after the pool is closed.
  void resetUseCount();

  // ---- Authentication and cluster information --------------------------------
  // Hands the profile name and secret to every cluster, then refreshes the
  // cluster information (capabilities too) and the compliance values.
  void authenticate(const char* name, const char* secret);
  // Refreshes the information of every cluster that was ever reached, with
  // the application's registration; cluster 0 reports the server block
  // size, kept when none is set yet.
  void updateClusterInfo(unsigned char refreshCapabilities);
  // Reads the nine compliance values of the primary cluster; each one that
  // cannot be read takes its default.
  void initializeComplianceValues();
  unsigned char isAuthenticated() const { return mAuthenticated.load() ? 1 : 0; }
  // A copy of one cluster's information (-1: the primary), refreshed first
  // while the cluster is available.
  ClusterInformation GetPoolInfo(int clusterIndex);
  // The cluster's clock in whole seconds since 1970 and as text.
  void GetClusterTime(int clusterIndex, KQBasicStringBuffer& text, long& seconds);
  // The attribute of a capability of the cluster (-1: the primary);
  // KQAttrNotFoundException when it has none.
  void GetCapability(KQBasicStringBuffer* name, KQBasicStringBuffer* attribute, int clusterIndex,
                     KQBasicStringBuffer& value, unsigned char log);
  // A new list (the caller's) of the primary cluster's retention classes.
  KQRetentionClassContext* getRetClassContext();
  // The profile name the cloud uses.
  void getUser(KQBasicStringBuffer& name);
  // The cloud; KQSDKInternalException "NULL ClusterCloud" without one.
  ClusterCloud* GetClusterCloud() const;
  // The pool takes ownership.
  void SetClusterCloud(ClusterCloud* cloud) { mCloud = cloud; }

  // ---- Compliance values (seconds; bytes as flags) ---------------------------
  KQLong getFixedRetentionMinimum() const { return mFixedRetentionMinimum; }
  KQLong getFixedRetentionMaximum() const { return mFixedRetentionMaximum; }
  KQLong getVariableRetentionMinimum() const { return mVariableRetentionMinimum; }
  KQLong getVariableRetentionMaximum() const { return mVariableRetentionMaximum; }
  KQLong getRetentionDefault() const { return mRetentionDefault; }
  unsigned char getEventBasedRetentionSupported() const { return mEventBasedRetentionSupported; }
  unsigned char getRetentionHoldSupported() const { return mRetentionHoldSupported; }
  unsigned char getRetentionHoldAllowed() const { return mRetentionHoldAllowed; }
  unsigned char getMinMaxSupported() const { return mMinMaxSupported; }

  // ---- Settings --------------------------------------------------------------
  // kMinBufferSize..kMaxBufferSize, else KQOutOfBoundsException "buffersize
  // out of bounds".
  void SetBufferSize(int size, unsigned char fromOverride);
  int GetBufferSize() const;
  // 0..kMaxPrefetchSize, else "prefetchsize out of bounds".
  void SetPrefetchSize(int size, unsigned char fromOverride);
  int GetPrefetchSize() const;
  // The cloud's and every cluster's timeout: 0..kMaxTimeoutMillis or
  // kUnlimitedTimeoutMillis, else "timeout out of bounds".
  // KQPoolClosedException without a cloud.
  void SetTimeout(int milliseconds, unsigned char fromOverride);
  int GetTimeout();
  void SetMulticlusterFailover(unsigned char on, unsigned char fromOverride);
  unsigned char GetMulticlusterFailover();
  // KQNotSupportedException when the primary cluster does not name clips
  // with the MG scheme.
  void SetDefaultCollisionAvoidance(unsigned char on, unsigned char fromOverride);
  // With check, the primary cluster's support is tested first.
  unsigned char GetDefaultCollisionAvoidance(unsigned char check);
  unsigned char isXam() const { return mXam; }

  // ---- Profile metadata ------------------------------------------------------
  // Drops the current items and makes count empty ones.
  void initProfileMetadata(int count);
  // Copies the item into the slot; an index outside 0..count-1 does nothing.
  void addProfileMetadata(int index, KQStringBuffer& name, KQStringBuffer& value);
  int GetProfileMetadataCount();
  // Copies the slot's item out and returns 1; 0 for an index outside
  // 0..count-1.
  int GetProfileMetadataByIndex(int index, KQStringBuffer& name, KQStringBuffer& value);

  // ---- Other members ---------------------------------------------------------
  // The pool's profile clip id, read and replaced through the cloud.
  void getClip(KQClipGuid& id);
  void setClip(const KQClipGuid& newId, const KQClipGuid& oldId);
  // 0, 1, 2, ... and 0 again after the largest int.
  int getUniuqeClipID();
  const char* getPoolId() const { return mPoolId.toStringConst(); }
  // Copies id while the pool has none.
  void setPoolId(const char* id);
  void setServerBlockSize(int size) { mServerBlockSize.store(size); }
  int getServerBlockSize() const { return mServerBlockSize.load(); }
  unsigned char isServerBlockSizeSet() const { return mServerBlockSize.load() != kBlockSizeNotSet ? 1 : 0; }

  KQPool(const KQPool&) = delete;
  KQPool& operator=(const KQPool&) = delete;

private:
  // A pool's override marks, one per setting.
  enum Setting {
    kBufferSizeSetting,
    kTimeoutSetting,
    kFailoverSetting,
    kCollisionSetting,
    kPrefetchSetting,
    kSettingCount
  };

  // Whether the setting is pinned; a successful change with fromOverride
  // pins it.
  bool isPinned(Setting setting) const { return mOverride[setting] != 0; }
  void pinIf(Setting setting, unsigned char fromOverride);
  // The range of a size setting, its refusal and the setter its trace
  // names.
  struct SizeBounds {
    int minimum;
    int maximum;
    const char* refusal;
    const char* setter;
  };
  // Stores size in member (under sMutex) when it lies within bounds.
  void setSize(Setting setting, int& member, const SizeBounds& bounds, int size, unsigned char fromOverride);
  // The cloud, or KQPoolClosedException.
  ClusterCloud* openCloud() const;
  // KQNotSupportedException unless the primary cluster names with MG.
  void requireMGNaming();
  // Deletes the cloud and the metadata and counts the pool out; the caller
  // holds sMutex.
  void releaseLocked();

  mutable KQMutex mUseMutex;
  KQLong mUseCount;
  bool mClosing;
  ClusterCloud* mCloud;
  int mBufferSize;
  int mPrefetchSize;
  unsigned char mDefaultCollisionAvoidance;
  KQLong mFixedRetentionMinimum;
  KQLong mFixedRetentionMaximum;
  KQLong mVariableRetentionMinimum;
  KQLong mVariableRetentionMaximum;
  KQLong mRetentionDefault;
  unsigned char mEventBasedRetentionSupported;
  unsigned char mRetentionHoldSupported;
  unsigned char mRetentionHoldAllowed;
  unsigned char mMinMaxSupported;
  unsigned char mXam;
  unsigned char mOverride[kSettingCount];
  KQMutex mProfileMetadataMutex;
  int mProfileMetadataCount;
  std::unique_ptr<KQStringBuffer[]> mProfileMetadataNames;
  std::unique_ptr<KQStringBuffer[]> mProfileMetadataValues;
  KQMutex mSequenceMutex;
  int mClipSequence;
  KQStringBuffer mPoolId;
  std::atomic<int> mServerBlockSize;
  std::atomic<bool> mAuthenticated;
  // Whether the pool is still counted in sPoolCount.
  bool mCounted;

  static KQMutex sMutex;
};

#endif
