// The export answers, driven in process with hand-built packets: how the
// cluster puts an object together, the address it computes and checks, what
// it commits, and each way it refuses.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DescriptorReads.h"
#include "TestFiles.h"
#include "ZadPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClipDiscriminator.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/Recorder.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/TrafficCounts.h"

namespace testcluster {
namespace {

const std::string kHello = "hello ";
const std::string kWorld = "world";
const std::string kHelloWorld = kHello + kWorld;

class ExportAnswerTest : public testing::Test {
protected:
  ExportAnswerTest() : engine(ClusterConfig{}) {
    installAnswers(engine);
    connection = engine.connectLocal(0);
  }
  // The packets the cluster sent in answer to these.
  std::vector<WirePacket> send(const std::vector<WirePacket>& requests) {
    for (const WirePacket& request : requests) connection->send(request.framed());
    return packetsIn(connection->read());
  }
  // Request, the two halves of "hello world", closing packet; the
  // acknowledgement.
  WirePacket writeHelloWorld(WirePacket request, const std::string& named = "") {
    std::vector<WirePacket> answers =
        send({request, dataPacket(0, kHello), dataPacket(6, kWorld), closingPacket(11, named)});
    EXPECT_EQ(answers.size(), 2u) << "a reply and an acknowledgement";
    EXPECT_EQ(answers.at(0).getInt(kFieldControl), 0);
    return answers.at(1);
  }
  std::vector<std::string> blobs() { return engine.store().objects().list(ObjectKind::kBlob); }

  ClusterEngine engine;
  std::unique_ptr<LocalConnection> connection;
};

TEST_F(ExportAnswerTest, PutsTheDataTogetherAndCommitsItUnderTheAddressItComputes) {
  const std::string address = contentAddress(kHelloWorld, kBlobKind);
  struct Case {
    const char* name;
    std::string named;
  } cases[] = {{"the cluster computes it", ""}, {"the client names the same", address}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WirePacket ack = writeHelloWorld(exportRequest(), c.named);
    EXPECT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
    EXPECT_EQ(ack.getText(kFieldZadBlobId), address);
    EXPECT_EQ(ack.getText(kFieldTransactionId), "tx");
    EXPECT_EQ(engine.store().get(ObjectKind::kBlob, address), kHelloWorld);
  }
  EXPECT_EQ(blobs().size(), 1u);

  WirePacket descriptor = writeHelloWorld(exportRequest().add(intField(kFieldExportIsClip, 1)));
  EXPECT_EQ(descriptor.getText(kFieldZadBlobId), contentAddress(kHelloWorld, kClipKind));
  EXPECT_TRUE(engine.store().objects().contains(ObjectKind::kDescriptor, contentAddress(kHelloWorld, kClipKind)));
  EXPECT_EQ(blobs().size(), 1u) << "a descriptor is no blob";
  EXPECT_TRUE(engine.store().clips().find(contentAddress(kHelloWorld, kClipKind)).has_value())
      << "a stored descriptor is in the clip index";
  EXPECT_EQ(engine.store().clips().count(), 1u) << "a blob is not";

  WirePacket discriminated = writeHelloWorld(exportRequest().add(textField(kFieldExportDiscriminator, "D1")));
  EXPECT_EQ(discriminated.getText(kFieldZadBlobId), address + "D1");
}

TEST_F(ExportAnswerTest, RefusesWhatItCannotStoreAsNamedAndStoresNothing) {
  const std::string other = contentAddress("something else", kBlobKind);
  struct Case {
    const char* name;
    std::vector<WirePacket> data;  // after the request
    int32_t status;
  } cases[] = {
      {"a gap", {dataPacket(0, kHello), dataPacket(7, kWorld), closingPacket(12)}, kExportNotStoredStatus},
      {"an overlap", {dataPacket(0, kHello), dataPacket(5, kWorld), closingPacket(10)}, kExportNotStoredStatus},
      {"a closing packet short of the data", {dataPacket(0, kHelloWorld), closingPacket(6)}, kExportNotStoredStatus},
      {"another address named", {dataPacket(0, kHelloWorld), closingPacket(11, other)}, kExportMismatchStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WirePacket> requests{exportRequest()};
    requests.insert(requests.end(), c.data.begin(), c.data.end());
    std::vector<WirePacket> answers = send(requests);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].getInt(kFieldControl), c.status);
    EXPECT_FALSE(answers[1].getText(kFieldException).empty());
    EXPECT_TRUE(blobs().empty());
  }
  // The connection serves the next export.
  EXPECT_EQ(writeHelloWorld(exportRequest()).getInt(kFieldControl), kExportStoredStatus);
}

// A descriptor the cluster could not read whole to index it would be
// stored with its retention unenforced: it is refused as a bad request (it
// never could be taken), and nothing stored.
TEST_F(ExportAnswerTest, ADescriptorTooLargeToIndexIsRefusedAndNotStored) {
  const std::string piece(static_cast<size_t>(kMaxReadLength / 16), '<');
  std::vector<WirePacket> requests{exportRequest().add(intField(kFieldExportIsClip, 1))};
  int64_t offset = 0;
  for (int i = 0; i < 16; ++i, offset += static_cast<int64_t>(piece.size())) {
    requests.push_back(dataPacket(offset, piece));
  }
  requests.push_back(dataPacket(offset, "!"));
  requests.push_back(closingPacket(offset + 1));
  std::vector<WirePacket> answers = send(requests);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].getInt(kFieldControl), kBadRequestStatus);
  EXPECT_TRUE(engine.store().objects().list(ObjectKind::kDescriptor).empty());
  EXPECT_EQ(engine.store().clips().count(), 0u);
  EXPECT_EQ(writeHelloWorld(exportRequest().add(intField(kFieldExportIsClip, 1))).getInt(kFieldControl),
            kExportStoredStatus)
      << "the connection serves the next export";
}

