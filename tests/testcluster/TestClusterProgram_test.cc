// kq_testcluster run as a user runs it (ChildProgram.h).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ChildProgram.h"
#include "ProcessMemory.h"
#include "RawSocket.h"
#include "TestFiles.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/Digest.h"
#include "testcluster/Store.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace testcluster {
namespace {

const char kSecret[] = "s3cret-never-shown";

// kq_testcluster started with these arguments.
class Program : public testsupport::ChildProgram {
public:
  explicit Program(std::vector<std::string> arguments) : ChildProgram(KQ_TESTCLUSTER_PROGRAM, std::move(arguments)) {}
};

// The count a node answers to an exists request for a blob, over a TCP
// connection; -1 when no whole answer arrives.
int32_t blobCount(RawSocket& socket, const std::string& address) {
  socket.send(WirePacket{intField(kFieldMessageId, kMsgZad), textField(kFieldTransactionId, "host/3/TEST"),
                         intField(kFieldZadOpcode, kZadExists), intField(kFieldClipItself, 0),
                         textField(kFieldZadBlobId, address)}
                  .framed());
  std::string bytes = socket.read(kFrameHeadSize);
  if (bytes.size() < kFrameHeadSize) return -1;
  bytes += socket.read(static_cast<size_t>(readBeInt32(bytes, 4)));
  const DecodeResult answer = WirePacket::decodeFramed(bytes);
  return answer.ok ? answer.packet.getInt(kFieldCount) : -1;
}

TEST(TestClusterProgram, StartedAgainAtItsPortItServesWhatItsStoreHolds) {
  testsupport::TempDir dir("kqprogram");
  const std::string blob = contentAddress("blob bytes", kBlobKind);
  ASSERT_EQ(::mkdir(dir.path("store").c_str(), 0700), 0);
  Store::inDirectory(dir.path("store/cluster-0"))->put(ObjectKind::kBlob, blob, "blob bytes");

  Program first({"--store", dir.path("store")});
  ASSERT_TRUE(first.waitFor(" (tcp and udp)")) << first.output();
  std::smatch m;
  const std::string out = first.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("node 0 127\\.0\\.0\\.1:(\\d+) "))) << out;
  const std::string port = m[1];
  // Still open when the cluster stops: its end of the connection lingers on
  // the port, which a new start must take all the same.
  RawSocket lingering = RawSocket::tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(port)));
  EXPECT_EQ(blobCount(lingering, blob), 1);
  EXPECT_EQ(first.stop(), 0);

  Program second({"--port", port, "--store", dir.path("store")});
  ASSERT_TRUE(second.waitFor("connection string: 127.0.0.1:" + port + "\n")) << second.output();
  RawSocket again = RawSocket::tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(port)));
  EXPECT_EQ(blobCount(again, blob), 1);
  EXPECT_EQ(blobCount(again, contentAddress("other bytes", kBlobKind)), 0);
  EXPECT_EQ(second.stop(), 0);
}

TEST(TestClusterProgram, RunsClustersWithStoreProfilesAndAVerboseLog) {
  testsupport::TempDir dir("kqprogram");
  testsupport::writeFile(dir.path("profiles"), std::string("# name secret\napp ") + kSecret + "\n");
  ::chmod(dir.path("profiles").c_str(), 0600);
  Program program({"--clusters", "2", "--nodes", "2", "--store", dir.path("store"), "--profiles", dir.path("profiles"),
                   "--verbose"});
  ASSERT_TRUE(program.waitFor("connection string: 127.0.1.1:")) << program.output();
  std::smatch m;
  const std::string out = program.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("node 1 127\\.0\\.1\\.2:(\\d+) \\(tcp and udp\\)"))) << out;
  const uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
  EXPECT_NE(out.find("cluster 1 id testcluster-1, 1 profile(s), store " + dir.path("store") + "/cluster-1"),
            std::string::npos)
      << out;

  RawSocket probe = RawSocket::udp("127.0.1.2", port);
  probe.send(WirePacket{intField(3, kMsgProbe), textField(5, "tx"), intField(334, 1)}.body());
  const DecodeResult answer = WirePacket::decodeBody(probe.receiveDatagram());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.packet.getText(336), "testcluster-1");
  EXPECT_TRUE(program.waitFor("cluster 1 node 1 udp conn 0 from 127.0.0.1:")) << program.output();
  EXPECT_TRUE(program.waitFor("336:string=\"testcluster-1\"")) << program.output();

  EXPECT_EQ(program.stop(), 0);
  EXPECT_EQ(program.output().find(kSecret), std::string::npos);
  EXPECT_TRUE(testsupport::fileExists(dir.path("store/cluster-1/index.sqlite")));
}

