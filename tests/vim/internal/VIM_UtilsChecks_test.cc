/*
 * Runs tables of inputs through the VIM_Utils checks and compares each row's status against
 * vimStatusOf, which gives 0 when the check returns and the thrown VIM_Exception's status when it
 * throws. The tables cover four checks: stream mode names, simple MIME types that an XStream may
 * not carry, the storage size of a simple value by type, and MIME type matching. Null and empty
 * texts have their own rows in each table.
 */
#include <gtest/gtest.h>

#include <string>

#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"
#include "VIM_Utils.h"

namespace {

// Case is ignored but nothing else is: "readonly " with a trailing blank and the bare "read" and
// "append" are refused with 1007, and so are empty and null.
TEST(VIMUtilsChecksTest, StreamModes) {
  const struct {
    const char* mode;
    int status;
  } rows[] = {
      {"readonly", 0},     {"ReadOnly", 0},  {"WRITEONLY", 0}, {"appendonly", 0}, {"read", 1007},
      {"readonly ", 1007}, {"append", 1007}, {"", 1007},       {nullptr, 1007},
  };
  for (const auto& row : rows) {
    // SCOPED_TRACE cannot take a null pointer, so the null row is labelled "(null)".
    SCOPED_TRACE(row.mode != nullptr ? row.mode : "(null)");
    EXPECT_EQ(row.status, vimStatusOf([&] { VIM_Utils::validateMode(row.mode); }));
  }
}

TEST(VIMUtilsChecksTest, AnXStreamMayNotCarryASimpleType) {
  for (const char* simple : kXamSimpleMimeTypes) {
    SCOPED_TRACE(simple);
    EXPECT_EQ(1006, vimStatusOf([&] { VIM_Utils::assertXStreamType(simple); }));
  }
  // Simple types are told apart case-sensitively.
  const char* streams[] = {"text/plain", "Application/vnd.snia.xam.int", "application/vnd.snia.xam.int ", "", nullptr};
  // Null and empty pass, because this check refuses only the listed simple types and lets every
  // other text through.
  for (const char* type : streams) {
    SCOPED_TRACE(type != nullptr ? type : "(null)");
    EXPECT_EQ(0, vimStatusOf([&] { VIM_Utils::assertXStreamType(type); }));
  }
}

// The size is 1 for a boolean, 8 for an int or double and 80 for an XUID. A string takes its
// length plus the NUL: "abc" takes 4 and 511 characters take 512. A null string or datetime value
// counts as 513. The 24-character datetime takes 25. The type is matched case-sensitively here, so
// the upper-case int type is refused.
TEST(VIMUtilsChecksTest, StorageSizeOfSimpleValues) {
  const std::string text511(511, 's');
  const std::string text512(512, 's');
  const struct {
    const char* type;
    const char* value;
    int64_t size;  // when status is 0
    int status;
  } rows[] = {
      {kXamMimeBoolean, nullptr, 1, 0},
      {kXamMimeInt, nullptr, 8, 0},
      {kXamMimeDouble, nullptr, 8, 0},
      {kXamMimeXUID, nullptr, 80, 0},
      {kXamMimeString, "abc", 4, 0},
      {kXamMimeString, "", 1, 0},
      {kXamMimeString, text511.c_str(), 512, 0},
      {kXamMimeString, text512.c_str(), 513, 0},
      {kXamMimeString, nullptr, 513, 0},
      {kXamMimeDatetime, "2008-06-01T12:30:00.000Z", 25, 0},
      {kXamMimeDatetime, nullptr, 513, 0},
      {"text/plain", "abc", 0, 1006},
      {"APPLICATION/VND.SNIA.XAM.INT", nullptr, 0, 1006},
      {nullptr, "abc", 0, 1006},
  };
  for (const auto& row : rows) {
    // The trace shows the value's length rather than its text, so the 511- and 512-character rows
    // stay readable.
    SCOPED_TRACE(std::string(row.type != nullptr ? row.type : "(null)") + " " +
                 std::to_string(row.value != nullptr ? std::string(row.value).size() : 0));
    // The -1 start means a row whose check throws before assigning is never mistaken for a size.
    // The size is compared only for rows that expect status 0.
    int64_t size = -1;
    EXPECT_EQ(row.status, vimStatusOf([&] { size = VIM_Utils::validateSimpleType(row.type, row.value); }));
    if (row.status == 0) {
      EXPECT_EQ(row.size, size);
    }
  }
}

// Unlike the XStream check, this comparison ignores case, so the int type matches its partly
// upper-case spelling. A trailing blank still differs, and null on either side is refused with
// 1006.
TEST(VIMUtilsChecksTest, MimeTypesMatchIgnoringCase) {
  const struct {
    const char* actual;
    const char* expected;
    int status;
  } rows[] = {
      {"text/plain", "text/plain", 0},
      {"TEXT/Plain", "text/plain", 0},
      {kXamMimeInt, "application/vnd.snia.xam.INT", 0},
      {"text/plain", "text/html", 1006},
      {"text/plain", "text/plain ", 1006},
      {nullptr, "text/plain", 1006},
      {"text/plain", nullptr, 1006},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, vimStatusOf([&] { VIM_Utils::validateMIMEType(row.actual, row.expected); }));
  }
}

}  // namespace
