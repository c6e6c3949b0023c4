// The XSystem connected: credentials in every form reach the pool, the
// identity, version and limit fields, the access granules of the pool's
// capabilities, the authentication checks of its fields, and the XSet
// operations by XUID on clips written through the call layer. Peers: a test
// cluster over TCP (whose capabilities each case sets) and the embedded
// cluster.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQBase64.h"
#include "KQPool.h"
#include "KVL_XSystem.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"
#include "testcluster/TestCluster.h"

namespace {

const char kXSystemConnectProfile[] = "alice";
const char kXSystemConnectSecret[] = "Alic3Secret";
const char kXSystemConnectClusterId[] = "xsystem-cluster";
const char kXSystemConnectAllAccess[] =
    "<capabilities><read allowed=\"true\"/><write allowed=\"true\"/><exist allowed=\"true\"/>"
    "<delete allowed=\"true\"/><clip-copy allowed=\"true\"/><clip-enumeration allowed=\"true\"/>"
    "<compliance ebr=\"supported\" retention-hold=\"supported\"/><retention-hold allowed=\"true\"/></capabilities>";

// Runs the call and turns its outcome into a status: 0 when it returns normally, otherwise the
// status carried by a thrown VIM_Exception. Any other exception type is not caught here and
// reaches gtest as a failure.
int xsystemConnectStatusOf(const std::function<void()>& call) {
  try {
    call();
    return 0;
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
}

// Each case gets the same cluster id, metadata version and single profile. Only the capability
// document varies, which lets the granule table start one cluster per row with different
// capabilities.
testcluster::ClusterConfig xsystemConnectConfig(const std::string& capabilities) {
  testcluster::ClusterConfig config;
  config.clusterId = kXSystemConnectClusterId;
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kXSystemConnectProfile, kXSystemConnectSecret}};
  config.capabilities = capabilities;
  return config;
}

// An XSystem the test owns; ended by retire() unless the test closed it.
struct XSystemConnectOwned {
  // The deleter retires the XSystem instead of deleting it. A test that closes the XSystem itself
  // must first take it out with release(), as the abandon test does, so the deleter does not run
  // on a closed object.
  void operator()(KVL_XSystem* xsystem) const { xsystem->retire(); }
};
using XSystemConnectPtr = std::unique_ptr<KVL_XSystem, XSystemConnectOwned>;

// The buffer is zero-filled, so the result is empty if getString writes nothing. The string ends
// at the first NUL within kTextSize bytes.
std::string xsystemConnectString(KVL_XSystem& xsystem, const char* name) {
  char value[VIM_Interface::kTextSize] = {};
  xsystem.getString(name, value);
  return value;
}

// Credentials travel in the query part of the connection string, as name and secret pairs after
// the cluster's own address.
std::string xsystemConnectWithProfile(const testcluster::TestCluster& cluster) {
  return cluster.connectionString() + "?name=" + kXSystemConnectProfile + "&secret=" + kXSystemConnectSecret;
}

