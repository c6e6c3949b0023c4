// Credentials and authentication: a cluster obtains its profile name and
// secret from the credential module and authenticates each connection to
// the test cluster (over loopback TCP, which checks the HMAC against the
// profile's secret), with each protocol and each way it can be refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AuthChallengeResponse.h"
#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "KQAddressArray.h"
#include "KQBase64.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQProfileSecret.h"
#include "KQTransactionContext.h"
#include "ProbeTestSupport.h"
#include "StCriticalSection.h"
#include "TestFiles.h"
#include "testcluster/Answers.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::fingerprintOf;
using clustertest::messageOf;
using clustertest::traceOf;
using testcluster::ClusterConfig;
using testcluster::kMsgAuthChallenge;
using testcluster::kMsgAuthNegotiation;
using testcluster::kMsgPoolClient;
using testcluster::kMsgProbe;
using testcluster::RecordedPacket;
using testcluster::TestCluster;
using testcluster::WirePacket;

const char kAliceSecret[] = "s3cret";

// Fixture that records every profile reference it opens through the credential module, so that
// each one is closed again when the test ends.
class AuthenticationTest : public clustertest::ProbeSettingsTest {
protected:
  // Closes the references one at a time, each under ClusterCloud::sCPXMutex, so the close is
  // serialized with anything else holding that mutex.
  ~AuthenticationTest() override {
    for (long reference : references) {
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      ClusterCloud::get_CPX_Close()(reference);
    }
  }
  // Gives a test cluster that knows only the given profiles and demands authentication; with
  // requireAuthentication set, a pool request without credentials is refused with -10204, as
  // WithoutCredentialsARequiringClusterRefusesTheRequest checks.
  static ClusterConfig requiring(std::vector<testcluster::Profile> profiles) {
    ClusterConfig config;
    config.profiles = std::move(profiles);
    config.report.requireAuthentication = true;
    return config;
  }
  // The profile reference of the profile data, for the test cluster's nodes.
  long profileFor(TestCluster& testCluster, const std::string& profileData) {
    // The connection text is node 0's address, with "?" and the profile data appended only when
    // there is data; for example "name=alice,secret=…" gives "<address>?name=alice,secret=…".
    std::string text = testCluster.node(0).address();
    if (!profileData.empty()) {
      text += "?" + profileData;
    }
    KQStringBuffer connection(text.c_str());
    int count = 0;
    // initCPXModule hands back an array allocated with new[] and sets count; only the first
    // reference is kept, the array is freed with delete[], and the reference is stored so the
    // destructor closes it.
    long* opened = ClusterCloud::initCPXModule(connection, &count);
    long reference = opened[0];
    delete[] opened;
    references.push_back(reference);
    return reference;
  }
  // A cluster initialised (and probed) over the test cluster's nodes with
  // that profile reference.
  std::unique_ptr<Cluster> clusterFor(TestCluster& testCluster, long reference) {
    // Each call builds a fresh cluster over every node in the test cluster's connection string, so
    // probes and authentication exchanges are counted from zero.
    std::unique_ptr<Cluster> cluster(new Cluster(0));
    KQAddressArray addresses;
    addresses.storeAllAddresses(KQStringBuffer(testCluster.connectionString().c_str()), 0, false);
    KQTransactionContext context("DummyID");
    unsigned char probed = 0;
    // Init probes the nodes with the given reference; tests pass 0 for no profile, and later tests
    // pass on another cluster's getCPXRef().
    cluster->Init(addresses, reference, probed, context, 1, 1, nullptr, -1);
    return cluster;
  }
  // Keeps, in arrival order, only the received packets with the given message id, so tests can
  // count and index negotiation, challenge, probe or pool-client packets.
  static std::vector<RecordedPacket> packetsOf(TestCluster& testCluster, int32_t family) {
    std::vector<RecordedPacket> out;
    for (const RecordedPacket& packet : testCluster.received()) {
      if (packet.messageId() == family) out.push_back(packet);
    }
    return out;
  }
  // The pool-information request's failure, or null when it succeeded.
  static std::unique_ptr<KQException> poolInfoFailure(Cluster& cluster) {
    try {
      cluster.updateClusterInfo(0, 0, nullptr, 0, 1, 0);
      return nullptr;
    } catch (KQAuthFailedException& e) {
      return std::unique_ptr<KQException>(new KQAuthFailedException(e));
    } catch (KQNotAllowedException& e) {
      return std::unique_ptr<KQException>(new KQNotAllowedException(e));
    }
  }

