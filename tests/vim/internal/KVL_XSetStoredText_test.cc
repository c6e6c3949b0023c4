// Text values on both peers, as an XSet's fields and as a core application's
// tag attributes: whatever is stored reads back with every character after
// a commit (a write) and an open, line breaks and tabs included; text that
// no descriptor carries back is refused before anything is stored (by the
// XSet with 1004 or 1003, by the core's write with -10214), and so is a
// control character, which a descriptor keeps but no export package
// carries (by the XSet with 1004; a core application's tag keeps it), so that nothing
// committed is lost; a field's text longer than it holds is cut where a
// character ends. Descriptors stored before keep reading as they did.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQAPI_Access.h"
#include "KQObjectGuid.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "StKQHandle.h"
#include "VIM_TestStatus.h"

namespace {

using StoredTextTest = XSetStoreTest;
using StoredTextXUID = std::string;

const int kStoredTextNotUTF8 = 1004;
const int kStoredTextInvalidParam = 1003;
const int kStoredTextInvalidXML = -10214;
// More reads than a small XSet's export takes.
const int kStoredTextMostReads = 1000;
// A core value of any row fits.
const int kStoredTextCoreBuffer = 4096;
// A MIME type carries the value only where the type stays within a field,
// and only without a line break, which its data part's header cannot carry
// (refused with 1006, VimXSetFieldTextTest).
const size_t kStoredTextLongestTypedValue = 256;

std::string storedTextRepeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct StoredTextRow {
  const char* what;
  std::string value;
  // What the XSet answers to each create and set with the value, and the
  // text its string and datetime fields then hold.
  int xsetStatus;
  std::string held;
  // What the core's write of a tag attribute with the value answers; a
  // stored attribute holds the value whole.
  int coreCode;
};

std::vector<StoredTextRow> storedTextRows() {
  const std::string euros = storedTextRepeat("\xE2\x82\xAC", 999) + "ab";  // 2999 bytes
  return {
      {"line feed", "a\nb", 0, "a\nb", 0},
      {"carriage return", "\r", 0, "\r", 0},
      {"tab", "\t", 0, "\t", 0},
      {"CR LF", "a\r\nb", 0, "a\r\nb", 0},
      {"control characters", "\x01x\x1F", kStoredTextNotUTF8, "", 0},
      {"cut sequence", "a\xC3", kStoredTextNotUTF8, "", kStoredTextInvalidXML},
      {"byte FF", "\xFF", kStoredTextNotUTF8, "", kStoredTextInvalidXML},
      {"surrogate", "\xED\xA0\x80", kStoredTextNotUTF8, "", kStoredTextInvalidXML},
      {"five-byte form", "\xF8\x88\x80\x80\x80", kStoredTextNotUTF8, "", kStoredTextInvalidXML},
      {"U+FFFE", "\xEF\xBF\xBE", kStoredTextInvalidParam, "", kStoredTextInvalidXML},
      {"U+FFFF", "x\xEF\xBF\xBF", kStoredTextInvalidParam, "", kStoredTextInvalidXML},
      {"two-byte character across the cut", std::string(510, 'c') + "\xC3\xA9", 0, std::string(510, 'c'), 0},
      {"four-byte character across the cut", std::string(509, 'f') + "\xF0\x9F\x98\x80", 0, std::string(509, 'f'), 0},
      {"2999 bytes of three-byte characters", euros, 0, euros.substr(0, 510), 0},
      {"a bad byte beyond the cut", std::string(600, 'b') + "\xFF", kStoredTextNotUTF8, "", kStoredTextInvalidXML},
  };
}

StoredTextXUID storedTextCommit(XSetUnderTest& xset) {
  char out[KVL_XUID::kXUIDSize] = {};
  xset.commit(out);
  return StoredTextXUID(out, sizeof out);
}

std::string storedTextString(XSetUnderTest& xset, const char* name, bool datetime) {
  char out[VIM_Interface::kTextSize] = {};
  if (datetime) {
    xset.getDatetime(name, out);
  } else {
    xset.getString(name, out);
  }
  return out;
}

// The value as an attribute of a tag of a new clip, written; the write's
// status and the clip id.
int storedTextWriteAttribute(KQPool* pool, const std::string& value, std::string& id) {
  StKQClip clip(KQAPI_Access::KQClip_Create(pool, "stored text"));
  {
    StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
    StKQTag tag(KQAPI_Access::KQTag_Create(top.get(), "t"));
    KQAPI_Access::KQTag_SetStringAttribute(tag.get(), "v", value.c_str());
  }
  char written[KVL_XSet::kClipIDSize] = {};
  const int status = vimStatusOf([&] { KQAPI_Access::KQClip_Write(clip.get(), written, 0); });
  id = written;
  return status;
}

std::string storedTextReadAttribute(KQPool* pool, const std::string& id) {
  StKQClip clip(KQAPI_Access::KQClip_Open(pool, id.c_str()));
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip.get()));
  StKQTag tag(KQAPI_Access::KQClip_FetchNext(clip.get()));
  EXPECT_NE(nullptr, tag.get());
  if (tag.get() == nullptr) return std::string();
  std::vector<char> value(kStoredTextCoreBuffer, '\0');
  int length = kStoredTextCoreBuffer;
  KQAPI_Access::KQTag_GetStringAttribute(tag.get(), "v", kStoredTextCoreBuffer, value.data(), &length);
  return value.data();
}

