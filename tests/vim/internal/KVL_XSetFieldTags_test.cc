// The XSet's field tags as the peer stores them: every kind of field is one
// tag directly under the top tag of its clip with the typed attributes,
// string sets keep "size" right, an XStream's length is its blob, names
// are found whole and only once over both clips, hidden names stay out of
// the lookups of listed fields, a move leaves the tag in the target clip
// only, and the lookups find each field where it is after every change that
// moves fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "AccessQdnPool.h"
#include "KVL_XSet_XStreamSupport.h"
#include "KQAPI_Access.h"
#include "KQClipTagAPI.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"
#include "testcluster/StoredDescriptor.h"

namespace {

using FieldTagsTest = XSetStoreTest;

// A field name's slot, terminating NUL included.
const size_t fieldTagsSlotSize = 512;

// The top-level tag of that name in the stored descriptor of id.
std::optional<testcluster::StoredTag> fieldTagsStored(XSetStorePeer& peer, const std::string& id,
                                                      const std::string& name) {
  const testcluster::StoredDescriptor stored(peer.descriptor(id));
  for (const testcluster::StoredTag& tag : stored.topLevelTags()) {
    if (tag.name == name) {
      return tag;
    }
  }
  return std::nullopt;
}

std::optional<std::string> fieldTagsAttribute(const testcluster::StoredTag& tag, const std::string& name) {
  const auto found = tag.attributes.find(name);
  return found == tag.attributes.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::string fieldTagsXUIDText() {
  const KVL_XUID xuid("0123456789ABCe0123456789ABCDE", true);
  char text[KVL_XUID::kTextBufferSize] = {};
  xuid.toString(text);
  return text;
}

// Writes the clips that exist: nonbinding first, as a commit does.
void fieldTagsWriteBoth(XSetUnderTest& xset) {
  if (xset.hasNonBindingClip()) {
    xset.writeNonbinding(false);
  }
  xset.writeBinding();
}

TEST_P(FieldTagsTest, EveryKindIsOneTagUnderTheTopTagOfItsClip) {
  const std::string xuidText = fieldTagsXUIDText();
  const struct {
    const char* kind;
    std::function<void(XSetUnderTest&, const char*, bool)> create;
    const char* type;
    const char* size;
    std::optional<std::string> value;
  } kinds[] = {
      {"boolean", [](XSetUnderTest& x, const char* n, bool b) { x.createBooleanTagHelper(n, b, true, false); },
       kXamMimeBoolean, "1", std::string("true")},
      {"int", [](XSetUnderTest& x, const char* n, bool b) { x.createIntTagHelper(n, b, -42, false); }, kXamMimeInt, "8",
       std::string("-42")},
      {"double", [](XSetUnderTest& x, const char* n, bool b) { x.createDoubleTagHelper(n, b, 2.5, true); },
       kXamMimeDouble, "8", std::string("2.5")},
      {"xuid", [&](XSetUnderTest& x, const char* n, bool b) { x.createXUIDTagHelper(n, b, xuidText.c_str(), false); },
       kXamMimeXUID, "80", xuidText},
      {"string", [](XSetUnderTest& x, const char* n, bool b) { x.createStringTagHelper(n, b, "a <b> & c", true); },
       kXamMimeString, "9", std::string("a <b> & c")},
      {"datetime",
       [](XSetUnderTest& x, const char* n, bool b) { x.createDatetimeTagHelper(n, b, "2008-01-01T00:00:00", false); },
       kXamMimeDatetime, "19", std::string("2008-01-01T00:00:00")},
      {"xstream", [](XSetUnderTest& x, const char* n, bool b) { x.createXStreamTagHelper(n, b, "text/plain", true); },
       "text/plain", "0", std::nullopt},
  };
  for (const auto& kind : kinds) {
    for (const bool binding : {true, false}) {
      const std::string name = std::string(kind.kind) + (binding ? ".binding" : ".nonbinding");
      kind.create(*mXSet, name.c_str(), binding);
    }
  }
  EXPECT_TRUE(mXSet->mContext->dirty);
  EXPECT_TRUE(mXSet->mContext->bindingDirty);
  fieldTagsWriteBoth(*mXSet);

  for (const auto& kind : kinds) {
    for (const bool binding : {true, false}) {
      const std::string name = std::string(kind.kind) + (binding ? ".binding" : ".nonbinding");
      SCOPED_TRACE(name);
      const std::string holder = binding ? mXSet->mBindingClipID : mXSet->mNonbindingClipID;
      const std::string other = binding ? mXSet->mNonbindingClipID : mXSet->mBindingClipID;
      const std::optional<testcluster::StoredTag> tag = fieldTagsStored(mPeer, holder, name);
      ASSERT_TRUE(tag.has_value());
      EXPECT_FALSE(fieldTagsStored(mPeer, other, name).has_value());
      EXPECT_EQ("false", fieldTagsAttribute(*tag, "read-only"));
      EXPECT_EQ(std::string(kind.type), fieldTagsAttribute(*tag, "type"));
      EXPECT_EQ(std::string(kind.size), fieldTagsAttribute(*tag, "size"));
      EXPECT_EQ(kind.value, fieldTagsAttribute(*tag, "value"));
    }
  }
}

// A failing creation leaves nothing: an XUID text that is no XUID, a name
// no 512-byte slot holds (the cache never lists one, so it would be made
// again; a name longer than that would never be found), a name present in
// either clip, whichever lookup the creation uses.
TEST_P(FieldTagsTest, ARefusedCreationLeavesNoTagAndNothingDirty) {
  EXPECT_EQ(1003, vimStatusOf([&] { mXSet->createXUIDTagHelper("bad.xuid", true, "AAAA", false); }));
  EXPECT_EQ(nullptr, mXSet->findTag("bad.xuid", nullptr));
  for (const size_t length : {fieldTagsSlotSize, fieldTagsSlotSize + 1}) {
    const std::string tooLong(length, 'n');
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (cached ? " cached" : " walked"));
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(1003, vimStatusOf([&] { mXSet->createIntTagHelper(tooLong.c_str(), true, 1, cached); }));
      }
    }
  }
  EXPECT_FALSE(mXSet->mContext->dirty);
  EXPECT_FALSE(mXSet->mContext->bindingDirty);
  mXSet->writeBinding();
  for (const testcluster::StoredTag& tag : testcluster::StoredDescriptor(mPeer.descriptor(mXSet->mBindingClipID))
                                               .topLevelTags()) {
    EXPECT_LT(tag.name.size(), fieldTagsSlotSize) << tag.name.substr(0, 16);
  }

  mXSet->createIntTagHelper("taken", false, 1, false);
  for (const bool cached : {false, true}) {
    for (const bool binding : {true, false}) {
      SCOPED_TRACE(std::to_string(cached) + std::to_string(binding));
      EXPECT_EQ(1015, vimStatusOf([&] { mXSet->createStringTagHelper("taken", binding, "again", cached); }));
    }
  }
  bool binding = true;
  AccessQdnTag tag(mXSet->findTag("taken", &binding));
  ASSERT_NE(nullptr, tag.get());
  EXPECT_FALSE(binding);
  EXPECT_EQ(8, mXSet->getFieldLengthHelper(tag.get()));
}

