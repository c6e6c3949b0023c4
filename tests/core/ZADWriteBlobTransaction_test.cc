// The blob write transaction against the test cluster over loopback TCP:
// the export request, the data packets cut from what the stream is asked
// for, the closing packet and the acknowledgement, with the address the
// cluster computes on its own side; and the faults of a write broken off
// part way, after which the next write runs on a fresh connection.
#include "ZADWriteBlobTransaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArrayTemplate.h"
#include "Cluster.h"
#include "ClusterTestSupport.h"
#include "ConnectionManager.h"
#include "ContextTestSupport.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQStreams.h"
#include "OsFaults.h"
#include "TransactionFactory.h"
#include "kqos.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipDiscriminator.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"

namespace {

using clustertest::clusterWithNodes;
using clustertest::messageOf;
using clustertest::nodeAddresses;
using clustertest::traceOf;
using testcluster::contentAddress;
using testcluster::kBlobKind;
using testcluster::kClipKind;
using testcluster::kMsgZad;
using testcluster::kZadExport;
using testcluster::kZadExportData;
using testcluster::ObjectKind;
using testcluster::RecordedPacket;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::TestCluster;

// The default packet size of the transaction. TearDown stores it back into the static setting,
// since one test changes that setting. Under it, the cases below expect each full packet to ask
// the stream for 16384 bytes.
const int kPacket = ZADWriteBlobTransaction::kDefaultWritePacketSize;
// Content-address modes of the options word.
const long kCallerNames = 1;
using clustertest::kClientComputes;
// The third content-address mode. idToName compares modes through
// ZADWriteBlobTransaction::kModeMask, so flag bits such as 0x20 can be ORed onto any of these
// values without changing which mode is meant.
const long kStreaming = 3;
// The time-out of tests in which the cluster stays silent.
const int kSilenceTimeoutMillis = 300;

// Bytes whose value follows their offset, so that a shifted or misplaced
// piece changes the content address.
std::string pattern(size_t size, unsigned seed = 0) {
  // Byte i is (i*7 + seed) mod 251, so seed 0 gives 0, 7, 14, … and byte 36 is 252 mod 251 = 1.
  // The bytes repeat only every 251 offsets, so a piece moved by any other distance gives
  // different content. A different seed gives a blob with a different address.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  }
  return bytes;
}

// A data source over the test's bytes that records how many bytes each
// prepare asked for, and that fails (status kFailStatus) on the prepare that
// follows `failAfter` deliveries when that is not negative.
class Source {
public:
  // A non-zero status returned from prepare. The fault test expects a write that meets it to fail
  // with KQStreamException.
  static constexpr long kFailStatus = 7;

  // The stream has only one callback, prepare, and carries this object as its user data, which is
  // how the static prepare finds the instance. The stream is initialised and made readable before
  // any transaction reads it.
  explicit Source(std::string bytes, int failAfter = -1) : mBytes(std::move(bytes)), mFailAfter(failAfter) {
    mStream = KQStreams::createCustomStream(prepare, nullptr, nullptr, nullptr, nullptr, this);
    mStream->init();
    mStream->SetReadable();
  }
  // Each test declares the Source before the transaction that reads it, so the transaction is
  // destroyed first and the stream is closed only after that.
  ~Source() { mStream->close(); }
  KQBasicGenericStream* stream() { return mStream; }
  const std::vector<KQLong>& asked() const { return mAsked; }

  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

private:
  // The stream calls this to fill a buffer. The asked length is recorded first, so an ask that
  // then fails is still counted. The buffer points into mBytes without copying, so it stays valid
  // only while the Source lives.
  static long prepare(KQStreamInfo* info) {
    Source* source = static_cast<Source*>(info->mUserData);
    source->mAsked.push_back(info->mTransferLen);
    // With failAfter 1, the first ask delivers data and the second returns kFailStatus. A negative
    // failAfter never fails.
    if (source->mFailAfter >= 0 && source->mDelivered >= source->mFailAfter) {
      return kFailStatus;
    }
    // The ask is cut to what is left. For 40000 bytes asked in 16384s, the third ask gets 40000 -
    // 32768 = 7232, and mEOF is set because mAt reaches the end. An ask after the end delivers 0
    // bytes and a null buffer.
    const KQLong left = static_cast<KQLong>(source->mBytes.size() - source->mAt);
    const KQLong count = std::min(info->mTransferLen, left);
    info->mBuffer = count > 0 ? &source->mBytes[source->mAt] : nullptr;
    info->mTransferLen = count;
    info->mStreamPos += count;
    source->mAt += static_cast<size_t>(count);
    ++source->mDelivered;
    info->mEOF = source->mAt >= source->mBytes.size() ? 1 : 0;
    return 0;
  }

