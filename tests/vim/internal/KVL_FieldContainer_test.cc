// The field container: its refusals as one table, values of every type,
// texts at and past the 511-byte limit, iterators over stored and computed
// names, computed names shadowing stored ones, and a computed field that
// calls back into its own container.
#include "KVL_FieldContainer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FieldContainerFixture.h"
#include "KVL_XStream_Instance.h"
#include "VIM_TestStatus.h"

namespace {

// The fixture has three stored fields, created in this order: string "s" = "text", string "ro" =
// "fixed" which is then made read-only, and int "i" = 7. The second argument of a create is the
// binding flag, so "i" is binding, as the type table below expects.
class FieldContainerTest : public ::testing::Test {
protected:
  void SetUp() override {
    mContainer.createString("s", false, "text");
    mContainer.createString("ro", false, "fixed");
    mContainer.setFieldReadOnlyState("ro", true);
    mContainer.createInt("i", true, 7);
  }

  // Opens an iterator and hands it to a guard that ends it.
  std::unique_ptr<KVL_FieldIterator, void (*)(KVL_FieldIterator*)> openIterator(const char* prefix) {
    // The handle is an int64 that fieldIteratorOf turns back into the iterator. The guard's
    // deleter calls retire(), which lowers the container's count of open iterators.
    int64_t handle = 0;
    mContainer.openFieldIterator(prefix, &handle);
    return {fieldIteratorOf(handle), [](KVL_FieldIterator* iterator) { iterator->retire(); }};
  }

  TestFieldContainer mContainer;
};

// The statuses are paired with causes by the rows themselves: a name already present gives 1015
// whatever the type, a type mismatch 1006, a write to a read-only field 1014, an absent name 1013,
// and a null value 1003.
TEST_F(FieldContainerTest, RefusalsAndTheirStatuses) {
  int64_t intOut = 0;
  bool flagOut = false;
  char text[VIM_Interface::kTextSize];
  const struct {
    const char* what;
    int status;
    std::function<void()> call;
  } rows[] = {
      {"create of a present name", 1015, [&] { mContainer.createString("s", false, "again"); }},
      {"create of a present name of another type", 1015, [&] { mContainer.createInt("s", false, 1); }},
      {"getInt on a string", 1006, [&] { mContainer.getInt("s", &intOut); }},
      {"getString on an int", 1006, [&] { mContainer.getString("i", text); }},
      {"setDouble on an int", 1006, [&] { mContainer.setDouble("i", 1.5); }},
      {"setString on a read-only string", 1014, [&] { mContainer.setString("ro", "changed"); }},
      {"getInt of an absent name", 1013, [&] { mContainer.getInt("none", &intOut); }},
      {"setInt of an absent name", 1013, [&] { mContainer.setInt("none", 1); }},
      {"getFieldType of an absent name", 1013, [&] { mContainer.getFieldType("none", text); }},
      {"getFieldLength of an absent name", 1013, [&] { mContainer.getFieldLength("none", &intOut); }},
      {"getFieldBinding of an absent name", 1013, [&] { mContainer.getFieldBinding("none", &flagOut); }},
      {"getFieldReadOnly of an absent name", 1013, [&] { mContainer.getFieldReadOnly("none", &flagOut); }},
      {"setFieldAsBinding of an absent name", 1013, [&] { mContainer.setFieldAsBinding("none"); }},
      {"setFieldAsNonbinding of an absent name", 1013, [&] { mContainer.setFieldAsNonbinding("none"); }},
      {"setFieldReadOnlyState of an absent name", 1013, [&] { mContainer.setFieldReadOnlyState("none", true); }},
      {"deleteField of an absent name", 1013, [&] { mContainer.deleteField("none"); }},
      {"names compare case-sensitively", 1013, [&] { mContainer.getString("S", text); }},
      {"createXStream with an empty type", 1006, [&] { mContainer.createXStream("x", false, "", &intOut); }},
      {"createXStream with a null type", 1006, [&] { mContainer.createXStream("x", false, nullptr, &intOut); }},
      {"openXStream of a property", 1006, [&] { mContainer.openXStream("s", "readonly", &intOut); }},
      {"openXStream of an absent name", 1013, [&] { mContainer.openXStream("none", "readonly", &intOut); }},
      {"createString with a null value", 1003, [&] { mContainer.createString("n", false, nullptr); }},
      {"setXUID with a null value", 1003, [&] { mContainer.setXUID("i", nullptr); }},
  };
  // The rows run in order against the same container, so no earlier row may leave state that
  // changes a later one.
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, vimStatusOf(row.call)) << row.what;
  }
  // Nothing was left behind, nothing changed.
  int64_t value = 0;
  mContainer.getInt("i", &value);
  EXPECT_EQ(7, value);
  mContainer.getString("s", text);
  EXPECT_STREQ("text", text);
  mContainer.getString("ro", text);
  EXPECT_STREQ("fixed", text);
  // "x" and "n" were named only by refused creates, so neither field exists.
  EXPECT_EQ(1013, vimStatusOf([&] { mContainer.getFieldType("x", text); }));
  EXPECT_EQ(1013, vimStatusOf([&] { mContainer.getFieldType("n", text); }));
  // Stored names come back newest first, which is why "i", the last one created in SetUp, leads.
  EXPECT_EQ((std::vector<std::string>{"i", "ro", "s"}), fieldIteratorNames(*openIterator("")));
}

