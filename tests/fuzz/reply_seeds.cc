// Writes the seed corpora of the reply harnesses from the clusters' own
// answers: the client opens pools on the emulated cluster (FuzzCluster.h),
// writes, opens and queries clips, reads retention classes and its profile
// clip, and monitors a test cluster on loopback, which alone has the
// monitoring answers; what the clusters send back is captured and written
// in each harness's input form as <corpus>/<harness>/engine_<what>.bin.
// Run by hand when the answers or the input forms change, and commit what
// it writes:
//   build/bin/reply_seeds tests/fuzz/corpus
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClusterInformation.h"
#include "FuzzCluster.h"
#include "FuzzPool.h"
#include "KQAPITypes.h"
#include "KQClip.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQEventRegistration.h"
#include "KQException.h"
#include "KQMonitor.h"
#include "KQMonitorAPI.h"
#include "KQPoolAPI.h"
#include "KQQueryAPI.h"
#include "KQRetentionClassAPI.h"
#include "KQStreamAPI.h"
#include "KQStringBuffer.h"
#include "KQTag.h"
#include "KQTagAttributeAPI.h"
#include "MonitorEventTransaction.h"
#include "kqos.h"
#include "QueryExpression.h"
#include "QueryState.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/MonitorFeed.h"
#include "testcluster/Recorder.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace {

using testcluster::ClusterEngine;

const mode_t kCorpusDirectoryMode = 0755;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Runs a step of the client that must succeed for the seeds to mean what
// they say.
template <class Step>
void must(const char* what, Step step) {
  try {
    step();
  } catch (const KQException& e) {
    char* message = e.GetMessageString();
    const std::string text =
        std::string(what) + " failed: " + std::to_string(e.getErrorCode()) + " " + (message != nullptr ? message : "");
    kq_free(message);
    fail(text);
  }
}

// Every request a cluster received and the bodies it sent back on the same
// connection until the next request there (for a datagram, its answer).
class Capture {
public:
  struct Exchange {
    uint64_t connection;
    int32_t family;
    int32_t type;
    std::vector<std::string> bodies;
  };

  explicit Capture(ClusterEngine& engine) : mEngine(engine) {
    engine.recorder().setObserver([this](const testcluster::RecordedPacket& request) {
      std::lock_guard<std::mutex> lock(mMutex);
      mLast[request.connection] = mExchanges.size();
      mExchanges.push_back(Exchange{request.connection, request.messageId(), request.requestType(), {}});
    });
    engine.onAnswer([this](int, uint64_t connection, const std::string&, const testcluster::Reply::Item& item) {
      if (item.kind != testcluster::Reply::Item::Kind::kPacket) {
        return;
      }
      std::lock_guard<std::mutex> lock(mMutex);
      auto last = mLast.find(connection);
      if (last != mLast.end()) {
        mExchanges[last->second].bodies.push_back(item.packet.body());
      }
    });
  }
  ~Capture() {
    mEngine.recorder().setObserver(nullptr);
    mEngine.onAnswer(nullptr);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The answer bodies of the first request of the family and type since the
  // last clear.
  std::vector<std::string> answer(int32_t family, int32_t type) const {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Exchange& exchange : mExchanges) {
      if (exchange.family == family && exchange.type == type) {
        return exchange.bodies;
      }
    }
    fail("no request " + std::to_string(family) + "/" + std::to_string(type) + " was answered");
  }
  // Every body sent on the connection of the first request of the family
  // and type, in order.
  std::vector<std::string> connectionOf(int32_t family, int32_t type) const {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Exchange& first : mExchanges) {
      if (first.family == family && first.type == type) {
        std::vector<std::string> bodies;
        for (const Exchange& exchange : mExchanges) {
          if (exchange.connection == first.connection) {
            bodies.insert(bodies.end(), exchange.bodies.begin(), exchange.bodies.end());
          }
        }
        return bodies;
      }
    }
    fail("no request " + std::to_string(family) + "/" + std::to_string(type) + " was made");
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mExchanges.clear();
    mLast.clear();
  }

private:
  ClusterEngine& mEngine;
  mutable std::mutex mMutex;  // guards the two members below
  std::vector<Exchange> mExchanges;
  std::map<uint64_t, size_t> mLast;  // connection to its last exchange
};

std::string joined(const std::vector<std::string>& bodies) {
  std::string out;
  for (const std::string& body : bodies) {
    out += body;
  }
  return out;
}

class Corpus {
public:
  explicit Corpus(std::string root) : mRoot(std::move(root)) {}

