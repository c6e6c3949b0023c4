// The XSet's computed fields on the test cluster, read through the XSet's
// own field operations as an application reads them: which names each state
// of an XSet shows, with their type, value, length, binding and read-only
// answers; the sets' refusals; and the few computed fields whose sets reach
// the clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KVL_FieldNameCache.h"
#include "KVL_OrvalaJob.h"
#include "KVL_OrvalaQueryJob.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSet.h"
#include "KVL_XSet_SyntheticStandardFields.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"
#include "VIM_Utils.h"
#include "testcluster/StoredDescriptor.h"

namespace {

const int kComputedNotFound = 1013;
const int kComputedReadOnly = 1014;
const int kComputedInvalidHandle = 1005;
const int kComputedInvalidParam = 1003;
const int kComputedObjectInUse = 1034;
const int kComputedMimeType = 1006;
// The hold, event retention and a clock the test sets.
PeerSwitches computedSwitches() {
  PeerSwitches switches;
  switches.caps.holdSupported(true).holdAllowed(true).eventBasedRetention(true);
  switches.clock = true;
  return switches;
}

using XUIDBuffer = std::vector<char>;

// A refusal as the answers below write it: "-" for 1013, else "#status".
std::string computedRefusal(int status) { return status == kComputedNotFound ? "-" : "#" + std::to_string(status); }

class XSetComputedFieldsTest : public testing::Test, protected XSetStoreCase {
protected:
  XSetComputedFieldsTest() : XSetStoreCase(XSetPeer::kTestCluster, computedSwitches()) {}
  void SetUp() override { open(); }
  void TearDown() override {
    mMore.clear();
    close();
  }

