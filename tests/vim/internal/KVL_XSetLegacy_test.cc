// Clips written by plain core calls, opened as XSets on the test cluster:
// their tags, attributes and custom metadata read back as fields, named by
// hierarchy or as numbers, and the clip's metadata carried over; the legacy
// clip itself is never changed, and the converted XSet is stored by its
// first commit. Also the bound of the unique-name search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../core/FakeClock.h"
#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQHashMap.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStreamSupport.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"

namespace {

const char kLegacyClipName[] = "legacy clip";
const char kLegacyStringType[] = "application/vnd.snia.xam.string";
const char kLegacyStreamType[] = "application/octet-stream";
// The piece a field's stream is read in.
const int64_t kLegacyReadPiece = 997;
const int64_t kLegacySecond = 1000;
// What the cluster answers a refused blob write with.
const int kLegacyWireRefused = 2;

// A tag of a legacy clip: its blob (none when empty), attributes in order
// and child tags.
struct LegacyTag {
  std::string name;
  std::string blob;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<LegacyTag> children;
};

// A legacy clip: custom metadata items and the top tag's children.
struct LegacyClip {
  std::vector<std::pair<std::string, std::string>> custom;
  std::vector<LegacyTag> tags;
};

// What one field of the converted XSet holds: a string field's value, or an
// XStream field's bytes.
struct ConvertedField {
  std::string type;
  std::string content;
};
using ConvertedFields = std::map<std::string, ConvertedField>;

ConvertedField text(const std::string& value) { return {kLegacyStringType, value}; }
ConvertedField stream(const std::string& bytes) { return {kLegacyStreamType, bytes}; }

// A text of length bytes, distinct for each seed.
std::string legacyText(size_t length, char seed) {
  std::string value(length, seed);
  for (size_t i = 0; i < length; i += 7) {
    value[i] = static_cast<char>('a' + i % 26);
  }
  return value;
}

class LegacyCase : public XSetStoreCase {
public:
  LegacyCase() : XSetStoreCase(XSetPeer::kTestCluster, clockSwitches()) {}

  static PeerSwitches clockSwitches() {
    PeerSwitches switches;
    switches.clock = true;
    return switches;
  }

