// The commit of an XSet that a completed import left: the hold check of the
// clips it would overwrite, the chain to the imported XSet's nonbinding
// clip, "foreign.xuid", the alias that lets the imported XUID open the
// committed XSet, and the refusal of imported content that was stored under
// another id. Nothing makes an imported XSet here yet: each case sets the
// imported XUID and the clips' import GUIDs as the import's close sets them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQObjectGuid.h"
#include "KQStringBuffer.h"
#include "KVL_KeyAssociation.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_TestStatus.h"
#include "testcluster/Answers.h"
#include "testcluster/RecordedPacket.h"
#include "testcluster/Recorder.h"
#include "testcluster/StoredDescriptor.h"
#include "testcluster/WireFormat.h"

namespace {

using XUIDBytes = std::string;

const char kForeignXUIDItem[] = "foreign.xuid";
const char kValidateOnImportField[] = ".vnd.kvlorvala.validate.md5.on.import";

XUIDBytes importBytesOf(const KVL_XUID& xuid) {
  char bytes[KVL_XUID::kXUIDSize] = {};
  xuid.getXUID(bytes);
  return XUIDBytes(bytes, sizeof bytes);
}

std::string importTextOf(const KVL_XUID& xuid) {
  char text[KVL_XUID::kTextBufferSize] = {};
  xuid.toString(text);
  return text;
}

// Holds are offered and allowed, so that a clip can be put on hold.
PeerSwitches importHoldSwitches() {
  PeerSwitches switches;
  switches.caps.holdSupported(true).holdAllowed(true);
  return switches;
}

class CommitImportTest : public testing::Test, protected XSetStoreCase {
protected:
  CommitImportTest() : XSetStoreCase(XSetPeer::kTestCluster, importHoldSwitches()) {}
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  using XSetPtr = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;

  // The clips of a committed XSet with a binding and a nonbinding field.
  struct Source {
    XUIDBytes xuid;
    std::string binding;
    std::string nonbinding;
  };

  XSetPtr newXSet() { return XSetPtr(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR)); }

  void change(XSetUnderTest& xset, bool binding, const char* name, const char* value) {
    xset.createStringTagHelper(name, binding, value, false);
    xset.mContext->markDirty(binding);
  }

  // A new XSet with a binding and a nonbinding field, of value.
  XSetPtr changedXSet(const char* value) {
    XSetPtr xset = newXSet();
    change(*xset, true, "app.kind", value);
    change(*xset, false, "app.note", value);
    return xset;
  }

  Source committedSource(const char* value) {
    XSetPtr xset = changedXSet(value);
    char out[KVL_XUID::kXUIDSize] = {};
    xset->commit(out);
    return Source{XUIDBytes(out, sizeof out), xset->mBindingClipID, xset->mNonbindingClipID};
  }

  // xset as an import's close leaves it: never committed, dirty in both
  // parts, no XUID of its own, the imported XUID, and the ids the package
  // carried as its clips' import GUIDs ("" sets none). Its binding clip
  // holds the policy items that the exporting system's commit wrote, which
  // the commit of an imported XSet does not write.
  void asImported(XSetUnderTest& xset, const KVL_XUID& imported, const std::string& bindingGuid,
                  const std::string& nonbindingGuid) {
    xset.mPolicyManager->applyEventRetentionState();
    xset.mPolicyManager->writeBindingBaseRetentionEnabledFlag();
    xset.mContext->dirty = true;
    xset.mContext->bindingDirty = true;
    xset.mContext->notResident = true;
    xset.mXUID.reset();
    xset.mImportedXUID.reset(new KVL_XUID(imported));
    if (!bindingGuid.empty()) {
      KQAPI_Access::KQClip_SetImportGuid(xset.getClipByBinding(true), bindingGuid.c_str());
    }
    if (!nonbindingGuid.empty()) {
      KQAPI_Access::KQClip_SetImportGuid(xset.getClipByBinding(false), nonbindingGuid.c_str());
    }
  }

