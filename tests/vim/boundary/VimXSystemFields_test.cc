// The fields of an XSystem before any connection, through the exported
// functions: every type created, read, listed and deleted; an XStream
// written and read back; ContainsField, which leaves no iterator open.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "VimXSystemFixture.h"

namespace {

using VimXSystemFieldsTest = VimXSystemTest;

// Eighty letters cycling A to Z (index 26 is 'A' again), with no zero byte, so the memcmp after
// the read covers every byte of the XUID.
TEST_F(VimXSystemFieldsTest, FieldsOfEveryTypeAreCreatedReadListedAndDeleted) {
  char xuid[80];
  for (int i = 0; i < 80; ++i) {
    xuid[i] = static_cast<char>('A' + i % 26);
  }
  ASSERT_EQ(0, vim->VIM_XSystem_CreateBoolean(xsystem, "app.bool", 0, 1));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.int", 0, -42));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateDouble(xsystem, "app.double", 0, 3.25));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXUID(xsystem, "app.xuid", 0, xuid));
  // 600 characters go in, but the field keeps 511: both the read and GetFieldLength report 511, so
  // the cut happens when the field is stored, not only in the 512-byte read buffer.
  ASSERT_EQ(0, vim->VIM_XSystem_CreateString(xsystem, "app.string", 0, std::string(600, 's').c_str()));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateDatetime(xsystem, "app.datetime", 0, "2024-01-02T03:04:05Z"));
  // A second create of an existing name is refused with 1015, and the read that follows still
  // shows -42.
  EXPECT_EQ(1015, vim->VIM_XSystem_CreateInt(xsystem, "app.int", 0, 1));

  unsigned char flag = 0;
  int64_t number = 0;
  double real = 0;
  char bytes[80] = {};
  char text[512];
  EXPECT_EQ(0, vim->VIM_XSystem_GetBoolean(xsystem, "app.bool", &flag));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0, vim->VIM_XSystem_GetInt(xsystem, "app.int", &number));
  EXPECT_EQ(-42, number);
  EXPECT_EQ(0, vim->VIM_XSystem_GetDouble(xsystem, "app.double", &real));
  EXPECT_EQ(3.25, real);
  EXPECT_EQ(0, vim->VIM_XSystem_GetXUID(xsystem, "app.xuid", bytes));
  EXPECT_EQ(0, memcmp(xuid, bytes, sizeof bytes));
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, "app.string", text));
  EXPECT_EQ(std::string(511, 's'), std::string(text));
  EXPECT_EQ(0, vim->VIM_XSystem_GetFieldLength(xsystem, "app.string", &number));
  EXPECT_EQ(511, number);
  EXPECT_EQ(0, vim->VIM_XSystem_GetDatetime(xsystem, "app.datetime", text));
  EXPECT_STREQ("2024-01-02T03:04:05Z", text);
  EXPECT_EQ(0, vim->VIM_XSystem_GetFieldType(xsystem, "app.double", text));
  EXPECT_STREQ("application/vnd.snia.xam.double", text);
  EXPECT_EQ(0, vim->VIM_XSystem_GetFieldReadOnly(xsystem, "app.int", &flag));
  EXPECT_EQ(0, flag);
  // Reading a string field as an int answers 1006 and does not succeed.
  EXPECT_EQ(1006, vim->VIM_XSystem_GetInt(xsystem, "app.string", &number));

  EXPECT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, "app.int", 7));
  EXPECT_EQ(0, vim->VIM_XSystem_SetString(xsystem, "app.string", "short"));
  EXPECT_EQ(0, vim->VIM_XSystem_GetInt(xsystem, "app.int", &number));
  EXPECT_EQ(7, number);
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, "app.string", text));
  EXPECT_STREQ("short", text);

  // The listing order is the reverse of the creation order (bool first created, last listed), and
  // the two Set calls above did not move their fields.
  EXPECT_EQ((std::vector<std::string>{"app.datetime", "app.string", "app.xuid", "app.double", "app.int",
                                      "app.bool"}),
            listed("app."));
  // The prefix matches by leading text only: "app.d" takes both the datetime and the double.
  EXPECT_EQ((std::vector<std::string>{"app.datetime", "app.double"}), listed("app.d"));

  // Each delete succeeds once; the second delete of the same name answers 1013, so the listing is
  // empty afterwards.
  for (const char* name : {"app.bool", "app.int", "app.double", "app.xuid", "app.string", "app.datetime"}) {
    EXPECT_EQ(0, vim->VIM_XSystem_DeleteField(xsystem, name)) << name;
    EXPECT_EQ(1013, vim->VIM_XSystem_DeleteField(xsystem, name)) << name;
  }
  EXPECT_EQ(std::vector<std::string>{}, listed("app."));
  // A name of 512 characters is refused with 1003.
  EXPECT_EQ(1003, vim->VIM_XSystem_CreateInt(xsystem, std::string(512, 'n').c_str(), 0, 1));
}

