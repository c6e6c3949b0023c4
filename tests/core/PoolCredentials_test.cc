// Pools of one process on the test cluster with profiles, used through the
// flat functions as an application uses them: a pool whose secret the
// cluster refuses is served nothing, not even on a connection another pool
// of the process authenticated for the same profile; and the user a pool
// reports is one a secret proved.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClipTagAPI.h"
#include "KQException.h"
#include "KQQueryAPI.h"
#include "QueryTestSupport.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using cliptest::codeOf;
using cliptest::OpenPool;
using cliptest::openPool;
using testcluster::RecordedPacket;
using testcluster::TestCluster;

const char kPoolProfile[] = "alice";
const char kPoolSecret[] = "Al1ceSecret";
const int kAuthenticationRefused = -10153;
const int kClipIdSize = 128;

std::string writeClip(KQPool* pool) {
  char id[kClipIdSize] = {};
  KQClip* clip = _KQClip_Create(pool, "written");
  try {
    _KQClip_Write(clip, id);
  } catch (...) {
    _KQClip_Close(clip);
    throw;
  }
  _KQClip_Close(clip);
  return id;
}

void readClip(KQPool* pool, const std::string& id) { _KQClip_Close(_KQClip_Open(pool, id.c_str(), 1)); }

// Opens a query and fetches its first result.
void queryClips(KQPool* pool) {
  QueryExpression* expression = _KQQueryExpression_Create();
  KQPoolQuery* query = nullptr;
  try {
    query = _KQPoolQuery_Open(pool, expression);
    _KQQueryResult_Close(_KQPoolQuery_FetchResult(query, querytest::kFetchTimeout));
  } catch (...) {
    if (query != nullptr) _KQPoolQuery_Close(query);
    _KQQueryExpression_Close(expression);
    throw;
  }
  _KQPoolQuery_Close(query);
  _KQQueryExpression_Close(expression);
}

class PoolCredentialsTest : public clustertest::CloudSettingsTest {
protected:
  static testcluster::ClusterConfig withProfile() {
    testcluster::ClusterConfig config;
    config.profiles = {{kPoolProfile, kPoolSecret}};
    config.report.requireAuthentication = true;
    return config;
  }
  static std::string connectionWith(TestCluster& cluster, const std::string& secret) {
    return cluster.node(0).address() + "?name=" + kPoolProfile + ",secret=" + secret;
  }
};

// Whichever pool opens first, the right one's connections stay its own:
// each operation of the wrong one sends nothing but its authentication,
// which the cluster refuses.
TEST_F(PoolCredentialsTest, APoolWithAWrongSecretIsServedNothing) {
  const struct {
    const char* name;
    std::function<void(KQPool*, const std::string&)> call;
  } operations[] = {
      {"read", readClip},
      {"write", [](KQPool* pool, const std::string&) { writeClip(pool); }},
      {"exists", [](KQPool* pool, const std::string& id) { _KQClip_Exists(pool, id.c_str()); }},
      {"query", [](KQPool* pool, const std::string&) { queryClips(pool); }},
  };
  for (bool rightFirst : {true, false}) {
    SCOPED_TRACE(rightFirst ? "right pool opened first" : "wrong pool opened first");
    TestCluster cluster(withProfile());
    OpenPool first = openPool(connectionWith(cluster, rightFirst ? kPoolSecret : "wrong"));
    OpenPool second = openPool(connectionWith(cluster, rightFirst ? "wrong" : kPoolSecret));
    KQPool* right = rightFirst ? first.get() : second.get();
    KQPool* wrong = rightFirst ? second.get() : first.get();
    // The right pool leaves authenticated connections in the pool.
    const std::string id = writeClip(right);
    readClip(right, id);

    for (const auto& operation : operations) {
      SCOPED_TRACE(operation.name);
      const size_t before = cluster.received().size();
      EXPECT_EQ(kAuthenticationRefused, codeOf([&] { operation.call(wrong, id); }));
      const std::vector<RecordedPacket> sent = cluster.received();
      ASSERT_LT(before, sent.size());
      for (size_t i = before; i < sent.size(); ++i) {
        const int32_t family = sent[i].messageId();
        const bool authentication =
            family == testcluster::kMsgAuthNegotiation || family == testcluster::kMsgAuthChallenge;
        // A probe over UDP asks for the nodes' state and carries no operation.
        const bool probe = sent[i].transport == testcluster::Transport::kUdp && family == testcluster::kMsgProbe;
        EXPECT_TRUE(authentication || probe) << "family " << family << " on connection " << sent[i].connection;
      }
    }
    EXPECT_EQ(0, codeOf([&] { readClip(right, id); })) << "the right pool is served as before";
  }
}

// A pool's user, and the creator its clips record, name a profile only when
// a secret proves it: a name without a secret runs no exchange, and the
// cluster serves it as the anonymous connection it sees.
TEST_F(PoolCredentialsTest, AUserIsReportedOnlyWhenASecretProvesIt) {
  const struct {
    const char* name;
    std::string query;
    int code;          // of the open, or else of the clip's write and read
    const char* user;  // and the clip's creator; null when refused
    bool exchanged;
  } rows[] = {
      {"profile and secret", std::string("?name=alice,secret=") + kPoolSecret, 0, kPoolProfile, true},
      {"unknown name, empty secret", "?name=nobody,secret=", 0, "anonymous", false},
      {"profile name, empty secret", "?name=alice,secret=", 0, "anonymous", false},
      {"no name", std::string("?name=,secret=") + kPoolSecret, 0, "anonymous", false},
      {"wrong secret", "?name=alice,secret=wrong", kAuthenticationRefused, nullptr, true},
      {"no credentials", "", 0, "anonymous", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testcluster::ClusterConfig config;
    config.profiles = {{kPoolProfile, kPoolSecret}};
    TestCluster cluster(config);
    OpenPool pool;
    std::string creator;
    const int code = codeOf([&] {
      pool = openPool(cluster.node(0).address() + row.query);
      const std::string id = writeClip(pool.get());
      KQClip* clip = _KQClip_Open(pool.get(), id.c_str(), 1);
      creator = cliptest::item(*clip, "creation.profile");
      _KQClip_Close(clip);
    });
    EXPECT_EQ(row.code, code);
    if (row.user != nullptr) {
      KQStringBuffer user;
      pool->getUser(user);
      EXPECT_STREQ(row.user, user.toStringConst());
      EXPECT_EQ(row.user, creator);
    }
    size_t exchanges = 0;
    for (const RecordedPacket& packet : cluster.received()) {
      exchanges += packet.messageId() == testcluster::kMsgAuthNegotiation ? 1 : 0;
    }
    EXPECT_EQ(row.exchanged, exchanges > 0);
  }
}

}  // namespace
