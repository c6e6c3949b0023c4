// The tag attribute family of the flat functions: their checks in order with
// texts and trace lines, the typed values as stored and read back, and the
// attribute limit of the string setter, on a tag of a new clip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "APITestSupport.h"
#include "ClipTestSupport.h"
#include "KQCore.h"
#include "KQTag.h"
#include "KQTagAttributeAPI.h"
#include "testcluster/TestCluster.h"

namespace {

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;

using cliptest::OpenTag;

// The fixture joins node 0 of a test cluster, creates a clip and adds a tag named "doc" under its
// top tag. Members are destroyed in reverse order: tag, clip, pool, then cluster. The global
// attribute limit is read at construction and restored afterwards.
class TagAttributeAPITest : public ::testing::Test {
protected:
  // pool uses cluster and clip uses pool; both are declared after what they use, so those are
  // built first.
  TagAttributeAPITest()
      : pool(cliptest::openPool(cluster.node(0).address())), clip(KQClip::Create(pool.get(), nullptr)) {
    OpenTag top(clip->GetTopTag());
    tag.reset(KQTag::Create(top.get(), "doc", nullptr, -1, 0, nullptr, 0));
  }
  // SetAttribLimit is global, so a test that lowers it must not leak the change into later tests.
  ~TagAttributeAPITest() override { KQCore::SetAttribLimit(savedAttribLimit); }

  // Reads the attribute as UTF-8 into 64 bytes and returns the text up to its first NUL. The
  // buffer is prefilled so an untouched buffer shows up as "stale".
  std::string stored(const char* name) {
    char buffer[64] = "stale";
    int length = sizeof buffer;
    _KQTag_GetStringAttribute(tag.get(), name, sizeof buffer, buffer, &length, KQ_RETURN_UTF8);
    return buffer;
  }