  // The whole content. mAt is how far the stream has read, and mDelivered counts the asks that
  // succeeded.
  std::string mBytes;
  size_t mAt = 0;
  int mFailAfter;
  int mDelivered = 0;
  // Each transfer length the transaction asked for, in order. The tests compare it to the asks
  // they expect.
  std::vector<KQLong> mAsked;
  KQBasicGenericStream* mStream;
};

// What a failure carried; raised false when there was none.
struct Failure {
  bool raised = false;
  int code = 0;
  int sysError = 0;
  int errorClass = 0;
  std::string message;
  std::string trace;
};

// Only KQException is caught. Any other exception passes through to the test.
Failure failureOf(const std::function<void()>& action) {
  Failure failure;
  try {
    action();
  } catch (const KQException& e) {
    failure.raised = true;
    failure.code = e.getErrorCode();
    failure.sysError = e.getSystemError();
    failure.errorClass = e.getErrorClass();
    failure.message = messageOf(e);
    failure.trace = traceOf(e);
  }
  return failure;
}

// One data packet as the cluster received it.
struct DataPacket {
  // The offset field of the packet and the length of its data field. Their content is checked
  // through the content address and the store.
  int64_t offset;
  size_t length;
  bool operator==(const DataPacket& other) const { return offset == other.offset && length == other.length; }
};

// Lets gtest print packets when a comparison of DataPacket vectors fails.
void PrintTo(const DataPacket& packet, std::ostream* out) { *out << "{" << packet.offset << ", " << packet.length << "}"; }

// Export requests carry an opcode field. The packets that follow them on the export (data and
// closing) are ZAD messages without one.
bool isExportData(const RecordedPacket& r) {
  return r.messageId() == kMsgZad && !r.packet.has(testcluster::kFieldZadOpcode);
}

// The packet that ends an export.
bool isClosing(const RecordedPacket& r) {
  // Closing packets also count as export data. dataPackets leaves them out by asking for the data
  // control value.
  return isExportData(r) && r.packet.getInt(testcluster::kFieldControl, 0) == testcluster::kExportLastControl;
}

// The id a caller gives a blob write: the address in mode 1, else a
// placeholder.
KQBlobGuid idToName(long options, const std::string& address) {
  KQBlobGuid id;
  if ((options & ZADWriteBlobTransaction::kModeMask) == kCallerNames) {
    id.SetID(address.c_str());
  } else {
    id.SetDummyID();
  }
  return id;
}

class WriteBlobTest : public testing::Test {
protected:
  // The client cluster is built from the addresses of the test cluster's nodes, so testCluster
  // must be built first. It is declared first for that reason.
  WriteBlobTest()
      : cluster(clusterWithNodes(nodeAddresses(testCluster))),
        clip(contexttest::clipContext()),
        tag(contexttest::tagContext()) {}
  // Clears the process-wide ConnectionManager instance before and after each test, so no test
  // starts with one that another test set.
  void SetUp() override { ConnectionManager::SetInstance(nullptr); }
  // Packet size and streaming mode are static settings of the transaction class. Without resetting
  // them, a test that changes them would change every test after it.
  void TearDown() override {
    ZADWriteBlobTransaction::sWritePacketSize.store(kPacket);
    ZADWriteBlobTransaction::SetStreamingMode(0);
    ConnectionManager::SetInstance(nullptr);
  }

  std::unique_ptr<ZADWriteBlobTransaction> transaction(KQBasicGenericStream* stream, int size, long options,
                                                       KQObjectGuid& id, KQBasicStringBuffer* refId = nullptr,
                                                       KQBasicStringBuffer* discriminator = nullptr,
                                                       const KQHashMap* map = nullptr) {
    // The 77 is the value the request test expects in field 162. The one map is passed for all
    // three map arguments. Every transaction is sent to node 0 of the cluster.
    return std::unique_ptr<ZADWriteBlobTransaction>(TransactionFactory::GetInstance()->createWriteBlobTransaction(
        cluster.get(), *clip, *tag, stream, refId, discriminator, size, options, id, 77, map, map, map,
        cluster->getNodeAtIndex(0), &transactionId));
  }
  // Writes the bytes as one blob whose address the client computes; the id
  // the transaction ends with.
  std::string write(const std::string& bytes, long options = kClientComputes, int size = -1) {
    // Size -1 writes with no declared size. The expectation checks that every byte the stream gave
    // was counted as written.
    Source source(bytes);
    KQBlobGuid placeholder;
    placeholder.SetDummyID();
    std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), size, options, placeholder);
    t->run();
    EXPECT_EQ(static_cast<long>(bytes.size()), t->getBytesWritten());
    return t->getObjectID().toString();
  }

  // Only data packets with the data control value, as offset and data-field length. The closing
  // packet is left out even though it is export data.
  std::vector<DataPacket> dataPackets() {
    std::vector<DataPacket> out;
    for (const RecordedPacket& r : testCluster.received()) {
      if (isExportData(r) && r.packet.getInt(testcluster::kFieldControl, 0) == testcluster::kExportDataControl) {
        out.push_back(DataPacket{r.packet.getLong(testcluster::kFieldExportOffset),
                                 r.valueLength(testcluster::kFieldExportData)});
      }
    }
    return out;
  }
  // The packets of one kind as the cluster received them.
  std::vector<RecordedPacket> packets(const std::function<bool(const RecordedPacket&)>& which) {
    std::vector<RecordedPacket> out;
    for (const RecordedPacket& r : testCluster.received()) {
      if (which(r)) out.push_back(r);
    }
    return out;
  }
  // The export requests, one for each write. Their connection ids are what the fault tests
  // compare.
  std::vector<RecordedPacket> exportRequests() {
    return packets([](const RecordedPacket& r) { return r.messageId() == kMsgZad && r.requestType() == kZadExport; });
  }
  std::vector<RecordedPacket> closingPackets() {
    return packets(isClosing);
  }
  // Reads straight from the test cluster's store, to check what was kept under an address.
  std::string stored(const std::string& address, ObjectKind kind = ObjectKind::kBlob) {
    return testCluster.engine().store().get(kind, address);
  }

  TestCluster testCluster;
  std::unique_ptr<Cluster> cluster;
  std::unique_ptr<KQClipContext> clip;
  std::unique_ptr<KQTagContext> tag;
  // The transaction-id buffer given to every transaction the fixture creates.
  KQStringBuffer transactionId{"host/1/WRITE_BLOB"};
};

