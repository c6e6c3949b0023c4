// The pool family of the flat functions: the calling thread's last error,
// component versions, the cluster time, capabilities (UTF-8 and Latin-1)
// and the profile's required metadata by index, on pools opened on the
// test cluster.
#include "KQPoolAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "APITestSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "FakeClock.h"
#include "ClusterCloud.h"
#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQCore.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTime.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"

namespace {

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;
using testcluster::ClusterConfig;
using testcluster::kMsgZad;
using testcluster::kZadExport;
using testcluster::Rule;
using testcluster::TestCluster;

using cliptest::OpenPool;

// Each call to open replaces the fixture's test cluster with a new one that serves the given
// capability document, then opens a pool on its first node; OpenPool holds the returned pool.
class PoolAPITest : public clustertest::CloudSettingsTest {
protected:
  // A pool on a test cluster whose capability document is capabilities.
  OpenPool open(const std::string& capabilities) {
    ClusterConfig config;
    config.capabilities = capabilities;
    mCluster.reset(new TestCluster(config));
    KQStringBuffer connection(mCluster->node(0).address().c_str());
    return OpenPool(KQPool::Open(&connection, 0));
  }

  std::unique_ptr<TestCluster> mCluster;
};

// The template with items added at the end of its description.
std::string descriptorWith(const std::string& items) {
  // Inserts the items just before the closing vclipdescription tag of the descriptor template, so
  // they become part of the clip's description.
  std::string bytes = KQClipDescriptor::kTemplate;
  return bytes.insert(bytes.find("</vclipdescription>"), items);
}

// This capability document allows profile metadata; several tests open pools with it.
const char kProfileMetadataAllowed[] = "<capabilities><profile-metadata allowed=\"true\"/></capabilities>";

// ---- Last error ------------------------------------------------------------------------

TEST(PoolLastErrorTest, SetReadAndClearedAsTheCallerSaysAndReadWithoutChange) {
  // Zero clears the calling thread's last error.
  _KQPool_SetLastError(0);
  EXPECT_EQ(0, _KQPool_GetLastError());
  KQErrorInfo info;
  // The info is filled with 0x5a first, so the zero code and the null trace and message must have
  // been written by the call.
  memset(&info, 0x5a, sizeof(info));
  _KQPool_GetLastErrorInfo(&info);
  EXPECT_EQ(0, info.errorCode);
  EXPECT_EQ(nullptr, info.trace);
  EXPECT_EQ(nullptr, info.message);

  _KQPool_SetLastError(-10020);
  EXPECT_EQ(-10020, _KQPool_GetLastError());
  EXPECT_EQ(-10020, _KQPool_GetLastError()) << "reading leaves it";
  _KQPool_GetLastErrorInfo(&info);
  EXPECT_EQ(-10020, info.errorCode);
  // A set error reports systemError -1 and a trace naming the setter with its code.
  EXPECT_EQ(-1, info.systemError);
  EXPECT_STREQ("KQPool_SetLastError(-10020)", info.trace);
  // A null info pointer is accepted.
  _KQPool_GetLastErrorInfo(nullptr);

  // The error is cleared at the end so later tests on this thread start at 0.
  _KQPool_SetLastError(0);
  EXPECT_EQ(0, _KQPool_GetLastError());
}

// ---- Component version ---------------------------------------------------------------

TEST(PoolComponentVersionTest, KnownComponentsAreDeliveredAndOthersRefused) {
  char buffer[16] = {};
  int length = 16;
  // A last error is set beforehand, so reading 0 afterwards shows that a success clears it.
  apitest::setSomeLastError();
  _KQPool_GetComponentVersion(1, 16, buffer, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("4.0.710", buffer);
  // The length counts the terminator: seven characters plus one give 8.
  EXPECT_EQ(8, length);
  EXPECT_EQ(0, _KQPool_GetLastError());
  // Component 3 does not fail and reads as three dashes.
  _KQPool_GetComponentVersion(3, 16, buffer, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("---", buffer);

  // Each case gives the arguments and the expected code, message and trace; the trace shows
  // buffers as - and a null length pointer as NULL.
  struct Case {
    const char* what;
    int component;
    int size;
    char* buffer;
    int length;
    bool nullLength;
    Failure failure;
  } cases[] = {
      {"unknown component",
       2,
       16,
       buffer,
       16,
       false,
       {-10006, "Unknown component", "KQCore.GetComponentVersion(2)|_KQPool_GetComponentVersion(2,16,-,16,-)"}},
      {"no length",
       1,
       16,
       buffer,
       0,
       true,
       {-10006, "Unable to read buffer size for storing version - size pointer is NULL",
        "_KQPool_GetComponentVersion(1,16,-,NULL,-)"}},
      {"negative length",
       1,
       16,
       buffer,
       -1,
       false,
       {-10006, "Buffer size for storing version is invalid", "_KQPool_GetComponentVersion(1,16,-,-1,-)"}},
      {"negative size",
       1,
       -1,
       buffer,
       16,
       false,
       {-10006, "Buffer size for storing version is invalid", "_KQPool_GetComponentVersion(1,-1,-,16,-)"}},
      {"no buffer",
       1,
       16,
       nullptr,
       16,
       false,
       {-10006, "Buffer for storing version is NULL", "_KQPool_GetComponentVersion(1,16,-,16,-)"}},
  };
  for (const Case& c : cases) {
    int ioLength = c.length;
    EXPECT_EQ(c.failure, failureOf([&] {
                _KQPool_GetComponentVersion(c.component, c.size, c.buffer, c.nullLength ? nullptr : &ioLength,
                                            KQ_RETURN_UTF8);
              }))
        << c.what;
    if (!c.nullLength) {
      EXPECT_EQ(0, ioLength) << c.what << ": a failure zeroes the length";
    }
  }
}

// ---- Cluster time ----------------------------------------------------------------------

TEST_F(PoolAPITest, TheClusterTimeIsThePrimarysClockAsText) {
  StInstallFakeClock fake;
  ClusterConfig config;
  // The cluster reports 86400000 as its time, and the pool's text must equal KQTime's seconds
  // format of that same value.
  config.report.clusterTimeMillis = 86400000;
  TestCluster testCluster(config);
  KQStringBuffer connection(testCluster.node(0).address().c_str());
  OpenPool pool(KQPool::Open(&connection, 0));
  char buffer[64] = {};
  int length = 64;
  _KQPool_GetClusterTime(pool.get(), 64, buffer, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ(KQTime(static_cast<KQLong>(86400000)).getStringWithSeconds().toStringConst(), buffer);
  // The returned length is the text's length plus the terminator.
  EXPECT_EQ(static_cast<int>(strlen(buffer)) + 1, length);

  EXPECT_EQ((Failure{-10019, "Unable to reference pool for storing time - pool reference is NULL",
                     "_KQPool_GetClusterTime(-,64,-,64,-)"}),
            failureOf([&] {
              int ioLength = 64;
              _KQPool_GetClusterTime(nullptr, 64, buffer, &ioLength, KQ_RETURN_UTF8);
            }));
}

// ---- Capabilities ----------------------------------------------------------------------

TEST_F(PoolAPITest, ACapabilityIsDeliveredAndItsNamesChecked) {
  // The value default,p1 has 10 characters, so the length 11 includes the terminator.
  OpenPool pool = open("<capabilities><read pools=\"default,p1\"/></capabilities>");
  char buffer[64] = {};
  int length = 64;
  _KQPool_GetCapabilityHelper(pool.get(), "read", "pools", 64, buffer, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("default,p1", buffer);
  EXPECT_EQ(11, length);

  // 63 characters pass the name checks and fail only in the lookup, with -10018, while 64 are
  // refused as too long, so the limit lies between them.
  const std::string longest(63, 'n');
  const std::string tooLong(64, 'n');
  struct Case {
    KQPool* pool;
    const char* name;
    const char* attribute;
    int code;
    const char* message;
  } cases[] = {
      {nullptr, "read", "pools", -10019, "Pool reference is NULL"},
      {pool.get(), nullptr, "pools", -10006, "Capability name is NULL"},
      {pool.get(), "", "pools", -10006, "Capability name is invalid - the name is too short"},
      {pool.get(), longest.c_str(), "pools", -10018, nullptr},
      {pool.get(), tooLong.c_str(), "pools", -10006, "Capability name is invalid - the name is too long."},
      {pool.get(), "read", nullptr, -10006, "Capability attribute name is NULL"},
      {pool.get(), "read", "", -10006, "Capability attribute name is invalid - the name is too short"},
      {pool.get(), "read", "missing", -10018, nullptr},
  };
  for (const Case& c : cases) {
    int ioLength = 64;
    const Failure failure = failureOf(
        [&] { _KQPool_GetCapabilityHelper(c.pool, c.name, c.attribute, 64, buffer, &ioLength, KQ_RETURN_UTF8); });
    // Messages are compared only where the case gives one; the -10018 lookups are checked by code
    // alone.
    EXPECT_EQ(c.code, failure.code) << (c.name != nullptr ? c.name : "NULL");
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, failure.message);
    }
    // Every failure, whatever its cause, leaves the length at 0.
    EXPECT_EQ(0, ioLength);
  }
}

// The Latin-1 form converts both ways and counts characters; a value too
// long for the buffer is cut to it.
TEST_F(PoolAPITest, TheLatin1FormConvertsNamesAndValue) {
  // The document holds the name and value in UTF-8, while the call is given the name as
  // single-byte characters and the value comes back the same way.
  OpenPool pool = open("<capabilities><caf\xc3\xa9 name=\"cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65\"/></capabilities>");
  char buffer[32] = {};
  int length = 32;
  apitest::setSomeLastError();
  _KQPool_GetCapability(pool.get(), "caf\xe9", "name", buffer, &length);
  EXPECT_STREQ("cr\xe8me br\xfbl\xe9\x65", buffer);
  EXPECT_EQ(13, length) << "characters and the terminator";
  // The success also clears the last error set before it.
  EXPECT_EQ(0, _KQPool_GetLastError());

  char small[5] = {};
  length = 5;
  // A 5-byte buffer receives the first four characters and a terminator.
  _KQPool_GetCapability(pool.get(), "caf\xe9", "name", small, &length);
  EXPECT_STREQ("cr\xe8m", small);

  length = 32;
  EXPECT_EQ(-10018, failureOf([&] { _KQPool_GetCapability(pool.get(), "caf\xe9", "missing", buffer, &length); }).code);
  EXPECT_STREQ("", buffer) << "the buffer is emptied before the work";
}

TEST_F(PoolAPITest, ProfileMetadataIsAllowedOnlyWhenThePrimarySaysTrue) {
  struct Case {
    const char* capabilities;
    int code;  // of supports_pdm; 0 none
    unsigned char allowed;
  } cases[] = {
      {kProfileMetadataAllowed, 0, 1},
      {"<capabilities><profile-metadata allowed=\"false\"/></capabilities>", 0, 0},
      {"<capabilities><profile-metadata allowed=\"TRUE\"/></capabilities>", 0, 0},
      {"<capabilities/>", -10018, 0},
  };
  // Each case opens a pool on a fresh cluster. Only the exact lowercase true allows profile
  // metadata; TRUE does not, and a document without the element fails with -10018 and leaves
  // allowed at 0.
  for (const Case& c : cases) {
    OpenPool pool = open(c.capabilities);
    unsigned char allowed = 0;
    EXPECT_EQ(c.code, failureOf([&] { allowed = supports_pdm(pool.get()); }).code) << c.capabilities;
    EXPECT_EQ(c.allowed, allowed) << c.capabilities;
  }
}

// ---- Required metadata by index ----------------------------------------------------------

TEST_F(PoolAPITest, RequiredMetadataIsReadByIndexWithinTheItems) {
  OpenPool pool = open(kProfileMetadataAllowed);
  // Room for two items is made before the two are added by index.
  pool->initProfileMetadata(2);
  KQStringBuffer name0("department");
  KQStringBuffer value0("archive");
  KQStringBuffer name1("owner");
  KQStringBuffer value1("ops");
  pool->addProfileMetadata(0, name0, value0);
  pool->addProfileMetadata(1, name1, value1);

  char name[16] = {};
  char value[16] = {};
  int nameLength = 16;
  int valueLength = 16;
  _KQPoolClip_GetIndexAttribute(pool.get(), 1, 16, name, &nameLength, 16, value, &valueLength, KQ_RETURN_UTF8);
  EXPECT_STREQ("owner", name);
  EXPECT_STREQ("ops", value);
  // Both lengths include the terminator: owner is 5 characters plus one, ops is 3 plus one.
  EXPECT_EQ(6, nameLength);
  EXPECT_EQ(4, valueLength);

  // Indexes 2 and -1 lie outside the two items and give -10026; a null or negatively sized value
  // buffer gives -10006.
  struct Case {
    int index;
    char* valueBuffer;
    int valueSize;
    Failure failure;
  } cases[] = {
      {2, value, 16, {-10026, "Attribute index is invalid", "_KQPoolClip_GetIndexAttribute(-,2,16,-,16,16,-,16,-)"}},
      {-1, value, 16, {-10026, "Attribute index is invalid", "_KQPoolClip_GetIndexAttribute(-,-1,16,-,16,16,-,16,-)"}},
      {0,
       nullptr,
       16,
       {-10006, "Buffer for storing attribute value is NULL", "_KQPoolClip_GetIndexAttribute(-,0,16,-,16,16,-,16,-)"}},
      {0,
       value,
       -1,
       {-10006, "Buffer size for storing attribute value is invalid",
        "_KQPoolClip_GetIndexAttribute(-,0,16,-,16,-1,-,16,-)"}},
  };
  for (const Case& c : cases) {
    nameLength = 16;
    valueLength = 16;
    EXPECT_EQ(c.failure, failureOf([&] {
                _KQPoolClip_GetIndexAttribute(pool.get(), c.index, 16, name, &nameLength, c.valueSize, c.valueBuffer,
                                              &valueLength, KQ_RETURN_UTF8);
              }));
    // Both lengths are reset to 16 before each case and must be 0 after the failure.
    EXPECT_EQ(0, nameLength);
    EXPECT_EQ(0, valueLength);
  }
}

// Where the primary does not allow profile metadata, that is the answer,
// whatever else is wrong with the call.
TEST_F(PoolAPITest, WithoutProfileMetadataTheIndexCallIsNotAllowedBeforeItsChecks) {
  OpenPool pool = open("<capabilities><profile-metadata allowed=\"false\"/></capabilities>");
  // Index -1 and the null buffers would each fail a check, but the not-allowed answer -10204 comes
  // first.
  EXPECT_EQ(-10204, failureOf([&] {
                      _KQPoolClip_GetIndexAttribute(pool.get(), -1, 16, nullptr, nullptr, 16, nullptr, nullptr,
                                                    KQ_RETURN_UTF8);
                    }).code);
  // A null pool is still reported as -10019, so the pool check comes before the permission check.
  EXPECT_EQ(-10019, failureOf([&] {
                      _KQPoolClip_GetIndexAttribute(nullptr, 0, 16, nullptr, nullptr, 16, nullptr, nullptr,
                                                    KQ_RETURN_UTF8);
                    }).code);
}

// ---- Open, close and the profile clip ----------------------------------------------------

TEST_F(PoolAPITest, OpenRefusesWhatIsNoConnectionStringAndTracesItWithoutItsSecret) {
  // The trace shows a null connection string as NULL and an empty one as empty parentheses.
  EXPECT_EQ((Failure{-10006, "Connection string is NULL", "_KQPool_Open(NULL)"}),
            failureOf([] { _KQPool_Open(nullptr); }));
  EXPECT_EQ((Failure{-10006, "Connection string is invalid", "_KQPool_Open()"}),
            failureOf([] { _KQPool_Open("", 1); }));

  // A XAM open fails after the pool was made (no cluster reports a
  // metadata version): the pool is closed again.
  TestCluster testCluster;
  // The open-pool count is taken before the failed open and compared after it, which shows the
  // pool made during the open was closed again.
  const int before = KQPool::GetNumOpenPools();
  const std::string connection = testCluster.node(0).address() + "?name=alice,secret=Sup3rSecret";
  const Failure failure = failureOf([&] { _KQPool_Open(connection.c_str(), 1); });
  EXPECT_EQ(-10020, failure.code) << failure;
  const std::string masked = "_KQPool_Open(" + testCluster.node(0).address() + "?name=alice,secret=****)";
  // The last part of the trace, after the final |, is the open call with the secret replaced by
  // ****.
  EXPECT_EQ(masked, failure.trace.substr(failure.trace.rfind('|') + 1));
  EXPECT_EQ(std::string::npos, failure.trace.find("Sup3rSecret"));
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

// The cases run in order on one cluster, and each prepares the profile clip before a fresh open.
TEST_F(PoolAPITest, OpenLoadsTheRequiredMetadataOfTheProfileClipAndOpensWithoutOne) {
  TestCluster testCluster;
  const std::string address = testCluster.node(0).address();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int items;
  } cases[] = {
      {"no profile clip", [] {}, 0},
      {"a profile clip with two entries",
       [&] {
         // The stored descriptor carries two sdk.required_metadata entries; naming it as the
         // profile clip gives the next pool opened 2 items.
         KQClipGuid id = cliptest::storeDescriptor(
             testCluster, descriptorWith("<meta name=\"sdk.required_metadata\" dataname=\"dept\" datavalue=\"a\"/>"
                                         "<meta name=\"sdk.required_metadata\" dataname=\"cost\" datavalue=\"b\"/>"));
         testCluster.engine().setProfileClip("", id.toString());
       },
       2},
      {"a profile clip the cluster no longer holds",
       [&] { testCluster.engine().setProfileClip("", std::string(26, 'A') + "B" + std::string(26, 'C')); }, 0},
  };
  for (const Case& c : cases) {
    c.prepare();
    apitest::setSomeLastError();
    KQPool* pool = _KQPool_Open(address.c_str());
    ASSERT_NE(nullptr, pool) << c.what;
    // Each open succeeds and clears the last error, even when the named profile clip is not on the
    // cluster.
    EXPECT_EQ(0, _KQPool_GetLastError()) << c.what;
    EXPECT_EQ(c.items, pool->GetProfileMetadataCount()) << c.what;
    _KQPool_Close(pool);
  }
}

TEST_F(PoolAPITest, CloseIgnoresNoPoolAndRefusesOneInUse) {
  TestCluster testCluster;
  apitest::setSomeLastError();
  // Closing a null pool is not an error, and the last error set before it is cleared to 0.
  _KQPool_Close(nullptr);
  EXPECT_EQ(0, _KQPool_GetLastError());

  const int before = KQPool::GetNumOpenPools();
  KQPool* pool = _KQPool_Open(testCluster.node(0).address().c_str());
  // A use count above 0 makes close fail with -10207; once it is back down the close succeeds and
  // the open count returns to its earlier value.
  pool->incrementUseCount();
  EXPECT_EQ((Failure{-10207, "KQPool still in use", "KQPool::Close(true)"}), failureOf([&] { _KQPool_Close(pool); }));
  pool->decrementUseCount();
  _KQPool_Close(pool);
  EXPECT_EQ(before, KQPool::GetNumOpenPools());
}

// The profile clip's "profile.clip" item: copied out whole when it is a
// clip id; empty reads as none; a text longer than any clip id is refused
// before it reaches the caller's buffer.
TEST_F(PoolAPITest, TheStoredClipIdIsReadFromTheProfileClip) {
  TestCluster testCluster;
  OpenPool pool(_KQPool_Open(testCluster.node(0).address().c_str()));
  // The buffer holds the longest clip id plus its terminator.
  char buffer[KQObjectGuid::kMaxIDLength + 1];
  // Before any profile clip exists, the read fails with -10157.
  EXPECT_EQ(-10157, failureOf([&] { _KQPool_GetClipID(pool.get(), buffer); }).code) << "no profile clip";
  EXPECT_EQ(-10019, failureOf([&] { _KQPool_GetClipID(nullptr, buffer); }).code);
  EXPECT_EQ((Failure{-10006, "Content address is NULL", ""}),
            failureOf([&] { _KQPool_GetClipID(pool.get(), nullptr); }));

  const std::string stored = std::string(26, 'A') + "E" + std::string(26, 'C');
  struct Case {
    std::string value;
    int code;
  } cases[] = {{stored, 0}, {"", -10157}, {std::string(KQObjectGuid::kMaxIDLength + 1, 'X'), -10026}};
  // Each case stores a descriptor with the given profile.clip value and names it as the profile
  // clip before the read.
  for (const Case& c : cases) {
    KQClipGuid id = cliptest::storeDescriptor(
        testCluster, descriptorWith("<custom-meta name=\"profile.clip\" value=\"" + c.value + "\"/>"));
    testCluster.engine().setProfileClip("", id.toString());
    // The buffer is filled with # so that an untouched buffer can be recognised after a failure.
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(c.code, failureOf([&] { _KQPool_GetClipID(pool.get(), buffer); }).code) << c.value;
    // A valid id is copied whole; an empty value reads as no clip id, and a value one character
    // longer than kMaxIDLength is refused with -10026.
    if (c.code == 0) {
      EXPECT_EQ(stored, std::string(buffer));
    } else {
      EXPECT_EQ('#', buffer[0]) << "the buffer is left alone";
    }
  }
}

const char kRetentionMaximum[] =
    "<capabilities><retention fixedmaximum=\"3600\"/><profile-metadata allowed=\"true\"/></capabilities>";

// The pool's profile clip as the cluster names it, opened.
cliptest::OpenClip profileClipOf(KQPool* pool, TestCluster& testCluster) {
  // Opens, in tree mode, the clip the test cluster currently names as the profile clip, so its
  // items can be read.
  KQClipGuid id(testCluster.engine().profileClip("").c_str());
  return cliptest::OpenClip(KQClip::Open(pool, id, KQClip::kTreeMode));
}

// The first store makes "ProfileClip" with the pool's fixed retention
// maximum; every store writes a new clip the cluster then names.
TEST_F(PoolAPITest, TheClipIdIsStoredInANewProfileClipEachTime) {
  OpenPool pool = open(kRetentionMaximum);
  // The compliance values are loaded first, so the new profile clip takes the fixed retention
  // maximum of 3600.
  pool->initializeComplianceValues();
  const std::string stored = cliptest::clipIdOf("any descriptor").toString();
  _KQPool_SetClipID(pool.get(), stored.c_str());
  const std::string first = mCluster->engine().profileClip("");
  ASSERT_FALSE(first.empty());
  {
    cliptest::OpenClip clip = profileClipOf(pool.get(), *mCluster);
    EXPECT_EQ("ProfileClip", cliptest::item(*clip, "name"));
    EXPECT_EQ("3600", cliptest::item(*clip, "retention.period"));
  }
  char buffer[KQObjectGuid::kMaxIDLength + 1] = {};
  _KQPool_GetClipID(pool.get(), buffer);
  EXPECT_EQ(stored, buffer);

  // Storing an empty id writes yet another profile clip, after which the read reports no clip id.
  _KQPool_SetClipID(pool.get(), "");
  EXPECT_NE(first, mCluster->engine().profileClip("")) << "a new profile clip";
  EXPECT_EQ(-10157, failureOf([&] { _KQPool_GetClipID(pool.get(), buffer); }).code);

  // Text that is not a content address is refused with -10006 and a trace naming SetID; a null
  // pointer gives the same code with an empty trace.
  EXPECT_EQ((Failure{-10006, "Content address is invalid", "KQObjectGuid::SetID(not a content address)"}),
            failureOf([&] { _KQPool_SetClipID(pool.get(), "not a content address"); }));
  EXPECT_EQ((Failure{-10006, "Content address is NULL", ""}),
            failureOf([&] { _KQPool_SetClipID(pool.get(), nullptr); }));
}

// A failure of the profile-clip work that is not the cluster's protocol,
// authentication or version answer is a failure to write the clip id.
TEST_F(PoolAPITest, AProfileClipThatCannotBeWrittenIsAWriteFailure) {
  OpenPool pool = open(kRetentionMaximum);
  // There are no retries and every export handshake is answered by a closed connection, so the
  // profile clip cannot be written: the store fails with -10213 and the cluster names no profile
  // clip.
  ClusterCloud::SetNumberOfRetries(0);
  mCluster->addRule(Rule::on(kMsgZad, kZadExport).always().close());
  EXPECT_EQ(-10213, failureOf([&] { _KQPool_SetClipID(pool.get(), ""); }).code);
  EXPECT_EQ("", mCluster->engine().profileClip(""));
}

// Required-metadata items go into the profile clip and from there into
// every pool opened later; the name checks follow the clip's lookup.
TEST_F(PoolAPITest, RequiredMetadataIsSetAndRemovedThroughTheProfileClip) {
  OpenPool pool = open(kRetentionMaximum);
  // After dept and owner are set, a null value removes owner; removing a name never set is not an
  // error.
  _KQPoolClip_SetAttribute(pool.get(), "dept", "archive");
  _KQPoolClip_SetAttribute(pool.get(), "owner", "ops");
  _KQPoolClip_SetAttribute(pool.get(), "owner", nullptr);
  _KQPoolClip_SetAttribute(pool.get(), "never-set", nullptr);
  // A pool opened afterwards reads the profile clip and so sees only dept.
  OpenPool later(_KQPool_Open(mCluster->node(0).address().c_str()));
  ASSERT_EQ(1, later->GetProfileMetadataCount());
  KQStringBuffer name, value;
  later->GetProfileMetadataByIndex(0, name, value);
  EXPECT_STREQ("dept", name.toStringConst());
  EXPECT_STREQ("archive", value.toStringConst());

  const std::string before = mCluster->engine().profileClip("");
  // This is one character beyond the attribute limit, used both as a name that is too long and as
  // a value that is too long.
  const std::string tooLong(static_cast<size_t>(KQCore::GetAttribLimit()) + 1, 'n');
  struct Case {
    const char* name;
    const char* value;
    int code;
    const char* message;
  } cases[] = {
      {nullptr, "v", -10006, "Attribute name is NULL"},
      {"", "v", -10006, "Attribute name is invalid"},
      {tooLong.c_str(), "v", -10026, "Attribute name is invalid. Exceeds limit"},
      {"1st", "v", -10001, nullptr},
      {"dept", tooLong.c_str(), -10026, "Attribute value is invalid. Exceeds limit"},
  };
  for (const Case& c : cases) {
    const Failure failure = failureOf([&] { _KQPoolClip_SetAttribute(pool.get(), c.name, c.value); });
    EXPECT_EQ(c.code, failure.code) << (c.name != nullptr ? c.name : "NULL");
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, failure.message);
    }
  }
  // No refused call wrote a profile clip, because the cluster still names the one from before the
  // cases.
  EXPECT_EQ(before, mCluster->engine().profileClip("")) << "nothing was written";
  // A null pool gives -10019.
  EXPECT_EQ(-10019, failureOf([] { _KQPoolClip_SetAttribute(nullptr, "dept", "x"); }).code);
}

TEST(PoolAuthenticateTest, ANullPoolIsNothingToDoAndLeavesTheLastError) {
  apitest::setSomeLastError();
  _KQPool_Authenticate(nullptr, "name", "secret");
  // The last error still reads -10002 after the call with a null pool.
  EXPECT_EQ(-10002, lastError().code);
  // The error is cleared so later tests on this thread start without it.
  _KQPool_SetLastError(0);
}

}  // namespace
