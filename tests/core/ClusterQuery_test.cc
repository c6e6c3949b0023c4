// The query of one cluster and of the cloud against the test cluster on
// loopback: the query text, the request a cursor sends, the results read
// one reply per fetch in time order, the end code kept without another
// read, replies without a result, a cluster that fails in the middle of the
// results, and the cloud's cursors by query strategy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "CloudTestSupport.h"
#include "FederationTestSupport.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "QueryExpression.h"
#include "QueryState.h"
#include "QueryTestSupport.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"
#include "kqos.h"

namespace {

using clustertest::probedCluster;
using clustertest::traceOf;
using querytest::clipNamed;
using querytest::clipsUntilEnd;
using querytest::fetchOne;
using querytest::indexClip;
using testcluster::ClusterConfig;
using testcluster::ClusterSet;
using testcluster::kMsgQuery;
using testcluster::kQueryOpcode;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;
using testcluster::WirePacket;

// Bounds a reply wait that no test here expects to run out (the time-out
// test sets its own): long enough that a loaded machine does not turn a
// slow reply into a failure, short enough that a lost reply ends the test.
const int kReplyTimeoutMillis = 5000;

std::string queryText(const char* type, long start, long stop, const char* fields = "") {
  return std::string("<querystring version=1.0> <criteria type=\"") + type + "\" rangestart=\"" +
         std::to_string(start) + "\" rangestop=\"" + std::to_string(stop) + "\" " + fields +
         "> </criteria></querystring>";
}

TEST(QueryString, CarriesTypeRangeAndSelectedFieldsExactly) {
  struct Case {
    int type;
    long start;
    long end;
    std::vector<const char*> fields;
    std::string text;
  } cases[] = {
      {1, 0, -1, {}, queryText("EXISTING", 0, -1)},
      {2, 5, 9, {}, queryText("DELETED", 5, 9)},
      {3, 100, 2000, {}, queryText("EXISTING,DELETED", 100, 2000)},
      {1, 0, 10, {"a", "b"}, queryText("EXISTING", 0, 10, "fields=\"a,b\"")},
      {2, 0, -1, {"owner"}, queryText("DELETED", 0, -1, "fields=\"owner\"")},
      // Names are attribute text: they cannot close the attribute or add markup.
      {1,
       0,
       10,
       {"a\" x=\"<y>", "b&c'"},
       queryText("EXISTING", 0, 10, "fields=\"a&quot; x=&quot;&lt;y&gt;,b&amp;c&apos;\"")},
  };
  for (const Case& c : cases) {
    QueryExpression expression(c.start, c.end, c.type);
    for (const char* field : c.fields) {
      expression.SelectField(KQStringBuffer(field));
    }
    KQStringBuffer text;
    Cluster::createQueryString(&expression, text);
    EXPECT_EQ(c.text, text.toStringConst());
  }
}

// The fields attribute has a fixed room: a selection that would not fit is
// refused rather than cut into a query text the cluster cannot read.
TEST(QueryString, AFieldSelectionBeyondItsRoomIsRefused) {
  QueryExpression expression;
  const std::string name(100, 'f');
  for (int i = 0; i < 29; ++i) {
    expression.SelectField(KQStringBuffer((name + std::to_string(i)).c_str()));
  }
  KQStringBuffer text;
  Cluster::createQueryString(&expression, text);  // 2985 bytes of fields attribute fit
  EXPECT_LE(text.strlen(), Cluster::kMaxQueryStringLength);
  expression.SelectField(KQStringBuffer((name + "29").c_str()));
  EXPECT_THROW(Cluster::createQueryString(&expression, text), KQParameterException);
}

class ClusterQueryTest : public clustertest::CloudSettingsTest {
protected:
  ClusterQueryTest() : cluster(probedCluster(testCluster)), context("host/1/pool") {
    cluster->setTimeout(kReplyTimeoutMillis);
  }
  std::unique_ptr<BasicQueryState> query(long start, long end, int type) {
    QueryExpression expression(start, end, type);
    return std::unique_ptr<BasicQueryState>(cluster->query(&expression, context));
  }
  std::vector<WirePacket> queryRequests() {
    std::vector<WirePacket> out;
    for (const RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == kMsgQuery) out.push_back(packet.packet);
    }
    return out;
  }
  static WirePacket queryReply(std::vector<testcluster::WireField> fields) {
    WirePacket reply{testcluster::intField(testcluster::kFieldMessageId, kMsgQuery)};
    for (const auto& field : fields) reply.add(field);
    return reply;
  }

  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
  KQTransactionContext context;
};