  std::vector<long> references;
};

// With matching profile data the probe completes the credentials, and the first pool request runs
// one negotiation followed by two challenge packets.
TEST_F(AuthenticationTest, ProbeObtainsTheCredentialsAndEachConnectionAuthenticates) {
  TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
  std::unique_ptr<Cluster> cluster =
      clusterFor(testCluster, profileFor(testCluster, "name=alice,secret=" + std::string(kAliceSecret)));
  EXPECT_TRUE(cluster->isCredStatusComplete());
  EXPECT_STREQ("alice", cluster->getProfileName().toStringConst());
  // The profile name reaches both the cluster and its node at index 0.
  EXPECT_STREQ("alice", cluster->getNodeAtIndex(0)->getProfileName().toStringConst());

  EXPECT_EQ(nullptr, poolInfoFailure(*cluster));
  EXPECT_TRUE(cluster->isInitialized());

  // One negotiation packet: field 123 names the scheme, and field 126 lists the offered protocols
  // with the SHA-256 variant first; the transaction id in field 5 carries "/AUTH".
  std::vector<RecordedPacket> negotiation = packetsOf(testCluster, kMsgAuthNegotiation);
  ASSERT_EQ(1u, negotiation.size());
  EXPECT_EQ("BasicScheme", negotiation[0].packet.getText(123));
  EXPECT_EQ((std::vector<std::string>{"ChallengeResponseSHA256", "ChallengeResponse"}),
            negotiation[0].packet.getTextArray(126));
  EXPECT_NE(std::string::npos, negotiation[0].packet.getText(5).find("/AUTH"));
  std::vector<RecordedPacket> challenge = packetsOf(testCluster, kMsgAuthChallenge);
  // The first challenge packet names the user in field 124; the second carries the response in
  // field 126, 32 bytes being the size of an HMAC-SHA-256.
  ASSERT_EQ(2u, challenge.size());
  EXPECT_EQ("alice", challenge[0].packet.getText(124));
  EXPECT_EQ(32u, challenge[1].packet.getBytes(126).size()) << "HMAC-SHA-256";
  // The raw bytes of every packet the cluster received are searched, so the secret must appear in
  // none of them, not only in the authentication packets.
  for (const RecordedPacket& packet : testCluster.received()) {
    EXPECT_EQ(std::string::npos, packet.raw.find(kAliceSecret)) << "the secret itself never travels";
  }
}

// The cluster picks the weaker protocol: the exchange goes on with HMAC-MD5,
// and the log says so without the secret.
TEST_F(AuthenticationTest, TheWeakerProtocolIsUsedAndLogged) {
  // When the test cluster accepts only ChallengeResponse, the exchange still succeeds, but the
  // response in field 126 is 16 bytes, the size of an HMAC-MD5.
  ClusterConfig config = requiring({{"alice", kAliceSecret}});
  config.report.acceptedProtocols = {"ChallengeResponse"};
  TestCluster testCluster(config);
  testsupport::TempDir dir("kqauthlog");
  // The debug log is written to core.log in a temporary directory and read back as text once the
  // request is done, before the checks.
  clustertest::StDebugLog debugLog(dir.path("core.log"));
  std::unique_ptr<Cluster> cluster =
      clusterFor(testCluster, profileFor(testCluster, "name=alice,secret=" + std::string(kAliceSecret)));
  std::unique_ptr<KQException> failure = poolInfoFailure(*cluster);
  const std::string log = debugLog.text();

  EXPECT_EQ(nullptr, failure);
  std::vector<RecordedPacket> challenge = packetsOf(testCluster, kMsgAuthChallenge);
  ASSERT_EQ(2u, challenge.size());
  EXPECT_EQ(16u, challenge[1].packet.getBytes(126).size()) << "HMAC-MD5";
  EXPECT_NE(std::string::npos, log.find("weaker authentication protocol ChallengeResponse")) << log;
  EXPECT_EQ(std::string::npos, log.find(kAliceSecret));
}