  // A further new XSet on the case's XSystem, retired with the case.
  XSetUnderTest& fresh() {
    mMore.emplace_back(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    return *mMore.back();
  }
  XUIDBuffer commit(XSetUnderTest& xset) {
    XUIDBuffer out(KVL_XUID::kXUIDSize);
    xset.commit(out.data());
    return out;
  }
  // A new XSet committed and opened afresh "unrestricted": resident, clean,
  // with its XUID, whose text the answers call "<opened>".
  XSetUnderTest& committedAndOpened() {
    XSetUnderTest& made = fresh();
    const KVL_XUID xuid(commit(made).data(), false);
    char text[KVL_XUID::kTextBufferSize] = {};
    xuid.toString(text);
    mOpenedXUIDText = text;
    mMore.push_back(openXSet(xuid, KVL_XSet::UNRESTRICTED_MODE_STR));
    return *mMore.back();
  }
  // A new XSet as an import leaves it before its first commit: a binding
  // field made, the XUID the package carried set through ".xset.xuid", and
  // that XUID held as the imported one. Its text too the answers call
  // "<opened>".
  XSetUnderTest& holdingAnImportedXUID() {
    XSetUnderTest& made = fresh();
    made.createString("app.binding", true, "text");
    const KVL_XUID imported = XSetUnderTest::foreignXUID("imported-xset");
    char bytes[KVL_XUID::kXUIDSize] = {};
    imported.getXUID(bytes);
    made.mContext->importStreamOpen = true;
    made.createXUIDHelper(KVL_XSet_SyntheticStandardFields::kXUIDField, false, bytes);
    made.mContext->importStreamOpen = false;
    made.mImportedXUID.reset(new KVL_XUID(imported));
    char text[KVL_XUID::kTextBufferSize] = {};
    imported.toString(text);
    mOpenedXUIDText = text;
    return made;
  }

  // One field as the XSet answers it: "type value length binding
  // read-only", each "-" where the XSet answers 1013 ("#status" for another
  // refusal). A value is read by the getter of the field's type; a datetime
  // reads "<dt>" when it is a XAM datetime, an XUID "<opened>" when it is
  // the one the XSet was opened or imported with, an empty text "''".
  std::string answerOf(XSetUnderTest& x, const char* name) {
    char type[VIM_Interface::kTextSize] = {};
    const int typeStatus = vimStatusOf([&] { x.getFieldType(name, type); });
    const std::string mime = type;
    std::string answer = typeStatus != 0 ? computedRefusal(typeStatus) : mime.substr(mime.rfind('.') + 1);
    std::string value;
    const int valueStatus = vimStatusOf([&] {
      char text[VIM_Interface::kTextSize] = {};
      if (mime == kXamMimeBoolean) {
        bool flag = false;
        x.getBoolean(name, &flag);
        value = flag ? "true" : "false";
      } else if (mime == kXamMimeInt) {
        int64_t number = 0;
        x.getInt(name, &number);
        value = std::to_string(number);
      } else if (mime == kXamMimeString) {
        x.getString(name, text);
        value = text[0] == '\0' ? "''" : text;
      } else if (mime == kXamMimeDatetime) {
        x.getDatetime(name, text);
        value = VIM_Utils::isValidDatetime(text) ? "<dt>" : text;
      } else if (mime == kXamMimeXUID) {
        char bytes[KVL_XUID::kXUIDSize] = {};
        x.getXUID(name, bytes);
        char xuidText[KVL_XUID::kTextBufferSize] = {};
        KVL_XUID(bytes, false).toString(xuidText);
        value = xuidText == mOpenedXUIDText ? "<opened>" : xuidText;
      } else {
        throw VIMFieldNotFoundException();
      }
    });
    answer += " " + (valueStatus != 0 ? computedRefusal(valueStatus) : value);
    int64_t length = 0;
    const int lengthStatus = vimStatusOf([&] { x.getFieldLength(name, &length); });
    answer += " " + (lengthStatus != 0 ? computedRefusal(lengthStatus) : std::to_string(length));
    bool flag = false;
    const int bindingStatus = vimStatusOf([&] { x.getFieldBinding(name, &flag); });
    answer += " " + (bindingStatus != 0 ? computedRefusal(bindingStatus) : flag ? "b" : "n");
    const int readOnlyStatus = vimStatusOf([&] { x.getFieldReadOnly(name, &flag); });
    answer += " " + (readOnlyStatus != 0 ? computedRefusal(readOnlyStatus) : flag ? "ro" : "rw");
    return answer;
  }

  // The computed names the XSet lists, in order; the clips' metadata names
  // aside, which follow the clips (MetadataFieldsFollowTheClips).
  std::vector<std::string> computedListing(XSetUnderTest& x) {
    KVL_FieldNameCache cache(nullptr);
    x.cache(&cache);
    std::vector<std::string> names;
    for (int i = 0; i < cache.getCount(); ++i) {
      const char* name = cache.getName(i);
      if (x.mSyntheticFieldMap->isMapped(name) != nullptr &&
          std::strncmp(name, kComputedMetaPrefix, sizeof kComputedMetaPrefix - 1) != 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  static constexpr char kComputedMetaPrefix[] = ".vnd.kvlorvala.meta.";
  std::vector<std::unique_ptr<XSetUnderTest, XSetStoreRetire>> mMore;
  std::string mOpenedXUIDText;
};

using Names = std::vector<std::string>;
using Answers = std::vector<std::pair<std::string, std::string>>;

// What a new XSet answers for each name: a computed name of every kind,
// among them names that are claimed but have no answer at all.
const Answers kNewXSetAnswers = {
    {".xset.xuid", "xuid - - n ro"},
    {".xset.dirty", "boolean false 1 n ro"},
    {".xset.time.creation", "datetime <dt> 24 b ro"},
    {".xset.time.commit", "datetime - - n ro"},
    {".xset.time.access", "datetime - - n ro"},
    {".xset.time.residency", "datetime - - n ro"},
    {".xset.time.xuid", "datetime - - b ro"},
    {".xset.hold", "boolean false 1 n ro"},
    {".xset.hold.list.h1", "string h1 2 n ro"},
    {".xset.management.policy", "string default 7 n ro"},
    {".xset.access.policy", "string - - n ro"},
    {".xset.storage.policy", "string - - n ro"},
    {".xset.retention.list.base", "string - - b ro"},
    {".xset.retention.base.enabled", "boolean false 1 - ro"},
    {".xset.retention.base.duration", "int - 8 - ro"},
    {".xset.retention.base.starttime", "datetime - - - ro"},
    {".xset.retention.base.duration.policy", "string - - - ro"},
    {".xset.retention.list.event", "string - - - ro"},
    {".xset.retention.event.enabled", "boolean - 1 - ro"},
    {".xset.retention.event.duration", "int - 8 - ro"},
    {".xset.retention.event.starttime", "datetime - - - ro"},
    {".xset.retention.event.duration.policy", "string - - - ro"},
    {".xset.retention.base.enabled.policy", "string - - - ro"},
    {".xset.deletion.shred.policy", "string - - - ro"},
    {".xset.retention.list.other", "- - - - ro"},
    {".xset.holdings", "- - - - ro"},
    {".xset.deletion.autodelete", "boolean - 1 - ro"},
    {"kvlorvala.hidden.xset.deletion.shred", "boolean - 1 - rw"},
    {".vnd.kvlorvala.hidden.nonbinding.clipid", "string - - n ro"},
    {".vnd.kvlorvala.hidden.prev.name", "string - - n ro"},
    {".vnd.kvlorvala.hidden.other", "- - - n ro"},
    {"xam.job.query.level", "- - - - -"},
    {".xam.job.status", "- - - n ro"},
    {".xam.job.errorhealth", "- - - n ro"},
    {".xam.job.error", "- - - n ro"},
};

// Every computed name answers in each state of an XSet as a new XSet does,
// but where the state's row says otherwise; the XSet lists exactly the
// computed names the state shows, in order.
TEST_F(XSetComputedFieldsTest, EachStateShowsItsNamesWithTheirAnswers) {
  const Names opened = {".xset.time.creation",
                        ".xset.time.access",
                        ".xset.time.commit",
                        ".xset.time.residency",
                        ".xset.xuid",
                        ".xset.time.xuid",
                        ".xset.retention.list.base",
                        ".xset.retention.base.enabled",
                        ".xset.retention.base.duration",
                        ".xset.retention.base.starttime",
                        ".xset.hold",
                        ".xset.management.policy"};
  const Answers openedAnswers = {
      {".xset.xuid", "xuid <opened> 72 n ro"},
      {".xset.time.commit", "datetime <dt> 24 n ro"},
      {".xset.time.access", "datetime <dt> 24 n ro"},
      {".xset.time.residency", "datetime <dt> 24 n ro"},
      {".xset.time.xuid", "datetime <dt> 24 b ro"},
      {".xset.retention.list.base", "string base 4 b ro"},
      {".xset.retention.base.enabled", "boolean true 1 b ro"},
      {".xset.retention.base.duration", "int -2000 8 b ro"},
      {".xset.retention.base.starttime", "datetime <dt> 24 b ro"},
  };
  auto with = [](auto list, const decltype(list)& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };
  const struct {
    const char* state;
    std::function<XSetUnderTest&()> make;
    Names listed;
    Answers changed;
  } states[] = {
      {"new",
       [&]() -> XSetUnderTest& { return fresh(); },
       {".xset.time.creation", ".xset.hold", ".xset.management.policy"},
       {}},
      {"new with a field changed",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = fresh();
         x.createString("app.note", false, "text");
         return x;
       },
       {".xset.time.creation", ".xset.dirty", ".xset.hold", ".xset.management.policy"},
       {{".xset.dirty", "boolean true 1 n ro"}}},
      {"committed and opened", [&]() -> XSetUnderTest& { return committedAndOpened(); }, opened, openedAnswers},
      // The first binding change drops the XUID object, and with it the
      // names that need it.
      {"opened, then a binding field changed",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = committedAndOpened();
         x.createString("app.binding", true, "text");
         return x;
       },
       {".xset.time.creation", ".xset.time.access", ".xset.time.commit", ".xset.time.residency", ".xset.dirty",
        ".xset.retention.list.base", ".xset.retention.base.enabled", ".xset.retention.base.duration", ".xset.hold",
        ".xset.management.policy"},
       with(openedAnswers, {{".xset.dirty", "boolean true 1 n ro"},
                            {".xset.xuid", "xuid - - n ro"},
                            {".xset.time.xuid", "datetime - - b ro"},
                            {".xset.retention.base.starttime", "datetime - - - ro"}})},
      {"opened and held",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = committedAndOpened();
         x.hold("h2");
         return x;
       },
       with(opened, Names{".xset.hold.list.h2"}), with(openedAnswers, {{".xset.hold", "boolean true 1 n ro"}})},
      // The imported XUID stands in for a commit until the first binding
      // change drops it.
      {"never committed, holding an imported XUID",
       [&]() -> XSetUnderTest& { return holdingAnImportedXUID(); },
       {".xset.time.creation", ".xset.time.commit", ".xset.dirty", ".xset.xuid", ".xset.time.xuid", ".xset.hold",
        ".xset.management.policy"},
       {{".xset.dirty", "boolean true 1 n ro"},
        {".xset.xuid", "xuid <opened> 21 n ro"},
        {".xset.time.commit", "datetime <dt> 24 n ro"},
        {".xset.time.xuid", "datetime <dt> 24 b ro"}}},
      {"never committed, holding an imported XUID, then a binding field changed",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = holdingAnImportedXUID();
         x.createString("app.more", true, "text");
         return x;
       },
       {".xset.time.creation", ".xset.dirty", ".xset.hold", ".xset.management.policy"},
       {{".xset.dirty", "boolean true 1 n ro"}}},
      {"new with an event retention",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = fresh();
         x.createRetention(true, "event");
         x.setRetentionEnabledFlag("event", true, true);
         x.setRetentionDuration("event", false, 60000);
         x.setRetentionStarttime("event", true);
         return x;
       },
       {".xset.time.creation", ".xset.dirty", ".xset.retention.list.event", ".xset.retention.event.enabled",
        ".xset.retention.event.duration", ".xset.retention.event.starttime", ".xset.hold", ".xset.management.policy"},
       {{".xset.dirty", "boolean true 1 n ro"},
        {".xset.retention.list.event", "string event 5 b ro"},
        {".xset.retention.event.enabled", "boolean true 1 b ro"},
        {".xset.retention.event.duration", "int 60000 8 n ro"},
        {".xset.retention.event.starttime", "datetime <dt> 24 b ro"}}},
      {"new with a query job attached",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = fresh();
         x.mJob = std::make_shared<KVL_OrvalaQueryJob>(&x);
         return x;
       },
       {".xset.time.creation", "xam.job.query.level", ".xam.job.status", ".xam.job.errorhealth", ".xset.hold",
        ".xset.management.policy"},
       {{"xam.job.query.level", "string org.snia.xam.job.query.level.1 30 n ro"},
        {".xam.job.status", "string NEW 3 n ro"},
        {".xam.job.errorhealth", "string OK 2 n ro"}}},
      {"new with a finished plain job that has an error",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = fresh();
         x.mJob = std::make_shared<KVL_OrvalaJob>(&x);
         x.mJob->setError("%s", KVL_XSet::kNotAJobError);
         x.mJob->setStatus(KVL_OrvalaJob::kStatusComplete);
         return x;
       },
       {".xset.time.creation", ".xam.job.status", ".xam.job.errorhealth", ".xam.job.error", ".xset.hold",
        ".xset.management.policy"},
       {{".xam.job.status", "string COMPLETE 8 n ro"},
        {".xam.job.errorhealth", "string ERROR 5 n ro"},
        {".xam.job.error", "string org.snia.xam::not_a_job 23 n ro"}}},
      // An export reads the nonbinding clip id and the deletion switches'
      // stored fields, which it lists with the clips' own; no other hidden
      // type.
      {"new with the shred switch set, while an export stream is open",
       [&]() -> XSetUnderTest& {
         XSetUnderTest& x = fresh();
         x.createBoolean(".xset.deletion.shred", false, true);
         x.mContext->exportStreamOpen = true;
         return x;
       },
       {"kvlorvala.hidden.xset.deletion.shred", ".xset.time.creation", ".xset.dirty", ".xset.hold",
        ".xset.deletion.shred", ".xset.management.policy", ".vnd.kvlorvala.hidden.nonbinding.clipid"},
       {{".xset.dirty", "boolean true 1 n ro"},
        {".xset.deletion.shred", "boolean true 1 b ro"},
        {"kvlorvala.hidden.xset.deletion.shred", "boolean true 1 b rw"},
        {".vnd.kvlorvala.hidden.nonbinding.clipid", "string NULL 4 n ro"},
        {".vnd.kvlorvala.hidden.prev.name", "- - - n ro"}}},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.state);
    XSetUnderTest& x = s.make();
    EXPECT_EQ(s.listed, computedListing(x));
    for (const auto& [name, expected] : kNewXSetAnswers) {
      std::string answer = expected;
      for (const auto& [changedName, changed] : s.changed) {
        if (changedName == name) {
          answer = changed;
        }
      }
      EXPECT_EQ(answer, answerOf(x, name.c_str())) << name;
    }
    x.mContext->exportStreamOpen = false;
  }
}

