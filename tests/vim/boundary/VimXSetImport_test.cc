// The import as an application does it through the stand-in XAM library,
// on the embedded cluster: a committed XSet is exported, its package written
// into the import XStream of a new XSet, and that XSet committed: it keeps
// the exported XUID and every application field and XStream byte, binary
// and base64, also for an XStream larger than a segment. A package whose
// XUID another vendor made is stored under an XUID of this system, and its
// own XUID opens it through an alias. What the import cannot take it says
// at once, and by its cause: a damaged recorded clip id refuses the package
// (1024), a TMPDIR that names no directory fails it as the file system's
// failure (1018); either way nothing is stored.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EmbeddedTraffic.h"
#include "KQErrorInfo.h"
#include "KQPoolAPI.h"
#include "VimXSystemFixture.h"

namespace {

const char kImportProfile[] = "importer";
const char kImportSecret[] = "Imp0rtSecret";
const size_t kImportXuidSize = 80;
const size_t kImportSegmentSize = 104857600;
const char kImportBase64Switch[] = ".vnd.kvlorvala.use.base64.for.stream.export";
// An XUID's header: a zero byte, the vendor identifier (3 bytes), a byte, its
// length, its CRC-16 (2 bytes).
const size_t kXuidHeaderSize = 8;
const size_t kXuidLengthByte = 5;
const int kImportFileSystemError = 1018;
const int kImportXSetCorrupt = 1023;
const int kImportXStreamCorrupt = 1024;

std::string importBase64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

// CRC-16/ARC, bit by bit, as an XUID carries it.
uint16_t importCrc(const unsigned char* bytes, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// An XUID of another vendor (identifier 1 2 3) around payload.
std::string foreignXuid(const std::string& payload) {
  unsigned char bytes[kImportXuidSize] = {0, 1, 2, 3, 0};
  const size_t length = kXuidHeaderSize + payload.size();
  bytes[kXuidLengthByte] = static_cast<unsigned char>(length);
  memcpy(bytes + kXuidHeaderSize, payload.data(), payload.size());
  const uint16_t crc = importCrc(bytes, length);
  bytes[6] = static_cast<unsigned char>(crc >> 8);
  bytes[7] = static_cast<unsigned char>(crc & 0xFF);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class VimXSetImportTest : public VimXSetPackageTest {
protected:
  VimXSetImportTest() : VimXSetPackageTest("qdn-import", kImportProfile, kImportSecret) {}

  // A new XSet holding package, committed: its XUID; the XSet is closed.
  std::string imported(const std::string& package) {
    const int64_t xset = newXSet();
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenImportXStream(xset, &stream));
    writeAll(stream, package);
    EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    const std::string xuid = commit(xset);
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    return xuid;
  }
  static std::string xuidText(const std::string& xuid) {
    return importBase64(xuid.substr(0, static_cast<unsigned char>(xuid[kXuidLengthByte])));
  }
  int64_t openByXuid(const std::string& xuid) {
    int64_t xset = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &xset));
    return xset;
  }
  // What an import that was committed answered: the first status of the
  // write and the close that was not 0 (0 when none), the core's last error
  // right after it, and the commit's status.
  struct ImportOutcome {
    int imported = 0;
    int lastErrorCode = 0;
    int lastSystemError = 0;
    std::string lastMessage;
    int committed = 0;
  };
  // package written into the import XStream of a new XSet in one write,
  // which is then committed; nothing of a failed import may reach the
  // cluster. The XSet is closed.
  ImportOutcome importAndCommit(const std::string& package) {
    ImportOutcome outcome;
    const int64_t xset = newXSet();
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenImportXStream(xset, &stream));
    int64_t count = 0;
    outcome.imported = vim->VIM_XStream_Write(stream, package.data(), static_cast<int64_t>(package.size()), &count);
    if (outcome.imported == 0) {
      outcome.imported = vim->VIM_XStream_Close(stream);
    }
    KQErrorInfo info = {};
    _KQPool_GetLastErrorInfo(&info);
    outcome.lastErrorCode = info.errorCode;
    outcome.lastSystemError = info.systemError;
    outcome.lastMessage = info.message != nullptr ? info.message : "";
    if (outcome.imported != 0) {
      EXPECT_EQ(0, vim->VIM_XStream_Abandon(stream));
      EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    }
    const uint64_t requests = testsupport::embeddedTraffic().requests;
    char xuid[kImportXuidSize] = {};
    outcome.committed = vim->VIM_XSet_Commit(xset, xuid);
    if (outcome.imported != 0) {
      EXPECT_EQ(requests, testsupport::embeddedTraffic().requests) << "the failed import reached the cluster";
      EXPECT_EQ(0, vim->VIM_XSet_Abandon(xset));
    }
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    return outcome;
  }
  // The package of a committed XSet with `strings` string fields of 400
  // bytes and an XStream of xstreamSize bytes.
  std::string somePackage(int strings, size_t xstreamSize) {
    const int64_t xset = newXSet();
    for (int i = 0; i < strings; ++i) {
      const std::string name = "app.text" + std::to_string(i);
      EXPECT_EQ(0, vim->VIM_XSet_CreateString(xset, name.c_str(), 1, std::string(400, 't').c_str()));
    }
    writeStream(xset, "app.data", 1, vimPatternBytes(xstreamSize, 3));
    commit(xset);
    const std::string package = exported(xset);
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    return package;
  }
};