TEST_F(ExportAnswerTest, AFlippedByteOnTheWayMakesTheAddressesDiffer) {
  engine.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).alter(flipByte(kFieldExportData, 0)));
  WirePacket ack = writeHelloWorld(exportRequest(), contentAddress(kHelloWorld, kBlobKind));
  EXPECT_EQ(ack.getInt(kFieldControl), kExportMismatchStatus);
  EXPECT_TRUE(blobs().empty());
  std::vector<RecordedPacket> received = engine.recorder().received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2].packet.getBytes(kFieldExportData), kWorld) << "the record keeps what came";
}

TEST_F(ExportAnswerTest, DuplicateDetectionAnswersAlreadyStoredWithoutStoringAgain) {
  const WirePacket detecting = exportRequest().add(intField(kFieldExportDuplicateDetection, 1));
  EXPECT_EQ(writeHelloWorld(detecting).getInt(kFieldControl), kExportStoredStatus) << "new";
  WirePacket again = writeHelloWorld(detecting);
  EXPECT_EQ(again.getInt(kFieldControl), kExportDuplicateStatus);
  EXPECT_EQ(again.getText(kFieldZadBlobId), contentAddress(kHelloWorld, kBlobKind));
  EXPECT_EQ(writeHelloWorld(exportRequest()).getInt(kFieldControl), kExportStoredStatus) << "not asked";
}

