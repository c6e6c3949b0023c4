// Field kinds as the toolkit tells them from the MIME type the XAM library
// reports, with the stand-in XAM library and the VIM behind it; and an XUID
// the VIM makes at a commit, through the toolkit's text and back.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "VimXSystemFixture.h"
#include "xam_toolkit.h"

namespace {

// Checks that the toolkit's two field-kind queries sort fields made through the VIM: each of the
// six typed property creators yields a property, and each XStream yields an XStream. It also
// checks that a failing lookup returns its status and writes no flag, and that a committed XUID
// survives conversion to text and back. Every test runs both entry-point sets from one table, so
// they must agree. Flags start at this value, which is neither 0 nor 1, so a missing write can be
// told apart from a written result.
const unsigned char kUntouchedFlag = 0xA5;

// The application's entry points and the functions they forward to.
struct FieldKindEntries {
  const char* name;
  int (*isProperty)(int64_t, const char*, unsigned char*);
  int (*isXStream)(int64_t, const char*, unsigned char*);
};
// Each test loops over both rows, so both sets of entry points must give identical statuses and
// flags.
const FieldKindEntries kFieldKindEntries[] = {
    {"XAMToolkit", XAMToolkit_IsPropertyField, XAMToolkit_IsXStreamField},
    {"XAMField", XAMField_IsProperty, XAMField_IsXStream},
};

using XamToolkitFieldsTest = VimXSystemTest;

TEST_F(XamToolkitFieldsTest, ThePropertiesAreTheSixXamTypesExactly) {
  // A zero-filled 80-byte XUID, passed in as the property's value.
  const char xuid[80] = {};
  ASSERT_EQ(0, vim->VIM_XSystem_CreateBoolean(xsystem, "app.boolean", 0, 1));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.int", 0, 7));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateDouble(xsystem, "app.double", 0, 0.5));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXUID(xsystem, "app.xuid", 0, xuid));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateString(xsystem, "app.string", 0, "text"));
  ASSERT_EQ(0, vim->VIM_XSystem_CreateDatetime(xsystem, "app.datetime", 0, "2024-01-02T03:04:05Z"));
  // The expected rows below show that a MIME type spelling a XAM type in capitals still counts as
  // an XStream, not a property.
  for (const auto& stream : {std::make_pair("app.plain", "text/plain"),
                             std::make_pair("app.capitals", "APPLICATION/VND.SNIA.XAM.INT")}) {
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSystem_CreateXStream(xsystem, stream.first, 0, stream.second, &writer)) << stream.second;
    ASSERT_EQ(0, vim->VIM_XStream_Close(writer));
  }

  const struct {
    const char* field;
    unsigned char isProperty;
  } rows[] = {
      {"app.boolean", 1}, {"app.int", 1},   {"app.double", 1},   {"app.xuid", 1},
      {"app.string", 1},  {"app.datetime", 1}, {"app.plain", 0}, {"app.capitals", 0},
  };
  for (const FieldKindEntries& entries : kFieldKindEntries) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(entries.name) + ": " + row.field);
      unsigned char isProperty = kUntouchedFlag;
      unsigned char isXStream = kUntouchedFlag;
      EXPECT_EQ(0, entries.isProperty(xsystem, row.field, &isProperty));
      EXPECT_EQ(row.isProperty, isProperty);
      EXPECT_EQ(0, entries.isXStream(xsystem, row.field, &isXStream));
      // Every field is exactly one kind, so the XStream flag must be the exact opposite of the
      // property flag.
      EXPECT_EQ(row.isProperty == 0 ? 1 : 0, isXStream);
    }
  }
}

TEST_F(XamToolkitFieldsTest, AFailingLookupPassesItsStatusOnAndLeavesTheFlag) {
  const int64_t closed = vimClosedXSystem(*vim);
  unsigned char flag = kUntouchedFlag;
  const struct {
    const char* label;
    int64_t handle;
    const char* field;
    unsigned char* flag;
    int status;
  } rows[] = {
      {"handle 0", 0, "app.field", &flag, 1005},
      {"a closed XSystem", closed, "app.field", &flag, 1005},
      {"a field the XSystem lacks", xsystem, "app.absent", &flag, 1013},
      {"a null name", xsystem, nullptr, &flag, XAMKIT_INVALID_PARAM},
      {"a null flag", xsystem, "app.field", nullptr, XAMKIT_INVALID_PARAM},
  };
  // The field exists, so the first two rows fail only on their handle and the null rows fail only
  // on their null argument.
  ASSERT_EQ(0, vim->VIM_XSystem_CreateInt(xsystem, "app.field", 0, 1));
  for (const FieldKindEntries& entries : kFieldKindEntries) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(entries.name) + ": " + row.label);
      EXPECT_EQ(row.status, entries.isProperty(row.handle, row.field, row.flag));
      EXPECT_EQ(row.status, entries.isXStream(row.handle, row.field, row.flag));
      // One flag is shared by every row, so a stray write in any row would also fail the check in
      // each later row.
      EXPECT_EQ(kUntouchedFlag, flag);
    }
  }
}

class XamToolkitCommittedXuidTest : public VimXSystemTest {
protected:
  // The XSystem joins this cluster before the XSet is made and committed.
  VimEmbeddedCluster mCluster{"qdn-xamkit", "kit", "K1tSecret"};
};

TEST_F(XamToolkitCommittedXuidTest, TheVimsXuidGoesToTextAndBackUnchanged) {
  ASSERT_EQ(0, mCluster.connect(*vim, xsystem));
  int64_t xset = 0;
  ASSERT_EQ(0, vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  ASSERT_EQ(0, vim->VIM_XSet_CreateInt(xset, "app.kept", 1, 42));
  char committed[80] = {};
  ASSERT_EQ(0, vim->VIM_XSet_Commit(xset, committed));
  // The stand-in reaches an XSet's fields as well as an XSystem's.
  unsigned char isProperty = kUntouchedFlag;
  // The toolkit query accepts an XSet handle as well as an XSystem's.
  EXPECT_EQ(0, XAMToolkit_IsPropertyField(xset, "app.kept", &isProperty));
  EXPECT_EQ(1, isProperty);
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));

  // This starts at 0, so the check passes only if the call writes 1.
  unsigned char valid = 0;
  EXPECT_EQ(0, XAMToolkit_IsValidXUID(committed, &valid));
  EXPECT_EQ(1, valid);
  char text[512] = {};
  ASSERT_EQ(0, XAMToolkit_XUIDtoString(committed, text));
  char back[80];
  // Bytes the conversion skips keep 0xA5 and will not match the zeros in committed.
  memset(back, 0xA5, sizeof back);
  EXPECT_EQ(0, XAMToolkit_StringtoXUID(text, back));
  // Explicit lengths compare all 80 bytes, including those after any zero byte.
  EXPECT_EQ(std::string(committed, sizeof committed), std::string(back, sizeof back)) << text;
}

}  // namespace
