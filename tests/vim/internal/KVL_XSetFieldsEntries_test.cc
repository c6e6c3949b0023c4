// The exported field functions of an XSet handle reach the XSet's field
// operations on the test cluster: one row per kind of operation, with the
// flag and byte conversions of the entry layer, outputs written only on
// success, and XStream handles that are registered when made and leave
// nothing open or created when the opening fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "../support/XSetStoreFixture.h"
#include "KVL_XUID.h"
#include "VIM_API.h"
#include "VIM_MimeTypes.h"

namespace {

// The fixture works only through the exported VIM_ functions, on one system handle and one XSet
// handle that every test in this file shares.
class FieldsEntriesTest : public testing::Test {
protected:
  FieldsEntriesTest() : mPeer(XSetPeer::kTestCluster) {}
  // The steps run in order: the system is created, connected with the peer's connection text, and
  // then asked for an unrestricted XSet. A failing ASSERT ends the set-up at that step.
  void SetUp() override {
    ASSERT_EQ(0, VIM_CreateXSystem(&mXSystem));
    ASSERT_EQ(0, VIM_XSystem_Connect(mXSystem, mPeer.connection().c_str()));
    ASSERT_EQ(0, VIM_XSystem_CreateXSet(mXSystem, KVL_XSet::UNRESTRICTED_MODE_STR, &mXSet));
  }
  void TearDown() override {
    // The XSet is closed before the system it was made from.
    EXPECT_EQ(0, VIM_XSet_Close(mXSet));
    EXPECT_EQ(0, VIM_XSystem_Close(mXSystem));
  }

