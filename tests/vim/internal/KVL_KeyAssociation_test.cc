// Alias clips on a test cluster that reads and deletes in the pools
// "default,P1" and writes to "P1": the descriptor and id of a key, the pool
// lists, the newest association answering a lookup, the bounds of the value
// and of the stored keys, the bound of the count, and deletion over every
// pool. What is stored is read back from the cluster's own store.
#include "KVL_KeyAssociation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AliasDescriptor.h"
#include "KQAPI_Access.h"
#include "KQStringBuffer.h"
#include "KVL_SmartStringArray.h"
#include "KVL_XSystem.h"
#include "LogCapture.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_TestStatus.h"
#include "../support/XSetStoreFixture.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"

namespace {

const char kTableKey[] = "FOREIGNXUID0123456789ABCDEFGHIJKLMNOPQRSTUV";
const char kTableXUIDItem[] = "xam.alias.xuid";
const char kTableClipIDItem[] = "xam.alias.clipid";
const char kTableWritePool[] = "P1";
const int kTableValueSize = KVL_KeyAssociation::kValueSize;

// An XSystem connected to a test cluster of its own, whose report names the
// write pool and whose capabilities list the read and delete pools.
class AliasCluster {
public:
  static constexpr const char* kProfile = "aliasuser";
  static constexpr const char* kSecret = "Al1asSecret";

