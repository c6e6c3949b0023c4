/*
 * MigrateTagInterface: what a cluster sees of the cloud it writes for when
 * the blobs of a clip's tags must first be brought to one cluster
 * (collocation before a clip is written to a federation member). The
 * cluster layer never reaches into a tag itself: it hands each tag, with
 * the cluster the clip is to be written to, to migrate, which the cloud
 * implements (ClusterCloud::migrate).
 *
 * Ownership: the tag stays the caller's; migrate neither closes nor keeps
 * it, nor the destination.
 *
 * Thread-safety: as the implementation says; ClusterCloud's is thread-safe.
 */
#ifndef MIGRATETAGINTERFACE_H
#define MIGRATETAGINTERFACE_H

#include "KQCoreExport.h"

class ClusterInterface;
class KQTag;

class KQCORE_API MigrateTagInterface {
public:
  // Copies the blobs the tag links to onto destination: the member a
  // federation chose for the clip (a redirect may have named it), not
  // necessarily the cloud's primary. Failures are KQException.
  virtual void migrate(KQTag* tag, const ClusterInterface* destination) const = 0;
  virtual ~MigrateTagInterface() {}
};

#endif
