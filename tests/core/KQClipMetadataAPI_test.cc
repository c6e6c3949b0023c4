// The clip metadata family of the flat functions: their checks in order with
// texts, trace lines and zeroed lengths, and their results on a new clip of
// a pool on the test cluster.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "APITestSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "FakeClock.h"
#include "KQClipMetadataAPI.h"
#include "KQCore.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "KQTimeAPI.h"
#include "LogCapture.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

using apitest::Failure;
using apitest::failureOf;
using apitest::lastError;

// A check without text leaves the exception's message empty (the last error
// then shows the code's standard text).
const char kNoMessage[] = "";
// The code expected when a named item, an index or a class item is not there.
const int kAttrNotFound = -10018;

// Retention capabilities the test cluster reports: a variable range of 10 to 1000 with default 50,
// which a period of -2 reads back as, and retention holds allowed.
const char kBounds[] =
    "<capabilities><retention fixedminimum=\"0\" fixedmaximum=\"0\" variableminimum=\"10\" "
    "variablemaximum=\"1000\" default=\"50\"/><compliance ebr=\"supported\" min-max=\"supported\" "
    "retention-hold=\"supported\"/><retention-hold allowed=\"true\"/></capabilities>";
// Cluster time in milliseconds. The event time check divides by 1000, so it compares as 1700000000
// seconds.
const int64_t kClusterTimeMillis = 1700000000789;

testcluster::ClusterConfig withRetention() {
  testcluster::ClusterConfig config;
  config.report.clusterTimeMillis = kClusterTimeMillis;
  config.capabilities = kBounds;
  // Two retention classes on the cluster: c100 with 100 and c200 with 200.
  config.retentionClasses = {{"c100", 100}, {"c200", 200}};
  return config;
}

// A failing call of a text getter, given the length pointer (16 in it, or
// none when nullLength is set).
struct GetterCase {
  const char* what;
  // Takes the length pointer to pass, so one lambda serves both the case with 16 and the case with
  // no pointer.
  std::function<void(int*)> call;
  bool nullLength;
  Failure failure;
};

// Each call fails as its row says, zeroes the length it was given and leaves
// the last error to the caller.
template <size_t N>
void expectGetterFailures(const GetterCase (&cases)[N]) {
  for (const GetterCase& row : cases) {
    // setSomeLastError puts -10002 in place first. The code must still read -10002 after the
    // failure, so a getter that raises does not also record its error.
    apitest::setSomeLastError();
    // 16 is nonzero, so the check below can see the getter zero it on failure.
    int length = 16;
    EXPECT_EQ(row.failure, failureOf([&] { row.call(row.nullLength ? nullptr : &length); })) << row.what;
    if (!row.nullLength) {
      EXPECT_EQ(0, length) << row.what << ": a failure zeroes the length";
    }
    EXPECT_EQ(-10002, lastError().code) << row.what << ": a failure leaves the last error to the caller";
  }
}

class ClipMetadataAPITest : public clustertest::CloudSettingsTest {
protected:
  // The fake clock is declared before the cluster, so it is installed before the cluster and the
  // pool exist. Compliance values are initialized on the pool before the clip is created from it.
  ClipMetadataAPITest() : testCluster(withRetention()), pool(cliptest::openPool(testCluster.node(0).address())) {
    pool->initializeComplianceValues();
    clip.reset(KQClip::Create(pool.get(), nullptr));
  }
  // savedAttribLimit is read at construction, before any test changes the limit, and restoring it
  // here keeps one test's SetAttribLimit from reaching the next.
  ~ClipMetadataAPITest() override { KQCore::SetAttribLimit(savedAttribLimit); }

  // A text getter's result: the text in a roomy buffer and the length.
  typedef std::function<void(KQClip*, int, char*, int*, RETURN_DATA_TYPE)> Getter;
  std::pair<std::string, int> get(const Getter& getter, RETURN_DATA_TYPE type = KQ_RETURN_UTF8) {
    // The buffer starts as stale and the length as 64, so a getter that wrote nothing would show
    // stale. The returned length counts the terminator: 8 for my clip.
    char buffer[64] = "stale";
    int length = sizeof buffer;
    getter(clip.get(), sizeof buffer, buffer, &length, type);
    return {buffer, length};
  }

  StInstallFakeClock clock;
  testcluster::TestCluster testCluster;
  cliptest::OpenPool pool;
  cliptest::OpenClip clip;
  int savedAttribLimit = KQCore::GetAttribLimit();
};

// ---- Checks ------------------------------------------------------------------------------