TEST(TestClusterProgram, RefusesAProfilesFileOthersCanRead) {
  testsupport::TempDir dir("kqprogram");
  testsupport::writeFile(dir.path("profiles"), std::string("app ") + kSecret + "\n");
  ::chmod(dir.path("profiles").c_str(), 0644);
  Program program({"--profiles", dir.path("profiles")});
  EXPECT_EQ(program.finish(), 1);
  EXPECT_NE(program.output().find("readable by its owner only"), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find(kSecret), std::string::npos);
}

TEST(TestClusterProgram, ClosesAConnectionSilentForItsReadTimeOut) {
  Program program({"--read-timeout", "1"});
  ASSERT_TRUE(program.waitFor(" (tcp and udp)")) << program.output();
  std::smatch m;
  const std::string out = program.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("node 0 127\\.0\\.0\\.1:(\\d+) "))) << out;
  RawSocket silent = RawSocket::tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(m[1])));
  EXPECT_TRUE(silent.peerClosed()) << "still open after the read time-out";
  EXPECT_EQ(program.stop(), 0);

  for (const char* wrong : {"0", "86401", "soon"}) {
    Program refused({"--read-timeout", wrong});
    EXPECT_EQ(refused.finish(), 2) << wrong;
    EXPECT_EQ(refused.output().find("kq_testcluster: --read-timeout takes a number from 1 to 86400, not '" +
                                    std::string(wrong) + "'\nusage: "),
              0u)
        << refused.output();
  }
  Program noValue({"--read-timeout"});
  EXPECT_EQ(noValue.finish(), 2);
  EXPECT_EQ(noValue.output().find("kq_testcluster: missing value of --read-timeout\nusage: "), 0u)
      << noValue.output();
}

// A number is digits alone: what strtol would skip or take before them (a
// blank, a tab, a sign) is refused as "80x" is, with the option's bounds.
// A program that runs instead of refusing is stopped, so that it fails its
// row rather than hangs the test.
TEST(TestClusterProgram, ANumberIsDigitsAlone) {
  for (const char* option : {"--clusters", "--nodes", "--port", "--read-timeout"}) {
    for (const char* wrong : {" 2", "\t2", "+2", "2x"}) {
      SCOPED_TRACE(std::string(option) + " '" + wrong + "'");
      Program refused({option, wrong});
      const bool said = refused.waitFor("\nusage: ");
      EXPECT_TRUE(said) << refused.output();
      EXPECT_EQ(said ? refused.finish() : refused.stop(), 2);
      EXPECT_EQ(refused.output().find(std::string("kq_testcluster: ") + option + " takes a number from "), 0u)
          << refused.output();
      EXPECT_NE(refused.output().find(std::string(", not '") + wrong + "'\n"), std::string::npos) << refused.output();
    }
  }
}