  testcluster::TestCluster cluster;
  cliptest::OpenPool pool;
  cliptest::OpenClip clip;
  OpenTag tag;
  int savedAttribLimit = KQCore::GetAttribLimit();
};

// One refusal to check: a description, a call given the row's length pointer, and the expected
// code, message and trace.
struct AttributeCheckCase {
  const char* what;
  std::function<void(int*)> call;
  Failure failure;
};

TEST_F(TagAttributeAPITest, ChecksComeInOrderWithTheirTextsAndTraceLines) {
  KQTag* t = tag.get();
  char buffer[16] = {};
  int other = 16;
  // The rows fix the order of checks. The tag comes before the name, and the name before the
  // buffer, so an empty name with a null buffer reports the name. Traces print pointers as "-" and
  // the length pointer as its value, or NULL.
  const AttributeCheckCase cases[] = {
      {"string get, no tag",
       [&](int* l) { _KQTag_GetStringAttribute(nullptr, "a", 16, buffer, l, KQ_RETURN_UTF8); },
       {-10019, "Tag reference is NULL", "_KQTag_GetStringAttribute(-,a,16,-,16,-)"}},
      {"string get, no name",
       [&](int* l) { _KQTag_GetStringAttribute(t, nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       {-10006, "Tag attribute name is NULL", "_KQTag_GetStringAttribute(-,NULL,16,-,16,-)"}},
      {"string get, empty name before the buffer",
       [&](int* l) { _KQTag_GetStringAttribute(t, "", 16, nullptr, l, KQ_RETURN_UTF8); },
       {-10006, "Tag attribute name is invalid", "_KQTag_GetStringAttribute(-,,16,-,16,-)"}},
      {"string get, negative size",
       [&](int* l) { _KQTag_GetStringAttribute(t, "a", -1, buffer, l, KQ_RETURN_UTF8); },
       {-10006, "Buffer size for storing tag attribute value is invalid", "_KQTag_GetStringAttribute(-,a,-1,-,16,-)"}},
      {"string get, absent attribute",
       [&](int* l) { _KQTag_GetStringAttribute(t, "absent", 16, buffer, l, KQ_RETURN_UTF8); },
       {-10018, "",
        "KQXMLTag.GetAttributeValue(absent)|KQTag.GetStringAttribute "
        "(absent)|_KQTag_GetStringAttribute(-,absent,16,-,16,-)"}},
      {"index, value length checked before the name buffer",
       [&](int* l) { _KQTag_GetIndexAttribute(t, 0, 16, nullptr, l, 16, buffer, nullptr, KQ_RETURN_UTF8); },
       {-10006, "Unable to read buffer size for storing tag attribute value - size pointer is NULL",
        "_KQTag_GetIndexAttribute(-,0,16,-,16,16,-,NULL,-)"}},
      {"index, no value buffer",
       [&](int* l) { _KQTag_GetIndexAttribute(t, 0, 16, buffer, l, 16, nullptr, &other, KQ_RETURN_UTF8); },
       {-10006, "Buffer for storing tag attribute value is NULL", "_KQTag_GetIndexAttribute(-,0,16,-,16,16,-,16,-)"}},
      {"index equal to the count",
       [&](int* l) { _KQTag_GetIndexAttribute(t, 0, 16, buffer, l, 16, buffer, &other, KQ_RETURN_UTF8); },
       {-10018, "", "KQTag.GetIndexAttribute|_KQTag_GetIndexAttribute(-,0,16,-,16,16,-,16,-)"}},
      {"name, no length",
       [&](int*) { _KQTag_GetTagName(t, 16, buffer, nullptr, KQ_RETURN_UTF8); },
       {-10006, "Unable to read buffer size for storing tag name - size pointer is NULL",
        "_KQTag_GetTagName(-,16,-,NULL,-)"}},
      {"long get, no tag",
       [&](int*) { _KQTag_GetLongAttribute(nullptr, "a"); },
       {-10019, "Tag reference is NULL", "_KQTag_GetLongAttribute(-,a)"}},
      {"remove, empty name",
       [&](int*) { _KQTag_RemoveAttribute(t, ""); },
       {-10006, "Tag attribute name is invalid", "KQTag_RemoveAttribute8(-,)"}},
      {"string set, no value",
       [&](int*) { _KQTag_SetStringAttribute(t, "a", nullptr); },
       {-10006, "Attribute value is NULL", "_KQTag_SetStringAttribute(KQTagRef,'a','NULL')"}},
      {"string set, empty value",
       [&](int*) { _KQTag_SetStringAttribute(t, "a", ""); },
       {-10006, "Attribute value is invalid", "_KQTag_SetStringAttribute(KQTagRef,'a','')"}},
      {"long set, no name",
       [&](int*) { _KQTag_SetLongAttribute(t, nullptr, 5); },
       {-10006, "Name buffer is NULL", "KQTag_SetLongAttribute8(-,NULL,5)"}},
      {"long set, empty name fails in the setter",
       [&](int*) { _KQTag_SetLongAttribute(t, "", 5); },
       {-10001, "", "KQTag.SetAttribute(,5)|KQTag_SetLongAttribute8(-,,5)"}},
      {"bool set, empty name",
       [&](int*) { _KQTag_SetBoolAttribute(t, "", 1); },
       {-10006, "Tag attribute name is invalid", "_KQTag_SetBoolAttribute(-,,true)"}},
      {"double set, no tag",
       [&](int*) { _KQTag_SetDoubleAttribute(nullptr, "d", 1.0); },
       {-10019, "Tag reference is NULL", "_KQTag_SetDoubleAttribute(-,d,-)"}},
  };
  // length and other are reset to 16 for every row, since the traces print them as 16.
  for (const AttributeCheckCase& row : cases) {
    apitest::setSomeLastError();
    int length = 16;
    other = 16;
    EXPECT_EQ(row.failure, failureOf([&] { row.call(&length); })) << row.what;
    // After every refusal the last error still has the code -10002 set before the call.
    EXPECT_EQ(-10002, lastError().code) << row.what << ": a failure leaves the last error to the caller";
  }
}

TEST_F(TagAttributeAPITest, FailingGettersZeroTheLengthsTheyWereGiven) {
  char buffer[16] = {};
  int nameLength = 16, valueLength = 16;
  // Index 3 on a tag with no attributes fails and zeroes both lengths it was given.
  EXPECT_EQ(-10018, failureOf([&] {
                      _KQTag_GetIndexAttribute(tag.get(), 3, 16, buffer, &nameLength, 16, buffer, &valueLength,
                                               KQ_RETURN_UTF8);
                    }).code);
  EXPECT_EQ(0, nameLength);
  EXPECT_EQ(0, valueLength);
  int length = 16;
  // A null name buffer fails and zeroes the length as well.
  EXPECT_EQ(-10006, failureOf([&] { _KQTag_GetTagName(tag.get(), 16, nullptr, &length, KQ_RETURN_UTF8); }).code);
  EXPECT_EQ(0, length);
}

TEST_F(TagAttributeAPITest, TypedValuesAreStoredAsTextAndReadBack) {
  apitest::setSomeLastError();
  _KQTag_SetLongAttribute(tag.get(), "n", -5);
  EXPECT_EQ(0, lastError().code) << "success clears the last error";
  // A bool set with 7 is stored as "true" and reads back as 1.
  _KQTag_SetBoolAttribute(tag.get(), "b", 7);
  _KQTag_SetStringAttribute(tag.get(), "s", "True");
  struct {
    const char* name;
    double value;
    const char* text;
  } doubles[] = {{"d1", 1.5, "1.5"},       {"d2", 100, "100.0"},
                 {"d3", 0, "0.0"},         {"d4", -2, "-2.0000000000000000000e+00"},
                 {"d5", INFINITY, "+Inf"}, {"d6", NAN, "NaN"}};
  // Each double is stored as text and read back as stored; the expected form, such as "100.0" or
  // "+Inf", is given in the table.
  for (const auto& d : doubles) {
    _KQTag_SetDoubleAttribute(tag.get(), d.name, d.value);
    EXPECT_EQ(d.text, stored(d.name)) << d.name;
  }
  EXPECT_EQ("-5", stored("n"));
  EXPECT_EQ(-5, _KQTag_GetLongAttribute(tag.get(), "n"));
  EXPECT_EQ("true", stored("b"));
  EXPECT_EQ(1, _KQTag_GetBoolAttribute(tag.get(), "b"));
  // Bool reads refuse "-5" and "True", so only the stored form "true" is accepted.
  EXPECT_EQ(-10001, failureOf([&] { _KQTag_GetBoolAttribute(tag.get(), "n"); }).code);
  EXPECT_EQ(-10001, failureOf([&] { _KQTag_GetBoolAttribute(tag.get(), "s"); }).code);
  EXPECT_EQ(1.5, _KQTag_GetDoubleAttribute(tag.get(), "d1"));
  EXPECT_TRUE(std::isnan(_KQTag_GetDoubleAttribute(tag.get(), "d6")));
  EXPECT_EQ(0, _KQTag_GetDoubleAttribute(tag.get(), "s")) << "a text that is no number reads as 0";
  // Nine attributes: n, b, s and d1 to d6.
  EXPECT_EQ(9, _KQTag_GetNumAttributes(tag.get()));

  char name[8], value[8];
  int nameLength = sizeof name, valueLength = sizeof value;
  // Index 0 is the first attribute set, "n". The reported lengths include the terminator: 2 for
  // "n" and 3 for "-5".
  _KQTag_GetIndexAttribute(tag.get(), 0, sizeof name, name, &nameLength, sizeof value, value, &valueLength,
                           KQ_RETURN_UTF8);
  EXPECT_EQ(std::string("n"), name);
  EXPECT_EQ(std::string("-5"), value);
  EXPECT_EQ(2, nameLength);
  EXPECT_EQ(3, valueLength);

  char tagName[3];
  int tagNameLength = sizeof tagName;
  // "doc" in a 3-byte buffer comes back as "do" plus NUL, while the length reports the full 3
  // characters plus the terminator, 4.
  _KQTag_GetTagName(tag.get(), sizeof tagName, tagName, &tagNameLength, KQ_RETURN_UTF8);
  EXPECT_EQ(std::string("do"), tagName) << "cut to the buffer";
  EXPECT_EQ(4, tagNameLength) << "the whole length with its terminator";
}

TEST_F(TagAttributeAPITest, TheStringSetterAcceptsTheAttributeLimitAndNoMore) {
  // With a limit of 8, a value of 8 characters is accepted. A 9-character value or a 9-character
  // name is refused with -10026.
  KQCore::SetAttribLimit(8);
  _KQTag_SetStringAttribute(tag.get(), "s", "12345678");
  EXPECT_EQ("12345678", stored("s"));
  EXPECT_EQ((Failure{-10026, "Attribute value is invalid. Exceeds limit",
                     "_KQTag_SetStringAttribute(KQTagRef,'s','123456789')"}),
            failureOf([&] { _KQTag_SetStringAttribute(tag.get(), "s", "123456789"); }));
  EXPECT_EQ(-10026, failureOf([&] { _KQTag_SetStringAttribute(tag.get(), "123456789", "v"); }).code);
  EXPECT_EQ("12345678", stored("s")) << "a refused set leaves the value";
  // A 13-digit long value is stored despite the limit of 8.
  _KQTag_SetLongAttribute(tag.get(), "long", 1234567890123L);
  EXPECT_EQ(1234567890123L, _KQTag_GetLongAttribute(tag.get(), "long")) << "only the string setter has the limit";
}

TEST_F(TagAttributeAPITest, RemovingAnAbsentAttributeSucceedsAndMarksTheClipModified) {
  // mModified is cleared first, so the 1 seen afterwards can only come from removing an attribute
  // that was never set.
  clip->mModified = 0;
  _KQTag_RemoveAttribute(tag.get(), "absent");
  EXPECT_EQ(1, clip->mModified);
  _KQTag_SetStringAttribute(tag.get(), "s", "v");
  // After "s" is removed the tag has no attributes, so removing an existing attribute takes it out
  // of the count.
  _KQTag_RemoveAttribute(tag.get(), "s");
  EXPECT_EQ(0, _KQTag_GetNumAttributes(tag.get()));
}

}  // namespace
