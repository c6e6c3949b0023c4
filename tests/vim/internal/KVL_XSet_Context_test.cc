// The XSet's state record: the access modes and the reference time that
// pins a read-only XSet, the choice of the nonbinding clip from the binding
// clip's history (lists of unequal length fall back to the active clip), the
// raw-write test and the GUID's type digit, the dirty states and the check
// that both clips are written to one pool. The peer is the embedded cluster.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_SmartStringArray.h"
#include "KVL_XSet.h"
#include "KVL_XSet_Context.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "VIM_Exceptions.h"

namespace {

// Name of the XSystem datetime field that setMode looks up for a reference time. Tests create it
// on mXSystem only when a case wants one. A created field with an empty value is not the same as
// no field: see the EmptyReferenceTime and NoReferenceTimeField rows.
const char kContextReferenceField[] = "kvlhub.reference.time";
// Message expected when a mode other than read-only is asked for under a valid reference time.
// Both setMode and the XSet constructor are expected to give this exact text.
const char kContextPinnedMessage[] = "Must be readonly in reference time mode.";
// Message expected from assertCommonPoolForWrite when it refuses the write with status 1033.
const char kContextPoolsMessage[] = "Clips would end up in different pools!";

// The lines logged at verbosity 1 that contain text.
size_t contextErrorLines(const LogCapture& log, const std::string& text) {
  // Counts matching lines, not occurrences: a line that holds text twice still counts once, so the
  // expected counts in the tables are counts of lines.
  size_t count = 0;
  for (const std::string& line : log.all()) {
    if (line.find(text) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// The record's flags, in the order of its fields.
std::vector<bool> contextFlags(const KVL_XSet_Context& state) {
  // Comparing this vector before and after a call checks all eight flags at once. A flag added to
  // the record but not listed here goes unchecked.
  return {state.dirty,      state.bindingDirty,     state.readOnly,         state.restricted,
          state.notResident, state.importStreamOpen, state.exportStreamOpen, state.referenceTimeMode};
}

// An XSet in "unrestricted" mode on the embedded cluster.
class ContextTest : public testing::Test, protected XSetStoreCase {
protected:
  // Every case of this fixture and of the parameterized fixtures built on it runs against the
  // embedded peer.
  ContextTest() : XSetStoreCase(XSetPeer::kEmbedded) {}
  // open() builds mXSystem and mXSet before each case, so context() is valid in every test body.
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // Returns a reference to the live XSet's own record, so the flags a test writes here are the
  // ones the XSet's methods then read.
  KVL_XSet_Context& context() { return *mXSet->mContext; }
};

// ---- modes ------------------------------------------------------------------

struct ContextModeRow {
  const char* name;
  const char* mode;
  // Passed as setMode's second argument. In the rows, it turns a read-only request into a refusal
  // and adds the dirty and not-resident flags to the other modes.
  bool copy;
  bool importOpen;
  bool exportOpen;
  // Given: the test creates the field with this value before setMode is called, even when the
  // value is empty.
  const char* referenceTime;  // null: the XSystem has no such field
  // Expected VIM status, or 0 when setMode returns. The message is compared only when this is
  // non-zero.
  int status;
  const char* message;
  bool readOnly;
  bool restricted;
  bool dirty;
  bool bindingDirty;
  bool notResident;
  bool referenceTimeMode;
  // Expected number of lines containing "Invalid datetime format".
  size_t errorLines;
  // Value written into referenceTimeMode before setMode runs, so a row can show whether the call
  // changes the mode or leaves it as it was.
  bool modeBefore;      // referenceTimeMode before the call
  size_t detectedLines;  // "reference time detected" lines at verbosity 4
};

// Lets gtest print a row by its name in failure output instead of dumping its bytes.
void PrintTo(const ContextModeRow& row, std::ostream* out) { *out << row.name; }

class ContextModeTest : public ContextTest, public testing::WithParamInterface<ContextModeRow> {};

TEST_P(ContextModeTest, AppliesTheModeOrRefusesIt) {
  const ContextModeRow& row = GetParam();
  if (row.referenceTime != nullptr) {
    mXSystem->createDatetime(kContextReferenceField, false, row.referenceTime);
  }
  KVL_XSet_Context& state = context();
  // Presets the flags setMode may set, so each row starts from a known record. dirty and
  // bindingDirty keep the fresh XSet's values, and every row that does not set them expects false.
  state.readOnly = false;
  state.restricted = false;
  state.notResident = false;
  state.importStreamOpen = row.importOpen;
  state.exportStreamOpen = row.exportOpen;
  state.referenceTimeMode = row.modeBefore;
  // The capture runs at debug level so that the "reference time detected" line is seen. The second
  // call further down shows that this line appears only at that level.
  LogCapture log(KQLogging::LEVEL_DEBUG);
  int status = 0;
  std::string message;
  // A refusal comes as a VIM_Exception. Its status and message are kept so that flags left on
  // refusal can be checked too.
  try {
    state.setMode(row.mode, row.copy);
  } catch (const VIM_Exception& e) {
    status = e.getStatus();
    message = e.getMessage();
  }
  // Stops the capture so that the repeat call below adds no lines to this count.
  log.stop();
  EXPECT_EQ(row.status, status);
  if (row.status != 0) {
    EXPECT_EQ(row.message, message);
  }
  // Flags are checked even on refusal. RestrictedUnderReferenceTime expects referenceTimeMode true
  // after a refusal, coming from false, so setMode sets the mode before it refuses.
  EXPECT_EQ(row.readOnly, state.readOnly);
  EXPECT_EQ(row.restricted, state.restricted);
  EXPECT_EQ(row.dirty, state.dirty);
  EXPECT_EQ(row.bindingDirty, state.bindingDirty);
  EXPECT_EQ(row.notResident, state.notResident);
  EXPECT_EQ(row.referenceTimeMode, state.referenceTimeMode);
  EXPECT_EQ(row.errorLines, contextErrorLines(log, "Invalid datetime format"));
  EXPECT_EQ(row.detectedLines, contextErrorLines(log, "Nonbinding reference time detected!"));
  // Repeats the same call with a capture at LEVEL_LOG. The line seen at debug level must not show
  // there, which pins its verbosity. Any refusal is ignored because the first call already checked
  // it.
  if (row.detectedLines != 0) {
    LogCapture quieter(KQLogging::LEVEL_LOG);
    try {
      state.setMode(row.mode, row.copy);
    } catch (const VIM_Exception&) {
    }
    quieter.stop();
    EXPECT_EQ(0u, contextErrorLines(quieter, "Nonbinding reference time detected!")) << "logged at verbosity 4";
  }
}

// A well-formed datetime, used by the mode rows and by the constructor case.
const char kContextValidTime[] = "2008-01-01T00:00:00";

// As the rows show, "restricted" with copy sets dirty, bindingDirty and notResident as well as
// restricted, while plain "restricted" sets restricted alone. "Readonly" is refused, so the mode
// names compare case by case.
INSTANTIATE_TEST_SUITE_P(
    Modes, ContextModeTest,
    testing::Values(
        //            name mode copy imp exp ref; status message; readOnly restricted dirty bindingDirty
        //            notResident referenceTimeMode; error lines; mode before; detected lines
        ContextModeRow{"ReadOnly", "readonly", false, false, false, nullptr, 0, "", true, true, false, false, false,
                       false, 0, false, 0},
        ContextModeRow{"ReadOnlyCopy", "readonly", true, false, false, nullptr, 1009, "", false, false, false, false,
                       false, false, 0, false, 0},
        ContextModeRow{"CaseMatters", "Readonly", false, false, false, nullptr, 1009, "", false, false, false, false,
                       false, false, 0, false, 0},
        ContextModeRow{"Restricted", "restricted", false, false, false, nullptr, 0, "", false, true, false, false,
                       false, false, 0, false, 0},
        ContextModeRow{"RestrictedCopy", "restricted", true, false, false, nullptr, 0, "", false, true, true, true,
                       true, false, 0, false, 0},
        ContextModeRow{"Unrestricted", "unrestricted", false, false, false, nullptr, 0, "", false, false, false,
                       false, false, false, 0, false, 0},
        ContextModeRow{"UnrestrictedCopy", "unrestricted", true, false, false, nullptr, 0, "", false, false, true,
                       true, true, false, 0, false, 0},
        ContextModeRow{"ImportOpen", "readonly", false, true, false, nullptr, 1009, "", false, false, false, false,
                       false, false, 0, false, 0},
        ContextModeRow{"ExportOpen", "unrestricted", false, false, true, nullptr, 1009, "", false, false, false,
                       false, false, false, 0, false, 0},
        ContextModeRow{"RestrictedUnderReferenceTime", "restricted", false, false, false, kContextValidTime, 1009,
                       kContextPinnedMessage, false, false, false, false, false, true, 0, false, 1},
        ContextModeRow{"ReadOnlyUnderReferenceTime", "readonly", false, false, false, kContextValidTime, 0, "", true,
                       true, false, false, false, true, 0, false, 1},
        ContextModeRow{"InvalidReferenceTime", "restricted", false, false, false, "yesterday", 0, "", false, true,
                       false, false, false, false, 1, false, 0},
        // An empty reference time ends the reference-time mode; a missing
        // field leaves it as it was.
        ContextModeRow{"EmptyReferenceTime", "restricted", false, false, false, "", 0, "", false, true, false, false,
                       false, false, 0, true, 0},
        ContextModeRow{"NoReferenceTimeField", "readonly", false, false, false, nullptr, 0, "", true, true, false,
                       false, false, true, 0, true, 0},
        ContextModeRow{"NoMode", nullptr, false, false, false, nullptr, 1009, "", false, false, false, false, false,
                       false, 0, false, 0}),
    [](const testing::TestParamInfo<ContextModeRow>& info) { return std::string(info.param.name); });

TEST_F(ContextTest, ANewXSetUnderAReferenceTimeMustBeReadOnly) {
  mXSystem->createDatetime(kContextReferenceField, false, kContextValidTime);
  // Takes the XSet instance count first so the case can show that a refused constructor leaves no
  // instance counted.
  const long before = mXSystem->getIndirection()->getXSetInstanceCount();
  try {
    // XSetStoreRetire disposes of the XSet if the constructor wrongly succeeds, and ADD_FAILURE
    // reports it.
    std::unique_ptr<XSetUnderTest, XSetStoreRetire> refused(
        new XSetUnderTest(mXSystem.get(), KVL_XSet::RESTRICTED_MODE_STR));
    ADD_FAILURE() << "made in restricted mode";
  } catch (const VIMInvalidXSetModeException& e) {
    EXPECT_STREQ(kContextPinnedMessage, e.getMessage());
  }
  EXPECT_EQ(before, mXSystem->getIndirection()->getXSetInstanceCount()) << "nothing left counted";
}

// ---- reference time ---------------------------------------------------------

struct ReferenceTimeRow {
  const char* name;
  const char* referenceTime;
  std::vector<std::string> datetimes;
  // Expected result of selectReferenceTimeIndex: a position in the list, or -1 when no entry
  // qualifies.
  int index;
};

void PrintTo(const ReferenceTimeRow& row, std::ostream* out) { *out << row.name; }

// No store fixture: the record is built with a null owner, because selectReferenceTimeIndex works
// only from the record's reference time and the list passed in.
class ReferenceTimeTest : public testing::TestWithParam<ReferenceTimeRow> {};

TEST_P(ReferenceTimeTest, PicksTheNearestEntryAtOrAfterIt) {
  const ReferenceTimeRow& row = GetParam();
  KVL_XSet_Context state(nullptr);
  // Copies at most one byte less than the buffer, so the buffer's last byte is never written.
  strncpy(state.referenceTime, row.referenceTime, sizeof state.referenceTime - 1);
  // An empty reference time leaves the mode off. That is why the NoReferenceTime row expects -1
  // although one entry is present.
  state.referenceTimeMode = row.referenceTime[0] != '\0';
  KVL_SmartStringArray datetimes;
  for (const std::string& entry : row.datetimes) {
    datetimes.push_back(new KQStringBuffer(entry.c_str()));
  }
  EXPECT_EQ(row.index, state.selectReferenceTimeIndex(datetimes));
}

// Traces: BeforeAll, from midnight 1 January, has 1 March at 0 and 1 February at 1, both after it,
// and picks the nearer, 1. Between, from 15 February, skips 1 January and picks 1 March at 2 over
// 1 April. Equal shows that "at" counts. A tie goes to the earlier position. An entry longer than
// kDatetimeSize is skipped.
INSTANTIATE_TEST_SUITE_P(
    ReferenceTime, ReferenceTimeTest,
    testing::Values(
        ReferenceTimeRow{"BeforeAll", "2008-01-01T00:00:00", {"2008-03-01T00:00:00", "2008-02-01T00:00:00"}, 1},
        ReferenceTimeRow{"Between",
                         "2008-02-15T00:00:00",
                         {"2008-01-01T00:00:00", "2008-04-01T00:00:00", "2008-03-01T00:00:00"},
                         2},
        ReferenceTimeRow{"Equal",
                         "2008-02-01T00:00:00",
                         {"2008-01-01T00:00:00", "2008-02-01T00:00:00", "2008-03-01T00:00:00"},
                         1},
        ReferenceTimeRow{"AfterAll", "2009-01-01T00:00:00", {"2008-01-01T00:00:00", "2008-03-01T00:00:00"}, -1},
        ReferenceTimeRow{"InvalidEntriesSkipped", "2008-01-01T00:00:00", {"tomorrow", "2008-01-02T00:00:00"}, 1},
        ReferenceTimeRow{"Empty", "2008-01-01T00:00:00", {}, -1},
        ReferenceTimeRow{"TieToTheEarlier", "2008-01-01T00:00:00", {"2008-01-02T00:00:00", "2008-01-02T00:00:00"}, 0},
        // Midnight, 1 January 2008: 31 December sorts before it; of 1 March
        // and 1 February the later entry is the nearer.
        ReferenceTimeRow{"WorkedExample",
                         "2008-01-01T00:00:00",
                         {"2007-12-31T00:00:00", "2008-03-01T00:00:00", "2008-02-01T00:00:00"},
                         2},
        ReferenceTimeRow{"NoReferenceTime", "", {"2008-01-01T00:00:00"}, -1},
        // Month 13 passes the datetime check and fails the conversion: a
        // candidate at instant 0, taken when no other is there.
        ReferenceTimeRow{"UnconvertibleEntryStaysACandidate", "2008-01-01T00:00:00", {"2008-13-01T00:00:00"}, 0},
        ReferenceTimeRow{"UnconvertibleEntryIsFarthest",
                         "2008-01-01T00:00:00",
                         {"2008-13-01T00:00:00", "2009-01-01T00:00:00"},
                         1},
        ReferenceTimeRow{"EntryOf512BytesSkipped",
                         "2008-01-01T00:00:00",
                         {"2008-02-01T00:00:00." + std::string(KVL_XSet_Context::kDatetimeSize, '0')},
                         -1}),
    [](const testing::TestParamInfo<ReferenceTimeRow>& info) { return std::string(info.param.name); });

struct HistoryChoiceRow {
  const char* name;
  // Copied into the record; an empty string leaves referenceTimeMode off.
  const char* referenceTime;  // "" for none
  const char* clipIDs;        // null: no history
  const char* datetimes;
  // The id expected in the output buffer. Rows with no usable id expect the literal text "NULL".
  const char* chosen;
  const char* errorLine;  // the one line at verbosity 1; null: none
};

// In history order, with the 1 January 2008 reference the pick is position 2 (1 February), as in
// the WorkedExample row above.
const char kContextExampleDatetimes[] = "2007-12-31T00:00:00|2008-03-01T00:00:00|2008-02-01T00:00:00";

void PrintTo(const HistoryChoiceRow& row, std::ostream* out) { *out << row.name; }

class HistoryChoiceTest : public ContextTest, public testing::WithParamInterface<HistoryChoiceRow> {};

TEST_P(HistoryChoiceTest, ChoosesTheNonbindingClip) {
  const HistoryChoiceRow& row = GetParam();
  // The history lives in two '|'-separated mutable attributes of the binding clip, with ids and
  // datetimes at matching positions.
  KQClip* binding = mXSet->getClipByBinding(true);
  if (row.clipIDs != nullptr) {
    KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, row.clipIDs);
    KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry, row.datetimes);
  }
  KVL_XSet_Context& state = context();
  strncpy(state.referenceTime, row.referenceTime, sizeof state.referenceTime - 1);
  state.referenceTimeMode = row.referenceTime[0] != '\0';
  LogCapture log(KQLogging::LEVEL_ERROR);
  // Seeded with "unchanged" so that a call that wrote nothing would show. Every row expects a
  // written value, "NULL" included.
  char chosen[KVL_XSet_Context::kClipIDSize] = "unchanged";
  state.selectNonbindingClipID(chosen);
  log.stop();
  EXPECT_STREQ(row.chosen, chosen);
  // Only lines starting with the record's tag are counted, so the expected single error line must
  // come from selectNonbindingClipID.
  const std::vector<std::string> lines = log.startingWith("[KVL_XSet_Context]");
  ASSERT_EQ(row.errorLine != nullptr ? 1u : 0u, lines.size());
  if (row.errorLine != nullptr) {
    EXPECT_NE(std::string::npos, lines[0].find(row.errorLine)) << lines[0];
  }
}

// A history entry too long for a clip id.
const std::string kContextLongID(KVL_XSet_Context::kClipIDSize, 'L');
// The overlong id in first position: the WithoutReferenceTime choice takes the first entry, so it
// is hit with no reference time.
const std::string kContextLongFirst = kContextLongID + "|B|C";
// The overlong id in last position: the example reference time picks position 2, so it is hit only
// under that time.
const std::string kContextLongLast = "A|B|" + kContextLongID;

INSTANTIATE_TEST_SUITE_P(
    ReferenceTime, HistoryChoiceTest,
    testing::Values(
        HistoryChoiceRow{"ByReferenceTime", "2008-01-01T00:00:00", "A|B|C", kContextExampleDatetimes, "C", nullptr},
        HistoryChoiceRow{"WithoutReferenceTime", "", "A|B|C", kContextExampleDatetimes, "A", nullptr},
        HistoryChoiceRow{"NoHistory", "2008-01-01T00:00:00", nullptr, nullptr, "NULL", nullptr},
        // The example would pick entry 2, past the end of the ids.
        HistoryChoiceRow{"UnequalLists", "2008-01-01T00:00:00", "A|B", kContextExampleDatetimes, "A",
                         "History lists differ in length"},
        // Cut to 64 characters, such an id would name another clip.
        HistoryChoiceRow{"ActiveIDTooLong", "", kContextLongFirst.c_str(), kContextExampleDatetimes, "NULL",
                         "Stored clip id longer than 64 characters"},
        HistoryChoiceRow{"ChosenIDTooLong", "2008-01-01T00:00:00", kContextLongLast.c_str(), kContextExampleDatetimes,
                         "NULL", "Stored clip id longer than 64 characters"}),
    [](const testing::TestParamInfo<HistoryChoiceRow>& info) { return std::string(info.param.name); });

// The history as the cluster keeps it: written with the binding clip over a
// test cluster, and read on the clip opened again.
TEST(HistoryChoiceOnClusterTest, ReadsTheStoredHistory) {
  // Built by hand on the test cluster instead of the fixture's embedded peer, so the history goes
  // through a real write and read.
  XSetStoreCase onCluster(XSetPeer::kTestCluster);
  ASSERT_NO_FATAL_FAILURE(onCluster.open());
  XSetUnderTest& xset = *onCluster.mXSet;
  KQClip* binding = xset.getClipByBinding(true);
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, "A|B|C");
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry, kContextExampleDatetimes);
  // Writes the binding clip. The peer's changeable attributes for the written id must then hold
  // the ids list as set.
  xset.writeBinding();
  const std::string written = xset.mBindingClipID;
  EXPECT_EQ("A|B|C", onCluster.mPeer.changeable(written)[KVL_XSet::sHistoryClipIDEntry]);

