// The retention classes as a pool asks its cloud for them, in one attempt
// on the cluster the cloud selects.
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterInterface.h"
#include "KQException.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"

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