  void write(const std::string& harness, const std::string& name, const std::string& bytes) const {
    const std::string directory = mRoot + "/" + harness;
    if (kq_mkdir(directory.c_str(), kCorpusDirectoryMode) != 0 && errno != EEXIST) {
      fail("cannot make " + directory);
    }
    writeFile(directory + "/engine_" + name + ".bin", bytes);
  }
  // A seed made by hand rather than captured from the engine.
  void writeMade(const std::string& harness, const std::string& name, const std::string& bytes) const {
    writeFile(mRoot + "/" + harness + "/" + name + ".bin", bytes);
  }

private:
  void writeFile(const std::string& path, const std::string& bytes) const {
    FILE* file = kq_fopen(path.c_str(), "wb");
    if (file == nullptr || kq_fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      fail("cannot write " + path);
    }
    kq_fclose(file);
    kq_printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
  }

  std::string mRoot;
};

// What the client sees of a capability document: every capability it reads.
const char kFullCapabilities[] =
    "<capabilities>"
    "<read allowed=\"true\"/><write allowed=\"true\" duplicate-detection=\"false\"/><delete allowed=\"true\"/>"
    "<purge allowed=\"false\"/><exist allowed=\"true\"/><clip-enumeration allowed=\"true\"/>"
    "<monitor allowed=\"true\"/><deletionlogging supported=\"true\"/><blobnaming supported-schemes=\"MD5,MG\"/>"
    "<retention default=\"60\" fixedminimum=\"1\" fixedmaximum=\"86400\" variableminimum=\"2\" "
    "variablemaximum=\"3600\"/>"
    "<compliance ebr=\"supported\" retention-hold=\"supported\" min-max=\"supported\"/>"
    "<retention-hold allowed=\"true\"/><profile-metadata allowed=\"true\"/>"
    "</capabilities>";

// The report of a cluster that says everything it may: node loads and
// entries besides its node, segment size, time-outs, replicas, and a
// federation with a member elsewhere.
void reportEverything(ClusterEngine& engine) {
  testcluster::ClusterReport report = engine.report();
  report.nodeLoads = {3};
  report.extraNodes = {"spare.invalid:3218; load =7"};
  report.segmentSize = 4096;
  report.idleTimeoutMillis = 60000;
  report.affinityLevel = 2;
  report.clipCreate = true;
  report.metadataVersion = "1.0";
  report.poolId = "pool-7";
  report.blockSize = 1024;
  engine.setReport(report);
  engine.setReplicas({"replica.invalid:3218"});
  engine.setFederation(testcluster::Federation{2, {{"member-1", "member.invalid:3218"}}});
}

void quietReport(ClusterEngine& engine, const testcluster::ClusterReport& plain) {
  engine.setReport(plain);
  engine.setReplicas({});
  engine.setFederation(testcluster::Federation());
}

// A clip with what a descriptor can carry: tags in a tree with attributes,
// an embedded blob and one stored apart, description items, a retention
// class, event-based retention and holds. Its id into clipId.
void writeRichClip(KQPool* pool, char* clipId) {
  KQClip* clip = nullptr;
  must("create", [&] { clip = _KQClip_Create(pool, "rich"); });
  must("describe", [&] {
    _KQClip_SetDescriptionAttribute(clip, "project", "seeds");
    _KQClip_SetRetentionPeriod(clip, 3600);
    _KQClip_EnableEBRWithPeriod(clip, 60);
  });
  KQTag* top = nullptr;
  must("top tag", [&] { top = _KQClip_GetTopTag(clip); });
  KQTag* parent = nullptr;
  KQTag* child = nullptr;
  must("tags", [&] {
    parent = _KQTag_Create(top, "folder");
    _KQTag_SetStringAttribute(parent, "owner", "seeds");
    _KQTag_SetLongAttribute(parent, "count", 2);
    _KQTag_SetBoolAttribute(parent, "open", 1);
    _KQTag_SetDoubleAttribute(parent, "ratio", 0.5);
    child = _KQTag_Create(parent, "small");
  });
  char small[] = "embedded in the descriptor";
  must("embedded blob", [&] {
    KQBasicGenericStream* source = _KQStream_CreateBufferForInput(small, sizeof small - 1);
    _KQTag_BlobWrite(child, source, KQTag::kOptionEmbedData);
    _KQStream_Close(source);
  });
  KQTag* large = nullptr;
  std::string bytes(2048, 'b');
  must("stored blob", [&] {
    large = _KQTag_Create(parent, "large");
    KQBasicGenericStream* source = _KQStream_CreateBufferForInput(&bytes[0], bytes.size());
    _KQTag_BlobWrite(large, source, 0);
    _KQStream_Close(source);
  });
  for (KQTag* tag : {large, child, parent, top}) {
    _KQTag_Close(tag);
  }
  must("holds and attributes", [&] {
    _KQClip_SetRetentionHold(clip, 1, "legal");
    _KQClip_SetRetentionHold(clip, 1, "audit");
    _KQClip_SetMutableAttribute(clip, "application", "seeds");
  });
  must("write", [&] { _KQClip_Write(clip, clipId); });
  _KQClip_Close(clip);
}

