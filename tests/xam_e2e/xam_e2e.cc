// xam_e2e: an application's whole use of the XAM side, through the stand-in
// XAM library and the toolkit only, on one cluster:
//   xam_e2e embedded      the embedded cluster, in memory
//   xam_e2e testcluster   a two-node test cluster over TCP on loopback
// It connects and authenticates by SASL; stores an XSet with a field of every
// type in both parts and XStreams, one of them longer than a segment;
// commits and reads it all back; changes a nonbinding value (same XUID) and
// a binding one (new XUID); holds an XSet (its delete refused) and releases
// it; gives one a base retention; commits asynchronously; finds that XSet
// with a query job; exports it into the import of a new XSet, commits and
// compares; and deletes. Every XUID it is given is checked with the toolkit.
// Each step prints "ok" and its time; the first failure ends the run with
// status 1 and says which call answered what.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PatternBytes.h"
#include "ThreadWaits.h"
#include "XAsyncCallbacks.h"
#include "XamVim.h"
#include "testcluster/Capabilities.h"
#include "testcluster/TestCluster.h"
#include "xam_toolkit.h"

namespace {

const char kProfile[] = "erin";
const char kSecret[] = "Er1nSecret";

// The VIM writes an XSet's XStream in segments of this size, and nothing an
// application reaches through the XAM side makes them smaller: the large
// XStream takes two, the second a short tail.
const size_t kSegmentSize = 104857600;
const size_t kLargeStreamSize = kSegmentSize + 65537;
// Reads and writes go in pieces of no power of two, so pieces straddle the
// segment end.
const int64_t kPiece = 1048573;
// More pieces than any package of this run takes (base64 adds a third).
const int kMaxPackagePieces = 1000;
const size_t kXuidSize = XAMKIT_XUID_SIZE;
const int64_t kEndOfStream = -1;
const int64_t kSeekFromStart = 0;
// One hour: the XSet stays retained for the whole run.
const int64_t kBaseRetentionMillis = 3600000;

const int kStatusAuthRequired = 1026;
const int kStatusAuthDataNeeded = 1027;
const int kStatusXSetInaccessible = 1030;
const int kStatusXSetUnderRetention = 1042;
const int kStatusXSetUnderHold = 1043;

const char kOctets[] = "application/octet-stream";
const char kPlainText[] = "text/plain";
const char kJobCommandField[] = "org.snia.xam.job.command";
const char kQueryCommandField[] = "xam.job.query.command";
const char kQueryResultsField[] = "xam.job.query.results";
const char kQueryResultsCountField[] = "xam.job.query.results.count";
const char kJobStatusField[] = ".xam.job.status";
const char kJobHealthField[] = ".xam.job.errorhealth";
const char kAsyncStageField[] = "app.binding.stage";
const char kAsyncStage[] = "committed asynchronously";

enum class Kind { kBoolean, kInt, kDouble, kXuid, kString, kDatetime, kXStream };

const char* mimeTypeOf(Kind kind) {
  switch (kind) {
    case Kind::kBoolean:
      return "application/vnd.snia.xam.boolean";
    case Kind::kInt:
      return "application/vnd.snia.xam.int";
    case Kind::kDouble:
      return "application/vnd.snia.xam.double";
    case Kind::kXuid:
      return "application/vnd.snia.xam.xuid";
    case Kind::kString:
      return "application/vnd.snia.xam.string";
    case Kind::kDatetime:
      return "application/vnd.snia.xam.datetime";
    case Kind::kXStream:
      break;
  }
  return nullptr;
}

// One application field as the run expects to read it back.
struct Field {
  std::string name;
  Kind kind;
  unsigned char binding;
  int64_t number;            // boolean (0 or 1) and int
  double real;               // double
  std::string text;          // XUID (80 bytes), string and datetime
  const char* mimeType;      // XStream
  const std::string* bytes;  // XStream; owned by the run

