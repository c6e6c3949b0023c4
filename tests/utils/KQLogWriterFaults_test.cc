// The log writers on a full disk, made full through libKQUtils's own copy of
// the OS layer: the log files already written stay as they are, the program
// goes on, and logging resumes when the disk has room again.
#include "KQLogTab.h"
#include "KQLogXML.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KQException.h"
#include "KQLoggingState.h"
#include "LogTestSupport.h"
#include "OsFaults.h"

using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

const size_t kRoomAgain = 1 << 20;
const int kMessagesOnAFullDisk = 200;

class LogWriterFaultsTest : public ::testing::TestWithParam<int> {
protected:
  // An appending writer of KQLog.txt, 1 KB at most, with one overflow file.
  std::unique_ptr<KQLoggingState> makeState() {
    std::unique_ptr<KQLoggingState> state(new KQLoggingState());
    state->setPath(mDir.path("KQLog.txt").c_str());
    state->setFormat(GetParam());
    state->setLevel(KQLogging::LEVEL_DBG_PLUS);
    state->setComponents(KQLogging::ALL);
    state->setMaxSizeInKb(1);
    state->setMaxOverflows(1);
    state->setAppend(1);
    state->setKeepExisting(0);
    return state;
  }

  logtest::CleanLogEnvironment mEnvironment;
  logtest::TempDir mDir;
};

std::unique_ptr<KQLogBasic> makeWriter(KQLoggingState* state) {
  if (state->getLogOptions().format == KQLogging::FORMAT_XML) return std::unique_ptr<KQLogBasic>(new KQLogXML(state));
  return std::unique_ptr<KQLogBasic>(new KQLogTab(state));
}

// Messages that never reach the disk are not counted toward the size limit:
// counting them would roll the real logs over into oblivion, each rollover
// deleting the oldest file for the sake of lines that were never written.
TEST_P(LogWriterFaultsTest, AFullDiskNeverRollsTheOldLogsAway) {
  const std::string older(300, 'o');
  const std::string old = std::string(900, 'x') + "\n";
  logtest::writeFile(mDir.path("KQLog_ovr1.txt"), older);
  logtest::writeFile(mDir.path("KQLog.txt"), old);
  auto state = makeState();

  // The XML writer starts a new document; the TAB writer appends.
  const std::string kept = GetParam() == KQLogging::FORMAT_TAB ? old : std::string();
  OsFaultScript script;
  script.diskSpace(0);
  StOsFaults faults(KQUtils_setOsTestHooks, script);
  {
    std::unique_ptr<KQLogBasic> writer = makeWriter(state.get());
    for (int i = 0; i < kMessagesOnAFullDisk; ++i) {
      EXPECT_NO_THROW(writer->log(KQLogging::LEVEL_LOG, KQLogging::API, "message %d on a full disk", i));
    }
    EXPECT_EQ(older, logtest::readFile(mDir.path("KQLog_ovr1.txt")));
    EXPECT_EQ(kept, logtest::readFile(mDir.path("KQLog.txt")));

    script.diskSpace(kRoomAgain);
    writer->log(KQLogging::LEVEL_LOG, KQLogging::API, "room again");
  }
  EXPECT_EQ((std::vector<std::string>{"KQLog.txt", "KQLog_ovr1.txt"}), mDir.files());
  EXPECT_EQ(older, logtest::readFile(mDir.path("KQLog_ovr1.txt")));
  const std::string log = logtest::readFile(mDir.path("KQLog.txt"));
  EXPECT_EQ(kept, log.substr(0, kept.size()));
  EXPECT_NE(std::string::npos, log.find("room again", kept.size()));
}

// Opening the next log at rollover fails: the writer reports it, and the file
// it rolled over keeps what was written.
TEST_P(LogWriterFaultsTest, ALogThatCannotBeReopenedAtRolloverIsReported) {
  auto state = makeState();
  std::unique_ptr<KQLogBasic> writer = makeWriter(state.get());
  OsFaultScript script;
  script.from(OsCall::fopen, 0, OsFault::fail(ENOSPC));
  StOsFaults faults(KQUtils_setOsTestHooks, script);
  int thrownAt = -1;
  for (int i = 0; i < kMessagesOnAFullDisk && thrownAt < 0; ++i) {
    try {
      writer->log(KQLogging::LEVEL_LOG, KQLogging::API, "message %d", i);
    } catch (KQFileSystemException&) {
      thrownAt = i;
    }
  }
  ASSERT_GT(thrownAt, 0);
  EXPECT_FALSE(writer->hasLogFile());
  EXPECT_EQ(1u, script.faulted(OsCall::fopen));
  const std::string rolled = logtest::readFile(mDir.path("KQLog_ovr1.txt"));
  EXPECT_NE(std::string::npos, rolled.find("message 0"));
  EXPECT_NE(std::string::npos, rolled.find("message " + std::to_string(thrownAt - 1)));
}

INSTANTIATE_TEST_SUITE_P(Formats, LogWriterFaultsTest, ::testing::Values(KQLogging::FORMAT_TAB, KQLogging::FORMAT_XML),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == KQLogging::FORMAT_XML ? std::string("Xml") : std::string("Tab");
                         });

}  // namespace