// A hold list name reads back the text after its separator, held or not,
// and never reads past the name: the bare list name reads the empty text.
// Each name is given in a block of its exact size, so that a read beyond it
// shows under the address sanitizer. A name no field-name slot holds is
// refused before any set is asked.
TEST_F(XSetComputedFieldsTest, AHoldListNameReadsItsOwnIdWithinTheName) {
  const std::string longest = ".xset.hold.list." + std::string(VIM_Interface::kTextSize - 17, 'x');
  const std::string tooLong = longest + "x";
  const struct {
    std::string name;
    int status;
    std::string value;
  } rows[] = {
      {".xset.hold.list.X", 0, "X"},        {".xset.hold.list.an id with blanks", 0, "an id with blanks"},
      {".xset.hold.list.", 0, ""},          {".xset.hold.list", 0, ""},
      {".xset.hold.listX", 0, ""},          {longest, 0, longest.substr(16)},
      {tooLong, kComputedInvalidParam, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.substr(0, 40));
    const std::unique_ptr<char[]> name(new char[row.name.size() + 1]);
    std::memcpy(name.get(), row.name.c_str(), row.name.size() + 1);
    char value[VIM_Interface::kTextSize] = {'?'};
    EXPECT_EQ(row.status, vimStatusOf([&] { mXSet->getString(name.get(), value); }));
    if (row.status == 0) {
      EXPECT_EQ(row.value, value);
      int64_t length = -1;
      mXSet->getFieldLength(name.get(), &length);
      EXPECT_EQ(static_cast<int64_t>(row.value.size()), length);
    }
  }
}

