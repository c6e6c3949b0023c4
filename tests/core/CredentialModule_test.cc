// The binding of the credential module: loading (each case in a fresh
// process, since the module is bound once per process), profile references,
// the profile name and secret lookups against the real module, and secrets
// of the connection string kept out of traces and the log.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "FreshProcess.h"
#include "KQBase64.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KQProfileSecret.h"
#include "KQStringBuffer.h"
#include "TestFiles.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

using testsupport::expectEqual;
using testsupport::inFreshProcess;
using clustertest::messageOf;
using clustertest::traceOf;

// The variable that names the module to load; the expected traces quote it with its value, so each
// loading case sets it inside its fresh process before calling initCPXModule.
const char kVariable[] = "ORVALA_CUSTOM_CPX_MODULE";

// "code, system error, message | trace" of a failure, for comparisons.
std::string describe(const KQException& e) {
  // For example, code -10205, system error 0 and message "Unable to get name for CPX_module" give
  // "-10205,0,Unable to get name for CPX_module|" followed by the trace, so one string comparison
  // checks all four parts.
  return std::to_string(e.getErrorCode()) + "," + std::to_string(e.getSystemError()) + "," + messageOf(e) + "|" +
         traceOf(e);
}

// What initCPXModule raises for the connection text, described; "none"
// when it succeeds (the references are closed again).
std::string initFailure(const char* connection) {
  KQStringBuffer text(connection);
  int count = 0;
  try {
    // initCPXModule returns an array allocated with new[] and writes its length to count; the
    // caller owns the array and frees it here, success or not.
    delete[] ClusterCloud::initCPXModule(text, &count);
    return "none";
  } catch (KQException& e) {
    return describe(e);
  }
}

// An entry of the stand-in module, bound from the copy the core loaded.
template <class Entry>
Entry fakeEntry(const char* module, const char* name) {
  return reinterpret_cast<Entry>(kq_dlsym(kq_dlopen(module), name));
}

TEST(CredentialModuleLoading, ModulesThatCannotBeNamedOrLoadedAreRefused) {
  struct Case {
    const char* module;
    const char* expected;
  } cases[] = {
      {"",
       "-10205,0,Unable to get name for CPX_module|initCPXModule|ClusterCloud::initCPXModule() with "
       "ORVALA_CUSTOM_CPX_MODULE=\"\""},
      {"/nonexistent/libNoModule64.so",
       "-10153,0,Unable to load CPX Module|LoadLibrary(/nonexistent/libNoModule64.so)|ClusterCloud::"
       "initCPXModule() with ORVALA_CUSTOM_CPX_MODULE=\"/nonexistent/libNoModule64.so\""},
  };
  // An empty value gives -10205 (no name at all), while a path that cannot be loaded gives -10153
  // with the LoadLibrary call in the trace.
  for (const Case& c : cases) {
    inFreshProcess([&c] {
      setenv(kVariable, c.module, 1);
      return expectEqual(c.expected, initFailure("127.0.0.1"));
    });
  }
}

TEST(CredentialModuleLoading, MissingEntryPointsAreNamedAndTheNextCallTriesAgain) {
  inFreshProcess([] {
    setenv(kVariable, KQ_FAKE_CPX_NoClose, 1);
    std::string failure = initFailure("127.0.0.1");
    if (failure.find("CPX Module func \"CPX_Close\" missing") == std::string::npos) return failure;
    if (ClusterCloud::get_CPX_GetInitializeProc() != nullptr) return std::string("bound after a failed load");

    // The variable is changed within the same process, so this second load is only attempted
    // because the failed load was not remembered as done.
    setenv(kVariable, KQ_FAKE_CPX_NoFree, 1);
    failure = initFailure("127.0.0.1");
    if (failure.find("CPX Module func \"CPX_FreeProfileClusterStrings\" missing") == std::string::npos) {
      return failure;
    }
    setenv(kVariable, KQ_FAKE_CPX_Full, 1);
    return expectEqual("none", initFailure("127.0.0.1"));
  });
}

TEST(CredentialModuleLoading, WithoutASplitTheWholeConnectionStringIsOneProfile) {
  inFreshProcess([] {
    setenv(kVariable, KQ_FAKE_CPX_NoSplit, 1);
    // Without a split entry the comma is not treated as a separator: the count is 1 and the first
    // profile is initialized with the whole text.
    KQStringBuffer text("10.0.0.1,10.0.0.2");
    int count = 0;
    delete[] ClusterCloud::initCPXModule(text, &count);
    auto initialized = fakeEntry<const char* (*)(int)>(KQ_FAKE_CPX_NoSplit, "FakeCPX_Initialized");
    if (count != 1) return "count " + std::to_string(count);
    return expectEqual("10.0.0.1,10.0.0.2", initialized(0));
  });
}

