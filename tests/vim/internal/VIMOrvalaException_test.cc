/*
 * Checks that a VIMOrvalaException built from a core code reports that code as its status, and a
 * message made of a name, " : " and a text, with "(none)" for a missing part. It also checks that
 * VIMMutableMetadataConcurrencyException is caught as a VIMOrvalaException with its own fixed code
 * and message.
 */
#include <gtest/gtest.h>

#include <string>

#include "VIMOrvalaException.h"

namespace {

TEST(VIMOrvalaExceptionTest, MessageIsTheCoresNameAndText) {
  const struct {
    int code;
    const char* message;
  } rows[] = {
      {-10006, "KQ_PARAM_ERR : Wrong parameter detected"},
      {-10205, "KQ_SDK_INTERNAL_ERR : An SDK internal programming error was detected"},
      {-10204, "KQ_OPERATION_NOT_ALLOWED : The use of this operation is restricted"},
      // Retired codes keep a text but have no name.
      {-10008, "(none) : SDK 2.0: no longer used"},
      {-10035, "(none) : SDK 2.0: no longer used"},
      // Neither name nor text.
      {-10028, "(none) : (none)"},
      {-20000, "(none) : (none)"},
      // Beyond 16 bits: not cut to the code of another error (-10006).
      {-10006 - 65536, "(none) : (none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    try {
      // Caught as the base VIM_Exception, so each row checks the status and message reached
      // through the base class.
      throw VIMOrvalaException(row.code);
    } catch (const VIM_Exception& e) {
      EXPECT_EQ(row.code, e.getStatus());
      EXPECT_EQ(std::string(row.message), e.getMessage());
    }
  }
}

TEST(VIMOrvalaExceptionTest, MetadataConcurrencyIsAnOrvalaException) {
  try {
    // If this class stopped deriving from VIMOrvalaException, the catch below would not match, and
    // gtest would report an uncaught exception.
    throw VIMMutableMetadataConcurrencyException();
  } catch (const VIMOrvalaException& e) {
    EXPECT_EQ(-10166, e.getStatus());
    EXPECT_STREQ("KQ_METADATA_CONCURRENCY_ERR : Server detected a concurrency error.", e.getMessage());
  }
}

}  // namespace
