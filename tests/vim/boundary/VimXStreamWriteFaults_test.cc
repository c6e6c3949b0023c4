// An application's XStream written through the stand-in XAM library only, in
// pieces that go to the cluster in one export kept open across the writes,
// to a test cluster over TCP that breaks that export: it closes the
// connection at one of the export's data packets, drops one of them, or the
// node that holds it falls silent. The export is taken up again from the
// bytes the core still holds, as a new export with its request: every write
// and the close answer success, the commit stores the XSet and the XStream
// reads back whole, and no data packet goes on a connection that carried no
// export request. Without those bytes (the core's copy of them given up on
// a full disk) the close fails after the one wait, and no commit stores the
// XSet.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ExportPackets.h"
#include "OsFaults.h"
#include "VimXSystemFixture.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"

namespace {

using testcluster::Rule;

const char kFaultProfile[] = "fiona";
const char kFaultSecret[] = "F1onaSecret";
const char kStreamName[] = "app.stream";
// An XUID crosses the boundary in its binary form.
const size_t kCommitXuidSize = 80;
// The VIM's statuses for a connection the cluster broke and for a clip the
// core would store without bytes a tag lost.
const int kSocketFailure = -10101;
const int kNotStored = -10014;
// The pool's time-out while a node stays silent.
const int64_t kSilentNodeTimeoutMillis = 300;
// Pieces the application writes: each beyond what the core reads ahead, so
// that the first opens the export and the others continue it; three data
// packets each.
const size_t kPiece = 40000;
const size_t kPieces = 3;
// More than the core keeps in memory of the bytes an open export sent (a
// temporary file takes the rest of its copy).
const size_t kBeyondTheCopyInMemory = 400000;

class VimXStreamWriteFaultsTest : public VimXSystemTest {
protected:
  static testcluster::ClusterConfig config(int nodes) {
    testcluster::ClusterConfig config;
    config.nodeCount = nodes;
    config.report.metadataVersion = "1.0";
    config.profiles = {testcluster::Profile{kFaultProfile, kFaultSecret}};
    return config;
  }

  explicit VimXStreamWriteFaultsTest(int nodes = 1) : mCluster(config(nodes)) {}

  void SetUp() override {
    VimXSystemTest::SetUp();
    const std::string connection = mCluster.connectionString() + "?name=" + kFaultProfile + "&secret=" + kFaultSecret;
    ASSERT_EQ(0, vim->VIM_XSystem_Connect(xsystem, connection.c_str()));
    // One retry: a broken export is taken up again once, without a pause.
    ASSERT_EQ(0, vim->VIM_XSystem_GetInt(xsystem, "kvlorvala.retrycount", &mRetries));
    ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, "kvlorvala.retrycount", 1));
    ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, "kvlorvala.timeout", kSilentNodeTimeoutMillis));
  }
  void TearDown() override {
    if (vim != nullptr && xsystem != 0 && mRetries >= 0) {
      EXPECT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, "kvlorvala.retrycount", mRetries));
    }
    VimXSystemTest::TearDown();
  }

  // Writes bytes [from, to) to the writer, a piece at a time; the status of
  // the first write that fails (0: none).
  int writePieces(int64_t writer, const std::string& bytes, size_t from, size_t to) {
    for (size_t at = from; at < to; at += kPiece) {
      const int64_t want = static_cast<int64_t>(std::min(kPiece, to - at));
      int64_t count = 0;
      const int status = vim->VIM_XStream_Write(writer, bytes.data() + at, want, &count);
      if (status != 0) {
        return status;
      }
      EXPECT_EQ(want, count) << at;
    }
    return 0;
  }

  // Commits xset and reads its XStream back from the committed XSet.
  std::string committedStream(int64_t xset) {
    char xuid[kCommitXuidSize] = {};
    EXPECT_EQ(0, vim->VIM_XSet_Commit(xset, xuid));
    int64_t reopened = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid, "readonly", &reopened));
    int64_t reader = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenXStream(reopened, kStreamName, "readonly", &reader));
    std::string bytes;
    std::vector<char> buffer(65521);
    for (int64_t count = 0; count != kEndOfStream;) {
      EXPECT_EQ(0, vim->VIM_XStream_Read(reader, buffer.data(), static_cast<int64_t>(buffer.size()), &count));
      if (count == 0) {
        ADD_FAILURE() << "a read moved nothing before the end";
        break;
      }
      if (count > 0) {
        bytes.append(buffer.data(), static_cast<size_t>(count));
      }
    }
    EXPECT_EQ(0, vim->VIM_XStream_Close(reader));
    EXPECT_EQ(0, vim->VIM_XSet_Close(reopened));
    return bytes;
  }

  testcluster::TestCluster mCluster;
  int64_t mRetries = -1;
};