// The help of an option: its lines in the --help text, from the one that
// starts with the option to the next option's.
std::string helpOf(const std::string& help, const std::string& option) {
  const size_t start = help.find("\n  " + option + " ");
  if (start == std::string::npos) return "";
  const size_t end = help.find("\n  -", start + 1);
  return help.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// --help tells of every option the usage names: what it does and its
// default, and for a number the bounds the program holds it to; "--" alone
// ends the options, and the program runs.
TEST(TestClusterProgram, ItsHelpGivesEachOptionsDefaultAndBoundsAndTwoDashesEndTheOptions) {
  Program help({"--help"});
  EXPECT_EQ(help.finish(), 0);
  const std::string text = help.output();
  const std::string usage = text.substr(0, text.find('\n'));
  const std::regex optionOfUsage("\\[(--[a-z-]+)( ([A-Z]+))?\\]");
  size_t options = 0;
  for (std::sregex_iterator it(usage.begin(), usage.end(), optionOfUsage), end; it != end; ++it) {
    const std::string option = (*it)[1];
    if (option == "--") continue;
    ++options;
    const std::string entry = helpOf(text, (*it)[3].matched ? option + " " + (*it)[3].str() : option);
    EXPECT_NE(entry.find("(default"), std::string::npos) << option << " in:\n" << text;
    // A number's bounds, as the program says them when it refuses a value.
    const std::string placeholder = (*it)[3];
    if (placeholder == "DIR" || placeholder == "FILE" || placeholder.empty()) continue;
    Program refused({option, "-1"});
    EXPECT_EQ(refused.finish(), 2) << option;
    std::smatch bounds;
    const std::string said = refused.output();
    ASSERT_TRUE(std::regex_search(said, bounds, std::regex("takes a number from (\\d+) to (\\d+),"))) << said;
    EXPECT_NE(entry.find("; " + bounds[1].str() + " to " + bounds[2].str() + ")"), std::string::npos)
        << option << ": " << entry;
  }
  EXPECT_EQ(options, 8u) << usage;

  Program dashes({"--"});
  EXPECT_TRUE(dashes.waitFor(" (tcp and udp)")) << dashes.output();
  EXPECT_EQ(dashes.stop(), 0);
}

// Exists requests sent on one connection before the program's memory is
// first read, and between its two readings; sent so many at a time.
constexpr int kWarmUpRequests = 2000;
constexpr int kCountedRequests = 20000;
constexpr int kRequestsAtOnce = 100;
// The text of the requests' blob address field: over 2 KiB kept per request
// when the packets are kept (the raw bytes and the decoded field).
constexpr size_t kRequestText = 1024;
// Far below what keeping kCountedRequests packets would take (over 40 MiB).
constexpr long kMostKeptKiB = 5 * 1024;

// Sends `count` exists requests, kRequestsAtOnce at a time, and reads their
// answers; false when an answer does not come whole.
bool sendExistsRequests(RawSocket& socket, int count) {
  const std::string request =
      WirePacket{intField(kFieldMessageId, kMsgZad), textField(kFieldTransactionId, "host/3/TEST"),
                 intField(kFieldZadOpcode, kZadExists), intField(kFieldClipItself, 0),
                 textField(kFieldZadBlobId, std::string(kRequestText, 'a'))}
          .framed();
  std::string batch;
  for (int i = 0; i < kRequestsAtOnce; ++i) batch += request;
  for (int sent = 0; sent < count; sent += kRequestsAtOnce) {
    socket.send(batch);
    for (int i = 0; i < kRequestsAtOnce; ++i) {
      const std::string head = socket.read(kFrameHeadSize);
      if (head.size() < kFrameHeadSize) return false;
      const size_t size = static_cast<size_t>(readBeInt32(head, 4));
      if (socket.read(size).size() != size) return false;
    }
  }
  return true;
}

TEST(TestClusterProgram, KeepsNoRecordOfTheRequestsItAnswers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps freed memory back (the address sanitizer's
  // quarantine holds hundreds of MiB), so resident memory says nothing of
  // what the program itself keeps; the plain build measures it.
  GTEST_SKIP() << "resident memory under a sanitizer's allocator is not the program's";
#endif
  Program program({});
  ASSERT_TRUE(program.waitFor(" (tcp and udp)")) << program.output();
  std::smatch m;
  const std::string out = program.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("node 0 127\\.0\\.0\\.1:(\\d+) "))) << out;
  RawSocket client = RawSocket::tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(m[1])));
  const std::string pid = std::to_string(program.pid());
  ASSERT_TRUE(sendExistsRequests(client, kWarmUpRequests));
  const long before = statusNumber(pid, "VmRSS");
  ASSERT_TRUE(sendExistsRequests(client, kCountedRequests));
  const long after = statusNumber(pid, "VmRSS");
  EXPECT_LT(after - before, kMostKeptKiB) << before << " KiB before, " << after << " KiB after";
  EXPECT_EQ(program.stop(), 0);
}

// A start that cannot go on says what it could not do, on which path or
// port, and the system's reason.
TEST(TestClusterProgram, AFailedStartNamesTheSystemsReason) {
  testsupport::TempDir dir("kqprogram");
  testsupport::writeFile(dir.path("a-file"), "not a directory");
  // A port of loopback that a socket of this test listens on.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const struct Case {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"--profiles", dir.path("missing")}, "cannot read " + dir.path("missing") + ": No such file or directory"},
      {{"--store", dir.path("a-file/store")},
       "cannot make the store directory " + dir.path("a-file/store") + ": Not a directory"},
      {{"--port", port}, "cannot listen on TCP 127.0.0.1:" + port + ": Address already in use"},
  };
  for (const Case& c : cases) {
    Program program(c.arguments);
    EXPECT_EQ(program.finish(), 1) << c.says;
    EXPECT_NE(program.output().find("kq_testcluster: " + c.says + "\n"), std::string::npos) << program.output();
  }
  ::close(taken);
}

}  // namespace
}  // namespace testcluster
