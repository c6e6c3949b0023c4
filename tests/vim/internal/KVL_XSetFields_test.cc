// The field operations of an XSet on the test cluster: what each answers by
// mode and state, and that a refusal changes nothing; the edge cases of
// creation, type, presence and read-only state; values of every type kept
// through a commit and an open; texts bounded as every field holds them;
// computed fields answered before the clips.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KVL_FieldNameCache.h"
#include "KVL_SyntheticField.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSet.h"
#include "KVL_XStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"
#include "testcluster/StoredDescriptor.h"

namespace {

using XSetPtr = std::unique_ptr<XSetUnderTest, XSetStoreRetire>;
using XUIDBytes = std::string;

// The status of opening name in mode; a stream made is closed again.
int fieldsOpenStatus(XSetUnderTest& xset, const char* name, const char* mode) {
  // The handle is written only when the open succeeds. Zero-initialising it keeps the variable
  // defined on refusal.
  int64_t handle = 0;
  // The status is whatever vimStatusOf reports for the call, and 0 means the open went through.
  const int status = vimStatusOf([&] { xset.openXStream(name, mode, &handle); });
  if (status == 0) {
    // The handle is the address of the stream instance held as an integer. It is closed at once,
    // so a row that opens a stream leaves nothing open for the next row.
    reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle))->close();
  }
  return status;
}

// The 80 bytes of this system's XUID for a clip id.
XUIDBytes fieldsXUIDFor(const char* clipID) {
  // The buffer is zero-filled. The string is built with an explicit length so that all kXUIDSize
  // bytes, embedded zeros included, take part in comparisons.
  char bytes[KVL_XUID::kXUIDSize] = {};
  KVL_XUID(clipID, true).getXUID(bytes);
  return XUIDBytes(bytes, sizeof bytes);
}

// Hold is both supported and allowed on the peer, so the "on hold" row can place a hold on a
// committed XSet.
PeerSwitches fieldsHoldSwitches() {
  PeerSwitches switches;
  switches.caps.holdSupported(true).holdAllowed(true);
  return switches;
}

class FieldsTest : public testing::Test, protected XSetStoreCase {
protected:
  // The hold switches are passed to the shared store fixture, and every test in this class runs
  // against them.
  FieldsTest() : XSetStoreCase(XSetPeer::kTestCluster, fieldsHoldSwitches()) {}
  // open() provides mSystem and the shared mXSet. close() in TearDown releases them again.
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // The XSet is owned by a unique_ptr whose XSetStoreRetire deleter retires it when the pointer is
  // reset or goes out of scope.
  XSetPtr newXSet(const char* mode) { return XSetPtr(new XSetUnderTest(mXSystem.get(), mode)); }
  // The commit writes the XSet's XUID into out. All kXUIDSize bytes are kept, so the result can be
  // handed to reopen.
  XUIDBytes commit(XSetUnderTest& xset) {
    char out[KVL_XUID::kXUIDSize] = {};
    xset.commit(out);
    return XUIDBytes(out, sizeof out);
  }
  XSetPtr reopen(const XUIDBytes& xuid, const char* mode) { return openXSet(KVL_XUID(xuid.data(), false), mode); }

  // The zero-filled buffer is converted up to its first terminator, so an empty field comes back
  // as "".
  std::string getString(XSetUnderTest& xset, const char* name) {
    char value[VIM_Interface::kTextSize] = {};
    xset.getString(name, value);
    return value;
  }
};

// What a refusal must leave as it was.
struct FieldsState {
  // The nonbinding dirty mark.
  bool dirty;
  // The binding dirty mark.
  bool bindingDirty;
  // Whether the XSet has a nonbinding clip.
  bool nonbindingClip;
  // One entry per name in kFieldsTableNames, in that order. It holds the part the field's tag is
  // in, or nullopt when no tag is found, so a delete or a move shows up as a change.
  std::vector<std::pair<std::string, std::optional<bool>>> bindings;

  bool operator==(const FieldsState& o) const {
    return dirty == o.dirty && bindingDirty == o.bindingDirty && nonbindingClip == o.nonbindingClip &&
           bindings == o.bindings;
  }
};

// The fields every row of the status table works on, one per operation
// that changes one, in both parts.
const char* const kFieldsTableNames[] = {"b.set", "n.set", "b.del", "n.del", "n.tobinding", "b.tononbinding",
                                         "b.ro",  "n.ro",  "b.stream"};