  XSetStorePeer mPeer;
  int64_t mXSystem = 0;
  int64_t mXSet = 0;
};

TEST_F(FieldsEntriesTest, EachKindOfFieldFunctionReachesTheXSet) {
  char xuid[KVL_XUID::kXUIDSize] = {};
  // The XUID that the XUID rows create, set and compare is written into the zero-filled kXUIDSize
  // buffer.
  KVL_XUID("0123456789ABCe0123456789ABCDE", true).getXUID(xuid);
  // The flag starts at 9, which is neither 0 nor 1, so a get that writes nothing fails its check.
  unsigned char flag = 9;
  int64_t number = 0;
  double real = 0;
  // This one text buffer takes string, datetime and MIME type reads. Each check reads it right
  // after the row that filled it.
  char text[VIM_Interface::kTextSize] = {};
  char bytes[KVL_XUID::kXUIDSize] = {};
  int64_t handle = 0;
  // The handle is copied into a const so that every lambda captures the same value.
  const int64_t x = mXSet;
  // Each row gives a label for the trace, the call, the status it must return, and an optional
  // check that runs after it.
  const struct {
    const char* call;
    std::function<int()> run;
    int status;
    std::function<void()> then;
  } rows[] = {
      {"CreateBoolean", [&] { return VIM_XSet_CreateBoolean(x, "f.bool", 1, 1); }, 0, nullptr},
      {"GetBoolean", [&] { return VIM_XSet_GetBoolean(x, "f.bool", &flag); }, 0, [&] { EXPECT_EQ(1, flag); }},
      {"SetBoolean", [&] { return VIM_XSet_SetBoolean(x, "f.bool", 0); }, 0, nullptr},
      {"GetBoolean after the set", [&] { return VIM_XSet_GetBoolean(x, "f.bool", &flag); }, 0,
       [&] { EXPECT_EQ(0, flag); }},
      {"CreateInt", [&] { return VIM_XSet_CreateInt(x, "f.int", 0, -5); }, 0, nullptr},
      {"SetInt", [&] { return VIM_XSet_SetInt(x, "f.int", 77); }, 0, nullptr},
      {"GetInt", [&] { return VIM_XSet_GetInt(x, "f.int", &number); }, 0, [&] { EXPECT_EQ(77, number); }},
      {"CreateDouble", [&] { return VIM_XSet_CreateDouble(x, "f.double", 1, 0.5); }, 0, nullptr},
      {"SetDouble", [&] { return VIM_XSet_SetDouble(x, "f.double", 4.25); }, 0, nullptr},
      {"GetDouble", [&] { return VIM_XSet_GetDouble(x, "f.double", &real); }, 0, [&] { EXPECT_EQ(4.25, real); }},
      {"CreateXUID", [&] { return VIM_XSet_CreateXUID(x, "f.xuid", 0, xuid); }, 0, nullptr},
      {"SetXUID", [&] { return VIM_XSet_SetXUID(x, "f.xuid", xuid); }, 0, nullptr},
      {"GetXUID", [&] { return VIM_XSet_GetXUID(x, "f.xuid", bytes); }, 0,
       [&] { EXPECT_EQ(0, std::memcmp(xuid, bytes, sizeof xuid)); }},
      {"CreateString", [&] { return VIM_XSet_CreateString(x, "f.string", 1, "first"); }, 0, nullptr},
      {"SetString", [&] { return VIM_XSet_SetString(x, "f.string", "second"); }, 0, nullptr},
      {"GetString", [&] { return VIM_XSet_GetString(x, "f.string", text); }, 0,
       [&] { EXPECT_STREQ("second", text); }},
      {"CreateDatetime", [&] { return VIM_XSet_CreateDatetime(x, "f.when", 0, "2008-01-01T00:00:00Z"); }, 0,
       nullptr},
      {"SetDatetime", [&] { return VIM_XSet_SetDatetime(x, "f.when", "2010-01-01T00:00:00Z"); }, 0, nullptr},
      {"GetDatetime", [&] { return VIM_XSet_GetDatetime(x, "f.when", text); }, 0,
       [&] { EXPECT_STREQ("2010-01-01T00:00:00Z", text); }},
      {"GetFieldType", [&] { return VIM_XSet_GetFieldType(x, "f.when", text); }, 0,
       [&] { EXPECT_STREQ(kXamMimeDatetime, text); }},
      {"GetFieldLength", [&] { return VIM_XSet_GetFieldLength(x, "f.string", &number); }, 0,
       [&] { EXPECT_EQ(6, number); }},
      {"SetFieldAsBinding", [&] { return VIM_XSet_SetFieldAsBinding(x, "f.int"); }, 0, nullptr},
      {"GetFieldBinding", [&] { return VIM_XSet_GetFieldBinding(x, "f.int", &flag); }, 0,
       [&] { EXPECT_EQ(1, flag); }},
      {"SetFieldAsNonbinding", [&] { return VIM_XSet_SetFieldAsNonbinding(x, "f.int"); }, 0, nullptr},
      {"GetFieldBinding after the move", [&] { return VIM_XSet_GetFieldBinding(x, "f.int", &flag); }, 0,
       [&] { EXPECT_EQ(0, flag); }},
      {"GetFieldReadOnly", [&] { return VIM_XSet_GetFieldReadOnly(x, "f.int", &flag); }, 0,
       [&] { EXPECT_EQ(0, flag); }},
      {"CreateInt of a present name", [&] { return VIM_XSet_CreateInt(x, "f.int", 1, 1); }, 1015, nullptr},
      {"DeleteField", [&] { return VIM_XSet_DeleteField(x, "f.int"); }, 0, nullptr},
      {"GetInt of the deleted field", [&] {
         // The output is preset to 31 so the check can prove that a failing get leaves the
         // caller's variable untouched.
         number = 31;
         return VIM_XSet_GetInt(x, "f.int", &number);
       }, 1013, [&] { EXPECT_EQ(31, number) << "a failing read writes nothing"; }},
      {"OpenXStream of a string", [&] {
         // The handle is preset to 31 for the same reason: an open refused with 1006 must not hand
         // out a handle.
         handle = 31;
         return VIM_XSet_OpenXStream(x, "f.string", "readonly", &handle);
       }, 1006, [&] { EXPECT_EQ(31, handle); }},
      {"ResetAccessFields", [&] { return VIM_XSet_ResetAccessFields(x); }, 1032, nullptr},
      {"CreateXStream of a simple type", [&] {
         // A simple MIME type is refused for an XStream with 1006. The check then asks for the
         // type and gets 1013, the same status as the deleted f.int, so no field was left behind.
         return VIM_XSet_CreateXStream(x, "f.typed", 1, kXamMimeInt, &handle);
       }, 1006, [&] { EXPECT_EQ(1013, VIM_XSet_GetFieldType(x, "f.typed", text)); }},
  };
  // The rows depend on their order. Each field is created before it is read, f.int is made binding
  // and then nonbinding before it is deleted, and the deleted-field read comes after the delete.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    EXPECT_EQ(row.status, row.run());
    // Rows whose check is nullptr test only the status.
    if (row.then) {
      row.then();
    }
  }
}

// An XStream made through the entry functions is registered before its
// handle is handed out and closes through the XStream functions; an open
// the stream refuses leaves no handle.
TEST_F(FieldsEntriesTest, XStreamsAreRegisteredWhenMadeAndLeaveNothingWhenRefused) {
  // The handle starts at 31 so that EXPECT_NE shows the create wrote a new handle.
  int64_t handle = 31;
  ASSERT_EQ(0, VIM_XSet_CreateXStream(mXSet, "f.stream", 0, "application/octet-stream", &handle));
  char type[VIM_Interface::kTextSize] = {};
  EXPECT_NE(31, handle);
  // Closing through VIM_XStream_Close succeeds only if the create registered the stream under the
  // handle it returned.
  EXPECT_EQ(0, VIM_XStream_Close(handle));
  // The field stays after its stream is closed.
  EXPECT_EQ(0, VIM_XSet_GetFieldType(mXSet, "f.stream", type));
  handle = 31;
  // The literal mode text "append" is refused with 1007, and the handle keeps its preset 31.
  EXPECT_EQ(1007, VIM_XSet_OpenXStream(mXSet, "f.stream", "append", &handle));
  EXPECT_EQ(31, handle);
  // The handle still holds the 31 from the refused append, so the check also covers a missing
  // field refused with 1013.
  EXPECT_EQ(1013, VIM_XSet_OpenXStream(mXSet, "f.missing", "readonly", &handle));
  EXPECT_EQ(31, handle);
}

}  // namespace