TEST_P(StoredTextTest, ATextIsStoredToReadBackWholeOrRefusedBeforeAnythingIsStored) {
  for (const StoredTextRow& row : storedTextRows()) {
    SCOPED_TRACE(row.what);
    const bool typed =
        row.value.size() < kStoredTextLongestTypedValue && row.value.find_first_of("\r\n") == std::string::npos;
    const std::string type = "text/" + row.value;
    OpenedXSet xset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    xset->createString("set.string", true, "before");
    xset->createDatetime("set.datetime", false, "before");
    const struct {
      const char* operation;
      bool applies;
      std::function<void()> call;
    } operations[] = {
        {"create string", true, [&] { xset->createString("new.string", true, row.value.c_str()); }},
        {"create datetime", true, [&] { xset->createDatetime("new.datetime", false, row.value.c_str()); }},
        {"set string", true, [&] { xset->setString("set.string", row.value.c_str()); }},
        {"set datetime", true, [&] { xset->setDatetime("set.datetime", row.value.c_str()); }},
        {"create XStream", typed,
         [&] {
           int64_t handle = 0;
           xset->createXStream("new.xstream", false, type.c_str(), &handle);
           reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle))->close();
         }},
    };
    for (const auto& operation : operations) {
      if (operation.applies) {
        EXPECT_EQ(row.xsetStatus, vimStatusOf(operation.call)) << operation.operation;
      }
    }
    const bool stored = row.xsetStatus == 0;
    const StoredTextXUID xuid = storedTextCommit(*xset);
    xset.reset();
    OpenedXSet read = openXSet(KVL_XUID(xuid.data(), false), KVL_XSet::READ_ONLY_MODE_STR);
    EXPECT_EQ(stored, read->containsField("new.string"));
    EXPECT_EQ(stored, read->containsField("new.datetime"));
    EXPECT_EQ(stored && typed, read->containsField("new.xstream"));
    const std::string kept = stored ? row.held : "before";
    EXPECT_EQ(kept, storedTextString(*read, "set.string", false));
    EXPECT_EQ(kept, storedTextString(*read, "set.datetime", true));
    int64_t length = -1;
    read->getFieldLength("set.string", &length);
    EXPECT_EQ(static_cast<int64_t>(kept.size()), length);
    if (stored) {
      EXPECT_EQ(row.held, storedTextString(*read, "new.string", false));
      EXPECT_EQ(row.held, storedTextString(*read, "new.datetime", true));
    }
    if (stored && typed) {
      char actual[VIM_Interface::kTextSize] = {};
      read->getFieldType("new.xstream", actual);
      EXPECT_EQ(type, actual);
    }
    read.reset();

    KQPool* pool = mXSystem->getPool();
    std::string id;
    EXPECT_EQ(row.coreCode, storedTextWriteAttribute(pool, row.value, id));
    if (row.coreCode == 0) {
      EXPECT_EQ(row.value, storedTextReadAttribute(pool, id));
    } else {
      EXPECT_EQ("", id) << "a refused write names no clip";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, StoredTextTest, testing::Values(XSetPeer::kEmbedded, XSetPeer::kTestCluster),
                         xsetPeerName);