// ".xset.xuid" is set only by an import, and only on an XSet that holds no
// XUID yet: once; the value must be an XUID. The set marks only the
// nonbinding part, and the XUID is the XSet's from then on.
TEST_F(XSetComputedFieldsTest, TheXUIDIsSetOnlyOnceDuringAnImport) {
  XSetUnderTest& opened = committedAndOpened();
  const KVL_XUID given = XSetUnderTest::foreignXUID("imported-xset");
  char bytes[KVL_XUID::kXUIDSize] = {};
  given.getXUID(bytes);
  char notAnXUID[KVL_XUID::kXUIDSize] = {'x'};
  auto viaImport = [](XSetUnderTest& x, const char* value) {
    return vimStatusOf([&] { x.createXUIDHelper(KVL_XSet_SyntheticStandardFields::kXUIDField, false, value); });
  };
  const struct {
    const char* step;
    XSetUnderTest* xset;
    bool importing;
    std::function<int()> set;
    int status;
  } steps[] = {
      {"set outside an import", mXSet.get(), false,
       [&] { return vimStatusOf([&] { mXSet->setXUID(".xset.xuid", bytes); }); }, kComputedReadOnly},
      {"import's set outside an import", mXSet.get(), false, [&] { return viaImport(*mXSet, bytes); },
       kComputedReadOnly},
      {"application's create during an import", mXSet.get(), true,
       [&] { return vimStatusOf([&] { mXSet->createXUID(".xset.xuid", false, bytes); }); }, kComputedObjectInUse},
      {"no XUID given", mXSet.get(), true, [&] { return viaImport(*mXSet, notAnXUID); }, kComputedInvalidParam},
      {"an XSet that has an XUID", &opened, true, [&] { return viaImport(opened, bytes); }, kComputedReadOnly},
      {"the first set during an import", mXSet.get(), true, [&] { return viaImport(*mXSet, bytes); }, 0},
      {"the second set during an import", mXSet.get(), true, [&] { return viaImport(*mXSet, bytes); },
       kComputedReadOnly},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.xset->mContext->importStreamOpen = s.importing;
    EXPECT_EQ(s.status, s.set());
    s.xset->mContext->importStreamOpen = false;
  }
  ASSERT_NE(nullptr, mXSet->mXUID);
  EXPECT_TRUE(mXSet->mXUID->equals(given));
  EXPECT_TRUE(mXSet->mContext->dirty);
  EXPECT_FALSE(mXSet->mContext->bindingDirty);
  char read[KVL_XUID::kXUIDSize] = {};
  mXSet->getXUID(".xset.xuid", read);
  EXPECT_EQ(0, std::memcmp(bytes, read, sizeof read));
  int64_t length = 0;
  mXSet->getFieldLength(".xset.xuid", &length);
  EXPECT_EQ(KVL_XUID::kHeaderSize + 13, length) << "the XUID's own length byte";
}

