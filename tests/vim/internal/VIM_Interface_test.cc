// The dispatch base: a class that overrides nothing answers every operation
// with the invalid-handle status and leaves every output as it was.
#include "VIM_Interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "VIM_Exceptions.h"

namespace {

// Derives from VIM_Interface and overrides nothing, so every call in the table lands on the base
// class's default for that operation.
class InterfaceBareObject : public VIM_Interface {};

// Callback handed to every asynchronous operation; it does nothing, so the outcome does not depend
// on whether a default ever calls it.
void interfaceNoCallback(int64_t) {}

// Outputs the operations may be handed; each starts as a sentinel.
struct InterfaceOutputs {
  // Each field starts at a value no default should write: integer and handle outputs point at
  // handle, boolean outputs at flag, getDouble at number and getStatus at status.
  int64_t handle = 77;
  bool flag = true;
  double number = 2.5;
  int status = 99;
  // Both text buffers are sized with the interface's own constants, so each operation gets a
  // buffer as large as it expects, and both start as the word untouched.
  char text[VIM_Interface::kTextSize] = "untouched";
  char xuid[VIM_Interface::kXUIDSize] = "untouched";

  // True only while all six outputs still hold their starting values; strcmp compares the buffers
  // as C strings, so bytes after a terminator are not checked.
  bool untouched() const {
    return handle == 77 && flag && number == 2.5 && status == 99 && std::strcmp(text, "untouched") == 0 &&
           std::strcmp(xuid, "untouched") == 0;
  }
};

// Pairs an operation's name, printed beside any failed expectation, with a lambda that calls that
// operation on the given object and aims its outputs into the given InterfaceOutputs.
struct InterfaceOperation {
  const char* name;
  std::function<void(VIM_Interface&, InterfaceOutputs&)> call;
};

// All 86 operations, in the order of the class.
const InterfaceOperation kInterfaceOperations[] = {
    {"getErrorToken", [](VIM_Interface& o, InterfaceOutputs& out) { out.flag = o.getErrorToken(1005, out.text); }},
    {"abandon", [](VIM_Interface& o, InterfaceOutputs&) { o.abandon(); }},
    {"close", [](VIM_Interface& o, InterfaceOutputs&) { o.close(); }},
    {"openFieldIterator", [](VIM_Interface& o, InterfaceOutputs& out) { o.openFieldIterator("p", &out.handle); }},
    {"next", [](VIM_Interface& o, InterfaceOutputs& out) { o.next(out.text); }},
    {"setFieldAsBinding", [](VIM_Interface& o, InterfaceOutputs&) { o.setFieldAsBinding("f"); }},
    {"setFieldAsNonbinding", [](VIM_Interface& o, InterfaceOutputs&) { o.setFieldAsNonbinding("f"); }},
    {"setFieldReadOnlyState", [](VIM_Interface& o, InterfaceOutputs&) { o.setFieldReadOnlyState("f", true); }},
    {"getFieldType", [](VIM_Interface& o, InterfaceOutputs& out) { o.getFieldType("f", out.text); }},
    {"getFieldLength", [](VIM_Interface& o, InterfaceOutputs& out) { o.getFieldLength("f", &out.handle); }},
    {"getFieldBinding", [](VIM_Interface& o, InterfaceOutputs& out) { o.getFieldBinding("f", &out.flag); }},
    {"getFieldReadOnly", [](VIM_Interface& o, InterfaceOutputs& out) { o.getFieldReadOnly("f", &out.flag); }},
    {"deleteField", [](VIM_Interface& o, InterfaceOutputs&) { o.deleteField("f"); }},
    {"createBoolean", [](VIM_Interface& o, InterfaceOutputs&) { o.createBoolean("f", true, false); }},
    {"createInt", [](VIM_Interface& o, InterfaceOutputs&) { o.createInt("f", true, 1); }},
    {"createDouble", [](VIM_Interface& o, InterfaceOutputs&) { o.createDouble("f", true, 1.0); }},
    {"createXUID", [](VIM_Interface& o, InterfaceOutputs&) { o.createXUID("f", true, "x"); }},
    {"createString", [](VIM_Interface& o, InterfaceOutputs&) { o.createString("f", true, "s"); }},
    {"createDatetime", [](VIM_Interface& o, InterfaceOutputs&) { o.createDatetime("f", true, "d"); }},
    {"setBoolean", [](VIM_Interface& o, InterfaceOutputs&) { o.setBoolean("f", true); }},
    {"setInt", [](VIM_Interface& o, InterfaceOutputs&) { o.setInt("f", 1); }},
    {"setDouble", [](VIM_Interface& o, InterfaceOutputs&) { o.setDouble("f", 1.0); }},
    {"setXUID", [](VIM_Interface& o, InterfaceOutputs&) { o.setXUID("f", "x"); }},
    {"setString", [](VIM_Interface& o, InterfaceOutputs&) { o.setString("f", "s"); }},
    {"setDatetime", [](VIM_Interface& o, InterfaceOutputs&) { o.setDatetime("f", "d"); }},
    {"getBoolean", [](VIM_Interface& o, InterfaceOutputs& out) { o.getBoolean("f", &out.flag); }},
    {"getInt", [](VIM_Interface& o, InterfaceOutputs& out) { o.getInt("f", &out.handle); }},
    {"getDouble", [](VIM_Interface& o, InterfaceOutputs& out) { o.getDouble("f", &out.number); }},
    {"getXUID(name)", [](VIM_Interface& o, InterfaceOutputs& out) { o.getXUID("f", out.xuid); }},
    {"getString", [](VIM_Interface& o, InterfaceOutputs& out) { o.getString("f", out.text); }},
    {"getDatetime", [](VIM_Interface& o, InterfaceOutputs& out) { o.getDatetime("f", out.text); }},
    {"createXStream",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.createXStream("f", true, "text/plain", &out.handle); }},
    {"openXStream", [](VIM_Interface& o, InterfaceOutputs& out) { o.openXStream("f", "r", &out.handle); }},
    {"read", [](VIM_Interface& o, InterfaceOutputs& out) { o.read(out.text, 4, &out.handle); }},
    {"write", [](VIM_Interface& o, InterfaceOutputs& out) { o.write("abcd", 4, &out.handle); }},
    {"seek", [](VIM_Interface& o, InterfaceOutputs&) { o.seek(0, 0); }},
    {"tell", [](VIM_Interface& o, InterfaceOutputs& out) { o.tell(&out.handle); }},
    {"connect", [](VIM_Interface& o, InterfaceOutputs& out) { o.connect("snia-xam://x", &out.handle); }},
    {"authenticate",
     [](VIM_Interface& o, InterfaceOutputs& out) { out.status = o.authenticate("in", 2, &out.handle); }},
    {"deleteXSet", [](VIM_Interface& o, InterfaceOutputs&) { o.deleteXSet("x"); }},
    {"holdXSet", [](VIM_Interface& o, InterfaceOutputs&) { o.holdXSet("x", "h"); }},
    {"releaseXSet", [](VIM_Interface& o, InterfaceOutputs&) { o.releaseXSet("x", "h"); }},
    {"accessXSet", [](VIM_Interface& o, InterfaceOutputs& out) { o.accessXSet("x", 1, &out.flag); }},
    {"isXSetRetained", [](VIM_Interface& o, InterfaceOutputs& out) { o.isXSetRetained("x", &out.flag); }},
    {"getXSetAccessTime", [](VIM_Interface& o, InterfaceOutputs& out) { o.getXSetAccessTime("x", out.text); }},
    {"createXSet", [](VIM_Interface& o, InterfaceOutputs& out) { o.createXSet("unrestricted", &out.handle); }},
    {"applyManagementPolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyManagementPolicy(true, "p"); }},
    {"applyAccessPolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyAccessPolicy(true, "p"); }},
    {"resetManagementFields", [](VIM_Interface& o, InterfaceOutputs&) { o.resetManagementFields(); }},
    {"createRetention", [](VIM_Interface& o, InterfaceOutputs&) { o.createRetention(true, "r"); }},
    {"setRetentionEnabledFlag",
     [](VIM_Interface& o, InterfaceOutputs&) { o.setRetentionEnabledFlag("r", true, true); }},
    {"applyRetentionEnabledPolicy",
     [](VIM_Interface& o, InterfaceOutputs&) { o.applyRetentionEnabledPolicy("r", true, "p"); }},
    {"setRetentionDuration", [](VIM_Interface& o, InterfaceOutputs&) { o.setRetentionDuration("r", true, 5); }},
    {"applyRetentionDurationPolicy",
     [](VIM_Interface& o, InterfaceOutputs&) { o.applyRetentionDurationPolicy("r", true, "p"); }},
    {"setRetentionStarttime", [](VIM_Interface& o, InterfaceOutputs&) { o.setRetentionStarttime("r", true); }},
    {"setBaseRetention", [](VIM_Interface& o, InterfaceOutputs&) { o.setBaseRetention(true, 5); }},
    {"applyBaseRetentionPolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyBaseRetentionPolicy(true, "p"); }},
    {"applyAutoDeletePolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyAutoDeletePolicy(true, "p"); }},
    {"setAutoDelete", [](VIM_Interface& o, InterfaceOutputs&) { o.setAutoDelete(true, true); }},
    {"applyShredPolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyShredPolicy(true, "p"); }},
    {"setShred", [](VIM_Interface& o, InterfaceOutputs&) { o.setShred(true, true); }},
    {"applyStoragePolicy", [](VIM_Interface& o, InterfaceOutputs&) { o.applyStoragePolicy(true, "p"); }},
    {"getActualRetentionDuration",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.getActualRetentionDuration("r", &out.handle); }},
    {"getActualRetentionEnabled",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.getActualRetentionEnabled("r", &out.flag); }},
    {"getActualAutoDelete", [](VIM_Interface& o, InterfaceOutputs& out) { o.getActualAutoDelete(&out.flag); }},
    {"getActualShred", [](VIM_Interface& o, InterfaceOutputs& out) { o.getActualShred(&out.flag); }},
    {"openXSet", [](VIM_Interface& o, InterfaceOutputs& out) { o.openXSet("x", "readonly", &out.handle); }},
    {"commit", [](VIM_Interface& o, InterfaceOutputs& out) { o.commit(out.xuid); }},
    {"openExportXStream", [](VIM_Interface& o, InterfaceOutputs& out) { o.openExportXStream(&out.handle); }},
    {"openImportXStream", [](VIM_Interface& o, InterfaceOutputs& out) { o.openImportXStream(&out.handle); }},
    {"submitJob", [](VIM_Interface& o, InterfaceOutputs&) { o.submitJob(); }},
    {"haltJob", [](VIM_Interface& o, InterfaceOutputs&) { o.haltJob(); }},
    {"asyncOpenXSet",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.asyncOpenXSet("x", "r", 1, interfaceNoCallback, &out.handle); }},
    {"asyncOpenXStream",
     [](VIM_Interface& o,
        InterfaceOutputs& out) { o.asyncOpenXStream("f", "r", 1, interfaceNoCallback, &out.handle); }},
    {"asyncRead",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.asyncRead(out.text, 4, 1, interfaceNoCallback, &out.handle); }},
    {"asyncWrite",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.asyncWrite("abcd", 4, 1, interfaceNoCallback, &out.handle); }},
    {"asyncClose", [](VIM_Interface& o, InterfaceOutputs& out) { o.asyncClose(1, interfaceNoCallback, &out.handle); }},
    {"asyncCommit",
     [](VIM_Interface& o, InterfaceOutputs& out) { o.asyncCommit(1, interfaceNoCallback, &out.handle); }},
    {"halt", [](VIM_Interface& o, InterfaceOutputs&) { o.halt(); }},
    {"isComplete", [](VIM_Interface& o, InterfaceOutputs& out) { o.isComplete(&out.flag); }},
    {"getStatus", [](VIM_Interface& o, InterfaceOutputs& out) { o.getStatus(&out.status); }},
    {"getXOPID", [](VIM_Interface& o, InterfaceOutputs& out) { o.getXOPID(&out.handle); }},
    {"getXSet", [](VIM_Interface& o, InterfaceOutputs& out) { o.getXSet(&out.handle); }},
    {"getXUID", [](VIM_Interface& o, InterfaceOutputs& out) { o.getXUID(out.xuid); }},
    {"getBytesRead", [](VIM_Interface& o, InterfaceOutputs& out) { o.getBytesRead(&out.handle); }},
    {"getBytesWritten", [](VIM_Interface& o, InterfaceOutputs& out) { o.getBytesWritten(&out.handle); }},
};