void poolSeeds(const Corpus& corpus, Capture& capture) {
  ClusterEngine& engine = fuzz::embeddedCluster();
  const testcluster::ClusterReport plain = engine.report();
  for (const bool everything : {false, true}) {
    if (everything) {
      reportEverything(engine);
    }
    capture.clear();
    {
      fuzz::StPool pool;
      if (pool.get() == nullptr) {
        fail("the pool did not open");
      }
    }
    const std::string name = everything ? "full" : "plain";
    corpus.write("probe_reply", name, joined(capture.answer(testcluster::kMsgProbe, testcluster::kProbeOpcode)));
    corpus.write("pool_info_reply", name,
                 joined(capture.answer(testcluster::kMsgPoolClient, testcluster::kPoolInfoOpcode)));
    quietReport(engine, plain);
  }

  const std::string embedded = engine.capabilities();
  corpus.write("capabilities", "embedded", embedded);
  engine.setCapabilities(kFullCapabilities);
  capture.clear();
  { fuzz::StPool pool; }
  const testcluster::WirePacket info =
      testcluster::WirePacket::decodeBody(
          joined(capture.answer(testcluster::kMsgPoolClient, testcluster::kPoolInfoOpcode)))
          .packet;
  corpus.write("capabilities", "full", info.getText(testcluster::kFieldCapabilities));
  engine.setCapabilities(embedded);
}

void clipSeeds(const Corpus& corpus, Capture& capture) {
  ClusterEngine& engine = fuzz::embeddedCluster();
  fuzz::StPool pool;
  char clipId[kContentAddressTextSize] = {};
  writeRichClip(pool.get(), clipId);
  const std::string address(clipId, testcluster::kContentAddressLength);
  corpus.write("clip_descriptor", "rich", engine.store().get(testcluster::ObjectKind::kDescriptor, address));

  capture.clear();
  KQClip* clip = nullptr;
  must("open", [&] { clip = _KQClip_Open(pool.get(), clipId, KQClip::kTreeMode); });
  _KQClip_Close(clip);
  corpus.write("import_reply", "rich", joined(capture.answer(testcluster::kMsgZad, testcluster::kZadImport)));

  capture.clear();
  KQPoolQuery* query = nullptr;
  must("query", [&] {
    QueryExpression* expression = _KQQueryExpression_Create();
    _KQQueryExpression_SetType(expression, QueryExpression::kExistingClips);
    _KQQueryExpression_SelectField(expression, "project");
    query = _KQPoolQuery_Open(pool.get(), expression);
    _KQQueryExpression_Close(expression);
    for (;;) {
      KQQueryResult* result = _KQPoolQuery_FetchResult(query, fuzz::kFetchTimeoutMillis);
      const int code = _KQQueryResult_GetResultCode(result);
      _KQQueryResult_Close(result);
      if (code == QueryState::kEndOfResults) {
        break;
      }
    }
    _KQPoolQuery_Close(query);
  });
  corpus.write("query_reply", "one_clip", joined(capture.answer(testcluster::kMsgQuery, testcluster::kQueryOpcode)));
}

// Made, not captured: a cluster whose block size the client does not know
// may hand over its digest state where a window happens to start on its
// block boundary. The answer carries a descriptor whose one linked blob is
// twice as long as the descriptor, the MD5 state at byte 0 and the digest of
// the descriptor's bytes as a blob: the harness's window over the blob's
// first half is answered by the descriptor's bytes and checked against that
// digest.
void windowStateSeed(const Corpus& corpus) {
  const std::string blobId = testcluster::contentAddress("window", testcluster::kBlobKind);
  const std::string placeholder = "000000";
  auto describe = [&blobId](const std::string& size) {
    return "<vcml version=\"3.0\"><vclipdescription><meta name=\"refid\" value=\"R\"/></vclipdescription>"
           "<vclipcontents><t><vclipblob md5=\"" +
           blobId + "\" size=\"" + size + "\" offset=\"0\"/></t></vclipcontents></vcml>";
  };
  std::string size = std::to_string(2 * describe(placeholder).size());
  size.insert(0, placeholder.size() - size.size(), '0');
  const std::string descriptor = describe(size);
  using testcluster::WirePacket;
  WirePacket first{testcluster::intField(testcluster::kFieldMessageId, testcluster::kMsgZad),
                   testcluster::intField(testcluster::kFieldControl, 0),
                   testcluster::longField(testcluster::kFieldImportOffset, 0),
                   testcluster::bytesField(testcluster::kFieldImportData, descriptor),
                   testcluster::textField(testcluster::kFieldImportPartialState,
                                          testcluster::digestText(testcluster::Md5().chainingState(), 0))};
  WirePacket last{testcluster::intField(testcluster::kFieldMessageId, testcluster::kMsgZad),
                  testcluster::intField(testcluster::kFieldControl, testcluster::kImportLastControl),
                  testcluster::textField(testcluster::kFieldImportDigest,
                                         testcluster::contentAddress(descriptor, testcluster::kBlobKind))};
  corpus.writeMade("import_reply", "window_state", first.body() + last.body());
}

