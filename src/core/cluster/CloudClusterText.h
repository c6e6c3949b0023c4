/*
 * The cluster id a cluster reported, for the cloud's log lines and traces,
 * read under the cluster's mutex; "NULL" for no cluster, "" while unknown. The
 * text comes from the conversion ring (KQStringConversion).
 *
 * Thread-safety: takes the cluster's mutex; the caller must not hold it.
 */
#ifndef CLOUDCLUSTERTEXT_H
#define CLOUDCLUSTERTEXT_H

#include "ClusterInterface.h"
#include "KQStringConversion.h"
#include "StClusterLock.h"

inline const char* clusterIdText(ClusterInterface* cluster) {
  if (cluster == nullptr) {
    return KQStringConversion::toString(static_cast<const char*>(nullptr));
  }
  StClusterLock guard(cluster, 1);
  return KQStringConversion::toString(cluster->getClusterInfo()->getClusterID().toStringConst());
}

#endif
