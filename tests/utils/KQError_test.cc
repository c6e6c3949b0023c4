// Error-code tables and the per-thread last error.
#include "KQError.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "KQException.h"
#include "KQStringBuffer.h"

namespace {

// Expected texts for one code; the lookups are compared against them row by row.
struct TableRow {
  short code;
  const char* name;     // null: the code has no name
  const char* message;  // null: the code has no message
};

// Named codes, retired codes that keep a message but have no name (-10008, -10035), a code with
// neither text (-10028), and a retired code that keeps its name (-10037).
const TableRow kTableRows[] = {
    {0, "ENOERR", "no error"},
    {12, "ENOMEM", "Out of memory"},
    {-10001, "KQ_INVALID_NAME", "The name is not valid XML"},
    {-10006, "KQ_PARAM_ERR", "Wrong parameter detected"},
    {-10008, nullptr, "SDK 2.0: no longer used"},
    {-10035, nullptr, "SDK 2.0: no longer used"},
    {-10024, "KQ_UNEXPECTEDTAG_ERR", "We expected either a 'file' or 'folder' tag"},
    {-10028, nullptr, nullptr},
    {-10037, "KQ_PROBEPACKET_ERR", "SDK 2.0: no longer used"},
    {-10045, "KQ_STREAM_BYTECOUNT_MISMATCH_ERR", "Detected a mismatch in the generic stream bytecount"},
    {-10101, "KQ_SOCKET_ERR", "Error on network socket"},
    {-10168, "KQ_HOLD_VETO_ERR", "Operation failed: Object under hold."},
    {-10201, "KQ_OPERATION_REQUIRES_MARK", "The application requires marker support but stream does not provide it"},
    {-10215, "KQ_UNABLE_TO_GET_LAST_ERROR", "There was an error with the error reporting system"},
    {-10219, "KQ_REDIRECTED_ERR",
     "Can\xEF\xBF\xBD"
     "t continue current operation because server issued a valid redirect but it could not be honored."},
    {-10222, "KQ_INVALID_FEDERATION_ERR", "The federation being used does not have any active members."},
    // Unknown codes, at the edges of each group and of the 16-bit range.
    {1, nullptr, nullptr},
    {-10046, nullptr, nullptr},
    {-10100, nullptr, nullptr},
    {-10169, nullptr, nullptr},
    {-10223, nullptr, nullptr},
    {SHRT_MIN, nullptr, nullptr},
    {SHRT_MAX, nullptr, nullptr},
};

// Null expected means the lookup must return null. Otherwise a null result ends the row at the
// ASSERT, before EXPECT_STREQ reads it.
void expectText(const char* expected, const char* actual, short code) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << "code " << code;
  } else {
    ASSERT_NE(actual, nullptr) << "code " << code;
    EXPECT_STREQ(expected, actual) << "code " << code;
  }
}

TEST(KQErrorTables, NamesAndMessagesOfSampleCodes) {
  for (const TableRow& row : kTableRows) {
    expectText(row.name, KQError::GetErrorString(row.code), row.code);
    expectText(row.message, KQError::GetMessageString(row.code), row.code);
  }
}

TEST(KQErrorTables, EnumeratorsMatchTheirNames) {
  EXPECT_STREQ(KQError::GetErrorString(KQ_PARAM_ERR), "KQ_PARAM_ERR");
  EXPECT_EQ(KQ_FILESYS_ERR, -10027);
  EXPECT_EQ(KQ_UNABLE_TO_GET_LAST_ERROR, -10215);
  EXPECT_EQ(KQ_INVALID_FEDERATION_ERR, -10222);
}

// Guards the tables as a whole: 83 names and 89 messages, every name unique,
// and no name without a message.
TEST(KQErrorTables, CoverEveryDocumentedCodeOnce) {
  int names = 0;
  int messages = 0;
  std::set<std::string> seen;
  // The counter is an int, so the loop can step past SHRT_MAX and stop; a short counter would wrap
  // around and never end.
  for (int code = SHRT_MIN; code <= SHRT_MAX; ++code) {
    const char* name = KQError::GetErrorString(static_cast<short>(code));
    const char* message = KQError::GetMessageString(static_cast<short>(code));
    if (message != nullptr) {
      ++messages;
      // A message, when present, is never empty.
      EXPECT_GT(std::string(message).size(), 0u) << code;
    }
    if (name != nullptr) {
      ++names;
      EXPECT_NE(message, nullptr) << code;
      EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
    }
  }
  EXPECT_EQ(names, 83);
  EXPECT_EQ(messages, 89);
}