// Binary and base64 packages: the committed import has the exported XUID
// and the exported XSet's fields, XStream bytes among them; no XStream of
// the import is left open (the XSet closes).
TEST_F(VimXSetImportTest, TheImportedXSetIsTheExportedOne) {
  const int64_t xset = newXSet();
  for (const unsigned char binding : {0, 1}) {
    const std::string part = binding != 0 ? "app.binding." : "app.nonbinding.";
    ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, (part + "text").c_str(), binding, "a \"b\" <c> & 'd' \xC3\xA9"));
    ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, (part + "other").c_str(), binding, ""));
    writeStream(xset, (part + "stream").c_str(), binding, vimPatternBytes(70001 + binding, binding));
    writeStream(xset, (part + "empty").c_str(), binding, "");
  }
  const std::string xuid = commit(xset);
  const std::string fields = appFields(xset);
  for (const unsigned char base64 : {0, 1}) {
    SCOPED_TRACE(base64 != 0 ? "base64" : "binary");
    ASSERT_EQ(0, vim->VIM_XSystem_SetBoolean(xsystem, kImportBase64Switch, base64));
    const std::string package = exported(xset);
    EXPECT_EQ(xuid, imported(package));
    const int64_t stored = openByXuid(xuid);
    EXPECT_EQ(fields, appFields(stored));
    EXPECT_EQ(0, vim->VIM_XSet_Close(stored));
  }
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

// An XStream of more than one segment comes back whole, each segment
// stored under the address the package recorded for it.
TEST_F(VimXSetImportTest, AnXStreamLargerThanASegment) {
  const int64_t xset = newXSet();
  writeStream(xset, "app.small", 1, vimPatternBytes(1, 1));
  writeStream(xset, "app.large", 1, vimPatternBytes(kImportSegmentSize + 4099, 2));
  const std::string xuid = commit(xset);
  const std::string fields = appFields(xset);
  const std::string package = exported(xset);
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
  EXPECT_EQ(xuid, imported(package));
  const int64_t stored = openByXuid(xuid);
  EXPECT_EQ(fields, appFields(stored));
  EXPECT_EQ(0, vim->VIM_XSet_Close(stored));
}

