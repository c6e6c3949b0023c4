/*
 * Checks the helpers the flat functions wrap around their work: copying text into a caller's
 * buffer with the length in the caller's units, argument checks that throw with fixed codes and
 * messages, and wrappers that differ in whether a failure gains a trace line, is logged, is stored
 * as the last error, is rethrown or is dropped. failureOf runs a lambda and yields the thrown
 * failure's code, message and trace, with Failure() meaning none; lastError reads the stored one.
 */
#include "KQAPIFrame.h"

#include <gtest/gtest.h>

#include <string.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "APITestSupport.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;

namespace {

// Buffer size for the ordinary cases; no text here reaches its last byte, so that byte shows no
// write went past the text.
const int kFilled = 16;

struct TextOutCase {
  const char* text;
  int size;
  int type;
  const char* delivered;  // what the buffer holds afterwards
  int length;             // *ioLen afterwards
};

TEST(KQAPIFrameTest, DeliversTextInBytesAndReportsItsLengthInTheCallersUnits) {
  const char* euro = "ab\xE2\x82\xAC";      // two letters and the euro sign
  const char* smiley = "\xF0\x9F\x98\x80";  // U+1F600
  const char* beyond = "\xF0\x90\x80\x80";  // U+10000, low 16 bits zero
  // The reported length counts the terminator in the chosen unit: the euro text is 5 bytes plus 1
  // = 6 in UTF-8 and three characters plus 1 = 4 in the others, including type 7; the smiley needs
  // 2 UTF-16 units plus 1 = 3, but one unit plus 1 = 2 in UCS2 and UCS4.
  const TextOutCase cases[] = {
      {euro, kFilled, KQ_RETURN_UTF8, euro, 6},
      {euro, kFilled, KQ_RETURN_UCS2, euro, 4},
      {euro, kFilled, KQ_RETURN_UTF16, euro, 4},
      {euro, kFilled, KQ_RETURN_UCS4, euro, 4},
      {euro, kFilled, 7, euro, 4},
      {smiley, kFilled, KQ_RETURN_UTF16, smiley, 3},
      {smiley, kFilled, KQ_RETURN_UCS2, smiley, 2},
      {smiley, kFilled, KQ_RETURN_UCS4, smiley, 2},
      {smiley, kFilled, KQ_RETURN_UTF8, smiley, 5},
      {beyond, kFilled, KQ_RETURN_UCS2, beyond, 2},
      // Cut in bytes, possibly inside a character; size 0 writes nothing.
      {euro, 3, KQ_RETURN_UTF8, "ab", 6},
      {euro, 4, KQ_RETURN_UTF8, "ab\xE2", 6},
      {euro, 1, KQ_RETURN_UTF8, "", 6},
      {euro, 0, KQ_RETURN_UCS4, "untouched", 4},
      {"", 8, KQ_RETURN_UTF16, "", 1},
  };
  for (const TextOutCase& c : cases) {
    char buffer[kFilled];
    memset(buffer, 'x', sizeof buffer);
    // The 'x' fill past "untouched" shows how far the call wrote, and size 0 must leave
    // "untouched" as it is.
    strcpy(buffer, "untouched");
    int length = 99;
    KQAPIFrame::deliverText(KQStringBuffer(c.text), c.size, buffer, &length, static_cast<RETURN_DATA_TYPE>(c.type));
    std::string at =
        std::string("text ") + c.text + " size " + std::to_string(c.size) + " type " + std::to_string(c.type);
    EXPECT_STREQ(c.delivered, buffer) << at;
    // The length reports the full need even when the text was cut: size 3 receives "ab" and its
    // terminator, yet length is 6.
    EXPECT_EQ(c.length, length) << at;
    EXPECT_EQ('x', buffer[kFilled - 1]) << at;
  }
}

// The rows fix the order of checks: a null length pointer is reported first whatever else is
// wrong, then a negative size or negative *ioLen, then a null buffer; size 0 with a buffer passes.
TEST(KQAPIFrameTest, OutputParameterChecksComeInOrderWithTheirTexts) {
  char buffer[4];
  int valid = 4;
  int negative = -1;
  struct Case {
    int size;
    char* buffer;
    int* ioLen;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {4, buffer, nullptr, "Unable to read buffer size for storing tag name - size pointer is NULL"},
      {-1, nullptr, nullptr, "Unable to read buffer size for storing tag name - size pointer is NULL"},
      {4, buffer, &negative, "Buffer size for storing tag name is invalid"},
      {-1, buffer, &valid, "Buffer size for storing tag name is invalid"},
      {4, nullptr, &negative, "Buffer size for storing tag name is invalid"},
      {4, nullptr, &valid, "Buffer for storing tag name is NULL"},
      {0, buffer, &valid, nullptr},
  };
  for (const Case& c : cases) {
    Failure f = failureOf([&] { KQAPIFrame::requireTextOut(c.size, c.buffer, c.ioLen, "tag name"); });
    if (c.message == nullptr) {
      EXPECT_EQ(Failure(), f);
    } else {
      EXPECT_EQ((Failure{-10006, c.message, ""}), f);
    }
  }
}

TEST(KQAPIFrameTest, HandleAndTextChecks) {
  int object = 0;
  // A null handle gives code -10019 with the caller's message; a null text gives the first message
  // and an empty one the second, both with -10006.
  EXPECT_EQ((Failure{-10019, "Clip reference is NULL", ""}),
            failureOf([] { KQAPIFrame::requireHandle(nullptr, "Clip reference is NULL"); }));
  EXPECT_EQ(Failure(), failureOf([&] { KQAPIFrame::requireHandle(&object, "Clip reference is NULL"); }));
  EXPECT_EQ((Failure{-10006, "Name is NULL", ""}),
            failureOf([] { KQAPIFrame::requireText(nullptr, "Name is NULL", "Name is empty"); }));
  EXPECT_EQ((Failure{-10006, "Name is empty", ""}),
            failureOf([] { KQAPIFrame::requireText("", "Name is NULL", "Name is empty"); }));
  EXPECT_EQ(Failure(), failureOf([] { KQAPIFrame::requireText("a", "Name is NULL", "Name is empty"); }));
}

// A traced text getter as the flat functions build it.
void getterThatFails(int size, char* buffer, int* ioLen) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "name");
        *ioLen = 7;  // the operation got this far
        KQAPIFrame::raise<KQAttrNotFoundException>(nullptr);
      },
      [&](KQException& e) {
        // traceArg(ioLen) shows the value the pointer holds when the handler runs, 7 here, because
        // the trace is added before the length is zeroed.
        e.addTrace("_KQTest_GetName(-,%s,-,%s,-)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        if (ioLen != nullptr) {
          *ioLen = 0;
        }
      });
}