TEST_F(ExportAnswerTest, ARawWriteKeepsTheIdItNamesOnlyWhenThatIdIsTheAddressOfItsBytes) {
  const std::string address = contentAddress(kHelloWorld, kBlobKind);
  const std::string elsewhere = contentAddress("elsewhere", kBlobKind);
  struct Case {
    const char* name;
    std::string named;
    int32_t status;
  } cases[] = {
      {"its address with the discriminator it came with", address + "IMPORTED1", kExportStoredStatus},
      {"its address alone", address, kExportStoredStatus},
      {"the address of other bytes", elsewhere, kExportMismatchStatus},
      {"the address of other bytes with a discriminator", elsewhere + "IMPORTED1", kExportMismatchStatus},
      {"an id shorter than an address", address.substr(0, 10), kExportMismatchStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WirePacket ack = writeHelloWorld(exportRequest().add(textField(kFieldExportWriteKind, kRawWriteKind)), c.named);
    EXPECT_EQ(ack.getInt(kFieldControl), c.status);
    if (c.status == kExportStoredStatus) {
      EXPECT_EQ(ack.getText(kFieldZadBlobId), c.named);
      EXPECT_EQ(engine.store().get(ObjectKind::kBlob, c.named), kHelloWorld);
    } else {
      EXPECT_FALSE(engine.store().objects().contains(ObjectKind::kBlob, c.named));
    }
  }
}

// An id no store may name (a damaged one: a discriminator holding '=',
// '/', '.' or '~'), named by a raw write or given as the discriminator, can
// never be taken: the export is refused as a bad request, with the id in
// the reason, and nothing is stored. A store that fails to keep the bytes
// refuses as "not stored", which may pass when tried again
// (DirectoryStoreExport.ASyncThatFailsWhileTheDataArrivesFailsTheExport).
TEST_F(ExportAnswerTest, AnIdNoStoreMayNameIsRefusedAsABadRequest) {
  const std::string address = contentAddress(kHelloWorld, kBlobKind);
  for (const char damage : {'=', '/', '.', '~'}) {
    const std::string discriminator = std::string("50") + damage + "NHJV";
    SCOPED_TRACE(discriminator);
    struct Case {
      const char* name;
      WirePacket request;
      std::string named;
    } cases[] = {
        {"a raw write naming it", exportRequest().add(textField(kFieldExportWriteKind, kRawWriteKind)),
         address + discriminator},
        {"the discriminator of the request", exportRequest().add(textField(kFieldExportDiscriminator, discriminator)),
         ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WirePacket ack = writeHelloWorld(c.request, c.named);
      EXPECT_EQ(ack.getInt(kFieldControl), kBadRequestStatus);
      EXPECT_NE(ack.getText(kFieldException).find(address + discriminator), std::string::npos)
          << ack.getText(kFieldException);
      EXPECT_TRUE(blobs().empty());
    }
  }
}

TEST_F(ExportAnswerTest, ARawRewriteDamagedOnTheWayLeavesTheGoodObjectInPlace) {
  for (ObjectKind kind : {ObjectKind::kBlob, ObjectKind::kDescriptor}) {
    const bool descriptor = kind == ObjectKind::kDescriptor;
    SCOPED_TRACE(descriptor ? "descriptor" : "blob");
    const std::string named = contentAddress(kHelloWorld, descriptor ? kClipKind : kBlobKind) + "IMPORTED1";
    WirePacket raw = exportRequest().add(textField(kFieldExportWriteKind, kRawWriteKind));
    if (descriptor) raw.add(intField(kFieldExportIsClip, 1));
    ASSERT_EQ(writeHelloWorld(raw, named).getInt(kFieldControl), kExportStoredStatus);

    engine.addRule(Rule::on(kMsgZad, kZadExportData).skip(1).alter(flipByte(kFieldExportData, 0)));
    EXPECT_EQ(writeHelloWorld(raw, named).getInt(kFieldControl), kExportMismatchStatus);
    EXPECT_EQ(engine.store().get(kind, named), kHelloWorld);
  }
}

TEST_F(ExportAnswerTest, ADescriptorExportedAgainKeepsItsIndexState) {
  const std::string address = contentAddress(kHelloWorld, kClipKind);
  WirePacket first = exportRequest().add(intField(kFieldExportIsClip, 1));
  first.add(textArrayField(kFieldExportSetNames, {kHoldListItem, "owner"}));
  first.add(textArrayField(kFieldExportSetValues, {"court", "ann"}));
  ASSERT_EQ(writeHelloWorld(first).getInt(kFieldControl), kExportStoredStatus);
  ClipIndex& index = engine.store().clips();
  // Created long ago, its event since happened.
  ClipRecord kept = index.find(address).value();
  kept.created = 1000;
  kept.attributes[kEventTimeAttribute] = "1700000000";
  index.put(kept);
  ASSERT_EQ(kept.holds, (std::set<std::string>{"court"}));

  struct Case {
    const char* name;
    WirePacket request;
    std::string named;
  } cases[] = {
      {"written again", exportRequest().add(intField(kFieldExportIsClip, 1)), ""},
      {"written again raw",
       exportRequest().add(intField(kFieldExportIsClip, 1)).add(textField(kFieldExportWriteKind, kRawWriteKind)),
       address},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WirePacket ack = writeHelloWorld(c.request, c.named);
    EXPECT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
    const ClipRecord now = index.find(address).value();
    EXPECT_EQ(now.created, kept.created);
    EXPECT_EQ(now.holds, kept.holds);
    EXPECT_EQ(now.attributes, kept.attributes);
    EXPECT_EQ(now.retention, kept.retention);
    ASSERT_TRUE(ack.has(kFieldAckItemNames)) << "the items come back";
    const std::vector<std::string> names = ack.getTextArray(kFieldAckItemNames);
    EXPECT_NE(std::find(names.begin(), names.end(), kHoldListItem), names.end()) << "the hold comes back";
  }

  // Unchanged, its descriptor not sent again: the export's items are applied
  // and come back in the acknowledgement as the index now holds them.
  WirePacket unchanged = exportRequest().add(intField(kFieldExportIsClip, 1)).add(intField(kFieldExportUnchanged, 1));
  unchanged.add(textField(kFieldZadBlobId, address));
  unchanged.add(textArrayField(kFieldExportSetNames, {"owner"})).add(textArrayField(kFieldExportSetValues, {"bob"}));
  const std::vector<WirePacket> answers = send({unchanged});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
  const std::vector<std::string> names = answers[1].getTextArray(kFieldAckItemNames);
  const std::vector<std::string> values = answers[1].getTextArray(kFieldAckItemValues);
  const auto owner = std::find(names.begin(), names.end(), "owner");
  ASSERT_NE(owner, names.end());
  EXPECT_EQ(values.at(static_cast<size_t>(owner - names.begin())), "bob");
  EXPECT_EQ(index.find(address)->attributes.at(kChangeableAttributePrefix + std::string("owner")), "bob");

  // Once deleted, the same bytes stored again make a new clip.
  index.markDeleted(address, 2000);
  engine.store().objects().remove(ObjectKind::kDescriptor, address);
  ASSERT_EQ(writeHelloWorld(exportRequest().add(intField(kFieldExportIsClip, 1))).getInt(kFieldControl),
            kExportStoredStatus);
  const ClipRecord again = index.find(address).value();
  EXPECT_FALSE(again.deleted.has_value());
  EXPECT_GT(again.created, kept.created);
  EXPECT_TRUE(again.holds.empty());
}

// A clip's record and the export's changeable items are written in one
// commit of the index; the same clip again commits only for items.
TEST_F(ExportAnswerTest, AnExportWritesTheClipsRecordWithItsItemsInOneCommit) {
  std::atomic<int> commits{0};
  engine.store().setStepHook([&](StoreStep step) {
    if (step == StoreStep::kIndexGroupStaged) ++commits;
  });
  struct Case {
    const char* name;
    std::string bytes;
    bool item;
    int commits;
  } cases[] = {
      {"a new clip", "clip one", false, 1},
      {"a new clip with an item", "clip two", true, 1},
      {"the first clip again", "clip one", false, 0},
      {"the first clip again with an item", "clip one", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commits = 0;
    WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
    if (c.item) {
      request.add(textArrayField(kFieldExportSetNames, {"owner"})).add(textArrayField(kFieldExportSetValues, {"ann"}));
    }
    const std::vector<WirePacket> answers =
        send({request, dataPacket(0, c.bytes), closingPacket(static_cast<int64_t>(c.bytes.size()))});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
    EXPECT_EQ(commits, c.commits);
  }
  EXPECT_EQ(changeableItems(engine, contentAddress("clip one", kClipKind)).size(), 2u) << "the item and its stamp";
}

// A clip written in an XSet clip role without a discriminator of its own is
// named by the cluster: its address, then 37 characters of the cluster's
// with the raw-write marker and the role digit in place.
TEST_F(ExportAnswerTest, AnXSetClipWithoutADiscriminatorIsNamedByTheClusterWithItsRoleDigit) {
  const std::string address = contentAddress(kHelloWorld, kClipKind);
  struct Case {
    const char* role;  // nullptr: no field 218
    bool clip;
    size_t length;
  } cases[] = {
      {nullptr, true, kContentAddressLength}, {"1", true, 64},  {"2", true, 64},
      {"3", true, 64},  {"9", true, kContentAddressLength}, {"", true, kContentAddressLength},
      {"1", false, kContentAddressLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role == nullptr ? "none" : c.role) + (c.clip ? " clip" : " blob"));
    WirePacket request = exportRequest();
    if (c.clip) request.add(intField(kFieldExportIsClip, 1));
    if (c.role != nullptr) request.add(textField(kFieldExportClipRole, c.role));
    WirePacket ack = writeHelloWorld(request);
    ASSERT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
    const std::string id = ack.getText(kFieldZadBlobId);
    ASSERT_EQ(id.size(), c.length);
    EXPECT_EQ(id.substr(0, kContentAddressLength), contentAddress(kHelloWorld, c.clip ? kClipKind : kBlobKind));
    const ObjectKind kind = c.clip ? ObjectKind::kDescriptor : ObjectKind::kBlob;
    EXPECT_EQ(engine.store().get(kind, id), kHelloWorld) << "stored under the id it answered";
    if (id.size() == kContentAddressLength) continue;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUV", kContentAddressLength), std::string::npos);
    EXPECT_EQ(id[kClipRoleDigitIndex], c.role[0]);
    EXPECT_EQ(id[kRawWriteMarkerIndex] & kRawWriteMarkerBit, 0) << id;
    EXPECT_TRUE(engine.store().clips().find(id).has_value()) << "indexed under it";
  }
  EXPECT_TRUE(engine.store().objects().contains(ObjectKind::kDescriptor, address)) << "the row without a role";
}

TEST_F(ExportAnswerTest, EqualBytesWrittenTwiceInARoleMakeTwoClips) {
  WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
  request.add(textField(kFieldExportClipRole, "2"));
  const std::string first = writeHelloWorld(request).getText(kFieldZadBlobId);
  const std::string second = writeHelloWorld(request).getText(kFieldZadBlobId);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, kContentAddressLength), second.substr(0, kContentAddressLength));
  EXPECT_EQ(engine.store().objects().list(ObjectKind::kDescriptor).size(), 2u);
}