// A package that carries another vendor's XUID: the commit answers that
// XUID, and opening by it reaches the XSet through its alias.
TEST_F(VimXSetImportTest, AForeignXuidBecomesAnAlias) {
  const int64_t xset = newXSet();
  ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.text", 1, "from elsewhere"));
  const std::string own = commit(xset);
  std::string package = exported(xset);
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));

  const std::string foreign = foreignXuid("ELSEWHERE-0001");
  const size_t foreignLength = static_cast<unsigned char>(foreign[kXuidLengthByte]);
  const std::string ownText = xuidText(own);
  const size_t at = package.find("<value>" + ownText + "</value>");
  ASSERT_NE(std::string::npos, at);
  package.replace(at, 7 + ownText.size(), "<value>" + xuidText(foreign));
  const size_t element = package.rfind("<property name=\".xset.xuid\"", at);
  const size_t length = package.find("length=\"", element) + strlen("length=\"");
  package.replace(length, package.find('"', length) - length, std::to_string(foreignLength));

  EXPECT_EQ(foreign, imported(package));
  const int64_t stored = openByXuid(foreign);
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSet_GetString(stored, "app.text", text));
  EXPECT_STREQ("from elsewhere", text);
  EXPECT_EQ(0, vim->VIM_XSet_Close(stored));
}

// A recorded binding clip id with one character no clip id holds, in its
// discriminator ('=', '/', '.', '~': where the descriptor's check, which
// compares the address, does not look): the package is refused as damaged
// (1024) and its XSet does not commit, with no request to the cluster.
// Taken, the commit would fail on every cluster, after retries.
TEST_F(VimXSetImportTest, ARecordedClipIdThatIsNoClipIdIsRefusedAtOnce) {
  // The id's 30th character lies in its discriminator.
  const size_t kDamagedAt = 29;
  const std::string package = somePackage(1, 100);
  const std::string element = "<property name=\".vnd.kvlorvala.hidden.binding.clipid\"";
  ASSERT_NE(std::string::npos, package.find(element));
  const size_t at = package.find("<value>", package.find(element)) + strlen("<value>") + kDamagedAt;
  for (const char damage : {'=', '/', '.', '~'}) {
    SCOPED_TRACE(damage);
    std::string damaged = package;
    damaged[at] = damage;
    const ImportOutcome outcome = importAndCommit(damaged);
    EXPECT_EQ(kImportXStreamCorrupt, outcome.imported);
    EXPECT_EQ(kImportXSetCorrupt, outcome.committed);
  }
  EXPECT_EQ(0, importAndCommit(package).committed) << "undamaged, the package imports and commits";
}

// A TMPDIR that names no directory (a typo), where the import holds a part
// that outgrows memory, the description (met by a write) or an XStream's
// data (the last part, met by the close): the import fails as the file
// system's failure (1018), not as a damaged package (1024), the core's last
// error names the directory and the reason, and nothing is stored.
TEST_F(VimXSetImportTest, ATmpdirThatNamesNoDirectoryFailsAsTheFileSystem) {
  // A temporary stream holds this much in memory.
  const size_t kMemoryPart = 16384;
  const struct {
    const char* part;
    std::string package;
  } rows[] = {
      {"the description", somePackage(static_cast<int>(kMemoryPart / 400) + 1, 100)},
      {"an XStream's data", somePackage(1, kMemoryPart * 4)},
  };
  testsupport::TempDir dir("kqimporttmp");
  const std::string missing = dir.path("missing");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.part);
    ImportOutcome outcome;
    {
      testsupport::ScopedEnv tmpdir("TMPDIR", missing.c_str());
      outcome = importAndCommit(row.package);
    }
    EXPECT_EQ(kImportFileSystemError, outcome.imported);
    EXPECT_EQ(-10027, outcome.lastErrorCode);
    EXPECT_EQ(ENOENT, outcome.lastSystemError);
    EXPECT_EQ(0u, outcome.lastMessage.find("cannot make a temporary file in " + missing + ": " + strerror(ENOENT)))
        << outcome.lastMessage;
    EXPECT_EQ(kImportXSetCorrupt, outcome.committed);
    EXPECT_EQ(0, importAndCommit(row.package).committed) << "with its TMPDIR back, the package imports and commits";
  }
}

}  // namespace
