// The SASL exchange of an XSystem: the choice of mechanism, PLAIN and
// ANONYMOUS over one or several buffers, the reply XStream, token reading
// within the given length, and what never reaches the log.
#include "KVL_SASL_Mechanism.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KVL_SASL_anonymous.h"
#include "KVL_SASL_plain.h"
#include "KQPool.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "LogCapture.h"
#include "OsFaults.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"

namespace {

using namespace std::string_literals;

const char kSaslUser[] = "u";
const char kSaslSecret[] = "p";
// A second profile whose secret and name are distinctive enough to look for
// in a log file.
const char kSaslLogUser[] = "sasl-log-user";
const char kSaslLogSecret[] = "S4sl-L0g-Secret";
// A profile whose secret is as long as a kept text allows.
const char kSaslLongUser[] = "sasl-long-user";
const std::string kSaslLongSecret(KVL_SASL_Mechanism::kTextSize - 1, 'S');

// The bytes of one buffer in a heap block of exactly their size, so that a
// read past the end shows under AddressSanitizer.
class SaslBuffer {
public:
  explicit SaslBuffer(const std::string& bytes)
      : mBytes(new char[bytes.size() > 0 ? bytes.size() : 1]), mSize(bytes.size()) {
    std::memcpy(mBytes.get(), bytes.data(), bytes.size());
  }
  const char* data() const { return mBytes.get(); }
  int64_t size() const { return static_cast<int64_t>(mSize); }

private:
  std::unique_ptr<char[]> mBytes;
  size_t mSize;
};

// Reads the whole reply and closes it; "<unreadable>" when it cannot be
// read. The first read of an empty reply reports the end (-1).
std::string saslDrainReply(int64_t handle) {
  auto* reply = reinterpret_cast<KVL_XStream_Instance*>(handle);
  std::string bytes;
  char chunk[64];
  int64_t n = 0;
  while ((n = reply->read(chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<size_t>(n));
  }
  reply->close();
  return bytes;
}

// An exchange: its buffers, the status each answers, and after success
// the identities the mechanism reports.
struct SaslExchangeRow {
  const char* name;
  std::vector<std::string> buffers;
  std::vector<int> statuses;
  const char* authentication = nullptr;
  const char* authorization = nullptr;
};

// Test names show the row's name, not its bytes.
void PrintTo(const SaslExchangeRow& row, std::ostream* out) { *out << row.name; }
std::string saslRowName(const ::testing::TestParamInfo<SaslExchangeRow>& info) { return info.param.name; }

// An XSystem of the test's own, ended with the test, driving exchanges as
// the XSystem's authenticate does: a mechanism chosen from the first
// buffer and kept while it answers 1027.
class SaslTest : public ::testing::Test {
protected:
  void TearDown() override {
    mMechanism.reset();
    mXSystem->retire();
  }

  // One authenticate step: its status (a VIM exception's status when one
  // passes), the reply checked empty and closed.
  int step(const std::string& bytes) {
    SaslBuffer buffer(bytes);
    int64_t reply = 0;
    int status = 0;
    const int raised = vimStatusOf([&] {
      if (!mMechanism) {
        mMechanism = KVL_SASL_Mechanism::choose(mXSystem, buffer.data(), buffer.size());
        if (!mMechanism) {
          reply = KVL_SASL_Mechanism::serverReply(mXSystem, "");
          status = VIMAuthFailedException::kStatus;
          return;
        }
      }
      status = mMechanism->processTokenList(buffer.data(), buffer.size(), &reply);
    });
    if (raised != 0) {
      EXPECT_EQ(0, reply) << "no reply with a raised status";
      return raised;
    }
    EXPECT_NE(0, reply);
    if (reply != 0) {
      EXPECT_EQ(1, mXSystem->getIndirection()->getXStreamInstanceCount()) << "the reply counts on the XSystem";
      EXPECT_EQ("", saslDrainReply(reply));
    }
    EXPECT_EQ(0, mXSystem->getIndirection()->getXStreamInstanceCount());
    return status;
  }

  void exchange(const SaslExchangeRow& row) {
    ASSERT_EQ(row.buffers.size(), row.statuses.size());
    for (size_t i = 0; i < row.buffers.size(); ++i) {
      EXPECT_EQ(row.statuses[i], step(row.buffers[i])) << "buffer " << i;
    }
    if (row.authentication != nullptr) {
      ASSERT_NE(nullptr, mMechanism);
      EXPECT_STREQ(row.authentication, mMechanism->getAuthenticationIdentity());
      EXPECT_STREQ(row.authorization, mMechanism->getAuthorizationIdentity());
    }
  }

  KVL_XSystem* mXSystem = new KVL_XSystem();
  std::unique_ptr<KVL_SASL_Mechanism> mMechanism;
};

// ---- reading tokens within the given length -------------------------------

TEST(SaslTokens, StrlenMaxFindsTheTerminatorOnlyWithinMax) {
  struct Row {
    std::string bytes;
    int64_t max;
    int64_t expected;
  } rows[] = {
      {"abc\0"s, 4, 3}, {"abc\0"s, 3, -1}, {"abc"s, 3, -1}, {"\0"s, 1, 0}, {"a"s, 0, 0}, {"a"s, -7, 0},
  };
  for (const Row& row : rows) {
    SaslBuffer buffer(row.bytes);
    EXPECT_EQ(row.expected, KVL_SASL_Mechanism::strlen_max(buffer.data(), row.max)) << row.max;
  }
  EXPECT_EQ(0, KVL_SASL_Mechanism::strlen_max(nullptr, 3));
}

TEST(SaslTokens, ReadTokenSplitsAtTerminatorsAndTakesAnUnterminatedRest) {
  SaslBuffer buffer("ab\0\0cd"s);
  const char* cursor = buffer.data();
  int64_t remaining = buffer.size();
  std::vector<std::string> tokens;
  while (remaining > 0) {
    tokens.push_back(KVL_SASL_Mechanism::readToken(cursor, remaining).get());
  }
  EXPECT_EQ((std::vector<std::string>{"ab", "", "cd"}), tokens);
  EXPECT_EQ(buffer.data() + buffer.size(), cursor);
  EXPECT_EQ(0, remaining);
}

TEST(SaslTokens, ATokenThatCannotBeCopiedRaisesOutOfMemory) {
  SaslBuffer buffer("PLAIN\0"s);
  const char* cursor = buffer.data();
  int64_t remaining = buffer.size();
  testsupport::OsFaultScript script;
  script.at(testsupport::OsCall::alloc, 0, testsupport::OsFault::fail(ENOMEM));
  testsupport::StOsFaults faults(kq_test_setHooks, script);
  EXPECT_EQ(VIMOutOfMemoryException::kStatus, vimStatusOf([&] { KVL_SASL_Mechanism::readToken(cursor, remaining); }));
  EXPECT_EQ(buffer.data(), cursor);
  EXPECT_EQ(buffer.size(), remaining);
}

// ---- the choice of mechanism ----------------------------------------------

TEST_F(SaslTest, TheFirstBufferChoosesTheMechanismWithinItsLength) {
  struct Row {
    std::string bytes;
    const char* expected;  // null: none
  } rows[] = {
      {"ANONYMOUS\0t"s, KVL_SASL_anonymous::sName},
      {"ANONYMOUS"s, KVL_SASL_anonymous::sName},
      {"PLAIN\0\0u\0p"s, KVL_SASL_plain::sName},
      {"PLAIN"s, KVL_SASL_plain::sName},
      // Shorter than the name and without a terminator: nothing past the
      // buffer is read (AddressSanitizer would see it).
      {"ANONYMOU"s, nullptr},
      {"PLAI"s, nullptr},
      {"anonymous\0t"s, nullptr},
      {"CRAM-MD5\0u\0d"s, nullptr},
      {""s, nullptr},
  };
  for (const Row& row : rows) {
    SaslBuffer buffer(row.bytes);
    std::unique_ptr<KVL_SASL_Mechanism> chosen = KVL_SASL_Mechanism::choose(mXSystem, buffer.data(), buffer.size());
    if (row.expected == nullptr) {
      EXPECT_EQ(nullptr, chosen) << row.bytes;
    } else if (std::strcmp(row.expected, KVL_SASL_plain::sName) == 0) {
      EXPECT_NE(nullptr, dynamic_cast<KVL_SASL_plain*>(chosen.get())) << row.bytes;
    } else {
      EXPECT_NE(nullptr, dynamic_cast<KVL_SASL_anonymous*>(chosen.get())) << row.bytes;
    }
  }
  EXPECT_EQ(nullptr, KVL_SASL_Mechanism::choose(mXSystem, nullptr, 9));
}

// ---- the reply -------------------------------------------------------------

TEST_F(SaslTest, TheReplyIsAStandAloneStreamOpenForReadingAtItsStart) {
  int64_t handle = KVL_SASL_Mechanism::serverReply(mXSystem, "");
  auto* reply = reinterpret_cast<KVL_XStream_Instance*>(handle);
  EXPECT_STREQ(KVL_SASL_Mechanism::kReplyFieldName, reply->getName());
  char byte = 0;
  EXPECT_EQ(-1, reply->read(&byte, 1));
  EXPECT_EQ(VIMInvalidStreamModeException::kStatus, vimStatusOf([&] { reply->write("x", 1); }));
  EXPECT_EQ(1, mXSystem->getIndirection()->getXStreamInstanceCount());
  // Not among the XSystem's fields.
  int64_t length = 0;
  EXPECT_EQ(VIMFieldNotFoundException::kStatus,
            vimStatusOf([&] { mXSystem->getFieldLength(KVL_SASL_Mechanism::kReplyFieldName, &length); }));
  // Its close deletes the field (the leak check sees it otherwise).
  reply->close();
  EXPECT_EQ(0, mXSystem->getIndirection()->getXStreamInstanceCount());

  // A text is read back from position 0.
  EXPECT_EQ("ok", saslDrainReply(KVL_SASL_Mechanism::serverReply(mXSystem, "ok")));
}

// ---- the password ------------------------------------------------------------

// Whether the bytes of object hold text.
bool saslBytesHold(const void* object, size_t size, const std::string& text) {
  const char* bytes = static_cast<const char*>(object);
  return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

TEST_F(SaslTest, ThePasswordIsWipedOnceTheClusterHasAnswered) {
  const std::string password = "S3cret-of-the-wipe";
  SaslBuffer buffer("PLAIN\0\0u\0"s + password);
  KVL_SASL_plain mechanism(mXSystem);
  int64_t reply = 0;
  // No pool: refused at once, after the password was taken.
  EXPECT_EQ(VIMAuthFailedException::kStatus, mechanism.processTokenList(buffer.data(), buffer.size(), &reply));
  saslDrainReply(reply);
  EXPECT_STREQ("u", mechanism.getAuthenticationIdentity());
  EXPECT_FALSE(saslBytesHold(&mechanism, sizeof mechanism, password));
}

// ---- exchanges that end before the cluster is asked ------------------------

class SaslExchangeTest : public SaslTest, public ::testing::WithParamInterface<SaslExchangeRow> {};

TEST_P(SaslExchangeTest, AnswersEachBuffer) { exchange(GetParam()); }

const std::string kSaslLongToken(KVL_SASL_Mechanism::kTextSize, 'n');

INSTANTIATE_TEST_SUITE_P(
    SaslRefusals, SaslExchangeTest,
    ::testing::Values(
        SaslExchangeRow{"OtherMechanism", {"CRAM-MD5\0u\0d"s}, {1028}},
        SaslExchangeRow{"PlainNameNotExact", {"PLAINX\0\0u\0p"s}, {1028}},
        SaslExchangeRow{"PlainEmptyUser", {"PLAIN\0\0\0p"s}, {1028}},
        SaslExchangeRow{"PlainLongAuthorizationIdentity", {"PLAIN\0"s + kSaslLongToken + "\0u\0p"s}, {1028}},
        SaslExchangeRow{"PlainLongUser", {"PLAIN\0\0"s + kSaslLongToken + "\0p"s}, {1028}},
        SaslExchangeRow{"PlainTokenByToken", {"PLAIN\0"s, "\0"s, "u\0"s}, {1027, 1027, 1027}},
        SaslExchangeRow{"PlainNotUTF8", {"PLAIN\0\0\xff\0p"s}, {1004}},
        SaslExchangeRow{"PlainNameNotUTF8", {"PLAIN\xc3"s}, {1004}},
        SaslExchangeRow{"AnonymousEmptyTrace", {"ANONYMOUS\0\0"s}, {1028}},
        SaslExchangeRow{"AnonymousTraceLater", {"ANONYMOUS\0"s, "\0"s}, {1027, 1028}},
        SaslExchangeRow{"AnonymousNotUTF8", {"ANONYMOUS\0\xc0\xaf"s}, {1004}},
        SaslExchangeRow{"AnonymousNameNotExact", {"ANONYMOUSLY\0t"s}, {1028}},
        // Bytes from 255 on are not read: their invalid UTF-8 goes unseen
        // (and, with no pool, the trace before them is refused).
        SaslExchangeRow{
            "AnonymousPastByte255", {"ANONYMOUS\0"s + std::string(245, 't') + std::string(45, '\xff')}, {1028}},
        // Before a connection there is no pool: the core would ignore the
        // call, which must not read as success.
        SaslExchangeRow{"PlainWithoutPool", {"PLAIN\0\0u\0p"s}, {1028}},
        SaslExchangeRow{"AnonymousWithoutPool", {"ANONYMOUS\0t"s}, {1028}}),
    saslRowName);

// ---- exchanges with the embedded cluster ------------------------------------

// An XSystem connected without credentials to an embedded cluster of the
// test's own, which knows the profile kSaslUser with kSaslSecret.
class SaslClusterTest : public SaslTest {
protected:
  SaslClusterTest()
      : mClusterName("QDN_CLUSTER_NAME", ("kvl-sasl-" + mScratch.leaf()).c_str()),
        mProfiles("QDN_CLUSTER_PROFILES", (std::string(kSaslUser) + ":" + kSaslSecret + ";" + kSaslLogUser + ":" +
                                           kSaslLogSecret + ";" + kSaslLongUser + ":" + kSaslLongSecret)
                                              .c_str()) {}
  void SetUp() override {
    mXSystem->connect(("kvl-sasl-" + mScratch.leaf()).c_str());
    ASSERT_NE(nullptr, mXSystem->getPool());
  }

  testsupport::TempDir mScratch{"kvl_sasl"};
  testsupport::ScopedEnv mClusterName;
  testsupport::ScopedEnv mProfiles;
};

class SaslClusterExchangeTest : public SaslClusterTest, public ::testing::WithParamInterface<SaslExchangeRow> {};

TEST_P(SaslClusterExchangeTest, AnswersEachBuffer) { exchange(GetParam()); }

const std::string kSaslLongTrace(300 - sizeof "ANONYMOUS", 't');
const std::string kSaslCutTrace = kSaslLongTrace.substr(0, KVL_SASL_anonymous::kConsideredBytes - sizeof "ANONYMOUS");

INSTANTIATE_TEST_SUITE_P(
    SaslExchanges, SaslClusterExchangeTest,
    ::testing::Values(
        SaslExchangeRow{"PlainInOneBuffer", {"PLAIN\0\0u\0p"s}, {0}, "u", ""},
        SaslExchangeRow{"PlainSplitAfterTheUser", {"PLAIN\0\0u\0"s, "p"s}, {1027, 0}, "u", ""},
        // Nothing proves the user without a password: the pool is served
        // as an anonymous one.
        SaslExchangeRow{"PlainEmptyPassword", {"PLAIN\0\0u\0\0"s}, {0}, "anonymous", ""},
        SaslExchangeRow{"AnonymousWithATrace", {"ANONYMOUS\0a trace"s}, {0}, "anonymous", "a trace"},
        // Read up to byte 255: the trace is what lies between the
        // name's NUL and that byte.
        SaslExchangeRow{
            "AnonymousLongBuffer", {"ANONYMOUS\0"s + kSaslLongTrace}, {0}, "anonymous", kSaslCutTrace.c_str()}),
    saslRowName);

// Whether the cluster is asked: the call layer's line for the login shows.
TEST_F(SaslClusterTest, TheClusterIsAskedOnlyWithAUserAndPasswordAndRefusesAWrongOne) {
  const struct {
    std::string buffer;
    int status;
    bool asked;
  } rows[] = {
      {"PLAIN\0admin\0u\0p"s, 1028, false},
      {"PLAIN\0\0u\0wrong"s, 1028, true},
      {"PLAIN\0\0nobody\0p"s, 1028, true},
      // One byte more than a kept text: refused, not cut to the right one.
      {"PLAIN\0\0"s + kSaslLongUser + "\0"s + kSaslLongSecret + "S", 1028, false},
      {"PLAIN\0\0"s + kSaslLongUser + "\0"s + kSaslLongSecret, 0, true},
      {"PLAIN\0\0u\0p"s, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    mMechanism.reset();
    LogCapture capture;
    EXPECT_EQ(row.status, step(row.buffer));
    capture.stop();
    EXPECT_EQ(row.asked, !capture.startingWith("[KQAPI_Access] Start KQPool_Authenticate(").empty());
    EXPECT_EQ(row.asked && row.status != 0, capture.contains("[KVL_SASL_plain] The cluster refused"));
    EXPECT_EQ(row.status == 0, mXSystem->getPool()->isAuthenticated() != 0);
  }
}

// Every writer at its most verbose, into a file: neither a password nor
// what the application handed in reaches it.
TEST_F(SaslClusterTest, NoPasswordOrInputReachesTheLogFile) {
  const std::string path = mScratch.path("sasl.log");
  KQLoggingState state;
  state.setPath(path.c_str());
  state.setLevel(KQLogging::LEVEL_DBG_PLUS);
  state.setComponents(KQLogging::ALL);
  state.setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
  state.setPollIntervalInMins(-1);
  KQLogging::Start(&state);
  const std::string wrongSecret = "Wr0ng-S4sl-Secret";
  const std::string trace = "s4sl-trace-text";
  EXPECT_EQ(1028, step("PLAIN\0\0"s + kSaslLogUser + "\0"s + wrongSecret));
  mMechanism.reset();
  EXPECT_EQ(0, step("PLAIN\0\0"s + kSaslLogUser + "\0"s + kSaslLogSecret));
  mMechanism.reset();
  EXPECT_EQ(0, step("ANONYMOUS\0"s + trace));
  KQLogging::Stop();

  const std::string log = testsupport::readFile(path);
  EXPECT_NE(std::string::npos, log.find("[KVL_SASL_plain]")) << "the exchange was logged";
  EXPECT_NE(std::string::npos, log.find("KQPool_Authenticate")) << "the cluster's side was logged";
  for (const std::string& text : {std::string(kSaslLogSecret), wrongSecret, trace}) {
    EXPECT_EQ(std::string::npos, log.find(text)) << text;
  }
}

}  // namespace