// What the client names wins over what the cluster would assign: its
// discriminator, or the id a raw write names; a raw write naming its
// content address alone keeps the request's discriminator.
TEST_F(ExportAnswerTest, ADiscriminatorTheClientGivesIsKeptInEveryRole) {
  const std::string address = contentAddress(kHelloWorld, kClipKind);
  const std::string xsetDiscriminator = "40000000000100000000000000000000000A1";
  struct Case {
    const char* name;
    const char* role;
    std::string discriminator;  // empty: no field 139
    bool raw;
    std::string named;
    std::string expected;
  } cases[] = {
      {"given", "1", "D1", false, "", address + "D1"},
      {"given, no role", nullptr, "D1", false, "", address + "D1"},
      {"raw, address named", "1", xsetDiscriminator, true, address, address + xsetDiscriminator},
      {"raw, address named, no role", nullptr, "IMPORTED1", true, address, address + "IMPORTED1"},
      {"raw, whole id named", "2", "", true, address + "IMPORTED2", address + "IMPORTED2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
    if (c.role != nullptr) request.add(textField(kFieldExportClipRole, c.role));
    if (!c.discriminator.empty()) request.add(textField(kFieldExportDiscriminator, c.discriminator));
    if (c.raw) request.add(textField(kFieldExportWriteKind, kRawWriteKind));
    WirePacket ack = writeHelloWorld(request, c.named);
    ASSERT_EQ(ack.getInt(kFieldControl), kExportStoredStatus);
    EXPECT_EQ(ack.getText(kFieldZadBlobId), c.expected);
    EXPECT_EQ(engine.store().get(ObjectKind::kDescriptor, c.expected), kHelloWorld);
  }
}

TEST_F(ExportAnswerTest, AnUnchangedDescriptorIsAcknowledgedAtOnceWhenHeld) {
  const std::string held = contentAddress("descriptor", kClipKind);
  engine.store().put(ObjectKind::kDescriptor, held, "descriptor");
  const std::string discriminated = contentAddress("discriminated", kClipKind);
  engine.store().put(ObjectKind::kDescriptor, discriminated + "D1", "discriminated");
  struct Case {
    std::string id;
    std::string discriminator;  // empty: no field 139
    int32_t status;
  } cases[] = {
      {held, "", kExportStoredStatus},
      {contentAddress("not held", kClipKind), "", kExportNotStoredStatus},
      {discriminated, "D1", kExportStoredStatus},  // the address named, the discriminator beside it
      {discriminated, "", kExportNotStoredStatus},
      {discriminated, "D2", kExportNotStoredStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.discriminator);
    WirePacket request = exportRequest();
    request.add(intField(kFieldExportIsClip, 1)).add(intField(kFieldExportUnchanged, 1));
    request.add(textField(kFieldZadBlobId, c.id));
    if (!c.discriminator.empty()) request.add(textField(kFieldExportDiscriminator, c.discriminator));
    std::vector<WirePacket> answers = send({request});
    ASSERT_EQ(answers.size(), 2u) << "reply and acknowledgement, no data asked for";
    EXPECT_EQ(answers[0].getInt(kFieldControl), 0);
    EXPECT_EQ(answers[1].getInt(kFieldControl), c.status);
    if (c.status == kExportStoredStatus) {
      EXPECT_EQ(answers[1].getText(kFieldZadBlobId), c.id + c.discriminator) << "the whole id comes back";
    }
  }
  EXPECT_EQ(writeHelloWorld(exportRequest()).getInt(kFieldControl), kExportStoredStatus) << "no export was left open";
}

TEST_F(ExportAnswerTest, AClipNamingBlobsTheStoreLacksIsRefusedWithThoseIds) {
  const std::string stored = contentAddress("stored", kBlobKind);
  const std::string missing = contentAddress("missing", kBlobKind);
  engine.store().put(ObjectKind::kBlob, stored, "stored");
  WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
  request.add(textArrayField(kFieldExportPreAssociated, {stored, missing + "D7"}));
  std::vector<WirePacket> answers = send({request});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].getInt(kFieldControl), kExportNotStoredStatus);
  EXPECT_EQ(answers[0].getTextArray(kFieldExportPreAssociated), (std::vector<std::string>{missing + "D7"}));
  EXPECT_TRUE(send({dataPacket(0, kHello)}).empty()) << "no export was opened";
}

