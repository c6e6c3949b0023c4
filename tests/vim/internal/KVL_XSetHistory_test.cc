// What the XSet keeps about its versions, as the peer stores it: the
// nonbinding clip's version counter (a standard item, never a custom one),
// the binding clip's history lists (newest first, at most twenty, nothing
// added for an id already newest), and lists that would end unequal are
// refused before anything is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_SmartStringArray.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "LogCapture.h"
#include "VIM_Exception.h"
#include "testcluster/StoredDescriptor.h"
#include "VIM_TestStatus.h"
#include "VIM_Utils.h"

namespace {

using HistoryTest = XSetStoreTest;

std::string historyMutable(KQClip* clip, const char* name) {
  KQStringBuffer value;
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, value);
  return value.toStringConst();
}

void historySetId(char (&buffer)[KVL_XSet::kClipIDSize], const std::string& id) {
  ASSERT_LT(id.size(), sizeof(buffer));
  std::strcpy(buffer, id.c_str());
}

std::vector<std::string> historySplit(const std::string& list) {
  std::vector<std::string> pieces;
  KVL_SmartStringArray array(list.c_str(), KVL_XSet::sHistoryListDelimiter);
  for (int i = 0; i < array.size(); ++i) {
    pieces.push_back(array[i]->toStringConst());
  }
  return pieces;
}

// The counter read as "%i" reads it, within 32 bits; anything else, and the
// value after the largest, starts again at 1.
TEST_P(HistoryTest, TheVersionCounterAdvancesAsAStandardItem) {
  const struct {
    const char* stored;  // null: no item
    const char* next;
  } rows[] = {{nullptr, "1"},       {"41", "42"},         {"2147483647", "1"},
              {"0x29", "42"},       {"010", "9"},         {"-1", "0"},
              {"abc", "1"},         {"99999999999", "1"}, {"-2147483648", "-2147483647"},
              {"-2147483649", "1"}, {"12abc", "1"},       {"", "1"}};
  KQClip* nonbinding = mXSet->getClipByBinding(false);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored != nullptr ? row.stored : "(none)");
    if (row.stored != nullptr) {
      KQAPI_Access::KQClip_SetMetaAttribute(nonbinding, KVL_XSet::kVersionCounterItem, row.stored,
                                            KVL_XSet::kStandardSection);
    } else {
      KQAPI_Access::KQClip_RemoveMetaAttribute(nonbinding, KVL_XSet::kVersionCounterItem, KVL_XSet::kStandardSection);
    }
    mXSet->updateVersionCounter(nonbinding);
    mXSet->writeNonbinding(false);
    const testcluster::StoredDescriptor stored(mPeer.descriptor(mXSet->mNonbindingClipID));
    EXPECT_EQ(std::optional<std::string>(row.next), stored.standardItem(KVL_XSet::kVersionCounterItem));
    EXPECT_FALSE(stored.item("custom-meta", KVL_XSet::kVersionCounterItem).has_value());
  }
}

// Twenty-five nonbinding writes of a new XSet: each starts a new chain, the
// counter reaches 25, and the binding clip's lists hold the newest twenty
// ids with their times, newest first. Recording the newest id again adds
// nothing.
TEST_P(HistoryTest, TheHistoryKeepsTheNewestTwentyWritesNewestFirst) {
  const int kWrites = 25;
  std::vector<std::string> written;
  mXSet->getClipByBinding(false);
  for (int i = 0; i < kWrites; ++i) {
    mXSet->writeNonbindingClipUpdate();
    written.push_back(mXSet->mNonbindingClipID);
  }
  KQClip* binding = mXSet->getClipByBinding(true);
  const std::string ids = historyMutable(binding, KVL_XSet::sHistoryClipIDEntry);
  const std::string times = historyMutable(binding, KVL_XSet::sHistoryDatetimeEntry);
  mXSet->updateNonbindingHistoryLists();
  EXPECT_EQ(ids, historyMutable(binding, KVL_XSet::sHistoryClipIDEntry));
  EXPECT_EQ(times, historyMutable(binding, KVL_XSet::sHistoryDatetimeEntry));

  mXSet->writeBinding();
  std::map<std::string, std::string> items = mPeer.changeable(mXSet->mBindingClipID);
  const std::vector<std::string> storedIds = historySplit(items[KVL_XSet::sHistoryClipIDEntry]);
  const std::vector<std::string> newest(written.rbegin(), written.rbegin() + KVL_XSet::sMaxHistoryRetained);
  EXPECT_EQ(newest, storedIds);
  const std::vector<std::string> storedTimes = historySplit(items[KVL_XSet::sHistoryDatetimeEntry]);
  ASSERT_EQ(static_cast<size_t>(KVL_XSet::sMaxHistoryRetained), storedTimes.size());
  for (const std::string& time : storedTimes) {
    char text[VIM_Status::kXamTextSize] = {};
    std::strncpy(text, time.c_str(), sizeof(text) - 1);
    EXPECT_TRUE(VIM_Utils::isValidDatetime(text)) << time;
  }

  const testcluster::StoredDescriptor last(mPeer.descriptor(written.back()));
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::kNonbindingClipType), last.standardItem(KVL_XSet::kClipTypeItem));
  EXPECT_EQ(std::optional<std::string>(KVL_XSet::NONBINDING_CLIP_NAME), last.standardItem("name"));
  EXPECT_EQ(std::optional<std::string>("25"), last.standardItem(KVL_XSet::kVersionCounterItem));
  EXPECT_EQ(std::optional<std::string>(""), last.standardItem(KVL_XSet::kPreviousClipItem));
}