// Each test leaves the calling thread without a last error.
class KQLastError : public ::testing::Test {
protected:
  // Initialise must report non-zero before any record is set.
  void SetUp() override { ASSERT_NE(KQError::Initialise(), 0); }
  // Leaves no last error for the next test on this thread.
  void TearDown() override { KQError::ClearError(); }

  // The record after e was thrown, caught and recorded as the internal API
  // does; never null. The thrown copy carries its branch's error class.
  template <typename Exception>
  static KQErrorInfo& record(const Exception& e) {
    try {
      throw e;
    } catch (KQException& caught) {
      KQError::SetError(caught);
    }
    KQErrorInfo* info = KQError::GetErrorInfo();
    EXPECT_NE(info, nullptr);
    // Returned only when GetErrorInfo gives null, so the failed EXPECT is reported without
    // dereferencing null.
    static KQErrorInfo empty = {};
    return info != nullptr ? *info : empty;
  }
};

TEST_F(KQLastError, ExceptionWithoutMessageTakesTheTableTexts) {
  // 22 is stored as the system error; the message and name come from the table entry for -10006.
  KQParameterException e(22);
  KQErrorInfo& info = record(e);
  EXPECT_EQ(info.errorCode, -10006);
  EXPECT_EQ(info.systemError, 22);
  EXPECT_STREQ(info.message, "Wrong parameter detected");
  EXPECT_STREQ(info.errorName, "KQ_PARAM_ERR");
  EXPECT_STREQ(info.trace, "No trace available");
  EXPECT_EQ(info.errorClass, KQException::kErrorClassClient);
}

TEST_F(KQLastError, CodeWithoutTableEntriesIsNamedByNumber) {
  struct Case {
    int code;
    const char* message;
  };
  const Case cases[] = {
      {-12345, "error=-12345"},
      {-10028, "error=-10028"},
      // Outside 16 bits: must not borrow the texts of -10001 (its low 16 bits).
      {-10001 - 65536, "error=-75537"},
  };
  for (const Case& c : cases) {
    KQGenericException e(c.code);
    KQErrorInfo& info = record(e);
    EXPECT_EQ(info.errorCode, c.code);
    // A generic exception built from a code alone records -1 as its system error.
    EXPECT_EQ(info.systemError, -1);
    EXPECT_STREQ(info.message, c.message);
    EXPECT_STREQ(info.errorName, "-----");
    EXPECT_EQ(info.errorClass, KQException::kErrorClassNone);
  }
}

TEST_F(KQLastError, RetiredCodeKeepsItsMessageButHasNoName) {
  KQGenericException e(-10008);
  KQErrorInfo& info = record(e);
  EXPECT_STREQ(info.message, "SDK 2.0: no longer used");
  EXPECT_STREQ(info.errorName, "-----");
}

TEST_F(KQLastError, MessageTraceAndTransactionIdAreRecorded) {
  KQServerErrorException e(7);
  // The '%' is passed through "%s", so it reaches the message as text and is not read as a format.
  e.SetMessage("%s", "disk 100% full");
  e.addTrace("Cluster::writeBlob(%s)", "a");
  // Traces are joined with '<' in the order they were added.
  e.addTrace("ClusterCloud::writeBlob(-)");
  KQStringBuffer id("T-42");
  // The transaction id is appended to the message as (transid='T-42').
  e.SetTransID(id);
  KQErrorInfo& info = record(e);
  EXPECT_EQ(info.errorCode, -10005);
  EXPECT_EQ(info.systemError, 7);
  EXPECT_STREQ(info.message, "disk 100% full (transid='T-42')");
  EXPECT_STREQ(info.trace, "Cluster::writeBlob(a)<ClusterCloud::writeBlob(-)");
  EXPECT_STREQ(info.errorName, "KQ_SERVER_ERR");
  EXPECT_EQ(info.errorClass, KQException::kErrorClassServer);
}