TEST_F(ExportAnswerTest, AnAbortedExportLeavesNothingAndNoAnswer) {
  EXPECT_EQ(send({exportRequest(), dataPacket(0, kHello), closingPacket(6, "", kExportAbortControl)}).size(), 1u);
  EXPECT_TRUE(blobs().empty());
  EXPECT_EQ(writeHelloWorld(exportRequest()).getInt(kFieldControl), kExportStoredStatus);
}

// A clip with its data embedded, and the same clip re-written with a tag
// more, naming that data among the blobs it had.
std::string clipEmbedding(const std::string& dataId, const std::string& moreTags = "") {
  return "<vcml version=\"3.0\"><vclipdescription/><vclipcontents><tag><vclipdata md5=\"" + dataId +
         "\">aGVsbG8=</vclipdata></tag>" + moreTags + "</vclipcontents></vcml>";
}

// A client re-writing a clip it opened names the data embedded in the
// stored clip among the blobs the clip had; the cluster finds it in its
// index, so the re-write reads and lists as much in a store of 1,000 clips
// as in one of 10. Data no live clip embeds is still refused.
TEST(DirectoryStoreExport, ARewriteFindsTheDataItNamesWithoutReadingTheWholeStore) {
  struct Costs {
    int reads = 0;
    int lists = 0;
  };
  std::vector<Costs> costs;
  for (const int clips : {10, 1000}) {
    SCOPED_TRACE(clips);
    testsupport::TempDir dir("kqrewrite");
    ClusterConfig config;
    config.storeDirectory = dir.path("store");
    DescriptorReads seam(config.storeDirectory, false);
    ClusterEngine engine(config);
    installAnswers(engine);
    for (int i = 0; i < clips; ++i) {
      const std::string descriptor = clipEmbedding(contentAddress("data " + std::to_string(i), kBlobKind));
      storeClip(engine, contentAddress(descriptor, kClipKind), descriptor);
    }
    const std::string opened = contentAddress("data 7", kBlobKind);
    const std::string gone = contentAddress("data 8", kBlobKind);
    const std::string goneClip = contentAddress(clipEmbedding(gone), kClipKind);
    ASSERT_TRUE(engine.store().objects().remove(ObjectKind::kDescriptor, goneClip));
    ASSERT_TRUE(engine.store().clips().markDeleted(goneClip, 1));

    seam.count();
    const std::string rewritten = clipEmbedding(opened, "<tag2/>");
    std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
    const std::vector<WirePacket> answers = exportClip(*connection, rewritten, {opened});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
    EXPECT_EQ(answers[1].getText(kFieldZadBlobId), contentAddress(rewritten, kClipKind));
    costs.push_back(Costs{seam.reads(), seam.listings()});

    WirePacket namingGone = exportRequest().add(intField(kFieldExportIsClip, 1));
    namingGone.add(textArrayField(kFieldExportPreAssociated, {gone}));
    connection->send(namingGone.framed());
    const std::vector<WirePacket> refused = packetsIn(connection->read());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].getInt(kFieldControl), kExportNotStoredStatus);
    EXPECT_EQ(refused[0].getTextArray(kFieldExportPreAssociated), std::vector<std::string>{gone})
        << "the data of a deleted clip is gone with it";
  }
  EXPECT_EQ(costs[0].reads, costs[1].reads);
  EXPECT_EQ(costs[0].lists, costs[1].lists);
  EXPECT_EQ(costs[1].lists, 0);
}