  // Writes the clip with core calls only; its id.
  std::string writeLegacy(const LegacyClip& legacy, long long retentionMillis = 0) {
    StKQClip clip(KQAPI_Access::KQClip_Create(mXSystem->getPool(), kLegacyClipName));
    for (const auto& [name, value] : legacy.custom) {
      KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), name.c_str(), value.c_str());
    }
    if (retentionMillis != 0) {
      KQAPI_Access::KQClip_SetRetentionPeriod(clip.get(), retentionMillis);
    }
    {
      StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
      for (const LegacyTag& tag : legacy.tags) {
        writeTag(top.get(), tag);
      }
    }
    char id[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), id, 0);
    return id;
  }

  // The XSet of the legacy clip id, opened by its XUID in mode.
  OpenedXSet openLegacy(const std::string& id, const char* mode = KVL_XSet::UNRESTRICTED_MODE_STR) {
    return openXSet(KVL_XUID(id.c_str(), true), mode);
  }

  // The names of the fields of the XSet's binding clip, sorted.
  static std::vector<std::string> fieldNames(XSetUnderTest& xset) {
    std::vector<std::string> names;
    KQClip* clip = xset.getClipByBinding(true);
    { StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip)); }
    for (KQTag* fetched = KQAPI_Access::KQClip_FetchNext(clip); fetched != nullptr;
         fetched = KQAPI_Access::KQClip_FetchNext(clip)) {
      StKQTag tag(fetched);
      KQStringBuffer name;
      KQAPI_Access::KQTag_GetTagNameDirect(tag.get(), name);
      names.push_back(name.toStringConst());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every field of the XSet as an application reads it.
  static ConvertedFields readFields(XSetUnderTest& xset) {
    ConvertedFields fields;
    for (const std::string& name : fieldNames(xset)) {
      char type[VIM_Interface::kTextSize] = {};
      xset.getFieldType(name.c_str(), type);
      bool binding = false;
      xset.getFieldBinding(name.c_str(), &binding);
      EXPECT_TRUE(binding) << name;
      if (std::string(type) == kLegacyStringType) {
        char value[VIM_Interface::kTextSize] = {};
        xset.getString(name.c_str(), value);
        fields[name] = text(value);
        continue;
      }
      int64_t handle = 0;
      xset.openXStream(name.c_str(), "readonly", &handle);
      KVL_XStream_Instance* opened = reinterpret_cast<KVL_XStream_Instance*>(handle);
      fields[name] = {type, readXSetXStream(*opened, kLegacyReadPiece)};
      opened->close();
    }
    return fields;
  }

  // The binding clip's standard items.
  static std::map<std::string, std::string> standardItems(XSetUnderTest& xset) {
    KQHashMap standard;
    xset.getBindingMetaData(&standard, nullptr, nullptr);
    std::map<std::string, std::string> items;
    for (int i = 0; i < standard.size(); ++i) {
      items[standard.getName(i)] = standard.getValue(i);
    }
    return items;
  }

  void setTagsAsNumbers(bool asNumbers) { mXSystem->setBoolean(KVL_XSet::sLegacyTagsAsNumbersField, asNumbers); }

  // A clip's creation date, in milliseconds, as the retention check reads it.
  static int64_t creationMillis(KQClip* clip) {
    KQStringBuffer created;
    KQAPI_Access::KQClip_GetCreationDate(clip, created);
    return KQAPI_Access::KQTime_StringToMilliseconds(created.toStringConst());
  }
  int64_t legacyCreationMillis(const std::string& id) {
    StKQClip legacy(KQAPI_Access::KQClip_Open(mXSystem->getPool(), id.c_str()));
    return creationMillis(legacy.get());
  }

private:
  static void writeTag(KQTag* parent, const LegacyTag& legacy) {
    StKQTag tag(KQAPI_Access::KQTag_Create(parent, legacy.name.c_str()));
    for (const auto& [name, value] : legacy.attributes) {
      KQAPI_Access::KQTag_SetStringAttribute(tag.get(), name.c_str(), value.c_str());
    }
    if (!legacy.blob.empty()) {
      StKQHandle<KQBasicGenericStream, &KQAPI_Access::KQStream_Close> input(KQAPI_Access::KQStream_CreateBufferForInput(
          const_cast<char*>(legacy.blob.data()), static_cast<unsigned long>(legacy.blob.size())));
      EXPECT_EQ(static_cast<long long>(legacy.blob.size()), KQAPI_Access::KQTag_BlobWritePartial(tag.get(), input.get(), 1));
    }
    for (const LegacyTag& child : legacy.children) {
      writeTag(tag.get(), child);
    }
  }
};

class XSetLegacyTest : public testing::Test, protected LegacyCase {
protected:
  void SetUp() override {
    open();
    setClock(XSetStorePeer::kClockStart);
  }
  void TearDown() override { close(); }
};

// ---- fields ----