  int64_t length() const {
    switch (kind) {
      case Kind::kBoolean:
        return 1;
      case Kind::kInt:
      case Kind::kDouble:
        return 8;
      case Kind::kXStream:
        return static_cast<int64_t>(bytes->size());
      default:
        return static_cast<int64_t>(text.size());
    }
  }
  std::string type() const { return kind == Kind::kXStream ? mimeType : mimeTypeOf(kind); }
};

// The fields of every XSet of the run, by name; what each step changes.
using Fields = std::vector<Field>;

Field* fieldNamed(Fields& fields, const std::string& name) {
  for (Field& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

class EndToEnd {
public:
  EndToEnd(const XamVimTable& vim, std::string where) : mVim(vim), mWhere(std::move(where)) {}

  int run(const std::string& connection);

private:
  // ---- Reporting ----
  [[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "xam_e2e %s: %s: %s\n", mWhere.c_str(), mStep.c_str(), what.c_str());
    fflush(stderr);
    // The handles still open would only add noise to the report.
    _Exit(1);
  }
  void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
  }
  // Fails unless call answered expected; the token names the status.
  void expect(int expected, int status, const char* call) {
    if (status == expected) return;
    char token[512] = "";
    if (mXSystem != 0) mVim.VIM_XSystem_GetErrorToken(mXSystem, status, token);
    fail(std::string(call) + " answered " + std::to_string(status) + " (" + token + "), expected " +
         std::to_string(expected));
  }
  void must(int status, const char* call) { expect(0, status, call); }
  void begin(const char* step) {
    mStep = step;
    mStepStart = std::chrono::steady_clock::now();
  }
  void done() {
    const auto took = std::chrono::steady_clock::now() - mStepStart;
    printf("ok   %-40s %6lld ms\n", mStep.c_str(),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    fflush(stdout);
  }

  // ---- Steps ----
  void connectAndAuthenticate(const std::string& connection);
  void createCommitAndReadBack();
  void changeNonbindingThenBinding();
  void holdAndRelease();
  void baseRetention();
  void commitAsynchronously();
  void findWithAQueryJob();
  void exportImportAndCompare();
  void deleteAll();

  // ---- Helpers ----
  int64_t createXSet() {
    int64_t xset = 0;
    must(mVim.VIM_XSystem_CreateXSet(mXSystem, "unrestricted", &xset), "VIM_XSystem_CreateXSet");
    return xset;
  }
  int64_t openXSet(const std::string& xuid, const char* mode) {
    int64_t xset = 0;
    must(mVim.VIM_XSystem_OpenXSet(mXSystem, xuid.data(), mode, &xset), "VIM_XSystem_OpenXSet");
    return xset;
  }
  int openStatus(const std::string& xuid) {
    int64_t xset = 0;
    const int status = mVim.VIM_XSystem_OpenXSet(mXSystem, xuid.data(), "readonly", &xset);
    if (status == 0) must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
    return status;
  }
  std::string commit(int64_t xset) {
    char xuid[kXuidSize] = {};
    must(mVim.VIM_XSet_Commit(xset, xuid), "VIM_XSet_Commit");
    return checkedXuid(std::string(xuid, sizeof xuid));
  }
  std::string commitAndClose(int64_t xset) {
    const std::string xuid = commit(xset);
    must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
    return xuid;
  }
  std::string checkedXuid(const std::string& xuid);
  void createField(int64_t xset, const Field& f);
  void expectFields(int64_t xset, const Fields& fields);
  void expectField(int64_t xset, const Field& f);
  void expectFieldKinds(int64_t xset, const Fields& fields);
  void writeAll(int64_t stream, const std::string& bytes);
  void expectBytes(int64_t stream, const std::string& bytes);
  std::vector<std::string> listed(int64_t xset, const char* prefix);
  std::string text(int64_t xset, const char* name) {
    char value[512] = "";
    must(mVim.VIM_XSet_GetString(xset, name, value), name);
    return value;
  }

  const XamVimTable& mVim;
  const std::string mWhere;
  std::string mStep = "start";
  std::chrono::steady_clock::time_point mStepStart;
  int64_t mXSystem = 0;

  const std::string mLarge = testsupport::patternText(kLargeStreamSize, 1);
  const std::string mSmall = testsupport::patternText(70001, 2);
  const std::string mNote = "a nonbinding XStream, short";
  Fields mFields;
  // XSets committed only to be named by the XUID fields.
  std::string mReferences[2];
  std::string mFirst;     // the XSet as first committed
  std::string mSecond;    // after its binding change
  std::string mRetained;  // the second with a base retention
  std::string mAsync;     // the second committed asynchronously with one more field
};

// Valid by its CRC, and its text turns back into the same 80 bytes.
std::string EndToEnd::checkedXuid(const std::string& xuid) {
  unsigned char valid = 0;
  must(XAMToolkit_IsValidXUID(xuid.data(), &valid), "XAMToolkit_IsValidXUID");
  check(valid == 1, "an XUID the VIM gave is not valid");
  char text[XAMKIT_STRING_SIZE] = "";
  must(XAMToolkit_XUIDtoString(xuid.data(), text), "XAMToolkit_XUIDtoString");
  char back[kXuidSize];
  memset(back, 0xA5, sizeof back);
  must(XAMToolkit_StringtoXUID(text, back), "XAMToolkit_StringtoXUID");
  check(std::string(back, sizeof back) == xuid, std::string("the XUID text ") + text + " reads back otherwise");
  // One byte of the counted part changed: the CRC no longer matches.
  std::string changed = xuid;
  changed[9] = static_cast<char>(changed[9] ^ 0x20);
  must(XAMToolkit_IsValidXUID(changed.data(), &valid), "XAMToolkit_IsValidXUID");
  check(valid == 0, "an XUID with a changed byte is still valid");
  return xuid;
}

void EndToEnd::createField(int64_t xset, const Field& f) {
  const char* n = f.name.c_str();
  switch (f.kind) {
    case Kind::kBoolean:
      must(mVim.VIM_XSet_CreateBoolean(xset, n, f.binding, static_cast<unsigned char>(f.number)), n);
      break;
    case Kind::kInt:
      must(mVim.VIM_XSet_CreateInt(xset, n, f.binding, f.number), n);
      break;
    case Kind::kDouble:
      must(mVim.VIM_XSet_CreateDouble(xset, n, f.binding, f.real), n);
      break;
    case Kind::kXuid:
      must(mVim.VIM_XSet_CreateXUID(xset, n, f.binding, f.text.data()), n);
      break;
    case Kind::kString:
      must(mVim.VIM_XSet_CreateString(xset, n, f.binding, f.text.c_str()), n);
      break;
    case Kind::kDatetime:
      must(mVim.VIM_XSet_CreateDatetime(xset, n, f.binding, f.text.c_str()), n);
      break;
    case Kind::kXStream: {
      int64_t writer = 0;
      must(mVim.VIM_XSet_CreateXStream(xset, n, f.binding, f.mimeType, &writer), n);
      writeAll(writer, *f.bytes);
      must(mVim.VIM_XStream_Close(writer), n);
      break;
    }
  }
}

void EndToEnd::writeAll(int64_t stream, const std::string& bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const int64_t want = std::min<int64_t>(kPiece, static_cast<int64_t>(bytes.size() - written));
    int64_t count = 0;
    must(mVim.VIM_XStream_Write(stream, bytes.data() + written, want, &count), "VIM_XStream_Write");
    check(count == want, "a write took " + std::to_string(count) + " of " + std::to_string(want) + " bytes");
    written += static_cast<size_t>(count);
  }
}

// Reads the stream from its position to its end, which must hold bytes.
void EndToEnd::expectBytes(int64_t stream, const std::string& bytes) {
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  size_t at = 0;
  const size_t maxReads = bytes.size() / static_cast<size_t>(kPiece) + 2;
  for (size_t reads = 0;; ++reads) {
    check(reads < maxReads, "the stream does not end after " + std::to_string(at) + " bytes");
    int64_t count = 0;
    must(mVim.VIM_XStream_Read(stream, buffer.data(), kPiece, &count), "VIM_XStream_Read");
    if (count == kEndOfStream) break;
    check(count > 0 && at + static_cast<size_t>(count) <= bytes.size(),
          "a read at " + std::to_string(at) + " answered " + std::to_string(count) + " bytes");
    check(memcmp(buffer.data(), bytes.data() + at, static_cast<size_t>(count)) == 0,
          "the bytes from " + std::to_string(at) + " differ");
    at += static_cast<size_t>(count);
  }
  check(at == bytes.size(), "the stream ended after " + std::to_string(at) + " of " + std::to_string(bytes.size()));
}

std::vector<std::string> EndToEnd::listed(int64_t xset, const char* prefix) {
  int64_t iterator = 0;
  must(mVim.VIM_XSet_OpenFieldIterator(xset, prefix, &iterator), "VIM_XSet_OpenFieldIterator");
  std::vector<std::string> names;
  unsigned char more = 0;
  for (;;) {
    must(mVim.VIM_XIterator_HasNext(iterator, &more), "VIM_XIterator_HasNext");
    if (more == 0) break;
    char name[512] = "";
    must(mVim.VIM_XIterator_Next(iterator, name), "VIM_XIterator_Next");
    names.push_back(name);
  }
  must(mVim.VIM_XIterator_Close(iterator), "VIM_XIterator_Close");
  return names;
}

// The XSet's application fields are exactly these, each with its type,
// part, length and value.
void EndToEnd::expectFields(int64_t xset, const Fields& fields) {
  std::vector<std::string> names = listed(xset, "app.");
  std::vector<std::string> expected;
  for (const Field& f : fields) expected.push_back(f.name);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  check(names == expected, "the XSet lists other application fields");
  for (const Field& f : fields) expectField(xset, f);
}

void EndToEnd::expectField(int64_t xset, const Field& f) {
  const char* n = f.name.c_str();
  char type[512] = "";
  must(mVim.VIM_XSet_GetFieldType(xset, n, type), n);
  check(f.type() == type, f.name + " has the type " + type);
  unsigned char binding = 0xA5;
  must(mVim.VIM_XSet_GetFieldBinding(xset, n, &binding), n);
  check(binding == f.binding, f.name + " is in the other part");
  int64_t length = -1;
  must(mVim.VIM_XSet_GetFieldLength(xset, n, &length), n);
  check(length == f.length(), f.name + " has the length " + std::to_string(length));
  switch (f.kind) {
    case Kind::kBoolean: {
      unsigned char value = 0xA5;
      must(mVim.VIM_XSet_GetBoolean(xset, n, &value), n);
      check(value == f.number, f.name + " reads " + std::to_string(value));
      break;
    }
    case Kind::kInt: {
      int64_t value = 0;
      must(mVim.VIM_XSet_GetInt(xset, n, &value), n);
      check(value == f.number, f.name + " reads " + std::to_string(value));
      break;
    }
    case Kind::kDouble: {
      double value = 0;
      must(mVim.VIM_XSet_GetDouble(xset, n, &value), n);
      check(value == f.real, f.name + " reads " + std::to_string(value));
      break;
    }
    case Kind::kXuid: {
      char value[kXuidSize] = {};
      must(mVim.VIM_XSet_GetXUID(xset, n, value), n);
      check(std::string(value, sizeof value) == f.text, f.name + " reads another XUID");
      break;
    }
    case Kind::kString:
      check(text(xset, n) == f.text, f.name + " reads another text");
      break;
    case Kind::kDatetime: {
      char value[512] = "";
      must(mVim.VIM_XSet_GetDatetime(xset, n, value), n);
      check(f.text == value, f.name + " reads " + value);
      break;
    }
    case Kind::kXStream: {
      int64_t reader = 0;
      must(mVim.VIM_XSet_OpenXStream(xset, n, "readonly", &reader), n);
      expectBytes(reader, *f.bytes);
      if (f.bytes->size() > kSegmentSize) {
        // Across the segment end, after a seek.
        const int64_t at = static_cast<int64_t>(kSegmentSize) - 7;
        char window[14] = {};
        int64_t count = 0;
        must(mVim.VIM_XStream_Seek(reader, at, kSeekFromStart), "VIM_XStream_Seek");
        must(mVim.VIM_XStream_Read(reader, window, sizeof window, &count), "VIM_XStream_Read");
        check(count == static_cast<int64_t>(sizeof window) && memcmp(window, f.bytes->data() + at, sizeof window) == 0,
              f.name + " reads otherwise across its segment end");
      }
      must(mVim.VIM_XStream_Close(reader), n);
      break;
    }
  }
}

// The toolkit tells properties from XStreams by the type the XAM library
// reports for the open XSet's fields.
void EndToEnd::expectFieldKinds(int64_t xset, const Fields& fields) {
  for (const Field& f : fields) {
    unsigned char property = 0xA5;
    unsigned char xstream = 0xA5;
    must(XAMToolkit_IsPropertyField(xset, f.name.c_str(), &property), "XAMToolkit_IsPropertyField");
    must(XAMToolkit_IsXStreamField(xset, f.name.c_str(), &xstream), "XAMToolkit_IsXStreamField");
    const bool isXStream = f.kind == Kind::kXStream;
    check(property == (isXStream ? 0 : 1) && xstream == (isXStream ? 1 : 0), "the toolkit mistakes " + f.name);
  }
}

void EndToEnd::connectAndAuthenticate(const std::string& connection) {
  begin("connect and authenticate");
  must(mVim.VIM_CreateXSystem(&mXSystem), "VIM_CreateXSystem");
  must(mVim.VIM_XSystem_Connect(mXSystem, connection.c_str()), "VIM_XSystem_Connect");
  expect(kStatusAuthRequired, mVim.VIM_XSystem_CreateInt(mXSystem, "app.before", 0, 1),
         "VIM_XSystem_CreateInt before authentication");
  // PLAIN: authorization identity (none), authentication identity, then the
  // password in a second call.
  const std::string first = std::string("PLAIN") + '\0' + '\0' + kProfile + '\0';
  int64_t reply = 0;
  expect(kStatusAuthDataNeeded,
         mVim.VIM_XSystem_Authenticate(mXSystem, first.data(), static_cast<int64_t>(first.size()), &reply),
         "VIM_XSystem_Authenticate");
  must(mVim.VIM_XStream_Close(reply), "VIM_XStream_Close");
  must(mVim.VIM_XSystem_Authenticate(mXSystem, kSecret, static_cast<int64_t>(strlen(kSecret)), &reply),
       "VIM_XSystem_Authenticate");
  must(mVim.VIM_XStream_Close(reply), "VIM_XStream_Close");
  char identity[512] = "";
  must(mVim.VIM_XSystem_GetString(mXSystem, ".xsystem.auth.identity.authentication", identity),
       "VIM_XSystem_GetString");
  check(strcmp(identity, kProfile) == 0, std::string("authenticated as ") + identity);
  done();
}

void EndToEnd::createCommitAndReadBack() {
  begin("create, commit and read back");
  for (int i = 0; i < 2; ++i) {
    const int64_t reference = createXSet();
    must(mVim.VIM_XSet_CreateInt(reference, "app.reference", 1, i), "VIM_XSet_CreateInt");
    mReferences[i] = commitAndClose(reference);
  }
  for (unsigned char binding : {0, 1}) {
    const std::string part = binding != 0 ? "app.binding." : "app.nonbinding.";
    const bool b = binding != 0;
    mFields.push_back({part + "flag", Kind::kBoolean, binding, b ? 1 : 0, 0, "", nullptr, nullptr});
    mFields.push_back({part + "number", Kind::kInt, binding, b ? INT64_MIN + 5 : INT64_C(0x7FFFFFFFFFFF1234), 0, "",
                       nullptr, nullptr});
    mFields.push_back({part + "real", Kind::kDouble, binding, 0, b ? -1234.625 : 6.5e20, "", nullptr, nullptr});
    mFields.push_back({part + "xuid", Kind::kXuid, binding, 0, 0, mReferences[binding], nullptr, nullptr});
    mFields.push_back({part + "text", Kind::kString, binding, 0, 0,
                       b ? "binding: h\xC3\xA9llo | \"quoted\" <tag/>" : std::string(511, 'n'), nullptr, nullptr});
    mFields.push_back({part + "datetime", Kind::kDatetime, binding, 0, 0,
                       b ? "2008-06-01T12:30:00.250Z" : "1999-12-31T23:59:59.999Z", nullptr, nullptr});
  }
  mFields.push_back({"app.binding.large", Kind::kXStream, 1, 0, 0, "", kOctets, &mLarge});
  mFields.push_back({"app.binding.small", Kind::kXStream, 1, 0, 0, "", kOctets, &mSmall});
  mFields.push_back({"app.nonbinding.note", Kind::kXStream, 0, 0, 0, "", kPlainText, &mNote});

  int64_t xset = createXSet();
  for (const Field& f : mFields) createField(xset, f);
  expectFieldKinds(xset, mFields);
  mFirst = commit(xset);
  char own[kXuidSize] = {};
  must(mVim.VIM_XSet_GetXUID(xset, ".xset.xuid", own), "VIM_XSet_GetXUID");
  check(std::string(own, sizeof own) == mFirst, "the committed XSet names another XUID");
  must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");

  xset = openXSet(mFirst, "readonly");
  expectFields(xset, mFields);
  must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
  done();
}

// A nonbinding change keeps the XUID; a binding one gives a new XUID. Both
// XUIDs open, each with the binding value it stood for and the latest
// nonbinding one. (The new XUID's other fields are compared whole after
// the import, which starts from it.)
void EndToEnd::changeNonbindingThenBinding() {
  begin("nonbinding and binding change");
  int64_t xset = openXSet(mFirst, "unrestricted");
  Field* note = fieldNamed(mFields, "app.nonbinding.text");
  note->text = "changed without a new XUID";
  must(mVim.VIM_XSet_SetString(xset, note->name.c_str(), note->text.c_str()), "VIM_XSet_SetString");
  check(commit(xset) == mFirst, "a nonbinding change gave a new XUID");

  Field* number = fieldNamed(mFields, "app.binding.number");
  const Field before = *number;
  number->number = 42;
  must(mVim.VIM_XSet_SetInt(xset, number->name.c_str(), number->number), "VIM_XSet_SetInt");
  mSecond = commitAndClose(xset);
  check(mSecond != mFirst, "a binding change kept the XUID");

  const struct {
    const std::string* xuid;
    const Field* number;
  } rows[] = {{&mFirst, &before}, {&mSecond, number}};
  for (const auto& row : rows) {
    xset = openXSet(*row.xuid, "readonly");
    expectField(xset, *row.number);
    expectField(xset, *note);
    must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
  }
  done();
}

void EndToEnd::holdAndRelease() {
  begin("hold and release");
  const char hold[] = "e2e-legal-hold";
  must(mVim.VIM_XSystem_HoldXSet(mXSystem, mSecond.data(), hold), "VIM_XSystem_HoldXSet");
  expect(kStatusXSetUnderHold, mVim.VIM_XSystem_DeleteXSet(mXSystem, mSecond.data()), "VIM_XSystem_DeleteXSet");
  const int64_t xset = openXSet(mSecond, "readonly");
  unsigned char held = 0;
  must(mVim.VIM_XSet_GetBoolean(xset, ".xset.hold", &held), "VIM_XSet_GetBoolean .xset.hold");
  check(held == 1, "the held XSet does not say so");
  must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
  must(mVim.VIM_XSystem_ReleaseXSet(mXSystem, mSecond.data(), hold), "VIM_XSystem_ReleaseXSet");
  expect(0, openStatus(mSecond), "VIM_XSystem_OpenXSet after the release");
  done();
}

// A binding base retention gives a new XUID, which is retained and whose
// delete is refused; the XSet without it is not retained.
void EndToEnd::baseRetention() {
  begin("base retention");
  const int64_t xset = openXSet(mSecond, "unrestricted");
  must(mVim.VIM_XSet_SetBaseRetention(xset, 1, kBaseRetentionMillis), "VIM_XSet_SetBaseRetention");
  mRetained = commit(xset);
  check(mRetained != mSecond, "a binding retention kept the XUID");
  int64_t duration = 0;
  must(mVim.VIM_XSet_GetActualRetentionDuration(xset, "base", &duration), "VIM_XSet_GetActualRetentionDuration");
  check(duration == kBaseRetentionMillis, "the base retention reads " + std::to_string(duration) + " ms");
  must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
  const struct {
    const std::string* xuid;
    unsigned char retained;
  } rows[] = {{&mRetained, 1}, {&mSecond, 0}};
  for (const auto& row : rows) {
    unsigned char retained = 0xA5;
    must(mVim.VIM_XSystem_IsXSetRetained(mXSystem, row.xuid->data(), &retained), "VIM_XSystem_IsXSetRetained");
    check(retained == row.retained, "IsXSetRetained answers " + std::to_string(retained));
  }
  expect(kStatusXSetUnderRetention, mVim.VIM_XSystem_DeleteXSet(mXSystem, mRetained.data()), "VIM_XSystem_DeleteXSet");
  expect(0, openStatus(mRetained), "VIM_XSystem_OpenXSet after the refused delete");
  done();
}

void EndToEnd::commitAsynchronously() {
  begin("asynchronous commit");
  const int64_t xopid = 4601;
  const int64_t xset = openXSet(mSecond, "unrestricted");
  mFields.push_back({kAsyncStageField, Kind::kString, 1, 0, 0, kAsyncStage, nullptr, nullptr});
  createField(xset, mFields.back());
  XAsyncCallbacks::instance().reset();
  int64_t xasync = 0;
  must(mVim.VIM_XSet_AsyncCommit(xset, xopid, XAsyncCallbacks::callback, &xasync), "VIM_XSet_AsyncCommit");
  const std::vector<int64_t> called = XAsyncCallbacks::instance().waitFor(1);
  check(called.size() == 1 && called[0] == xasync, "the commit's callback did not come with its XAsync");
  unsigned char complete = 0;
  must(mVim.VIM_XAsync_IsComplete(xasync, &complete), "VIM_XAsync_IsComplete");
  check(complete == 1, "the called back XAsync is not complete");
  int status = -1;
  must(mVim.VIM_XAsync_GetStatus(xasync, &status), "VIM_XAsync_GetStatus");
  must(status, "the asynchronous commit");
  int64_t givenXopid = 0;
  must(mVim.VIM_XAsync_GetXOPID(xasync, &givenXopid), "VIM_XAsync_GetXOPID");
  check(givenXopid == xopid, "the XAsync carries another XOPID");
  char xuid[kXuidSize] = {};
  must(mVim.VIM_XAsync_GetXUID(xasync, xuid), "VIM_XAsync_GetXUID");
  mAsync = checkedXuid(std::string(xuid, sizeof xuid));
  check(mAsync != mSecond && mAsync != mRetained, "the binding field added asynchronously kept an XUID");
  must(mVim.VIM_XAsync_Close(xasync), "VIM_XAsync_Close");
  must(mVim.VIM_XSet_Close(xset), "VIM_XSet_Close");
  done();
}

// A query for the field only the asynchronously committed XSet has finds
// it and nothing else.
void EndToEnd::findWithAQueryJob() {
  begin("query job");
  const int64_t job = createXSet();
  must(mVim.VIM_XSet_CreateString(job, kJobCommandField, 0, "xam.job.query"), "VIM_XSet_CreateString");
  const std::string command =
      std::string("select \".xset.xuid\" where \"") + kAsyncStageField + "\" = '" + kAsyncStage + "'";
  int64_t stream = 0;
  must(mVim.VIM_XSet_CreateXStream(job, kQueryCommandField, 0, kPlainText, &stream), "VIM_XSet_CreateXStream");
  writeAll(stream, command);
  must(mVim.VIM_XStream_Close(stream), "VIM_XStream_Close");
  must(mVim.VIM_XSet_SubmitJob(job), "VIM_XSet_SubmitJob");
  // The job has no completion callback: its status field is all there is.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
  while (text(job, kJobStatusField) != "COMPLETE") {
    check(std::chrono::steady_clock::now() < deadline, "the job is not complete in time");
    std::this_thread::yield();
  }
  check(text(job, kJobHealthField) == "OK", "the job ended with an error");
  int64_t count = 0;
  must(mVim.VIM_XSet_GetInt(job, kQueryResultsCountField, &count), "VIM_XSet_GetInt");
  check(count == 1, "the job found " + std::to_string(count) + " XSets");
  must(mVim.VIM_XSet_OpenXStream(job, kQueryResultsField, "readonly", &stream), "VIM_XSet_OpenXStream");
  std::string found(2 * kXuidSize, '\0');
  int64_t read = 0;
  must(mVim.VIM_XStream_Read(stream, &found[0], static_cast<int64_t>(found.size()), &read), "VIM_XStream_Read");
  must(mVim.VIM_XStream_Close(stream), "VIM_XStream_Close");
  check(read == static_cast<int64_t>(kXuidSize), "the results hold " + std::to_string(read) + " bytes");
  found.resize(kXuidSize);
  check(checkedXuid(found) == mAsync, "the job found another XSet");
  must(mVim.VIM_XSet_Close(job), "VIM_XSet_Close");
  done();
}

// The package goes from the export stream straight into the import stream
// of a new XSet, whose commit gives the exported XUID; the new XSet holds
// every field and byte.
void EndToEnd::exportImportAndCompare() {
  begin("export, import and compare");
  const int64_t source = openXSet(mAsync, "readonly");
  const int64_t target = createXSet();
  int64_t exporter = 0;
  int64_t importer = 0;
  must(mVim.VIM_XSet_OpenExportXStream(source, &exporter), "VIM_XSet_OpenExportXStream");
  must(mVim.VIM_XSet_OpenImportXStream(target, &importer), "VIM_XSet_OpenImportXStream");
  std::string piece(static_cast<size_t>(kPiece), '\0');
  std::string head;
  int pieces = 0;
  for (;; ++pieces) {
    check(pieces < kMaxPackagePieces, "the package does not end");
    int64_t count = 0;
    must(mVim.VIM_XStream_Read(exporter, &piece[0], kPiece, &count), "VIM_XStream_Read of the export");
    if (count == kEndOfStream) break;
    check(count > 0, "the export read answered " + std::to_string(count));
    if (pieces == 0) head.assign(piece, 0, static_cast<size_t>(count));
    writeAll(importer, piece.substr(0, static_cast<size_t>(count)));
  }
  must(mVim.VIM_XStream_Close(exporter), "VIM_XStream_Close of the export");
  must(mVim.VIM_XStream_Close(importer), "VIM_XStream_Close of the import");
  must(mVim.VIM_XSet_Close(source), "VIM_XSet_Close");
  // The package names the XSet by the XUID's text as the toolkit writes it.
  char text[XAMKIT_STRING_SIZE] = "";
  must(XAMToolkit_XUIDtoString(mAsync.data(), text), "XAMToolkit_XUIDtoString");
  check(head.find(std::string(">") + text + "<") != std::string::npos, "the package does not carry the XUID text");

  check(commit(target) == mAsync, "the imported XSet has another XUID");
  expectFields(target, mFields);
  must(mVim.VIM_XSet_Close(target), "VIM_XSet_Close");
  done();
}

// Every XSet without a retention is deleted and opens no more.
void EndToEnd::deleteAll() {
  begin("delete");
  for (const std::string* xuid : {&mAsync, &mSecond, &mFirst, &mReferences[0], &mReferences[1]}) {
    must(mVim.VIM_XSystem_DeleteXSet(mXSystem, xuid->data()), "VIM_XSystem_DeleteXSet");
    expect(kStatusXSetInaccessible, openStatus(*xuid), "VIM_XSystem_OpenXSet after the delete");
  }
  must(mVim.VIM_XSystem_Close(mXSystem), "VIM_XSystem_Close");
  mXSystem = 0;
  done();
}

int EndToEnd::run(const std::string& connection) {
  const auto start = std::chrono::steady_clock::now();
  connectAndAuthenticate(connection);
  createCommitAndReadBack();
  changeNonbindingThenBinding();
  holdAndRelease();
  baseRetention();
  commitAsynchronously();
  findWithAQueryJob();
  exportImportAndCompare();
  deleteAll();
  const auto took = std::chrono::steady_clock::now() - start;
  printf("xam_e2e %s: every step passed in %lld ms\n", mWhere.c_str(),
         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  return 0;
}

int usage() {
  fprintf(stderr, "usage: xam_e2e embedded|testcluster\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string where = argv[1];
  std::unique_ptr<testcluster::TestCluster> cluster;
  std::string connection;
  if (where == "embedded") {
    // A cluster of this run's own, in memory, that knows the one profile.
    connection = "xam-e2e-" + std::to_string(getpid());
    setenv("QDN_CLUSTER_STORE", ":memory:", 1);
    setenv("QDN_CLUSTER_NAME", connection.c_str(), 1);
    setenv("QDN_CLUSTER_PROFILES", (std::string(kProfile) + ":" + kSecret).c_str(), 1);
  } else if (where == "testcluster") {
    testcluster::ClusterConfig config;
    config.nodeCount = 2;
    config.profiles = {testcluster::Profile{kProfile, kSecret}};
    // What the embedded cluster hands out: holds, and no compliance mode
    // that would let a retained XSet be deleted.
    config.capabilities = testcluster::Capabilities().document();
    config.report.metadataVersion = "1.0";
    cluster.reset(new testcluster::TestCluster(config));
    connection = cluster->connectionString();
  } else {
    return usage();
  }
  XamLoadFailure failure;
  const XamVim* vim = xamDefaultVim(&failure);
  if (vim == nullptr) {
    fprintf(stderr, "xam_e2e: %s\n", failure.message.c_str());
    return 1;
  }
  return EndToEnd(vim->entries(), where).run(connection);
}
