// The import of an export package into a new XSet on the embedded cluster:
// the package written in writes of any size gives the same XSet, whose
// commit stores it under the exported XUID with every field and XStream
// byte as it was; bytes after the package, the close before the package's
// end, and the packages the import refuses, as a table of edits of a real
// package.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQXMLTag.h"
#include "KVL_FieldIterator.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_TestStatus.h"
#include "VIM_WallClock.h"

namespace {

const int64_t kImportFixedSeconds = 1700000000;
const char kImportOctets[] = "application/octet-stream";
// A read larger than any package here.
const int64_t kImportLargeRead = 1 << 22;
// The most reads or writes a package takes here.
const int kImportMaxCalls = 4000000;
const int64_t kReserve = KVL_XSet_XOPStream::kImportReserve;
// A description is filled in writes of this many 1 KiB lines.
const size_t kDescriptionFillerLines = 16384;

int64_t importFixedSeconds() { return kImportFixedSeconds; }

KVL_XStream_Instance* streamOf(int64_t handle) { return reinterpret_cast<KVL_XStream_Instance*>(handle); }

// Each field of xset, in the walk's order: name, type, binding, read-only,
// length and value (an XStream's bytes).
std::string fieldsOf(KVL_XSet& xset) {
  std::string all;
  KVL_FieldIterator* iterator = new KVL_FieldIterator(&xset, "");
  char name[KVL_FieldNameCache::kNameSlotSize] = {};
  for (iterator->getNext(name); name[0] != '\0'; iterator->getNext(name)) {
    char type[VIM_Interface::kTextSize] = {};
    bool binding = false;
    bool readOnly = false;
    int64_t length = 0;
    xset.getFieldType(name, type);
    xset.getFieldBinding(name, &binding);
    xset.getFieldReadOnly(name, &readOnly);
    xset.getFieldLength(name, &length);
    std::string value;
    char text[VIM_Interface::kTextSize] = {};
    if (strcmp(type, kXamMimeBoolean) == 0) {
      bool flag = false;
      xset.getBoolean(name, &flag);
      value = flag ? "true" : "false";
    } else if (strcmp(type, kXamMimeInt) == 0) {
      int64_t number = 0;
      xset.getInt(name, &number);
      value = std::to_string(number);
    } else if (strcmp(type, kXamMimeDouble) == 0) {
      double real = 0;
      xset.getDouble(name, &real);
      value = std::to_string(real);
    } else if (strcmp(type, kXamMimeString) == 0) {
      xset.getString(name, text);
      value = text;
    } else if (strcmp(type, kXamMimeDatetime) == 0) {
      xset.getDatetime(name, text);
      value = text;
    } else if (strcmp(type, kXamMimeXUID) == 0) {
      char bytes[KVL_XUID::kXUIDSize] = {};
      xset.getXUID(name, bytes);
      value.assign(bytes, sizeof bytes);
    } else {
      int64_t handle = 0;
      xset.openXStreamHelper(name, "readonly", &handle, true);
      std::vector<char> buffer(1 << 16);
      for (int64_t got = 0; (got = streamOf(handle)->read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0;) {
        value.append(buffer.data(), static_cast<size_t>(got));
      }
      streamOf(handle)->close();
      // The bytes stand for themselves by their count and hash.
      value = std::to_string(value.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(value));
    }
    all += std::string(name) + " " + type + (binding ? " binding" : " nonbinding") +
           (readOnly ? " readonly " : " writable ") + std::to_string(length) + " [" + value + "]\n";
  }
  iterator->retire();
  return all;
}

// fields without the nonbinding clip's version items: the commit of an
// imported XSet stores its nonbinding clip as the next version of the
// imported XSet's, which the cluster holds here.
std::string withoutNonbindingVersion(const std::string& fields) {
  std::string kept;
  size_t start = 0;
  for (size_t end = fields.find('\n'); end != std::string::npos; start = end + 1, end = fields.find('\n', start)) {
    const std::string line = fields.substr(start, end + 1 - start);
    if (line.rfind(".vnd.kvlorvala.meta.standard.nonbinding.version.counter ", 0) != 0 &&
        line.rfind(".vnd.kvlorvala.meta.standard.nonbinding.prev.clip ", 0) != 0) {
      kept += line;
    }
  }
  return kept;
}

// Replaces the first from in text by to; the test fails when there is none.
std::string edited(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at == std::string::npos) {
    return text;
  }
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// The boundary a package's header names.
std::string boundaryOf(const std::string& package) {
  const std::string parameter = "boundary=\"";
  const size_t start = package.find(parameter) + parameter.size();
  return package.substr(start, package.find('"', start) - start);
}

// package with the value of the property named name replaced, and its
// length to match.
std::string withPropertyValue(const std::string& package, const std::string& name, const std::string& value) {
  const size_t element = package.find("<property name=\"" + name + "\"");
  EXPECT_NE(std::string::npos, element) << name;
  if (element == std::string::npos) {
    return package;
  }
  const std::string lengthAttribute = "length=\"";
  const size_t lengthAt = package.find(lengthAttribute, element) + lengthAttribute.size();
  const size_t valueAt = package.find("<value>", element) + strlen("<value>");
  std::string out = package;
  out.replace(valueAt, package.find("</value>", valueAt) - valueAt, value);
  out.replace(lengthAt, package.find('"', lengthAt) - lengthAt, std::to_string(value.size()));
  return out;
}

// A property element as the export writes it. Its sequence number places
// it: 0 first among the fields, imported with the first data part; a number
// after every field's last, imported by the close.
std::string propertyElement(const std::string& name, const char* type, bool binding, const std::string& length,
                            const std::string& value, const char* seqNo = "900") {
  return "    <property name=\"" + name + "\" type=\"" + type + "\" readOnly=\"false\" binding=\"" +
         (binding ? "true" : "false") + "\" length=\"" + length + "\"  kvlannotations:seqno=\"" + seqNo + "\"  >\n      <value>" +
         value + "</value>\n    </property>\n";
}

class XOPImportTest : public testing::Test, protected XSetStoreCase {
protected:
  XOPImportTest() : XSetStoreCase(XSetPeer::kEmbedded), mClock(&importFixedSeconds) {}
  void SetUp() override {
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    open();
  }
  void TearDown() override {
    mTarget.reset();
    close();
  }

  void writeXStream(const std::string& name, bool binding, const std::string& bytes) {
    int64_t handle = 0;
    mXSet->createXStream(name.c_str(), binding, kImportOctets, &handle);
    if (!bytes.empty()) {
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), streamOf(handle)->write(bytes.data(), static_cast<int64_t>(bytes.size())));
    }
    streamOf(handle)->close();
  }
  std::string commit(KVL_XSet& xset) {
    char xuid[KVL_XUID::kXUIDSize] = {};
    xset.commit(xuid);
    return std::string(xuid, sizeof xuid);
  }
  // A committed XSet with a field of every kind in both parts and two
  // XStreams, the last field of the walk a property.
  void fillSource() {
    mXSet->createString("app.text", true, "plain <&> text");
    mXSet->createInt("app.count", true, -42);
    mXSet->createDouble("app.ratio", true, 0.125);
    mXSet->createBoolean("app.flag", true, true);
    mXSet->createDatetime("app.when", true, "2021-03-04T05:06:07.000Z");
    writeXStream("app.data", true, std::string(70000, 'd') + "\n\n--not a boundary\n");
    mXSet->createString("app.fixed", true, "frozen");
    mXSet->setFieldReadOnlyState("app.fixed", true);
    writeXStream("app.empty", false, "");
    mXSet->createString("app.note", false, "nonbinding note");
    mSourceXUID = commit(*mXSet);
  }
  std::string exportPackage() { return exportPackage(*mXSet); }
  std::string exportPackage(KVL_XSet& xset) {
    int64_t handle = 0;
    xset.openExportXStream(&handle);
    std::string package;
    std::vector<char> buffer(static_cast<size_t>(kImportLargeRead));
    for (int i = 0; i < kImportMaxCalls; ++i) {
      const int64_t count = streamOf(handle)->read(buffer.data(), kImportLargeRead);
      if (count < 0) {
        break;
      }
      package.append(buffer.data(), static_cast<size_t>(count));
    }
    streamOf(handle)->close();
    return package;
  }
  // A new XSet to import into.
  void newTarget() { mTarget.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR)); }
  // The package written into the target's import stream in writes of
  // chunk bytes, then the close: the first status that is not 0 (the
  // stream abandoned and closed then), 0 when all pass.
  int importPackage(const std::string& package, size_t chunk) {
    int64_t handle = 0;
    mTarget->openImportXStream(&handle);
    KVL_XStream_Instance* stream = streamOf(handle);
    int status = 0;
    for (size_t at = 0; at < package.size() && status == 0; at += chunk) {
      const int64_t length = static_cast<int64_t>(std::min(chunk, package.size() - at));
      status = vimStatusOf([&] { stream->write(package.data() + at, length); });
    }
    if (status == 0) {
      status = vimStatusOf([&] { stream->close(); });
    }
    if (status != 0) {
      stream->abandon();
      stream->close();
    }
    return status;
  }

  // The package of the source with the holds ids on it; the holds are
  // released again, since a commit refuses to store an import over a clip
  // held in the pool (the source's binding clip is that clip).
  std::string heldPackage(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      mXSet->hold(id.c_str());
    }
    const std::string package = exportPackage();
    for (const std::string& id : ids) {
      mXSet->release(id.c_str());
    }
    return package;
  }
  // An accepted package: its import commits, exports, and that export
  // imports and commits as the same XSet, which exports again.
  void expectRoundTrip(const std::string& package) {
    newTarget();
    ASSERT_EQ(0, importPackage(package, 4096));
    const std::string xuid = commit(*mTarget);
    const std::string fields = withoutNonbindingVersion(fieldsOf(*mTarget));
    const std::string exported = exportPackage(*mTarget);
    newTarget();
    ASSERT_EQ(0, importPackage(exported, 4096));
    EXPECT_EQ(xuid, commit(*mTarget));
    EXPECT_EQ(fields, withoutNonbindingVersion(fieldsOf(*mTarget)));
    EXPECT_EQ(0, vimStatusOf([&] { exportPackage(*mTarget); }));
  }
  // The hold ids the source's binding clip has in the cluster's store.
  std::string storedHolds() {
    const std::map<std::string, std::string> items = mPeer.changeable(mXSet->mBindingClipID);
    const auto found = items.find(KVL_XSet_PolicyManager::kHoldItem);
    return found == items.end() ? std::string() : found->second;
  }
  // The names xset lists under prefix.
  static std::set<std::string> listed(KVL_XSet& xset, const char* prefix) {
    std::set<std::string> names;
    KVL_FieldIterator* iterator = new KVL_FieldIterator(&xset, prefix);
    char name[KVL_FieldNameCache::kNameSlotSize] = {};
    for (iterator->getNext(name); name[0] != '\0'; iterator->getNext(name)) {
      names.insert(name);
    }
    iterator->retire();
    return names;
  }

  StVIMWallClock mClock;
  std::string mSourceXUID;
  std::unique_ptr<XSetUnderTest, XSetStoreRetire> mTarget;
};