TEST(XSystemConnectTest, CredentialsInEveryFormReachThePool) {
  testcluster::TestCluster cluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  testsupport::TempDir dir("kqxsys");
  // The 11-byte secret encodes to 16 base64 characters (ceil(11/3) × 4), well inside the 64-byte
  // buffer. The string is built from the returned length rather than from a terminator.
  char encoded[64] = {};
  int encodedLength = 0;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(kXSystemConnectSecret),
                   static_cast<int>(strlen(kXSystemConnectSecret)), encoded, &encodedLength);
  const std::string b64(encoded, static_cast<size_t>(encodedLength));
  const std::string profileFile = dir.path("profile.zuv");
  // The profile file names the same cluster id and profile, and carries the base64 secret quoted
  // inside the credential element. Both the path and zuv keys below load it.
  testsupport::writeFile(profileFile, std::string("<zuv version=\"3.2.98\">\n\t<key type=\"cluster\" id=\"") +
                                          kXSystemConnectClusterId + "\" name=\"" + kXSystemConnectProfile +
                                          "\">\n\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n\t\t\t\"" + b64 +
                                          "\"\n\t\t</credential>\n\t</key>\n</zuv>\n");
  const std::string address = cluster.connectionString();
  // Capture runs across every connection in this test, including the refused ones, so the checks
  // at the end cover all of their log lines.
  LogCapture log;
  // Accepted forms include reordered pairs, an unknown extra pair, spaces around names and values,
  // a base64 secret and a profile file. A name without a secret, or no query at all, still
  // connects, but anonymously.
  const struct {
    std::string query;
    bool authenticated;
  } rows[] = {
      {"?name=alice&secret=Alic3Secret", true},
      {"?secret=Alic3Secret&x=1&name=alice", true},
      {"? name = alice & secret = Alic3Secret ", true},
      {"?name=alice&b64secret=" + b64, true},
      {"?path=" + profileFile, true},
      {"?zuv=" + profileFile, true},
      {"?name=alice", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    // Each row uses a fresh XSystem, which the deleter retires at the end of the iteration.
    // ASSERT_EQ inside the loop stops the whole test at the first row that fails to connect.
    XSystemConnectPtr xsystem(new KVL_XSystem());
    ASSERT_EQ(0, xsystemConnectStatusOf([&] { xsystem->connect((address + row.query).c_str()); }));
    EXPECT_NE(nullptr, xsystem->getPool());
    EXPECT_EQ(row.authenticated, xsystem->isAuthenticated());
    if (row.authenticated) {
      EXPECT_EQ(kXSystemConnectProfile, xsystemConnectString(*xsystem, ".xsystem.auth.identity.authentication"));
      EXPECT_EQ(kXSystemConnectProfile, xsystemConnectString(*xsystem, ".xsystem.auth.identity.authorization"));
    }
  }
  // A wrong secret is the cluster's refusal, not an anonymous connection.
  XSystemConnectPtr refused(new KVL_XSystem());
  // A wrong secret is a connection failure with a nonzero status. It must not fall back to the
  // unauthenticated path that a missing secret takes.
  const int status = xsystemConnectStatusOf([&] { refused->connect((address + "?name=alice&secret=wrong").c_str()); });
  EXPECT_NE(0, status);
  EXPECT_EQ(nullptr, refused->getPool());
  // The XAM library's buffer cannot hold this: refused, not cut.
  const std::string tooLong = xsystemConnectWithProfile(cluster) + std::string(VIM_Interface::kTextSize, 'x');
  EXPECT_EQ(1003, xsystemConnectStatusOf([&] { refused->connect(tooLong.c_str()); }));
  EXPECT_EQ(nullptr, refused->getPool());
  log.stop();
  // The log must be non-empty, otherwise the two absence checks below would pass trivially.
  EXPECT_FALSE(log.all().empty());
  EXPECT_FALSE(log.contains(kXSystemConnectSecret)) << "no secret in any log line";
  EXPECT_FALSE(log.contains(b64)) << "no secret in any log line";
}

TEST(XSystemConnectTest, AnAuthenticatedConnectionMakesTheIdentityVersionAndLimitFields) {
  testcluster::TestCluster cluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  XSystemConnectPtr xsystem(new KVL_XSystem());
  xsystem->connect(xsystemConnectWithProfile(cluster).c_str());
  ASSERT_TRUE(xsystem->isAuthenticated());
  // The identity is a fixed prefix followed by the cluster id from the config.
  EXPECT_EQ(std::string("KVL Orvala, ID# ") + kXSystemConnectClusterId,
            xsystemConnectString(*xsystem, ".xsystem.identity"));
  EXPECT_EQ("1.0.115", xsystemConnectString(*xsystem, ".vnd.kvlorvala.xam.vim.version"));
  const struct {
    const char* name;
    int64_t value;
  } limits[] = {{".xsystem.limits.maxFieldsPerXSet", 9223372036854775807LL},
                {".xsystem.limits.maxSizeOfXStream", 107374182400LL}};
  for (const auto& limit : limits) {
    int64_t value = 0;
    xsystem->getInt(limit.name, &value);
    EXPECT_EQ(limit.value, value) << limit.name;
  }
  const struct {
    const char* name;
    bool value;
    bool readOnly;
  } switches[] = {
      {".vnd.kvlorvala.legacy.tags.as.numbers", false, false},
      {".vnd.kvlorvala.create.kvl.specific.data", true, false},
      {".vnd.kvlorvala.validate.md5.on.import", true, false},
      {".vnd.kvlorvala.use.base64.for.stream.export", false, false},
  };
  for (const auto& row : switches) {
    // Both outputs start at the opposite of the expected value, so a getter that fails to write
    // its output fails the check instead of passing by chance.
    bool value = !row.value;
    bool readOnly = !row.readOnly;
    xsystem->getBoolean(row.name, &value);
    xsystem->getFieldReadOnly(row.name, &readOnly);
    EXPECT_EQ(row.value, value) << row.name;
    EXPECT_EQ(row.readOnly, readOnly) << row.name;
  }
  // These fields report read-only, and every attempt to set them is refused with 1014.
  for (const char* name : {".xsystem.identity", ".vnd.kvlorvala.xam.vim.version", ".xsystem.limits.maxFieldsPerXSet",
                           ".xsystem.auth.identity.authentication"}) {
    bool readOnly = false;
    xsystem->getFieldReadOnly(name, &readOnly);
    EXPECT_TRUE(readOnly) << name;
    EXPECT_EQ(1014, xsystemConnectStatusOf([&] { xsystem->setString(name, "changed"); })) << name;
  }
}