// ---- Data packets ---------------------------------------------------------------------

TEST_F(WriteBlobTest, DataPacketsFollowWhatTheStreamIsAskedFor) {
  // Each case sets the size declared to the transaction (-1: none) and the two segment sizes. It
  // expects the stream asks, the data packets and how many bytes are written. Where a segment size
  // applies to an unsized write, only that many bytes are written.
  struct Case {
    const char* name;
    size_t bytes;
    int size;
    int override;         // the tag context's segment size override
    int segmentSize;      // the cluster's, 0: as it is, -1: 0
    size_t written;       // bytes the run sends
    std::vector<KQLong> asked;
    std::vector<DataPacket> sent;
  } cases[] = {
      {"40000 bytes: one packet, then the rest as one", 40000, 40000, -1, 0, 40000,
       {16384, 23616}, {{0, 16384}, {16384, 23616}}},
      {"two packets' worth go as one", 32768, 32768, -1, 0, 32768, {32768}, {{0, 32768}}},
      {"one byte more asks for one packet first", 32769, 32769, -1, 0, 32769,
       {16384, 16385}, {{0, 16384}, {16384, 16385}}},
      {"one segment: packets until the stream ends", 40000, -1, -1, 0, 40000,
       {16384, 16384, 16384}, {{0, 16384}, {16384, 16384}, {32768, 7232}}},
      {"one segment of the override's size", 5000, -1, 1000, 0, 1000, {1000}, {{0, 1000}}},
      {"one segment of the size the cluster reports", 5000, -1, -1, 3000, 3000, {3000}, {{0, 3000}}},
      {"an override of 0 is none", 40000, -1, 0, 0, 40000,
       {16384, 16384, 16384}, {{0, 16384}, {16384, 16384}, {32768, 7232}}},
      {"a reported segment size of 0 is none", 20000, -1, -1, -1, 20000, {16384, 16384},
       {{0, 16384}, {16384, 3616}}},
  };
  // In the first three cases the size is known. When what is left fits in two packets, it is asked
  // for as one: 32768 gives one ask, 32769 gives 16384 and then 16385, and 40000 gives 16384 and
  // then 23616. Unsized writes ask packet by packet until the stream ends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.clearReceived();
    tag->setSegmentSizeOverride(c.override);
    // Segment size 0 leaves the cluster's value as it is, and -1 stores 0 so the "reported 0" case
    // can be set. Cluster information is changed only while the cluster is locked.
    if (c.segmentSize != 0) {
      cluster->lock();
      cluster->getClusterInfo()->setSegmentSize(c.segmentSize < 0 ? 0 : c.segmentSize);
      cluster->unlock();
    }
    // The size's low byte seeds the pattern, so the cases get different contents. The unsized
    // cases get 255 (-1 & 0xFF).
    const std::string bytes = pattern(c.bytes, c.size & 0xFF);
    // Only the prefix the run sends is expected in the store and in the address. For example, the
    // override case keeps 1000 of its 5000 bytes.
    const std::string sent = bytes.substr(0, c.written);
    Source source(bytes);
    KQBlobGuid placeholder;
    placeholder.SetDummyID();
    std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), c.size, kClientComputes, placeholder);
    t->run();

    EXPECT_EQ(c.asked, source.asked());
    EXPECT_EQ(c.sent, dataPackets());
    std::vector<RecordedPacket> closing = closingPackets();
    // Exactly one closing packet. Its offset equals the bytes written, the end of the data.
    ASSERT_EQ(1u, closing.size());
    EXPECT_EQ(static_cast<int64_t>(c.written), closing[0].packet.getLong(testcluster::kFieldExportOffset));
    EXPECT_EQ(static_cast<long>(c.written), t->getBytesWritten());
    // The address is computed here from the bytes sent and must match both the transaction's id
    // and the address named in the closing packet.
    const std::string address = contentAddress(sent, kBlobKind);
    EXPECT_EQ(address, t->getObjectID().toString()) << "the cluster's address is the client's";
    EXPECT_EQ(address, closing[0].packet.getText(testcluster::kFieldZadBlobId));
    EXPECT_TRUE(stored(address) == sent);
    // The cluster is shared by every case, so a reported segment size would otherwise carry into
    // the next case.
    cluster->lock();
    cluster->getClusterInfo()->setSegmentSize(ClusterInformation::kDefaultSegmentSize);
    cluster->unlock();
  }
}

TEST_F(WriteBlobTest, ThePacketSizeIsTheSettingAtTheStartOfTheWrite) {
  const std::string bytes = pattern(3000);
  Source source(bytes);
  KQBlobGuid placeholder = idToName(kClientComputes, "");
  std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), 3000, kClientComputes, placeholder);
  // The setting changes after the transaction is created but before run, and the asks follow 1024.
  // So the size is read when the run starts. The 1976 left fits in two packets and goes as one.
  ZADWriteBlobTransaction::sWritePacketSize.store(1024);
  t->run();
  EXPECT_EQ((std::vector<KQLong>{1024, 1976}), source.asked());
  EXPECT_EQ((std::vector<DataPacket>{{0, 1024}, {1024, 1976}}), dataPackets());
  EXPECT_EQ(contentAddress(bytes, kBlobKind), t->getObjectID().toString());
}

// ---- Addresses ---------------------------------------------------------------------------