// Each field is made in the part its prefix names: "b." for binding, "n." for nonbinding. Each
// operation then changes its own field, and no row spoils another row's target.
void fieldsPrepare(XSetUnderTest& x) {
  x.createString("b.set", true, "one");
  x.createString("n.set", false, "one");
  x.createInt("b.del", true, 1);
  x.createInt("n.del", false, 1);
  x.createBoolean("n.tobinding", false, true);
  x.createBoolean("b.tononbinding", true, true);
  x.createDouble("b.ro", true, 1.5);
  x.createDouble("n.ro", false, 1.5);
  x.createXStreamTagHelper("b.stream", true, "application/octet-stream", true);
}

FieldsState fieldsStateOf(XSetUnderTest& x) {
  // The dirty marks come straight from the context, and the clip state from hasNonBindingClip.
  FieldsState state{x.mContext->dirty, x.mContext->bindingDirty, x.hasNonBindingClip(), {}};
  for (const char* name : kFieldsTableNames) {
    bool binding = false;
    // The StKQTag takes the tag findTag returns and releases it at the end of each loop pass.
    StKQTag tag(x.findTag(name, &binding));
    state.bindings.emplace_back(name, tag.get() != nullptr ? std::optional<bool>(binding) : std::nullopt);
  }
  return state;
}