TEST_F(ClusterQueryTest, TheCursorReadsTheClipsOfTheRangeInTimeOrderThenKeepsTheEnd) {
  indexClip(testCluster, "late", 300);
  indexClip(testCluster, "early", 100);
  indexClip(testCluster, "outside", 900);
  indexClip(testCluster, "gone", 200, 250);
  std::unique_ptr<BasicQueryState> state = query(50, 500, QueryExpression::kExistingClips);
  const querytest::Fetched first = fetchOne(*state);

  // Answered, so recorded.
  const std::vector<WirePacket> requests = queryRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(kQueryOpcode, requests[0].getInt(testcluster::kFieldQueryOpcode));
  EXPECT_EQ(50, requests[0].getLong(testcluster::kFieldQueryStart));
  EXPECT_EQ(500, requests[0].getLong(testcluster::kFieldQueryStop));
  EXPECT_EQ(queryText("EXISTING", 50, 500), requests[0].getText(testcluster::kFieldQueryText));
  const std::string id = requests[0].getText(testcluster::kFieldTransactionId);
  EXPECT_EQ("QUERY", id.substr(id.rfind('/') + 1));
  EXPECT_EQ(cluster.get(), state->getQStateOrigin());
  EXPECT_EQ(cluster.get(), context.getOrigClusterPtr());

  EXPECT_EQ(testcluster::kQueryResultClip, first.code);
  EXPECT_EQ(clipNamed("early"), first.clip);
  EXPECT_EQ(100, first.timestamp);
  EXPECT_EQ("<result type=\"EXISTING\"></result>", first.text);
  EXPECT_EQ((std::vector<std::string>{clipNamed("late")}), clipsUntilEnd(*state));
  // The cluster sends nothing after its end: a second read would wait out
  // the time-out and fail.
  EXPECT_EQ(querytest::kEnd, fetchOne(*state).code);
  state->close();
  EXPECT_THROW(fetchOne(*state), KQSDKInternalException);
}

TEST_F(ClusterQueryTest, ADeletedClipQuerySendsNoRangeAndFindsAClipDeletedThroughTheCluster) {
  const std::string address = clipNamed("to delete");
  testCluster.engine().store().put(testcluster::ObjectKind::kDescriptor, address, "descriptor");
  indexClip(testCluster, "to delete", 10);
  indexClip(testCluster, "kept", 20);
  KQClipGuid clip(address.c_str());
  KQStringBuffer reason("done");
  cluster->deleteBlob(clip, &reason, 0, context);

  std::unique_ptr<BasicQueryState> deleted = query(0, -1, QueryExpression::kDeletedClips);
  EXPECT_EQ((std::vector<std::string>{address}), clipsUntilEnd(*deleted));
  const WirePacket request = queryRequests().back();
  EXPECT_EQ(0, request.getLong(testcluster::kFieldQueryStart));
  EXPECT_EQ(0, request.getLong(testcluster::kFieldQueryStop));
  EXPECT_EQ(queryText("DELETED", 0, -1), request.getText(testcluster::kFieldQueryText));
  std::unique_ptr<BasicQueryState> existing = query(0, -1, QueryExpression::kExistingClips);
  EXPECT_EQ((std::vector<std::string>{clipNamed("kept")}), clipsUntilEnd(*existing));
}