TEST_F(WriteBlobTest, EveryModeEndsWithTheAddressTheClusterComputed) {
  // requestOptions is the value expected in the request's options field. named says whether the
  // closing packet carries the blob's address.
  struct Case {
    const char* name;
    long options;
    bool streamingSetting;
    int requestOptions;  // field 112
    bool named;          // the closing packet names the address
  } cases[] = {
      {"the caller names it", kCallerNames, false, 0x11, true},
      {"the client computes it", kClientComputes, false, 0x12, true},
      {"mode 0: the client computes it", 0, false, 0x10, true},
      {"streaming: the cluster computes it", kStreaming, false, 0x03, false},
      {"the streaming setting overrides the mode", kClientComputes, true, 0x03, false},
      {"duplicate detection travels along", kClientComputes | 0x20, false, 0x12, true},
  };
  // Each case writes a new pattern, so an earlier write does not already hold the next case's
  // blob.
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.clearReceived();
    // A static setting. TearDown clears it after the test.
    ZADWriteBlobTransaction::SetStreamingMode(c.streamingSetting);
    const std::string bytes = pattern(1000, ++seed);
    const std::string address = contentAddress(bytes, kBlobKind);
    Source source(bytes);
    KQBlobGuid id = idToName(c.options, address);
    std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), -1, c.options, id);
    t->run();
    EXPECT_EQ(address, t->getObjectID().toString());
    // The request's options follow the mode: streaming, from either the mode or the setting, shows
    // 0x03 and has no address in the closing packet. The 0x20 flag leaves the options as they are
    // and adds the duplicate-detection field.
    ASSERT_EQ(1u, exportRequests().size());
    EXPECT_EQ(c.requestOptions, exportRequests()[0].packet.getInt(ZADExportRequest::kOptionsCode));
    EXPECT_EQ((c.options & 0x20) != 0, exportRequests()[0].packet.has(ZADExportRequest::kDuplicateDetectionCode));
    const testcluster::WirePacket closing = closingPackets().at(0).packet;
    EXPECT_EQ(c.named ? address : "",
              closing.has(testcluster::kFieldZadBlobId) ? closing.getText(testcluster::kFieldZadBlobId) : "");
  }
}

TEST_F(WriteBlobTest, EveryAcknowledgementStatus) {
  const std::string bytes = pattern(100);
  const std::string address = contentAddress(bytes, kBlobKind);
  const std::string other = contentAddress("other", kBlobKind);
  // For each case the closing packet is answered with the status in its control field and, unless
  // returned is "-", field 102. code is the exception expected, and sysError the status it
  // carries.
  struct Case {
    const char* name;
    long options;
    int status;
    std::string returned;  // field 102 of the acknowledgement; "-" none
    int code;              // 0: stored
    int sysError;
  } cases[] = {
      {"stored", kClientComputes, 5, address, 0, 0},
      {"no status", kClientComputes, 0, address, KQFileNotStoredException(0).getErrorCode(), 0},
      {"done is not stored", kClientComputes, 1, address, KQFileNotStoredException(0).getErrorCode(), 1},
      {"not stored", kClientComputes, 2, address, KQFileNotStoredException(0).getErrorCode(), 2},
      {"already exists", kClientComputes, 4, address, KQDuplicateFileException(0).getErrorCode(), 4},
      {"accepted is not stored", kClientComputes, 6, address, KQFileNotStoredException(0).getErrorCode(), 6},
      {"partial is not stored", kClientComputes, 7, address, KQFileNotStoredException(0).getErrorCode(), 7},
      {"busy", kClientComputes, 11, address, KQBlobBusyException(0).getErrorCode(), 11},
      {"server error", kClientComputes, 13, address, KQServerErrorException(0).getErrorCode(), 13},
      {"mismatch reported", kClientComputes, 21, address, KQBloblIDMismatchException(0).getErrorCode(), 21},
      {"an unknown status", kClientComputes, 99, address, KQServerErrorException(0).getErrorCode(), 99},
      {"stored under another address", kClientComputes, 5, other, KQBloblIDMismatchException(0).getErrorCode(), 0},
      {"stored, no address, computed", kClientComputes, 5, "-",
       KQRequiredPacketFieldMissingException(0).getErrorCode(), 0},
      {"stored, no address, streaming", kStreaming, 5, "-", KQRequiredPacketFieldMissingException(0).getErrorCode(), 0},
      {"stored, no address, named by the caller", kCallerNames, 5, "-", 0, 0},
  };
  // Failure statuses carry the status as their system error. Address faults (another address or
  // none) carry 0. A missing address is accepted only when the caller named the blob.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testcluster::WirePacket ack{testcluster::intField(testcluster::kFieldMessageId, kMsgZad),
                                testcluster::intField(testcluster::kFieldControl, c.status)};
    if (c.returned != "-") ack.add(testcluster::textField(testcluster::kFieldZadBlobId, c.returned));
    testCluster.addRule(Rule::on(kMsgZad, kZadExportData).where(isClosing).reply(Reply::packet(ack)));
    Source source(bytes);
    KQBlobGuid id = idToName(c.options, address);
    std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), -1, c.options, id);
    Failure failure = failureOf([&] { t->run(); });
    EXPECT_EQ(c.code != 0, failure.raised);
    EXPECT_EQ(c.code, failure.code);
    EXPECT_EQ(c.sysError, failure.sysError);
    if (c.code == 0) {
      EXPECT_EQ(address, t->getObjectID().toString());
    } else {
      // A raised failure must name the run method in its trace.
      EXPECT_NE(std::string::npos, failure.trace.find("ZADWriteBlobTransaction::run()")) << failure.trace;
    }
  }
}