TEST(KQAPIFrameTest, TracedCallAddsOneLineZeroesTheLengthAndKeepsTheLastError) {
  apitest::setSomeLastError();
  char buffer[8];
  int length = 8;
  Failure f = failureOf([&] { getterThatFails(8, buffer, &length); });
  EXPECT_EQ(-10018, f.code);
  // 8 is the size and 7 the length the failed operation left, read before the handler set it to 0.
  EXPECT_EQ("_KQTest_GetName(-,8,-,7,-)", f.trace);
  EXPECT_EQ(0, length);
  // A traced failure leaves the last error as setSomeLastError set it.
  EXPECT_EQ(-10002, lastError().code);

  EXPECT_EQ("_KQTest_GetName(-,8,-,NULL,-)", failureOf([&] { getterThatFails(8, buffer, nullptr); }).trace);

  // Other exceptions pass untouched; success clears.
  EXPECT_THROW(KQAPIFrame::traced([] { throw std::runtime_error("other"); }, [](KQException&) { FAIL(); }),
               std::runtime_error);
  // traced returns the work's value, and success sets the last error back to 0.
  EXPECT_EQ(3, KQAPIFrame::traced([] { return 3; }, [](KQException&) {}));
  EXPECT_EQ(0, lastError().code);
}

TEST(KQAPIFrameTest, TraceTextsMaskSecrets) {
  // The value after secret= is replaced by asterisks while the rest of the text remains.
  std::string text = KQAPIFrame::traceArg("10.0.0.1?name=app,secret=hunter2");
  EXPECT_EQ(std::string::npos, text.find("hunter2"));
  EXPECT_NE(std::string::npos, text.find("secret=****"));
  EXPECT_STREQ("NULL", KQAPIFrame::traceArg(static_cast<const char*>(nullptr)));
  EXPECT_STREQ("true", KQAPIFrame::traceArg(static_cast<unsigned char>(1)));
  EXPECT_STREQ("-5000000000", KQAPIFrame::traceArg(-5000000000L));
}