TEST_F(XSetLegacyTest, TagsAttributesAndCustomItemsReadBackAsFields) {
  const std::string bytesA = xsetXStreamBytes(70001, 1);
  const std::string bytesB = xsetXStreamBytes(13, 2);
  const std::string longName(505, 'n');
  const std::string compressed = std::string("kvlorvala.compressed.") + longName;
  // Tags of one name take the suffixes in document order.
  const int kSameNamed = 300;
  LegacyClip sameNamed;
  ConvertedFields sameNamedFields;
  for (int i = 0; i < kSameNamed; ++i) {
    char suffix[16] = {};
    std::snprintf(suffix, sizeof suffix, "%04x", static_cast<unsigned>(i + 1));
    sameNamed.tags.push_back({"a", std::to_string(i), {}, {}});
    sameNamedFields[std::string("kvlorvala.a") + (i == 0 ? "" : suffix)] = stream(std::to_string(i));
  }
  const struct {
    const char* what;
    bool asNumbers;
    LegacyClip legacy;
    ConvertedFields fields;
  } rows[] = {
      {"a tag with a blob, an attribute and a child",
       false,
       {{}, {{"a", bytesA, {{"x", "1"}}, {{"b", bytesB, {}, {}}}}}},
       {{"kvlorvala.a", stream(bytesA)}, {"kvlorvala.a.attrib.x", text("1")}, {"kvlorvala.a.b", stream(bytesB)}}},
      {"two tags of one name",
       false,
       {{}, {{"a", "first", {}, {}}, {"a", "second", {}, {}}}},
       {{"kvlorvala.a", stream("first")}, {"kvlorvala.a0002", stream("second")}}},
      {"document order, deeper tags first",
       false,
       {{}, {{"a", "", {}, {{"b", "", {}, {{"c", "3", {}, {}}}}, {"d", "4", {}, {}}}}, {"e", "5", {}, {}}}},
       {{"kvlorvala.a", stream("")},
        {"kvlorvala.a.b", stream("")},
        {"kvlorvala.a.b.c", stream("3")},
        {"kvlorvala.a.d", stream("4")},
        {"kvlorvala.e", stream("5")}}},
      {"a tag of attributes only is its attribute fields",
       false,
       {{}, {{"t", "", {{"y", "v"}, {"z", "w"}}, {}}, {"bare", "", {}, {}}}},
       {{"kvlorvala.t.attrib.y", text("v")}, {"kvlorvala.t.attrib.z", text("w")}, {"kvlorvala.bare", stream("")}}},
      {"a name an attribute-only tag gave up is given again",
       false,
       {{}, {{"t", "1", {}, {}}, {"t", "", {{"y", "v"}}, {}}, {"t", "3", {}, {}}}},
       {{"kvlorvala.t", stream("1")}, {"kvlorvala.t0002.attrib.y", text("v")}, {"kvlorvala.t0002", stream("3")}}},
      {"hundreds of tags of one name", false, sameNamed, sameNamedFields},
      {"names the core keeps for itself",
       false,
       {{{"vclipy", "c"}}, {{"r", "blob", {{"vclipx", "1"}}, {}}}},
       {{"kvlorvala.meta.custom.vclipy", text("c")},
        {"kvlorvala.r", stream("blob")},
        {"kvlorvala.r.attrib.vclipx", text("1")}}},
      {"custom items",
       false,
       {{{"m", "v"}, {"big", legacyText(600, 'c')}}, {}},
       {{"kvlorvala.meta.custom.m", text("v")}, {"kvlorvala.meta.custom.big", stream(legacyText(600, 'c'))}}},
      // A string field holds at most 511 bytes and its terminator.
      {"values of 511, 512 and 513 bytes",
       false,
       {{},
        {{"v",
          "blob",
          {{"s511", legacyText(511, '1')}, {"s512", legacyText(512, '2')}, {"s513", legacyText(513, '3')}},
          {}}}},
       {{"kvlorvala.v", stream("blob")},
        {"kvlorvala.v.attrib.s511", text(legacyText(511, '1'))},
        {"kvlorvala.v.attrib.s512", stream(legacyText(512, '2'))},
        {"kvlorvala.v.attrib.s513", stream(legacyText(513, '3'))}}},
      {"names beyond a slot are rebuilt, cut and made unique",
       false,
       {{}, {{longName, "1", {}, {}}, {longName, "2", {}, {}}}},
       {{compressed.substr(0, 507), stream("1")}, {compressed.substr(0, 507) + "0002", stream("2")}}},
      {"as numbers: custom items, then tags, share the counter",
       true,
       {{{"c1", "one"}, {"c2", "two"}}, {{"t", "blob", {{"p", "P"}, {"q", "Q"}}, {}}}},
       {{"kvlorvala.meta.custom.1", text("one")},
        {"kvlorvala.meta.custom.2", text("two")},
        {"kvlorvala.3", stream("blob")},
        {"kvlorvala.3.attrib.0", text("P")},
        {"kvlorvala.3.attrib.1", text("Q")}}},
      {"as numbers: tags in fetch order, in hexadecimal",
       true,
       {{},
        {{"a", "1", {}, {{"b", "2", {}, {}}}},
         {"c", "3", {}, {}},
         {"d", "4", {}, {}},
         {"e", "5", {}, {}},
         {"f", "6", {}, {}},
         {"g", "7", {}, {}},
         {"h", "8", {}, {}},
         {"i", "9", {}, {}},
         {"j", "10", {}, {}},
         {"k", "", {{"only", "attribute"}}, {}}}},
       {{"kvlorvala.1", stream("1")},
        {"kvlorvala.2", stream("2")},
        {"kvlorvala.3", stream("3")},
        {"kvlorvala.4", stream("4")},
        {"kvlorvala.5", stream("5")},
        {"kvlorvala.6", stream("6")},
        {"kvlorvala.7", stream("7")},
        {"kvlorvala.8", stream("8")},
        {"kvlorvala.9", stream("9")},
        {"kvlorvala.a", stream("10")},
        {"kvlorvala.b.attrib.0", text("attribute")}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setTagsAsNumbers(row.asNumbers);
    const std::string id = writeLegacy(row.legacy);
    const std::string stored = mPeer.descriptor(id);
    OpenedXSet xset;
    ASSERT_EQ(0, vimStatusOf([&] { xset = openLegacy(id); }));
    EXPECT_FALSE(xset->hasNonBindingClip());
    ConvertedFields read;
    ASSERT_EQ(0, vimStatusOf([&] { read = readFields(*xset); }));
    EXPECT_EQ(row.fields.size(), read.size());
    for (const auto& [name, field] : row.fields) {
      SCOPED_TRACE(name.substr(0, 40));
      const auto found = read.find(name);
      ASSERT_NE(read.end(), found) << "missing";
      EXPECT_EQ(field.type, found->second.type);
      EXPECT_TRUE(field.content == found->second.content)
          << found->second.content.size() << " bytes read for " << field.content.size();
    }
    xset.reset();
    EXPECT_EQ(stored, mPeer.descriptor(id)) << "the legacy clip is not changed";
  }
}

// A value beyond a string field whose write the cluster refuses fails the
// open: the field made for it is deleted unlocked, the new clip is closed,
// and the legacy clip is as it was.
TEST_F(XSetLegacyTest, AValueWriteTheClusterRefusesFailsTheOpenAndLeavesNothingOpen) {
  const std::string id = writeLegacy({{}, {{"v", "", {{"long", legacyText(600, 'f')}}, {}}}});
  const std::string stored = mPeer.descriptor(id);
  KQPool* pool = mXSystem->getPool();
  const KQLong clipsBefore = pool->getUseCount();
  mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                               .reply(testcluster::Reply::status(kLegacyWireRefused)));
  OpenedXSet xset;
  EXPECT_NE(0, vimStatusOf([&] { xset = openLegacy(id); }));
  EXPECT_FALSE(xset);
  EXPECT_EQ(clipsBefore, pool->getUseCount()) << "a clip of the open stayed open";
  EXPECT_EQ(stored, mPeer.descriptor(id));
}

// The suffixes "0002" to "ffff" are tried in turn; when every one is taken,
// no name is given (the search does not wrap). A suffixed name given up is
// found again though later ones were searched past.
TEST(XSetLegacyNamesTest, TheUniqueNameSearchIsBounded) {
  const std::string base = "kvlorvala.a";
  auto suffixed = [&](int suffix) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(suffix));
    return base + text;
  };
  auto takenUpTo = [&](int last) {
    std::set<std::string> taken{base};
    for (int i = KVL_XSet::kFirstNameSuffix; i <= last; ++i) {
      taken.insert(suffixed(i));
    }
    return taken;
  };
  const struct {
    const char* what;
    std::set<std::string> taken;
    std::string givenUp;  // after a first search
    int status;
    std::string name;
  } rows[] = {
      {"free", {}, "", 0, base},
      {"taken once", {base}, "", 0, base + "0002"},
      {"hexadecimal", takenUpTo(9), "", 0, base + "000a"},
      {"the last suffix", takenUpTo(0xFFFE), "", 0, base + "ffff"},
      {"every suffix taken", takenUpTo(KVL_XSet::kLastNameSuffix), "", VIMInvalidParamException::kStatus, ""},
      {"a suffix given up", takenUpTo(9), suffixed(5), 0, base + "0005"},
      {"the base given up", takenUpTo(9), base, 0, base},
      {"every suffix taken, one given up", takenUpTo(KVL_XSet::kLastNameSuffix), suffixed(0x1234), 0,
       base + "1234"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    KVL_XSet::ConvertedNames names;
    for (const std::string& taken : row.taken) {
      names.give(taken);
    }
    if (!row.givenUp.empty()) {
      vimStatusOf([&] { names.firstFree(base); });
      names.forget(row.givenUp);
    }
    std::string name;
    EXPECT_EQ(row.status, vimStatusOf([&] { name = names.firstFree(base); }));
    EXPECT_EQ(row.name, name);
  }
}