class StoredBeforeTest : public XSetStoreTest {
protected:
  // The id of a binding clip planted on the peer as a client stored it
  // before text was checked: an XSet's one string field "app.text" with
  // raw written into its value attribute as it is.
  std::string plantedWithRawText(const std::string& raw) {
    const std::string placeholder = "PLACEHOLDER";
    OpenedXSet xset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    xset->createString("app.text", true, placeholder.c_str());
    storedTextCommit(*xset);
    const std::string written = xset->mBindingClipID;
    xset.reset();
    std::string bytes = mPeer.descriptor(written);
    const std::string attribute = "value=\"" + placeholder + "\"";
    const size_t at = bytes.find(attribute);
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) bytes.replace(at, attribute.size(), "value=\"" + raw + "\"");
    const std::string id = xsetStoreAddressOf(bytes) + written.substr(KQObjectGuid::kCALength);
    mPeer.plant(id, bytes);
    return id;
  }
};

// An XSet that a client stored before text was checked: its binding clip
// with a string value written raw. A line break reads as a blank, as it
// always did; a value that is not UTF-8, a surrogate or U+FFFE still makes
// the descriptor unreadable, and the XSet does not open (-10214).
TEST_P(StoredBeforeTest, AnXSetStoredWithRawTextOpensAsBeforeOrNotAtAll) {
  const struct {
    const char* what;
    std::string raw;
    int status;
    std::string read;
  } rows[] = {
      {"line feed", "a\nb", 0, "a b"},
      {"CR LF and tab", "a\r\nb\tc", 0, "a b c"},
      {"cut sequence", "a\xC3", kStoredTextInvalidXML, ""},
      {"byte FF", "\xFF", kStoredTextInvalidXML, ""},
      {"surrogate", "\xED\xA0\x80", kStoredTextInvalidXML, ""},
      {"U+FFFE", "\xEF\xBF\xBE", kStoredTextInvalidXML, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = plantedWithRawText(row.raw);

    const int status = vimStatusOf([&] {
      OpenedXSet read = openXSet(KVL_XUID(id.c_str(), true), KVL_XSet::READ_ONLY_MODE_STR);
      EXPECT_EQ(row.read, storedTextString(*read, "app.text", false));
    });
    EXPECT_EQ(row.status, status);
  }
}

// An XSet that a client stored before control characters were refused:
// its string holds 0x01. It opens and reads as stored; its export is
// refused (1003) rather than written as a package that XML cannot carry.
TEST_P(StoredBeforeTest, AnXSetStoredWithAControlCharacterOpensAndItsExportIsRefused) {
  const std::string stored = "a\x01" "b";
  const std::string id = plantedWithRawText(stored);

  OpenedXSet read;
  ASSERT_EQ(0, vimStatusOf([&] { read = openXSet(KVL_XUID(id.c_str(), true), KVL_XSet::READ_ONLY_MODE_STR); }));
  EXPECT_EQ(stored, storedTextString(*read, "app.text", false));
  KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
  int64_t handle = 0;
  ASSERT_EQ(0, vimStatusOf([&] { read->openExportXStream(&handle); }));
  KVL_XStream_Instance* stream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
  char buffer[4096];
  int status = 0;
  bool ended = false;
  for (int reads = 0; status == 0 && !ended && reads < kStoredTextMostReads; ++reads) {
    status = vimStatusOf([&] { ended = stream->read(buffer, sizeof buffer) <= 0; });
  }
  EXPECT_FALSE(ended) << "the export was written";
  EXPECT_EQ(kStoredTextInvalidParam, status);
  if (vimStatusOf([&] { stream->close(); }) != 0) {
    stream->abandon();
    stream->close();
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, StoredBeforeTest, testing::Values(XSetPeer::kTestCluster), xsetPeerName);

}  // namespace