  // Puts the stored clip on hold; it keeps its id.
  void holdStoredClip(const std::string& id) {
    StKQClip clip(KQAPI_Access::KQClip_Open(mXSystem->getPool(), id.c_str()));
    KQAPI_Access::KQClip_SetRetentionHold(clip.get(), 1, "import-hold");
    char written[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), written, 0);
    ASSERT_EQ(id, written);
  }

  // The binding clip id the alias of xuid names; "" without an alias.
  std::string aliasedBindingClipOf(const KVL_XUID& xuid) {
    char key[KVL_XUID::kTextBufferSize] = {};
    xuid.toString(key);
    char value[KVL_KeyAssociation::kValueSize + 1] = {};
    int length = KVL_KeyAssociation::kValueSize;
    const int status =
        vimStatusOf([&] { KVL_KeyAssociation::getAliasedValue(mXSystem.get(), key, value, &length, nullptr); });
    if (status != 0) {
      return std::string();
    }
    char binary[KVL_XUID::kXUIDSize] = {};
    KVL_XUID::toBinaryXUIDFormat(value, binary);
    char clipID[KVL_XUID::kClipIDBufferSize] = {};
    KVL_XUID(binary, false).extractClipID(clipID);
    return clipID;
  }

  void forgetTraffic() { mPeer.cluster()->engine().recorder().clear(); }
  // The clip writes the cluster received since forgetTraffic.
  size_t clipWritesSent() {
    size_t writes = 0;
    for (const testcluster::RecordedPacket& p : mPeer.cluster()->engine().recorder().received()) {
      if (p.messageId() == testcluster::kMsgZad && p.requestType() == testcluster::kZadExport &&
          p.packet.getInt(testcluster::kFieldExportIsClip, 0) == 1) {
        ++writes;
      }
    }
    return writes;
  }

  testcluster::StoredDescriptor stored(const std::string& id) {
    return testcluster::StoredDescriptor(mPeer.descriptor(id));
  }
};

// The rows that reach the core's clip member for the import GUID: what is
// set is read back, and a text that is no clip id is refused and leaves the
// one before.
TEST_F(CommitImportTest, TheImportGuidRowsSetAndReadTheClipsImportGuid) {
  const Source source = committedSource("source");
  KQClip* clip = mXSet->getClipByBinding(true);
  const struct {
    const char* what;
    KQClip* clip;
    const char* guid;
    int status;
    std::string after;
  } rows[] = {
      {"a clip id", clip, source.binding.c_str(), 0, source.binding},
      {"no clip id", clip, "not a clip id", 1003, source.binding},
      {"no clip", nullptr, source.binding.c_str(), -10019, source.binding},
  };
  KQStringBuffer before;
  KQAPI_Access::KQClip_GetImportGuid(clip, before);
  EXPECT_STREQ("", before.toStringConst());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.status, vimStatusOf([&] { KQAPI_Access::KQClip_SetImportGuid(row.clip, row.guid); }));
    KQStringBuffer guid;
    KQAPI_Access::KQClip_GetImportGuid(clip, guid);
    EXPECT_EQ(row.after, guid.toStringConst());
  }
  KQStringBuffer none;
  EXPECT_EQ(-10019, vimStatusOf([&] { KQAPI_Access::KQClip_GetImportGuid(nullptr, none); }));
}