// The second write with the 0x20 flag is refused as a duplicate, because the first stored the same
// content. A third write without the flag stores it again under the same address.
TEST_F(WriteBlobTest, DuplicateDetectionAsksTheClusterToRefuseWhatItHolds) {
  const std::string bytes = pattern(500);
  EXPECT_EQ(contentAddress(bytes, kBlobKind), write(bytes, kClientComputes | 0x20));
  Failure again = failureOf([&] { write(bytes, kClientComputes | 0x20); });
  EXPECT_EQ(KQDuplicateFileException(0).getErrorCode(), again.code);
  EXPECT_EQ(contentAddress(bytes, kBlobKind), write(bytes)) << "without detection it is stored again";
}

// ---- The export request ------------------------------------------------------------------

TEST_F(WriteBlobTest, TheExportRequestCarriesItsFieldsInOrder) {
  // A blob already in the store, which the clip context lists as pre-associated. The cluster knows
  // it, so the write goes on. The next test shows a clip naming an id the cluster lacks.
  const std::string stored = contentAddress("stored before", kBlobKind);
  testCluster.engine().store().put(ObjectKind::kBlob, stored, "stored before");
  const std::string descriptor = "<descriptor/>";
  KQHashMap attributes;
  attributes.put("name", "value");
  KQStringBuffer refId("ref-1");
  KQStringBuffer discriminator("D1");
  tag->setSegmentNumber(3);
  tag->getBlobRoundTripPacket().store(1, 9);
  clip->getClipRoundTripPacket().store(1, 8);
  clip->setPrevClipID("previous");
  clip->mXSetClipRole.strcpy("1");
  clip->setGDFModified(1);
  clip->setGDFModifiedTimeStamp("2024.01.02 03:04:05 GMT");
  clip->setNumPreAssociatedBlobs(1);
  // The array and its strdup'd element are handed to the clip context, which is not freed here.
  auto* ids = new ArrayTemplate<char>(1, kFreeElements);
  ids->push_back(kq_strdup(stored.c_str()));
  clip->setPreAssociatedIDs(ids);

  // codes is the order of field codes after the common fields and 101. A blob carries 139 for its
  // discriminator and 133. A clip carries 177, 175, 218 and 194 instead of those.
  struct Case {
    const char* name;
    bool isClip;
    std::vector<int16_t> codes;  // after the common fields and 101
  } cases[] = {
      {"a blob", false, {103, 124, 102, 162, 199, 187, 105, 112, 114, 110, 139, 136, 117, 133, 195, 196, 197, 198, 216,
                         217, 165, 163}},
      {"a clip descriptor", true, {103, 124, 102, 162, 177, 175, 218, 199, 187, 194, 105, 112, 114, 110, 136, 117,
                                   195, 196, 197, 198, 216, 217, 165, 163}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.clearReceived();
    const std::string bytes = c.isClip ? descriptor : pattern(10);
    Source source(bytes);
    std::unique_ptr<KQObjectGuid> id;
    if (c.isClip) {
      id.reset(new KQClipGuid(contentAddress(descriptor, kClipKind).c_str()));
    } else {
      id.reset(new KQBlobGuid());
      id->SetDummyID();
    }
    // The clip is named by its caller and has no discriminator. The blob's address is computed by
    // the client with duplicate detection on, and it gets discriminator D1.
    std::unique_ptr<ZADWriteBlobTransaction> t =
        transaction(source.stream(), static_cast<int>(bytes.size()), c.isClip ? kCallerNames : kClientComputes | 0x20,
                    *id, &refId, c.isClip ? nullptr : &discriminator, &attributes);
    t->run();

    const testcluster::WirePacket request = exportRequests().at(0).packet;
    // The request's first fields. Their order is the same for both kinds.
    std::vector<int16_t> expected{4, 5, 0, 123, 301, 3, 108, 113, 101};
    expected.insert(expected.end(), c.codes.begin(), c.codes.end());
    EXPECT_EQ(expected, request.codes());
    EXPECT_EQ(testcluster::kZadExport, request.getInt(101));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), request.getLong(103));
    EXPECT_EQ(c.isClip ? 1 : 0, request.getInt(124));
    EXPECT_EQ(id->toString(), request.getText(102));
    EXPECT_EQ(77, request.getLong(162));
    EXPECT_EQ(3, request.getInt(199));
    EXPECT_EQ("previous", request.getText(187));
    EXPECT_EQ(c.isClip ? id->toString() : "XXXXXXXXXXXXXeXXXXXXXXXXXXX", request.getText(105));
    EXPECT_EQ(0, request.getLong(114));
    EXPECT_EQ("ref-1", request.getText(110));
    EXPECT_EQ(c.isClip ? "MD5" : "MG", request.getText(136));
    EXPECT_EQ("user", request.getText(117));
    EXPECT_EQ(std::vector<std::string>{"name"}, request.getTextArray(195));
    EXPECT_EQ(std::vector<std::string>{"value"}, request.getTextArray(196));
    if (c.isClip) {
      EXPECT_EQ(1, request.getInt(177));
      EXPECT_EQ(std::vector<std::string>{stored}, request.getTextArray(175));
      EXPECT_EQ("1", request.getText(218));
      EXPECT_EQ("2024.01.02 03:04:05 GMT", request.getText(194));
      // Written in a role without a discriminator: the cluster names it.
      const std::string written = t->getObjectID().toString();
      EXPECT_EQ(contentAddress(descriptor, kClipKind), written.substr(0, KQObjectGuid::kCALength));
      EXPECT_EQ('1', written.at(testcluster::kClipRoleDigitIndex)) << written;
    } else {
      EXPECT_EQ("D1", request.getText(139));
      // The blob's final id is its content address followed by its discriminator.
      EXPECT_EQ(contentAddress(bytes, kBlobKind) + "D1", t->getObjectID().toString());
    }
  }
}