TEST_F(ClusterQueryTest, AReplyWithoutResultYields99AndOtherCodesPassThrough) {
  using testcluster::intField;
  using testcluster::kFieldQueryOpcode;
  using testcluster::kFieldQueryResultCode;
  const Reply replies =
      Reply::packet(queryReply({intField(kFieldQueryOpcode, 2)}))
          .then(Reply::packet(queryReply({intField(kFieldQueryOpcode, 3), intField(kFieldQueryResultCode, 0)})))
          .then(Reply::packet(queryReply({intField(kFieldQueryOpcode, 2), intField(kFieldQueryResultCode, 2)})))
          .then(Reply::packet(queryReply({intField(kFieldQueryOpcode, 2), intField(kFieldQueryResultCode, 4)})));
  testCluster.addRule(Rule::on(kMsgQuery, kQueryOpcode).reply(replies));
  std::unique_ptr<BasicQueryState> state = query(0, -1, QueryExpression::kExistingClips);
  for (int expected : {99, 99, 2, 4}) {
    const querytest::Fetched result = fetchOne(*state);
    EXPECT_EQ(expected, result.code);
    EXPECT_EQ("", result.clip);
    EXPECT_EQ(0, result.timestamp);
  }
}

TEST_F(ClusterQueryTest, AClusterThatFailsInTheMiddleOfTheResultsFailsThatFetch) {
  using testcluster::intField;
  testCluster.addRule(
      Rule::on(kMsgQuery, kQueryOpcode)
          .reply(Reply::packet(queryReply({intField(testcluster::kFieldQueryOpcode, 2),
                                           intField(testcluster::kFieldQueryResultCode, 0),
                                           testcluster::textField(testcluster::kFieldQueryClipId, clipNamed("one"))}))
                     .then(Reply::close())));
  std::unique_ptr<BasicQueryState> state = query(0, -1, QueryExpression::kExistingClips);
  EXPECT_EQ(clipNamed("one"), fetchOne(*state).clip);
  try {
    fetchOne(*state);
    ADD_FAILURE() << "the closed connection went unnoticed";
  } catch (KQNetworkException& e) {
    const std::string trace = traceOf(e);
    EXPECT_NE(std::string::npos, trace.find("ZADQueryTransaction.fetchResult")) << trace;
    EXPECT_NE(std::string::npos, trace.find("QueryTransaction.fetch")) << trace;
  }
}

// The cursor's time-out, not the cluster's (here far longer than any test
// may run), bounds the wait for a reply.
TEST_F(ClusterQueryTest, AFetchWaitsNoLongerThanTheCursorsTimeOut) {
  testCluster.addRule(Rule::on(kMsgQuery, kQueryOpcode).silence());
  cluster->setTimeout(600000);
  std::unique_ptr<BasicQueryState> state = query(0, -1, QueryExpression::kExistingClips);
  state->SetTimeout(100);
  EXPECT_THROW(fetchOne(*state), KQNetworkException);
}

// A federation answers each query with its next active member after the
// one the context names, and stands as the cursor's origin, so that a
// federation change met while reading refreshes the federation.
TEST_F(ClusterQueryTest, AFederationQueriesItsMembersInTurnAndIsTheCursorsOrigin) {
  ClusterSet set(2, 1);
  set.federate(1, {0, 1});
  indexClip(set.cluster(0), "first", 100);
  indexClip(set.cluster(1), "second", 200);
  std::unique_ptr<federationtest::TestFederation> federation = federationtest::federationOf(set, {0, 1});
  QueryExpression expression;
  KQTransactionContext own("query-ID-UpdatedLater");
  std::unique_ptr<BasicQueryState> first(federation->query(&expression, own));
  std::unique_ptr<BasicQueryState> second(federation->query(&expression, own));
  EXPECT_EQ(federation.get(), first->getQStateOrigin());
  EXPECT_EQ(federation.get(), second->getQStateOrigin());
  EXPECT_EQ(federation->member(1), own.getPreviousQueriedCluster());
  EXPECT_EQ((std::vector<std::string>{clipNamed("first")}), clipsUntilEnd(*first));
  EXPECT_EQ((std::vector<std::string>{clipNamed("second")}), clipsUntilEnd(*second));
  EXPECT_THROW(federation->query(&expression, own), KQException) << "no member after the last";
}