// No 512-byte slot holds a name of 512 bytes or more: every operation that
// takes a name refuses it instead of writing past the slot.
TEST_F(FieldContainerTest, NamesThatDoNotFitAreInvalidParameters) {
  // 511 bytes plus the terminator fill a 512-byte slot exactly; 512 and 4096 bytes do not fit.
  const std::string fits(511, 'n');
  const std::string tooLong(512, 'n');
  const std::string farTooLong(4096, 'n');
  int64_t intOut = 0;
  bool flagOut = false;
  double doubleOut = 0;
  char text[VIM_Interface::kTextSize];
  char xuid[VIM_Interface::kXUIDSize] = {};
  // Every operation that takes a name is in one list, and a failure reports its index in the list.
  const std::vector<std::function<void(const char*)>> operations = {
      [&](const char* n) { mContainer.createBoolean(n, false, true); },
      [&](const char* n) { mContainer.createInt(n, false, 1); },
      [&](const char* n) { mContainer.createDouble(n, false, 1.0); },
      [&](const char* n) { mContainer.createXUID(n, false, xuid); },
      [&](const char* n) { mContainer.createString(n, false, "v"); },
      [&](const char* n) { mContainer.createDatetime(n, false, "2024-01-01T00:00:00"); },
      [&](const char* n) { mContainer.createXStream(n, false, "text/plain", &intOut); },
      [&](const char* n) { mContainer.openXStream(n, "readonly", &intOut); },
      [&](const char* n) { mContainer.setBoolean(n, true); },
      [&](const char* n) { mContainer.setInt(n, 1); },
      [&](const char* n) { mContainer.setDouble(n, 1.0); },
      [&](const char* n) { mContainer.setXUID(n, xuid); },
      [&](const char* n) { mContainer.setString(n, "v"); },
      [&](const char* n) { mContainer.setDatetime(n, "v"); },
      [&](const char* n) { mContainer.getBoolean(n, &flagOut); },
      [&](const char* n) { mContainer.getInt(n, &intOut); },
      [&](const char* n) { mContainer.getDouble(n, &doubleOut); },
      [&](const char* n) { mContainer.getXUID(n, xuid); },
      [&](const char* n) { mContainer.getString(n, text); },
      [&](const char* n) { mContainer.getDatetime(n, text); },
      [&](const char* n) { mContainer.getFieldType(n, text); },
      [&](const char* n) { mContainer.getFieldLength(n, &intOut); },
      [&](const char* n) { mContainer.getFieldBinding(n, &flagOut); },
      [&](const char* n) { mContainer.getFieldReadOnly(n, &flagOut); },
      [&](const char* n) { mContainer.setFieldAsBinding(n); },
      [&](const char* n) { mContainer.setFieldAsNonbinding(n); },
      [&](const char* n) { mContainer.setFieldReadOnlyState(n, false); },
      [&](const char* n) { mContainer.deleteField(n); },
      [&](const char* n) { mContainer.openFieldIterator(n, &intOut); },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    // Both names that are too long must be refused with 1003 by every operation.
    EXPECT_EQ(1003, vimStatusOf([&] { operations[i](tooLong.c_str()); })) << "operation " << i;
    EXPECT_EQ(1003, vimStatusOf([&] { operations[i](farTooLong.c_str()); })) << "operation " << i;
    // The iterator's prefix, the last operation, may be null: no filter.
    if (i + 1 < operations.size()) {
      // A null name must also be refused with 1003, except by the last operation, whose null
      // prefix is allowed.
      EXPECT_EQ(1003, vimStatusOf([&] { operations[i](nullptr); })) << "operation " << i << " (null)";
    }
  }
  // Nothing was created; a name of 511 bytes is a name like any other.
  EXPECT_EQ((std::vector<std::string>{"i", "ro", "s"}), fieldIteratorNames(*openIterator("")));
  // A name of exactly 511 bytes is accepted, read back, and found by an iterator that uses the
  // name itself as its prefix.
  mContainer.createString(fits.c_str(), false, "v");
  mContainer.getString(fits.c_str(), text);
  EXPECT_STREQ("v", text);
  EXPECT_EQ(fits, fieldIteratorNames(*openIterator(fits.c_str())).at(0));
}