  // Reopens the binding clip from the stored id, so the choice below reads the history the cluster
  // kept, not the attributes set in memory.
  xset.adoptBindingClip(written);
  KVL_XSet_Context& state = *xset.mContext;
  // With the example reference time the pick is C at position 2. Turning the mode off falls back
  // to the first entry, A.
  strcpy(state.referenceTime, "2008-01-01T00:00:00");
  state.referenceTimeMode = true;
  char chosen[KVL_XSet_Context::kClipIDSize] = {};
  state.selectNonbindingClipID(chosen);
  EXPECT_STREQ("C", chosen);
  state.referenceTimeMode = false;
  state.selectNonbindingClipID(chosen);
  EXPECT_STREQ("A", chosen);
  onCluster.close();
}

// ---- raw write and GUID -----------------------------------------------------

// A clip id of length characters with the clip kind 'e' at character 13
// and c at character 28 (when it has one).
std::string contextClipID(size_t length, char at28 = '0') {
  // Positions 13 and 28 are fixed; every other character is 'A'.
  std::string id(length, 'A');
  id[13] = 'e';
  // An id of 28 characters or fewer has no position 28 and is left without that character.
  if (length > 28) {
    id[28] = at28;
  }
  return id;
}

// In the rows, a 28-character id and a null id are never raw writes; '0' and '4' at position 28
// mark one, while 'H' does not.
TEST(RawWriteTest, TellsARawWriteIdByCharacter28) {
  const struct {
    std::string id;
    bool raw;
  } rows[] = {
      {contextClipID(28), false},       {contextClipID(29, '4'), true}, {contextClipID(29, 'H'), false},
      {contextClipID(64, '0'), true},   {contextClipID(64, 'H'), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.raw, KVL_XSet_Context::usingRawWriteBehavior(row.id.c_str())) << row.id;
  }
  EXPECT_FALSE(KVL_XSet_Context::usingRawWriteBehavior(nullptr));
}