TEST(KQAPIFrameTest, UntracedAndTolerantCloseClearTheLastError) {
  apitest::setSomeLastError();
  EXPECT_EQ(Failure(), failureOf([] { KQAPIFrame::untraced([] {}); }));
  EXPECT_EQ(0, lastError().code);

  apitest::setSomeLastError();
  // An untraced failure is thrown with an empty trace, and the last error stays as before.
  Failure f = failureOf([] { KQAPIFrame::untraced([] { KQAPIFrame::raise<KQParameterException>("bad"); }); });
  EXPECT_EQ((Failure{-10006, "bad", ""}), f);
  EXPECT_EQ(-10002, lastError().code);

  int closed = 0;
  int object = 0;
  auto close = [&](int*) { ++closed; };
  apitest::setSomeLastError();
  // A null object skips the close function yet still clears the last error.
  KQAPIFrame::tolerantClose(static_cast<int*>(nullptr), close);
  EXPECT_EQ(0, closed);
  EXPECT_EQ(0, lastError().code);
  KQAPIFrame::tolerantClose(&object, close);
  EXPECT_EQ(1, closed);
}

TEST(KQAPIFrameTest, RecordedCallLogsAroundTheWorkAndRecordsItsFailure) {
  const char* format = "_KQTest_SetHold(-,%s,%s)";
  LogCapture log;
  KQAPIFrame::recorded(
      format, [] {}, "a%b", "true");
  apitest::setSomeLastError();
  KQAPIFrame::recorded(
      format, [] { KQAPIFrame::raise<KQParameterException>(nullptr); }, "c", "false");
  log.stop();

  EXPECT_EQ((std::vector<std::string>{"Start _KQTest_SetHold(-,a%b,true)", "Start _KQTest_SetHold(-,c,false)"}),
            log.startingWith("Start "));
  // Only the successful call logs an End line.
  EXPECT_EQ((std::vector<std::string>{"End _KQTest_SetHold(-,a%b,true)"}), log.startingWith("End "));
  Failure recorded = lastError();
  EXPECT_EQ(-10006, recorded.code);
  // The failure does not leave recorded; its trace, the filled format, is stored as the last
  // error.
  EXPECT_EQ("_KQTest_SetHold(-,c,false)", recorded.trace);
}

TEST(KQAPIFrameTest, RecordedRethrowStoresAndThrowsOnAndSwallowedDropsEverything) {
  Failure f = failureOf([] {
    KQAPIFrame::recordedRethrow([] { KQAPIFrame::raise<KQParameterException>("bad"); },
                                [](KQException& e) { e.addTrace("_KQTest_Register(-,-)"); });
  });
  // recordedRethrow stores the failure with the handler's trace as the last error and throws it
  // on.
  EXPECT_EQ((Failure{-10006, "bad", "_KQTest_Register(-,-)"}), f);
  EXPECT_EQ(-10006, lastError().code);
  EXPECT_EQ("_KQTest_Register(-,-)", lastError().trace);

  KQAPIFrame::recordedRethrow([] {}, [](KQException&) {});
  // A successful recordedRethrow leaves the earlier last error in place.
  EXPECT_EQ(-10006, lastError().code);

  EXPECT_NO_THROW(KQAPIFrame::swallowed([] { KQAPIFrame::raise<KQParameterException>(nullptr); }));
  // swallowed drops a std::bad_alloc as well as a KQ exception.
  EXPECT_NO_THROW(KQAPIFrame::swallowed([] { throw std::bad_alloc(); }));
}

}  // namespace
