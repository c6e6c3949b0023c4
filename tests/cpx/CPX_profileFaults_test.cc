// The profile file under failing system calls and exhausted memory, made to
// fail through the module's own copy of the OS layer: the writer retries what
// may be retried, and a write that cannot finish leaves the old file whole
// and no temporary file behind.
#include <functional>
#include <string>
#include <vector>

#include "CpxTestSupport.h"
#include "OsFaults.h"

using cpxtest::CpxModule;
using cpxtest::ScopedEnv;
using cpxtest::ScopedProfile;
using cpxtest::TempDir;
using testsupport::OsCall;
using testsupport::OsFault;
using testsupport::OsFaultScript;
using testsupport::StOsFaults;

namespace {

// This is the file each case starts from. After a failed write, the file is compared to it byte
// for byte, so a change to the writer's output format must be mirrored in both texts.
const char kOldFile[] =
    "<zuv version=\"3.2.98\">\n"
    "\t<defaultkey name=\"admin\">\n"
    "\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
    "\t\t\t\"c2VjcmV0\"\n"
    "\t\t</credential>\n"
    "\t</defaultkey>\n"
    "</zuv>\n";

// kOldFile after the default key was renamed "root".
const char kNewFile[] =
    "<zuv version=\"3.2.98\">\n"
    "\t<defaultkey name=\"root\">\n"
    "\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
    "\t\t\t\"c2VjcmV0\"\n"
    "\t\t</credential>\n"
    "\t</defaultkey>\n"
    "</zuv>\n";

// After a successful write, the profile file must be readable and writable by its owner only; the
// test masks the mode with perms::all before comparing.
const std::filesystem::perms kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

class CPX_profileFaultsTest : public ::testing::Test {
protected:
  // The shared module is used, and ORVALA_ZUV_LOCATION is cleared for the whole lifetime of each
  // test.
  CPX_profileFaultsTest() : mCpx(CpxModule::shared()), mNoLocation("ORVALA_ZUV_LOCATION", nullptr) {}

  void SetUp() override {
    // A module built without the OS test hooks exposes no SetOsTestHooks, and the ASSERT stops the
    // test before any fault is scripted.
    ASSERT_NE(nullptr, mCpx.SetOsTestHooks);
    cpxtest::writeFile(path(), kOldFile);
  }

  std::string path() const { return mDir.path("p.zuv"); }
  // The path key points the profile at the file in this test's temporary directory.
  std::string connection() const { return "h1?path=" + path(); }

  CpxModule& mCpx;
  TempDir mDir;
  ScopedEnv mNoLocation;
};

TEST_F(CPX_profileFaultsTest, TheWriterRetriesOrFailsWithTheOldFileWhole) {
  const struct {
    const char* name;
    std::function<void(OsFaultScript&)> faults;
    long status;
  } cases[] = {
      {"an interrupted write", [](OsFaultScript& s) { s.next(OsCall::write, {OsFault::fail(EINTR)}); }, CPX_STATUS_OK},
      {"writes of 7 bytes at most", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(7)); },
       CPX_STATUS_OK},
      {"interruptions between short writes",
       [](OsFaultScript& s) {
         // The scripted results are taken by successive write calls: 1 byte, two interruptions, 30
         // bytes, one more interruption, then unfaulted writes. The writer must keep going on
         // short writes and retry on EINTR to reach CPX_STATUS_OK.
         s.next(OsCall::write, {OsFault::shortTransfer(1), OsFault::fail(EINTR), OsFault::fail(EINTR),
                                OsFault::shortTransfer(30), OsFault::fail(EINTR)});
       },
       CPX_STATUS_OK},
      {"a full disk", [](OsFaultScript& s) { s.diskSpace(0); }, CPX_STATUS_NO_PROFILE_FILE},
      {"a disk that fills up halfway", [](OsFaultScript& s) { s.diskSpace(sizeof(kNewFile) / 2); },
       CPX_STATUS_NO_PROFILE_FILE},
      {"a write that moves nothing", [](OsFaultScript& s) { s.from(OsCall::write, 0, OsFault::shortTransfer(0)); },
       CPX_STATUS_NO_PROFILE_FILE},
      {"an I/O error after a short write",
       [](OsFaultScript& s) {
         s.next(OsCall::write, {OsFault::shortTransfer(10), OsFault::fail(EIO)});
       },
       CPX_STATUS_NO_PROFILE_FILE},
      {"fsync fails", [](OsFaultScript& s) { s.next(OsCall::fsync, {OsFault::fail(EIO)}); },
       CPX_STATUS_NO_PROFILE_FILE},
      {"close reports a lost write", [](OsFaultScript& s) { s.next(OsCall::close, {OsFault::fail(EIO)}); },
       CPX_STATUS_NO_PROFILE_FILE},
      {"rename fails", [](OsFaultScript& s) { s.next(OsCall::rename, {OsFault::fail(EIO)}); },
       CPX_STATUS_NO_PROFILE_FILE},
  };
  // Each case restores the old file and opens a new profile, so cases do not see each other's
  // results.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cpxtest::writeFile(path(), kOldFile);
    long reference = 0;
    ASSERT_EQ(CPX_STATUS_OK, mCpx.Initialize(connection().c_str(), &reference));
    ScopedProfile profile(mCpx, reference);
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, nullptr, nullptr, "root"));
    {
      OsFaultScript script;
      c.faults(script);
      StOsFaults faults(mCpx.SetOsTestHooks, script);
      // Only this Update runs under the faults; the StOsFaults scope ends before the file is
      // inspected.
      EXPECT_EQ(c.status, mCpx.Update(reference));
    }
    // A failed write must leave the old text exactly, and a successful one must leave the new text
    // exactly.
    EXPECT_EQ(c.status == CPX_STATUS_OK ? kNewFile : kOldFile, cpxtest::readFile(path()));
    // Failing or not, the writer's temporary file must be gone, leaving only p.zuv.
    EXPECT_EQ(std::vector<std::string>{"p.zuv"}, mDir.files()) << "no temporary file is left behind";
    if (c.status == CPX_STATUS_OK) {
      EXPECT_EQ(kOwnerOnly, std::filesystem::status(path()).permissions() & std::filesystem::perms::all);
    }
    // With the faults gone the same profile writes its file.
    EXPECT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
    EXPECT_EQ(kNewFile, cpxtest::readFile(path()));
  }
}

