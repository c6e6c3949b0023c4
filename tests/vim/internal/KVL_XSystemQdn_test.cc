// The XSystem on the embedded cluster: it grants every granule a XAM
// application needs but "job-commit", lists the retention classes the
// environment gives the cluster (a long name cut to what a field name can
// hold), and refuses a wrong secret with the cluster's answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KVL_XSystem.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"

namespace {

struct XSystemQdnOwned {
  void operator()(KVL_XSystem* xsystem) const { xsystem->retire(); }
};

TEST(XSystemQdnTest, GranulesRetentionClassesAndAWrongSecret) {
  testsupport::TempDir scratch("kqxsysqdn");
  const std::string name = "qdn-xsystem-" + scratch.leaf();
  const std::string longClass(500, 'L');
  testsupport::ScopedEnv store("QDN_CLUSTER_STORE", ":memory:");
  testsupport::ScopedEnv clusterName("QDN_CLUSTER_NAME", name.c_str());
  testsupport::ScopedEnv profiles("QDN_CLUSTER_PROFILES", "alice:Alic3Secret");
  const std::string classes = "short:60;broken;" + longClass + ":3600;forever:0";
  testsupport::ScopedEnv retention("QDN_CLUSTER_RETENTION_CLASSES", classes.c_str());

  std::unique_ptr<KVL_XSystem, XSystemQdnOwned> xsystem(new KVL_XSystem());
  xsystem->connect((name + "?name=alice&secret=Alic3Secret").c_str());
  ASSERT_TRUE(xsystem->isAuthenticated());
  const struct {
    int64_t mask;
    bool granted;
  } rows[] = {
      {0xFF000000LL, true}, {0x80000000LL, true}, {0x40000000LL, true}, {0x04000000LL, true},
      {0x01000000LL, true}, {0x00800000LL, false}, {0x1LL, false},     {0x80000001LL, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.granted, xsystem->isAuthorizedFor(row.mask)) << std::hex << row.mask;
  }
  std::vector<std::string> listed;
  xsystem->buildActivePolicyList(listed);
  EXPECT_EQ((std::vector<std::string>{"short", std::string(KVL_XSystem::kPolicyNameBytes, 'L'), "forever"}), listed);

  std::unique_ptr<KVL_XSystem, XSystemQdnOwned> refused(new KVL_XSystem());
  try {
    refused->connect((name + "?name=alice&secret=Wr0ngSecret").c_str());
    ADD_FAILURE() << "a wrong secret connects";
  } catch (const VIM_Exception& e) {
    EXPECT_EQ(1028, e.getStatus()) << "the cluster's refusal, -10153";
  }
  EXPECT_FALSE(refused->isAuthenticated());
}

}  // namespace
