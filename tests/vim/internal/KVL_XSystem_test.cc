// The XSystem object: its close with and without open children, abandon,
// error tokens, and the operations that are not built yet.
#include "KVL_XSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeIndirectionTarget.h"
#include "VIM_Exceptions.h"
#include "VIM_HandleRegistry.h"

namespace {

int xsystemStatusOf(const std::function<void()>& call) {
  try {
    call();
    return 0;
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
}

// An XSystem registered in a registry of the test's own, as the exported
// functions hold it.
class XSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    mXSystem = new KVL_XSystem();
    mHandle = VIM_HandleRegistry::toHandle(static_cast<VIM_Interface*>(mXSystem));
    mRegistry.add(mXSystem, mHandle);
    mIndirection = mXSystem->getIndirection();
  }
  void TearDown() override {
    if (mRegistry.contains(mHandle)) {
      mXSystem->retire();
    }
  }

  // Whether the XSystem object is gone: out of the registry, and its
  // indirection ended with it.
  bool gone() { return !mRegistry.contains(mHandle) && mIndirection.expired(); }

  // An XSet as open-handle tracking sees one, counted on the XSystem.
  FakeIndirectionTarget* openXSet(const char* label) {
    return FakeIndirectionTarget::open(FakeIndirectionTarget::kXSet, label, mXSystem->getIndirection(), mLedger);
  }

  VIM_HandleRegistry mRegistry;
  KVL_XSystem* mXSystem = nullptr;
  int64_t mHandle = 0;
  std::weak_ptr<KVL_IndirectionObject> mIndirection;
  FakeTargetLedger mLedger;
};

TEST_F(XSystemTest, IsTheRootOfItsTree) {
  EXPECT_EQ(1, mXSystem->getType());
  EXPECT_STREQ("KVL_XSystem", mXSystem->getTypeString());
  EXPECT_EQ(nullptr, mXSystem->getIndirection()->getParentIndirection());
  EXPECT_EQ(1, mXSystem->getIndirection()->getType());
}

TEST_F(XSystemTest, CloseWithoutChildrenEndsItAtOnce) {
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_TRUE(gone());
}

TEST_F(XSystemTest, AnOpenXSetHoldsBackTheCloseUntilItCloses) {
  FakeIndirectionTarget* xset = openXSet("xset");
  EXPECT_EQ(1034, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_FALSE(gone());
  EXPECT_EQ(1, mXSystem->getIndirection()->getXSetInstanceCount());

  xset->close();
  EXPECT_EQ(0, mXSystem->getIndirection()->getXSetInstanceCount());
  EXPECT_FALSE(gone());
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  EXPECT_TRUE(gone());
}

TEST_F(XSystemTest, AfterAbandonTheCloseIsAcceptedAndTheLastChildEndsIt) {
  FakeIndirectionTarget* first = openXSet("first");
  FakeIndirectionTarget* second = openXSet("second");
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->abandon(); }));
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->close(); }));
  // Closed but still reachable by its children, and by its handle.
  EXPECT_FALSE(gone());
  first->close();
  EXPECT_FALSE(gone());
  second->close();
  EXPECT_TRUE(gone());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), mLedger.destroyed());
}

// Abandoned is not corrupted: the check raises 1019 then, and the state
// says not corrupted.
TEST_F(XSystemTest, AnAbandonedXSystemIsNotCorrupted) {
  EXPECT_FALSE(mXSystem->isCorrupted());
  EXPECT_EQ(0, xsystemStatusOf([&] { mXSystem->abandon(); }));
  EXPECT_EQ(1019, xsystemStatusOf([&] { mXSystem->assertNotCorrupted(); }));
  EXPECT_FALSE(mXSystem->isCorrupted());
}

TEST_F(XSystemTest, ErrorTokensComeFromTheTokenTable) {
  const struct {
    int status;
    const char* token;
    bool known;
  } rows[] = {
      {1005, "kvlorvala/XAM_INVALID_HANDLE", true},
      {0, "kvlorvala/OK", true},
      {-10166, "kvlorvala/KQ_METADATA_CONCURRENCY_ERR", true},
      {42, "kvlorvala/unknown error", false},
  };
  for (const auto& row : rows) {
    char token[VIM_Interface::kTextSize] = "untouched";
    EXPECT_EQ(row.known, mXSystem->getErrorToken(row.status, token)) << row.status;
    EXPECT_STREQ(row.token, token) << row.status;
  }
}

TEST_F(XSystemTest, OperationsNotBuiltYetAnswerInvalidHandle) {
  int64_t out = 5;
  const struct {
    const char* what;
    std::function<void()> call;
  } rows[] = {
      {"createXSet", [&] { mXSystem->createXSet("unrestricted", &out); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(1005, xsystemStatusOf(row.call)) << row.what;
  }
  EXPECT_EQ(5, out);
  EXPECT_FALSE(gone());
}

}  // namespace
