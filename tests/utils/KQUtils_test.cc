/*
 * Tests KQUtils' process-wide socket options and its invalid-XML switch: the values a fresh
 * process starts with, setters that refuse a value by throwing KQOutOfBoundsException while
 * keeping the old one, and setters that store what they accept. The fixture snapshots every
 * setting in SetUp and restores it in TearDown, so one test's changes do not leak into the next.
 * Accepted values are set in a separate process, so this process keeps its defaults. A last test
 * captures what KQUtils_Test prints.
 */
#include "KQUtils.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "FreshProcess.h"
#include "KQException.h"
#include "TakenText.h"
#include "kqos.h"

namespace {

// One field per getter read by current(); the aggregate initializer there relies on this field
// order.
struct Settings {
  int noDelay, debugMode, receive, send, maxRT, maxSeg;
  unsigned char allowInvalidXML;
};

Settings current() {
  return Settings{KQUtils::GetSocketOptionTCPNoDelay(),        KQUtils::GetSocketOptionDebugMode(),
                  KQUtils::GetSocketOptionReceiveBufferSize(), KQUtils::GetSocketOptionSendBufferSize(),
                  KQUtils::GetSocketOptionTCPMaxRT(),          KQUtils::GetSocketOptionTCPMaxSegSize(),
                  KQUtils::isReadOfInvalidXMLAllowed()};
}

// The settings are process-wide: every test leaves them as it found them.
class KQUtilsTest : public testing::Test {
protected:
  void SetUp() override { mSaved = current(); }
  // Restores each setting from the snapshot taken in SetUp, skipping the values that a setter
  // would refuse.
  void TearDown() override {
    KQUtils::SetSocketOptionTCPNoDelay(mSaved.noDelay);
    // The starting debug mode is -2 and the setter refuses anything but 0 and 1, so a negative
    // saved value is left alone rather than thrown on.
    if (mSaved.debugMode >= 0) {
      KQUtils::SetSocketOptionDebugMode(mSaved.debugMode);
    }
    restoreSize(KQUtils::SetSocketOptionReceiveBufferSize, mSaved.receive);
    restoreSize(KQUtils::SetSocketOptionSendBufferSize, mSaved.send);
    restoreSize(KQUtils::SetSocketOptionTCPMaxRT, mSaved.maxRT);
    restoreSize(KQUtils::SetSocketOptionTCPMaxSegSize, mSaved.maxSeg);
    KQUtils::SetAllowReadOfInvalidXML(mSaved.allowInvalidXML);
  }

  // Values left at the system default cannot be set back through a setter;
  // tests only leave them at the default.
  static void restoreSize(void (*setter)(int), int value) {
    // The refusal cases show setters rejecting -2, the value InitialValues expects from every size
    // getter, so a default saved value is not passed back to a setter.
    if (value != KQUtils::kDefaultSocketOption) {
      setter(value);
    }
  }

  Settings mSaved;
};

using takentext::takeText;

// setter names the function in traces and in the expected exception trace text; set and get must
// refer to the same option.
struct AcceptedCase {
  const char* setter;
  void (*set)(int);
  int (*get)();
  int value;
};

struct RefusedCase {
  const char* setter;
  void (*set)(int);
  int (*get)();
  int value;
  const char* message;
};

}  // namespace

// These hold only while no earlier test in this process has changed a value, which is why accepted
// values are set in a fresh process.
TEST_F(KQUtilsTest, InitialValues) {
  EXPECT_EQ(1, KQUtils::GetSocketOptionTCPNoDelay());
  EXPECT_EQ(-2, KQUtils::GetSocketOptionDebugMode());
  EXPECT_EQ(-2, KQUtils::GetSocketOptionReceiveBufferSize());
  EXPECT_EQ(-2, KQUtils::GetSocketOptionSendBufferSize());
  EXPECT_EQ(-2, KQUtils::GetSocketOptionTCPMaxRT());
  EXPECT_EQ(-2, KQUtils::GetSocketOptionTCPMaxSegSize());
  EXPECT_EQ(1, KQUtils::isReadOfInvalidXMLAllowed());
}