TEST(CredentialModuleLoading, AProfileThatDoesNotOpenClosesTheOnesBefore) {
  inFreshProcess([] {
    setenv(kVariable, KQ_FAKE_CPX_Full, 1);
    // The third profile fails with system error 4, and the trace names CPX_Initialize with the
    // whole connection text.
    std::string failure = initFailure("10.0.0.1,10.0.0.2,fail-10.0.0.3");
    std::string expected =
        "-10153,4,Failed to authenticate ZUV data|CPX_Initialize(10.0.0.1,10.0.0.2,fail-10.0.0.3,CPXRef)|"
        "ClusterCloud::initCPXModule()";
    if (failure != expected) return expectEqual(expected, failure);
    auto closedCount = fakeEntry<int (*)()>(KQ_FAKE_CPX_Full, "FakeCPX_ClosedCount");
    auto closed = fakeEntry<long (*)(int)>(KQ_FAKE_CPX_Full, "FakeCPX_Closed");
    auto opened = fakeEntry<long (*)(int)>(KQ_FAKE_CPX_Full, "FakeCPX_Opened");
    // Closed and opened references are compared index by index, so the two earlier profiles must
    // be closed, and in the order they were opened.
    if (closedCount() != 2 || closed(0) != opened(0) || closed(1) != opened(1)) {
      return "closed " + std::to_string(closedCount()) + " references";
    }
    return std::string();
  });
}

TEST(CredentialModuleLoading, ThreadsOpeningTheirFirstPoolsTogetherLoadItOnce) {
  inFreshProcess([] {
    setenv(kVariable, KQ_FAKE_CPX_Full, 1);
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (size_t i = 0; i < results.size(); ++i) {
      // results is sized before any thread starts and each thread writes only its own slot, so no
      // thread resizes or shares an element.
      threads.emplace_back([&results, i] { results[i] = initFailure("10.0.0.1,10.0.0.2"); });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& r : results) {
      if (r != "none") return r;
    }
    auto initializedCount = fakeEntry<int (*)()>(KQ_FAKE_CPX_Full, "FakeCPX_InitializedCount");
    // Four threads each opening two profiles should give 4 × 2 = 8 initializations; any other
    // count means a call was lost or repeated.
    return initializedCount() == 8 ? std::string() : "profiles opened: " + std::to_string(initializedCount());
  });
}

// ---- The real module, loaded in this process ------------------------------------

class CredentialModuleTest : public testing::Test {
protected:
  // The profile references of the connection text.
  std::vector<long> open(const std::string& connection) {
    KQStringBuffer text(connection.c_str());
    int count = 0;
    long* references = ClusterCloud::initCPXModule(text, &count);
    std::vector<long> out(references, references + count);
    delete[] references;
    // Every reference is recorded in opened, so the destructor closes it even when a later
    // assertion ends the test early.
    opened.insert(opened.end(), out.begin(), out.end());
    return out;
  }
  ~CredentialModuleTest() override {
    for (long reference : opened) {
      // The guard is taken for each reference and released before the next close.
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      ClusterCloud::get_CPX_Close()(reference);
    }
  }
  static long nameOf(long reference, const char* clusterId, KQStringBuffer& name) {
    // Both lookups use entry points bound by an earlier open, so they can be called only after
    // open. They return 0 on success; the tests expect 9 when the reference has no profile and 8
    // for a cluster id the profile file lacks.
    return ClusterCloud::getProfileName(reference, ClusterCloud::get_CPX_GetUserNameProc(), clusterId, name);
  }
  static long secretOf(long reference, const char* clusterId, KQProfileSecret& secret) {
    return ClusterCloud::getProfileSecret(reference, ClusterCloud::get_CPX_GetCredentialProc(), clusterId, secret);
  }
  static std::string bytes(const KQProfileSecret& secret) {
    // The copy is sized by length(), not by a terminating zero, so zero bytes inside a secret are
    // kept.
    return std::string(reinterpret_cast<const char*>(secret.data()), static_cast<size_t>(secret.length()));
  }

  std::vector<long> opened;
};