// Each case gets a fresh test cluster. Every refusal comes out as error -10153 through the same
// chain from updateClusterInfo down to KQConnection::authenticate. Only the first frame differs:
// the challenge-response transaction for a wrong secret or unknown user, the negotiation
// transaction for a refused protocol. Only the unknown user carries a system error,
// kUnknownPrincipal.
TEST_F(AuthenticationTest, RefusalsBecomeAuthenticationFailures) {
  struct Case {
    const char* name;
    std::string profile;
    std::vector<std::string> accepted;
    int systemError;
    const char* firstTrace;
  } cases[] = {
      {"wrong secret", "name=alice,secret=wrong", {"ChallengeResponseSHA256"}, 0, "ZADAuthCRTransaction.run"},
      {"unknown user",
       "name=mallory,secret=x",
       {"ChallengeResponseSHA256"},
       testcluster::kUnknownPrincipal,
       "ZADAuthCRTransaction.run"},
      {"refused protocol",
       "name=alice,secret=" + std::string(kAliceSecret),
       {"Kerberos"},
       0,
       "ZADAuthNegotiateTransaction.run"},
  };
  for (const Case& c : cases) {
    ClusterConfig config = requiring({{"alice", kAliceSecret}});
    config.report.acceptedProtocols = c.accepted;
    TestCluster testCluster(config);
    std::unique_ptr<Cluster> cluster = clusterFor(testCluster, profileFor(testCluster, c.profile));
    std::unique_ptr<KQException> failure = poolInfoFailure(*cluster);
    ASSERT_NE(nullptr, failure) << c.name;
    EXPECT_EQ(-10153, failure->getErrorCode()) << c.name;
    EXPECT_EQ(c.systemError, failure->getSystemError()) << c.name;
    EXPECT_EQ(
        std::string(c.firstTrace) + "|KQConnection::authenticate|Cluster.authenticate|Cluster::updateClusterInfo()",
        traceOf(*failure))
        << c.name;
    // No pool-client packet may arrive, so the request is never sent on a connection whose
    // authentication failed.
    EXPECT_TRUE(packetsOf(testCluster, kMsgPoolClient).empty()) << c.name << ": no request on that connection";
  }
}

// The cluster picks the protocol, but only among those offered; and it must
// say that it accepts.
TEST_F(AuthenticationTest, ANegotiationOutsideTheOfferIsRefused) {
  // Each case replaces the test cluster's answer to the negotiation. The first sets field 125 to 0
  // but selects a protocol that was not offered. The second selects an offered protocol but leaves
  // out field 125. Both must fail before any challenge packet is sent.
  struct Case {
    const char* name;
    WirePacket answer;
  } cases[] = {
      {"a protocol not offered",
       WirePacket{testcluster::intField(125, 0), testcluster::textArrayField(126, {"ChallengeResponseMD4"})}},
      {"no status", WirePacket{testcluster::textArrayField(126, {"ChallengeResponseSHA256"})}},
  };
  for (const Case& c : cases) {
    TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
    testCluster.on(kMsgAuthNegotiation, testcluster::kAny, testcluster::Reply::packet(c.answer));
    std::unique_ptr<Cluster> cluster =
        clusterFor(testCluster, profileFor(testCluster, "name=alice,secret=" + std::string(kAliceSecret)));
    std::unique_ptr<KQException> failure = poolInfoFailure(*cluster);
    ASSERT_NE(nullptr, failure) << c.name;
    EXPECT_EQ(-10153, failure->getErrorCode()) << c.name;
    EXPECT_TRUE(packetsOf(testCluster, kMsgAuthChallenge).empty()) << c.name << ": no secret-keyed exchange";
  }
}