TEST_F(KQUtilsTest, RefusedValuesThrowAndKeepTheOldValue) {
  // Shared by both buffer-size setters; the receive and send cases differ only in their function
  // pointers.
  const char* kBuffer = "Cannot set buffer to less than 4K.";
  const RefusedCase cases[] = {
      {"SetSocketOptionTCPNoDelay", KQUtils::SetSocketOptionTCPNoDelay, KQUtils::GetSocketOptionTCPNoDelay, 2,
       "NoDelay mode must be true(1) or false(0)."},
      {"SetSocketOptionTCPNoDelay", KQUtils::SetSocketOptionTCPNoDelay, KQUtils::GetSocketOptionTCPNoDelay, -1,
       "NoDelay mode must be true(1) or false(0)."},
      {"SetSocketOptionDebugMode", KQUtils::SetSocketOptionDebugMode, KQUtils::GetSocketOptionDebugMode, 2,
       "DebugMode must be set to true(1) or false(0)."},
      {"SetSocketOptionDebugMode", KQUtils::SetSocketOptionDebugMode, KQUtils::GetSocketOptionDebugMode, -1,
       "DebugMode must be set to true(1) or false(0)."},
      {"SetSocketOptionReceiveBufferSize", KQUtils::SetSocketOptionReceiveBufferSize,
       KQUtils::GetSocketOptionReceiveBufferSize, 4095, kBuffer},
      {"SetSocketOptionSendBufferSize", KQUtils::SetSocketOptionSendBufferSize, KQUtils::GetSocketOptionSendBufferSize,
       4095, kBuffer},
      {"SetSocketOptionSendBufferSize", KQUtils::SetSocketOptionSendBufferSize, KQUtils::GetSocketOptionSendBufferSize,
       -2, kBuffer},
      {"SetSocketOptionTCPMaxRT", KQUtils::SetSocketOptionTCPMaxRT, KQUtils::GetSocketOptionTCPMaxRT, -2,
       "MaxRT setting is -1 (forever), 0 (system default), or a positive integer."},
      {"SetSocketOptionTCPMaxSegSize", KQUtils::SetSocketOptionTCPMaxSegSize, KQUtils::GetSocketOptionTCPMaxSegSize,
       1023, "Cannot set max segment size to less than 1K."},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.setter) + "(" + std::to_string(c.value) + ")");
    // Read before the call, so the test can confirm that a refused value leaves the stored one
    // untouched.
    int before = c.get();
    bool thrown = false;
    try {
      // thrown stays false if the setter accepts the value, and the check after the try block then
      // fails.
      c.set(c.value);
    } catch (KQOutOfBoundsException& e) {
      thrown = true;
      EXPECT_EQ(-10026, e.getErrorCode());
      EXPECT_EQ(0, e.getSystemError());
      EXPECT_EQ(c.message, takeText(e.GetMessageString()));
      // The trace names the class, setter and argument, e.g.
      // "KQUtils.SetSocketOptionTCPMaxRT(-2)".
      EXPECT_EQ("KQUtils." + std::string(c.setter) + "(" + std::to_string(c.value) + ")",
                takeText(e.GetTraceString("<")));
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(before, c.get());
  }
}

// A size or mode once set cannot be put back to the system default: the
// settings are made in a process of their own, so that the other cases of
// this process still start from the defaults.
TEST_F(KQUtilsTest, AcceptedValuesAreStored) {
  // Each size is the smallest one accepted, just above the refused 4095 and 1023, and MaxRT takes
  // -1 and 0 as the refusal message allows.
  const AcceptedCase cases[] = {
      {"SetSocketOptionTCPNoDelay", KQUtils::SetSocketOptionTCPNoDelay, KQUtils::GetSocketOptionTCPNoDelay, 0},
      {"SetSocketOptionDebugMode", KQUtils::SetSocketOptionDebugMode, KQUtils::GetSocketOptionDebugMode, 1},
      {"SetSocketOptionDebugMode", KQUtils::SetSocketOptionDebugMode, KQUtils::GetSocketOptionDebugMode, 0},
      {"SetSocketOptionReceiveBufferSize", KQUtils::SetSocketOptionReceiveBufferSize,
       KQUtils::GetSocketOptionReceiveBufferSize, 4096},
      {"SetSocketOptionSendBufferSize", KQUtils::SetSocketOptionSendBufferSize, KQUtils::GetSocketOptionSendBufferSize,
       65536},
      {"SetSocketOptionTCPMaxRT", KQUtils::SetSocketOptionTCPMaxRT, KQUtils::GetSocketOptionTCPMaxRT, -1},
      {"SetSocketOptionTCPMaxRT", KQUtils::SetSocketOptionTCPMaxRT, KQUtils::GetSocketOptionTCPMaxRT, 0},
      {"SetSocketOptionTCPMaxSegSize", KQUtils::SetSocketOptionTCPMaxSegSize, KQUtils::GetSocketOptionTCPMaxSegSize,
       1024},
  };
  // An empty returned string means every case passed; otherwise the string names the first failing
  // setter and value.
  testsupport::inFreshProcess([&cases] {
    for (const AcceptedCase& c : cases) {
      c.set(c.value);
      // Values are compared as text, so the failure message can show both numbers.
      const std::string failure = testsupport::expectEqual(std::to_string(c.value), std::to_string(c.get()));
      // Stops at the first mismatch, since later cases may depend on settings made by earlier
      // ones.
      if (!failure.empty()) return std::string(c.setter) + "(" + std::to_string(c.value) + "): " + failure;
    }
    return std::string();
  });
}

TEST_F(KQUtilsTest, InvalidXMLSwitch) {
  KQUtils::SetAllowReadOfInvalidXML(0);
  EXPECT_EQ(0, KQUtils::isReadOfInvalidXMLAllowed());
  // Any non-zero argument is stored as 1, so 5 reads back as 1.
  KQUtils::SetAllowReadOfInvalidXML(5);
  EXPECT_EQ(1, KQUtils::isReadOfInvalidXMLAllowed());
}

TEST(KQUtilsTestFunction, WritesItsNameLine) {
  testing::internal::CaptureStdout();
  int result = KQUtils_Test();
  // Flushes stdout so buffered output reaches the capture before it is read.
  fflush(stdout);
  EXPECT_EQ("KQUtils_Test\n", testing::internal::GetCapturedStdout());
  // Only the sign of the result is checked: any non-negative value passes.
  EXPECT_GE(result, 0);
}