// What the commit of an imported XSet stores and answers. An imported XUID
// that is no XUID of this system for the imported binding clip is kept as
// the binding clip's "foreign.xuid" and mapped by an alias to the XUID the
// commit made, and the commit answers it: it opens the committed XSet. A
// vendor XUID of the imported binding clip, stored again under its id, needs
// no alias. A clip the import would overwrite that is on hold refuses the
// commit before anything is written.
TEST_F(CommitImportTest, AnImportedXSetCommitsByTheImportTable) {
  enum class Answer { kImported, kRefused };
  using Make = std::function<XSetPtr(const Source& source, KVL_XUID& imported)>;
  // A new XSet imported under a foreign XUID of payload, with the source's
  // clip ids as its import GUIDs when guids is set; before runs first.
  const auto foreignImport = [this](const char* payload, bool guids,
                                    std::function<void(const Source&)> before) -> Make {
    return [this, payload, guids, before](const Source& source, KVL_XUID& imported) {
      before(source);
      imported = XSetUnderTest::foreignXUID(payload);
      XSetPtr x = changedXSet("imported");
      asImported(*x, imported, guids ? source.binding : std::string(), guids ? source.nonbinding : std::string());
      return x;
    };
  };
  const auto nothing = [](const Source&) {};
  const struct {
    const char* what;
    // The XSet as the import left it, made from a committed source; its
    // imported XUID into imported.
    Make make;
    Answer answer;
    int status;
    // An alias of the imported XUID and "foreign.xuid" are stored.
    bool foreign;
    // "prev.clip" of the stored nonbinding clip is the source's nonbinding
    // clip (else "").
    bool chainedToSource;
  } rows[] = {
      {"a foreign XUID, no import GUIDs", foreignImport("imported-1", false, nothing), Answer::kImported, 0, true,
       false},
      {"a foreign XUID, the import GUIDs of clips not on hold", foreignImport("imported-2", true, nothing),
       Answer::kImported, 0, true, false},
      // The package of the source itself, imported again: the same binding
      // descriptor, stored under its own id. The previous nonbinding clip is
      // the one the imported XUID opens.
      {"a vendor XUID of the imported binding clip",
       [&](const Source& source, KVL_XUID& imported) {
         imported = KVL_XUID(source.xuid.data(), false);
         XSetPtr x = openXSet(imported, KVL_XSet::UNRESTRICTED_MODE_STR);
         asImported(*x, imported, source.binding, source.nonbinding);
         return x;
       },
       Answer::kImported, 0, false, true},
      {"the imported binding clip on hold",
       foreignImport("imported-3", true, [&](const Source& source) { holdStoredClip(source.binding); }),
       Answer::kRefused, 1043, false, false},
      {"the imported nonbinding clip on hold",
       foreignImport("imported-4", true, [&](const Source& source) { holdStoredClip(source.nonbinding); }),
       Answer::kRefused, 1043, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Source source = committedSource(row.what);
    KVL_XUID imported(source.binding.c_str(), true);
    XSetPtr xset = row.make(source, imported);
    forgetTraffic();
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof out);
    const int status = vimStatusOf([&] { xset->commit(out); });
    const XUIDBytes answered(out, sizeof out);
    if (row.answer == Answer::kRefused) {
      EXPECT_EQ(row.status, status);
      EXPECT_EQ(0u, clipWritesSent()) << "a refused import wrote a clip";
      EXPECT_EQ(std::string(sizeof out, '\x5A'), answered);
      EXPECT_TRUE(xset->mContext->dirty);
      EXPECT_NE(nullptr, xset->mImportedXUID.get());
      continue;
    }
    ASSERT_EQ(0, status);
    EXPECT_EQ(importBytesOf(imported), answered) << "the commit did not answer the imported XUID";
    EXPECT_TRUE(xset->mContext->inCleanXUIDState());
    const testcluster::StoredDescriptor binding = stored(xset->mBindingClipID);
    const testcluster::StoredDescriptor nonbinding = stored(xset->mNonbindingClipID);
    EXPECT_EQ(row.chainedToSource ? source.nonbinding : std::string(),
              nonbinding.standardItem(KVL_XSet::kPreviousClipItem).value_or("(none)"));
    if (row.foreign) {
      EXPECT_EQ(std::optional<std::string>(importTextOf(imported)), binding.standardItem(kForeignXUIDItem));
      EXPECT_EQ(xset->mBindingClipID, aliasedBindingClipOf(imported));
      EXPECT_EQ(nullptr, xset->mImportedXUID.get()) << "the alias's imported XUID is still pending";
    } else {
      EXPECT_EQ(source.binding, xset->mBindingClipID) << "the imported descriptor was not stored under its id";
      EXPECT_FALSE(binding.standardItem(kForeignXUIDItem).has_value());
      EXPECT_EQ("", aliasedBindingClipOf(imported));
      EXPECT_NE(nullptr, xset->mImportedXUID.get());
    }
    // The answered XUID opens what the commit stored.
    XSetPtr opened = openXSet(imported, KVL_XSet::READ_ONLY_MODE_STR);
    EXPECT_STREQ(xset->mBindingClipID, opened->mBindingClipID);
    EXPECT_STREQ(xset->mNonbindingClipID, opened->mNonbindingClipID);
  }
}