// Reference 0 brings no credentials, so no exchange can run, and the requiring cluster refuses the
// pool request with -10204 and "authentication required".
TEST_F(AuthenticationTest, WithoutCredentialsARequiringClusterRefusesTheRequest) {
  TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
  std::unique_ptr<Cluster> cluster = clusterFor(testCluster, 0);
  std::unique_ptr<KQException> failure = poolInfoFailure(*cluster);
  ASSERT_NE(nullptr, failure);
  EXPECT_EQ(-10204, failure->getErrorCode());
  EXPECT_EQ("authentication required", messageOf(*failure));
}

// A secret from a profile file may hold zero bytes; the cluster checks the
// HMAC keyed with all of them.
TEST_F(AuthenticationTest, ASecretWithZeroBytesAuthenticates) {
  // Seven bytes with zeros at the start, in the middle and at the end; the explicit length keeps
  // the construction from stopping at the first zero, as a C string would.
  const std::string secret("\x00pa\x00ss\x00", 7);
  TestCluster testCluster(requiring({{"zero", secret}}));
  testsupport::TempDir dir("kqauthzuv");
  // Base64 of 7 bytes is 12 characters, well within the 32-byte buffer; the string is built from
  // encodedLength, so no terminator is relied on.
  char encoded[32];
  int encodedLength = 0;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(secret.size()), encoded,
                   &encodedLength);
  // The profile file keys the credential by the test cluster's id and the profile name "zero"; the
  // secret is base64-encoded and quoted inside the credential element.
  testsupport::writeFile(dir.path("p.zuv"), "<zuv version=\"3.2.98\">\n\t<key type=\"cluster\" id=\"" +
                                                testCluster.clusterId() +
                                                "\" name=\"zero\">\n\t\t<credential id=\"jfc3.miaegs\" "
                                                "enc=\"base64\">\"" +
                                                std::string(encoded, static_cast<size_t>(encodedLength)) +
                                                "\"</credential>\n\t</key>\n</zuv>\n");
  std::unique_ptr<Cluster> cluster = clusterFor(testCluster, profileFor(testCluster, "path=" + dir.path("p.zuv")));
  KQProfileSecret held;
  KQAddress unused;
  // The held secret keeps all 7 bytes, zeros included, and the cluster accepts the HMAC keyed with
  // it.
  cluster->getProfileSecret(unused, held);
  EXPECT_EQ(7, held.length());
  EXPECT_EQ(nullptr, poolInfoFailure(*cluster));
}

// The connection remembers the user it authenticated as, by name and secret fingerprint. An
// exchange of three packets (one negotiation and two challenges) runs only when the cluster's name
// or secret differs from that record.
TEST_F(AuthenticationTest, AConnectionAuthenticatesOncePerProfileNameAndSecret) {
  TestCluster testCluster(requiring({{"alice", kAliceSecret}, {"bob", "b0b"}}));
  Cluster cluster(0);
  cluster.updateNameSecret("alice", kAliceSecret);
  KQAddress address(testCluster.node(0).address().c_str());
  std::unique_ptr<KQConnection> connection(ConnectionManager::GetInstance()->createStreamConnection(address));

  Cluster::authenticate(connection.get(), &cluster);
  EXPECT_TRUE(connection->checkUser(KQStringBuffer("alice"), fingerprintOf(kAliceSecret)));
  // The test cluster receives on its own thread, so the test waits for the three packets; after
  // the repeated call the count must still be 3.
  ASSERT_TRUE(testCluster.waitForPackets(3));
  Cluster::authenticate(connection.get(), &cluster);
  EXPECT_EQ(3u, testCluster.received().size()) << "already authenticated for this name";

  // Switching to bob on the same connection runs a new exchange, bringing the total to six
  // packets, and the connection is then marked for bob.
  cluster.updateNameSecret("bob", "b0b");
  Cluster::authenticate(connection.get(), &cluster);
  ASSERT_TRUE(testCluster.waitForPackets(6));
  EXPECT_TRUE(connection->checkUser(KQStringBuffer("bob"), fingerprintOf("b0b")));

  // The same name with another secret is another user: the exchange runs
  // again, and the cluster refuses it.
  cluster.updateNameSecret("bob", "wrong");
  // The refused exchange still sends its three packets, making nine, and the connection is not
  // marked for bob with the wrong secret.
  EXPECT_THROW(Cluster::authenticate(connection.get(), &cluster), KQAuthFailedException);
  ASSERT_TRUE(testCluster.waitForPackets(9));
  EXPECT_FALSE(connection->checkUser(KQStringBuffer("bob"), fingerprintOf("wrong")));
}