// The first fopen fails with EMFILE. Because Initialize reads the profile file, it reports
// CPX_STATUS_NO_PROFILE_FILE and leaves the reference at 0.
TEST_F(CPX_profileFaultsTest, ReadingTheFileFailsCleanly) {
  OsFaultScript script;
  script.next(OsCall::fopen, {OsFault::fail(EMFILE)});
  StOsFaults faults(mCpx.SetOsTestHooks, script);
  long reference = 0;
  EXPECT_EQ(CPX_STATUS_NO_PROFILE_FILE, mCpx.Initialize(connection().c_str(), &reference));
  EXPECT_EQ(0, reference);
}

// Each allocation of reading, editing and writing a profile fails in turn:
// the call that meets it answers with a failure, nothing leaks (under the
// address sanitizer) and the file on disk is the old one or the new one,
// never a mixture.
TEST_F(CPX_profileFaultsTest, EachFailedAllocationIsAStatus) {
  // The lambda runs once for each allocation point that is made to fail. The returned count must
  // exceed 10, so the walk cannot pass by reaching almost no allocations.
  const unsigned allocations = testsupport::failEachAllocation(mCpx.SetOsTestHooks, [&](const OsFaultScript& s) {
    cpxtest::writeFile(path(), kOldFile);
    long reference = 0;
    // The calls run as a chain that stops at the first failure, so status holds the first failing
    // call's answer.
    long status = mCpx.Initialize(connection().c_str(), &reference);
    if (status == CPX_STATUS_OK) status = mCpx.AddUserName(reference, nullptr, nullptr, "root");
    if (status == CPX_STATUS_OK) status = mCpx.addCredential(reference, nullptr, nullptr, "other", "s3cr3t");
    if (status == CPX_STATUS_OK) status = mCpx.Update(reference);
    // Close runs only when Initialize handed out a reference, and it must succeed even after a
    // later step failed.
    if (reference != 0) {
      EXPECT_EQ(CPX_STATUS_OK, mCpx.Close(reference));
    }
    // The status is CPX_STATUS_FAILED exactly when the script failed an allocation in this run,
    // and CPX_STATUS_OK otherwise.
    EXPECT_EQ(s.faulted(OsCall::alloc) > 0 ? CPX_STATUS_FAILED : CPX_STATUS_OK, status);
    const std::string text = cpxtest::readFile(path());
    EXPECT_TRUE(text == kOldFile || text.find("name=\"root\"") != std::string::npos) << text;
    EXPECT_EQ(std::vector<std::string>{"p.zuv"}, mDir.files());
  });
  EXPECT_GT(allocations, 10u);
}

TEST_F(CPX_profileFaultsTest, SplittingAConnectionStringFailsCleanlyWhenMemoryRunsOut) {
  // The four addresses mix bare entries, inline credentials and a path, so the splitter's copying
  // of profile data to other addresses is also run under failing allocations.
  const char connection[] = "10.0.0.1,10.0.0.2?name=u,secret=s,10.0.0.3?path=/x.zuv,10.0.0.4";
  const unsigned allocations = testsupport::failEachAllocation(mCpx.SetOsTestHooks, [&](const OsFaultScript& s) {
    char** list = nullptr;
    int count = 0;
    const int status = mCpx.GetProfileClusters(connection, &list, &count);
    EXPECT_EQ(s.faulted(OsCall::alloc) > 0 ? CPX_STATUS_FAILED : CPX_STATUS_OK, status);
    if (status == CPX_STATUS_OK) {
      EXPECT_EQ(4, count);
    }
    // Free is called after failed splits too, with whatever list and count were left, so a failed
    // split must leave a state that Free accepts.
    mCpx.FreeProfileClusterStrings(&list, count);
  });
  EXPECT_GT(allocations, 3u);
}

}  // namespace