// ---- metadata ----

// The remaining period is the legacy period less the whole seconds since
// the legacy clip was made, by the cluster's clock; a period that ran out
// is 0, and one without end stays so. The new clip's retention runs from its
// own creation date, so one that still runs ends where the legacy clip's
// does: retained up to the second before, not at it.
// The client's own clock stands still from before the first answer, so
// that the cluster's clock is only what the test cluster reports.
class XSetLegacyClockTest : public testing::Test {
protected:
  void SetUp() override {
    mCase.open();
    mCase.setClock(XSetStorePeer::kClockStart);
  }
  void TearDown() override { mCase.close(); }

  StInstallFakeClock mFrozen;
  LegacyCase mCase;
};

TEST_F(XSetLegacyClockTest, TheRetentionPeriodIsWhatRemains) {
  const struct {
    const char* what;
    long long periodMillis;
    int64_t elapsedMillis;
    const char* remaining;
  } rows[] = {
      {"100 s written 30 s ago", 100 * kLegacySecond, 30 * kLegacySecond, "70"},
      {"100 s written 30.9 s ago", 100 * kLegacySecond, 30 * kLegacySecond + 900, "70"},
      {"100 s written 200 s ago", 100 * kLegacySecond, 200 * kLegacySecond, "0"},
      {"without end", -1, 30 * kLegacySecond, "-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = mCase.writeLegacy({{}, {{"a", "x", {}, {}}}}, row.periodMillis);
    const int64_t legacyEnd = mCase.legacyCreationMillis(id) + row.periodMillis;
    mCase.advanceClock(row.elapsedMillis);
    OpenedXSet xset = mCase.openLegacy(id);
    EXPECT_EQ(row.remaining, LegacyCase::standardItems(*xset)["retention.period"]);
    if (row.periodMillis <= row.elapsedMillis) {
      continue;
    }
    KQClip* binding = xset->getClipByBinding(true);
    EXPECT_EQ(legacyEnd, LegacyCase::creationMillis(binding) + KQAPI_Access::KQClip_GetRetentionPeriod(binding));
    bool retained = false;
    mCase.setClock(legacyEnd - kLegacySecond);
    ASSERT_EQ(0, vimStatusOf([&] { xset->isRetained(&retained); }));
    EXPECT_TRUE(retained);
    mCase.setClock(legacyEnd);
    ASSERT_EQ(0, vimStatusOf([&] { xset->isRetained(&retained); }));
    EXPECT_FALSE(retained);
  }
}

// The legacy name is kept as "name.prev"; the new clip has its own name,
// type and creation date (its retention counts from it).
TEST_F(XSetLegacyClockTest, TheLegacyNameAndStandardItemsAreCarriedOver) {
  const std::string id = mCase.writeLegacy({{}, {{"a", "x", {}, {}}}});
  const std::string stored = mCase.mPeer.descriptor(id);
  const int64_t legacyCreated = mCase.legacyCreationMillis(id);
  mCase.advanceClock(30 * kLegacySecond);
  OpenedXSet xset = mCase.openLegacy(id);
  std::map<std::string, std::string> items = LegacyCase::standardItems(*xset);
  EXPECT_EQ(kLegacyClipName, items["name.prev"]);
  EXPECT_EQ(KVL_XSet::BINDING_CLIP_NAME, items["name"]);
  EXPECT_EQ("xam.binding", items["type"]);
  EXPECT_EQ(legacyCreated + 30 * kLegacySecond, KQAPI_Access::KQTime_StringToMilliseconds(items["creation.date"].c_str()));
  xset.reset();
  EXPECT_EQ(stored, mCase.mPeer.descriptor(id)) << "the legacy clip keeps its date";
}

// What the legacy clip holds besides its standard items: its changeable
// items, its event (the time the core recorded, in seconds) as the event
// retention's start time, its profile items, and its waiting for an event,
// which the new clip lists as the event retention.
TEST_F(XSetLegacyClockTest, ChangeableEventAndProfileItemsAreCarriedOver) {
  const int64_t kEventAfter = 5 * kLegacySecond;
  std::string id;
  {
    StKQClip clip(KQAPI_Access::KQClip_Create(mCase.mXSystem->getPool(), kLegacyClipName));
    {
      StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
      StKQTag tag(KQAPI_Access::KQTag_Create(top.get(), "a"));
    }
    KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), "note", "kept");
    KQAPI_Access::KQClip_SetMetaAttribute(clip.get(), "owner", "lab", "profile-meta");
    KQAPI_Access::KQClip_EnableEBRWithPeriod(clip.get(), 50 * kLegacySecond);
    mCase.advanceClock(kEventAfter);
    KQAPI_Access::KQClip_TriggerEBREvent(clip.get());
    char written[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), written, 0);
    id = written;
  }
  OpenedXSet xset = mCase.openLegacy(id);
  KQClip* binding = xset->getClipByBinding(true);
  KQHashMap profile;
  xset->getBindingMetaData(nullptr, &profile, nullptr);
  std::map<std::string, std::string> standard = LegacyCase::standardItems(*xset);
  auto changeable = [&](const char* name) {
    KQStringBuffer value;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(binding, name, value);
    return std::string(value.toStringConst());
  };
  const struct {
    const char* what;
    std::string read;
    std::string expected;
  } rows[] = {
      {"a changeable item", changeable("note"), "kept"},
      {"the event time", changeable("vclipdescription.retention.etime"),
       std::to_string((XSetStorePeer::kClockStart + kEventAfter) / kLegacySecond)},
      // 2023-11-14 22:13:20 UTC and the 5 s before the event.
      {"the event retention's start", standard["retention.starttime"], "2023-11-14T22:13:25.000Z"},
      {"the wait for an event", standard["retention.wait_state"], "enabled"},
      {"the event retention listed", standard["retention.list.event"], "event"},
      {"the event period", standard["retention.vperiod"], "50"},
      {"a profile item", profile.getValue("owner") != nullptr ? profile.getValue("owner") : "", "lab"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.expected, row.read);
  }
}