class VimXStreamTwoNodeWriteFaultsTest : public VimXStreamWriteFaultsTest {
protected:
  VimXStreamTwoNodeWriteFaultsTest() : VimXStreamWriteFaultsTest(2) {}
};

TEST_F(VimXStreamWriteFaultsTest, AnExportThatLosesItsConnectionOrAPacketIsTakenUpAgain) {
  unsigned seed = 0;
  for (const testsupport::ExportFault& row : testsupport::faultsOfAnExportInThreeParts()) {
    SCOPED_TRACE(row.name);
    const std::string bytes = vimPatternBytes(kPieces * kPiece, ++seed);
    int64_t xset = 0;
    ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, kStreamName, 1, "application/octet-stream", &writer));
    mCluster.clearReceived();
    mCluster.addRule(row.rule);
    EXPECT_EQ(0, writePieces(writer, bytes, 0, bytes.size()));
    EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
    const std::vector<testcluster::RecordedPacket> received = mCluster.received();
    EXPECT_EQ(row.exports, testsupport::exportRequestNodes(received).size())
        << "the broken export and the one taken up";
    EXPECT_EQ(0u, testsupport::dataPacketsWithoutExportRequest(received));
    EXPECT_TRUE(committedStream(xset) == bytes) << "the bytes differ";
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
  }
}

TEST_F(VimXStreamTwoNodeWriteFaultsTest, AnExportOnANodeThatFallsSilentGoesOnToTheOtherNodeOrFailsAtOnce) {
  const struct {
    const char* name;
    bool diskFull;  // under the first piece: the core's copy is given up
  } rows[] = {{"the bytes held", false}, {"the bytes no longer held", true}};
  unsigned seed = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = vimPatternBytes(kBeyondTheCopyInMemory + kPiece, ++seed);
    int64_t xset = 0;
    ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(xset, kStreamName, 1, "application/octet-stream", &writer));
    mCluster.clearReceived();
    {
      testsupport::OsFaultScript disk;
      if (row.diskFull) {
        disk.diskSpace(0);
      }
      testsupport::StOsFaults faults(KQUtils_setOsTestHooks, disk);
      int64_t count = 0;
      ASSERT_EQ(0, vim->VIM_XStream_Write(writer, bytes.data(), static_cast<int64_t>(kBeyondTheCopyInMemory), &count));
    }
    const std::vector<int> first = testsupport::exportRequestNodes(mCluster.received());
    ASSERT_EQ(1u, first.size());
    const size_t silent = static_cast<size_t>(first[0]);
    mCluster.node(silent).addRule(Rule::on(testcluster::kAny, testcluster::kAny).always().silence());
    EXPECT_EQ(0, writePieces(writer, bytes, kBeyondTheCopyInMemory, bytes.size()));
    if (!row.diskFull) {
      EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
      mCluster.node(silent).clearScript();
      EXPECT_EQ((std::vector<int>{static_cast<int>(silent), static_cast<int>(1 - silent)}),
                testsupport::exportRequestNodes(mCluster.received()));
      EXPECT_TRUE(committedStream(xset) == bytes) << "the bytes differ";
      EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
      continue;
    }
    EXPECT_EQ(kSocketFailure, vim->VIM_XStream_Close(writer));
    mCluster.node(silent).clearScript();
    EXPECT_EQ(1u, testsupport::closingPackets(mCluster.received())) << "one wait for the acknowledgement, not retried";
    EXPECT_EQ(1u, testsupport::exportRequestNodes(mCluster.received()).size());
    EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
    char xuid[kCommitXuidSize] = {};
    EXPECT_EQ(kNotStored, vim->VIM_XSet_Commit(xset, xuid)) << "stored without the lost bytes";
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
  }
}

}  // namespace