// A secret left behind when the name went (an anonymous login after a
// named one) proves no profile, and a name without a secret is not proven:
// neither runs an exchange, and the connection is marked for no user.
TEST_F(AuthenticationTest, WithoutANameOrASecretNoExchangeRunsAndNoUserIsMarked) {
  // Each row first sets alice with the row's secret, then sets the row's name with a nullptr
  // secret. This gives a secret left without a name, a known name with an empty secret, and an
  // unknown name with an empty secret.
  const struct {
    const char* name;
    const char* secret;
  } rows[] = {{nullptr, kAliceSecret}, {"alice", ""}, {"nobody", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name != nullptr ? row.name : "no name");
    TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
    Cluster cluster(0);
    cluster.updateNameSecret("alice", row.secret);
    cluster.updateNameSecret(row.name, nullptr);
    KQAddress address(testCluster.node(0).address().c_str());
    std::unique_ptr<KQConnection> connection(ConnectionManager::GetInstance()->createStreamConnection(address));
    // The connection is first marked for alice, so the final check shows that authenticate clears
    // the mark rather than leaving it in place.
    connection->setAuthenticatedUser(KQStringBuffer("alice"), fingerprintOf(kAliceSecret));
    Cluster::authenticate(connection.get(), &cluster);
    // Nothing reaches the test cluster, and the connection ends up marked for an empty name with
    // an empty fingerprint.
    EXPECT_TRUE(testCluster.received().empty());
    EXPECT_TRUE(connection->checkUser(KQStringBuffer(""), KQSecretFingerprint()));
  }
}

// A peer that never reports its cluster id gets one more probe to name it,
// not an endless exchange of probes and lookups.
TEST_F(AuthenticationTest, AClusterWithoutIdIsProbedOnceMoreThenRefused) {
  TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
  // The probe answer sets field 334 to 1 and echoes the request's transaction id in field 5, but
  // carries no cluster id.
  testCluster.on(kMsgProbe, 1, [&](const RecordedPacket& request) {
    return testcluster::Reply::packet(
        WirePacket{testcluster::intField(334, 1), testcluster::textField(5, request.packet.getText(5))});
  });
  long reference = profileFor(testCluster, "name=alice,secret=" + std::string(kAliceSecret));
  try {
    clusterFor(testCluster, reference);
    FAIL() << "no exception";
  } catch (KQAuthFailedException& e) {
    EXPECT_EQ("The cluster does not report its cluster id", messageOf(e));
  }
  // Exactly two probes arrive, the first one and the single extra one; an endless loop of probes
  // and lookups would push this count higher.
  EXPECT_EQ(2u, packetsOf(testCluster, kMsgProbe).size());
}

TEST_F(AuthenticationTest, WithoutAProfileForTheClusterTheCredentialsStayIncomplete) {
  TestCluster testCluster(2);
  // Empty profile data still yields a reference, but no credentials for this cluster. A second
  // probe leaves the credentials incomplete, and the name reported falls back to "anonymous".
  std::unique_ptr<Cluster> cluster = clusterFor(testCluster, profileFor(testCluster, ""));
  EXPECT_FALSE(cluster->isCredStatusComplete());
  KQTransactionContext context("DummyID");
  ASSERT_NE(nullptr, cluster->probe(context, 1, 1));
  EXPECT_FALSE(cluster->isCredStatusComplete()) << "asked again, still none";
  KQStringBuffer name;
  cluster->getProfileName(name);
  EXPECT_STREQ("anonymous", name.toStringConst());
}

