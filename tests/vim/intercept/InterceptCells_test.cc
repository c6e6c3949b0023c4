// The entry cells of the router with the full stand-in loaded: each entry is
// looked up once, under its own name, and stays found.
#include <gtest/gtest.h>

#include <string>

#include "InterceptStandIn.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "VIM_Intercept_Router.h"

namespace {

using CellRouter = VIM_Intercept_Router;

class InterceptCellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interceptFreshlyLoadedFrom(KQTEST_INTERCEPT_FULL));
    ASSERT_TRUE(standIn.ready());
    standIn.resetCounts();
  }

  InterceptStandIn standIn{KQTEST_INTERCEPT_FULL};
};

TEST_F(InterceptCellsTest, AFoundEntryIsLookedUpOnceAndStaysFound) {
  const VIM_RoutedIndex op = VIM_RoutedIndex::KQQueryExpression_Create;
  EXPECT_EQ(CellRouter::EntryState::kUnresolved, CellRouter::entryState(op));
  const long long before = CellRouter::lookupCount();
  constexpr int kCalls = 3;
  for (int i = 0; i < kCalls; ++i) {
    CellRouter::KQQueryExpression_Close(CellRouter::KQQueryExpression_Create());
    EXPECT_EQ(CellRouter::EntryState::kFound, CellRouter::entryState(op));
  }
  EXPECT_EQ(kCalls, standIn.calls("_IKQQueryExpression_Create"));
  EXPECT_EQ(kCalls, standIn.calls("_IKQQueryExpression_Close"));
  EXPECT_EQ(before + 2, CellRouter::lookupCount()) << "one look-up per entry, not per call";
}

// The application registration goes to "_IKQPool_RegisterApplication" (which
// forwards to the core's Latin-1 registration); the router's own
// _KQPool_RegisterApplication to "_I_KQPool_RegisterApplication" (the core's
// UTF-8 one). The registered name shows which core function each reached.
TEST_F(InterceptCellsTest, TheRegistrationsReachTheirEntriesUnderTheirOwnNames) {
  const char* utf8Name = "caf\xc3\xa9";
  KQStringBuffer registered;

  CellRouter::_KQPool_RegisterApplication(utf8Name, "1");
  EXPECT_EQ(1, standIn.calls("_I_KQPool_RegisterApplication"));
  EXPECT_EQ(0, standIn.calls("_IKQPool_RegisterApplication"));
  KQCore::GetApplicationName(registered);
  EXPECT_STREQ(utf8Name, registered.toStringConst());

  CellRouter::KQPool_RegisterApplication(utf8Name, "2");
  EXPECT_EQ(1, standIn.calls("_IKQPool_RegisterApplication"));
  EXPECT_EQ(1, standIn.calls("_I_KQPool_RegisterApplication")) << "no fall-back when the entry is found";
  KQCore::GetApplicationName(registered);
  EXPECT_STREQ("caf\xc3\x83\xc2\xa9", registered.toStringConst()) << "read as Latin-1 by the core";
  EXPECT_EQ(CellRouter::EntryState::kFound, CellRouter::entryState(VIM_RoutedIndex::KQPool_RegisterApplication));
}

TEST_F(InterceptCellsTest, TheCapabilityHelperIsLookedUpWithoutTheLeadingUnderscore) {
  char value[64] = {};
  int length = sizeof value;
  try {
    CellRouter::KQPool_GetCapabilityHelper(nullptr, "name", "attribute", sizeof value, value, &length,
                                           KQ_RETURN_UTF8);
  } catch (const KQException&) {
    // The core refuses the missing pool; the entry was called all the same.
  }
  EXPECT_EQ(1, standIn.calls("I_KQPool_GetCapabilityHelper"));
  EXPECT_EQ(-1, standIn.calls("_IKQPool_GetCapabilityHelper")) << "no entry of that name";
  EXPECT_EQ(CellRouter::EntryState::kFound, CellRouter::entryState(VIM_RoutedIndex::KQPool_GetCapabilityHelper));
}

}  // namespace