// Names are matched whole and byte for byte; the XSet-wide lookup says
// which clip held the tag, and false when none did.
TEST_P(FieldTagsTest, ATagIsFoundByItsWholeName) {
  mXSet->createIntTagHelper("ab", true, 1, false);
  mXSet->createIntTagHelper("abc", false, 2, false);
  const struct {
    const char* name;
    bool found;
    bool binding;
    long long value;
  } rows[] = {{"ab", true, true, 1},
              {"abc", true, false, 2},
              {"a", false, false, 0},
              {"AB", false, false, 0},
              {"abcd", false, false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool binding = !row.binding;
    AccessQdnTag tag(mXSet->findTag(row.name, &binding));
    EXPECT_EQ(row.found, tag != nullptr);
    EXPECT_EQ(row.binding, binding);
    if (tag != nullptr) {
      EXPECT_EQ(row.value, KQAPI_Access::KQTag_GetLongAttribute(tag.get(), KVL_XSet::kValueAttribute));
    }
  }
  EXPECT_EQ(nullptr, mXSet->findTag(static_cast<KQClip*>(nullptr), "ab"));
}

// A string set stores the new length as "size"; a length that cannot be
// read is 0.
TEST_P(FieldTagsTest, AStringSetKeepsSizeAndAnUnreadableLengthIsZero) {
  mXSet->createStringTagHelper("text", true, "short", false);
  {
    AccessQdnTag tag(mXSet->findTag("text", nullptr));
    ASSERT_NE(nullptr, tag.get());
    mXSet->setStringTagHelper(tag.get(), "a much longer text");
    EXPECT_EQ(18, mXSet->getFieldLengthHelper(tag.get()));
  }
  {
    // A tag of another writer, without "size".
    AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(mXSet->getClipByBinding(true)));
    AccessQdnTag bare(KQAPI_Access::KQTag_Create(top.get(), "bare"));
    EXPECT_EQ(0, mXSet->getFieldLengthHelper(bare.get()));
  }
  mXSet->writeBinding();
  const std::optional<testcluster::StoredTag> stored = fieldTagsStored(mPeer, mXSet->mBindingClipID, "text");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ("18", fieldTagsAttribute(*stored, "size"));
  EXPECT_EQ("a much longer text", fieldTagsAttribute(*stored, "value"));
}