TEST(RawWriteTest, TheGuidTakesTheKindDigitOfTheClipWritten) {
  KVL_XSet_Context state(nullptr);
  // Seeded so the test can show that getGuid writes nothing into out while no GUID is stored.
  char out[KVL_XSet_Context::kClipIDSize] = "untouched";
  state.getGuid(KVL_ClipType::kBindingClip, out);
  EXPECT_STREQ("untouched", out) << "no GUID stored";
  EXPECT_FALSE(state.hasGuid());

  const std::string longId = contextClipID(53);
  char id[KVL_XSet_Context::kClipIDSize] = {};
  strcpy(id, longId.c_str());
  // A 53-character id is long enough to have position 38, where getGuid puts the kind digit.
  state.setGuid(id);
  EXPECT_TRUE(state.hasGuid());
  // Asked for the nonbinding kind, getGuid returns '2' at position 38 and writes it into the
  // stored GUID too. Asked for the binding kind, it gives '1'.
  state.getGuid(KVL_ClipType::kNonbindingClip, out);
  EXPECT_EQ(longId.size(), strlen(out));
  EXPECT_EQ('2', out[38]);
  EXPECT_EQ('2', state.guid[38]) << "the stored GUID itself carries the digit";
  state.getGuid(KVL_ClipType::kBindingClip, out);
  EXPECT_EQ('1', out[38]);

  // A 27-character id has no position 38, so getGuid returns it unchanged.
  const std::string shortId = contextClipID(27);
  strcpy(id, shortId.c_str());
  state.setGuid(id);
  state.getGuid(KVL_ClipType::kBindingClip, out);
  EXPECT_EQ(shortId, out) << "an id without a digit position is left as it is";
  state.clearGuid();
  EXPECT_FALSE(state.hasGuid());
}