  AliasCluster(const testcluster::Capabilities& caps, const std::string& writePool)
      : mCluster(config(caps, writePool)) {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    mXSystem.reset(new KVL_XSystem());
    mXSystem->connect((mCluster.connectionString() + "?name=" + kProfile + "&secret=" + kSecret).c_str());
  }
  ~AliasCluster() {
    mXSystem.reset();
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  KVL_XSystem* xsystem() { return mXSystem.get(); }
  testcluster::TestCluster& cluster() { return mCluster; }
  KQPool* pool() { return mXSystem->getPool(); }
  std::string descriptor(const std::string& id) {
    return mCluster.engine().store().objects().contains(testcluster::ObjectKind::kDescriptor, id)
               ? mCluster.engine().store().get(testcluster::ObjectKind::kDescriptor, id)
               : std::string();
  }
  std::map<std::string, std::string> items(const std::string& id) { return storedAliasItems(mCluster.engine(), id); }
  // The value of key's newest association, as the lookup answers it.
  std::string lookup(const std::string& key, std::string* aliasID = nullptr) {
    char value[kTableValueSize] = {};
    int length = kTableValueSize;
    char id[KVL_KeyAssociation::kAliasClipIDSize] = {};
    KVL_KeyAssociation::getAliasedValue(xsystem(), key.c_str(), value, &length, &id);
    EXPECT_EQ(static_cast<int>(std::strlen(value)) + 1, length);
    if (aliasID != nullptr) *aliasID = id;
    return value;
  }

private:
  static testcluster::ClusterConfig config(const testcluster::Capabilities& caps, const std::string& writePool) {
    testcluster::ClusterConfig config;
    config.clusterId = "alias-clips";
    config.report.metadataVersion = "1.0";
    config.report.poolId = writePool;
    config.capabilities = caps.document();
    config.profiles = {testcluster::Profile{kProfile, kSecret}};
    return config;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  testcluster::TestCluster mCluster;
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> mXSystem;
};

testcluster::Capabilities tableTwoPools(const char* list = "default,P1") {
  testcluster::Capabilities caps;
  caps.readPools(list).deletePools(list);
  return caps;
}

std::vector<std::string> tablePoolList(const KVL_SmartStringArray& array) {
  std::vector<std::string> list;
  for (int i = 0; i < array.size(); ++i) list.push_back(array[i]->toStringConst());
  return list;
}

std::string tableAliasID(const std::string& poolID, const std::string& key) {
  return expectedAliasID(expectedAliasDescriptor(poolID, key));
}

class AliasTableTest : public testing::Test {
protected:
  AliasCluster mCluster{tableTwoPools(), kTableWritePool};
};

// The filled template and the id derived from it, for the default pool and
// for a named one; without a buffer only the id.
TEST_F(AliasTableTest, TheDescriptorAndIdOfAKeyFollowTheTemplate) {
  EXPECT_EQ(774u, std::strlen(KVL_KeyAssociation::sGDFTemplate));
  for (const std::string pool : {"", "P1"}) {
    SCOPED_TRACE("pool '" + pool + "'");
    std::vector<char> buffer(KVL_KeyAssociation::sMAX_BUFFER);
    int length = KVL_KeyAssociation::sMAX_BUFFER;
    char id[KVL_KeyAssociation::kAliasClipIDSize] = {};
    KQBasicGenericStream* stream = KVL_KeyAssociation::buildAliasClipStreamFromKey(
        mCluster.xsystem(), kTableKey, pool.c_str(), id, buffer.data(), &length);
    ASSERT_NE(nullptr, stream);
    KQAPI_Access::KQStream_Close(stream);
    const std::string expected = expectedAliasDescriptor(pool, kTableKey);
    EXPECT_EQ(expected, std::string(buffer.data(), length));
    if (pool.empty()) {
      EXPECT_EQ(768u + sizeof kTableKey - 1 + 18, expected.size());
    }
    EXPECT_EQ(expectedAliasID(expected), id);
    ASSERT_EQ(53u, std::strlen(id));
    EXPECT_EQ('4', id[28]);
    EXPECT_EQ('3', id[38]);

    char alone[KVL_KeyAssociation::kAliasClipIDSize] = {};
    EXPECT_EQ(nullptr, KVL_KeyAssociation::buildAliasClipStreamFromKey(mCluster.xsystem(), kTableKey, pool.c_str(),
                                                                       alone, nullptr, nullptr));
    EXPECT_STREQ(id, alone);
  }
  EXPECT_NE(tableAliasID("", kTableKey), tableAliasID("P1", kTableKey)) << "the same key in two pools: two alias clips";
}

// The key must be given, and the filled template must stay below the limit
// (the caller's length, else the largest buffer).
TEST_F(AliasTableTest, AKeyIsRefusedWhenMissingOrTooLong) {
  char id[KVL_KeyAssociation::kAliasClipIDSize] = {};
  const int exactLimit = KVL_KeyAssociation::sGDFTemplateLen + 18 + static_cast<int>(sizeof kTableKey - 1);
  std::vector<char> buffer(KVL_KeyAssociation::sMAX_BUFFER);
  const std::string huge(KVL_KeyAssociation::sMAX_BUFFER, 'K');
  const struct {
    const char* name;
    const char* key;
    int limit;  // 0: no buffer
    const char* message;
  } cases[] = {
      {"no key", nullptr, 0, "KVL_KeyAssociation::buildAliasClipStreamFromKey - Key is NULL"},
      {"a limit the template only reaches", kTableKey, exactLimit,
       "KVL_KeyAssociation::buildAliasClipStreamFromKey - Key size too long"},
      {"above the largest buffer", huge.c_str(), 0,
       "KVL_KeyAssociation::buildAliasClipStreamFromKey - Key size too long"},
      {"a limit one above", kTableKey, exactLimit + 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int length = c.limit;
    try {
      KQBasicGenericStream* stream = KVL_KeyAssociation::buildAliasClipStreamFromKey(
          mCluster.xsystem(), c.key, "", id, c.limit == 0 ? nullptr : buffer.data(), c.limit == 0 ? nullptr : &length);
      EXPECT_EQ(nullptr, c.message);
      KQAPI_Access::KQStream_Close(stream);
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(VIMInvalidParamException::kStatus, e.getStatus());
      ASSERT_NE(nullptr, c.message);
      EXPECT_STREQ(c.message, e.getMessage());
    }
  }
}

// "default" is the default pool (the empty id), the order is the list's, and
// a cluster without a list, or with an empty one, offers the default pool
// alone. The write pool is the one the cluster reports.
TEST(AliasPoolsTest, ThePoolListsComeFromTheCapabilitiesInTheirOrder) {
  const struct {
    const char* name;
    std::optional<std::string> list;
    std::vector<std::string> pools;
  } cases[] = {
      {"default first", "default,P1", {"", "P1"}},
      {"default last", "P2,P1,default", {"P2", "P1", ""}},
      {"empty list", "", {""}},
      {"commas only", ",,", {""}},
      {"no list", std::nullopt, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testcluster::Capabilities caps;
    if (c.list) caps.readPools(*c.list).deletePools(*c.list);
    AliasCluster cluster(caps, c.list ? "P9" : "");
    KVL_SmartStringArray read;
    KVL_KeyAssociation::getReadPoolIDs(cluster.xsystem(), read);
    EXPECT_EQ(c.pools, tablePoolList(read));
    KVL_SmartStringArray deleted;
    KVL_KeyAssociation::getDeletePoolIDs(cluster.xsystem(), deleted);
    EXPECT_EQ(c.pools, tablePoolList(deleted));
    char writePool[kTableValueSize];
    KVL_KeyAssociation::getWritePoolID(cluster.xsystem(), writePool);
    EXPECT_STREQ(c.list ? "P9" : "", writePool);
  }
}

// Entries are examined newest first: with three associations of the key the
// third answers. Each creation adds one association to the write pool's
// alias clip, whose descriptor stays the template; creating the newest pair
// again writes nothing, an older one again makes it the newest.
TEST_F(AliasTableTest, TheNewestAssociationWins) {
  for (const char* value : {"X1", "X2", "X3"}) KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, value);
  std::string found;
  EXPECT_EQ("X3", mCluster.lookup(kTableKey, &found));
  const std::string id = tableAliasID(kTableWritePool, kTableKey);
  EXPECT_EQ(id, found);
  EXPECT_EQ(expectedAliasDescriptor(kTableWritePool, kTableKey), mCluster.descriptor(id));
  const std::map<std::string, std::string> three = {{kTableXUIDItem, kTableKey},
                                                    {std::string(kTableXUIDItem) + "1", kTableKey},
                                                    {std::string(kTableXUIDItem) + "2", kTableKey},
                                                    {kTableClipIDItem, "X1"},
                                                    {std::string(kTableClipIDItem) + "1", "X2"},
                                                    {std::string(kTableClipIDItem) + "2", "X3"}};
  EXPECT_EQ(three, mCluster.items(id));

  // Another key has its own clip and answers its own value.
  const std::string other = std::string(kTableKey) + "2";
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), other.c_str(), "Y1");
  EXPECT_EQ("Y1", mCluster.lookup(other));
  EXPECT_EQ("X3", mCluster.lookup(kTableKey));

  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X3");
  EXPECT_EQ(three, mCluster.items(id)) << "the newest pair again adds nothing";
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X1");
  EXPECT_EQ("X1", mCluster.lookup(kTableKey));
  EXPECT_EQ(4, KVL_KeyAssociation::getNumOfExistingAssociations(mCluster.xsystem(), const_cast<char*>(id.c_str())));
}

// The read pools are searched in their order: the default pool's alias clip
// answers before P1's, and only a list naming P1 first finds P1's first.
TEST(AliasPoolsTest, TheFirstReadPoolHoldingTheKeyAnswers) {
  for (const char* list : {"default,P1", "P1,default"}) {
    SCOPED_TRACE(list);
    AliasCluster cluster(tableTwoPools(list), kTableWritePool);
    const std::string inDefault =
        plantAliasClip(cluster.pool(), "", kTableKey, {{kTableXUIDItem, kTableKey}, {kTableClipIDItem, "XD"}});
    KVL_KeyAssociation::createAlias(cluster.xsystem(), kTableKey, "XP");
    std::string found;
    const bool defaultFirst = std::string(list) == "default,P1";
    EXPECT_EQ(defaultFirst ? "XD" : "XP", cluster.lookup(kTableKey, &found));
    EXPECT_EQ(defaultFirst ? inDefault : tableAliasID(kTableWritePool, kTableKey), found);
  }
  // A key no pool has an alias clip for.
  AliasCluster cluster(tableTwoPools(), kTableWritePool);
  char value[kTableValueSize] = "untouched";
  int length = kTableValueSize;
  EXPECT_EQ(VIMXSetInaccessibleException::kStatus, vimStatusOf([&] {
              KVL_KeyAssociation::getAliasedValue(cluster.xsystem(), kTableKey, value, &length, nullptr);
            }));
  EXPECT_STREQ("", value);
  EXPECT_EQ(0, length);
}

// The size the value may take is 1 to 512 bytes (the stored key is read into
// 512), a key or value of 512 characters or more is never stored, and a
// stored key longer than that never matches, even when its first 511 bytes
// are the key.
TEST_F(AliasTableTest, ValueLengthsAndKeysAreBounded) {
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X1");
  const struct {
    const char* name;
    int length;
    bool nullLength;
    bool nullValue;
  } refused[] = {{"zero", 0, false, false},
                 {"negative", -1, false, false},
                 {"513", kTableValueSize + 1, false, false},
                 {"no length", 0, true, false},
                 {"no value", kTableValueSize, false, true}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    char value[kTableValueSize + 8] = "untouched";
    int length = c.length;
    try {
      KVL_KeyAssociation::getAliasedValue(mCluster.xsystem(), kTableKey, c.nullValue ? nullptr : value,
                                          c.nullLength ? nullptr : &length, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(VIMInvalidParamException::kStatus, e.getStatus());
      EXPECT_STREQ("KVL_KeyAssociation::getAliasedValue - Invalid value pointer or value length", e.getMessage());
    }
    EXPECT_STREQ("untouched", value);
  }
  char value[kTableValueSize];
  int length = kTableValueSize;
  KVL_KeyAssociation::getAliasedValue(mCluster.xsystem(), kTableKey, value, &length, nullptr);
  EXPECT_STREQ("X1", value);

  // What no lookup could find back is never written: refused before the
  // cluster hears of it.
  const std::string full(kTableValueSize, 'F');
  const struct {
    const char* name;
    const char* key;
    const char* value;
    const char* message;
  } unstorable[] = {
      {"no key", nullptr, "X2", "KVL_KeyAssociation::createAlias - Key is NULL"},
      {"no value", kTableKey, nullptr, "KVL_KeyAssociation::createAlias - Value is NULL"},
      {"a key of 512", full.c_str(), "X2", "KVL_KeyAssociation::createAlias - Key size too long"},
      {"a value of 512", kTableKey, full.c_str(), "KVL_KeyAssociation::createAlias - Value size too long"},
  };
  for (const auto& c : unstorable) {
    SCOPED_TRACE(c.name);
    const size_t packets = mCluster.cluster().received().size();
    try {
      KVL_KeyAssociation::createAlias(mCluster.xsystem(), c.key, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(VIMInvalidParamException::kStatus, e.getStatus());
      EXPECT_STREQ(c.message, e.getMessage());
    }
    EXPECT_EQ(packets, mCluster.cluster().received().size());
  }
  EXPECT_EQ("X1", mCluster.lookup(kTableKey));
  const std::string longValue(kTableValueSize - 1, 'V');
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, longValue.c_str());
  EXPECT_EQ(longValue, mCluster.lookup(kTableKey)) << "511 characters still fit";

  // A key of 511 bytes fills the key buffer; one stored with one or three
  // more bytes reads back cut to the same 511, and is not the key.
  const std::string longKey(kTableValueSize - 1, 'L');
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), longKey.c_str(), "XL");
  EXPECT_EQ("XL", mCluster.lookup(longKey));
  for (const std::string& stored : {longKey + "Y", longKey + "YYY"}) {
    SCOPED_TRACE(std::to_string(stored.size()) + " characters stored");
    {
      StKQClip clip(KQAPI_Access::KQClip_Open(mCluster.pool(), tableAliasID(kTableWritePool, longKey).c_str()));
      KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), kTableXUIDItem, stored.c_str());
      char written[kContentAddressTextSize] = {};
      KQAPI_Access::KQClip_Write(clip.get(), written, 1);
    }
    ASSERT_EQ(stored, mCluster.items(tableAliasID(kTableWritePool, longKey))[kTableXUIDItem]);
    length = kTableValueSize;
    EXPECT_EQ(VIMXSetInaccessibleException::kStatus, vimStatusOf([&] {
                KVL_KeyAssociation::getAliasedValue(mCluster.xsystem(), longKey.c_str(), value, &length, nullptr);
              }));
  }
}