// An XStream field's length is its blob's size once the data is linked to
// the tag; an empty one's is 0.
TEST_P(FieldTagsTest, AnXStreamLengthIsItsBlobSize) {
  mXSet->createXStreamTagHelper("stream", false, "application/octet-stream", false);
  mXSet->createXStreamTagHelper("empty", false, "application/octet-stream", false);
  char data[] = "0123456789abcdefghij";
  {
    AccessQdnTag tag(mXSet->findTag("stream", nullptr));
    ASSERT_NE(nullptr, tag.get());
    AccessQdnStream source(KQAPI_Access::KQStream_CreateBufferForInput(data, sizeof(data) - 1));
    _KQTag_BlobWrite(tag.get(), source.get(), 0);
  }
  fieldTagsWriteBoth(*mXSet);
  {
    AccessQdnTag tag(mXSet->findTag("stream", nullptr));
    EXPECT_EQ(static_cast<int64_t>(sizeof(data) - 1), mXSet->getFieldLengthHelper(tag.get()));
    AccessQdnTag empty(mXSet->findTag("empty", nullptr));
    EXPECT_EQ(0, mXSet->getFieldLengthHelper(empty.get()));
  }
  const std::optional<testcluster::StoredTag> stored = fieldTagsStored(mPeer, mXSet->mNonbindingClipID, "stream");
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(stored->blobChildren, 1);
  EXPECT_EQ("0", fieldTagsAttribute(*stored, "size"));
}

// Hidden fields are stored and found by findTag, never by the lookup of
// listed fields: neither those made before the first lookup nor those made
// after. A second creation of a hidden name is refused all the same.
TEST_P(FieldTagsTest, AHiddenFieldIsFoundOnlyByTheWalk) {
  const std::string before = std::string(KVL_XSet::kHiddenFieldPrefix) + "before";
  const std::string after = std::string(KVL_XSet::kHiddenFieldPrefix) + "after";
  mXSet->createStringTagHelper(before.c_str(), true, "b", false);
  mXSet->createStringTagHelper("listed", false, "l", false);
  {
    AccessQdnTag listed(mXSet->findTagWithCaching("listed", nullptr));
    EXPECT_NE(nullptr, listed.get());
  }
  mXSet->createStringTagHelper(after.c_str(), false, "a", true);
  mXSet->createStringTagHelper("listed.later", true, "l", true);
  {
    AccessQdnTag listed(mXSet->findTagWithCaching("listed.later", nullptr));
    EXPECT_NE(nullptr, listed.get());
  }
  for (const std::string& hidden : {before, after}) {
    SCOPED_TRACE(hidden);
    EXPECT_EQ(nullptr, mXSet->findTagWithCaching(hidden.c_str(), nullptr));
    AccessQdnTag walked(mXSet->findTag(hidden.c_str(), nullptr));
    EXPECT_NE(nullptr, walked.get());
    // Though never listed, the name is looked for in the clips.
    EXPECT_EQ(1015, vimStatusOf([&] { mXSet->createStringTagHelper(hidden.c_str(), true, "again", true); }));
  }
}

