/*
 * StorageInterface: what a pool asks of the storage behind it, whatever
 * stands there (ClusterCloud). The pool holds its cloud through it.
 *
 * Thread-safety: as the implementation says; ClusterCloud is thread-safe.
 */
#ifndef STORAGEINTERFACE_H
#define STORAGEINTERFACE_H

#include "KQCoreExport.h"

class ClusterInformation;

class KQCORE_API StorageInterface {
public:
  // When a cluster's information is refreshed before it is handed out; a
  // refresh happens only while the cluster is available.
  enum UpdateFlag { kNeverUpdate = 0, kUpdateIfNotInitialized = 1, kAlwaysUpdate = 2 };

  virtual ~StorageInterface() {}
  // Active members of the clusters (of the available ones only, when asked).
  virtual int GetNumClusters(unsigned char onlyAvailable) = 0;
  // A copy of the primary's information, refreshed first.
  virtual void getClusterInfo(ClusterInformation& info) = 0;
};

#endif