// The pre-associated blob was never written, so the export request is refused. The message lists
// the unknown ids.
TEST_F(WriteBlobTest, AClipNamingBlobsTheClusterLacksFailsWithTheirIds) {
  const std::string missing = contentAddress("never written", kBlobKind);
  clip->setNumPreAssociatedBlobs(1);
  auto* ids = new ArrayTemplate<char>(1, kFreeElements);
  ids->push_back(kq_strdup(missing.c_str()));
  clip->setPreAssociatedIDs(ids);
  Source source("<descriptor/>");
  KQClipGuid id(contentAddress("<descriptor/>", kClipKind).c_str());
  std::unique_ptr<ZADWriteBlobTransaction> t = transaction(source.stream(), -1, kCallerNames, id);
  Failure failure = failureOf([&] { t->run(); });
  EXPECT_EQ(KQCollocationException(0).getErrorCode(), failure.code);
  EXPECT_EQ("Write error code -10014. \nServer reports 1 unknown IDs: " + missing, failure.message);
  // No data packet goes out after the refused request.
  EXPECT_TRUE(dataPackets().empty());
}

// The descriptor is already stored, so the cluster can keep its copy.
TEST_F(WriteBlobTest, AnUnchangedDescriptorOnA31ClusterSendsNoData) {
  const std::string descriptor = "<descriptor/>";
  const std::string address = contentAddress(descriptor, kClipKind);
  testCluster.engine().store().put(ObjectKind::kDescriptor, address, descriptor);
  // Only cluster versions from 3.1 up skip sending data. The descriptor must also be unmodified
  // and the write not raw. Otherwise the data goes as usual.
  struct Case {
    const char* name;
    int major;
    int minor;
    unsigned char modified;
    long rawWrite;
    bool sendsData;
  } cases[] = {
      {"3.1, unchanged", 3, 1, 0, 0, false},
      {"4.0, unchanged", 4, 0, 0, 0, false},
      {"3.0, unchanged", 3, 0, 0, 0, true},
      {"3.1, changed", 3, 1, 1, 0, true},
      {"3.1, unchanged, raw", 3, 1, 0, ZADWriteBlobTransaction::kRawWriteFlag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.clearReceived();
    clip->setMajorClusterVersion(c.major);
    clip->setMinorClusterVersion(c.minor);
    clip->setGDFModified(c.modified);
    Source source(descriptor);
    KQClipGuid id(address.c_str());
    std::unique_ptr<ZADWriteBlobTransaction> t =
        transaction(source.stream(), static_cast<int>(descriptor.size()), kCallerNames | c.rawWrite, id);
    t->run();
    EXPECT_EQ(address, t->getObjectID().toString());
    // When no data is sent, the request carries the unmodified field, no data or closing packet
    // goes out, and the stream is never read.
    EXPECT_EQ(!c.sendsData, exportRequests().at(0).packet.has(ZADExportRequest::kUnmodifiedCode));
    EXPECT_EQ(c.sendsData, !dataPackets().empty());
    EXPECT_EQ(c.sendsData ? 1u : 0u, closingPackets().size());
    EXPECT_EQ(c.sendsData, !source.asked().empty()) << "the stream is not read";
  }
}

// ---- Faults --------------------------------------------------------------------------------

// The connection a transaction's export request came on.
uint64_t connectionOf(const RecordedPacket& exportRequest) { return exportRequest.connection; }

TEST_F(WriteBlobTest, AWriteBrokenOffPartWayFailsAndTheNextRunsOnAFreshConnection) {
  // Short, so the cases where the cluster stays silent end by time-out without holding up the
  // test.
  cluster->setTimeout(kSilenceTimeoutMillis);
  // fault adds a cluster rule before the failing write, or does nothing. code 0 accepts any
  // failure of the network class.
  struct Case {
    const char* name;
    std::function<void()> fault;  // added before the failing write
    int streamFailsAfter;         // -1: the stream does not fail
    int code;                     // 0: a network failure (any code)
  } cases[] = {
      {"the cluster closes after a data packet",
       [&] { testCluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).close()); }, -1, 0},
      {"the cluster does not reply to the request",
       [&] { testCluster.addRule(Rule::on(kMsgZad, kZadExport).silence()); }, -1, 0},
      {"the cluster does not acknowledge",
       [&] { testCluster.addRule(Rule::on(kMsgZad, kZadExportData).where(isClosing).silence()); }, -1, 0},
      {"the reply refuses",
       [&] { testCluster.addRule(Rule::on(kMsgZad, kZadExport).reply(Reply::status(13))); }, -1,
       KQServerErrorException(0).getErrorCode()},
      {"the acknowledgement refuses",
       [&] { testCluster.addRule(Rule::on(kMsgZad, kZadExportData).where(isClosing).reply(Reply::status(2))); }, -1,
       KQFileNotStoredException(0).getErrorCode()},
      {"a byte flipped on the way",
       [&] {
         // The first data packet passes. The second arrives with the first byte of its data
         // flipped, so the cluster's address differs from the client's and the write fails with a
         // mismatch.
         testCluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).alter(testcluster::flipByte(
             testcluster::kFieldExportData, 0)));
       },
       -1, KQBloblIDMismatchException(0).getErrorCode()},
      {"the stream fails after a buffer", [] {}, 1, KQStreamException(0).getErrorCode()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testCluster.clearReceived();
    c.fault();
    // Three packets' worth, so each fault can strike after the write has begun.
    const std::string bytes = pattern(3 * kPacket, 1);
    Source source(bytes, c.streamFailsAfter);
    KQBlobGuid placeholder;
    placeholder.SetDummyID();
    std::unique_ptr<ZADWriteBlobTransaction> failing = transaction(source.stream(), -1, kClientComputes, placeholder);
    Failure failure = failureOf([&] { failing->run(); });
    ASSERT_TRUE(failure.raised);
    if (c.code != 0) {
      EXPECT_EQ(c.code, failure.code);
    } else {
      EXPECT_EQ(KQException::kErrorClassNetwork, failure.errorClass) << failure.code;
    }
    EXPECT_NE(std::string::npos, failure.trace.find("ZADWriteBlobTransaction::run()"));
    // The broken write's connection. It is compared with the connection the next write uses.
    const uint64_t broken = connectionOf(exportRequests().at(0));
    // The failed transaction is destroyed before the next write starts.
    failing.reset();

    // The next write must succeed with its address and stored bytes, and come on a different
    // connection than the broken one.
    const std::string next = pattern(2 * kPacket + 5, 2);
    EXPECT_EQ(contentAddress(next, kBlobKind), write(next));
    EXPECT_TRUE(stored(contentAddress(next, kBlobKind)) == next);
    ASSERT_EQ(2u, exportRequests().size());
    EXPECT_NE(broken, connectionOf(exportRequests()[1])) << "a fresh connection";
  }

  // The test tells a reused connection from a fresh one.
  testCluster.clearReceived();
  // Two writes that succeed share a connection. This shows the comparison above can tell a reused
  // connection from a fresh one.
  write(pattern(10, 3));
  write(pattern(10, 4));
  ASSERT_EQ(2u, exportRequests().size());
  EXPECT_EQ(connectionOf(exportRequests()[0]), connectionOf(exportRequests()[1])) << "a write that succeeded";
}