TEST_F(FieldContainerTest, DeletedNamesCanBeCreatedAgain) {
  // After deletion the name is absent (1013), and it can be created again with another type.
  mContainer.deleteField("s");
  char text[VIM_Interface::kTextSize];
  EXPECT_EQ(1013, vimStatusOf([&] { mContainer.getString("s", text); }));
  EXPECT_EQ(0, vimStatusOf([&] { mContainer.createDouble("s", false, 2.5); }));
  double value = 0;
  mContainer.getDouble("s", &value);
  EXPECT_EQ(2.5, value);
  // A read-only field can be deleted.
  EXPECT_EQ(0, vimStatusOf([&] { mContainer.deleteField("ro"); }));
  // Only the recreated "s" and the fixture's "i" remain, and "s" comes first because it is now the
  // newest.
  EXPECT_EQ((std::vector<std::string>{"s", "i"}), fieldIteratorNames(*openIterator("")));
}

TEST_F(FieldContainerTest, ValuesOfEveryTypeAndTheirFlags) {
  char xuid[VIM_Interface::kXUIDSize];
  // Each byte gets a different value, so the comparison below would catch a shifted or partial
  // copy.
  for (int i = 0; i < VIM_Interface::kXUIDSize; ++i) {
    xuid[i] = static_cast<char>(i * 3);
  }
  mContainer.createBoolean("b", true, true);
  mContainer.createDouble("d", false, -0.125);
  mContainer.createXUID("x", false, xuid);
  mContainer.createDatetime("t", true, "2024-02-29T12:00:00.5Z");

  bool flag = false;
  int64_t number = 0;
  double real = 0;
  char bytes[VIM_Interface::kXUIDSize] = {};
  char text[VIM_Interface::kTextSize];
  mContainer.getBoolean("b", &flag);
  EXPECT_TRUE(flag);
  mContainer.getInt("i", &number);
  EXPECT_EQ(7, number);
  mContainer.getDouble("d", &real);
  EXPECT_EQ(-0.125, real);
  mContainer.getXUID("x", bytes);
  EXPECT_EQ(0, memcmp(xuid, bytes, sizeof bytes));
  mContainer.getDatetime("t", text);
  EXPECT_STREQ("2024-02-29T12:00:00.5Z", text);

  mContainer.setBoolean("b", false);
  mContainer.setInt("i", -9);
  mContainer.setDouble("d", 1e300);
  xuid[0] = 'Z';
  mContainer.setXUID("x", xuid);
  // A long value followed by a short one checks that the short value fully replaces the long one,
  // with no leftover tail.
  mContainer.setString("s", "longer text than before");
  mContainer.setString("s", "short");
  mContainer.getBoolean("b", &flag);
  EXPECT_FALSE(flag);
  mContainer.getInt("i", &number);
  EXPECT_EQ(-9, number);
  mContainer.getDouble("d", &real);
  EXPECT_EQ(1e300, real);
  mContainer.getXUID("x", bytes);
  EXPECT_EQ('Z', bytes[0]);
  mContainer.getString("s", text);
  EXPECT_STREQ("short", text);

  // The expected lengths are 1 for a boolean, 8 for an int and for a double, 80 for an XUID, the
  // text's length for "short" (5), and the datetime's character count (22). Binding follows the
  // create flag, or the fixture's flag for "i".
  const struct {
    const char* name;
    const char* type;
    int64_t length;
    bool binding;
  } rows[] = {
      {"b", kXamMimeBoolean, 1, true},    {"i", kXamMimeInt, 8, true},
      {"d", kXamMimeDouble, 8, false},    {"x", kXamMimeXUID, 80, false},
      {"s", kXamMimeString, 5, false},    {"t", kXamMimeDatetime, 22, true},
  };
  for (const auto& row : rows) {
    mContainer.getFieldType(row.name, text);
    EXPECT_STREQ(row.type, text) << row.name;
    mContainer.getFieldLength(row.name, &number);
    EXPECT_EQ(row.length, number) << row.name;
    mContainer.getFieldBinding(row.name, &flag);
    EXPECT_EQ(row.binding, flag) << row.name;
    mContainer.getFieldReadOnly(row.name, &flag);
    // None of these six fields is read-only; only "ro" is, and that is checked last.
    EXPECT_FALSE(flag) << row.name;
  }
  // The binding flag can be changed in both directions after a field is created.
  mContainer.setFieldAsNonbinding("b");
  mContainer.setFieldAsBinding("d");
  mContainer.getFieldBinding("b", &flag);
  EXPECT_FALSE(flag);
  mContainer.getFieldBinding("d", &flag);
  EXPECT_TRUE(flag);
  mContainer.getFieldReadOnly("ro", &flag);
  EXPECT_TRUE(flag);
}