void retentionClassSeeds(const Corpus& corpus, Capture& capture) {
  ClusterEngine& engine = fuzz::embeddedCluster();
  engine.setRetentionClasses({{"short", 60}, {"long", 86400}, {"forever", -1}});
  fuzz::StPool pool;
  capture.clear();
  must("retention classes", [&] { _KQRetentionClassContext_Close(_KQPool_GetRetentionClassContext(pool.get())); });
  corpus.write("retention_classes", "three",
               joined(capture.connectionOf(testcluster::kMsgCompliance, testcluster::kRetentionClasses)));
  engine.setRetentionClasses({});
}

void profileClipSeeds(const Corpus& corpus, Capture& capture) {
  ClusterEngine& engine = fuzz::embeddedCluster();
  {
    fuzz::StPool pool;
    must("profile attribute", [&] {
      _KQPoolClip_SetAttribute(pool.get(), "department", "seeds");
      _KQPoolClip_SetAttribute(pool.get(), "contact", "nobody");
    });
  }
  capture.clear();
  { fuzz::StPool pool; }
  const std::vector<std::string> reply = capture.answer(testcluster::kMsgAppProfile, testcluster::kProfileGetClip);
  const std::string clipId =
      testcluster::WirePacket::decodeBody(joined(reply)).packet.getText(testcluster::kFieldProfileClipId);
  const std::string descriptor =
      engine.store().get(testcluster::ObjectKind::kDescriptor, clipId.substr(0, testcluster::kContentAddressLength));
  corpus.write("profile_clip", "stored", descriptor);
  corpus.write("profile_clip", "named", descriptor + joined(reply));
}

// The test cluster's monitoring answers, over loopback: a discovery
// document and an event registration with two events.
void monitorSeeds(const Corpus& corpus) {
  testcluster::TestCluster cluster;
  testcluster::MonitorFeed feed(cluster);
  feed.setDocuments("<?xml version=\"1.0\"?><discovery><poolnode name=\"one\"/></discovery></poolnode>",
                    "<?xml version=\"1.0\"?><statistics/>");
  feed.setIdleTimeout(60000);
  Capture capture(cluster.engine());
  KQMonitor* monitor = nullptr;
  must("monitor", [&] { monitor = _KQMonitor_Open(cluster.connectionString().c_str()); });
  KQBasicGenericStream* sink = _KQStream_CreateToNull();
  must("discovery", [&] { _KQMonitor_GetDiscoveryStream(monitor, sink); });
  corpus.write("monitor_reply", "discovery", joined(capture.connectionOf(testcluster::kMsgMonitor, 0)));

  capture.clear();
  KQEventRegistration* registration = nullptr;
  must("registration", [&] { registration = _KQEventCallback_RegisterForAllEvents(monitor, sink); });
  if (!feed.waitForRegistrations(1)) {
    fail("the registration did not arrive");
  }
  feed.pushEvent("<?xml version=\"1.0\"?><event type=\"node\"><node name=\"one\" state=\"down\"/></event>");
  feed.pushEvent("<?xml version=\"1.0\"?><event type=\"capacity\"/>");
  feed.pushEnd();
  while (!registration->getTransaction()->isStopped()) {
    std::this_thread::yield();
  }
  _KQEventCallback_Close(registration);
  corpus.write("monitor_reply", "events", joined(capture.connectionOf(testcluster::kMsgMonitor, 0)));
  _KQStream_Close(sink);
  _KQMonitor_Close(monitor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    kq_fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  try {
    const Corpus corpus(argv[1]);
    // Before the emulated cluster takes every connection of the process.
    monitorSeeds(corpus);
    Capture capture(fuzz::embeddedCluster());
    poolSeeds(corpus, capture);
    clipSeeds(corpus, capture);
    windowStateSeed(corpus);
    retentionClassSeeds(corpus, capture);
    profileClipSeeds(corpus, capture);
  } catch (const std::exception& e) {
    kq_fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