TEST(XSystemConnectTest, GranulesFollowThePoolsCapabilities) {
  const char kRead[] = "<read allowed=\"true\"/>";
  const char kWrite[] = "<write allowed=\"true\"/><exist allowed=\"true\"/>";
  const char kCopy[] = "<clip-copy allowed=\"true\"/>";
  // Even with every capability, several masks are refused, including 0 and 0x1. Yet 0x80000001 is
  // granted with read alone, so a row's answer depends on the whole mask, not on each bit
  // separately.
  const struct {
    std::string capabilities;
    int64_t mask;
    bool granted;
  } rows[] = {
      {kXSystemConnectAllAccess, 0x80000000LL, true},
      {kXSystemConnectAllAccess, 0xFF000000LL, true},
      {kXSystemConnectAllAccess, 0x00800000LL, false},
      {kXSystemConnectAllAccess, 0xFF800000LL, false},
      {kXSystemConnectAllAccess, 0x1LL, false},
      {kXSystemConnectAllAccess, 0x0LL, false},
      {std::string("<capabilities>") + kRead + "</capabilities>", 0x80000001LL, true},
      {std::string("<capabilities>") + kRead + "</capabilities>", 0x40000000LL, false},
      {"<capabilities><read allowed=\"false\"/></capabilities>", 0x80000000LL, false},
      // Writing needs "write", "exist" and "clip-copy".
      {std::string("<capabilities>") + kWrite + "</capabilities>", 0x40000000LL, false},
      {std::string("<capabilities>") + kWrite + kCopy + "</capabilities>", 0x70000000LL, true},
      {"<capabilities><delete allowed=\"true\"/></capabilities>", 0x08000000LL, true},
      // A hold needs reading and writing besides the hold itself.
      {"<capabilities><retention-hold allowed=\"true\"/></capabilities>", 0x04000000LL, false},
      {std::string("<capabilities>") + kRead + kWrite + kCopy + "<retention-hold allowed=\"true\"/></capabilities>",
       0x04000000LL, true},
      {"<capabilities><compliance ebr=\"supported\"/></capabilities>", 0x02000000LL, true},
      {"<capabilities><compliance ebr=\"unsupported\"/></capabilities>", 0x02000000LL, false},
      {std::string("<capabilities>") + kRead + kWrite + kCopy + "<clip-enumeration allowed=\"true\"/></capabilities>",
       0x01000000LL, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.capabilities + " " + std::to_string(row.mask));
    // Each row needs its own cluster because capabilities are fixed in the config when the cluster
    // starts.
    testcluster::TestCluster cluster{xsystemConnectConfig(row.capabilities)};
    XSystemConnectPtr xsystem(new KVL_XSystem());
    // Before connect there is no pool, so even the all-access document grants nothing.
    EXPECT_FALSE(xsystem->isAuthorizedFor(row.mask)) << "not connected";
    xsystem->connect(xsystemConnectWithProfile(cluster).c_str());
    EXPECT_EQ(row.granted, xsystem->isAuthorizedFor(row.mask));
  }
}

