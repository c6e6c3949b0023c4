// Puts the core's process-wide settings back where they start, for tests
// that change them.
#ifndef CORE_TESTS_CORESETTINGS_H
#define CORE_TESTS_CORESETTINGS_H

#include <gtest/gtest.h>

#include "ClusterCloud.h"
#include "KQCore.h"
#include "ZADReadBlobTransaction.h"
#include "ZADWriteBlobTransaction.h"

namespace coretest {

// Puts every process-wide setting back to its load-time value, whatever a
// test changed.
inline void restoreDefaults() {
  // The settings are process-wide statics, so a value one test sets stays in force for every later
  // test in the process unless it is put back here; where a named default exists, the class's own
  // constant is used.
  ClusterCloud::SetNumberOfRetries(ClusterCloud::kDefaultRetryCount);
  ClusterCloud::SetRetryInterval(ClusterCloud::kGrowingRetrySleep);
  ClusterCloud::SetClusterNonAvailTime(ClusterCloud::kDefaultClusterNonAvailTime);
  ClusterCloud::SetProbeTimeLimit(ClusterCloud::kDefaultProbeTimeLimit);
  ClusterCloud::SetNodeSelection(ClusterCloud::kDefaultNodeSelection);
  ClusterCloud::SetOpenStrategy(ClusterCloud::kDefaultOpenStrategy);
  ClusterCloud::SetAttribLimit(ClusterCloud::kDefaultAttribLimit);
  ClusterCloud::SetEmbeddedDataThreshold(ClusterCloud::kDefaultEmbeddedDataThreshold);
  // The multicluster strategies and cluster counts are restored from literal numbers rather than
  // named constants, so these literals are the start values this function defines, and they must
  // be kept in step with the core's if those change.
  ClusterCloud::SetMulticlusterReadStrategy(2);
  ClusterCloud::SetMulticlusterWriteStrategy(0);
  ClusterCloud::SetMulticlusterDeleteStrategy(0);
  ClusterCloud::SetMulticlusterExistsStrategy(1);
  ClusterCloud::SetMulticlusterQueryStrategy(1);
  ClusterCloud::SetMulticlusterReadClusters(3);
  ClusterCloud::SetMulticlusterWriteClusters(0);
  ClusterCloud::SetMulticlusterDeleteClusters(0);
  ClusterCloud::SetMulticlusterExistsClusters(3);
  ClusterCloud::SetMulticlusterQueryClusters(3);
  // The write packet size is a public static field, assigned directly because no setter is used
  // for it.
  ZADWriteBlobTransaction::sWritePacketSize = ZADWriteBlobTransaction::kDefaultWritePacketSize;
  ZADWriteBlobTransaction::SetStreamingMode(0);
  ZADReadBlobTransaction::SetReadingCalcMode(0);
  KQCore::SetUDPTimeoutInMilliseconds(KQCore::kDefaultUDPTimeoutInMilliseconds);
  KQCore::SetUDPRetries(KQCore::kDefaultUDPRetries);
  KQCore::SetUDPRetryTimeoutInMilliseconds(KQCore::kDefaultUDPRetryTimeoutInMilliseconds);
  KQCore::SetOrigTagBlobWrite(0);
  KQCore::SetCachedInputIsEnabled(0);
  KQCore::setConnectionPooling(1);
  KQCore::SetAllowReadOfInvalidXML(1);
  KQCore::SetStreamStrictMode(1);
  KQCore::setAllowFileTruncation(1);
  KQCore::SetSocketOptionTCPNoDelay(1);
  KQCore::setTestMode(0);
  // cleanUp is called after every setter, so it runs with all the defaults already in place.
  KQCore::cleanUp();
}

// A fixture for tests that change the settings: each starts and ends with
// the defaults.
class SettingsTest : public testing::Test {
protected:
  // Restoring in SetUp as well means a test starts from the defaults even when an earlier test
  // outside this fixture left a setting changed.
  void SetUp() override { restoreDefaults(); }
  // Google Test runs TearDown even after a failed assertion, so a failing test still hands the
  // defaults on to the next one.
  void TearDown() override { restoreDefaults(); }
};

}  // namespace coretest

#endif