// ---- states, dirty, common pool ---------------------------------------------

TEST_F(ContextTest, ANonbindingChangeNeverClearsTheBindingMark) {
  // Marking the nonbinding part after the binding part leaves bindingDirty set. resetDirtyState
  // then clears dirty, bindingDirty and notResident together.
  context().markDirty(true);
  context().markDirty(false);
  EXPECT_TRUE(context().dirty);
  EXPECT_TRUE(context().bindingDirty);
  context().resetDirtyState();
  EXPECT_FALSE(context().dirty);
  EXPECT_FALSE(context().bindingDirty);
  EXPECT_FALSE(context().notResident);
}

// In every row, the answer is true exactly when dirty is set and asked equals bindingDirty: a
// clean record is never dirty for either part.
TEST(ContextDirtyTest, DirtyForBindingAsATable) {
  const struct {
    bool dirty;
    bool bindingDirty;
    bool asked;
    bool answer;
  } rows[] = {
      {false, false, true, false}, {false, false, false, false}, {false, true, true, false},
      {true, true, true, true},    {true, true, false, false},   {true, false, true, false},
      {true, false, false, true},
  };
  KVL_XSet_Context state(nullptr);
  for (const auto& row : rows) {
    state.dirty = row.dirty;
    state.bindingDirty = row.bindingDirty;
    EXPECT_EQ(row.answer, state.isDirtyForBinding(row.asked)) << row.dirty << row.bindingDirty << row.asked;
  }
}