TEST_F(VimXSystemFieldsTest, AnXStreamFieldIsWrittenAndReadBack) {
  int64_t writer = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXStream(xsystem, "app.stream", 0, "text/plain", &writer));
  // While the writer is open, Close answers 1034 and DeleteField answers 1016; the XSystem stays
  // usable after both refusals.
  EXPECT_EQ(1034, vim->VIM_XSystem_Close(xsystem)) << "an open XStream holds back the close";
  EXPECT_EQ(1016, vim->VIM_XSystem_DeleteField(xsystem, "app.stream"));
  const char data[] = "stream contents";
  int64_t count = 0;
  // sizeof data counts the terminating zero, 15 characters plus 1 = 16 bytes, so the read buffer
  // below holds a string that EXPECT_STREQ can compare.
  EXPECT_EQ(0, vim->VIM_XStream_Write(writer, data, sizeof data, &count));
  EXPECT_EQ(static_cast<int64_t>(sizeof data), count);
  EXPECT_EQ(0, vim->VIM_XStream_Close(writer));

  char type[512];
  EXPECT_EQ(0, vim->VIM_XSystem_GetFieldType(xsystem, "app.stream", type));
  EXPECT_STREQ("text/plain", type);
  int64_t length = 0;
  EXPECT_EQ(0, vim->VIM_XSystem_GetFieldLength(xsystem, "app.stream", &length));
  EXPECT_EQ(static_cast<int64_t>(sizeof data), length);

  int64_t reader = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenXStream(xsystem, "app.stream", "readonly", &reader));
  char back[64] = {};
  // The 64-byte buffer exceeds the 16 bytes written, so one read returns the whole stream.
  EXPECT_EQ(0, vim->VIM_XStream_Read(reader, back, sizeof back, &count));
  EXPECT_EQ(static_cast<int64_t>(sizeof data), count);
  EXPECT_STREQ(data, back);
  EXPECT_EQ(0, vim->VIM_XStream_Close(reader));

  // An empty MIME type is refused with 1006, and so is opening a non-stream field as an XStream.
  EXPECT_EQ(1006, vim->VIM_XSystem_CreateXStream(xsystem, "app.other", 0, "", &writer));
  EXPECT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.int", 0, 1));
  EXPECT_EQ(1006, vim->VIM_XSystem_OpenXStream(xsystem, "app.int", "readonly", &reader));
  // With the writer and the reader both closed, the delete that 1016 refused earlier now succeeds.
  EXPECT_EQ(0, vim->VIM_XSystem_DeleteField(xsystem, "app.stream"));
}

// The question opens an iterator of its own; it is closed again whatever the
// answer, so the XSystem closes afterwards without 1034.
TEST_F(VimXSystemFieldsTest, ContainsFieldLeavesNoIteratorOpen) {
  ASSERT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.present", 0, 1));
  const struct {
    const char* name;
    int status;
    unsigned char result;
  } rows[] = {
      {"app.present", 0, 1},
      {"app.pres", 0, 0},
      {"app.presentation", 0, 0},
      {"absent", 0, 0},
  };
  for (const auto& row : rows) {
    // kPattern is preset so that a result the call never writes stays visible; only an exact name
    // answers 1, and a shorter or longer name does not.
    unsigned char result = VimCallArguments::kPattern;
    EXPECT_EQ(row.status, vim->VIM_XSystem_ContainsField(xsystem, row.name, &result)) << row.name;
    EXPECT_EQ(row.result, result) << row.name;
  }
  unsigned char result = VimCallArguments::kPattern;
  // An overlong name and a null name both answer 1003 and leave result untouched.
  EXPECT_EQ(1003, vim->VIM_XSystem_ContainsField(xsystem, std::string(600, 'n').c_str(), &result));
  EXPECT_EQ(1003, vim->VIM_XSystem_ContainsField(xsystem, nullptr, &result));
  EXPECT_EQ(VimCallArguments::kPattern, result);
  // The close succeeding proves no iterator was left open; xsystem is set to 0 so that TearDown
  // does not close it a second time.
  EXPECT_EQ(0, vim->VIM_XSystem_Close(xsystem));
  xsystem = 0;
}

TEST_F(VimXSystemFieldsTest, AnOpenIteratorHoldsBackTheCloseAndItsHandleEndsWithIt) {
  ASSERT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.int", 0, 1));
  int64_t iterator = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_OpenFieldIterator(xsystem, "app.", &iterator));
  EXPECT_EQ(1034, vim->VIM_XSystem_Close(xsystem));
  char name[512];
  EXPECT_EQ(0, vim->VIM_XIterator_Next(iterator, name));
  EXPECT_STREQ("app.int", name);
  // After the last name, Next still answers 0 but gives an empty name.
  EXPECT_EQ(0, vim->VIM_XIterator_Next(iterator, name));
  EXPECT_STREQ("", name);
  EXPECT_EQ(0, vim->VIM_XIterator_Close(iterator));
  // Once closed, the iterator's handle is no longer valid, and TearDown's close of the XSystem
  // succeeds because no iterator remains open.
  EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XIterator_Next(iterator, name));
  EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XIterator_HasNext(xsystem, reinterpret_cast<unsigned char*>(name)))
      << "an XSystem handle is not an iterator's";
}

}  // namespace