// Each row fails a check of a text getter; the length the getter was given
// is 16 unless the row hands it none.
TEST_F(ClipMetadataAPITest, TextGettersCheckTheirArgumentsInOrderAndZeroTheLength) {
  // Each row fails only the check it names, with the arguments the earlier checks need supplied.
  // Traces print pointers as -, null as NULL and numbers as passed. The attribute and class name
  // getters print a length of 0 where the name and date getters print 16. The EBR class getter
  // prints the type number: 1 for UTF-8, 2 for UTF-16, 3 for UCS-4.
  char buffer[16] = {};
  KQClip* c = clip.get();
  const GetterCase cases[] = {
      {"name, no clip",
       [&](int* l) { _KQClip_GetName(nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10019, "Clip reference is NULL", "_KQClip_GetName(-,16,-,16,-)"}},
      {"name, no length",
       [&](int* l) { _KQClip_GetName(c, 16, buffer, l, KQ_RETURN_UTF8); },
       true,
       {-10006, "Unable to read buffer size for storing name - size pointer is NULL",
        "_KQClip_GetName(-,16,-,NULL,-)"}},
      {"name, negative size",
       [&](int* l) { _KQClip_GetName(c, -1, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer size for storing name is invalid", "_KQClip_GetName(-,-1,-,16,-)"}},
      {"date, no buffer",
       [&](int* l) { _KQClip_GetCreationDate(c, 16, nullptr, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer for storing date is NULL", "_KQClip_GetCreationDate(-,16,-,16,-)"}},
      {"attribute, no name",
       [&](int* l) { _KQClip_GetDescriptionAttribute(c, nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Clip attribute name is NULL", "_KQClip_GetDescriptionAttribute(-,NULL,16,-,0,-)"}},
      {"attribute, empty name",
       [&](int* l) { _KQClip_GetDescriptionAttribute(c, "", 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Clip attribute name is invalid", "_KQClip_GetDescriptionAttribute(-,,16,-,0,-)"}},
      {"attribute, no length",
       [&](int* l) { _KQClip_GetDescriptionAttribute(c, "n", 16, buffer, l, KQ_RETURN_UTF8); },
       true,
       {-10006, "Unable to read buffer size for storing description attribute - size pointer is NULL",
        "_KQClip_GetDescriptionAttribute(-,n,16,-,NULL,-)"}},
      {"attribute, negative size",
       [&](int* l) { _KQClip_GetDescriptionAttribute(c, "n", -1, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer size for storing description attribute value is invalid",
        "_KQClip_GetDescriptionAttribute(-,n,-1,-,0,-)"}},
      {"attribute, no buffer",
       [&](int* l) { _KQClip_GetDescriptionAttribute(c, "n", 16, nullptr, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Clip attribute value is invalid", "_KQClip_GetDescriptionAttribute(-,n,16,-,0,-)"}},
      {"class name, no buffer",
       [&](int* l) { _KQClip_GetRetentionClassName(c, 16, nullptr, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer for storing class name is NULL", "_KQClip_GetRetentionClassName(-,16,-,0,-)"}},
      {"class name, no clip",
       [&](int* l) { _KQClip_GetRetentionClassName(nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10019, "Clip reference is NULL", "_KQClip_GetRetentionClassName(-,16,-,0,-)"}},
      {"EBR class, no clip",
       [&](int* l) { _KQClip_GetEBRClassName(nullptr, 16, buffer, l, KQ_RETURN_UTF16); },
       false,
       {-10019, kNoMessage, "_KQClip_GetEBRClassName(-,16,-,0,2)"}},
      {"EBR class, no length",
       [&](int* l) { _KQClip_GetEBRClassName(c, 16, buffer, l, KQ_RETURN_UCS4); },
       true,
       {-10006, kNoMessage, "_KQClip_GetEBRClassName(-,16,-,NULL,3)"}},
      {"EBR class, no buffer",
       [&](int* l) { _KQClip_GetEBRClassName(c, 16, nullptr, l, KQ_RETURN_UTF8); },
       false,
       {-10006, kNoMessage, "_KQClip_GetEBRClassName(-,16,-,0,1)"}},
      {"event time, no clip",
       [&](int* l) { _KQClip_GetEBREventTime(nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10019, kNoMessage, "__KQClip_GetEBREventTime(-,16,-,16,-)"}},
      {"event time, negative size",
       [&](int* l) { _KQClip_GetEBREventTime(c, -1, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, kNoMessage, "__KQClip_GetEBREventTime(-,-1,-,16,-)"}},
  };
  // Runs every row through the shared checks: the failure, the zeroed length and the untouched
  // last error.
  expectGetterFailures(cases);
}

// The index getter checks both length pointers, then both lengths, then both
// sizes, then both buffers, then the index.
TEST_F(ClipMetadataAPITest, TheIndexGetterChecksEachPairBeforeTheNext) {
  // Each row supplies one more argument than the row before. nameLen and valueLen are also checked
  // as values, so -1 there fails with the size messages. Row five, for example, passes nameLen 0
  // and valueLen -1 and gets kValueSize.
  char name[16] = {};
  char value[16] = {};
  const char kNameSize[] = "Buffer size for storing description attribute name is invalid";
  const char kValueSize[] = "Buffer size for storing description attribute value is invalid";
  struct Case {
    bool noClip;
    int index, nameSize;
    bool noNameLen;
    int nameLen;
    bool noNameBuffer;
    int valueSize;
    bool noValueLen;
    int valueLen;
    bool noValueBuffer;
    const char* message;
    const char* trace;
  } cases[] = {
      {true, 0, 16, true, 0, true, 16, true, 0, true, "Clip reference is NULL",
       "_KQClip_GetDescriptionAttributeIndex(-,0,16,-,NULL,16,-,NULL,-)"},
      {false, -1, -1, true, -1, true, -1, true, -1, true,
       "Unable to read buffer size for storing description attribute name - size pointer is NULL",
       "_KQClip_GetDescriptionAttributeIndex(-,-1,-1,-,NULL,-1,-,NULL,-)"},
      {false, -1, -1, false, -1, true, -1, true, -1, true,
       "Unable to read buffer size for storing description attribute value - size pointer is NULL",
       "_KQClip_GetDescriptionAttributeIndex(-,-1,-1,-,-1,-1,-,NULL,-)"},
      {false, -1, -1, false, -1, true, -1, false, -1, true, kNameSize,
       "_KQClip_GetDescriptionAttributeIndex(-,-1,-1,-,-1,-1,-,-1,-)"},
      {false, -1, -1, false, 0, true, -1, false, -1, true, kValueSize,
       "_KQClip_GetDescriptionAttributeIndex(-,-1,-1,-,0,-1,-,-1,-)"},
      {false, -1, -1, false, 0, true, -1, false, 0, true, kNameSize,
       "_KQClip_GetDescriptionAttributeIndex(-,-1,-1,-,0,-1,-,0,-)"},
      {false, -1, 0, false, 0, true, -1, false, 0, true, kValueSize,
       "_KQClip_GetDescriptionAttributeIndex(-,-1,0,-,0,-1,-,0,-)"},
      {false, -1, 0, false, 0, true, 0, false, 0, true, "Buffer for storing description attribute value is NULL",
       "_KQClip_GetDescriptionAttributeIndex(-,-1,0,-,0,0,-,0,-)"},
      {false, -1, 0, false, 0, false, 0, false, 0, true, "Clip attribute value is NULL",
       "_KQClip_GetDescriptionAttributeIndex(-,-1,0,-,0,0,-,0,-)"},
      {false, -1, 0, false, 0, false, 0, false, 0, false, "Clip attribute index is invalid",
       "_KQClip_GetDescriptionAttributeIndex(-,-1,0,-,0,0,-,0,-)"},
  };
  for (const Case& row : cases) {
    int nameLen = row.nameLen;
    int valueLen = row.valueLen;
    const Failure failure = failureOf([&] {
      _KQClip_GetDescriptionAttributeIndex(row.noClip ? nullptr : clip.get(), row.index, row.nameSize,
                                           row.noNameBuffer ? nullptr : name, row.noNameLen ? nullptr : &nameLen,
                                           row.valueSize, row.noValueBuffer ? nullptr : value,
                                           row.noValueLen ? nullptr : &valueLen, KQ_RETURN_UTF8);
    });
    // Only the first row, the one without a clip, gets -10019; every other argument failure is
    // -10006.
    EXPECT_EQ(row.noClip ? -10019 : -10006, failure.code) << row.message;
    EXPECT_EQ(row.message, failure.message);
    EXPECT_EQ(row.trace, failure.trace) << row.message;
    // A length pointer that was given comes back 0; with no pointer the local keeps its row value.
    EXPECT_EQ(row.noNameLen ? row.nameLen : 0, nameLen) << row.message;
    EXPECT_EQ(row.noValueLen ? row.valueLen : 0, valueLen) << row.message;
  }
  int nameLen = 16;
  int valueLen = 16;
  // Indexes run from 0 to one below the count, so the count itself is the first index past the
  // end. It is refused with -10018 rather than -10006.
  const int past = _KQClip_GetNumDescriptionAttributes(clip.get());
  const Failure failure = failureOf([&] {
    _KQClip_GetDescriptionAttributeIndex(clip.get(), past, 16, name, &nameLen, 16, value, &valueLen, KQ_RETURN_UTF8);
  });
  EXPECT_EQ(kAttrNotFound, failure.code);
  // find is used because the recorded trace may hold more than this call's line.
  EXPECT_NE(std::string::npos, failure.trace.find("_KQClip_GetDescriptionAttributeIndex(-," + std::to_string(past) +
                                                  ",16,-,16,16,-,16,-)"))
      << failure.trace;
  EXPECT_EQ(0, nameLen);
  EXPECT_EQ(0, valueLen);
}

// The other functions: variant A ones carry their trace line, the rest none.
TEST_F(ClipMetadataAPITest, SettersAndValueFunctionsCheckTheirArgumentsInOrder) {
  // A limit of 4 makes abcde and 12345 one character too long, while abcd passes. The fixture's
  // destructor restores the old limit.
  KQCore::SetAttribLimit(4);
  KQClip* c = clip.get();
  KQRetentionClassContext context;
  struct Case {
    const char* what;
    std::function<void()> call;
    Failure failure;
  } cases[] = {
      {"set name, no clip",
       [] { _KQClip_SetName(nullptr, "n"); },
       {-10019, "Clip reference is NULL", "_KQClip_SetName(-,n)"}},
      {"set name, no name",
       [&] { _KQClip_SetName(c, nullptr); },
       {-10006, "Clip name buffer is NULL", "_KQClip_SetName(-,NULL)"}},
      {"set name, empty", [&] { _KQClip_SetName(c, ""); }, {-10006, "Clip name is invalid", "_KQClip_SetName(-,)"}},
      {"set item, no clip",
       [] { _KQClip_SetDescriptionAttribute(nullptr, nullptr, nullptr); },
       {-10019, "Clip reference is NULL", "_KQClip_SetDescriptionAttribute(-,NULL,NULL)"}},
      {"set item, no name",
       [&] { _KQClip_SetDescriptionAttribute(c, nullptr, nullptr); },
       {-10006, "Clip attribute name is NULL", "_KQClip_SetDescriptionAttribute(-,NULL,NULL)"}},
      {"set item, empty name, no value",
       [&] { _KQClip_SetDescriptionAttribute(c, "", nullptr); },
       {-10006, "Clip attribute value is NULL", "_KQClip_SetDescriptionAttribute(-,,NULL)"}},
      {"set item, empty name",
       [&] { _KQClip_SetDescriptionAttribute(c, "", ""); },
       {-10006, "Attribute name is invalid", "_KQClip_SetDescriptionAttribute(-,,)"}},
      {"set item, name over the limit",
       [&] { _KQClip_SetDescriptionAttribute(c, "abcde", ""); },
       {-10026, "Attribute name is invalid. Exceeds limit", "_KQClip_SetDescriptionAttribute(-,abcde,)"}},
      {"set item, empty value",
       [&] { _KQClip_SetDescriptionAttribute(c, "abcd", ""); },
       {-10006, "Attribute value is invalid", "_KQClip_SetDescriptionAttribute(-,abcd,)"}},
      {"set item, value over the limit",
       [&] { _KQClip_SetDescriptionAttribute(c, "abcd", "12345"); },
       {-10026, "Attribute value is invalid. Exceeds limit", "_KQClip_SetDescriptionAttribute(-,abcd,12345)"}},
      {"remove item, no name",
       [&] { _KQClip_RemoveDescriptionAttribute(c, nullptr); },
       {-10006, "Clip attribute name is NULL", "_KQClip_RemoveDescriptionAttribute(-,NULL)"}},
      {"remove item, empty name",
       [&] { _KQClip_RemoveDescriptionAttribute(c, ""); },
       {-10006, "Clip attribute name is invalid", "_KQClip_RemoveDescriptionAttribute(-,)"}},
      {"count, no clip", [] { _KQClip_GetNumDescriptionAttributes(nullptr); }, {-10019, "Clip reference is NULL", ""}},
      {"period, no clip", [] { _KQClip_GetRetentionPeriod(nullptr); }, {-10019, "Clip reference is NULL", ""}},
      {"set period, no clip", [] { _KQClip_SetRetentionPeriod(nullptr, -3); }, {-10019, "Clip reference is NULL", ""}},
      {"set period -3", [&] { _KQClip_SetRetentionPeriod(c, -3); }, {-10006, "Invalid retention period -3", ""}},
      {"set class, no class",
       [&] { _KQClip_SetRetentionClass(c, nullptr); },
       {-10019, "Retention class reference is NULL", ""}},
      {"update class, no name",
       [&] { _KQClip_UpdateRetentionClass(c, nullptr); },
       {-10019, "Retention class name is NULL", ""}},
      {"remove class, no clip", [] { _KQClip_RemoveRetentionClass(nullptr); }, {-10019, "Clip reference is NULL", ""}},
      {"validate, no context or clip",
       [] { _KQClip_ValidateRetentionClass(nullptr, nullptr); },
       {-10019, "Retention class context reference is NULL", ""}},
      {"validate, no clip",
       [&] { _KQClip_ValidateRetentionClass(&context, nullptr); },
       {-10019, "Clip reference is NULL", ""}},
      {"enable EBR, no clip", [] { _KQClip_EnableEBRWithPeriod(nullptr, 10); }, {-10019, kNoMessage, ""}},
      {"enable EBR, no class", [&] { _KQClip_EnableEBRWithClass(c, nullptr); }, {-10019, kNoMessage, ""}},
      {"trigger, no clip", [] { _KQClip_TriggerEBREvent(nullptr); }, {-10019, kNoMessage, ""}},
      {"trigger period, no clip", [] { _KQClip_TriggerEBREventWithPeriod(nullptr, 10); }, {-10019, kNoMessage, ""}},
      {"trigger class, no class", [&] { _KQClip_TriggerEBREventWithClass(c, nullptr); }, {-10019, kNoMessage, ""}},
      {"EBR enabled, no clip", [] { _KQClip_IsEBREnabled(nullptr); }, {-10019, kNoMessage, ""}},
      {"EBR period, no clip", [] { _KQClip_GetEBRPeriod(nullptr); }, {-10019, kNoMessage, ""}},
  };
  // Each call must raise its row's failure and leave -10002 in place. Per the rows, a null value
  // is reported before an empty name, and the name limit is checked before an empty value.
  for (const Case& row : cases) {
    apitest::setSomeLastError();
    EXPECT_EQ(row.failure, failureOf(row.call)) << row.what;
    EXPECT_EQ(-10002, lastError().code) << row.what;
  }
}

// ---- Results -------------------------------------------------------------------------------

TEST_F(ClipMetadataAPITest, NameDateAndCustomItemsReadBackAndStandardItemsStay) {
  apitest::setSomeLastError();
  _KQClip_SetName(clip.get(), "my clip");
  EXPECT_EQ(0, lastError().code) << "success clears the last error";
  EXPECT_EQ(std::make_pair(std::string("my clip"), 8), get(_KQClip_GetName));
  const std::pair<std::string, int> date = get(_KQClip_GetCreationDate);
  EXPECT_FALSE(date.first.empty());
  // The length counts the terminator, so it is one more than the size of the date text.
  EXPECT_EQ(static_cast<int>(date.first.size()) + 1, date.second);

  const int before = _KQClip_GetNumDescriptionAttributes(clip.get());
  KQCore::SetAttribLimit(4);
  _KQClip_SetDescriptionAttribute(clip.get(), "abcd", "1234");  // exactly at the limit
  // The count grows by one, and the value reads back as 1234 with length 5.
  EXPECT_EQ(before + 1, _KQClip_GetNumDescriptionAttributes(clip.get()));
  const Getter item = [](KQClip* c, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
    _KQClip_GetDescriptionAttribute(c, "abcd", size, buffer, ioLen, type);
  };
  EXPECT_EQ(std::make_pair(std::string("1234"), 5), get(item));

  // The new custom item is listed; both texts follow the one type.
  bool listed = false;
  // Indexes 0 to before cover every item after the addition. The 8-byte buffers hold abcd and 1234
  // with room for terminators, and both lengths report 5.
  for (int i = 0; i < before + 1; ++i) {
    char name[8] = {};
    char value[8] = {};
    int nameLen = 0;
    int valueLen = 0;
    _KQClip_GetDescriptionAttributeIndex(clip.get(), i, sizeof name, name, &nameLen, sizeof value, value, &valueLen,
                                         KQ_RETURN_UTF16);
    if (std::string(name) == "abcd") {
      listed = true;
      EXPECT_STREQ("1234", value);
      EXPECT_EQ(5, nameLen);
      EXPECT_EQ(5, valueLen);
    }
  }
  EXPECT_TRUE(listed);

  _KQClip_RemoveDescriptionAttribute(clip.get(), "abcd");
  // After removal, the getter for the item raises -10018.
  EXPECT_EQ(kAttrNotFound, failureOf([&] { get(item); }).code);
  // Removing the standard name item raises nothing yet leaves the item in place. The count returns
  // to its value from before abcd was added.
  _KQClip_RemoveDescriptionAttribute(clip.get(), "name");
  EXPECT_EQ("my clip", get(_KQClip_GetName).first) << "removal never touches a standard item";
  EXPECT_EQ(before, _KQClip_GetNumDescriptionAttributes(clip.get()));
}

TEST_F(ClipMetadataAPITest, RetentionPeriodAndClassReadBackAndValidateAgainstAContext) {
  const struct {
    long period;
    long read;
  } periods[] = {{-2, 50}, {-1, -1}, {3600, 3600}};  // -2 reads as the pool's default
  // -2 reads back as 50, the default in kBounds; -1 and 3600 read back unchanged.
  for (const auto& p : periods) {
    _KQClip_SetRetentionPeriod(clip.get(), p.period);
    EXPECT_EQ(p.read, _KQClip_GetRetentionPeriod(clip.get())) << p.period;
  }

  // The context knows only c100 with 100, and that decides the validation results below.
  KQRetentionClassContext context;
  context.putNameValue("c100", 100L);
  // Validation needs a class item on the clip; without one it raises -10018.
  EXPECT_EQ(kAttrNotFound, failureOf([&] { _KQClip_ValidateRetentionClass(&context, clip.get()); }).code)
      << "a clip without class item";
  // With no class, the name getter returns the empty text with length 1.
  EXPECT_EQ(std::make_pair(std::string(""), 1), get(_KQClip_GetRetentionClassName));

  KQRetentionClass c100("c100", "100");
  _KQClip_SetRetentionClass(clip.get(), &c100);
  EXPECT_EQ(std::make_pair(std::string("c100"), 5), get(_KQClip_GetRetentionClassName));
  // The result is 1 when the clip's class is found in the context. It is 0 for c200, which the
  // context lacks, and 0 for the empty name.
  EXPECT_EQ(1, _KQClip_ValidateRetentionClass(&context, clip.get()));
  _KQClip_UpdateRetentionClass(clip.get(), "c200");
  EXPECT_EQ("c200", get(_KQClip_GetRetentionClassName).first);
  EXPECT_EQ(0, _KQClip_ValidateRetentionClass(&context, clip.get()));
  _KQClip_UpdateRetentionClass(clip.get(), "");
  EXPECT_EQ(0, _KQClip_ValidateRetentionClass(&context, clip.get())) << "an empty class name";

  _KQClip_RemoveRetentionClass(clip.get());
  EXPECT_EQ(std::make_pair(std::string(""), 1), get(_KQClip_GetRetentionClassName));
}

TEST_F(ClipMetadataAPITest, EventBasedRetentionIsEnabledTriggeredAndReadBack) {
  // A new clip is not EBR enabled and has no event time.
  EXPECT_EQ(0, _KQClip_IsEBREnabled(clip.get()));
  EXPECT_EQ(std::make_pair(std::string(""), 1), get(_KQClip_GetEBREventTime, KQ_RETURN_UTF16))
      << "never triggered: the empty text with length 1 whatever the type";
  char untouched[4] = "abc";
  int length = 0;
  // With size 0 nothing is copied into the buffer, yet the length still reports 1 for the empty
  // text.
  _KQClip_GetEBREventTime(clip.get(), 0, untouched, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("abc", untouched) << "size 0 writes nothing";
  EXPECT_EQ(1, length);

  KQRetentionClass c100("c100", "100");
  _KQClip_EnableEBRWithClass(clip.get(), &c100);
  EXPECT_EQ(1, _KQClip_IsEBREnabled(clip.get()));
  EXPECT_EQ("c100", get(_KQClip_GetEBRClassName).first);
  _KQClip_TriggerEBREvent(clip.get());
  // After the trigger, the period reads 100, c100's value.
  EXPECT_EQ(100, _KQClip_GetEBRPeriod(clip.get()));

  // The time text is bounded by *ioLen as well as by the size.
  char text[64] = {};
  // textLen starts at the buffer size; after the call it holds the text length plus the
  // terminator.
  int textLen = sizeof text;
  _KQClip_GetEBREventTime(clip.get(), sizeof text, text, &textLen, KQ_RETURN_UTF8);
  EXPECT_EQ(static_cast<int>(strlen(text)) + 1, textLen);
  // Parsed back, the event time equals the fake cluster time in whole seconds, 1700000000.
  EXPECT_EQ(0, _KQTime_StringToSeconds(text) - kClusterTimeMillis / 1000) << text;

  // A length value above the size never lets the copy run past the size.
  char small[8] = "#######";
  int roomy = 64;
  // Size 4 copies three characters and puts a terminator at index 3. Bytes 4 onward keep their #,
  // and roomy still reports the full textLen, not 4.
  _KQClip_GetEBREventTime(clip.get(), 4, small, &roomy, KQ_RETURN_UTF8);
  EXPECT_EQ(std::string(text, 3), std::string(small, 3));
  EXPECT_EQ(0, small[3]);
  EXPECT_STREQ("###", small + 4);
  EXPECT_EQ(textLen, roomy);
}

// ---- Holds and mutable attributes ---------------------------------------------------------

// The changers never raise: each row's failure is read back as the last error.
TEST_F(ClipMetadataAPITest, HoldAndMutableChangersRecordTheirFailureAndReturn) {
  // id64 is the longest hold ID these rows show accepted; id65 is one byte over and refused.
  const std::string id64(64, 'h');
  const std::string id65(65, 'h');
  KQClip* c = clip.get();
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    std::string trace;
  } cases[] = {
      {"hold, no clip", [] { _KQClip_SetRetentionHold(nullptr, 1, "A"); }, -10019,
       "_KQClip_SetRetentionHold(-,true,A)"},
      {"hold, no ID", [&] { _KQClip_SetRetentionHold(c, 0, nullptr); }, -10019,
       "_KQClip_SetRetentionHold(-,false,NULL)"},
      {"hold, empty ID", [&] { _KQClip_SetRetentionHold(c, 1, ""); }, -10006, "_KQClip_SetRetentionHold(-,true,)"},
      {"hold, ID with a bar", [&] { _KQClip_SetRetentionHold(c, 1, "a|b"); }, -10001,
       "_KQClip_SetRetentionHold(-,true,a|b)<_KQClip_SetRetentionHold(-,true,a|b)"},
      {"hold, ID of 65 bytes", [&] { _KQClip_SetRetentionHold(c, 1, id65.c_str()); }, -10006,
       "_KQClip_SetRetentionHold(-,true," + id65 + ")<_KQClip_SetRetentionHold(-,true," + id65 + ")"},
      {"set, no value", [&] { _KQClip_SetMutableAttribute(c, "", nullptr); }, -10019,
       "_KQClip_SetMutableAttribute(-,,NULL)"},
      {"set, empty name", [&] { _KQClip_SetMutableAttribute(c, "", "v"); }, -10006,
       "_KQClip_SetMutableAttribute(-,,v)"},
      {"set, empty value", [&] { _KQClip_SetMutableAttribute(c, "n", ""); }, -10006,
       "_KQClip_SetMutableAttribute(-,n,)"},
      {"set, the hold list", [&] { _KQClip_SetMutableAttribute(c, "vclipdescription.retention.hold", "A"); }, -10006,
       "_KQClip_SetMutableAttribute(-,vclipdescription.retention.hold,A)"},
      {"delete, no clip", [] { _KQClip_DeleteMutableAttribute(nullptr, "n"); }, -10019,
       "_KQClip_DeleteMutableAttribute(-,n)"},
      {"delete, reserved name", [&] { _KQClip_DeleteMutableAttribute(c, "vclipdescription.retention.x"); }, -10006,
       "_KQClip_DeleteMutableAttribute(-,vclipdescription.retention.x)"},
  };
  for (const Case& row : cases) {
    apitest::setSomeLastError();
    // Failure() is the empty failure, so the call must return without raising, and its error is
    // read back from lastError. In the bar row and the 65-byte row the trace holds the call's line
    // twice, joined by <.
    EXPECT_EQ(Failure(), failureOf(row.call)) << row.what << ": returns normally";
    const Failure recorded = lastError();
    EXPECT_EQ(row.code, recorded.code) << row.what;
    EXPECT_EQ(row.trace, recorded.trace) << row.what;
  }
  EXPECT_EQ(0, _KQClip_GetRetentionHold(c)) << "no refused call placed a hold";

  apitest::setSomeLastError();
  // An ID of 64 bytes is placed, and the hold flag then reads 1.
  _KQClip_SetRetentionHold(c, 1, id64.c_str());
  EXPECT_EQ(0, lastError().code) << "an ID of 64 bytes is placed";
  EXPECT_EQ(1, _KQClip_GetRetentionHold(c));
}

TEST_F(ClipMetadataAPITest, MutableAttributesAndTheHoldListReadBack) {
  const Getter attribute = [](KQClip* c, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
    _KQClip_GetMutableAttribute(c, "my.item", size, buffer, ioLen, type);
  };
  const Getter holds = [](KQClip* c, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
    _KQClip_GetMutableAttribute(c, "vclipdescription.retention.hold", size, buffer, ioLen, type);
  };
  // A missing mutable attribute reads as the empty text with length 1 instead of raising.
  EXPECT_EQ(std::make_pair(std::string(""), 1), get(attribute)) << "missing: the empty text";
  _KQClip_SetMutableAttribute(clip.get(), "my.item", "value");
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(std::make_pair(std::string("value"), 6), get(attribute));
  _KQClip_DeleteMutableAttribute(clip.get(), "my.item");
  EXPECT_EQ(0, lastError().code);
  EXPECT_EQ(std::make_pair(std::string(""), 1), get(attribute));

  // The holds read back as one text, with IDs in the order placed joined by |. A then B reads A|B
  // with length 4, and releasing A with 0 leaves B.
  _KQClip_SetRetentionHold(clip.get(), 1, "A");
  _KQClip_SetRetentionHold(clip.get(), 1, "B");
  EXPECT_EQ(std::make_pair(std::string("A|B"), 4), get(holds));
  _KQClip_SetRetentionHold(clip.get(), 0, "A");
  EXPECT_EQ("B", get(holds).first);

  char buffer[16] = {};
  KQClip* c = clip.get();
  // Here a null name gives -10019, where the description attribute getter gives -10006. A name
  // under the reserved prefix is refused with -10006 and no message.
  const GetterCase cases[] = {
      {"no clip",
       [&](int* l) { _KQClip_GetMutableAttribute(nullptr, "n", 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10019, "Clip reference is NULL", "_KQClip_GetMutableAttribute(-,n,16,-,16,-)"}},
      {"no name",
       [&](int* l) { _KQClip_GetMutableAttribute(c, nullptr, 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10019, "Name reference is NULL", "_KQClip_GetMutableAttribute(-,NULL,16,-,16,-)"}},
      {"reserved name",
       [&](int* l) { _KQClip_GetMutableAttribute(c, "vclipdescription.retention.x", 16, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, kNoMessage, "_KQClip_GetMutableAttribute(-,vclipdescription.retention.x,16,-,16,-)"}},
      {"no length",
       [&](int* l) { _KQClip_GetMutableAttribute(c, "n", 16, buffer, l, KQ_RETURN_UTF8); },
       true,
       {-10006, "Unable to read buffer size for storing value - size pointer is NULL",
        "_KQClip_GetMutableAttribute(-,n,16,-,NULL,-)"}},
      {"negative size",
       [&](int* l) { _KQClip_GetMutableAttribute(c, "n", -1, buffer, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer size for storing value is invalid", "_KQClip_GetMutableAttribute(-,n,-1,-,16,-)"}},
      {"no buffer",
       [&](int* l) { _KQClip_GetMutableAttribute(c, "n", 16, nullptr, l, KQ_RETURN_UTF8); },
       false,
       {-10006, "Buffer for storing value is NULL", "_KQClip_GetMutableAttribute(-,n,16,-,16,-)"}},
  };
  expectGetterFailures(cases);

  // The hold flag getter raises -10019 without a trace for a null clip.
  EXPECT_EQ(Failure({-10019, kNoMessage, ""}), failureOf([] { _KQClip_GetRetentionHold(nullptr); }));
}

// Start comes before the checks; a failure ends without the End line; a
// percent sign in an argument cannot act as a format.
TEST_F(ClipMetadataAPITest, RecordedChangersLogStartAndEndAroundTheWork) {
  LogCapture log;
  _KQClip_SetMutableAttribute(clip.get(), "my.item", "50%");
  _KQClip_DeleteMutableAttribute(nullptr, "my.item");
  _KQClip_SetRetentionHold(clip.get(), 1, "A");
  log.stop();
  std::vector<std::string> steps;
  // Only the part of each line from Start or End onward is kept, dropping whatever the logger
  // writes before it.
  for (const std::string& line : log.all()) {
    for (const char* word : {"Start _KQClip", "End _KQClip"}) {
      const size_t at = line.find(word);
      if (at != std::string::npos) {
        steps.push_back(line.substr(at));
      }
    }
  }
  // Five lines in call order: Start and End for the set and for the hold, and only Start for the
  // delete that failed.
  const std::vector<std::string> expected = {
      "Start _KQClip_SetMutableAttribute(-,my.item,50%)", "End _KQClip_SetMutableAttribute(-,my.item,50%)",
      "Start _KQClip_DeleteMutableAttribute(-,my.item)", "Start _KQClip_SetRetentionHold(-,true,A)",
      "End _KQClip_SetRetentionHold(-,true,A)"};
  EXPECT_EQ(expected, steps);
}

TEST_F(ClipMetadataAPITest, AFlatClipRefusesMutableChangesIntoTheLastError) {
  // Write returns the id by which the clip is reopened in flat form.
  KQClipGuid id = clip->Write(nullptr, 0);
  cliptest::OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  _KQClip_SetMutableAttribute(flat.get(), "my.item", "v");
  // The flat clip refuses the change with -10012, which is read as the last error because the
  // changers do not raise.
  EXPECT_EQ(-10012, lastError().code);
}

}  // namespace