// A moved field is a tag of the target clip only, with its attributes and,
// for an XStream, its blob; the source tag is consumed by the move. Both
// clips were written before, as for a field of a committed XSet.
TEST_P(FieldTagsTest, AMovedFieldIsInTheTargetClipOnly) {
  mXSet->createXStreamTagHelper("to.binding", false, "application/octet-stream", false);
  mXSet->createIntTagHelper("to.nonbinding", true, 7, false);
  char data[] = "moved bytes";
  {
    AccessQdnTag tag(mXSet->findTag("to.binding", nullptr));
    AccessQdnStream source(KQAPI_Access::KQStream_CreateBufferForInput(data, sizeof(data) - 1));
    _KQTag_BlobWrite(tag.get(), source.get(), 0);
  }
  // The data is linked to its tag once the clip is written.
  fieldTagsWriteBoth(*mXSet);
  const struct {
    const char* name;
    bool toBinding;
  } moves[] = {{"to.binding", true}, {"to.nonbinding", false}};
  for (const auto& move : moves) {
    AccessQdnTag source(mXSet->findTag(move.name, nullptr));
    ASSERT_NE(nullptr, source.get());
    mXSet->moveTag(source.get(), mXSet->getClipByBinding(move.toBinding));
    // Consumed by the move.
    source.release();
    bool binding = !move.toBinding;
    AccessQdnTag moved(mXSet->findTag(move.name, &binding));
    ASSERT_NE(nullptr, moved.get());
    EXPECT_EQ(move.toBinding, binding);
    EXPECT_EQ(nullptr, mXSet->findTag(mXSet->getClipByBinding(!move.toBinding), move.name));
  }
  fieldTagsWriteBoth(*mXSet);
  {
    AccessQdnTag stream(mXSet->findTag("to.binding", nullptr));
    EXPECT_EQ(static_cast<int64_t>(sizeof(data) - 1), mXSet->getFieldLengthHelper(stream.get()));
  }
  const std::optional<testcluster::StoredTag> stream = fieldTagsStored(mPeer, mXSet->mBindingClipID, "to.binding");
  ASSERT_TRUE(stream.has_value());
  EXPECT_GE(stream->blobChildren, 1);
  EXPECT_EQ("application/octet-stream", fieldTagsAttribute(*stream, "type"));
  EXPECT_EQ("0", fieldTagsAttribute(*stream, "size"));
  EXPECT_EQ("false", fieldTagsAttribute(*stream, "read-only"));
  EXPECT_FALSE(fieldTagsStored(mPeer, mXSet->mNonbindingClipID, "to.binding").has_value());
  const std::optional<testcluster::StoredTag> number =
      fieldTagsStored(mPeer, mXSet->mNonbindingClipID, "to.nonbinding");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ("7", fieldTagsAttribute(*number, "value"));
  EXPECT_EQ(std::string(kXamMimeInt), fieldTagsAttribute(*number, "type"));
  EXPECT_FALSE(fieldTagsStored(mPeer, mXSet->mBindingClipID, "to.nonbinding").has_value());
}

// Where each field is, and which names no field has.
struct FieldTagsWhere {
  std::map<std::string, bool> binding;  // by name
  std::vector<std::string> gone;
};

// Each lookup finds every field in its clip, by its name, and none of the
// names gone; the lookup of listed fields agrees but for hidden names.
void fieldTagsExpectFound(XSetUnderTest& xset, const FieldTagsWhere& where) {
  for (const auto& [name, inBinding] : where.binding) {
    SCOPED_TRACE(name);
    bool binding = !inBinding;
    AccessQdnTag tag(xset.findTagLocked(name.c_str(), &binding));
    ASSERT_NE(nullptr, tag.get());
    EXPECT_EQ(inBinding, binding);
    char found[fieldTagsSlotSize] = {};
    int length = sizeof found;
    KQAPI_Access::KQTag_GetTagName(tag.get(), sizeof found, found, &length);
    EXPECT_EQ(name, found);
    AccessQdnTag listed(xset.findTagWithCaching(name.c_str(), &binding));
    EXPECT_EQ(!KVL_XSet::isHiddenFieldName(name.c_str()), listed.get() != nullptr);
  }
  for (const std::string& name : where.gone) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, xset.findTagLocked(name.c_str(), nullptr));
    EXPECT_EQ(nullptr, xset.findTagWithCaching(name.c_str(), nullptr));
  }
}