// ---- The cloud -------------------------------------------------------------------------

class CloudQueryTest : public clustertest::CloudSettingsTest {
protected:
  struct StatesRelease {
    void operator()(BasicQueryState** states) const {
      for (BasicQueryState** s = states; *s != nullptr; ++s) {
        (*s)->close();
        delete *s;
      }
      kq_free(states);
    }
  };
  typedef std::unique_ptr<BasicQueryState*, StatesRelease> States;

  static size_t countOf(BasicQueryState** states) {
    size_t n = 0;
    while (states[n] != nullptr) ++n;
    return n;
  }
};

TEST_F(CloudQueryTest, StrategyTwoQueriesEveryClusterOtherStrategiesThePrimary) {
  ClusterSet set(2, 1);
  indexClip(set.cluster(0), "first", 100);
  indexClip(set.cluster(1), "second", 200);
  ClusterCloud cloud(nullptr, 0, clustertest::somePool(), 0);
  for (size_t i = 0; i < set.size(); ++i) {
    add(cloud, set.cluster(i).node(0).address());
  }
  QueryExpression expression;
  struct Case {
    int strategy;
    std::vector<std::vector<std::string>> clips;
  } cases[] = {
      {ClusterCloud::kReplicationStrategy, {{clipNamed("first")}, {clipNamed("second")}}},
      {ClusterCloud::kFailoverStrategy, {{clipNamed("first")}}},
      {ClusterCloud::kPrimaryOnlyStrategy, {{clipNamed("first")}}},
  };
  for (const Case& c : cases) {
    ClusterCloud::SetMulticlusterQueryStrategy(c.strategy);
    States states(cloud.query(&expression));
    ASSERT_EQ(c.clips.size(), countOf(states.get())) << c.strategy;
    for (size_t i = 0; i < c.clips.size(); ++i) {
      EXPECT_EQ(0, states.get()[i]->getTimeDelta());
      EXPECT_EQ(c.clips[i], clipsUntilEnd(*states.get()[i])) << c.strategy << " cursor " << i;
    }
  }
}

// Positions pass an unavailable cluster over for the next available one, so
// two positions can choose the same cluster: it is queried once, or its
// results would come out twice.
TEST_F(CloudQueryTest, StrategyTwoQueriesAClusterChosenAtTwoPositionsOnce) {
  ClusterSet set(3, 1);
  for (size_t i = 0; i < set.size(); ++i) {
    indexClip(set.cluster(i), "clip of " + std::to_string(i), 100);
  }
  ClusterCloud cloud(nullptr, 0, clustertest::somePool(), 0);
  for (size_t i = 0; i < set.size(); ++i) {
    add(cloud, set.cluster(i).node(0).address());
  }
  Cluster* middle = dynamic_cast<Cluster*>(cloud.selectClusterByIndex(1));
  ASSERT_NE(nullptr, middle);
  middle->lock();
  middle->setAvailability(0);
  middle->unlock();
  ClusterCloud::SetMulticlusterQueryStrategy(ClusterCloud::kReplicationStrategy);
  QueryExpression expression;
  States states(cloud.query(&expression));
  ASSERT_EQ(2u, countOf(states.get()));
  EXPECT_EQ((std::vector<std::string>{clipNamed("clip of 0")}), clipsUntilEnd(*states.get()[0]));
  EXPECT_EQ((std::vector<std::string>{clipNamed("clip of 2")}), clipsUntilEnd(*states.get()[1]));
}

}  // namespace