// Each capability is read at most once per call, and only when a requested
// granule needs it (the call layer's start lines count the reads).
TEST(XSystemConnectTest, EachCapabilityIsReadAtMostOncePerCall) {
  testcluster::TestCluster cluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  XSystemConnectPtr xsystem(new KVL_XSystem());
  xsystem->connect(xsystemConnectWithProfile(cluster).c_str());
  const struct {
    int64_t mask;
    std::vector<std::string> read;
  } rows[] = {
      {0x80000000LL, {"read"}},
      {0x00800000LL, {}},
      {0x08000000LL, {"delete"}},
      {0xFF000000LL,
       {"read", "write", "clip-copy", "exist", "delete", "retention-hold", "compliance", "clip-enumeration"}},
  };
  for (const auto& row : rows) {
    // Only the API category at debug-plus level is captured. The capture is remade for every row
    // so that each row's read count starts at zero.
    LogCapture log(KQLogging::LEVEL_DBG_PLUS, KQLogging::API);
    xsystem->isAuthorizedFor(row.mask);
    log.stop();
    const std::vector<std::string> reads = log.startingWith("[KQAPI_Access] Start KQPool_GetCapability(");
    // The total count of capability reads must match the expected list exactly. The loop below
    // then requires each listed capability to appear exactly once, so a missing read cannot be
    // offset by a duplicate of another. std::hex makes the mask print in hex in the failure
    // message.
    EXPECT_EQ(row.read.size(), reads.size()) << std::hex << row.mask;
    for (const std::string& capability : row.read) {
      EXPECT_EQ(1u, log.startingWith("[KQAPI_Access] Start KQPool_GetCapability(\"" + capability + "\")").size())
          << capability;
    }
  }
}

// Before a connection fields need no authentication; connected without it
// every change needs it; an XSystem's fields never bind.
TEST(XSystemConnectTest, FieldChangesNeedAuthenticationOnceConnectedAndNeverBind) {
  testcluster::TestCluster cluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  XSystemConnectPtr unconnected(new KVL_XSystem());
  XSystemConnectPtr anonymous(new KVL_XSystem());
  XSystemConnectPtr authenticated(new KVL_XSystem());
  // The field is created before any connect, which the unconnected state permits. This gives the
  // set, read-only and delete rows an existing field on all three XSystems.
  for (KVL_XSystem* xsystem : {unconnected.get(), anonymous.get(), authenticated.get()}) {
    xsystem->createString("app.before", false, "v");
  }
  anonymous->connect(cluster.connectionString().c_str());
  ASSERT_FALSE(anonymous->isAuthenticated());
  authenticated->connect(xsystemConnectWithProfile(cluster).c_str());
  ASSERT_TRUE(authenticated->isAuthenticated());
  const struct {
    const char* what;
    std::function<void(KVL_XSystem&)> call;
    int unconnected;
    int anonymous;
    int authenticated;
  } rows[] = {
      {"create", [](KVL_XSystem& x) { x.createInt("app.new", false, 1); }, 0, 1026, 0},
      {"create binding", [](KVL_XSystem& x) { x.createInt("app.bound", true, 1); }, 1033, 1026, 1033},
      {"set", [](KVL_XSystem& x) { x.setString("app.before", "w"); }, 0, 1026, 0},
      {"set binding", [](KVL_XSystem& x) { x.setFieldAsBinding("app.before"); }, 1033, 1026, 1033},
      {"set read-only", [](KVL_XSystem& x) { x.setFieldReadOnlyState("app.before", false); }, 0, 1026, 0},
      {"delete", [](KVL_XSystem& x) { x.deleteField("app.before"); }, 0, 1026, 0},
      {"get", [](KVL_XSystem& x) {
         int64_t value = 0;
         x.getInt("app.new", &value);
       }, 0, 1013, 0},
  };
  // Rows run in order on the same three objects, so each row sees what earlier rows left. The get
  // row finds app.new only where the create row succeeded; on the anonymous XSystem that create
  // was refused, and get fails with 1013.
  for (const auto& row : rows) {
    EXPECT_EQ(row.unconnected, xsystemConnectStatusOf([&] { row.call(*unconnected); })) << row.what;
    EXPECT_EQ(row.anonymous, xsystemConnectStatusOf([&] { row.call(*anonymous); })) << row.what;
    EXPECT_EQ(row.authenticated, xsystemConnectStatusOf([&] { row.call(*authenticated); })) << row.what;
  }
}

