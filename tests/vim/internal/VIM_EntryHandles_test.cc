// The exported functions check every handle: a handle of 0, of a closed
// object or of another family answers 1005 and changes nothing, except the
// close and iterator functions, which answer 0 for handle 0.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "LogCapture.h"
#include "VIM_API.h"

namespace {

// Outputs a call may be handed; each starts as a sentinel.
struct EntryOutputs {
  // untouched() compares every field with these starting values, so any output a refused call
  // wrote shows up.
  int64_t number = 77;
  unsigned char flag = 9;
  double real = 2.5;
  int status = 99;
  // Text outputs (strings, read bytes, iterator names) land in text and XUID outputs in xuid. Both
  // start as "untouched" so strcmp can spot a write.
  char text[512] = "untouched";
  char xuid[80] = "untouched";

  // True only if all six fields still hold their starting values. A call that wrote even one
  // output before answering makes it false.
  bool untouched() const {
    return number == 77 && flag == 9 && real == 2.5 && status == 99 && std::strcmp(text, "untouched") == 0 &&
           std::strcmp(xuid, "untouched") == 0;
  }
};

// Does nothing. It is passed where a call takes a callback, since these tests look only at the
// status and the outputs.
void entryNoCallback(int64_t) {}

struct EntryCall {
  const char* name;
  // Takes the handle under test and the outputs to write into, and returns the call's status.
  std::function<int(int64_t, EntryOutputs&)> call;
};

// A sample of every family and every shape of call, each given a handle.
const EntryCall kHandleCalls[] = {
    {"VIM_XSystem_Abandon", [](int64_t h, EntryOutputs&) { return VIM_XSystem_Abandon(h); }},
    {"VIM_XSystem_Connect", [](int64_t h, EntryOutputs&) { return VIM_XSystem_Connect(h, "snia-xam://x"); }},
    {"VIM_XSystem_CopyXSet",
     [](int64_t h, EntryOutputs& o) { return VIM_XSystem_CopyXSet(h, "xuid", "readonly", &o.number); }},
    {"VIM_XSystem_DeleteXSet", [](int64_t h, EntryOutputs&) { return VIM_XSystem_DeleteXSet(h, "xuid"); }},
    {"VIM_XSystem_GetInt", [](int64_t h, EntryOutputs& o) { return VIM_XSystem_GetInt(h, "n", &o.number); }},
    {"VIM_XSystem_GetBoolean", [](int64_t h, EntryOutputs& o) { return VIM_XSystem_GetBoolean(h, "n", &o.flag); }},
    {"VIM_XSystem_GetString", [](int64_t h, EntryOutputs& o) { return VIM_XSystem_GetString(h, "n", o.text); }},
    {"VIM_XSystem_Authenticate",
     [](int64_t h, EntryOutputs& o) { return VIM_XSystem_Authenticate(h, "in", 2, &o.number); }},
    {"VIM_XSystem_ContainsField",
     [](int64_t h, EntryOutputs& o) { return VIM_XSystem_ContainsField(h, "n", &o.flag); }},
    {"VIM_XSystem_AsyncOpenXSet",
     [](int64_t h, EntryOutputs& o) {
       // The mode, the 1 and the callback are only well-formed arguments. With the handles used
       // here, the expected 1005 comes from the handle alone.
       return VIM_XSystem_AsyncOpenXSet(h, "xuid", "readonly", 1, entryNoCallback, &o.number);
     }},
    {"VIM_XSet_Commit", [](int64_t h, EntryOutputs& o) { return VIM_XSet_Commit(h, o.xuid); }},
    {"VIM_XSet_ResetAccessFields", [](int64_t h, EntryOutputs&) { return VIM_XSet_ResetAccessFields(h); }},
    {"VIM_XSet_ContainsField", [](int64_t h, EntryOutputs& o) { return VIM_XSet_ContainsField(h, "n", &o.flag); }},
    {"VIM_XSet_GetDouble", [](int64_t h, EntryOutputs& o) { return VIM_XSet_GetDouble(h, "n", &o.real); }},
    {"VIM_XStream_Seek", [](int64_t h, EntryOutputs&) { return VIM_XStream_Seek(h, 0, 0); }},
    {"VIM_XStream_Read", [](int64_t h, EntryOutputs& o) { return VIM_XStream_Read(h, o.text, 4, &o.number); }},
    {"VIM_XAsync_GetStatus", [](int64_t h, EntryOutputs& o) { return VIM_XAsync_GetStatus(h, &o.status); }},
    {"VIM_XAsync_GetXUID", [](int64_t h, EntryOutputs& o) { return VIM_XAsync_GetXUID(h, o.xuid); }},
};

// The functions that answer 0 for handle 0 without touching their outputs.
const EntryCall kZeroTolerantCalls[] = {
    {"VIM_XSystem_Close", [](int64_t h, EntryOutputs&) { return VIM_XSystem_Close(h); }},
    {"VIM_XSet_Close", [](int64_t h, EntryOutputs&) { return VIM_XSet_Close(h); }},
    {"VIM_XStream_Close", [](int64_t h, EntryOutputs&) { return VIM_XStream_Close(h); }},
    {"VIM_XAsync_Close", [](int64_t h, EntryOutputs&) { return VIM_XAsync_Close(h); }},
    {"VIM_XIterator_Close", [](int64_t h, EntryOutputs&) { return VIM_XIterator_Close(h); }},
    {"VIM_XIterator_Next", [](int64_t h, EntryOutputs& o) { return VIM_XIterator_Next(h, o.text); }},
    {"VIM_XIterator_HasNext", [](int64_t h, EntryOutputs& o) { return VIM_XIterator_HasNext(h, &o.flag); }},
};

// Makes a fresh XSystem and records a failure, without stopping the test, if creation failed or
// gave handle 0. The caller must close it.
int64_t entryNewXSystem() {
  int64_t handle = 0;
  EXPECT_EQ(0, VIM_CreateXSystem(&handle));
  EXPECT_NE(0, handle);
  return handle;
}

TEST(VIMEntryHandlesTest, ZeroClosedAndUnknownHandlesAnswerInvalidHandle) {
  // Closed at once, so its handle is one that really was handed out but is no longer live.
  const int64_t closed = entryNewXSystem();
  ASSERT_EQ(0, VIM_XSystem_Close(closed));
  // The address of this local gives a nonzero handle that no family handed out.
  int local = 0;
  const struct {
    const char* what;
    int64_t handle;
  } handles[] = {
      {"zero", 0},
      {"a closed XSystem", closed},
      {"an address nobody handed out", static_cast<int64_t>(reinterpret_cast<intptr_t>(&local))},
  };
  for (const auto& handle : handles) {
    for (const EntryCall& row : kHandleCalls) {
      EntryOutputs out;
      // Every call must refuse with 1005 whatever its shape, and the next check confirms it wrote
      // none of its outputs first.
      EXPECT_EQ(1005, row.call(handle.handle, out)) << row.name << " with " << handle.what;
      EXPECT_TRUE(out.untouched()) << row.name << " with " << handle.what;
    }
  }
  // Closing an already closed XSystem is refused too, so a close cannot be repeated.
  EXPECT_EQ(1005, VIM_XSystem_Close(closed));
}

TEST(VIMEntryHandlesTest, AnXSystemHandleIsRefusedByEveryOtherFamily) {
  const int64_t xsystem = entryNewXSystem();
  // The close and iterator calls are included because they tolerate only handle 0. A live handle
  // of the wrong family is still refused.
  const EntryCall others[] = {
      {"VIM_XSet_Close", [](int64_t h, EntryOutputs&) { return VIM_XSet_Close(h); }},
      {"VIM_XSet_Abandon", [](int64_t h, EntryOutputs&) { return VIM_XSet_Abandon(h); }},
      {"VIM_XSet_Commit", [](int64_t h, EntryOutputs& o) { return VIM_XSet_Commit(h, o.xuid); }},
      {"VIM_XSet_ResetAccessFields", [](int64_t h, EntryOutputs&) { return VIM_XSet_ResetAccessFields(h); }},
      {"VIM_XStream_Close", [](int64_t h, EntryOutputs&) { return VIM_XStream_Close(h); }},
      {"VIM_XIterator_Close", [](int64_t h, EntryOutputs&) { return VIM_XIterator_Close(h); }},
      {"VIM_XIterator_Next", [](int64_t h, EntryOutputs& o) { return VIM_XIterator_Next(h, o.text); }},
      {"VIM_XAsync_Close", [](int64_t h, EntryOutputs&) { return VIM_XAsync_Close(h); }},
      {"VIM_XAsync_Halt", [](int64_t h, EntryOutputs&) { return VIM_XAsync_Halt(h); }},
  };
  for (const EntryCall& row : others) {
    EntryOutputs out;
    EXPECT_EQ(1005, row.call(xsystem, out)) << row.name;
    EXPECT_TRUE(out.untouched()) << row.name;
  }
  // None of them closed or otherwise touched the XSystem.
  EXPECT_EQ(0, VIM_XSystem_Abandon(xsystem));
  EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
}

TEST(VIMEntryHandlesTest, ZeroHandleClosesAndIteratorCallsAnswerZeroAfterTheirLine) {
  for (const EntryCall& row : kZeroTolerantCalls) {
    // A new capture for each row, so the count below covers only this call's entry line.
    LogCapture api(KQLogging::LEVEL_LOG, KQLogging::API);
    EntryOutputs out;
    EXPECT_EQ(0, row.call(0, out)) << row.name;
    api.stop();
    EXPECT_TRUE(out.untouched()) << row.name;
    // Exactly one API line names the function: the entry line is written even though the call does
    // nothing for handle 0.
    EXPECT_EQ(1u, api.startingWith(std::string("[VIM API] ") + row.name).size()) << row.name;
  }
}

TEST(VIMEntryHandlesTest, LiveXSystemAnswersItsBuiltOperationsAndOutputsStayOnFailure) {
  const int64_t xsystem = entryNewXSystem();
  EntryOutputs out;
  // A fresh XSystem has no field "n", so the getters answer 1013, the status of
  // VIMFieldNotFoundException.
  EXPECT_EQ(1013, VIM_XSystem_GetInt(xsystem, "n", &out.number));
  EXPECT_EQ(1013, VIM_XSystem_GetXUID(xsystem, "n", out.xuid));
  // A 512-character prefix is refused as an invalid parameter (1003), and no iterator handle is
  // written.
  EXPECT_EQ(1003, VIM_XSystem_OpenFieldIterator(xsystem, std::string(512, 'p').c_str(), &out.number));
  // An XSet needs the pool of a connected XSystem.
  EXPECT_EQ(1026, VIM_XSystem_CreateXSet(xsystem, "unrestricted", &out.number));
  // Checked once after all four calls: none of them wrote an output while failing.
  EXPECT_TRUE(out.untouched());
  EXPECT_EQ(0, VIM_XSystem_Abandon(xsystem));
  EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
}

TEST(VIMEntryHandlesTest, ConnectLogsItsFailure) {
  const int64_t xsystem = entryNewXSystem();
  LogCapture app(KQLogging::LEVEL_ERROR, KQLogging::APP);
  // A 512-character address is refused with 1003, and the refusal also leaves exactly one error
  // line under APP.
  EXPECT_EQ(1003, VIM_XSystem_Connect(xsystem, std::string(512, 'c').c_str()));
  app.stop();
  EXPECT_EQ(1u, app.startingWith("[VIM API] Failed to connect to cluster!").size());
  EXPECT_EQ(0, VIM_XSystem_Close(xsystem));
}

TEST(VIMEntryHandlesTest, ErrorTokensIgnoreTheHandleAndLogNothing) {
  const struct {
    int64_t handle;
    int status;
    // The function's own return value: 1 for the statuses it names here, and 0 when it writes the
    // unknown-error text.
    int answer;
    const char* token;
  } rows[] = {
      {0, 1005, 1, "kvlorvala/XAM_INVALID_HANDLE"},
      {-1, 1047, 1, "kvlorvala/XAM_XASYNC_HALTED"},
      {12345, 42, 0, "kvlorvala/unknown error"},
  };
  for (const auto& row : rows) {
    // Captures every level and category, because the function must log nothing at all, not even an
    // entry line.
    LogCapture all;
    char token[512] = "untouched";
    EXPECT_EQ(row.answer, VIM_XSystem_GetErrorToken(row.handle, row.status, token)) << row.status;
    all.stop();
    EXPECT_STREQ(row.token, token) << row.status;
    EXPECT_TRUE(all.all().empty()) << row.status;
  }
}

TEST(VIMEntryHandlesTest, IsCompleteLogsOnlyWhileTheFlagIsSetAndABadHandleLeavesTheFlag) {
  // vLogAsyncIsComplete is process-wide, so it is saved here and restored at the end for the tests
  // that follow.
  const unsigned char before = vLogAsyncIsComplete;
  for (unsigned char flag : {static_cast<unsigned char>(1), static_cast<unsigned char>(0)}) {
    vLogAsyncIsComplete = flag;
    LogCapture api(KQLogging::LEVEL_LOG, KQLogging::API);
    unsigned char result = 9;
    EXPECT_EQ(1005, VIM_XAsync_IsComplete(0, &result));
    api.stop();
    // The flag is also the expected count: one entry line when it is 1, none when it is 0.
    EXPECT_EQ(flag, api.startingWith("[VIM API] VIM_XAsync_IsComplete").size());
    // The refused call leaves the flag as it was, and the next check shows it did not write
    // result.
    EXPECT_EQ(flag, vLogAsyncIsComplete);
    EXPECT_EQ(9, result);
  }
  vLogAsyncIsComplete = before;
}

}  // namespace
