// A test that lets a KQException escape, run by ctest to show what the shared
// test main prints for it (the test itself fails on purpose).
#include <gtest/gtest.h>

#include "KQException.h"

TEST(SharedTestMain, KQExceptionEscapesTheTest) {
  KQParameterException failure(7);
  failure.SetMessage("%s", "the parameter was wrong");
  failure.addTrace("%s", "EscapingException");
  throw failure;
}