// A clip with its data embedded that links a blob of its own.
std::string clipEmbeddingAndLinking(const std::string& dataId, const std::string& blob) {
  return "<vcml version=\"3.0\"><vclipdescription/><vclipcontents><tag><vclipdata md5=\"" + dataId +
         "\">aGVsbG8=</vclipdata></tag><file><vclipblob md5=\"" + blob + "\"/></file></vclipcontents></vcml>";
}

// What the index does to answer one request about one item (an id named in
// a re-write, a blob purged) is the same in a store of 1,000 clips as in one
// of 10: each statement starts from the item's own rows, whatever plan
// SQLite would pick. The worst cases are those where no live clip matches,
// so that a walk of the clips would reach the end.
TEST(DirectoryStoreExport, AnAnswerAboutOneItemCostsTheIndexTheSameInAStoreOfAnySize) {
  // What a larger store may add: a step where a page splits differently,
  // and, read from the files, a level more in each b-tree the answer
  // touches.
  constexpr uint64_t kFewSteps = 10;
  constexpr uint64_t kFewPages = 8;
  struct Row {
    const char* what;
    std::function<void(LocalConnection&)> answer;
  };
  const auto data = [](int i) { return contentAddress("data " + std::to_string(i), kBlobKind); };
  const auto blob = [](int i) { return contentAddress("blob " + std::to_string(i), kBlobKind); };
  const auto clip = [&](int i) { return clipEmbeddingAndLinking(data(i), blob(i)); };
  const auto rewrite = [](LocalConnection& connection, const std::vector<std::string>& named, int32_t status) {
    WirePacket request = exportRequest().add(intField(kFieldExportIsClip, 1));
    request.add(textArrayField(kFieldExportPreAssociated, named));
    connection.send(request.framed());
    const std::vector<WirePacket> answers = packetsIn(connection.read());
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().getInt(kFieldControl), status);
  };
  const auto purge = [](LocalConnection& connection, const std::string& address, int32_t count) {
    connection.send(WirePacket{intField(kFieldMessageId, kMsgZad), textField(kFieldTransactionId, "tx"),
                               intField(kFieldZadOpcode, kZadPurge), intField(kFieldClipItself, 0),
                               textField(kFieldZadBlobId, address), intField(kFieldPurge, 1)}
                        .framed());
    const std::vector<WirePacket> answers = packetsIn(connection.read());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].getInt(kFieldCount), count);
  };
  // Clip 8 is deleted; clip 7 stays.
  const Row rows[] = {
      {"a re-write naming data only a deleted clip embeds",
       [&](LocalConnection& c) { rewrite(c, {data(8)}, kExportNotStoredStatus); }},
      {"a re-write naming data no clip embeds",
       [&](LocalConnection& c) { rewrite(c, {data(-1)}, kExportNotStoredStatus); }},
      {"a re-write naming data a live clip embeds",
       [&](LocalConnection& c) {
         const std::vector<WirePacket> answers = exportClip(c, clipEmbedding(data(7), "<tag2/>"), {data(7)});
         ASSERT_EQ(answers.size(), 2u);
         EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
       }},
      {"a purge of a blob only a deleted clip links", [&](LocalConnection& c) { purge(c, blob(8), 1); }},
      {"a purge of a blob a live clip links", [&](LocalConnection& c) { purge(c, blob(7), 1); }},
  };
  std::map<int, std::vector<TrafficCounts>> costs;
  for (const int clips : {10, 1000}) {
    SCOPED_TRACE(clips);
    testsupport::TempDir dir("kqitemcost");
    ClusterConfig config;
    config.storeDirectory = dir.path("store");
    {
      DescriptorReads unsynced(config.storeDirectory, false);
      ClusterEngine engine(config);
      for (int i = 0; i < clips; ++i) {
        engine.store().put(ObjectKind::kBlob, blob(i), "blob " + std::to_string(i));
        storeClip(engine, contentAddress(clip(i), kClipKind), clip(i));
      }
      ASSERT_TRUE(engine.store().objects().remove(ObjectKind::kDescriptor, contentAddress(clip(8), kClipKind)));
      ASSERT_TRUE(engine.store().clips().markDeleted(contentAddress(clip(8), kClipKind), 1));
    }
    // Opened again, so that what the index reads is read from its files.
    ClusterEngine engine(config);
    installAnswers(engine);
    std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const TrafficCounts before = trafficCounts();
      row.answer(*connection);
      costs[clips].push_back(trafficCounts() - before);
    }
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const TrafficCounts& small = costs[10][i];
    const TrafficCounts& large = costs[1000][i];
    EXPECT_LE(large.indexSteps, small.indexSteps + kFewSteps)
        << "a walk of the clips costs some 7 steps a clip: " << small.indexSteps << " against " << large.indexSteps;
    EXPECT_LE(large.indexReads, small.indexReads + kFewPages);
  }
}