// The count walk stops at its bound and says so; no association is added
// beyond it, where a lookup would never find it.
TEST_F(AliasTableTest, TheAssociationCountIsBounded) {
  const int kBound = KVL_KeyAssociation::kMaxAssociations;
  std::map<std::string, std::string> items;
  for (int entry = 1; entry <= kBound + 1; ++entry) {
    items[entry == 1 ? std::string(kTableXUIDItem) : kTableXUIDItem + std::to_string(entry - 1)] = kTableKey;
  }
  const std::string id = plantAliasClip(mCluster.pool(), kTableWritePool, kTableKey, items);
  {
    StKQClip clip(KQAPI_Access::KQClip_Open(mCluster.pool(), id.c_str()));
    LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
    EXPECT_EQ(kBound, KVL_KeyAssociation::getNumOfExistingAssociations(clip.get()));
    EXPECT_TRUE(log.contains("[KVL_KeyAssociation] Mapping clip holds " + std::to_string(kBound) +
                             " associations or more"));
  }
  EXPECT_EQ(VIMOperationNotAllowedException::kStatus,
            vimStatusOf([&] { KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X"); }));
  char missing[] = "NOSUCHCLIPNOSUCHCLIPNOSUCHCE";
  EXPECT_EQ(0, KVL_KeyAssociation::getNumOfExistingAssociations(mCluster.xsystem(), missing));
}

// The write's id is the one every lookup derives from the key: a cluster
// storing the alias clip under another id fails the creation, logged.
TEST_F(AliasTableTest, AnAliasClipStoredUnderAnotherIdFailsTheCreation) {
  const int kInternalErrorStatus = -10205;
  const std::string id = tableAliasID(kTableWritePool, kTableKey);
  std::string elsewhere = id;
  elsewhere[28] = '5';
  mCluster.cluster().addRule(
      testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExportData)
          .where([&](const testcluster::RecordedPacket& r) { return r.packet.has(testcluster::kFieldZadBlobId); })
          .alter([&](testcluster::WirePacket& request) {
            request.set(testcluster::textField(testcluster::kFieldZadBlobId, elsewhere));
          }));
  LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
  EXPECT_EQ(kInternalErrorStatus,
            vimStatusOf([&] { KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X1"); }));
  EXPECT_TRUE(log.contains("[KVL_KeyAssociation] Mapping clip " + id + " written as " + elsewhere));
  EXPECT_FALSE(mCluster.descriptor(elsewhere).empty()) << "the cluster took the other id";
}

// Every delete pool is tried: the key's alias clips go from both pools, and
// a pool without one (or a key without any) is no failure.
TEST_F(AliasTableTest, DeletingRemovesTheAliasClipOfEveryDeletePool) {
  const std::string inDefault =
      plantAliasClip(mCluster.pool(), "", kTableKey, {{kTableXUIDItem, kTableKey}, {kTableClipIDItem, "XD"}});
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "XP");
  const std::string inP1 = tableAliasID(kTableWritePool, kTableKey);
  ASSERT_FALSE(mCluster.descriptor(inP1).empty());
  KVL_KeyAssociation::deleteAliases(mCluster.xsystem(), kTableKey);
  EXPECT_EQ("", mCluster.descriptor(inDefault));
  EXPECT_EQ("", mCluster.descriptor(inP1));

  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "XP");
  KVL_KeyAssociation::deleteAliases(mCluster.xsystem(), kTableKey);
  EXPECT_EQ("", mCluster.descriptor(inP1)) << "the default pool had none";
  KVL_KeyAssociation::deleteAliases(mCluster.xsystem(), kTableKey);
  char value[kTableValueSize];
  int length = kTableValueSize;
  EXPECT_EQ(VIMXSetInaccessibleException::kStatus, vimStatusOf([&] {
              KVL_KeyAssociation::getAliasedValue(mCluster.xsystem(), kTableKey, value, &length, nullptr);
            }));
}

// A key no alias clip can hold is refused before the cluster hears of it,
// whatever the pools: also one whose descriptor fits the default pool's
// template but not a named pool's, which once deleted in the first pool
// and then stopped.
TEST_F(AliasTableTest, DeletingRefusesAKeyNoAliasClipCanHoldBeforeAnyTraffic) {
  const std::string full(kTableValueSize, 'F');
  const std::string fitsTheDefaultPoolOnly(KVL_KeyAssociation::sMAX_BUFFER - KVL_KeyAssociation::sGDFTemplateLen -
                                               static_cast<int>(std::strlen(KVL_KeyAssociation::sAssociationTableName)) - 1,
                                           'K');
  const struct {
    const char* name;
    const char* key;
    const char* message;
  } cases[] = {
      {"no key", nullptr, "KVL_KeyAssociation::deleteAliases - Key is NULL"},
      {"a key of 512", full.c_str(), "KVL_KeyAssociation::deleteAliases - Key size too long"},
      {"a key only the default pool's descriptor holds", fitsTheDefaultPoolOnly.c_str(),
       "KVL_KeyAssociation::deleteAliases - Key size too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t packets = mCluster.cluster().received().size();
    try {
      KVL_KeyAssociation::deleteAliases(mCluster.xsystem(), c.key);
      ADD_FAILURE() << "accepted";
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(VIMInvalidParamException::kStatus, e.getStatus());
      EXPECT_STREQ(c.message, e.getMessage());
    }
    EXPECT_EQ(packets, mCluster.cluster().received().size());
  }
}

// A write the cluster refuses because the alias clip's mutable items
// changed meanwhile (another process adding to it) is tried again on the
// clip read afresh, a bounded number of times; the refusal passes on after
// the last.
TEST_F(AliasTableTest, AConcurrentChangeIsReadAgainAndRetriedABoundedNumberOfTimes) {
  const int kMetadataConcurrencyStatus = 39;
  const int kWriteAttempts = 4;
  const std::string id = tableAliasID(kTableWritePool, kTableKey);
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X1");
  // Another process adds its association just before this write reaches
  // the cluster, which refuses the write once.
  const std::string second = std::string(kTableXUIDItem) + "1";
  const std::string secondValue = std::string(kTableClipIDItem) + "1";
  mCluster.cluster().addRule(
      testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
          .answer([&](const testcluster::RecordedPacket&) {
            const testcluster::WirePacket other{
                testcluster::textArrayField(testcluster::kFieldExportSetNames, {second, secondValue}),
                testcluster::textArrayField(testcluster::kFieldExportSetValues, {kTableKey, "XO"})};
            EXPECT_TRUE(testcluster::applyChangeableItems(mCluster.cluster().engine(), id, other, 1).has_value());
            return testcluster::Reply::status(kMetadataConcurrencyStatus);
          }));
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X2");
  const std::map<std::string, std::string> three = {
      {kTableXUIDItem, kTableKey},  {kTableClipIDItem, "X1"},
      {second, kTableKey},          {secondValue, "XO"},
      {kTableXUIDItem + std::string("2"), kTableKey}, {kTableClipIDItem + std::string("2"), "X2"}};
  EXPECT_EQ(three, mCluster.items(id)) << "the retry counted the other process's association";

  mCluster.cluster().addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadExport)
                                 .times(kWriteAttempts)
                                 .reply(testcluster::Reply::status(kMetadataConcurrencyStatus)));
  EXPECT_EQ(VIMMutableMetadataConcurrencyException::kStatus,
            vimStatusOf([&] { KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X3"); }));
  EXPECT_EQ(three, mCluster.items(id)) << "nothing written";
  KVL_KeyAssociation::createAlias(mCluster.xsystem(), kTableKey, "X3");
  EXPECT_EQ("X3", mCluster.lookup(kTableKey)) << "the rule used up: the next creation writes";
}

}  // namespace
