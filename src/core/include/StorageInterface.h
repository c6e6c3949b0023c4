/*
 * StorageInterface: what a pool asks of the storage behind it, whatever
 * stands there (ClusterCloud). The pool holds its cloud through it.
 *
 * Thread-safety: as the implementation says; ClusterCloud is thread-safe.
 */
#ifndef STORAGEINTERFACE_H
#define STORAGEINTERFACE_H

#include "KQCoreExport.h"

class BasicQueryExpression;
class BasicQueryState;
class ClusterInformation;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQBlobGuid;
class KQClipContext;
class KQClipGuid;
class KQHashMap;
class KQObjectGuid;
class KQTagContext;

class KQCORE_API StorageInterface {
public:
  // When a cluster's information is refreshed before it is handed out; a
  // refresh happens only while the cluster is available.
  enum UpdateFlag { kNeverUpdate = 0, kUpdateIfNotInitialized = 1, kAlwaysUpdate = 2 };

  virtual ~StorageInterface() {}
  // Active members of the clusters (of the available ones only, when asked).
  virtual int GetNumClusters(unsigned char onlyAvailable) = 0;
  // The blob (or clip descriptor) operations; ClusterCloud says what they
  // do.
  virtual long writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator,
                         int size, long options, KQObjectGuid& id, long createTime, KQClipContext& clipContext,
                         KQTagContext& tagContext, const KQHashMap* map1, const KQHashMap* map2,
                         const KQHashMap* map3) = 0;
  virtual void readBlob(KQBasicGenericStream* out, KQClipGuid& clipId, KQBlobGuid& blobId, KQClipContext& clipContext,
                        KQTagContext& tagContext, long offset, long length, long blobSize, long options) = 0;
  virtual bool blobExists(KQClipGuid& clipId, KQBlobGuid& blobId) = 0;
  virtual int purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                        long options) = 0;
  // New cursors of the query, in a null-terminated array the caller frees
  // (kq_free) after closing and deleting each cursor.
  virtual BasicQueryState** query(BasicQueryExpression* expression) = 0;
  // A copy of the primary's information, refreshed first.
  virtual void getClusterInfo(ClusterInformation& info) = 0;
};

#endif