// A deletion switch is set by creating it, although it answers read-only:
// the hidden stored field is made binding and the XSet is dirty for
// binding; from then on the switch reads, lists and moves with its stored
// field, each move without a second lock of the XSet.
TEST_F(XSetComputedFieldsTest, ADeletionSwitchLivesInItsHiddenStoredField) {
  for (const auto& sw : kXSetDeletionSwitches) {
    SCOPED_TRACE(sw.name);
    XSetUnderTest& x = fresh();
    EXPECT_EQ(kComputedReadOnly, vimStatusOf([&] { x.setBoolean(sw.name, true); }));
    x.createBoolean(sw.name, false, true);
    EXPECT_TRUE(x.mContext->bindingDirty);
    bool inBinding = false;
    StKQTag stored(x.findTagLocked(sw.hidden, &inBinding));
    ASSERT_NE(nullptr, stored.get());
    EXPECT_TRUE(inBinding);
    EXPECT_EQ("boolean true 1 b ro", answerOf(x, sw.name));
    EXPECT_EQ("boolean true 1 b rw", answerOf(x, sw.hidden));
    const Names listed = computedListing(x);
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), sw.name));
    x.setFieldAsNonbinding(sw.name);
    EXPECT_EQ("boolean true 1 n ro", answerOf(x, sw.name));
    x.setBoolean(sw.hidden, false);
    EXPECT_EQ("boolean false 1 n ro", answerOf(x, sw.name));
    x.setFieldAsBinding(sw.name);
    EXPECT_EQ("boolean false 1 b rw", answerOf(x, sw.hidden));
    EXPECT_EQ(kComputedInvalidHandle, vimStatusOf([&] { x.deleteField(sw.hidden); }));
  }
}

