// A query job as an application runs one, through the stand-in XAM library
// on the embedded cluster: XSets committed, an XSet given the job's command
// fields and submitted, and its results read back as XUIDs that open.
#include <gtest/gtest.h>
#include <stdint.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ThreadWaits.h"
#include "VimXSystemFixture.h"

namespace {

const char kQueryProfile[] = "qry";
const char kQueryJobSecret[] = "Qry4Secret";
const size_t kQueryJobXuidSize = 80;
const char kQueryJobCommandField[] = "org.snia.xam.job.command";
const char kQueryCommandField[] = "xam.job.query.command";
const char kQueryResultsField[] = "xam.job.query.results";
const char kQueryResultsCountField[] = "xam.job.query.results.count";

class VimQueryJobTest : public VimXSystemTest {
protected:
  void SetUp() override {
    VimXSystemTest::SetUp();
    ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  }

  std::string committed(const char* kind, int64_t number) {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    EXPECT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.kind", 1, kind));
    EXPECT_EQ(0, vim->VIM_XSet_CreateInt(xset, "app.number", 1, number));
    char xuid[kQueryJobXuidSize] = {};
    EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    return std::string(xuid, sizeof xuid);
  }

  // A query job of the command, submitted.
  int64_t submitted(const std::string& command) {
    int64_t job = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &job));
    EXPECT_EQ(0, vim->VIM_XSet_CreateString(job, kQueryJobCommandField, 0, "xam.job.query"));
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_CreateXStream(job, kQueryCommandField, 0, "text/plain", &stream));
    int64_t count = 0;
    EXPECT_EQ(0, vim->VIM_XStream_Write(stream, command.data(), static_cast<int64_t>(command.size()), &count));
    EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    EXPECT_EQ(0, vim->VIM_XSet_SubmitJob(job));
    return job;
  }

  // The XUIDs in the job's results, read asking for one more than `most`.
  std::vector<std::string> results(int64_t job, size_t most) {
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenXStream(job, kQueryResultsField, "readonly", &stream));
    std::string bytes((most + 1) * kQueryJobXuidSize, '\0');
    int64_t read = 0;
    EXPECT_EQ(0, vim->VIM_XStream_Read(stream, &bytes[0], static_cast<int64_t>(bytes.size()), &read));
    EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    EXPECT_EQ(0, read % static_cast<int64_t>(kQueryJobXuidSize));
    std::vector<std::string> xuids;
    for (size_t at = 0; at + kQueryJobXuidSize <= static_cast<size_t>(read); at += kQueryJobXuidSize) {
      xuids.push_back(bytes.substr(at, kQueryJobXuidSize));
    }
    return xuids;
  }

  // Waits until the job has written count results and made its command
  // writable again, which it does last; false at the hang limit.
  bool jobFinishes(int64_t job, int64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    for (;;) {
      int64_t written = -1;
      unsigned char readOnly = 1;
      if (vim->VIM_XSet_GetInt(job, kQueryResultsCountField, &written) == 0 && written == count &&
          vim->VIM_XSet_GetFieldReadOnly(job, kQueryCommandField, &readOnly) == 0 && readOnly == 0) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }

  VimEmbeddedCluster mCluster{"qdn-queryjob", kQueryProfile, kQueryJobSecret};
};

TEST_F(VimQueryJobTest, ASubmittedQueryReturnsTheXUIDsOfTheMatchingXSets) {
  const std::string first = committed("report", 3);
  committed("invoice", 5);
  const std::string third = committed("report", 8);

  const int64_t job = submitted("select \".xset.xuid\" where \"app.kind\" = 'report' and \"app.number\" > 1");
  ASSERT_TRUE(jobFinishes(job, 2));
  const std::vector<std::string> xuids = results(job, 2);
  ASSERT_EQ(2u, xuids.size());
  const std::set<std::string> found(xuids.begin(), xuids.end());
  EXPECT_EQ((std::set<std::string>{first, third}), found);
  for (const std::string& xuid : found) {
    int64_t opened = 0;
    ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &opened));
    char kind[512] = {};
    EXPECT_EQ(0, vim->VIM_XSet_GetString(opened, "app.kind", kind));
    EXPECT_STREQ("report", kind);
    EXPECT_EQ(0, vim->VIM_XSet_Close(opened));
  }
  unsigned char readOnly = 0;
  EXPECT_EQ(0, vim->VIM_XSet_GetFieldReadOnly(job, kQueryResultsField, &readOnly));
  EXPECT_EQ(1, readOnly) << "the application cannot change the results";
  EXPECT_EQ(0, vim->VIM_XSet_Close(job));
}

// An embedded cluster that answers a query a few clips of its index at a
// time: a job over more XSets than a page holds finds every one of them.
class VimPagedQueryJobTest : public VimQueryJobTest {
protected:
  static constexpr int kXSets = 5;  // two clips each: three pages and a bit
  testsupport::ScopedEnv mPage{"QDN_CLUSTER_QUERY_PAGE_SIZE", "3"};
};

TEST_F(VimPagedQueryJobTest, AJobOverMoreXSetsThanAPageHoldsFindsEveryOne) {
  std::set<std::string> reports;
  for (int i = 0; i < kXSets; ++i) reports.insert(committed("report", i));
  const int64_t job = submitted("select \".xset.xuid\" where \"app.kind\" = 'report'");
  ASSERT_TRUE(jobFinishes(job, kXSets));
  const std::vector<std::string> xuids = results(job, kXSets);
  EXPECT_EQ(static_cast<size_t>(kXSets), xuids.size()) << "each once";
  EXPECT_EQ(reports, std::set<std::string>(xuids.begin(), xuids.end()));
  EXPECT_EQ(0, vim->VIM_XSet_Close(job));
}

}  // namespace