TEST(VIMInterfaceTest, EveryDefaultAnswersInvalidHandleAndWritesNothing) {
  // The row count is checked at compile time, so adding or dropping a row without changing 86
  // stops the build.
  static_assert(sizeof(kInterfaceOperations) / sizeof(kInterfaceOperations[0]) == 86, "one row per operation");
  InterfaceBareObject object;
  for (const InterfaceOperation& op : kInterfaceOperations) {
    // A fresh set of sentinels for each operation, so one operation's writes cannot hide in, or be
    // blamed on, another.
    InterfaceOutputs out;
    // status starts at 0 and message at a non-empty text, so an operation that returns without
    // throwing fails both expectations below.
    int status = 0;
    std::string message = "not raised";
    // Only VIM_Exception is caught; any other exception escapes the loop and fails the whole test.
    try {
      // Where a lambda stores a return value, as getErrorToken into flag and authenticate into
      // status, the store runs only if the call returns; a thrown exception skips it and the
      // sentinel stays.
      op.call(object, out);
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
      message = e.getMessage();
    }
    // 1005 is the invalid-handle status, and the exception must carry it with an empty message for
    // every operation.
    EXPECT_EQ(1005, status) << op.name;
    EXPECT_EQ("", message) << op.name;
    EXPECT_TRUE(out.untouched()) << op.name;
  }
}

}  // namespace