// The set of a previous value writes the stored string field named without
// the leading dot, nonbinding, made on first use; the hidden name itself
// never reads.
TEST_F(XSetComputedFieldsTest, APreviousValueIsKeptInTheStoredFieldWithoutTheDot) {
  const char* name = ".vnd.kvlorvala.hidden.prev.retention.period";
  for (const char* value : {"first", "second"}) {
    SCOPED_TRACE(value);
    mXSet->createStringHelper(name, true, value, true);
    char text[VIM_Interface::kTextSize] = {};
    mXSet->getString(name + 1, text);
    EXPECT_STREQ(value, text);
    bool binding = true;
    mXSet->getFieldBinding(name + 1, &binding);
    EXPECT_FALSE(binding);
    EXPECT_EQ(kComputedNotFound, vimStatusOf([&] { mXSet->getString(name, text); }));
  }
  EXPECT_EQ(kComputedReadOnly, vimStatusOf([&] { mXSet->setString(name, "third"); }));
}

// What the sets refuse through the XSet's operations, whatever the state.
TEST_F(XSetComputedFieldsTest, TheSetsRefuseWhatTheyDoNotServe) {
  int64_t handle = 0;
  const struct {
    const char* what;
    std::function<void(XSetUnderTest&)> call;
    int status;
  } rows[] = {
      {"delete a standard field", [](XSetUnderTest& x) { x.deleteField(".xset.time.creation"); },
       kComputedInvalidHandle},
      {"delete a policy field", [](XSetUnderTest& x) { x.deleteField(".xset.hold"); }, kComputedInvalidHandle},
      {"create an XStream of a claimed name",
       [&](XSetUnderTest& x) { x.createXStream(".xset.hold.stream", false, "text/plain", &handle); },
       kComputedInvalidHandle},
      {"set the dirty flag", [](XSetUnderTest& x) { x.setBoolean(".xset.dirty", true); }, kComputedReadOnly},
      {"set a time", [](XSetUnderTest& x) { x.setDatetime(".xset.time.creation", "2024-01-01T00:00:00"); },
       kComputedReadOnly},
      {"create the hold flag", [](XSetUnderTest& x) { x.createBoolean(".xset.hold", false, true); }, kComputedReadOnly},
      {"create a retention duration",
       [](XSetUnderTest& x) { x.createInt(".xset.retention.base.duration", true, 1000); }, kComputedReadOnly},
      {"create the management policy",
       [](XSetUnderTest& x) { x.createString(".xset.management.policy", false, "other"); }, kComputedReadOnly},
      {"move the hold flag", [](XSetUnderTest& x) { x.setFieldAsNonbinding(".xset.hold"); }, kComputedReadOnly},
      {"create a hidden name", [](XSetUnderTest& x) { x.createString(".vnd.kvlorvala.hidden.x", false, "v"); },
       kComputedReadOnly},
      {"move a hidden name", [](XSetUnderTest& x) { x.setFieldAsBinding(".vnd.kvlorvala.hidden.x"); },
       kComputedNotFound},
      {"read the hold flag as an int",
       [](XSetUnderTest& x) {
         int64_t value = 0;
         x.getInt(".xset.hold", &value);
       },
       kComputedMimeType},
      {"create the query level", [](XSetUnderTest& x) { x.createString("xam.job.query.level", false, "2"); },
       kComputedReadOnly},
      {"create a job status", [](XSetUnderTest& x) { x.createString(".xam.job.status", false, "RUNNING"); },
       kComputedReadOnly},
      {"create a metadata item",
       [](XSetUnderTest& x) { x.createString(".vnd.kvlorvala.meta.standard.binding.app", true, "v"); },
       kComputedReadOnly},
      {"open a time as an XStream",
       [&](XSetUnderTest& x) { x.openXStream(".xset.time.creation", "readonly", &handle); }, kComputedMimeType},
  };
  for (const auto& row : rows) {
    XSetUnderTest& x = fresh();
    EXPECT_EQ(row.status, vimStatusOf([&] { row.call(x); })) << row.what;
    EXPECT_FALSE(x.mContext->dirty) << row.what;
  }
}