// Imported content that the cluster stored under another id than the
// package named, under a vendor XUID of that id: with validation on import
// (the XSystem's default), the commit fails with 1023 after both writes.
// Then the store holds the nonbinding clip and the binding clip under the
// new id (with the package's discriminator), no alias; the XSet stays dirty,
// its nonbinding clip id is the one before the commit, the imported XUID is
// still pending and its XUID is the one of the written binding clip, which
// the commit did not answer. The XSet is corrupt from then on: a further
// commit answers 1023 before it sends anything. With validation off the
// commit answers that XUID.
TEST_F(CommitImportTest, AnImportStoredUnderAnotherIdFailsAfterItsClipsAreWritten) {
  for (const bool validate : {true, false}) {
    SCOPED_TRACE(validate ? "validation on" : "validation off");
    mXSystem->setBoolean(kValidateOnImportField, validate);
    const Source source = committedSource("source");
    const KVL_XUID imported(source.xuid.data(), false);
    XSetPtr xset = changedXSet("other content");
    asImported(*xset, imported, source.binding, "");
    char out[KVL_XUID::kXUIDSize];
    std::memset(out, 0x5A, sizeof out);

    const int status = vimStatusOf([&] { xset->commit(out); });

    const std::string written = xset->mBindingClipID;
    ASSERT_NE(source.binding, written);
    EXPECT_EQ(source.binding.substr(KQObjectGuid::kCALength), written.substr(KQObjectGuid::kCALength))
        << "the binding clip was not written under the package's discriminator";
    EXPECT_FALSE(mPeer.descriptor(written).empty());
    EXPECT_EQ("", aliasedBindingClipOf(imported));
    EXPECT_NE(nullptr, xset->mImportedXUID.get());
    char madeXUID[KVL_XUID::kXUIDSize] = {};
    KVL_XUID(written.c_str(), true).getXUID(madeXUID);
    if (!validate) {
      EXPECT_EQ(0, status);
      EXPECT_EQ(XUIDBytes(madeXUID, sizeof madeXUID), XUIDBytes(out, sizeof out));
      EXPECT_TRUE(xset->mContext->inCleanXUIDState());
      continue;
    }
    EXPECT_EQ(1023, status);
    EXPECT_EQ(std::string(sizeof out, '\x5A'), std::string(out, sizeof out));
    const std::string nonbindingWritten = mPeer.changeable(written)[KVL_XSet::sHistoryClipIDEntry];
    EXPECT_FALSE(nonbindingWritten.empty());
    EXPECT_EQ(std::optional<std::string>(KVL_XSet::kNonbindingClipType),
              stored(nonbindingWritten).standardItem(KVL_XSet::kClipTypeItem));
    EXPECT_STREQ(KVL_XSet::sNullAttribValue, xset->mNonbindingClipID);
    EXPECT_TRUE(xset->mContext->inDirtyXUIDState());
    ASSERT_NE(nullptr, xset->mXUID.get());
    char held[KVL_XUID::kXUIDSize] = {};
    xset->mXUID->getXUID(held);
    EXPECT_EQ(XUIDBytes(madeXUID, sizeof madeXUID), XUIDBytes(held, sizeof held));
    forgetTraffic();
    EXPECT_EQ(1023, vimStatusOf([&] { xset->commit(out); }));
    EXPECT_EQ(0u, clipWritesSent()) << "a retry wrote more clips that nothing names";
    EXPECT_EQ(1023, vimStatusOf([&] { xset->createString("app.later", false, "l"); })) << "the XSet is not corrupt";
  }
}

// An XSet opened by the foreign XUID its alias maps keeps that XUID through
// a commit of nonbinding changes: its binding clip keeps its id, so the
// alias still names it.
TEST_F(CommitImportTest, AnXSetOpenedByAForeignXUIDKeepsItThroughANonbindingChange) {
  const KVL_XUID foreign = XSetUnderTest::foreignXUID("imported-5");
  {
    XSetPtr xset = changedXSet("imported");
    asImported(*xset, foreign, "", "");
    char out[KVL_XUID::kXUIDSize] = {};
    xset->commit(out);
    ASSERT_EQ(importBytesOf(foreign), XUIDBytes(out, sizeof out));
  }
  XSetPtr xset = openXSet(foreign, KVL_XSet::UNRESTRICTED_MODE_STR);
  const std::string bindingBefore = xset->mBindingClipID;
  change(*xset, false, "app.later", "later");
  char out[KVL_XUID::kXUIDSize] = {};
  xset->commit(out);
  EXPECT_EQ(importBytesOf(foreign), XUIDBytes(out, sizeof out));
  EXPECT_EQ(bindingBefore, xset->mBindingClipID);
  XSetPtr opened = openXSet(foreign, KVL_XSet::READ_ONLY_MODE_STR);
  EXPECT_STREQ(xset->mNonbindingClipID, opened->mNonbindingClipID);
}

}  // namespace