// A store an earlier version wrote: its index has the indexes of time alone
// and records no embedded data, and it records no runs. It opens checked
// whole, learns its clips' data from their descriptors once, answers a
// query whole a page at a time and takes the re-write of a clip.
TEST(DirectoryStoreExport, AStoreOfAnEarlierVersionAnswersWholeAndTakesRewrites) {
  testsupport::TempDir dir("kqearlier");
  ClusterConfig config;
  config.storeDirectory = dir.path("store");
  config.queryPageSize = 1;
  const std::string first = contentAddress("first data", kBlobKind);
  const std::string second = contentAddress("second data", kBlobKind);
  {
    ClusterEngine engine(config);
    for (const std::string& data : {first, second}) {
      storeClip(engine, contentAddress(clipEmbedding(data), kClipKind), clipEmbedding(data));
    }
  }
  std::filesystem::remove_all(config.storeDirectory + "/runs");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((config.storeDirectory + "/index.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "DROP TABLE embedded; DROP INDEX clips_by_deleted_created; DROP INDEX clips_by_deleted_address;"
                         "CREATE INDEX clips_by_created ON clips (created);"
                         "CREATE INDEX clips_by_deleted ON clips (deleted);"
                         "PRAGMA user_version = 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  ClusterEngine engine(config);
  installAnswers(engine);
  EXPECT_TRUE(engine.store().clips().embeds(first));
  EXPECT_TRUE(engine.store().clips().embeds(second));
  std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
  connection->send(WirePacket{intField(kFieldMessageId, kMsgQuery), textField(kFieldTransactionId, "q"),
                              intField(kFieldQueryOpcode, kQueryOpcode)}
                       .framed());
  const std::vector<WirePacket> results = packetsIn(connection->read());
  ASSERT_EQ(results.size(), 3u) << "two clips, a page each, then the end";
  EXPECT_EQ(results[2].getInt(kFieldQueryResultCode), kQueryResultEnd);

  const std::vector<WirePacket> answers = exportClip(*connection, clipEmbedding(first, "<tag2/>"), {first});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
}

// A store that an earlier version used after this one (a rollback): that
// version makes its indexes of time alone again, records no embedded data
// for the clips it stores and no run, and may end without indexing a
// descriptor it wrote. The next open of this version notices, checks the
// store whole and learns the data of the clips that have none recorded,
// once, however often an open ends before: the clip re-writes, and the
// open after finds nothing to do.
TEST(DirectoryStoreExport, AStoreAnEarlierVersionUsedSinceIsCheckedAndCaughtUpOnce) {
  testsupport::TempDir dir("kqrollback");
  ClusterConfig config;
  config.storeDirectory = dir.path("store");
  const std::string kept = contentAddress("kept data", kBlobKind);
  const std::string storedSince = contentAddress("data stored since", kBlobKind);
  const std::string leftUnindexed = contentAddress("data left unindexed", kBlobKind);
  const std::string storedSinceClip = contentAddress(clipEmbedding(storedSince), kClipKind);
  const std::string leftUnindexedClip = contentAddress(clipEmbedding(leftUnindexed), kClipKind);
  {
    ClusterEngine engine(config);
    for (const std::string& data : {kept, storedSince}) {
      storeClip(engine, contentAddress(clipEmbedding(data), kClipKind), clipEmbedding(data));
    }
    engine.store().put(ObjectKind::kDescriptor, leftUnindexedClip, clipEmbedding(leftUnindexed));
  }
  ASSERT_TRUE(std::filesystem::is_empty(config.storeDirectory + "/runs")) << "this version's run closed";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((config.storeDirectory + "/index.sqlite").c_str(), &db), SQLITE_OK);
  const std::string earlierVersion =
      "CREATE INDEX clips_by_created ON clips (created);"
      "CREATE INDEX clips_by_deleted ON clips (deleted);"
      "DELETE FROM embedded WHERE address = '" +
      storedSinceClip + "';";
  EXPECT_EQ(sqlite3_exec(db, earlierVersion.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  {
    // An open that ends before it caught up, which drops the earlier
    // version's indexes: the next still knows.
    ClipIndex ended(config.storeDirectory + "/index.sqlite");
    EXPECT_TRUE(ended.lacksEmbeddedRecords());
  }

  {
    DescriptorReads counted(config.storeDirectory);
    ClusterEngine engine(config);
    installAnswers(engine);
    EXPECT_EQ(counted.listings(), 1) << "the store is checked whole";
    EXPECT_EQ(counted.reads(), 2) << "the descriptor left unindexed, and the one without data recorded";
    EXPECT_TRUE(engine.store().clips().holdsLive(leftUnindexedClip));
    for (const std::string& data : {kept, storedSince, leftUnindexed}) {
      SCOPED_TRACE(data);
      EXPECT_TRUE(engine.store().clips().embeds(data));
      const std::vector<WirePacket> answers =
          exportClip(*engine.connectLocal(0), clipEmbedding(data, "<tag2/>"), {data});
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_EQ(answers[1].getInt(kFieldControl), kExportStoredStatus);
    }
  }
  DescriptorReads counted(config.storeDirectory);
  ClusterEngine engine(config);
  EXPECT_FALSE(engine.store().clips().lacksEmbeddedRecords());
  EXPECT_EQ(counted.listings(), 0) << "caught up once";
  EXPECT_EQ(counted.reads(), 0);
}

// A directory store syncs a large object while it arrives; a sync that
// fails part way fails the export as a failed write would: refused, nothing
// stored, no temporary file left, and the connection serves the next export.
TEST(DirectoryStoreExport, ASyncThatFailsWhileTheDataArrivesFailsTheExport) {
  const std::string piece(1024 * 1024, 'd');
  std::string whole;
  std::vector<WirePacket> requests{exportRequest()};
  while (static_cast<int64_t>(whole.size()) <= 2 * kSyncAheadBytes) {
    requests.push_back(dataPacket(static_cast<int64_t>(whole.size()), piece));
    whole += piece;
  }
  requests.push_back(closingPacket(static_cast<int64_t>(whole.size())));
  const std::string address = contentAddress(whole, kBlobKind);
  struct Case {
    const char* name;
    bool syncFails;
    int32_t status;
  } cases[] = {{"every sync succeeds", false, kExportStoredStatus}, {"a sync fails", true, kExportNotStoredStatus}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("kqexport");
    ClusterConfig config;
    config.storeDirectory = dir.path("store");
    ClusterEngine engine(config);
    installAnswers(engine);
    std::atomic<int> synced{0};
    engine.store().setStepHook([&](StoreStep step) {
      if (step != StoreStep::kObjectDataSynced) return;
      ++synced;
      if (c.syncFails) throw StoreError("the disk went away");
    });
    std::unique_ptr<LocalConnection> connection = engine.connectLocal(0);
    for (const WirePacket& request : requests) connection->send(request.framed());
    const std::vector<WirePacket> answers = packetsIn(connection->read());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].getInt(kFieldControl), c.status);
    EXPECT_GE(synced.load(), 1) << "synced while the data arrived";
    EXPECT_EQ(engine.store().objects().contains(ObjectKind::kBlob, address), !c.syncFails);
    if (!c.syncFails) {
      EXPECT_TRUE(engine.store().get(ObjectKind::kBlob, address) == whole);
    }
    EXPECT_TRUE(std::filesystem::is_empty(config.storeDirectory + "/tmp"));

    engine.store().setStepHook({});
    for (const WirePacket& request : {exportRequest(), dataPacket(0, kHello), closingPacket(6)}) {
      connection->send(request.framed());
    }
    const std::vector<WirePacket> next = packetsIn(connection->read());
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].getInt(kFieldControl), kExportStoredStatus) << "the connection serves the next export";
  }
}

}  // namespace
}  // namespace testcluster