// A job's health is "OK" until the job records an error; from then on the
// error is listed and read.
TEST_F(XSetComputedFieldsTest, TheJobsErrorShowsOnceTheJobRecordsOne) {
  mXSet->mJob = std::make_shared<KVL_OrvalaQueryJob>(mXSet.get());
  EXPECT_EQ("string OK 2 n ro", answerOf(*mXSet, ".xam.job.errorhealth"));
  EXPECT_EQ("- - - n ro", answerOf(*mXSet, ".xam.job.error"));
  mXSet->mJob->setError("%s", "xam.job.query::bad");
  EXPECT_EQ("string ERROR 5 n ro", answerOf(*mXSet, ".xam.job.errorhealth"));
  EXPECT_EQ("string xam.job.query::bad 18 n ro", answerOf(*mXSet, ".xam.job.error"));
  const Names listed = computedListing(*mXSet);
  EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), ".xam.job.error"));
}

// The clips' metadata items read as string fields under the prefix of their
// clip and section, binding for the binding clip's; the last item of a
// name wins; a clip, item or prefix that is not there is 1013; a value no
// field holds whole (512 bytes and more) is refused (1032), never cut. Each
// item is listed under its prefix.
TEST_F(XSetComputedFieldsTest, MetadataFieldsFollowTheClips) {
  KQClip* binding = mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetMetaAttribute(binding, "dept", "first", "profile-meta");
  KQAPI_Access::KQClip_SetMetaAttribute(binding, "owner", "ann", "profile-meta");
  const std::string longest(VIM_Interface::kTextSize - 1, 'v');
  KQAPI_Access::KQClip_SetMetaAttribute(binding, "longest", longest.c_str(), KVL_XSet::kStandardSection);
  const std::string full(VIM_Interface::kTextSize, 'v');
  KQAPI_Access::KQClip_SetMetaAttribute(binding, "full", full.c_str(), KVL_XSet::kStandardSection);
  const std::string larger(4 * VIM_Interface::kTextSize, 'v');
  KQAPI_Access::KQClip_SetMetaAttribute(binding, "larger", larger.c_str(), KVL_XSet::kStandardSection);
  const struct {
    const char* name;
    std::string answer;
  } before[] = {
      {".vnd.kvlorvala.meta.standard.binding.type", "string xam.binding 11 b ro"},
      {".vnd.kvlorvala.meta.profile.binding.dept", "string first 5 b ro"},
      {".vnd.kvlorvala.meta.standard.binding.absent", "string - - b ro"},
      {".vnd.kvlorvala.meta.standard.nonbinding.type", "string - - n ro"},
      {".vnd.kvlorvala.meta.other.type", "string - - n ro"},
      {".vnd.kvlorvala.meta.standard.binding.longest", "string " + longest + " 511 b ro"},
      {".vnd.kvlorvala.meta.standard.binding.full", "string #1032 512 b ro"},
      {".vnd.kvlorvala.meta.standard.binding.larger", "string #1032 2048 b ro"},
  };
  for (const auto& row : before) {
    EXPECT_EQ(row.answer, answerOf(*mXSet, row.name)) << row.name;
  }
  mXSet->createString("app.note", false, "made the nonbinding clip");
  EXPECT_EQ("string xam.nonbinding 14 n ro", answerOf(*mXSet, ".vnd.kvlorvala.meta.standard.nonbinding.type"));

  KVL_FieldNameCache listed(".vnd.kvlorvala.meta.");
  mXSet->cache(&listed);
  for (const char* name :
       {".vnd.kvlorvala.meta.standard.binding.type", ".vnd.kvlorvala.meta.profile.binding.dept",
        ".vnd.kvlorvala.meta.profile.binding.owner", ".vnd.kvlorvala.meta.standard.nonbinding.type"}) {
    EXPECT_TRUE(listed.containsField(name)) << name;
  }
}