TEST_F(CredentialModuleTest, OneProfilePerClusterWithInlineCredentials) {
  // Two clusters give two references: the first carries an inline name and secret, and the second
  // carries neither.
  std::vector<long> references = open("127.0.0.1:3218?name=alice,secret=s3cret,127.0.0.2:3218");
  ASSERT_EQ(2u, references.size());
  EXPECT_NE(nullptr, ClusterCloud::get_CPX_GetAddressProc());

  KQStringBuffer name;
  KQProfileSecret secret;
  EXPECT_EQ(0, nameOf(references[0], "any-cluster", name));
  EXPECT_STREQ("alice", name.toStringConst());
  EXPECT_EQ(0, secretOf(references[0], "any-cluster", secret));
  EXPECT_EQ("s3cret", bytes(secret));

  KQStringBuffer none("unchanged");
  // A failed lookup leaves the name buffer as it was, which the preset "unchanged" shows.
  EXPECT_EQ(9, nameOf(references[1], "any-cluster", none)) << "no profile for this cluster";
  EXPECT_STREQ("unchanged", none.toStringConst());
  EXPECT_EQ(9, secretOf(references[1], "any-cluster", secret));
  // The secret still held "s3cret" from the lookup at 307; the failed lookup leaves it empty
  // rather than keeping the old value.
  EXPECT_TRUE(secret.isEmpty()) << "a failed lookup gives no secret, not an empty one";
}

TEST_F(CredentialModuleTest, LongNamesAndSecretsAreFetchedWithASecondCall) {
  // These lengths are longer than a name or secret would normally be, so the lookups exercise the
  // second call that the test is named for.
  std::string longName(200, 'n');
  std::string longSecret(300, 's');
  std::vector<long> references = open("127.0.0.1?name=" + longName + ",secret=" + longSecret);
  KQStringBuffer name;
  KQProfileSecret secret;
  EXPECT_EQ(0, nameOf(references.at(0), "c", name));
  EXPECT_EQ(longName, name.toStringConst());
  EXPECT_EQ(0, secretOf(references.at(0), "c", secret));
  EXPECT_EQ(longSecret, bytes(secret));
}

// A profile file keeps a key per cluster id; its secret may hold any byte.
TEST_F(CredentialModuleTest, ASecretWithZeroBytesKeepsItsLength) {
  testsupport::TempDir dir("kqcpx");
  // The length is given explicitly because the text holds zero bytes: the 17 written bytes plus
  // the literal's terminating zero make 18.
  const std::string secretBytes("\x00\x01key\x00with\x00zeros\x00", 18);
  // Base64 of 18 bytes takes 24 characters, well within the 64 here.
  char encoded[64];
  int encodedLength = 0;
  KQBase64::encode(reinterpret_cast<const unsigned char*>(secretBytes.data()), static_cast<int>(secretBytes.size()),
                   encoded, &encodedLength);
  testsupport::writeFile(dir.path("profile.zuv"),
                         "<zuv version=\"3.2.98\">\n"
                         "\t<key type=\"cluster\" id=\"testcluster-0\" name=\"zero-user\">\n"
                         "\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
                         "\t\t\t\"" +
                             std::string(encoded, static_cast<size_t>(encodedLength)) +
                             "\"\n"
                             "\t\t</credential>\n"
                             "\t</key>\n"
                             "</zuv>\n");
  std::vector<long> references = open("127.0.0.1?path=" + dir.path("profile.zuv"));
  KQStringBuffer name;
  KQProfileSecret secret;
  EXPECT_EQ(0, nameOf(references.at(0), "testcluster-0", name));
  EXPECT_STREQ("zero-user", name.toStringConst());
  EXPECT_EQ(0, secretOf(references.at(0), "testcluster-0", secret));
  EXPECT_EQ(secretBytes, bytes(secret));
  // A profile file is keyed by cluster id, so an id it lacks gives 8, whereas a reference with no
  // profile at all gives 9.
  EXPECT_EQ(8, nameOf(references.at(0), "other-cluster", name)) << "keyed by cluster id";
}

TEST_F(CredentialModuleTest, ASecretOfTheConnectionStringNeverReachesATraceOrTheLog) {
  const char kSecret[] = "TopSecret1";
  testsupport::TempDir dir("kqcpxlog");
  clustertest::StDebugLog debugLog(dir.path("core.log"));
  std::string text;
  try {
    // The path names a file that does not exist, so the open fails, and its exception and log
    // entry are built with the connection text in hand.
    open("127.0.0.1:3218?name=bob,secret=" + std::string(kSecret) + ",path=" + dir.path("missing.zuv"));
    ADD_FAILURE() << "the profile opened";
  } catch (KQException& e) {
    KQStringBuffer whole;
    e.toString(whole);
    text = whole.toStringConst();
    EXPECT_EQ(-10153, e.getErrorCode());
  }
  const std::string log = debugLog.text();

  // The secret must appear masked as "****" in the exception text, and the raw value must not
  // appear in that text or in the log.
  EXPECT_NE(std::string::npos, text.find("secret=****")) << text;
  EXPECT_EQ(std::string::npos, text.find(kSecret)) << text;
  EXPECT_NE(std::string::npos, log.find("Failed to authenticate ZUV data")) << "the failure is logged";
  EXPECT_EQ(std::string::npos, log.find(kSecret)) << log;
}

}  // namespace