// An XSet that keeps its XUID chains each nonbinding clip written to the one
// before it. The line that announces the write is a debug line.
TEST_P(HistoryTest, AnXSetKeepingItsXUIDChainsItsNonbindingClips) {
  mXSet->writeBinding();
  mXSet->mXUID.reset(new KVL_XUID(mXSet->mBindingClipID, true));
  mXSet->mContext->resetDirtyState();
  mXSet->mContext->markDirty(false);
  ASSERT_TRUE(mXSet->mContext->inDirtyXUIDState());
  mXSet->getClipByBinding(false);
  std::vector<std::string> written;
  for (const KQLogging::verbosity_level_t level : {KQLogging::LEVEL_LOG, KQLogging::LEVEL_DEBUG}) {
    LogCapture log(level, KQLogging::APP);
    mXSet->writeNonbindingClipUpdate();
    written.push_back(mXSet->mNonbindingClipID);
    EXPECT_EQ(level == KQLogging::LEVEL_DEBUG, log.contains("Writing the nonbinding clip... (XUID=true)")) << level;
  }
  ASSERT_NE(written[0], written[1]);
  const testcluster::StoredDescriptor second(mPeer.descriptor(written[1]));
  EXPECT_EQ(std::optional<std::string>(written[0]), second.standardItem(KVL_XSet::kPreviousClipItem));
  EXPECT_EQ(std::optional<std::string>("2"), second.standardItem(KVL_XSet::kVersionCounterItem));
  EXPECT_EQ(written[1] + "|" + written[0],
            historyMutable(mXSet->getClipByBinding(true), KVL_XSet::sHistoryClipIDEntry));
}

// The update writes the nonbinding clip only when the XSet has one: none is
// made for it, and nothing is recorded.
TEST_P(HistoryTest, AnUpdateWithoutANonbindingClipWritesNothing) {
  mXSet->writeNonbindingClipUpdate();
  EXPECT_FALSE(mXSet->hasNonBindingClip());
  EXPECT_STREQ(KVL_XSet::sNullAttribValue, mXSet->mNonbindingClipID);
  EXPECT_EQ("", historyMutable(mXSet->getClipByBinding(true), KVL_XSet::sHistoryClipIDEntry));
}

// Lists that would end with different lengths (left so by another writer)
// are refused before either is stored: the binding clip keeps both as they
// were, also in the store.
TEST_P(HistoryTest, ListsThatWouldEndUnequalAreNotStored) {
  const std::string plantedIds = "idA|idB|idC";
  const std::string plantedTimes = "2008-01-01T00:00:00.000Z";
  KQClip* binding = mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, plantedIds.c_str());
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry, plantedTimes.c_str());
  historySetId(mXSet->mNonbindingClipID, "idD");
  try {
    mXSet->updateNonbindingHistoryLists();
    ADD_FAILURE() << "unequal lists were stored";
  } catch (const VIM_Exception& e) {
    EXPECT_EQ(-10205, e.getStatus());
    EXPECT_STREQ("History clipID and datetime field sizes don't match!", e.getMessage());
  }
  EXPECT_EQ(plantedIds, historyMutable(binding, KVL_XSet::sHistoryClipIDEntry));
  EXPECT_EQ(plantedTimes, historyMutable(binding, KVL_XSet::sHistoryDatetimeEntry));
  mXSet->writeBinding();
  std::map<std::string, std::string> items = mPeer.changeable(mXSet->mBindingClipID);
  EXPECT_EQ(plantedIds, items[KVL_XSet::sHistoryClipIDEntry]);
  EXPECT_EQ(plantedTimes, items[KVL_XSet::sHistoryDatetimeEntry]);
}

// Only an id equal to the newest entry counts as recorded: one that is the
// start of a longer newest entry is recorded before it.
TEST_P(HistoryTest, AnIdIsRecordedUnlessItIsTheWholeNewestEntry) {
  KQClip* binding = mXSet->getClipByBinding(true);
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryClipIDEntry, "idA0|idB");
  KQAPI_Access::KQClip_SetMutableAttribute(binding, KVL_XSet::sHistoryDatetimeEntry,
                                           "2008-01-01T00:00:00.000Z|2007-01-01T00:00:00.000Z");
  historySetId(mXSet->mNonbindingClipID, "idA");
  mXSet->updateNonbindingHistoryLists();
  EXPECT_EQ("idA|idA0|idB", historyMutable(binding, KVL_XSet::sHistoryClipIDEntry));
  EXPECT_EQ(3u, historySplit(historyMutable(binding, KVL_XSet::sHistoryDatetimeEntry)).size());
  mXSet->updateNonbindingHistoryLists();
  EXPECT_EQ("idA|idA0|idB", historyMutable(binding, KVL_XSet::sHistoryClipIDEntry));
}

INSTANTIATE_TEST_SUITE_P(Peers, HistoryTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);

}  // namespace