// A case on each peer whose clusters let an XSet be held.
class FieldTagLookupsTest : public testing::TestWithParam<XSetPeer>, protected XSetStoreCase {
protected:
  FieldTagLookupsTest() : XSetStoreCase(GetParam(), holdingSwitches()) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  static PeerSwitches holdingSwitches() {
    PeerSwitches switches;
    switches.caps.holdSupported(true).holdAllowed(true);
    return switches;
  }
};

// The lookups follow every change that moves fields, each row on what the
// rows before it left: fields made before and after the first lookup,
// deleted wherever they stand in their clip and made again, moved to the
// other clip and back, an XStream written anew (its tag replaced), the
// commit, the binding clip opened afresh, a hold, and tags made and deleted
// by other hands than the XSet's.
TEST_P(FieldTagLookupsTest, LookupsFindEachFieldWhereItIsAfterEveryChange) {
  const std::string hidden = std::string(KVL_XSet::kHiddenFieldPrefix) + "kept";
  XSetUnderTest& x = *mXSet;
  for (const char* name : {"b.one", "b.two", "b.three"}) {
    x.createString(name, true, name);
  }
  x.createString("n.one", false, "n.one");
  x.createString("n.two", false, "n.two");
  x.createStringTagHelper(hidden.c_str(), false, "h", false);
  x.createXStreamTagHelper("b.stream", true, "application/octet-stream", true);
  char xuid[KVL_XUID::kXUIDSize] = {};
  // Made behind the XSet's back, as another hand would.
  const auto coreTag = [&](bool binding, const char* name, bool make) {
    KQClip* clip = x.getClipByBinding(binding);
    if (make) {
      AccessQdnTag top(KQAPI_Access::KQClip_GetTopTag(clip));
      AccessQdnTag made(KQAPI_Access::KQTag_Create(top.get(), name));
    } else {
      KQAPI_Access::KQTag_Delete(x.findTag(clip, name));
    }
  };
  FieldTagsWhere where{{{"b.one", true},
                        {"b.two", true},
                        {"b.three", true},
                        {"b.stream", true},
                        {"n.one", false},
                        {"n.two", false},
                        {hidden, false}},
                       {"b.four", "n.three"}};
  const struct {
    const char* what;
    std::function<void()> change;
    std::map<std::string, bool> now;
    std::vector<std::string> gone;
  } rows[] = {
      {"the first lookups", [] {}, {}, {}},
      {"made after the first lookup",
       [&] {
         x.createString("b.four", true, "b.four");
         x.createString("n.three", false, "n.three");
       },
       {{"b.four", true}, {"n.three", false}},
       {}},
      {"deleted first, in the middle and last of a clip",
       [&] {
         x.deleteField("b.one");
         x.deleteField("b.three");
         x.deleteField("b.four");
         x.deleteField("n.one");
       },
       {},
       {"b.one", "b.three", "b.four", "n.one"}},
      {"made again after its delete", [&] { x.createString("b.three", true, "again"); }, {{"b.three", true}}, {}},
      {"moved to the other clip",
       [&] {
         x.setFieldAsNonbinding("b.two");
         x.setFieldAsBinding("n.two");
       },
       {{"b.two", false}, {"n.two", true}},
       {}},
      {"moved back", [&] { x.setFieldAsBinding("b.two"); }, {{"b.two", true}}, {}},
      {"an XStream written anew", [&] { writeXSetXStreamAnew(x, "b.stream", "second bytes"); }, {}, {}},
      {"committed", [&] { x.commit(xuid); }, {}, {}},
      {"the binding clip opened afresh", [&] { x.reopen(); }, {}, {}},
      {"held", [&] { x.hold("h1"); }, {}, {}},
      {"made by another hand", [&] { coreTag(false, "n.other", true); }, {{"n.other", false}}, {}},
      {"deleted by another hand", [&] { coreTag(true, "b.three", false); }, {}, {"b.three"}},
  };
  writeXSetXStreamAnew(x, "b.stream", "first bytes");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(0, vimStatusOf(row.change));
    for (const auto& [name, binding] : row.now) {
      where.binding[name] = binding;
      where.gone.erase(std::remove(where.gone.begin(), where.gone.end(), name), where.gone.end());
    }
    for (const std::string& name : row.gone) {
      where.binding.erase(name);
      where.gone.push_back(name);
    }
    fieldTagsExpectFound(x, where);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, FieldTagsTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);
INSTANTIATE_TEST_SUITE_P(Peers, FieldTagLookupsTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);

}  // namespace