// The lookup that expects to miss: an absent field is false, not a throw,
// and every other answer is getDatetime's.
TEST_F(FieldContainerTest, FindDatetimeAnswersAnAbsentFieldWithFalse) {
  // One datetime field and one string field exist, so a present match and a type mismatch can both
  // be tried.
  mContainer.createDatetime("when", false, "2024-02-29T12:00:00.5Z");
  mContainer.createString("words", false, "not a time");
  char text[VIM_Interface::kTextSize] = "kept";
  // An absent name answers false without throwing and leaves the output buffer untouched.
  EXPECT_NO_THROW(EXPECT_FALSE(mContainer.findDatetime("absent", text)));
  EXPECT_STREQ("kept", text);
  EXPECT_TRUE(mContainer.findDatetime("when", text));
  EXPECT_STREQ("2024-02-29T12:00:00.5Z", text);
  // A string field is refused with 1006 and a null name with 1003, the same statuses the other
  // getters give.
  EXPECT_EQ(1006, vimStatusOf([&] { mContainer.findDatetime("words", text); }));
  EXPECT_EQ(1003, vimStatusOf([&] { mContainer.findDatetime(nullptr, text); }));
}

// A text field holds at most 511 bytes and its terminator; a longer value
// is cut there, on a character boundary, and the length says what is held.
TEST_F(FieldContainerTest, TextsAreHeldUpTo511BytesAndAlwaysComeBackTerminated) {
  // The limit is 511 bytes. 510 'd' plus a two-byte character is 512 bytes; the character would
  // end past the limit, so all of it is dropped. 509 'e' plus a two-byte character ends exactly at
  // byte 511, so the character stays and only the trailing 'e' is cut. 509 'f' plus a four-byte
  // character is 513 bytes, so the value is cut back to 509.
  const std::string twoByte = "\xC3\xA9";        // U+00E9
  const std::string fourByte = "\xF0\x9F\x98\x80";  // U+1F600
  const struct {
    const char* what;
    std::string value;
    std::string held;
  } rows[] = {
      {"511 characters", std::string(511, 'a'), std::string(511, 'a')},
      {"512 characters", std::string(512, 'b'), std::string(511, 'b')},
      {"600 characters", std::string(600, 'c'), std::string(511, 'c')},
      {"a two-byte character across the cut", std::string(510, 'd') + twoByte, std::string(510, 'd')},
      {"a two-byte character ending at the cut", std::string(509, 'e') + twoByte + "e", std::string(509, 'e') + twoByte},
      {"a four-byte character across the cut", std::string(509, 'f') + fourByte, std::string(509, 'f')},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    // Each row is tried once as the string field "s" and once as the datetime field "t". Both
    // branches delete "s" first, and the datetime pass recreates "s" at its end, so each row
    // starts from the fixture's names.
    for (const bool datetime : {false, true}) {
      const char* name = datetime ? "t" : "s";
      // The lambdas capture name by reference, and the datetime branch replaces them with the
      // datetime setter and getter.
      std::function<void(const char*)> set = [&](const char* v) { mContainer.setString(name, v); };
      std::function<void(char*)> get = [&](char* v) { mContainer.getString(name, v); };
      if (datetime) {
        mContainer.deleteField("s");
        mContainer.createDatetime("t", false, row.value.c_str());
        set = [&](const char* v) { mContainer.setDatetime(name, v); };
        get = [&](char* v) { mContainer.getDatetime(name, v); };
      } else {
        mContainer.deleteField("s");
        mContainer.createString("s", false, row.value.c_str());
      }
      // Step 0 checks the value as created. Between the steps the field is set to 600 'z' and then
      // to the row's value, so step 1 checks the set path over a longer old value.
      for (int step = 0; step < 2; ++step) {
        // The buffer is 16 bytes longer than a text slot and filled with 'x'. If text[kTextSize]
        // is still 'x' after the get, the get wrote no more than one slot.
        char text[VIM_Interface::kTextSize + 16];
        memset(text, 'x', sizeof text);
        get(text);
        EXPECT_EQ(row.held, std::string(text)) << row.what << (datetime ? " (datetime)" : "") << " step " << step;
        EXPECT_EQ('x', text[VIM_Interface::kTextSize]) << row.what;
        int64_t length = -1;
        mContainer.getFieldLength(name, &length);
        EXPECT_EQ(static_cast<int64_t>(row.held.size()), length) << row.what;
        // The set cuts as the create does, over a longer old value too.
        set(std::string(600, 'z').c_str());
        set(row.value.c_str());
      }
      if (datetime) {
        mContainer.deleteField("t");
        mContainer.createString("s", false, "text");
      }
    }
  }
}