// Written whole, in 2047-byte writes and byte by byte, the package gives an
// XSet that its commit stores under the exported XUID, with every field as
// the exported XSet has it; read back from the cluster by that XUID.
TEST_F(XOPImportTest, EveryWriteSizeGivesTheExportedXSetBack) {
  fillSource();
  const std::string package = exportPackage();
  const std::string expected = withoutNonbindingVersion(fieldsOf(*mXSet));
  for (const size_t chunk : {package.size(), size_t{2047}, size_t{1}}) {
    SCOPED_TRACE(chunk);
    newTarget();
    ASSERT_EQ(0, importPackage(package, chunk));
    EXPECT_EQ(mSourceXUID, commit(*mTarget));
    mTarget.reset();
    auto stored = openXSet(KVL_XUID(mSourceXUID.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
    EXPECT_EQ(expected, withoutNonbindingVersion(fieldsOf(*stored)));
  }
}

// Bytes after the final delimiter are dropped, however many: once the end
// was read, a write answers 0, and the fields after the last data part are
// still imported by the close. (The end is seen during the writes once the
// last part's header block is known to be buffered whole.)
TEST_F(XOPImportTest, BytesAfterThePackageAreDropped) {
  fillSource();
  const std::string package = exportPackage();
  const int64_t pastEveryHeader = KVL_XSet_XOPStream::kHeaderBlockReach + kReserve;
  for (const int64_t trailing : {int64_t{10}, kReserve, pastEveryHeader}) {
    SCOPED_TRACE(trailing);
    newTarget();
    int64_t handle = 0;
    mTarget->openImportXStream(&handle);
    const std::string all = package + std::string(static_cast<size_t>(trailing), 'z');
    EXPECT_EQ(static_cast<int64_t>(all.size()), streamOf(handle)->write(all.data(), static_cast<int64_t>(all.size())));
    if (trailing == pastEveryHeader) {
      EXPECT_EQ(0, streamOf(handle)->write("more", 4));
    }
    streamOf(handle)->close();
    EXPECT_EQ(mSourceXUID, commit(*mTarget));
  }
}

// A close before the description was reached fails and leaves the XSet
// corrupt.
TEST_F(XOPImportTest, ACloseBeforeTheDescriptionFails) {
  fillSource();
  const std::string package = exportPackage();
  for (const size_t written : {size_t{0}, size_t{100}, package.find("<xsets")}) {
    SCOPED_TRACE(written);
    newTarget();
    EXPECT_EQ(VIMXStreamCorruptException::kStatus, importPackage(package.substr(0, written), std::max<size_t>(written, 1)));
    char xuid[KVL_XUID::kXUIDSize] = {};
    EXPECT_EQ(VIMXSetCorruptException::kStatus, vimStatusOf([&] { mTarget->commit(xuid); }));
  }
}

// Packages the import refuses, as edits of a real one: the status of the
// first write or close that fails, and the XSet left uncommittable. Beside
// them, with status 0, edits it accepts: each comes back the same XSet
// through a commit, an export and an import.
TEST_F(XOPImportTest, RefusedPackages) {
  fillSource();
  const std::string package = exportPackage();
  // Without vendor annotations no clip is checked against a recorded id.
  mXSystem->setBoolean(KVL_XSet_XOPStream::kVendorDataSwitch, false);
  const std::string plain = exportPackage();
  mXSystem->setBoolean(KVL_XSet_XOPStream::kVendorDataSwitch, true);
  const std::string modificationDate = ".vnd.kvlorvala.meta.standard.binding.modification.date";
  std::vector<VClip_Blob_Info_t> blobs;
  ASSERT_TRUE(mXSet->getFieldBlobInfo("app.data", blobs));
  ASSERT_EQ(1u, blobs.size());
  const std::string guid = blobs[0].md5;
  std::string forged = guid;
  forged[0] = forged[0] == 'A' ? 'B' : 'A';
  const std::string held = heldPackage({"h1", "h2"});
  const std::string bindingClipID = mXSet->mBindingClipID;
  std::string otherClipID = bindingClipID;
  otherClipID[0] = otherClipID[0] == 'A' ? 'B' : 'A';
  const std::string end = "</properties>";
  const std::string closeDelimiter = "\n--" + boundaryOf(package) + "--";
  newTarget();
  mTarget->createString("app.only", true, "an XSet without XStreams");
  commit(*mTarget);
  const std::string bare = exportPackage(*mTarget);
  mTarget.reset();
  const std::string descriptionEnd = "</xsets>\n";
  const struct {
    const char* name;
    std::string package;
    int status;
    // Off where the clip check would refuse the package anyway: an edited
    // blob id also changes the id of the clip that lists it.
    bool checkClips = true;
  } cases[] = {
      {"a hold without a hold list",
       edited(package, end, propertyElement(".xset.hold", kXamMimeBoolean, true, "1", "true") + end),
       VIMXStreamCorruptException::kStatus},
      {"a string longer than its length",
       edited(package, end, propertyElement("app.extra", kXamMimeString, true, "3", "four") + end),
       VIMXStreamCorruptException::kStatus},
      {"a binding auto-delete switch set",
       edited(package, end, propertyElement(".xset.deletion.autodelete", kXamMimeBoolean, true, "1", "true", "0") + end),
       VIMInvalidParamException::kStatus},
      {"an include not by content id", edited(package, "href='cid:", "href='xid:"), VIMInvalidParamException::kStatus},
      {"a blob whose bytes have another address", edited(package, guid, forged), VIMXStreamCorruptException::kStatus},
      {"a blob id longer than its tag keeps",
       edited(package, guid, guid + std::string(KQXMLTag::kImportGuidLength + 1 - guid.size(), 'y')),
       VIMXStreamCorruptException::kStatus, false},
      {"a blob longer than its XStream", edited(package, "kvlannotations:length=\"70019\"", "kvlannotations:length=\"70020\""),
       VIMXStreamCorruptException::kStatus},
      {"a description that is no XML", edited(package, "<xset>", "<xset"), VIMXStreamCorruptException::kStatus},
      {"a blob whose bytes have another address, with holds", edited(held, guid, forged),
       VIMXStreamCorruptException::kStatus},
      {"a binding clip whose descriptor has another id, with holds", edited(held, bindingClipID, otherClipID),
       VIMXStreamCorruptException::kStatus},
      {"a package cut after its description", bare.substr(0, bare.find(descriptionEnd) + descriptionEnd.size()),
       VIMXStreamCorruptException::kStatus},
      {"a package cut inside its table of contents", package.substr(0, package.find("Offset of") + 100),
       VIMXStreamCorruptException::kStatus},
      {"a package cut at the end of its last data part", package.substr(0, package.rfind(closeDelimiter)),
       VIMXStreamCorruptException::kStatus},
      {"a clip's modification date that is no datetime", withPropertyValue(plain, modificationDate, "garbage"),
       VIMXStreamCorruptException::kStatus},
      {"a clip's modification date in another form", withPropertyValue(plain, modificationDate, "2020.1.2 3:04:05 GMT"),
       VIMXStreamCorruptException::kStatus},
      {"a clip's modification date in the core's form", withPropertyValue(plain, modificationDate, "2020.01.02 03:04:05 GMT"),
       0},
      {"a creation time that is no datetime", withPropertyValue(plain, ".xset.time.creation", "garbage"),
       VIMXStreamCorruptException::kStatus},
      {"a creation time of a year alone", withPropertyValue(plain, ".xset.time.creation", "2021"),
       VIMXStreamCorruptException::kStatus},
      {"a creation time with letters for its month",
       withPropertyValue(plain, ".xset.time.creation", "2021-ab-04T05:06:07.000Z"), VIMXStreamCorruptException::kStatus},
      {"a commit time before 1970, as a new clip has one",
       withPropertyValue(plain, ".xset.time.commit", "1963-03-17T06:07:08.000Z"), 0},
      {"a creation time with a fraction of its own", withPropertyValue(plain, ".xset.time.creation", "2021-03-04T05:06:07.5Z"),
       0},
      {"a field that the export would take for a policy this system does not list",
       edited(package, ".vnd.kvlorvala.hidden.nonbinding.clipid", ".xset.storage.policyn.nonbinding.clipid"),
       VIMXStreamCorruptException::kStatus},
      {"an XStream named as a policy", edited(package, "<xstream name=\"app.empty\"", "<xstream name=\".xset.app.policy\""),
       VIMInvalidParamException::kStatus},
      // Text no descriptor carries back never reaches a field: the
      // description's reader refuses it first.
      {"a string that is not UTF-8",
       edited(package, end, propertyElement("app.extra", kXamMimeString, true, "2", "a\xC3") + end),
       VIMXStreamCorruptException::kStatus},
      {"a datetime holding U+FFFE",
       edited(package, end, propertyElement("app.later", kXamMimeDatetime, false, "3", "\xEF\xBF\xBE") + end),
       VIMXStreamCorruptException::kStatus},
      {"an XStream type that is not UTF-8", edited(package, "type=\"application/octet-stream\"", "type=\"text/\xFF\""),
       VIMXStreamCorruptException::kStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mXSystem->setBoolean(KVL_XSet_XOPStream::kValidateMD5OnImportField, c.checkClips);
    if (c.status == 0) {
      expectRoundTrip(c.package);
      continue;
    }
    newTarget();
    EXPECT_EQ(c.status, importPackage(c.package, 4096));
    char xuid[KVL_XUID::kXUIDSize] = {};
    EXPECT_EQ(VIMXSetCorruptException::kStatus, vimStatusOf([&] { mTarget->commit(xuid); }));
    // Refused before any hold of the package was put on the XSet.
    EXPECT_FALSE(mTarget->mPolicyManager->onHold);
    EXPECT_FALSE(KQAPI_Access::KQClip_GetRetentionHold(mTarget->getClipByBinding(true)));
    EXPECT_STREQ(KVL_XSet::sNullAttribValue, mTarget->mBindingClipID);
    EXPECT_EQ("", storedHolds());
  }
}

// A description part longer than the import takes refuses the package
// while it is written, before any of it is parsed, and not before the bound.
TEST_F(XOPImportTest, ADescriptionLongerThanItsBoundIsRefused) {
  newTarget();
  mTarget->createString("app.only", true, "an XSet without XStreams");
  commit(*mTarget);
  const std::string bare = exportPackage(*mTarget);
  const std::string headers = bare.substr(0, bare.find("<xsets"));
  const std::string line = std::string(1023, 'x') + "\n";
  std::string filler;
  for (size_t i = 0; i < kDescriptionFillerLines; ++i) {
    filler += line;
  }
  newTarget();
  int64_t handle = 0;
  mTarget->openImportXStream(&handle);
  KVL_XStream_Instance* stream = streamOf(handle);
  ASSERT_EQ(0, vimStatusOf([&] { stream->write(headers.data(), static_cast<int64_t>(headers.size())); }));
  const int64_t bound = KVL_XSet_XOPStream::kMaxDescriptionBytes;
  int64_t written = 0;
  int status = 0;
  while (status == 0 && written <= bound + static_cast<int64_t>(filler.size()) + kReserve) {
    status = vimStatusOf([&] { stream->write(filler.data(), static_cast<int64_t>(filler.size())); });
    written += static_cast<int64_t>(filler.size());
  }
  EXPECT_EQ(VIMXStreamCorruptException::kStatus, status);
  EXPECT_GT(written - kReserve, bound);
  stream->abandon();
  stream->close();
  char xuid[KVL_XUID::kXUIDSize] = {};
  EXPECT_EQ(VIMXSetCorruptException::kStatus, vimStatusOf([&] { mTarget->commit(xuid); }));
}

// The package's holds are on the XSet once the close checked the package,
// reach the cluster with the commit under the exported XUID, refuse the
// XSet's deletion and are released by their ids.
TEST_F(XOPImportTest, ImportedHoldsAreStoredByTheFirstCommit) {
  fillSource();
  const std::string package = heldPackage({"h1", "h2"});
  newTarget();
  ASSERT_EQ(0, importPackage(package, 4096));
  bool held = false;
  mTarget->getBoolean(".xset.hold", &held);
  EXPECT_TRUE(held);
  EXPECT_EQ((std::set<std::string>{".xset.hold", ".xset.hold.list.h1", ".xset.hold.list.h2"}),
            listed(*mTarget, ".xset.hold"));
  EXPECT_EQ("", storedHolds()) << "before the commit";

  EXPECT_EQ(mSourceXUID, commit(*mTarget));
  const std::string stored = storedHolds();
  EXPECT_TRUE(stored == "h1|h2" || stored == "h2|h1") << stored;
  EXPECT_EQ(VIMXSetUnderHoldException::kStatus, vimStatusOf([&] { mXSystem->deleteXSet(mSourceXUID.data()); }));
  mTarget->release("h1");
  mTarget->release("h2");
  EXPECT_EQ("", storedHolds());
  EXPECT_EQ(0, vimStatusOf([&] { mXSystem->deleteXSet(mSourceXUID.data()); }));
}

}  // namespace