// From the rows: the clean states need dirty off and differ only by the XUID. A dirty record
// counts as "dirty with XUID" only while bindingDirty is off.
TEST_F(ContextTest, StatesFollowDirtyAndTheXUID) {
  const struct {
    bool dirty;
    bool bindingDirty;
    bool xuid;
    bool cleanNoXUID, cleanXUID, dirtyXUID, dirtyNoXUID;
  } rows[] = {
      {false, false, false, true, false, false, false},
      {false, false, true, false, true, false, false},
      {true, false, true, false, false, true, false},
      {true, false, false, false, false, false, true},
      // A binding change voids the XUID held.
      {true, true, true, false, false, false, true},
  };
  const std::string clipId = contextClipID(27);
  for (const auto& row : rows) {
    KVL_XSet_Context& state = context();
    state.dirty = row.dirty;
    state.bindingDirty = row.bindingDirty;
    // Replaces the XSet's own XUID for each row; the states read it through the record's owner.
    mXSet->mXUID.reset(row.xuid ? new KVL_XUID(clipId.c_str(), true) : nullptr);
    EXPECT_EQ(row.cleanNoXUID, state.inCleanNoXUIDState());
    EXPECT_EQ(row.cleanXUID, state.inCleanXUIDState());
    EXPECT_EQ(row.dirtyXUID, state.inDirtyXUIDState());
    EXPECT_EQ(row.dirtyNoXUID, state.inDirtyNoXUIDState());
  }
}