KVL_XStream_Instance* fieldContainerXStreamOf(int64_t handle) {
  // The handle carries a pointer value, which is cast back through intptr_t.
  return reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
}

// createXStream makes the field and hands back an open writer; an open
// XStream field cannot be deleted; a property is not opened as an XStream.
TEST_F(FieldContainerTest, XStreamFieldsAreCreatedOpenAndReadBack) {
  int64_t handle = 0;
  // Creating an XStream field makes the field and hands back an open writer, so the container
  // counts one instance.
  ASSERT_EQ(0, vimStatusOf([&] { mContainer.createXStream("x", true, "text/plain", &handle); }));
  KVL_XStream_Instance* writer = fieldContainerXStreamOf(handle);
  EXPECT_EQ(1, mContainer.getIndirection()->getXStreamInstanceCount());
  // While the writer is open, the field cannot be deleted (1016) or opened again for writing
  // (1016). The name, and the name of the existing string "s", cannot be created again (1015), and
  // reading the field as an int is a type mismatch (1006).
  EXPECT_EQ(1016, vimStatusOf([&] { mContainer.deleteField("x"); }));
  EXPECT_EQ(1015, vimStatusOf([&] { mContainer.createXStream("x", false, "text/plain", &handle); }));
  EXPECT_EQ(1015, vimStatusOf([&] { mContainer.createXStream("s", false, "text/plain", &handle); }));
  EXPECT_EQ(1016, vimStatusOf([&] { mContainer.openXStream("x", "writeonly", &handle); }));
  EXPECT_EQ(1006, vimStatusOf([&] { int64_t n = 0; mContainer.getInt("x", &n); }));
  // write answers the 6 bytes it took.
  EXPECT_EQ(6, writer->write("stream", 6));
  writer->close();
  // After the writer is closed, an unknown mode such as "sideways" is refused with 1007.
  EXPECT_EQ(1007, vimStatusOf([&] { mContainer.openXStream("x", "sideways", &handle); }));

  char text[VIM_Interface::kTextSize];
  int64_t length = 0;
  bool binding = false;
  // The field's type is the MIME type given at creation, and its length is the number of bytes
  // written.
  mContainer.getFieldType("x", text);
  EXPECT_STREQ("text/plain", text);
  mContainer.getFieldLength("x", &length);
  EXPECT_EQ(6, length);
  mContainer.getFieldBinding("x", &binding);
  EXPECT_TRUE(binding);
  ASSERT_EQ(0, vimStatusOf([&] { mContainer.openXStream("x", "readonly", &handle); }));
  KVL_XStream_Instance* reader = fieldContainerXStreamOf(handle);
  char back[16] = {};
  // The reader answers the 6 stored bytes; back was zero-filled and is larger than 6 bytes, so the
  // text is terminated.
  EXPECT_EQ(6, reader->read(back, sizeof back));
  EXPECT_STREQ("stream", back);
  // An open reader also blocks deletion. Once it closes, no instance is left and the delete
  // succeeds.
  EXPECT_EQ(1016, vimStatusOf([&] { mContainer.deleteField("x"); }));
  reader->close();
  EXPECT_EQ(0, mContainer.getIndirection()->getXStreamInstanceCount());
  EXPECT_EQ(0, vimStatusOf([&] { mContainer.deleteField("x"); }));
}

