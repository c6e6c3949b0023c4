// The profile clip and the retention classes as a pool asks its cloud for
// them, each in one attempt on the cluster the cloud selects. These forms
// do not retry: the cloud's retrying forms of the same members take their
// place.
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterInterface.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"

void ClusterCloud::getClip(KQClipGuid& clipId) {
  try {
    selectClusterForInfo(0)->getClip(clipId);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud.getClip(-)");
    throw;
  }
}

void ClusterCloud::setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) {
  try {
    selectClusterForInfo(0)->setClip(newClipId, previousClipId);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud.setClip(%s,%s)", KQStringConversion::toString(newClipId.toString()),
               KQStringConversion::toString(previousClipId.toString()));
    throw;
  }
}

void ClusterCloud::GetRetentionClassContext(int index, KQRetentionClassContext& classes, UpdateFlag flag) {
  try {
    ClusterInterface* cluster;
    {
      StCriticalSection guard(&mMutex);
      cluster = index == -1 ? getPrimaryCluster(index) : selectClusterByIndexLocked(index);
    }
    ClusterInformation info;
    getClusterInfo(index, info, flag, 0, 0, nullptr, 0);
    cluster->getRetentionClassContext(classes);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::GetRetentionClassContext(%s,KQRetentionClassContext&,UpdateFlag)",
               KQStringConversion::toString(index));
    throw;
  }
}