TEST_F(KQLastError, TransactionIdFollowsTheTableMessage) {
  KQSocketException e(104);
  KQStringBuffer id("abc");
  e.SetTransID(id);
  KQErrorInfo& info = record(e);
  EXPECT_STREQ(info.message, "Error on network socket (transid='abc')");
  EXPECT_EQ(info.errorClass, KQException::kErrorClassNetwork);
}

TEST_F(KQLastError, SetErrorReplacesTheRecordInPlace) {
  KQParameterException first(1);
  first.SetMessage("%s", "first");
  // Keeps the address of this thread's record to show that the second SetError writes into the
  // same one.
  KQErrorInfo* before = &record(first);
  KQSocketException second(2);
  KQErrorInfo& info = record(second);
  EXPECT_EQ(&info, before);
  EXPECT_EQ(info.errorCode, -10101);
  EXPECT_EQ(info.systemError, 2);
  // second has no message of its own, so the table text replaces "first" completely.
  EXPECT_STREQ(info.message, "Error on network socket");
  EXPECT_STREQ(info.errorName, "KQ_SOCKET_ERR");
}

TEST_F(KQLastError, ClearErrorZeroesTheRecordAndKeepsIt) {
  KQServerErrorException e(5);
  e.addTrace("x");
  KQErrorInfo* before = &record(e);
  // Every field is zeroed and the pointers set to null, but the thread keeps the same record.
  KQError::ClearError();
  KQErrorInfo* after = KQError::GetErrorInfo();
  ASSERT_EQ(after, before);
  EXPECT_EQ(after->errorCode, 0);
  EXPECT_EQ(after->systemError, 0);
  EXPECT_EQ(after->trace, nullptr);
  EXPECT_EQ(after->message, nullptr);
  EXPECT_EQ(after->errorName, nullptr);
  EXPECT_EQ(after->errorClass, 0);
}

TEST(KQLastErrorThreads, NewThreadHasNoRecordAndClearingItIsHarmless) {
  bool hasRecord = true;
  std::thread t([&hasRecord] {
    // On a thread that never set an error, ClearError does not create a record.
    KQError::ClearError();
    hasRecord = KQError::GetErrorInfo() != nullptr;
  });
  t.join();
  EXPECT_FALSE(hasRecord);
}

// Both threads record their error before either reads, so a shared record
// would show the other thread's error. Records of ended threads are freed by
// the key's destructor (the sanitizer build reports a leak otherwise).
TEST(KQLastErrorThreads, EachThreadReadsItsOwnRecord) {
  std::mutex mutex;
  std::condition_variable bothSet;
  int setCount = 0;
  struct Seen {
    int code = 0;
    std::string message;
    std::string name;
    const KQErrorInfo* record = nullptr;
  } seen[2];

  // Each worker records its own error, waits until both have recorded, and only then reads, so the
  // reads overlap the other thread's write.
  auto worker = [&](int index) {
    if (index == 0) {
      KQParameterException e(0);
      KQError::SetError(e);
    } else {
      KQServerErrorException e(0);
      e.SetMessage("%s", "server says no");
      KQError::SetError(e);
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++setCount;
      bothSet.notify_all();
      // The predicate covers a notification sent before this thread starts waiting.
      bothSet.wait(lock, [&] { return setCount == 2; });
    }
    const KQErrorInfo* info = KQError::GetErrorInfo();
    if (info != nullptr) {
      // The texts are copied into std::string because the record is freed when its thread ends;
      // record is kept only to compare addresses.
      seen[index] = {info->errorCode, info->message ? info->message : "", info->errorName ? info->errorName : "", info};
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1);
  first.join();
  second.join();

  EXPECT_EQ(seen[0].code, -10006);
  EXPECT_EQ(seen[0].message, "Wrong parameter detected");
  EXPECT_EQ(seen[0].name, "KQ_PARAM_ERR");
  EXPECT_EQ(seen[1].code, -10005);
  EXPECT_EQ(seen[1].message, "server says no");
  EXPECT_EQ(seen[1].name, "KQ_SERVER_ERR");
  // Two distinct records, one per thread.
  EXPECT_NE(seen[0].record, seen[1].record);
}

}  // namespace