// A federation builds its members with its first cluster's getCPXRef(),
// which answers -1 for a cluster without a reference: such a member has no
// reference either, and asks the credential module (loaded by another pool)
// nothing.
TEST_F(AuthenticationTest, AMemberBuiltFromAClusterWithoutAReferenceHasNoneEither) {
  TestCluster testCluster(2);
  // profileFor loads the credential module, but the first cluster is given reference 0. Its
  // getCPXRef() answers -1, and a member built from that value has -1 too, with incomplete
  // credentials.
  profileFor(testCluster, "");
  std::unique_ptr<Cluster> first = clusterFor(testCluster, 0);
  ASSERT_EQ(-1, first->getCPXRef());
  std::unique_ptr<Cluster> member = clusterFor(testCluster, first->getCPXRef());
  EXPECT_EQ(-1, member->getCPXRef());
  EXPECT_FALSE(member->isCredStatusComplete());
}

// A profile name without its secret is a failure, not an empty key that
// would count as complete credentials.
TEST_F(AuthenticationTest, ANameWithoutASecretFailsTheCredentials) {
  TestCluster testCluster(requiring({{"alice", kAliceSecret}}));
  // A name without a secret makes Init throw an auth failure with system error 9 and "No profile
  // secret for the cluster". The credentials stay incomplete and the held secret stays empty, so
  // an empty key never counts as complete.
  long reference = profileFor(testCluster, "name=alice");
  Cluster cluster(0);
  KQAddressArray addresses;
  addresses.storeAllAddresses(KQStringBuffer(testCluster.connectionString().c_str()), 0, false);
  KQTransactionContext context("DummyID");
  unsigned char probed = 0;
  try {
    cluster.Init(addresses, reference, probed, context, 1, 0, nullptr, -1);
    FAIL() << "no exception";
  } catch (KQAuthFailedException& e) {
    EXPECT_EQ(9, e.getSystemError());
    EXPECT_EQ("No profile secret for the cluster", messageOf(e));
  }
  EXPECT_FALSE(cluster.isCredStatusComplete());
  KQProfileSecret secret;
  KQAddress unused;
  cluster.getProfileSecret(unused, secret);
  EXPECT_TRUE(secret.isEmpty());
}

// ---- The credentials a cluster holds ---------------------------------------------

