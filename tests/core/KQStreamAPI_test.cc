/*
 * Tests the flat stream and logging-state functions. Null arguments are either ignored quietly or
 * refused as a wrong reference. Buffer streams write into and read from the caller's memory, and a
 * stream array is read from references. Log-state options are kept within their bounds, a state is
 * saved and reopened, and a logged message reaches a registered callback. Each failure is observed
 * as a code, message and trace through failureOf and lastError.
 */
#include "KQStreamAPI.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "APITestSupport.h"
#include "KQBasicGenericStream.h"
#include "KQLoggingState.h"
#include "KQRefPointer.h"
#include "TestFiles.h"

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;

namespace {

// The type given to KQRefPointer::PointerToRef when stream pointers become the references a stream
// array takes.
const unsigned char kStreamType = 6;

// Everything an input stream delivers.
std::string readAll(KQBasicGenericStream* stream) {
  std::string data;
  for (;;) {
    // Each PrepareBuffer is paired with a Complete, and a transfer length of zero or less ends the
    // loop. For example, "hello" read from a 5-byte input arrives before the empty transfer that
    // stops it.
    KQStreamInfo* info = _KQStream_PrepareBuffer(stream);
    if (info->mTransferLen <= 0) {
      // The last, empty transfer is completed too, so no prepared buffer is left open.
      _KQStream_Complete(stream);
      break;
    }
    data.append(info->mBuffer, static_cast<size_t>(info->mTransferLen));
    _KQStream_Complete(stream);
  }
  return data;
}

// _KQStream_CreateStreamArray over references given as arguments.
KQBasicGenericStream* arrayOf(int count, ...) {
  // The va_list goes to _KQStream_CreateStreamArray as it is, and va_end runs on both the
  // returning and the throwing path.
  va_list references;
  va_start(references, count);
  KQBasicGenericStream* array = nullptr;
  try {
    array = _KQStream_CreateStreamArray(count, references);
  } catch (...) {
    va_end(references);
    throw;
  }
  va_end(references);
  return array;
}

TEST(KQStreamAPITest, NullStreamsAreNothingToDoOrTheWrongReference) {
  char data[] = "x";
  // The failure expected from calls that need a stream: code -10019 with this message and no
  // trace.
  const Failure wrongReference{-10019, "Stream reference is NULL", ""};
  struct Case {
    const char* name;
    std::function<void()> call;
    Failure failure;
  } cases[] = {
      {"Close", [] { _KQStream_Close(nullptr); }, {}},
      {"ResetStream", [] { _KQStream_ResetStream(nullptr); }, {}},
      {"GetInfo", [] { EXPECT_EQ(nullptr, _KQStream_GetInfo(nullptr)); }, {}},
      {"WriteStream", [&] { EXPECT_EQ(0, _KQStream_WriteStream(nullptr, data, 1)); }, {}},
      {"SetMark", [] { _KQStream_SetMark(nullptr); }, wrongReference},
      {"ResetMark", [] { _KQStream_ResetMark(nullptr); }, wrongReference},
      {"PrepareBuffer", [] { _KQStream_PrepareBuffer(nullptr); }, wrongReference},
      {"Complete", [] { _KQStream_Complete(nullptr); }, wrongReference},
  };
  for (const Case& c : cases) {
    // A known last error is set before each call. A call that fails must leave it unchanged, and a
    // call that does nothing must clear it to the empty Failure.
    apitest::setSomeLastError();
    Failure before = lastError();
    EXPECT_EQ(c.failure, failureOf(c.call)) << c.name;
    // For rows with no expected failure (code 0), the last error must be cleared; for the others
    // it must still equal the one set before the call.
    EXPECT_EQ(c.failure.code == 0 ? Failure() : before, lastError()) << c.name;
  }
}

TEST(KQStreamAPITest, BufferStreamsWriteAndReadTheCallersMemory) {
  char out[16] = {};
  // The writer fills the caller's 16 bytes. Writing 5 bytes reports 5, and writing from a null
  // pointer reports 0.
  KQBasicGenericStream* writer = _KQStream_CreateBufferForOutput(out, sizeof out);
  char data[] = "hello";
  EXPECT_EQ(5, _KQStream_WriteStream(writer, data, 5));
  EXPECT_EQ(0, _KQStream_WriteStream(writer, nullptr, 5));
  _KQStream_Close(writer);
  // out was zeroed, so after the 5 written bytes it holds a terminated "hello".
  EXPECT_STREQ("hello", out);

  KQBasicGenericStream* reader = _KQStream_CreateBufferForInput(out, 5);
  // The mark is set at position 0 before reading, so ResetMark rewinds to the start and the second
  // read delivers the same five bytes.
  _KQStream_SetMark(reader);
  EXPECT_EQ("hello", readAll(reader));
  _KQStream_ResetMark(reader);
  EXPECT_EQ("hello", readAll(reader));
  // ResetStream returns the position to 0, which GetInfo reports.
  _KQStream_ResetStream(reader);
  EXPECT_EQ(0, _KQStream_GetInfo(reader)->mStreamPos);
  _KQStream_Close(reader);
}

TEST(KQStreamAPITest, StreamArrayReadsItsStreamsInTurn) {
  char first[] = "ab";
  char second[] = "cd";
  KQBasicGenericStream* a = _KQStream_CreateBufferForInput(first, 2);
  KQBasicGenericStream* b = _KQStream_CreateBufferForInput(second, 2);
  // The array takes references rather than pointers. It reads a's "ab" and then b's "cd".
  KQLong refA = KQRefPointer::PointerToRef(a, kStreamType);
  KQLong refB = KQRefPointer::PointerToRef(b, kStreamType);

  KQBasicGenericStream* array = arrayOf(2, refA, refB);
  EXPECT_EQ("abcd", readAll(array));
  _KQStream_Close(array);

  KQBasicGenericStream* empty = arrayOf(0);
  EXPECT_EQ("", readAll(empty));
  _KQStream_Close(empty);

  // A zero reference among the arguments fails as a wrong reference, and a count of -1 is refused
  // as invalid.
  EXPECT_EQ(-10019, failureOf([&] { arrayOf(2, refA, static_cast<KQLong>(0)); }).code);
  EXPECT_EQ((Failure{-10006, "Stream count is invalid", ""}), failureOf([&] { arrayOf(-1, refA); }));
  // a and b are closed here, after the arrays built over them were closed.
  _KQStream_Close(a);
  _KQStream_Close(b);
}

TEST(KQStreamAPITest, LogStateRecordsItsOptionsWithinTheirBounds) {
  KQLoggingState* state = _KQLogging_CreateLogState();
  char path[] = "/tmp/kq-api.log";
  _KQLogState_SetLogPath(state, path);
  _KQLogState_SetLogLevel(state, KQ_LOG_LEVEL_DBG1);
  _KQLogState_SetLogFilter(state, 0x8);
  _KQLogState_SetLogFormat(state, KQ_LOG_FORMAT_TAB);
  _KQLogState_SetDisableCallback(state, 1);
  // Setting append mode after keep-existing leaves keep-existing at 0, as the getter below shows.
  state->setKeepExisting(1);
  _KQLogState_SetAppendMode(state, 1);
  EXPECT_STREQ(path, _KQLogState_GetLogPath(state));
  EXPECT_EQ(KQ_LOG_LEVEL_DBG1, _KQLogState_GetLogLevel(state));
  EXPECT_EQ(0x8, _KQLogState_GetLogFilter(state));
  EXPECT_EQ(KQ_LOG_FORMAT_TAB, _KQLogState_GetLogFormat(state));
  EXPECT_EQ(1, _KQLogState_GetDisableCallback(state));
  EXPECT_EQ(1, _KQLogState_GetAppendMode(state));
  EXPECT_EQ(0, state->getKeepExisting());

  struct Case {
    std::function<void()> call;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {[&] { _KQLogState_SetPollInterval(state, -1); }, nullptr},
      {[&] { _KQLogState_SetPollInterval(state, 0); }, nullptr},
      {[&] { _KQLogState_SetPollInterval(state, -2); }, "Invalid poll interval specified"},
      {[&] { _KQLogState_SetMaxOverflows(state, 1); }, nullptr},
      {[&] { _KQLogState_SetMaxOverflows(state, 0); }, "KQLogState_SetMaxOverflows: inMaxOverflows <= 0"},
      {[&] { _KQLogState_SetMaxLogSize(state, -1); }, nullptr},
      {[&] { _KQLogState_SetMaxLogSize(state, 1); }, nullptr},
      {[&] { _KQLogState_SetMaxLogSize(state, 0); }, "KQLogState_SetMaxLogSize: inMaxSizeInKb <= 0"},
      {[&] { _KQLogState_SetMaxLogSize(state, -2); }, "KQLogState_SetMaxLogSize: inMaxSizeInKb <= 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refusal == nullptr ? Failure() : (Failure{-10006, c.refusal, ""}), failureOf(c.call))
        << (c.refusal != nullptr ? c.refusal : "accepted");
  }
  // Refused calls leave the last accepted values in place: poll 0, overflows 1, size 1.
  EXPECT_EQ(0, _KQLogState_GetPollInterval(state));
  EXPECT_EQ(1, _KQLogState_GetMaxOverflows(state));
  EXPECT_EQ(1, _KQLogState_GetMaxLogSize(state));
  _KQLogState_Delete(state);
  // Deleting a null state is accepted quietly.
  _KQLogState_Delete(nullptr);
}

TEST(KQStreamAPITest, NullLogStateIsTheWrongReference) {
  char path[] = "x";
  const std::function<void()> calls[] = {
      [] { _KQLogging_Start(nullptr); },
      [&] { _KQLogState_Save(nullptr, path); },
      [] { _KQLogState_GetLogPath(nullptr); },
      [] { _KQLogState_GetMaxLogSize(nullptr); },
      [] { _KQLogState_SetPollInterval(nullptr, -2); },
      [] { _KQLogState_SetLogLevel(nullptr, KQ_LOG_LEVEL_LOG); },
  };
  for (const auto& call : calls) {
    // Every call, getter or setter, fails the same way on a null state, with no trace.
    EXPECT_EQ((Failure{-10019, "KQLogState reference is NULL", ""}), failureOf(call));
  }
}

TEST(KQStreamAPITest, SavedLogStateOpensAgain) {
  testsupport::TempDir dir;
  std::string file = dir.path("state.cfg");
  // The path is copied into a NUL-terminated char vector because Save and OpenLogState take a
  // non-const char pointer.
  std::vector<char> path(file.begin(), file.end());
  path.push_back(0);
  char logPath[] = "/tmp/kq-saved.log";
  KQLoggingState* state = _KQLogging_CreateLogState();
  _KQLogState_SetLogPath(state, logPath);
  _KQLogState_SetLogLevel(state, KQ_LOG_LEVEL_WARN);
  _KQLogState_Save(state, path.data());
  // The state is deleted before reopening, so the values checked below can only come from the
  // saved file.
  _KQLogState_Delete(state);

  KQLoggingState* opened = _KQLogging_OpenLogState(path.data());
  EXPECT_STREQ(logPath, _KQLogState_GetLogPath(opened));
  EXPECT_EQ(KQ_LOG_LEVEL_WARN, _KQLogState_GetLogLevel(opened));
  _KQLogState_Delete(opened);

  char missing[] = "/nonexistent/state.cfg";
  // A file that cannot be opened fails with some nonzero code; the exact code is not pinned.
  EXPECT_NE(0, failureOf([&] { _KQLogging_OpenLogState(missing); }).code);
}

// A global store is needed because the callback is a plain function with no user data.
std::vector<std::string> gMessages;

int keepMessage(char* text) {
  gMessages.push_back(text);
  return 0;
}

TEST(KQStreamAPITest, ApplicationMessagesReachTheCallback) {
  gMessages.clear();
  KQLoggingState* state = _KQLogging_CreateLogState();
  // The most verbose level and every filter let a WARN message through. The poll interval of -1 is
  // one of the values accepted above.
  _KQLogState_SetLogLevel(state, KQ_LOG_LEVEL_DBG_PLUS);
  _KQLogState_SetLogFilter(state, static_cast<int>(KQLogging::ALL));
  _KQLogState_SetPollInterval(state, -1);
  _KQLogging_RegisterCallback(keepMessage);
  _KQLogging_Start(state);
  _KQLogging_Log(KQ_LOG_LEVEL_WARN, "disk 90% full");
  _KQLogging_Stop();
  // The callback is unregistered so later tests cannot reach gMessages.
  _KQLogging_RegisterCallback(nullptr);
  _KQLogState_Delete(state);
  // Exactly one message is expected, and its '%' arrives as written.
  EXPECT_EQ(std::vector<std::string>{"disk 90% full"}, gMessages);
}

}  // namespace
