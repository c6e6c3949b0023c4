// The main of the test programs that link libKQUtils: GoogleTest's own, with
// one addition. GoogleTest describes an exception that ends a test by the
// what() of std::exception and calls any other an "Unknown C++ exception";
// KQException is no std::exception, so a listener adds its class, code,
// system error, message and trace. It runs inside GoogleTest's catch block,
// where the escaping exception is still the current one.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "KQException.h"
#include "kqos.h"

namespace {

const char kUnknownException[] = "Unknown C++ exception thrown in ";
const char kTraceSeparator[] = "<";
const char kStoreVariable[] = "QDN_CLUSTER_STORE";
const char kStoreInMemory[] = ":memory:";

// A text the exception hands out (owned by the caller), as a string.
std::string taken(char* text) {
  std::string copy = text != nullptr ? text : "<none>";
  kq_free(text);
  return copy;
}

std::string className(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

class KQExceptionReporter : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    const std::string message = result.message();
    if (!result.failed() || message.rfind(kUnknownException, 0) != 0) return;
    const std::exception_ptr escaping = std::current_exception();
    if (!escaping) return;
    try {
      std::rethrow_exception(escaping);
    } catch (const KQException& e) {
      std::string text;
      std::string trace;
      try {
        text = taken(e.GetMessageString());
        trace = taken(e.GetTraceString(kTraceSeparator));
      } catch (...) {
        text = "<unreadable>";
      }
      std::printf("%s (code %d, system error %d): message '%s', trace '%s'\n", className(typeid(e)).c_str(),
                  e.getErrorCode(), e.getSystemError(), text.c_str(), trace.c_str());
      std::fflush(stdout);
    } catch (...) {
      // Not ours: GoogleTest's line says all there is.
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A test program run by hand keeps embedded clusters' stores in memory,
  // as under ctest, unless told otherwise: never in the user's data
  // directory.
  setenv(kStoreVariable, kStoreInMemory, 0);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new KQExceptionReporter);
  return RUN_ALL_TESTS();
}