TEST(ClusterCredentials, NamesSecretsAndTheComparisonOfClusters) {
  // A cluster without credentials reports "anonymous" while holding an empty name:
  // compareProfileName matches "" but not "anonymous", and the empty secret matches nullptr with
  // length 0.
  Cluster plain(0);
  KQStringBuffer name;
  plain.getProfileName(name);
  EXPECT_STREQ("anonymous", name.toStringConst());
  EXPECT_FALSE(plain.compareProfileName("anonymous"));
  EXPECT_TRUE(plain.compareProfileName(""));
  EXPECT_TRUE(plain.compareProfileSecret(nullptr, 0));

  // A name is reported once a secret stands behind it; credentials compare
  // by the name held either way.
  KQAddress unused;
  // getProfileName without an address reports the name only when a secret stands behind it, so
  // "nobody" with "" gives "anonymous". The address overload reports any non-empty stored name,
  // and compareProfileName matches the stored name in every row.
  const struct {
    const char* name;
    const char* secret;
    const char* reported;
  } names[] = {{"nobody", "", "anonymous"}, {"nobody", "x", "nobody"}, {"", "x", "anonymous"}};
  for (const auto& row : names) {
    plain.updateNameSecret(row.name, row.secret);
    plain.getProfileName(name);
    EXPECT_STREQ(row.reported, name.toStringConst()) << row.name << "/" << row.secret;
    EXPECT_TRUE(plain.compareProfileName(row.name)) << row.name << "/" << row.secret;
    plain.getProfileName(unused, name);
    EXPECT_STREQ(*row.name != '\0' ? row.name : "anonymous", name.toStringConst()) << row.name << "/" << row.secret;
  }

  // compareProfileSecret checks both length and bytes: the 2-byte prefix "on" does not match
  // "one".
  plain.updateNameSecret("alice", "one");
  EXPECT_FALSE(plain.compareProfileSecret(nullptr, 0));
  EXPECT_TRUE(plain.compareProfileSecret(reinterpret_cast<const unsigned char*>("one"), 3));
  EXPECT_FALSE(plain.compareProfileSecret(reinterpret_cast<const unsigned char*>("on"), 2));
  EXPECT_FALSE(plain.isCredStatusComplete()) << "a pushed secret does not complete the credentials";

  // compareCluster is asymmetric. Two nodes against a single shared one compare equal, but not the
  // reverse. Once authentication info is added, a mismatch counts only when both sides hold
  // complete credentials with different secrets.
  std::unique_ptr<Cluster> first = clustertest::clusterWithNodes({"127.0.0.1:3218", "127.0.0.2:3218"});
  std::unique_ptr<Cluster> second = clustertest::clusterWithNodes({"127.0.0.2:3218"});
  EXPECT_TRUE(first->compareCluster(second.get()));
  EXPECT_FALSE(second->compareCluster(first.get())) << "more nodes than this cluster";
  first->lock();
  first->addAuthenticationInfo(KQStringBuffer("alice"), reinterpret_cast<const unsigned char*>("one"), 3);
  first->unlock();
  EXPECT_TRUE(first->compareCluster(second.get())) << "one side incomplete: the nodes decide";
  second->lock();
  second->addAuthenticationInfo(KQStringBuffer("alice"), reinterpret_cast<const unsigned char*>("two"), 3);
  second->unlock();
  EXPECT_FALSE(first->compareCluster(second.get())) << "complete on both sides, other secrets";
}

// A secret handed out is a copy: a concurrent change frees nothing it holds.
TEST(ClusterCredentials, SecretCopiesOutliveChanges) {
  // The copy from getProfileSecret still reads the 12 bytes of "first-secret" after the cluster
  // switches to "second".
  Cluster cluster(0);
  cluster.updateNameSecret("alice", "first-secret");
  KQProfileSecret copy;
  KQAddress unused;
  cluster.getProfileSecret(unused, copy);
  cluster.updateNameSecret("alice", "second");
  EXPECT_EQ("first-secret", std::string(reinterpret_cast<const char*>(copy.data()), 12));

  // A reader thread copies the secret in a loop while the main thread alternates the two secrets
  // 2000 times. Any copy that is not exactly one of the two values counts as wrong.
  std::atomic<bool> running{true};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (running.load()) {
      KQProfileSecret held;
      KQAddress none;
      cluster.getProfileSecret(none, held);
      std::string text(reinterpret_cast<const char*>(held.data()), static_cast<size_t>(held.length()));
      if (text != "first-secret" && text != "second") ++wrong;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    cluster.updateNameSecret("alice", i % 2 == 0 ? "first-secret" : "second");
  }
  running = false;
  reader.join();
  EXPECT_EQ(0, wrong.load());
}

// The 4-byte response has zeros at both ends. Field 3 holds 53, field 122 holds 3, field 123 is
// absent, and field 126 must carry all four bytes unchanged, so zero bytes are neither dropped nor
// taken as terminators.
TEST(AuthChallengeResponse, CarriesTheResponseAsRawBytes) {
  KQStringBuffer id("host/1/AUTH");
  KQTransactionContext context("host/1/AUTH");
  const unsigned char response[4] = {0, 1, 2, 0};
  AuthChallengeResponse packet(&id, response, 4, context);
  EXPECT_EQ(53, packet.GetInt(3));
  EXPECT_EQ(3, packet.GetInt(122));
  EXPECT_FALSE(packet.GetExists(123));
  ASSERT_EQ(4, packet.GetDataLen(126));
  EXPECT_EQ(0, memcmp(response, packet.GetData(126), 4));
}

}  // namespace