// A large blob is sent while its digest runs on a thread beside the sender:
// the address is the same, with that thread or without one, and a write
// broken off while the thread digests fails as any other and leaves the next
// write its connection.
TEST_F(WriteBlobTest, ALargeBlobIsDigestedBesideItsSendingWithTheSameAddress) {
  // 3 MiB and 17 bytes, large enough that the digest runs on a thread beside the sender.
  const std::string bytes = pattern(3 * 1024 * 1024 + 17, 5);
  const std::string address = contentAddress(bytes, kBlobKind);
  {
    // The hooks count OS calls for the scope of the object. Exactly one thread is created for the
    // write.
    testsupport::OsFaultScript watched;
    testsupport::StOsFaults faults(KQUtils_setOsTestHooks, watched);
    EXPECT_EQ(address, write(bytes));
    EXPECT_EQ(1u, watched.calls(testsupport::OsCall::thread)) << "the digest went beside the sender";
  }
  EXPECT_TRUE(stored(address) == bytes);
  {
    testsupport::OsFaultScript script;
    // Creating the thread fails with EAGAIN. The write still ends with the same address, and
    // exactly one thread call is faulted.
    script.from(testsupport::OsCall::thread, 0, testsupport::OsFault::fail(EAGAIN));
    testsupport::StOsFaults faults(KQUtils_setOsTestHooks, script);
    EXPECT_EQ(address, write(bytes));
    EXPECT_EQ(1u, script.faulted(testsupport::OsCall::thread)) << "the digest stayed with the sender";
  }

  cluster->setTimeout(kSilenceTimeoutMillis);
  // The cluster closes after 100 data packets, part way through the blob, while the digest is
  // still running. The write fails with a network failure, and the next write of the same bytes
  // succeeds.
  testCluster.addRule(Rule::on(kMsgZad, kZadExportData).skip(100).close());
  Source source(bytes);
  KQBlobGuid placeholder;
  placeholder.SetDummyID();
  std::unique_ptr<ZADWriteBlobTransaction> failing = transaction(source.stream(), -1, kClientComputes, placeholder);
  Failure failure = failureOf([&] { failing->run(); });
  ASSERT_TRUE(failure.raised);
  EXPECT_EQ(KQException::kErrorClassNetwork, failure.errorClass) << failure.code;
  failing.reset();
  EXPECT_EQ(address, write(bytes));
}

// ---- Writes kept open, streams, the embedded cluster -------------------------------------

