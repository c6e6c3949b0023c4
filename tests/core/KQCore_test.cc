/*
 * Exercises KQCore's static settings. It checks the value each getter gives first, and that the
 * bounded setters refuse out-of-range values with a shared error code, a message and a trace
 * naming the value. It follows settings into the components that read them: the blob transactions,
 * KQUtils, KQStreams and ClusterCloud. It also covers cleanUp renewing the manager and factory,
 * application name and version, version strings, the test-mode banner, and setters racing with
 * readers on another thread.
 */
#include "KQCore.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClusterCloud.h"
#include "ConnectionManager.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQUtils.h"
#include "CoreSettings.h"
#include "LogCapture.h"
#include "TransactionFactory.h"
#include "ZADReadBlobTransaction.h"
#include "ZADWriteBlobTransaction.h"
#include "kqos.h"

namespace {

std::string take(char* text) {
  std::string result = text != nullptr ? text : "<none>";
  kq_free(text);
  return result;
}

using KQCoreTest = coretest::SettingsTest;

TEST_F(KQCoreTest, GettersAnswerTheDefaults) {
  // Each row pairs a getter with the value it answers before any setter runs. Values such as -1
  // and -2 are compared as plain numbers and not interpreted.
  struct Case {
    const char* name;
    int (*get)();
    int value;
  } cases[] = {
      {"retry count", KQCore::GetRetryCount, 6},
      {"retry sleep", KQCore::GetRetrySleep, -1},
      {"max connections", KQCore::GetMaxConnections, 100},
      {"non-availability", KQCore::GetClusterNonAvailTime, 600},
      {"node selection", KQCore::GetNodeSelection, 0},
      {"write packet size", KQCore::GetWritePacketSize, 16384},
      {"probe limit", KQCore::GetProbeTimeLimit, 60},
      {"attribute limit", KQCore::GetAttribLimit, 102400},
      {"embedded threshold", KQCore::GetEmbeddedDataThreshold, 0},
      {"open strategy", KQCore::GetOpenStrategy, 0},
      {"read strategy", KQCore::GetMulticlusterReadStrategy, 2},
      {"write strategy", KQCore::GetMulticlusterWriteStrategy, 0},
      {"delete strategy", KQCore::GetMulticlusterDeleteStrategy, 0},
      {"exists strategy", KQCore::GetMulticlusterExistsStrategy, 1},
      {"query strategy", KQCore::GetMulticlusterQueryStrategy, 1},
      {"read clusters", KQCore::GetMulticlusterReadClusters, 3},
      {"write clusters", KQCore::GetMulticlusterWriteClusters, 0},
      {"delete clusters", KQCore::GetMulticlusterDeleteClusters, 0},
      {"exists clusters", KQCore::GetMulticlusterExistsClusters, 3},
      {"query clusters", KQCore::GetMulticlusterQueryClusters, 3},
      {"udp timeout", KQCore::GetUDPTimeoutInMilliseconds, 1000},
      {"udp retries", KQCore::GetUDPRetries, 1},
      {"udp retry timeout", KQCore::GetUDPRetryTimeoutInMilliseconds, 4000},
      {"streaming mode", KQCore::GetStreamingMode, 0},
      {"reading calc mode", KQCore::GetReadingCalcMode, 0},
      {"tcp no delay", KQCore::GetSocketOptionTCPNoDelay, 1},
      {"debug mode", KQCore::GetSocketOptionDebugMode, -2},
      {"receive buffer", KQCore::GetSocketOptionReceiveBufferSize, -2},
      {"send buffer", KQCore::GetSocketOptionSendBufferSize, -2},
      {"tcp max rt", KQCore::GetSocketOptionTCPMaxRT, -2},
      {"tcp max seg", KQCore::GetSocketOptionTCPMaxSegSize, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, c.get()) << c.name;
  }
  // The on/off settings return unsigned char, so they need a table with their own function-pointer
  // type.
  struct Switch {
    const char* name;
    unsigned char (*get)();
    unsigned char value;
  } switches[] = {
      {"orig tag blob write", KQCore::isOrigTagBlobWrite, 0},
      {"cached input", KQCore::GetCachedInputIsEnabled, 0},
      {"connection pooling", KQCore::getConnectionPoolingValue, 1},
      {"invalid XML", KQCore::isReadOfInvalidXMLAllowed, 1},
      {"stream strict mode", KQCore::GetStreamStrictMode, 1},
      {"file truncation", KQCore::allowFileTruncation, 1},
      {"test mode", KQCore::isTestModeEnabled, 0},
  };
  for (const Switch& s : switches) {
    EXPECT_EQ(s.value, s.get()) << s.name;
  }
}

// Each bounded setter: the values just outside its range are refused with
// its message and trace line and leave the setting as it was; the bounds
// themselves are stored.
TEST_F(KQCoreTest, BoundedSettersRefuseOutsideTheirRange) {
  // A null message means the exception has no message at all, checked through GetMessage. A null
  // trace means the trace reads "No trace available".
  const char* kNoMessage = nullptr;
  const char* kNoTrace = nullptr;
  struct Case {
    void (*set)(int);
    int (*get)();
    int low;
    int high;
    const char* message;
    const char* trace;  // without the value
  } cases[] = {
      {KQCore::SetRetryCount, KQCore::GetRetryCount, 0, 99, "retrycount out of bounds", "KQCore.SetRetryCount"},
      {KQCore::SetRetrySleep, KQCore::GetRetrySleep, 0, 100000, "retrysleep out of bounds", "KQCore.SetRetrySleep"},
      {KQCore::SetMaxConnections, KQCore::GetMaxConnections, 0, 999, "maxconnections out of bounds",
       "KQCore.SetMaxConnections"},
      {KQCore::SetClusterNonAvailTime, KQCore::GetClusterNonAvailTime, 0, 36000, "inSleepSecs out of bounds",
       "KQCore.SetClusterNonAvailTime"},
      {KQCore::SetNodeSelection, KQCore::GetNodeSelection, 0, 1, "wrong node selection", "KQCore.setNodeSelection"},
      {KQCore::SetWritePacketSize, KQCore::GetWritePacketSize, 1024, 1048576, "write packet size out of bounds",
       "KQCore.SetWritePacketSize"},
      {KQCore::SetProbeTimeLimit, KQCore::GetProbeTimeLimit, 3, 60, "probe limit out of bounds",
       "KQCore.SetProbeTimeLimit"},
      {KQCore::SetAttribLimit, KQCore::GetAttribLimit, 0, 1048576, "Attribute Limit must be between 0 and 1048576",
       "KQCore::SetAttribLimit"},
      {KQCore::SetOpenStrategy, KQCore::GetOpenStrategy, 0, 1, "open strategy does not exist",
       "KQCore.SetOpenStrategy"},
      {KQCore::SetMulticlusterReadStrategy, KQCore::GetMulticlusterReadStrategy, 0, 2, "invalid multicluster strategy",
       kNoTrace},
      {KQCore::SetMulticlusterWriteStrategy, KQCore::GetMulticlusterWriteStrategy, 0, 2,
       "invalid multicluster strategy", kNoTrace},
      {KQCore::SetMulticlusterDeleteStrategy, KQCore::GetMulticlusterDeleteStrategy, 0, 2,
       "invalid multicluster strategy", kNoTrace},
      {KQCore::SetMulticlusterExistsStrategy, KQCore::GetMulticlusterExistsStrategy, 0, 2,
       "invalid multicluster strategy", kNoTrace},
      {KQCore::SetMulticlusterQueryStrategy, KQCore::GetMulticlusterQueryStrategy, 0, 2,
       "invalid multicluster strategy", kNoTrace},
      {KQCore::SetMulticlusterReadClusters, KQCore::GetMulticlusterReadClusters, 0, 3,
       "invalid multicluster cluster indicator", kNoTrace},
      {KQCore::SetMulticlusterWriteClusters, KQCore::GetMulticlusterWriteClusters, 0, 3,
       "invalid multicluster cluster indicator", kNoTrace},
      {KQCore::SetMulticlusterDeleteClusters, KQCore::GetMulticlusterDeleteClusters, 0, 3,
       "invalid multicluster cluster indicator", kNoTrace},
      {KQCore::SetMulticlusterExistsClusters, KQCore::GetMulticlusterExistsClusters, 0, 3,
       "invalid multicluster cluster indicator", kNoTrace},
      {KQCore::SetMulticlusterQueryClusters, KQCore::GetMulticlusterQueryClusters, 0, 3,
       "invalid multicluster cluster indicator", kNoTrace},
      {KQCore::SetUDPTimeoutInMilliseconds, KQCore::GetUDPTimeoutInMilliseconds, 0, INT_MAX,
       "Cannot set timeout less than 0 milliseconds.", "KQCore.SetUDPTimeoutInMilliseconds"},
      {KQCore::SetUDPRetries, KQCore::GetUDPRetries, 0, INT_MAX, "Cannot set retries less than 0.",
       "KQCore.SetUDPRetries"},
      {KQCore::SetUDPRetryTimeoutInMilliseconds, KQCore::GetUDPRetryTimeoutInMilliseconds, 0, INT_MAX,
       "Cannot set timeout less than 0 milliseconds.", "KQCore.UDPRetryTimeoutInMilliseconds"},
      {KQCore::SetStreamingMode, KQCore::GetStreamingMode, 0, 1, kNoMessage, "KQCore.SetStreamingMode"},
      {KQCore::SetReadingCalcMode, KQCore::GetReadingCalcMode, 0, 1, kNoMessage, "KQCore.SetReadingCalcMode"},
  };
  // Order matters here. Setting low and then high leaves the setting at high, so after each
  // refusal the getter must still answer high, which shows the refused value was not stored.
  for (const Case& c : cases) {
    // Rows without a trace are labelled by their message in failure output.
    std::string name = c.trace != nullptr ? c.trace : c.message;
    c.set(c.low);
    EXPECT_EQ(c.low, c.get()) << name;
    c.set(c.high);
    EXPECT_EQ(c.high, c.get()) << name;

    // Refused values are one below the lower bound and INT_MIN; for example, write packet size
    // refuses 1023 and INT_MIN. c.low - 1 cannot overflow because every low is 0 or more.
    std::vector<int> refused = {c.low - 1, INT_MIN};
    // For the UDP rows high is INT_MAX, and high + 1 would overflow, so no upper refusal is tried
    // there. The probe limit row, for example, adds 61.
    if (c.high != INT_MAX) {
      refused.push_back(c.high + 1);
    }
    for (int value : refused) {
      try {
        c.set(value);
        ADD_FAILURE() << name << " took " << value;
      } catch (KQOutOfBoundsException& e) {
        EXPECT_EQ(-10026, e.getErrorCode()) << name;
        if (c.message != nullptr) {
          EXPECT_EQ(c.message, take(e.GetMessageString())) << name;
        } else {
          EXPECT_EQ(nullptr, e.GetMessage()) << name;
        }
        // The expected trace is the row's trace with the refused value in parentheses, e.g.
        // "KQCore.SetProbeTimeLimit(61)".
        std::string trace = c.trace != nullptr ? std::string(c.trace) + "(" + std::to_string(value) + ")"
                                               : std::string("No trace available");
        EXPECT_EQ(trace, take(e.GetTraceString("|"))) << name;
      }
      EXPECT_EQ(c.high, c.get()) << name << " after refusing " << value;
    }
  }
}

// -1 is the default retry sleep, but it lies below the setter's lower bound of 0. So it cannot be
// restored through the setter, and the refusal leaves -1 in place.
TEST_F(KQCoreTest, RetrySleepCannotBeSetBackToTheGrowingDefault) {
  EXPECT_THROW(KQCore::SetRetrySleep(-1), KQOutOfBoundsException);
  EXPECT_EQ(-1, KQCore::GetRetrySleep());
}

// Value 1 lies inside the 0..2 strategy range, yet it is refused for writes and deletes, with no
// message. The read strategy accepts the same value, so the refusal depends on the operation.
TEST_F(KQCoreTest, CloudRefusesFailoverForWritesAndDeletesWithoutAMessage) {
  for (void (*set)(int) : {KQCore::SetMulticlusterWriteStrategy, KQCore::SetMulticlusterDeleteStrategy}) {
    try {
      set(1);
      ADD_FAILURE() << "failover accepted";
    } catch (KQOutOfBoundsException& e) {
      EXPECT_EQ(nullptr, e.GetMessage());
    }
  }
  EXPECT_EQ(0, KQCore::GetMulticlusterWriteStrategy());
  EXPECT_EQ(0, KQCore::GetMulticlusterDeleteStrategy());
  KQCore::SetMulticlusterReadStrategy(1);
  EXPECT_EQ(1, KQCore::GetMulticlusterReadStrategy());
}

// The threshold is checked against the attribute limit only when the threshold itself is set.
// Lowering the limit to 1000 later leaves 102400 stored, while ClusterCloud's embed limit follows
// the attribute limit.
TEST_F(KQCoreTest, ThresholdIsBoundedByTheAttributeLimitAtTheTime) {
  KQCore::SetEmbeddedDataThreshold(102400);
  EXPECT_EQ(102400, KQCore::GetEmbeddedDataThreshold());
  KQCore::SetAttribLimit(1000);
  EXPECT_EQ(102400, KQCore::GetEmbeddedDataThreshold());
  EXPECT_EQ(1000, ClusterCloud::GetMaxAllowableSizeToEmbed());

  struct Case {
    int value;
    const char* message;
  } cases[] = {
      {2000, "Cannot set threshold greater than attribute size limit of 1000 bytes."},
      {-1, "Cannot set threshold less than attribute size of 0 bytes."},
      {INT_MIN, "Cannot set threshold less than attribute size of 0 bytes."},
  };
  // 2000 exceeds the current 1000-byte limit, and that message quotes the limit. Negatives, down
  // to INT_MIN, get the lower-bound message, and none of them changes the stored 102400.
  for (const Case& c : cases) {
    try {
      KQCore::SetEmbeddedDataThreshold(c.value);
      ADD_FAILURE() << "took " << c.value;
    } catch (KQOutOfBoundsException& e) {
      EXPECT_EQ(c.message, take(e.GetMessageString()));
      EXPECT_EQ("KQCore.SetEmbeddedDataThreshold(" + std::to_string(c.value) + ")", take(e.GetTraceString("|")));
    }
  }
  EXPECT_EQ(102400, KQCore::GetEmbeddedDataThreshold());
  // A value equal to the limit is accepted, so the upper check is inclusive.
  KQCore::SetEmbeddedDataThreshold(1000);
  EXPECT_EQ(1000, KQCore::GetEmbeddedDataThreshold());
}

// The KQCore setters write into the atomics the blob transactions read, so a change reaches them
// with no further call.
TEST_F(KQCoreTest, ModeSwitchesReachTheTransactions) {
  KQCore::SetStreamingMode(1);
  EXPECT_EQ(1, ZADWriteBlobTransaction::sClientCalcModeDisabled.load());
  KQCore::SetReadingCalcMode(1);
  EXPECT_EQ(1, ZADReadBlobTransaction::sReadingCalcMode.load());
  KQCore::SetWritePacketSize(4096);
  EXPECT_EQ(4096, ZADWriteBlobTransaction::sWritePacketSize.load());
}

// These setters accept any value. The orig-tag and invalid-XML switches turn a non-zero value into
// 1, while cached input keeps 5 as given. The XML switch is also what KQUtils reports, and the
// stream switches are what KQStreams reports.
TEST_F(KQCoreTest, SwitchesTakeAnyValue) {
  KQCore::SetOrigTagBlobWrite(7);
  EXPECT_EQ(1, KQCore::isOrigTagBlobWrite());
  KQCore::SetCachedInputIsEnabled(5);
  EXPECT_EQ(5, KQCore::GetCachedInputIsEnabled());
  KQCore::setConnectionPooling(0);
  EXPECT_EQ(0, KQCore::getConnectionPoolingValue());

  KQCore::SetAllowReadOfInvalidXML(0);
  EXPECT_EQ(0, KQCore::isReadOfInvalidXMLAllowed());
  EXPECT_EQ(0, KQUtils::isReadOfInvalidXMLAllowed());
  KQCore::SetAllowReadOfInvalidXML(9);
  EXPECT_EQ(1, KQCore::isReadOfInvalidXMLAllowed());
  EXPECT_EQ(1, KQUtils::isReadOfInvalidXMLAllowed());

  KQCore::SetStreamStrictMode(0);
  EXPECT_EQ(0, KQStreams::getStreamStrictMode());
  KQCore::setAllowFileTruncation(0);
  EXPECT_EQ(0, KQStreams::allowFileTruncation());
}

// Socket options are the ones KQUtils holds. TCP no-delay takes only 0 or 1, and a refused 2
// leaves the earlier 0.
TEST_F(KQCoreTest, SocketOptionsAreTheUtilitiesOnes) {
  KQCore::SetSocketOptionTCPNoDelay(0);
  EXPECT_EQ(0, KQUtils::GetSocketOptionTCPNoDelay());
  EXPECT_THROW(KQCore::SetSocketOptionTCPNoDelay(2), KQOutOfBoundsException);
  EXPECT_EQ(0, KQCore::GetSocketOptionTCPNoDelay());
}

// cleanUp restores the default settings and replaces the ConnectionManager and TransactionFactory
// singletons. Handles taken before it stay alive and keep their old state, such as the manager's
// 50 connections.
TEST_F(KQCoreTest, CleanUpBringsBackAFreshManagerAndFactory) {
  KQCore::SetMaxConnections(50);
  std::shared_ptr<TransactionFactory> factory = TransactionFactory::GetInstance();
  std::shared_ptr<ConnectionManager> manager = ConnectionManager::GetInstance();

  KQCore::cleanUp();

  EXPECT_EQ(100, KQCore::GetMaxConnections());
  EXPECT_NE(manager, ConnectionManager::GetInstance());
  EXPECT_NE(factory, TransactionFactory::GetInstance());
  // What callers still hold stays usable.
  EXPECT_EQ(50, manager->getMaxConnections());
}

// The first GetApplicationVersion only shows the call works with nothing registered. A null
// version after "2.5" leaves "2.5" in place.
TEST_F(KQCoreTest, ApplicationVersionIsWhatWasRegistered) {
  KQStringBuffer version("kept");
  KQCore::GetApplicationVersion(version);
  KQCore::SetApplicationVersion("2.5");
  KQCore::SetApplicationVersion(nullptr);
  KQCore::GetApplicationVersion(version);
  EXPECT_STREQ("2.5", version.toStringConst());
}

// In a process of its own (the threadsafe death-test style starts the test
// program afresh), where no name has been registered yet.
TEST_F(KQCoreTest, UnregisteredApplicationNameIsTheProgramsAndStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports only through its exit code. It exits 0 only if the default name equals the
  // program name from kq_GetAppName, stays so after a null name, and changes once a real name is
  // set.
  EXPECT_EXIT(
      {
        char program[256];
        bool ok = kq_GetAppName(program, sizeof program) != 0;
        KQStringBuffer name;
        KQCore::GetApplicationName(name);
        ok = ok && name.strcmp(program) == 0;
        KQCore::SetApplicationName(nullptr);
        KQCore::GetApplicationName(name);
        ok = ok && name.strcmp(program) == 0;
        KQCore::SetApplicationName("registered");
        KQCore::GetApplicationName(name);
        ok = ok && name.strcmp("registered") == 0;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(KQCoreTest, VersionDllWritesNoMoreThanItsBuffer) {
  char buffer[32];
  // Pre-filling with 'X' makes any byte written at or past kVersionDLLSize visible.
  memset(buffer, 'X', sizeof buffer);
  KQCore::GetVersionDLL("KQLibrary", buffer);
  EXPECT_STREQ("4.0.710", buffer);
  for (size_t i = KQCore::kVersionDLLSize; i < sizeof buffer; ++i) {
    EXPECT_EQ('X', buffer[i]) << "byte " << i;
  }
  // Null name and buffer are passed only to show the call returns without touching memory.
  KQCore::GetVersionDLL(nullptr, nullptr);
}

TEST_F(KQCoreTest, ComponentVersions) {
  KQStringBuffer version;
  KQCore::GetComponentVersion(1, version);
  EXPECT_STREQ("4.0.710", version.toStringConst());
  KQCore::GetComponentVersion(3, version);
  EXPECT_STREQ("---", version.toStringConst());

  // Only components 1 and 3 are known. Each other value is a parameter error, with the component
  // in the trace.
  for (int component : {0, 2, 4, -1}) {
    try {
      KQCore::GetComponentVersion(component, version);
      ADD_FAILURE() << "component " << component;
    } catch (KQParameterException& e) {
      EXPECT_EQ(-10006, e.getErrorCode());
      EXPECT_EQ("Unknown component", take(e.GetMessageString()));
      EXPECT_EQ("KQCore.GetComponentVersion(" + std::to_string(component) + ")", take(e.GetTraceString("|")));
    }
  }
}

TEST_F(KQCoreTest, TestModeIsStoredAsGivenAndAnnounced) {
  LogCapture log;
  // Setting 2 and then 0 produces a single banner line in the log.
  KQCore::setTestMode(2);
  KQCore::setTestMode(0);
  log.stop();
  EXPECT_EQ(std::vector<std::string>{"**** TEST MODE ENABLED : Not for commerical use! ****"}, log.all());

  KQCore::setTestMode(2);
  // The value is stored as given, so 2 is not turned into 1.
  EXPECT_EQ(2, KQCore::isTestModeEnabled());
}

// Options are set while operations read them (the sanitizer build watches
// for races).
TEST_F(KQCoreTest, SettingsChangeWhileOthersReadThem) {
  // The reader counts any value outside the pair the writer alternates between. Because it starts
  // before the first write, it may also see the defaults 1000 and 16384, which are in those pairs.
  std::atomic<bool> running{true};
  std::atomic<int> wrongReads{0};
  std::thread reader([&] {
    while (running.load()) {
      int timeout = KQCore::GetUDPTimeoutInMilliseconds();
      int size = KQCore::GetWritePacketSize();
      unsigned char pooling = KQCore::getConnectionPoolingValue();
      if ((timeout != 1000 && timeout != 2000) || (size != 16384 && size != 4096) || pooling > 1) {
        ++wrongReads;
      }
      KQCore::GetMaxConnections();
    }
  });
  // Each pass flips the three settings. Max connections runs over 0..998 through i % 999, staying
  // inside its 0..999 bound.
  for (int i = 0; i < 1000; ++i) {
    KQCore::SetUDPTimeoutInMilliseconds(i % 2 == 0 ? 2000 : 1000);
    KQCore::SetWritePacketSize(i % 2 == 0 ? 4096 : 16384);
    KQCore::setConnectionPooling(i % 2 == 0 ? 0 : 1);
    KQCore::SetMaxConnections(i % 999);
  }
  running = false;
  reader.join();
  // A torn or out-of-range read would raise wrongReads. The GetMaxConnections call only adds
  // reading during writes.
  EXPECT_EQ(0, wrongReads.load());
}

}  // namespace