// During an import the metadata items are set into the section their
// prefix names, on the clip it names (the nonbinding clip made for it);
// outside one the same set is refused. The peer stores them so.
TEST_F(XSetComputedFieldsTest, AnImportSetsMetadataItemsIntoTheirClipAndSection) {
  const struct {
    const char* name;
    bool binding;
    const char* section;
    const char* item;
  } rows[] = {
      {".vnd.kvlorvala.meta.standard.nonbinding.app.origin", false, "meta", "app.origin"},
      {".vnd.kvlorvala.meta.profile.nonbinding.dept", false, "profile-meta", "dept"},
      {".vnd.kvlorvala.meta.standard.binding.app.origin", true, "meta", "app.origin"},
      {".vnd.kvlorvala.meta.profile.binding.dept", true, "profile-meta", "dept"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kComputedReadOnly, vimStatusOf([&] { mXSet->createStringHelper(row.name, row.binding, "v", true); }))
        << row.name;
  }
  EXPECT_FALSE(mXSet->hasNonBindingClip());
  mXSet->mContext->importStreamOpen = true;
  EXPECT_EQ(kComputedNotFound,
            vimStatusOf([&] { mXSet->createStringHelper(".vnd.kvlorvala.meta.other.x", false, "v", true); }));
  for (const auto& row : rows) {
    mXSet->createStringHelper(row.name, row.binding, row.section, true);
  }
  mXSet->mContext->importStreamOpen = false;
  EXPECT_TRUE(mXSet->hasNonBindingClip());
  commit(*mXSet);
  for (const auto& row : rows) {
    const std::string id = row.binding ? mXSet->mBindingClipID : mXSet->mNonbindingClipID;
    EXPECT_EQ(row.section, testcluster::StoredDescriptor(mPeer.descriptor(id)).item(row.section, row.item)) << row.name;
    EXPECT_EQ(std::string("string ") + row.section + " " + std::to_string(std::strlen(row.section)) +
                  (row.binding ? " b ro" : " n ro"),
              answerOf(*mXSet, row.name));
  }
}

}  // namespace