TEST_F(FieldContainerTest, UpdateStringFieldCreatesOrReplacesAndSetsTheReadOnlyState) {
  // updateStringField creates an absent field, non-binding, with the given read-only state. On an
  // existing field it replaces the value even when the field is read-only, and then sets the flag
  // to the state given, so "ro" ends up writable.
  mContainer.updateStringField("new", "first", true);
  mContainer.updateStringField("ro", "second", false);
  mContainer.updateStringField("new", "third", true);
  char text[VIM_Interface::kTextSize];
  bool flag = false;
  mContainer.getString("new", text);
  EXPECT_STREQ("third", text);
  mContainer.getFieldReadOnly("new", &flag);
  EXPECT_TRUE(flag);
  mContainer.getFieldBinding("new", &flag);
  EXPECT_FALSE(flag);
  mContainer.getString("ro", text);
  EXPECT_STREQ("second", text);
  mContainer.getFieldReadOnly("ro", &flag);
  EXPECT_FALSE(flag);
  // A field of another type is not replaced.
  EXPECT_EQ(1006, vimStatusOf([&] { mContainer.updateStringField("i", "text", true); }));
}

TEST_F(FieldContainerTest, IteratorsAreSnapshotsOfStoredNamesNewestFirst) {
  // These three names are created before the iterators open, so they are in both snapshots where
  // the prefix matches.
  mContainer.createInt(".xsystem.limits.maxFieldsPerXSet", false, 1);
  mContainer.createInt(".xsystem.limits.maxSizeOfXStream", false, 2);
  mContainer.createString(".xsystem.identity", false, "id");
  auto all = openIterator("");
  auto limits = openIterator(".xsystem.limits.");
  // Each open iterator counts as one instance until its guard retires it.
  EXPECT_EQ(2, mContainer.getIndirection()->getXIteratorInstanceCount());

  // Changes made after the iterators opened do not reach them: the deleted "s" is still listed and
  // ".xsystem.limits.later" is not. The prefix filter also keeps ".xsystem.identity" out of
  // limits.
  mContainer.createInt(".xsystem.limits.later", false, 3);
  mContainer.deleteField("s");
  EXPECT_TRUE(all->containsField("s"));
  EXPECT_FALSE(all->containsField(".xsystem.limits.later"));
  EXPECT_FALSE(limits->containsField(".xsystem.identity"));
  // Names come back newest first: the three .xsystem names in the reverse order of their creation,
  // then the fixture's names.
  EXPECT_EQ((std::vector<std::string>{".xsystem.identity", ".xsystem.limits.maxSizeOfXStream",
                                      ".xsystem.limits.maxFieldsPerXSet", "i", "ro", "s"}),
            fieldIteratorNames(*all));
  EXPECT_EQ((std::vector<std::string>{".xsystem.limits.maxSizeOfXStream", ".xsystem.limits.maxFieldsPerXSet"}),
            fieldIteratorNames(*limits));

  // Past the end: the empty name, and no more.
  char name[KVL_FieldNameCache::kNameSlotSize] = "untouched";
  // Past the end, getNext writes the empty name over "untouched", and hasNext reports false.
  all->getNext(name);
  EXPECT_STREQ("", name);
  bool more = true;
  all->hasNext(more);
  EXPECT_FALSE(more);

  // Each guard that is reset retires one iterator, so the count goes from 2 to 1 to 0.
  limits.reset();
  EXPECT_EQ(1, mContainer.getIndirection()->getXIteratorInstanceCount());
  all.reset();
  EXPECT_EQ(0, mContainer.getIndirection()->getXIteratorInstanceCount());
}