TEST_F(WriteBlobTest, AXamBlobStaysOpenAcrossRunsUntilItsTagContextEndsIt) {
  // A cluster built from the same nodes with a further argument of 1. Its writes stay open across
  // runs.
  std::unique_ptr<Cluster> xam = clusterWithNodes(nodeAddresses(testCluster), 1);
  const std::string first = pattern(1000, 5);
  const std::string second = pattern(300, 6);
  Source a(first);
  Source b(second);
  KQBlobGuid placeholder;
  placeholder.SetDummyID();
  std::unique_ptr<ZADWriteBlobTransaction> t(TransactionFactory::GetInstance()->createWriteBlobTransaction(
      xam.get(), *clip, *tag, a.stream(), nullptr, nullptr, -1, kClientComputes, placeholder, 0, nullptr, nullptr,
      nullptr, xam->getNodeAtIndex(0), &transactionId));
  // Each run sends its stream's bytes on the one export. updateStream swaps in the next source,
  // and offsets carry on from 1000.
  t->run();
  t->updateStream(b.stream());
  t->run();
  EXPECT_EQ(static_cast<long>(first.size() + second.size()), t->getBytesWritten());
  // Nothing is answered to data packets: wait until the request and both have come.
  ASSERT_TRUE(testCluster.waitForPackets(3));
  EXPECT_EQ((std::vector<DataPacket>{{0, 1000}, {1000, 300}}), dataPackets()) << "offsets go on across runs";
  EXPECT_EQ(1u, exportRequests().size()) << "one export";

  // The tag context takes ownership of the transaction. Finalizing sends the one closing packet
  // and returns the address of both pieces. After that the context holds no write transaction.
  tag->setWriteTransaction(t.release());
  KQObjectGuid id;
  tag->finalizeWriteTransaction(id);
  EXPECT_EQ(1u, closingPackets().size()) << "ended once, by the tag context";
  // Request, two data packets and the closing packet: four in all.
  EXPECT_EQ(4u, testCluster.received().size());
  EXPECT_EQ(contentAddress(first + second, kBlobKind), id.toString());
  EXPECT_TRUE(stored(id.toString()) == first + second);
  EXPECT_FALSE(tag->hasWriteTransaction());

  // A null stream passed to updateStream raises an internal exception naming the argument.
  Failure nullStream = failureOf([&] {
    ZADWriteBlobTransaction other(xam.get(), *clip, *tag, &transactionId, xam->getNodeAtIndex(0));
    other.updateStream(nullptr);
  });
  EXPECT_EQ(KQSDKInternalException(0).getErrorCode(), nullStream.code);
  EXPECT_NE(std::string::npos, nullStream.message.find("inStream == NULL not allowed.")) << nullStream.message;
}

// Also: a descriptor of XSet role "2" on a cluster that sent field 186 is
// written under the MD5 scheme, as a new one, whatever discriminator and
// raw flag it came with.
TEST_F(WriteBlobTest, AXamDescriptorIsEndedByRun) {
  std::unique_ptr<Cluster> xam = clusterWithNodes(nodeAddresses(testCluster), 1);
  // The cluster has seen field 186 and the descriptor's role is "2". The write then drops
  // discriminator D9 and the raw flag, and it is written as a new descriptor under MD5 naming.
  xam->setField186Seen();
  clip->mXSetClipRole.strcpy("2");
  KQStringBuffer discriminator("D9");
  const std::string descriptor = "<descriptor/>";
  Source source(descriptor);
  KQClipGuid id(contentAddress(descriptor, kClipKind).c_str());
  std::unique_ptr<ZADWriteBlobTransaction> t(TransactionFactory::GetInstance()->createWriteBlobTransaction(
      xam.get(), *clip, *tag, source.stream(), nullptr, &discriminator, -1,
      kCallerNames | ZADWriteBlobTransaction::kRawWriteFlag, id, 0, nullptr, nullptr, nullptr,
      xam->getNodeAtIndex(0), &transactionId));
  t->run();
  // A descriptor on this cluster is ended by its own run, with one closing packet. No tag context
  // ends it.
  EXPECT_EQ(1u, closingPackets().size());
  const std::string written = t->getObjectID().toString();
  EXPECT_EQ(id.toString(), written.substr(0, KQObjectGuid::kCALength));
  // The cluster sets the role digit, and D9 does not appear in the id.
  EXPECT_EQ('2', written.at(testcluster::kClipRoleDigitIndex)) << "named by the cluster, not by D9: " << written;
  EXPECT_TRUE(stored(written, ObjectKind::kDescriptor) == descriptor);
  const testcluster::WirePacket request = exportRequests().at(0).packet;
  EXPECT_FALSE(request.has(ZADExportRequest::kDiscriminatorCode));
  EXPECT_EQ("MD5", request.getText(ZADExportRequest::kNamingSchemeCode));
  EXPECT_EQ("user", request.getText(ZADExportRequest::kWriteKindCode));
}

TEST_F(WriteBlobTest, ABlobRoundTripsThroughTheEmbeddedCluster) {
  // The test cluster is not used here. The write goes to the embedded cluster named by this label.
  std::unique_ptr<Cluster> embedded = clustertest::embeddedCluster("write-blob-round-trip");

  const std::string bytes = pattern(kPacket + 100, 9);
  // Each call writes the same bytes in the given mode and returns the final id.
  auto writeEmbedded = [&](long options) {
    Source source(bytes);
    KQBlobGuid placeholder;
    placeholder.SetDummyID();
    std::unique_ptr<ZADWriteBlobTransaction> t(TransactionFactory::GetInstance()->createWriteBlobTransaction(
        embedded.get(), *clip, *tag, source.stream(), nullptr, nullptr, -1, options, placeholder, 0, nullptr,
        nullptr, nullptr, embedded->getNodeAtIndex(0), &transactionId));
    t->run();
    return std::string(t->getObjectID().toString());
  };
  EXPECT_EQ(contentAddress(bytes, kBlobKind), writeEmbedded(kClientComputes));
  // Written once already, so a streaming write with duplicate detection is refused by the embedded
  // cluster.
  Failure again = failureOf([&] { writeEmbedded(kStreaming | 0x20); });
  EXPECT_EQ(KQDuplicateFileException(0).getErrorCode(), again.code) << "the embedded cluster holds it";
}

}  // namespace