// One SASL step through the XSystem; the reply XStream is closed at once.
int xsystemConnectSaslStep(KVL_XSystem& xsystem, const std::string& buffer) {
  // reply stays 0 unless authenticate hands back an XStream handle. When authenticate throws, the
  // status is returned before reply is examined.
  int64_t reply = 0;
  int status = 0;
  try {
    status = xsystem.authenticate(buffer.data(), static_cast<int64_t>(buffer.size()), &reply);
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  if (reply != 0) {
    // The handle is the address of a KVL_XStream_Instance carried in an int64_t. It is closed at
    // once, and that close must succeed.
    EXPECT_EQ(0, xsystemConnectStatusOf([&] { reinterpret_cast<KVL_XStream_Instance*>(reply)->close(); }));
  }
  return status;
}

// Connected without credentials, the XSystem authenticates by SASL, over
// one buffer or several; a failed exchange leaves it corrupted, and only
// abandon lets it close.
TEST(XSystemConnectTest, SaslAuthenticatesAConnectedXSystemAndAFailureCorruptsIt) {
  testcluster::TestCluster cluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  // The length is given explicitly because the embedded NULs would end a C string. 5 mechanism
  // bytes, a NUL, an empty authorization identity's NUL, 5 user bytes and a NUL make 13; the
  // secret is appended after it.
  const std::string plain("PLAIN\0\0alice\0", 13);
  LogCapture log;
  const struct {
    const char* row;
    std::vector<std::string> buffers;
    std::vector<int> statuses;
  } rows[] = {
      {"one buffer", {plain + kXSystemConnectSecret}, {0}},
      {"split after the user", {plain, kXSystemConnectSecret}, {1027, 0}},
      {"wrong secret", {plain + "wrong"}, {1028}},
      {"an authorization identity", {std::string("PLAIN\0bob\0alice\0", 16) + kXSystemConnectSecret}, {1028}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    // The XSystem is held by a raw pointer because every path below ends it with close rather than
    // retire.
    KVL_XSystem* xsystem = new KVL_XSystem();
    ASSERT_EQ(0, xsystemConnectStatusOf([&] { xsystem->connect(cluster.connectionString().c_str()); }));
    ASSERT_FALSE(xsystem->isAuthenticated());
    // statuses lines up with buffers. In the split row, the first step alone answers 1027 and the
    // second completes with 0.
    for (size_t i = 0; i < row.buffers.size(); ++i) {
      EXPECT_EQ(row.statuses[i], xsystemConnectSaslStep(*xsystem, row.buffers[i])) << i;
    }
    if (row.statuses.back() == 0) {
      EXPECT_TRUE(xsystem->isAuthenticated());
      EXPECT_FALSE(xsystem->isCorrupted());
      EXPECT_EQ(kXSystemConnectProfile, xsystemConnectString(*xsystem, ".xsystem.auth.identity.authentication"));
      // SASL here sets only the authentication identity. The authorization identity reads back
      // empty, unlike a connection made with name and secret.
      EXPECT_EQ("", xsystemConnectString(*xsystem, ".xsystem.auth.identity.authorization"));
      EXPECT_EQ(std::string("KVL Orvala, ID# ") + kXSystemConnectClusterId,
                xsystemConnectString(*xsystem, ".xsystem.identity"));
      EXPECT_EQ(0, xsystemConnectStatusOf([&] { xsystem->createInt("app.after", false, 1); }));
      EXPECT_EQ(0, xsystemConnectStatusOf([&] { xsystem->close(); }));
      continue;
    }
    EXPECT_FALSE(xsystem->isAuthenticated());
    EXPECT_TRUE(xsystem->isCorrupted());
    // Once corrupted, reading a field, another SASL step and close all give 1022. Only abandon
    // succeeds, and after it close is accepted while the XSystem stays corrupted.
    EXPECT_EQ(1022, xsystemConnectStatusOf([&] { xsystemConnectString(*xsystem, ".xsystem.identity"); }));
    EXPECT_EQ(1022, xsystemConnectSaslStep(*xsystem, plain + kXSystemConnectSecret));
    EXPECT_EQ(1022, xsystemConnectStatusOf([&] { xsystem->close(); }));
    EXPECT_EQ(0, xsystemConnectStatusOf([&] { xsystem->abandon(); }));
    EXPECT_TRUE(xsystem->isCorrupted()) << "abandoning does not mend it";
    EXPECT_EQ(0, xsystemConnectStatusOf([&] { xsystem->close(); }));
  }
  log.stop();
  EXPECT_FALSE(log.contains(kXSystemConnectSecret)) << "no password in any log line";
}

// A clip written through the call layer on the XSystem's own pool; the
// XSystem names it by its id or by the legacy XUID built for it.
class XSystemClipTest : public ::testing::Test {
protected:
  // SetUp connects with credentials, then creates and writes a clip through the call layer on the
  // XSystem's own pool. KQClip_Write fills mClipId, which every test in this fixture uses
  // afterwards.
  void SetUp() override {
    mXSystem.reset(new KVL_XSystem());
    mXSystem->connect(xsystemConnectWithProfile(mCluster).c_str());
    ASSERT_TRUE(mXSystem->isAuthenticated());
    KQClip* clip = KQAPI_Access::KQClip_Create(mXSystem->getPool(), "legacy");
    KQAPI_Access::KQClip_Write(clip, mClipId, 1);
    KQAPI_Access::KQClip_Close(clip);
  }

  // The 80 bytes an application passes for the clip.
  std::vector<char> plainId() const {
    // The id is copied into an 80-byte buffer padded with NULs, as the XUID operations read a full
    // kXUIDSize block. The id must be shorter than kXUIDSize.
    std::vector<char> bytes(KVL_XUID::kXUIDSize, '\0');
    memcpy(bytes.data(), mClipId, strlen(mClipId));
    return bytes;
  }
  std::vector<char> legacyXuid() const {
    std::vector<char> bytes(KVL_XUID::kXUIDSize, '\0');
    char out[KVL_XUID::kXUIDSize];
    // The XUID is built from the clip id with the constructor's second argument set to true, then
    // copied whole into the returned buffer.
    KVL_XUID(mClipId, true).getXUID(out);
    memcpy(bytes.data(), out, sizeof out);
    return bytes;
  }
  bool clipHeld() {
    // The hold is read straight from the clip on the pool, independently of the XSystem's XUID
    // operations, so each check is confirmed by a second path.
    KQClip* clip = KQAPI_Access::KQClip_Open(mXSystem->getPool(), mClipId);
    const bool held = KQAPI_Access::KQClip_GetRetentionHold(clip);
    KQAPI_Access::KQClip_Close(clip);
    return held;
  }

  // Members are constructed in declaration order and destroyed in reverse. The cluster therefore
  // starts before SetUp connects and outlives the XSystem's retire.
  testcluster::TestCluster mCluster{xsystemConnectConfig(kXSystemConnectAllAccess)};
  XSystemConnectPtr mXSystem;
  char mClipId[KVL_XUID::kClipIDBufferSize] = {};
};

TEST_F(XSystemClipTest, HoldReleaseTestAndDeleteByClipIdAndByLegacyXuidWorkOnTheClip) {
  // The same clip is held and released once per form, so the second pass also shows a released
  // hold can be set again.
  for (const std::vector<char>& xuid : {plainId(), legacyXuid()}) {
    bool retained = true;
    ASSERT_EQ(0, xsystemConnectStatusOf([&] { mXSystem->isXSetRetained(xuid.data(), &retained); }));
    EXPECT_FALSE(retained);
    ASSERT_EQ(0, xsystemConnectStatusOf([&] { mXSystem->holdXSet(xuid.data(), "case-17"); }));
    EXPECT_TRUE(clipHeld());
    mXSystem->isXSetRetained(xuid.data(), &retained);
    EXPECT_TRUE(retained);
    mXSystem->releaseXSet(xuid.data(), "case-17");
    EXPECT_FALSE(clipHeld());
    mXSystem->isXSetRetained(xuid.data(), &retained);
    EXPECT_FALSE(retained);
  }
  // Deleting by the legacy XUID removes the clip that the plain id names.
  mXSystem->deleteXSet(legacyXuid().data());
  EXPECT_FALSE(KQAPI_Access::KQClip_Exists(mXSystem->getPool(), mClipId));
}

// A failure to reach the XSet is reported with its status, not as access
// refused.
TEST_F(XSystemClipTest, AccessAnswersTheGranulesAndReportsFailures) {
  bool granted = false;
  // The first mask is granted on the all-access cluster. The second is refused even there, as in
  // the granule table.
  mXSystem->accessXSet(plainId().data(), 0x80000000LL, &granted);
  EXPECT_TRUE(granted);
  mXSystem->accessXSet(legacyXuid().data(), 0x00800000LL, &granted);
  EXPECT_FALSE(granted);

  mXSystem->deleteXSet(plainId().data());
  granted = true;
  // Once the clip is gone, access fails with a nonzero status and still writes false into granted.
  // isXSetRetained below likewise clears retained on failure.
  EXPECT_NE(0, xsystemConnectStatusOf([&] { mXSystem->accessXSet(plainId().data(), 0x80000000LL, &granted); }));
  EXPECT_FALSE(granted);
  bool retained = true;
  EXPECT_NE(0, xsystemConnectStatusOf([&] { mXSystem->isXSetRetained(plainId().data(), &retained); }));
  EXPECT_FALSE(retained);
}

TEST_F(XSystemClipTest, OperationsOnlyAnXSetCanAnswer) {
  int64_t handle = 7;
  char datetime[VIM_Interface::kTextSize] = {};
  const struct {
    const char* what;
    std::function<void()> call;
    int status;
  } rows[] = {
      {"copy of a clip id", [&] { mXSystem->copyXSet(plainId().data(), "readonly", &handle); }, 1029},
      {"copy of a legacy clip", [&] { mXSystem->copyXSet(legacyXuid().data(), "readonly", &handle); }, 1029},
      {"access time of a clip id", [&] { mXSystem->getXSetAccessTime(plainId().data(), datetime); }, 1029},
      {"access time of a legacy clip", [&] { mXSystem->getXSetAccessTime(legacyXuid().data(), datetime); }, 1029},
      {"create", [&] { mXSystem->createXSet("unrestricted", &handle); }, 1005},
      {"open", [&] { mXSystem->openXSet(plainId().data(), "readonly", &handle); }, 1005},
      {"hold without id", [&] { mXSystem->holdXSet(plainId().data(), nullptr); }, 1003},
      {"null XUID", [&] { mXSystem->deleteXSet(nullptr); }, 1003},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, xsystemConnectStatusOf(row.call)) << row.what;
  }
  EXPECT_EQ(7, handle);
}

// Abandon keeps the pool's count of clips in use true: the XSystem's close
// is accepted at once, and its pool is not freed under a clip still open.
TEST_F(XSystemClipTest, AbandonThenCloseWithAClipStillOpen) {
  // The clip stays open on the XSystem's pool throughout. pools is counted after the open, as the
  // baseline for the checks below.
  KQPool* pool = mXSystem->getPool();
  KQClip* clip = KQAPI_Access::KQClip_Open(pool, mClipId);
  const int pools = KQPool::GetNumOpenPools();
  ASSERT_EQ(0, xsystemConnectStatusOf([&] { mXSystem->abandon(); }));
  // After abandon, the pool still counts the one open clip as in use, and a second abandon gives
  // 1019.
  EXPECT_EQ(1, pool->getUseCount());
  EXPECT_EQ(1019, xsystemConnectStatusOf([&] { mXSystem->abandon(); }));
  // release() passes the XSystem to close, so the deleter does not retire it again. The pool stays
  // open because the clip still uses it.
  EXPECT_EQ(0, xsystemConnectStatusOf([&] { mXSystem.release()->close(); }));
  EXPECT_EQ(pools, KQPool::GetNumOpenPools());
  // The clip still works on its pool, and the pool closes after it.
  KQAPI_Access::KQClip_SetRetentionHold(clip, 1, "after-abandon");
  KQAPI_Access::KQClip_Close(clip);
  // Closing the clip drops the use count to 0. Only the explicit KQPool_Close then reduces the
  // number of open pools by one.
  EXPECT_EQ(0, pool->getUseCount());
  KQAPI_Access::KQPool_Close(pool);
  EXPECT_EQ(pools - 1, KQPool::GetNumOpenPools());
}

}  // namespace