TEST_F(FieldContainerTest, The51stNameGrowsTheIteratorsSnapshot) {
  std::vector<std::string> expected;
  // expected.insert at the front builds the list newest first, the order the iterator returns.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "many." + std::to_string(i);
    mContainer.createInt(name.c_str(), false, i);
    expected.insert(expected.begin(), name);
  }
  auto iterator = openIterator("many.");
  // With 60 matching names the snapshot's capacity is expected to be 100, and all 60 names must
  // come back.
  EXPECT_EQ(100, iterator->getSnapshot().getCapacity());
  EXPECT_EQ(expected, fieldIteratorNames(*iterator));
}

// The computed names follow the stored ones, in the map's order; a name
// claimed by a set is answered by the first set that claims it and shadows
// a stored field of that name.
TEST(FieldContainerSyntheticTest, ComputedNamesShadowStoredOnesAndTheFirstClaimantWins) {
  KVL_SyntheticFieldMap map;
  TestFieldContainer container(&map);
  container.createInt("shared", false, 9);
  container.createInt("stored", false, 3);
  // The first set claims "computed.a" and "shared" and answers 1; the second set claims "shared"
  // and "computed.b" and answers 2. Reading "shared" gives 1, not the stored 9 or the second set's
  // 2.
  map.registerSyntheticField(new TestSyntheticSet({"computed.a", "shared"}, 1));
  map.registerSyntheticField(new TestSyntheticSet({"shared", "computed.b"}, 2));
  // A create of a claimed name goes to the set's setter, which refuses it.
  EXPECT_EQ(1014, vimStatusOf([&] { container.createInt("computed.a", false, 9); }));
  container.createInt("other", false, 4);

  int64_t value = 0;
  container.getInt("shared", &value);
  EXPECT_EQ(1, value);
  container.getInt("computed.b", &value);
  EXPECT_EQ(2, value);
  container.getInt("stored", &value);
  EXPECT_EQ(3, value);

  char text[VIM_Interface::kTextSize];
  bool flag = false;
  // Reading a computed field's metadata succeeds, while writing its value or its flags is refused
  // with 1014. Setting it read-only, which it already is, succeeds. Deletion gives 1005. A string
  // read of this int field answers 1013 rather than a type mismatch, and an XStream open gives
  // 1006.
  const struct {
    const char* what;
    int status;
    std::function<void()> call;
  } rows[] = {
      {"getFieldType", 0, [&] { container.getFieldType("shared", text); }},
      {"getFieldLength", 0, [&] { container.getFieldLength("shared", &value); }},
      {"getFieldReadOnly", 0, [&] { container.getFieldReadOnly("shared", &flag); }},
      {"setInt", 1014, [&] { container.setInt("shared", 5); }},
      {"setFieldAsBinding", 1014, [&] { container.setFieldAsBinding("shared"); }},
      {"setFieldReadOnlyState to what it is", 0, [&] { container.setFieldReadOnlyState("shared", true); }},
      {"setFieldReadOnlyState to writable", 1014, [&] { container.setFieldReadOnlyState("shared", false); }},
      {"deleteField", 1005, [&] { container.deleteField("shared"); }},
      {"getString", 1013, [&] { container.getString("shared", text); }},
      {"openXStream", 1006, [&] { container.openXStream("shared", "readonly", &value); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, vimStatusOf(row.call)) << row.what;
  }
  container.getFieldType("shared", text);
  EXPECT_STREQ(kXamMimeInt, text);

  int64_t handle = 0;
  // Stored names come first, newest first (other, stored, shared), followed by computed names in
  // the map's order. Only the first four entries are compared.
  container.openFieldIterator("", &handle);
  KVL_FieldIterator* iterator = fieldIteratorOf(handle);
  const std::vector<std::string> names = fieldIteratorNames(*iterator);
  ASSERT_LE(4u, names.size());
  EXPECT_EQ((std::vector<std::string>{"other", "stored", "shared", "computed.a"}),
            std::vector<std::string>(names.begin(), names.begin() + 4));
  iterator->retire();
  // A prefix filter applies to computed names too, so "computed." lists both of them.
  container.openFieldIterator("computed.", &handle);
  iterator = fieldIteratorOf(handle);
  EXPECT_EQ((std::vector<std::string>{"computed.a", "computed.b"}), fieldIteratorNames(*iterator));
  iterator->retire();
}

// A computed field runs with the container mutex held; when it calls back
// into its own container the call is refused as a field in use, instead of
// a deadlock or an internal error, and the container stays usable.
TEST(FieldContainerSyntheticTest, AComputedFieldThatCallsBackIntoItsContainerIsRefused) {
  KVL_SyntheticFieldMap map;
  // The set is created with new and handed to the map; the test keeps the pointer so it can change
  // the set's callback.
  TestSyntheticSet* set = new TestSyntheticSet({"calls.back"});
  map.registerSyntheticField(set);
  TestFieldContainer container(&map);
  container.createInt("stored", false, 3);

  int innerStatus = -1;
  int64_t inner = 0;
  const std::vector<std::function<void()>> callbacks = {
      [&] { container.getInt("stored", &inner); },
      [&] { container.createInt("made.inside", false, 1); },
      [&] {
        int64_t handle = 0;
        container.openFieldIterator("", &handle);
      },
  };
  for (size_t i = 0; i < callbacks.size(); ++i) {
    // In the first form, the inner call's status is caught inside the callback: the outer getInt
    // succeeds while the inner call is refused with 1016.
    set->callback = [&](const char*) { innerStatus = vimStatusOf(callbacks[i]); };
    int64_t value = 0;
    EXPECT_EQ(0, vimStatusOf([&] { container.getInt("calls.back", &value); })) << i;
    EXPECT_EQ(1016, innerStatus) << i;
    // In the second form, the inner refusal is not caught, so the outer getInt itself answers
    // 1016.
    set->callback = [&](const char*) { callbacks[i](); };
    EXPECT_EQ(1016, vimStatusOf([&] { container.getInt("calls.back", &value); })) << i;
  }
  // After both forms no iterator is left open, "made.inside" was never created, and the stored
  // value is intact.
  EXPECT_EQ(0, container.getIndirection()->getXIteratorInstanceCount());
  EXPECT_EQ(1013, vimStatusOf([&] { container.getInt("made.inside", &inner); }));
  container.getInt("stored", &inner);
  EXPECT_EQ(3, inner);
}

}  // namespace