// Every operation kind by mode and state. A refusal leaves the dirty marks,
// the clips and where each field is as they were.
TEST_F(FieldsTest, EachOperationAnswersByModeAndState) {
  // The "read" and "query" operations write into these, captured by reference. The other
  // operations capture nothing.
  char text[VIM_Interface::kTextSize] = {};
  int64_t length = 0;
  // The order of the operations fixes the order of every row's statuses vector.
  const struct {
    const char* name;
    std::function<int(XSetUnderTest&)> call;
  } operations[] = {
      {"create binding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.createString("b.new", true, "v"); }); }},
      {"create nonbinding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.createInt("n.new", false, 7); }); }},
      {"set binding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.setString("b.set", "two"); }); }},
      {"set nonbinding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.setString("n.set", "two"); }); }},
      {"read", [&](XSetUnderTest& x) { return vimStatusOf([&] { x.getString("b.set", text); }); }},
      {"delete binding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.deleteField("b.del"); }); }},
      {"delete nonbinding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.deleteField("n.del"); }); }},
      {"to binding", [](XSetUnderTest& x) { return vimStatusOf([&] { x.setFieldAsBinding("n.tobinding"); }); }},
      {"to nonbinding",
       [](XSetUnderTest& x) { return vimStatusOf([&] { x.setFieldAsNonbinding("b.tononbinding"); }); }},
      {"read-only binding",
       [](XSetUnderTest& x) { return vimStatusOf([&] { x.setFieldReadOnlyState("b.ro", true); }); }},
      {"read-only nonbinding",
       [](XSetUnderTest& x) { return vimStatusOf([&] { x.setFieldReadOnlyState("n.ro", true); }); }},
      {"query", [&](XSetUnderTest& x) { return vimStatusOf([&] { x.getFieldLength("b.set", &length); }); }},
      {"open for reading",
       [](XSetUnderTest& x) { return fieldsOpenStatus(x, "b.stream", KVL_XStream::READ_ONLY_MODE); }},
      {"open for writing",
       [](XSetUnderTest& x) { return fieldsOpenStatus(x, "b.stream", KVL_XStream::WRITE_ONLY_MODE); }},
  };
  // An open that is let through makes its stream (closed again at once).
  const int R = 0;
  // kNew builds the fields directly on an XSet in the row's mode. kCommitted prepares and commits
  // an unrestricted XSet, then reopens it in the row's mode.
  enum class Made { kNew, kCommitted };
  // Each row names a mode and a way the XSet was made. An optional step puts it on hold, abandons
  // it, marks it corrupt or flags an import or export stream as open. The row then gives the
  // status expected from each operation.
  const struct {
    const char* state;
    Made made;
    const char* mode;
    std::function<void(XSetUnderTest&)> then;
    std::vector<int> statuses;  // one per operation, in order
  } rows[] = {
      {"unrestricted, new", Made::kNew, KVL_XSet::UNRESTRICTED_MODE_STR, nullptr,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, R, R}},
      {"unrestricted, committed", Made::kCommitted, KVL_XSet::UNRESTRICTED_MODE_STR, nullptr,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, R, R}},
      {"restricted, new", Made::kNew, KVL_XSet::RESTRICTED_MODE_STR, nullptr,
       {0, 0, 0, 0, 0, 0, 0, 1009, 1009, 0, 0, 0, R, R}},
      {"restricted, committed", Made::kCommitted, KVL_XSet::RESTRICTED_MODE_STR, nullptr,
       {1009, 0, 1009, 0, 0, 1009, 0, 1009, 1009, 1009, 0, 0, R, 1009}},
      {"readonly", Made::kCommitted, KVL_XSet::READ_ONLY_MODE_STR, nullptr,
       {1009, 1009, 1009, 1009, 0, 1009, 1009, 1009, 1009, 1009, 1009, 0, R, 1009}},
      {"on hold", Made::kCommitted, KVL_XSet::UNRESTRICTED_MODE_STR, [](XSetUnderTest& x) { x.hold("case"); },
       {1043, 1043, 1043, 1043, 0, 0, 0, 0, 0, 0, 0, 0, R, 1043}},
      {"abandoned", Made::kCommitted, KVL_XSet::UNRESTRICTED_MODE_STR, [](XSetUnderTest& x) { x.abandon(); },
       {1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020}},
      {"corrupt", Made::kCommitted, KVL_XSet::UNRESTRICTED_MODE_STR,
       [](XSetUnderTest& x) { x.mContext->markCorrupt(true); },
       {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023}},
      {"import stream open", Made::kNew, KVL_XSet::UNRESTRICTED_MODE_STR,
       [](XSetUnderTest& x) { x.mContext->importStreamOpen = true; },
       {1034, 1034, 1034, 1034, 0, 1034, 1034, 1034, 1034, 1034, 1034, 0, 1034, 1034}},
      {"export stream open", Made::kCommitted, KVL_XSet::UNRESTRICTED_MODE_STR,
       [](XSetUnderTest& x) { x.mContext->exportStreamOpen = true; },
       {1034, 1034, 1034, 1034, 0, 1034, 1034, 1034, 1034, 1034, 1034, 0, 1034, 1034}},
  };
  // Every row gets its own freshly made XSet, so one row's changes and state never reach another.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    XSetPtr xset;
    if (row.made == Made::kNew) {
      xset = newXSet(row.mode);
      fieldsPrepare(*xset);
    } else {
      // The source is always unrestricted, so the preparation succeeds whatever mode the row then
      // reopens in.
      XSetPtr source = newXSet(KVL_XSet::UNRESTRICTED_MODE_STR);
      fieldsPrepare(*source);
      const XUIDBytes xuid = commit(*source);
      // The source is retired before the committed XUID is reopened.
      source.reset();
      xset = reopen(xuid, row.mode);
    }
    if (row.then) {
      row.then(*xset);
    }
    // An ASSERT here stops the test before row.statuses[i] could index past the end of operations.
    ASSERT_EQ(std::size(operations), row.statuses.size());
    // The operations share one XSet and run in table order, so a later operation sees what earlier
    // successes did. For example, the read comes after "set binding" changed b.set, and the query
    // comes after it too.
    for (size_t i = 0; i < row.statuses.size(); ++i) {
      SCOPED_TRACE(operations[i].name);
      // The state is taken before every call, because a successful call before it may already have
      // changed it.
      const FieldsState before = fieldsStateOf(*xset);
      const int status = operations[i].call(*xset);
      EXPECT_EQ(row.statuses[i], status);
      // Only refusals are compared. A successful operation is expected to change marks or fields.
      if (status != 0) {
        EXPECT_EQ(before, fieldsStateOf(*xset));
      }
    }
    // The import and export flags set by a row's step are cleared before the XSet is retired at
    // the end of the pass.
    xset->mContext->importStreamOpen = false;
    xset->mContext->exportStreamOpen = false;
  }
}

// The edge cases of creation, types, presence, read-only fields and modes,
// as one script on a new XSet: each step's status, and what a refusal left.
TEST_F(FieldsTest, TheEdgeCasesAnswerAsTheFieldsRulesSay) {
  // All steps share the fixture's one XSet, and their order matters: "note" is made read-only,
  // then deleted, and is gone at the end.
  XSetUnderTest& x = *mXSet;
  char text[VIM_Interface::kTextSize] = {};
  int64_t number = 0;
  // The XUID buffer has kXUIDSize bytes: a short text followed by zeros. The create must refuse it
  // with 1003.
  char invalidXUID[KVL_XUID::kXUIDSize] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'x', 'u', 'i', 'd'};
  bool binding = false;
  // Each step gives a label, the call and its expected status. The calls run on x in the order
  // listed.
  const struct {
    const char* step;
    std::function<int()> call;
    int status;
  } steps[] = {
      {"first nonbinding field", [&] { return vimStatusOf([&] { x.createString("note", false, "x"); }); }, 0},
      {"its name in the other clip", [&] { return vimStatusOf([&] { x.createInt("note", true, 1); }); }, 1015},
      {"a binding field", [&] { return vimStatusOf([&] { x.createBoolean("flag", true, true); }); }, 0},
      {"its name as nonbinding", [&] { return vimStatusOf([&] { x.createDouble("flag", false, 1.0); }); }, 1015},
      {"setInt on a string", [&] { return vimStatusOf([&] { x.setInt("note", 5); }); }, 1006},
      {"getString on a boolean", [&] { return vimStatusOf([&] { x.getString("flag", text); }); }, 1006},
      {"setString on a missing field", [&] { return vimStatusOf([&] { x.setString("missing", "v"); }); }, 1013},
      {"getInt on a missing field", [&] { return vimStatusOf([&] { x.getInt("missing", &number); }); }, 1013},
      {"delete of a missing field", [&] { return vimStatusOf([&] { x.deleteField("missing"); }); }, 1013},
      {"type of a missing field", [&] { return vimStatusOf([&] { x.getFieldType("missing", text); }); }, 1013},
      {"binding of a missing field", [&] { return vimStatusOf([&] { x.getFieldBinding("missing", &binding); }); },
       1013},
      {"move of a missing field", [&] { return vimStatusOf([&] { x.setFieldAsBinding("missing"); }); }, 1013},
      {"open of a missing field", [&] { return fieldsOpenStatus(x, "missing", KVL_XStream::READ_ONLY_MODE); }, 1013},
      {"a string opened as an XStream", [&] { return fieldsOpenStatus(x, "note", KVL_XStream::READ_ONLY_MODE); },
       1006},
      {"a name no slot holds", [&] { return vimStatusOf([&] { x.getString(std::string(512, 'n').c_str(), text); }); },
       1003},
      {"marked read-only", [&] { return vimStatusOf([&] { x.setFieldReadOnlyState("note", true); }); }, 0},
      {"set of a read-only field", [&] { return vimStatusOf([&] { x.setString("note", "y"); }); }, 1014},
      {"delete of a read-only field", [&] { return vimStatusOf([&] { x.deleteField("note"); }); }, 0},
      {"an XStream field", [&] { return vimStatusOf([&] { x.createXStreamTagHelper("data", false, "text/plain", true); }); }, 0},
      {"mode \"append\"", [&] { return fieldsOpenStatus(x, "data", "append"); }, 1007},
      {"mode in other letters", [&] { return fieldsOpenStatus(x, "data", "ReadOnly"); }, 1007},
      {"XStream marked read-only", [&] { return vimStatusOf([&] { x.setFieldReadOnlyState("data", true); }); }, 0},
      {"read-only XStream opened for writing",
       [&] { return fieldsOpenStatus(x, "data", KVL_XStream::WRITE_ONLY_MODE); }, 1014},
      {"read-only XStream opened for appending",
       [&] { return fieldsOpenStatus(x, "data", KVL_XStream::APPEND_ONLY_MODE); }, 1014},
      {"an XUID that is none", [&] { return vimStatusOf([&] { x.createXUID("xuid", true, invalidXUID); }); }, 1003},
      {"no field left by it", [&] { return vimStatusOf([&] { x.getFieldType("xuid", text); }); }, 1013},
      {"clean again", [&] { return vimStatusOf([&] { x.mContext->resetDirtyState(); }); }, 0},
      {"an XStream of a simple type", [&] {
         // The handle is local because the create is expected to be refused, and no stream needs
         // closing afterwards.
         int64_t handle = 0;
         return vimStatusOf([&] { x.createXStream("typed", true, kXamMimeString, &handle); });
       }, 1006},
      {"no field left by it either", [&] { return vimStatusOf([&] { x.getFieldType("typed", text); }); }, 1013},
      {"and nothing marked dirty by it", [&] { return x.mContext->dirty ? 1 : 0; }, 0},
  };
  // A failing step does not stop the script, so later steps still run and report their own
  // statuses.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    EXPECT_EQ(step.status, step.call());
  }
  // "note" was the first nonbinding field made. The check holds even though "note" was deleted
  // later.
  EXPECT_TRUE(x.hasNonBindingClip()) << "the first nonbinding field makes the nonbinding clip";
  // The query job's results are read-only once made, whatever their tags say.
  x.createXStreamTagHelper("xam.job.query.results", false, "application/octet-stream", false);
  x.createIntTagHelper("xam.job.query.results.count", false, 0, false);
  for (const char* results : {"xam.job.query.results", "xam.job.query.results.count"}) {
    // The flag starts at false, so it reads true only if getFieldReadOnly wrote true.
    bool readOnly = false;
    x.getFieldReadOnly(results, &readOnly);
    EXPECT_TRUE(readOnly) << results;
  }
  // "note" was deleted, and "xuid" and "typed" were refused at creation. None of the three may
  // have a tag left.
  for (const char* gone : {"note", "xuid", "typed"}) {
    // A nullptr binding pointer asks only whether a tag is found.
    StKQTag tag(x.findTag(gone, nullptr));
    EXPECT_EQ(nullptr, tag.get()) << gone;
  }
}

// An XStream whose open fails after its field was made (here: this thread
// already claims the name as a writer, 1016) takes the field out again and
// leaves the dirty marks as they were before the create, in either part.
TEST_F(FieldsTest, AnXStreamCreateWhoseOpenFailsLeavesTheDirtyMarksAsTheyWere) {
  // The four rows cover a clean XSet and each part already being dirty, each paired with a stream
  // in one part, so a wrongly restored mark in either part shows.
  const struct {
    const char* what;
    bool dirty;
    bool bindingDirty;
    bool binding;
  } rows[] = {
      {"clean, a binding stream", false, false, true},
      {"clean, a nonbinding stream", false, false, false},
      {"nonbinding dirty, a binding stream", true, false, true},
      {"binding dirty, a nonbinding stream", true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSetPtr xset = newXSet(KVL_XSet::UNRESTRICTED_MODE_STR);
    // The marks are set directly on the context, so the restore is checked against values the
    // create did not set itself.
    xset->mContext->dirty = row.dirty;
    xset->mContext->bindingDirty = row.bindingDirty;
    // This thread holds the writer claim on "stream", so the open inside createXStream fails with
    // 1016 after the field was made.
    KVL_XSet::XStreamWriterClaim claim = xset->claimXStreamWriter("stream");
    int64_t handle = 0;
    EXPECT_EQ(1016, vimStatusOf([&] { xset->createXStream("stream", row.binding, "text/plain", &handle); }));
    // The claim is released before the checks and before the XSet is retired at the end of the
    // pass.
    claim.release();
    char type[VIM_Interface::kTextSize] = {};
    // A type query answering 1013 shows the field was taken out again.
    EXPECT_EQ(1013, vimStatusOf([&] { xset->getFieldType("stream", type); })) << "the field stayed";
    // The marks are read with load(), because they are atomics on the context.
    EXPECT_EQ(row.dirty, xset->mContext->dirty.load());
    EXPECT_EQ(row.bindingDirty, xset->mContext->bindingDirty.load());
  }
}

// Restricted mode moves nothing into or out of the binding part, even on a
// new XSet; a field already nonbinding stays where it is without a refusal.
TEST_F(FieldsTest, RestrictedModeRefusesEveryMoveButThatOfANonbindingFieldToWhereItIs) {
  XSetPtr xset = newXSet(KVL_XSet::RESTRICTED_MODE_STR);
  xset->createString("bound", true, "b");
  xset->createString("free", false, "f");
  // The dirty marks are cleared after the two creates, so the checks below see only marks left by
  // the moves.
  xset->mContext->resetDirtyState();
  // "free" is already nonbinding, so this move answers 0 and changes nothing.
  EXPECT_EQ(0, vimStatusOf([&] { xset->setFieldAsNonbinding("free"); }));
  EXPECT_FALSE(xset->mContext->dirty) << "nothing moved, so nothing is marked";
  EXPECT_EQ(1009, vimStatusOf([&] { xset->setFieldAsNonbinding("bound"); }));
  EXPECT_EQ(1009, vimStatusOf([&] { xset->setFieldAsBinding("bound"); }));
  EXPECT_EQ(1009, vimStatusOf([&] { xset->setFieldAsBinding("free"); }));
  // The binding queries show the refused moves left both fields where they were.
  bool binding = false;
  xset->getFieldBinding("bound", &binding);
  EXPECT_TRUE(binding);
  xset->getFieldBinding("free", &binding);
  EXPECT_FALSE(binding);
  EXPECT_FALSE(xset->mContext->dirty);
}

// Values of every type as created and set, and as a commit and a read-only
// open read them back from the cluster: type, length, binding and read-only
// state with them. A string's length follows its value, a datetime's stays
// that of its first value.
TEST_F(FieldsTest, ValuesOfEveryTypeReadBackAsSetAlsoAfterACommit) {
  XSetUnderTest& x = *mXSet;
  // The two XUIDs differ, so the read-back proves the set value replaced the created one.
  const XUIDBytes first = fieldsXUIDFor("0123456789ABCe0123456789ABCDE");
  const XUIDBytes second = fieldsXUIDFor("0123456789ABCe0123456789VWXYZ");
  // 2^40 is 1099511627776. It does not fit in 32 bits, so a value narrowed anywhere on the way
  // fails the check.
  const int64_t large = int64_t(1) << 40;
  // Every create value differs from its later set value, so each read shows the set took effect.
  x.createBoolean("v.bool", true, true);
  x.createInt("v.int", false, -42);
  x.createDouble("v.double", true, 2.5);
  x.createXUID("v.xuid", false, first.data());
  x.createString("v.string", true, "short");
  x.createDatetime("v.datetime", false, "2008-01-01T00:00:00Z");
  x.setBoolean("v.bool", false);
  x.setInt("v.int", large);
  x.setDouble("v.double", -0.125);
  x.setXUID("v.xuid", second.data());
  x.setString("v.string", "a longer text");
  x.setDatetime("v.datetime", "2009-02-03T04:05:06.789Z");

  // The lengths are 1 for the boolean, 8 for the int and the double, and 80 for the XUID. The
  // string's 13 is "a longer text". The datetime's 20 is the length of its created value,
  // "2008-01-01T00:00:00Z", not the 24 of the value set later.
  const struct {
    const char* name;
    const char* type;
    int64_t length;
    bool binding;
  } fields[] = {
      {"v.bool", kXamMimeBoolean, 1, true},   {"v.int", kXamMimeInt, 8, false},
      {"v.double", kXamMimeDouble, 8, true},  {"v.xuid", kXamMimeXUID, 80, false},
      {"v.string", kXamMimeString, 13, true}, {"v.datetime", kXamMimeDatetime, 20, false},
  };
  // The same checks run on the in-memory XSet and on the committed, reopened one.
  const auto check = [&](XSetUnderTest& r) {
    // Every output is preset to a value other than the one expected, so a getter that writes
    // nothing fails.
    bool flag = true;
    r.getBoolean("v.bool", &flag);
    EXPECT_FALSE(flag);
    int64_t number = 0;
    r.getInt("v.int", &number);
    EXPECT_EQ(large, number);
    double real = 0;
    r.getDouble("v.double", &real);
    EXPECT_EQ(-0.125, real);
    char xuid[KVL_XUID::kXUIDSize] = {};
    r.getXUID("v.xuid", xuid);
    EXPECT_EQ(second, XUIDBytes(xuid, sizeof xuid));
    EXPECT_EQ("a longer text", getString(r, "v.string"));
    char datetime[VIM_Interface::kTextSize] = {};
    r.getDatetime("v.datetime", datetime);
    EXPECT_STREQ("2009-02-03T04:05:06.789Z", datetime);
    for (const auto& f : fields) {
      SCOPED_TRACE(f.name);
      char type[VIM_Interface::kTextSize] = {};
      r.getFieldType(f.name, type);
      EXPECT_STREQ(f.type, type);
      int64_t length = -1;
      r.getFieldLength(f.name, &length);
      EXPECT_EQ(f.length, length);
      bool binding = !f.binding;
      r.getFieldBinding(f.name, &binding);
      EXPECT_EQ(f.binding, binding);
      bool readOnly = true;
      r.getFieldReadOnly(f.name, &readOnly);
      EXPECT_FALSE(readOnly);
    }
  };
  {
    SCOPED_TRACE("in memory");
    check(x);
  }
  // The fixture's XSet is committed, and its XUID is reopened read-only. The values must then come
  // back from the cluster.
  const XUIDBytes xuid = commit(x);
  XSetPtr reopened = reopen(xuid, KVL_XSet::READ_ONLY_MODE_STR);
  SCOPED_TRACE("committed and opened");
  check(*reopened);
}

// A field holds at most 511 bytes of text and its terminator: a longer value
// is cut there, on a character boundary, when it is created or set; an empty
// one is kept as empty. A longer
// text another writer stored is refused when read (1032), never handed back
// cut or unterminated, and the caller's buffer is left alone.
TEST_F(FieldsTest, TextsAreHeldUpTo511BytesAndALongerStoredTextIsRefused) {
  XSetUnderTest& x = *mXSet;
  // Each case pairs the given text with the text the field must hold. In the third case, 510 bytes
  // plus a two-byte character make 512 bytes, and the cut drops the whole character, leaving 510.
  const struct {
    const char* label;
    std::string given;
    std::string held;
  } values[] = {
      {"511 bytes", std::string(511, 'a'), std::string(511, 'a')},
      {"600 bytes", std::string(600, 'b'), std::string(511, 'b')},
      {"a character across byte 511", std::string(510, 'c') + "\xC3\xA9", std::string(510, 'c')},
      {"empty", "", ""},
  };
  // n is incremented before the create, so the parity check sees 1, 2, 3, 4. The fields held.0 to
  // held.3 thus alternate between nonbinding and binding.
  int n = 0;
  for (const auto& v : values) {
    SCOPED_TRACE(v.label);
    const std::string name = "held." + std::to_string(n++);
    // The same field is first created and then set with the same text, and both paths must cut it
    // alike.
    for (const bool set : {false, true}) {
      if (set) {
        x.setString(name.c_str(), v.given.c_str());
      } else {
        x.createString(name.c_str(), n % 2 == 0, v.given.c_str());
      }
      EXPECT_EQ(v.held, getString(x, name.c_str()));
      int64_t length = 0;
      x.getFieldLength(name.c_str(), &length);
      EXPECT_EQ(static_cast<int64_t>(v.held.size()), length);
    }
    const std::string datetime = name + ".datetime";
    // A datetime field created from the same text holds the same cut text.
    x.createDatetime(datetime.c_str(), false, v.given.c_str());
    char out[VIM_Interface::kTextSize] = {};
    x.getDatetime(datetime.c_str(), out);
    EXPECT_EQ(v.held, out);
  }

  // The cluster stores no empty attribute value: an emptied text reads back
  // empty all the same.
  x.createString("emptied", true, "was here");
  // Emptying an existing string goes through setString, unlike the empty create case above.
  x.setString("emptied", "");
  EXPECT_EQ("", getString(x, "emptied"));
  x.createDatetime("emptied.datetime", false, "2008-01-01T00:00:00Z");
  x.setDatetime("emptied.datetime", "");
  // The buffer starts with 'u', so reading "" proves that getDatetime wrote the terminator.
  char emptied[VIM_Interface::kTextSize] = {'u'};
  x.getDatetime("emptied.datetime", emptied);
  EXPECT_STREQ("", emptied);

  // Each kind stores its text through a tag helper, so a longer text reaches the tag uncut. It is
  // then read through the public getter that must refuse it.
  const struct {
    const char* label;
    std::function<void(const char*, const std::string&)> store;
    std::function<void(const char*, char*)> read;
  } kinds[] = {
      {"string", [&](const char* n, const std::string& t) { x.createStringTagHelper(n, false, t.c_str(), false); },
       [&](const char* n, char* out) { x.getString(n, out); }},
      {"datetime", [&](const char* n, const std::string& t) { x.createDatetimeTagHelper(n, true, t.c_str(), false); },
       [&](const char* n, char* out) { x.getDatetime(n, out); }},
      {"MIME type", [&](const char* n, const std::string& t) { x.createXStreamTagHelper(n, true, t.c_str(), false); },
       [&](const char* n, char* out) { x.getFieldType(n, out); }},
  };
  for (const auto& kind : kinds) {
    // By the 511-byte rule, the 511-byte text reads back whole, and the 512-byte and 600-byte
    // texts must be refused with 1032.
    for (const size_t length : {511u, 512u, 600u}) {
      SCOPED_TRACE(std::string(kind.label) + " of " + std::to_string(length) + " bytes");
      const std::string name = std::string("stored.") + kind.label + std::to_string(length);
      const std::string text(length, 't');
      kind.store(name.c_str(), text);
      char out[VIM_Interface::kTextSize];
      // The whole buffer is filled with 'u', so any byte a refused read writes shows in the
      // comparison.
      std::memset(out, 'u', sizeof out);
      const int status = vimStatusOf([&] { kind.read(name.c_str(), out); });
      if (length < VIM_Interface::kTextSize) {
        EXPECT_EQ(0, status);
        EXPECT_EQ(text, out);
      } else {
        EXPECT_EQ(1032, status);
        EXPECT_EQ(std::string(sizeof out, 'u'), std::string(out, sizeof out)) << "the caller's buffer was written";
      }
    }
  }
}

// A computed-field set that claims the string fields under "calc.",
// binding, and lists one of them.
class FieldsComputedString : public KVL_SyntheticField {
public:
  static constexpr const char* kName = "calc.value";
  // Every name starting with the five characters "calc." is claimed, including names the name
  // cache never lists, such as "calc.only".
  bool isMapped(const char* name) override { return std::strncmp(name, "calc.", 5) == 0; }
  // Only kName is added to the name cache.
  void cache(KVL_FieldNameCache* cache) override { cache->addField(kName); }
  void getFieldType(const char*, char* type) override { std::strcpy(type, kXamMimeString); }
  void getFieldLength(const char*, int64_t* length) override { *length = static_cast<int64_t>(value.size()); }
  void getFieldBinding(const char*, bool* binding) override { *binding = true; }
  void getFieldReadOnly(const char*, bool* readOnly) override { *readOnly = false; }
  void setString(const char*, const char* text) override { value = text; }
  void getString(const char*, char* text) override { std::strcpy(text, value.c_str()); }
  // A delete only sets the deleted flag, and value is kept.
  void deleteField(const char*) override { deleted = true; }

  std::string value = "computed";
  bool deleted = false;
};

// A name a computed field claims is answered by it before the clips: a tag
// of that name is shadowed and stays as it was, a create is the computed
// field's set, and the part the computed field names is marked. A deleted
// computed field takes no tag with it: the shadowed tag is still found.
TEST_F(FieldsTest, AComputedFieldAnswersBeforeTheClips) {
  XSetUnderTest& x = *mXSet;
  // A nonbinding stored tag holding "stored" is made under the same name the computed field
  // claims, so it is shadowed.
  x.createStringTagHelper(FieldsComputedString::kName, false, "stored", false);
  // The dirty marks are cleared, so the bindingDirty check after the set comes from the computed
  // field's binding answer.
  x.mContext->resetDirtyState();
  KVL_SyntheticFieldMap map;
  FieldsComputedString* computed = new FieldsComputedString;
  map.registerSyntheticField(computed);
  // The XSet uses the map only through this pointer, and the map is a local of this test.
  x.mSyntheticFieldMap = &map;
  // The guard clears the pointer on every way out of the test, fatal failures included, so the
  // XSet never keeps the address of the destroyed local map.
  struct Unmap {
    XSetUnderTest& xset;
    ~Unmap() { xset.mSyntheticFieldMap = nullptr; }
  } unmap{x};
  const char* name = FieldsComputedString::kName;
  int64_t handle = 0;

  EXPECT_EQ("computed", getString(x, name));
  bool binding = false;
  x.getFieldBinding(name, &binding);
  EXPECT_TRUE(binding) << "the stored tag is nonbinding; the computed field answers";
  x.setString(name, "changed");
  EXPECT_EQ("changed", computed->value);
  EXPECT_TRUE(x.mContext->bindingDirty);
  EXPECT_EQ(0, vimStatusOf([&] { x.createString(name, false, "created"); })) << "a create is the computed set";
  EXPECT_EQ("created", computed->value);
  EXPECT_EQ(1006, vimStatusOf([&] { x.setInt(name, 1); }));
  EXPECT_EQ(1006, vimStatusOf([&] { x.openXStream(name, KVL_XStream::READ_ONLY_MODE, &handle); }));
  int64_t length = 0;
  x.getFieldLength(name, &length);
  // The length is 7, from "created", the computed field's value after the create.
  EXPECT_EQ(7, length);
  x.deleteField(name);
  EXPECT_TRUE(computed->deleted);
  {
    // The shadowed tag is looked up by name after the computed field's delete, and it must still
    // be there.
    StKQTag shadowed(x.findTagLocked(name, nullptr));
    EXPECT_NE(nullptr, shadowed.get()) << "the computed field's delete took the shadowed tag";
  }
  // "calc.only" is claimed by isMapped, so the create and delete go to the computed field, and no
  // tag of that name may exist afterwards.
  x.createString("calc.only", true, "c");
  x.deleteField("calc.only");
  EXPECT_EQ(nullptr, x.findTagLocked("calc.only", nullptr)) << "a computed field's create made a tag";

  // With the map unset, the name reaches the stored tag, which still holds the value it was
  // created with.
  x.mSyntheticFieldMap = nullptr;
  EXPECT_EQ("stored", getString(x, name)) << "the shadowed tag is untouched";
}

}  // namespace