TEST_F(ContextTest, BothClipsMustGoToOnePool) {
  // Called before any write, while the XSet has no nonbinding clip, and expected to return without
  // throwing.
  context().assertCommonPoolForWrite();  // no nonbinding clip
  mXSet->writeBinding();
  KQClip* binding = mXSet->getClipByBinding(true);
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  // Two pools of different write strategies need a second cluster: what is
  // checked here is that both clips name the same pool, and the written
  // binding clip's pool against it.
  KQStringBuffer bindingPool;
  KQStringBuffer nonbindingPool;
  // Both clips report the same write pool on the single embedded cluster, so the check passes
  // while the record is resident.
  KQAPI_Access::KQClip_GetPoolIDForWrite(binding, bindingPool);
  KQAPI_Access::KQClip_GetPoolIDForWrite(nonbinding, nonbindingPool);
  ASSERT_NE(nullptr, bindingPool.toStringConst());
  EXPECT_STREQ(bindingPool.toStringConst(), nonbindingPool.toStringConst());
  context().notResident = false;
  context().assertCommonPoolForWrite();

  // The written binding clip names another pool: that counts only when
  // the binding clip stays as written.
  KQAPI_Access::KQClip_SetMetaAttribute(binding, KVL_XSet::sModificationPoolIDBinding, "other", "meta");
  const struct {
    const char* name;
    bool notResident;
    bool bindingDirty;
    bool refused;
  } rows[] = {
      {"never committed", true, false, false},
      {"resident, binding part dirty: the write pool is not checked", false, true, false},
      {"resident, binding part clean", false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KVL_XSet_Context& state = context();
    state.notResident = row.notResident;
    // dirty is set together with bindingDirty so that each row is a state the XSet itself can
    // reach.
    state.dirty = row.bindingDirty;
    state.bindingDirty = row.bindingDirty;
    // Snapshots the flags and the GUID, so the case can show that the check changes nothing in the
    // record, whether or not it refuses.
    const std::vector<bool> flagsBefore = contextFlags(state);
    const std::string guidBefore = state.guid;
    LogCapture log(KQLogging::LEVEL_ERROR);
    int status = 0;
    try {
      state.assertCommonPoolForWrite();
    } catch (const VIMOperationNotAllowedException& e) {
      status = e.getStatus();
      EXPECT_STREQ(kContextPoolsMessage, e.getMessage());
    }
    log.stop();
    // Only the resident row with a clean binding part is refused, with 1033 and one log line. A
    // never-committed record or a dirty binding part skips the pool comparison.
    EXPECT_EQ(row.refused ? 1033 : 0, status);
    EXPECT_EQ(row.refused ? 1u : 0u,
              contextErrorLines(log, "Expected Nonbinding clip poolid is different from binding clip poolsID!"));
    EXPECT_EQ(flagsBefore, contextFlags(state)) << "the record is unchanged";
    EXPECT_EQ(guidBefore, state.guid);
  }
}

// The XSet's own abandoned mark, or else its XSystem's.
TEST_F(ContextTest, AbandonedIsTheXSetsMarkOrItsXSystems) {
  EXPECT_FALSE(context().isAbandoned());
  context().markAbandoned(true);
  EXPECT_TRUE(context().isAbandoned());
  EXPECT_FALSE(mXSet->isXSystemAbandoned());
  context().markAbandoned(false);
  EXPECT_FALSE(context().isAbandoned());
  // After the XSystem is abandoned, the record reports itself abandoned even though its own mark
  // was just cleared.
  mXSystem->abandon();
  EXPECT_TRUE(mXSystem->isAbandoned());
  EXPECT_TRUE(mXSet->isXSystemAbandoned());
  EXPECT_TRUE(context().isAbandoned());
}

}  // namespace
