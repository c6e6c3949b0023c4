// Checks that must run in a process of their own, because they change what
// a process does once or cannot put back (the credential module a process
// binds, a socket option taken off the system default).
#ifndef FRESHPROCESS_H
#define FRESHPROCESS_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

namespace testsupport {

// Runs check in a fresh process: "" passes, any other text is the failure.
inline void inFreshProcess(const std::function<std::string()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failure = check();
        if (!failure.empty()) {
          fprintf(stderr, "%s\n", failure.c_str());
          exit(1);
        }
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

inline std::string expectEqual(const std::string& expected, const std::string& actual) {
  return expected == actual ? "" : "expected [" + expected + "] got [" + actual + "]";
}

}  // namespace testsupport

#endif