// ---- the XSet ----

// Open by XUID or plain id: dirty in its binding part unless read-only; the
// first commit stores it as a new XSet, which opens again with its fields,
// and leaves the legacy clip as it was.
TEST_F(XSetLegacyTest, TheConvertedXSetIsStoredByItsFirstCommit) {
  const std::string bytes = xsetXStreamBytes(4099, 7);
  const std::string id = writeLegacy({{{"m", "v"}}, {{"a", bytes, {{"x", "1"}}, {}}}});
  const std::string stored = mPeer.descriptor(id);
  char given[KVL_XUID::kXUIDSize] = {};
  std::memcpy(given, id.data(), id.size());
  const struct {
    const char* what;
    KVL_XUID xuid;
    const char* mode;
    bool clean;
  } rows[] = {
      {"by XUID", KVL_XUID(id.c_str(), true), KVL_XSet::UNRESTRICTED_MODE_STR, false},
      {"by plain clip id", KVL_XUID(given, false), KVL_XSet::UNRESTRICTED_MODE_STR, false},
      {"read-only", KVL_XUID(id.c_str(), true), KVL_XSet::READ_ONLY_MODE_STR, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenedXSet xset;
    ASSERT_EQ(0, vimStatusOf([&] { xset = openXSet(row.xuid, row.mode); }));
    EXPECT_EQ(row.clean, xset->mContext->inCleanXUIDState());
    EXPECT_EQ(row.clean, xset->getXUIDObject() != nullptr);
  }

  OpenedXSet converted = openLegacy(id);
  char xuid[KVL_XUID::kXUIDSize] = {};
  ASSERT_EQ(0, vimStatusOf([&] { converted->commit(xuid); }));
  const KVL_XUID committed(xuid, false);
  ASSERT_TRUE(committed.isValid());
  char committedClip[KVL_XUID::kClipIDBufferSize] = {};
  committed.extractClipID(committedClip);
  EXPECT_NE(id, committedClip);
  converted.reset();

  OpenedXSet reopened = openXSet(committed, KVL_XSet::READ_ONLY_MODE_STR);
  EXPECT_TRUE(reopened->mContext->inCleanXUIDState());
  const ConvertedFields fields = readFields(*reopened);
  const ConvertedFields expected = {
      {"kvlorvala.a", stream(bytes)}, {"kvlorvala.a.attrib.x", text("1")}, {"kvlorvala.meta.custom.m", text("v")}};
  EXPECT_EQ(expected.size(), fields.size());
  for (const auto& [name, field] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, fields.count(name));
    EXPECT_EQ(field.type, fields.at(name).type);
    EXPECT_TRUE(field.content == fields.at(name).content);
  }
  EXPECT_EQ(stored, mPeer.descriptor(id));
}

}  // namespace
