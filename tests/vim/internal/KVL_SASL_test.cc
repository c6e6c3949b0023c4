// The SASL exchange of an XSystem: the choice of mechanism, PLAIN and
// ANONYMOUS over one or several buffers, the reply XStream, token reading
// within the given length, and what never reaches the log.
#include "KVL_SASL_Mechanism.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KQLogging.h"
#include "KQLoggingState.h"
#include "KVL_SASL_anonymous.h"
#include "KVL_SASL_plain.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "OsFaults.h"
#include "TestFiles.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"

namespace {

using namespace std::string_literals;

const char kSaslUser[] = "u";
const char kSaslSecret[] = "p";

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

// ---- exchanges that end before the cluster is asked ------------------------

struct SaslExchangeRow {
  const char* name;
  std::vector<std::string> buffers;
  std::vector<int> statuses;  // one per buffer
};

// Test names show the row's name, not its bytes.
void PrintTo(const SaslExchangeRow& row, std::ostream* out) { *out << row.name; }

class SaslExchangeTest : public SaslTest, public ::testing::WithParamInterface<SaslExchangeRow> {};

TEST_P(SaslExchangeTest, AnswersEachBuffer) {
  const SaslExchangeRow& row = GetParam();
  ASSERT_EQ(row.buffers.size(), row.statuses.size());
  for (size_t i = 0; i < row.buffers.size(); ++i) {
    EXPECT_EQ(row.statuses[i], step(row.buffers[i])) << "buffer " << i;
  }
}

const std::string kSaslLongToken(KVL_SASL_Mechanism::kTextSize, 'n');

INSTANTIATE_TEST_SUITE_P(
    SaslRefusals, SaslExchangeTest,
    ::testing::Values(SaslExchangeRow{"OtherMechanism", {"CRAM-MD5\0u\0d"s}, {1028}},
                      SaslExchangeRow{"PlainNameNotExact", {"PLAINX\0\0u\0p"s}, {1028}},
                      SaslExchangeRow{"PlainAuthorizationIdentity", {"PLAIN\0admin\0u\0p"s}, {1028}},
                      SaslExchangeRow{"PlainEmptyUser", {"PLAIN\0\0\0p"s}, {1028}},
                      SaslExchangeRow{
                          "PlainLongAuthorizationIdentity", {"PLAIN\0"s + kSaslLongToken + "\0u\0p"s}, {1028}},
                      SaslExchangeRow{"PlainLongUser", {"PLAIN\0\0"s + kSaslLongToken + "\0p"s}, {1028}},
                      SaslExchangeRow{"PlainLongPassword", {"PLAIN\0\0u\0"s + kSaslLongToken}, {1028}},
                      SaslExchangeRow{"PlainTokenByToken", {"PLAIN\0"s, "\0"s, "u\0"s}, {1027, 1027, 1027}},
                      SaslExchangeRow{"PlainNotUTF8", {"PLAIN\0\0\xff\0p"s}, {1004}},
                      SaslExchangeRow{"PlainNameNotUTF8", {"PLAIN\xc3"s}, {1004}},
                      SaslExchangeRow{"AnonymousEmptyTrace", {"ANONYMOUS\0\0"s}, {1028}},
                      SaslExchangeRow{"AnonymousTraceLater", {"ANONYMOUS\0"s, "\0"s}, {1027, 1028}},
                      SaslExchangeRow{"AnonymousNotUTF8", {"ANONYMOUS\0\xc0\xaf"s}, {1004}},
                      SaslExchangeRow{"AnonymousNameNotExact", {"ANONYMOUSLY\0t"s}, {1028}},
                      // Before a connection there is no pool: the core would ignore the
                      // call, which must not read as success.
                      SaslExchangeRow{"PlainWithoutPool", {"PLAIN\0\0u\0p"s}, {1028}},
                      SaslExchangeRow{"AnonymousWithoutPool", {"ANONYMOUS\0t"s}, {1028}}),
    [](const ::testing::TestParamInfo<SaslExchangeRow>& info) { return std::string(info.param.name); });

}  // namespace
