// The export package of a committed XSet on the embedded cluster, as an
// application reads it: its exact bytes for a small XSet under a fixed
// clock, reads of every size giving the same bytes, the end of the package,
// the offsets of its table of contents, the boundary inside an XStream's
// bytes, the vendor switch, escaping and refused names, doubles read back
// bit for bit, and the refusals of the stream and of its XSet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/XSetStoreFixture.h"
#include "KQTag.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_WallClock.h"
#include "testcluster/Reply.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"

namespace {

const int64_t kXOPFixedSeconds = 1700000000;
const char kXOPBoundary[] = "___KVL_XOP_BOUNDARY_START___1700000000___KVL_XOP_BOUNDARY_END___";
const char kXOPOctets[] = "application/octet-stream";
const size_t kXOPTocLine = 511;
// A read larger than any package here.
const int64_t kXOPLargeRead = 1 << 22;
// The most reads readPackage makes before it gives up on an end.
const int kXOPMaxReads = 4000000;
const char kXOPVendorSwitch[] = ".vnd.kvlorvala.create.kvl.specific.data";
const char kXOPBase64Switch[] = ".vnd.kvlorvala.use.base64.for.stream.export";
// The reads of one byte readToData makes at most before the data starts.
const int kXOPMaxHeaderReads = 100000;
// What the test cluster answers a refused blob read with.
const int kXOPWireRefused = 2;

int64_t xopFixedSeconds() { return kXOPFixedSeconds; }

// The status of call, 0 when it passes.
int xopStatusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  return 0;
}

// Ends a stream a test left open: closed, or abandoned and closed when its
// close is refused.
struct XOPStreamEnder {
  void operator()(KVL_XStream_Instance* stream) const {
    if (xopStatusOf([&] { stream->close(); }) != 0) {
      stream->abandon();
      stream->close();
    }
  }
};
using XOPStreamPtr = std::unique_ptr<KVL_XStream_Instance, XOPStreamEnder>;

// A table-of-contents line: the text padded with blanks to 510 characters.
std::string xopTocLine(const std::string& text) {
  std::string line = text;
  line.resize(kXOPTocLine - 1, ' ');
  return line + "\n";
}

// What an XML reader makes of an escaped text.
std::string xopUnescaped(const std::string& text) {
  const struct {
    const char* entity;
    char character;
  } entities[] = {{"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},    {"&quot;", '"'},
                  {"&apos;", '\''}, {"&#10;", '\n'}, {"&#13;", '\r'}, {"&#9;", '\t'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& e : entities) {
      if (text.compare(i, strlen(e.entity), e.entity) == 0) {
        out += e.character;
        i += strlen(e.entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text[i++];
    }
  }
  return out;
}

// The value text of the property whose escaped name attribute is name;
// "<none>" when the package has no such property.
std::string xopPropertyValue(const std::string& package, const std::string& escapedName) {
  const size_t element = package.find("<property name=\"" + escapedName + "\"");
  if (element == std::string::npos) {
    return "<none>";
  }
  const size_t start = package.find("<value>", element) + strlen("<value>");
  return xopUnescaped(package.substr(start, package.find("</value>", start) - start));
}

// The data parts of a package: Content-ID to the bytes between the part's
// empty line and the next delimiter.
std::vector<std::pair<std::string, std::string>> xopDataParts(const std::string& package) {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string delimiter = std::string("\n--") + kXOPBoundary;
  size_t at = package.find("\nContent-ID: <TOC>\n");
  for (at = package.find(delimiter, at); at != std::string::npos && package.compare(at + delimiter.size(), 2, "--") != 0;) {
    const size_t id = package.find("Content-ID: ", at) + strlen("Content-ID: ");
    const size_t idEnd = package.find('\n', id);
    const size_t data = idEnd + 2;
    const size_t next = package.find(delimiter, data);
    parts.emplace_back(package.substr(id, idEnd - id), package.substr(data, next - data));
    at = next;
  }
  return parts;
}

class XOPStreamTest : public testing::Test, protected XSetStoreCase {
protected:
  XOPStreamTest() : XSetStoreCase(XSetPeer::kEmbedded), mClock(&xopFixedSeconds) {}
  explicit XOPStreamTest(const PeerSwitches& switches)
      : XSetStoreCase(XSetPeer::kEmbedded, switches), mClock(&xopFixedSeconds) {}
  explicit XOPStreamTest(XSetPeer peer) : XSetStoreCase(peer), mClock(&xopFixedSeconds) {}
  void SetUp() override {
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    open();
  }
  void TearDown() override { close(); }

  void writeXStream(const std::string& name, bool binding, const std::string& bytes, const char* type = kXOPOctets) {
    int64_t handle = 0;
    mXSet->createXStream(name.c_str(), binding, type, &handle);
    KVL_XStream_Instance* stream = reinterpret_cast<KVL_XStream_Instance*>(handle);
    if (!bytes.empty()) {
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), stream->write(bytes.data(), static_cast<int64_t>(bytes.size())));
    }
    stream->close();
  }
  void commit() {
    char xuid[KVL_XUID::kXUIDSize] = {};
    mXSet->commit(xuid);
  }
  void setSwitch(const char* name, bool on) { mXSystem->setBoolean(name, on); }

  XOPStreamPtr openExport() {
    int64_t handle = 0;
    mXSet->openExportXStream(&handle);
    return XOPStreamPtr(reinterpret_cast<KVL_XStream_Instance*>(handle));
  }
  // The whole package in reads of readSize bytes, appended to all as they
  // come (what came before a failure stays there); each read's count into
  // counts when given.
  static void readInto(KVL_XStream_Instance& stream, int64_t readSize, std::string& all,
                       std::vector<int64_t>* counts = nullptr) {
    std::vector<char> buffer(static_cast<size_t>(readSize));
    for (int i = 0; i < kXOPMaxReads; ++i) {
      const int64_t count = stream.read(buffer.data(), readSize);
      if (counts != nullptr) {
        counts->push_back(count);
      }
      if (count < 0) {
        return;
      }
      all.append(buffer.data(), static_cast<size_t>(count));
    }
    ADD_FAILURE() << "the package never ended";
  }
  // The package one byte at a time up to the first byte of the data of the
  // XStream named name, appended to all.
  static void readToData(KVL_XStream_Instance& stream, const std::string& name, std::string& all) {
    const std::string header = "\nContent-ID: " + name + "\n\n";
    char byte = 0;
    for (int i = 0; i < kXOPMaxHeaderReads; ++i) {
      if (all.size() >= header.size() && all.compare(all.size() - header.size(), header.size(), header) == 0) {
        return;
      }
      ASSERT_EQ(1, stream.read(&byte, 1));
      all += byte;
    }
    ADD_FAILURE() << "no data part of " << name;
  }
  static std::string readPackage(KVL_XStream_Instance& stream, int64_t readSize) {
    std::string all;
    readInto(stream, readSize, all);
    return all;
  }
  // The package of the committed XSet, read whole and closed.
  std::string exported(int64_t readSize = kXOPLargeRead) {
    XOPStreamPtr stream = openExport();
    const std::string package = readPackage(*stream, readSize);
    return package;
  }
  std::string xuidText() {
    char text[KVL_XUID::kTextBufferSize] = {};
    mXSet->getXUIDObject()->toString(text);
    return text;
  }

  StVIMWallClock mClock;
};

// A cluster with a retention class of 5 seconds.
PeerSwitches xopRetentionClasses() {
  PeerSwitches switches;
  switches.classes = {testcluster::RetentionClass{"keep5", 5}};
  return switches;
}

class XOPPolicyTest : public XOPStreamTest {
protected:
  XOPPolicyTest() : XOPStreamTest(xopRetentionClasses()) {}
};

// On the test cluster, whose answers a case can refuse.
class XOPClusterTest : public XOPStreamTest {
protected:
  XOPClusterTest() : XOPStreamTest(XSetPeer::kTestCluster) {}
};

// The whole package, written out: header, description, table of contents,
// one data part, the closing delimiter. No computed fields take part. The
// walk takes the binding clip's fields, then the nonbinding clip's.
TEST_F(XOPStreamTest, APackageHasTheseBytes) {
  mXSet->createString("app.text", true, "plain");
  mXSet->createInt("app.count", false, 42);
  writeXStream("app.data", true, "hello");
  commit();
  KVL_SyntheticFieldMap* computed = mXSet->mSyntheticFieldMap;
  mXSet->mSyntheticFieldMap = nullptr;
  std::vector<VClip_Blob_Info_t> blobs;
  ASSERT_TRUE(mXSet->getFieldBlobInfo("app.data", blobs));
  ASSERT_EQ(1u, blobs.size());
  const std::string clipID = mXSet->getBindingClipID();
  const std::string b = kXOPBoundary;

  std::string expected =
      "Content-Type: Multipart/Related;boundary=\"" + b + "\";\n"
      "type=\"application/xop+xml\";\n"
      "start=\"<xam.canonical.xset@snia.org>\";\n"
      "start-info=\"text/xml\"\n"
      "Content-Description: KVL XSet Export Package \n"
      "\n"
      "--" + b + "\n"
      "Content-Type: application/xop+xml; charset=UTF-8; type=\"text/xml\"\n"
      "Content-Transfer-Encoding: 8bit\n"
      "Content-ID: <xam.canonical.xset@snia.org>\n"
      "\n"
      "<xsets xmlns=\"http://www.snia.org/xam/2008/canonicalxset\"\n"
      "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\"\n"
      "xmlns:kvlannotations=\"http://www.kvlorvala.com/xam/2008/kvlannotations\"\n"
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
      "xsi:schemaLocation=\"http://www.snia.org/xam/2008/canonicalxset XAMCanonicalXSetDefinition.xsd \n"
      "http://www.w3.org/2004/08/xop/include http://www.w3.org/2004/08/xop/include \n"
      "http://www.kvlorvala.com/xam/2008/kvlannotations kvlannotations.xsd \">\n"
      "<version>1.0.0</version>\n"
      "\n"
      "<policies>\n"
      "</policies>\n"
      "\n"
      "<xset>\n"
      "<properties>\n"
      "    <property name=\"app.text\" type=\"application/vnd.snia.xam.string\" readOnly=\"false\" binding=\"true\""
      " length=\"5\"  kvlannotations:seqno=\"0\"  >\n"
      "      <value>plain</value>\n"
      "    </property>\n"
      "    <property name=\"app.count\" type=\"application/vnd.snia.xam.int\" readOnly=\"false\" binding=\"false\""
      " length=\"8\"  kvlannotations:seqno=\"2\"  >\n"
      "      <value>42</value>\n"
      "    </property>\n"
      "    <property name=\".vnd.kvlorvala.hidden.binding.clipid\" type=\"application/vnd.snia.xam.string\""
      " readOnly=\"true\" binding=\"true\" length=\"" + std::to_string(clipID.size()) +
      "\"  kvlannotations:seqno=\"3\"  >\n"
      "      <value>" + clipID + "</value>\n"
      "    </property>\n"
      "</properties>\n"
      "<xstreams>\n"
      "  <xstream name=\"app.data\" type=\"application/octet-stream\" readOnly=\"false\" binding=\"true\""
      " length=\"5\"  kvlannotations:seqno=\"1\"  >\n"
      "    <xop:Include href='cid:app.data' />\n"
      "    <kvlannotations:kvlannotation kvlannotations:embedded=\"" +
      std::string(blobs[0].embedded != 0 ? "true" : "false") + "\" >\n"
      "      <kvlannotations:kvlblobannotation kvlannotations:blobguid=\"" + blobs[0].md5 +
      "\" kvlannotations:offset=\"0\" kvlannotations:length=\"5\" />\n"
      "    </kvlannotations:kvlannotation>\n"
      "  </xstream>\n"
      "</xstreams>\n"
      "</xset>\n"
      "</xsets>\n"
      "\n"
      "--" + b + "\n"
      "Content-Type: text/text\n"
      "Content-Transfer-Encoding: text\n"
      "Content-ID: <TOC>\n"
      "\n";
  const size_t firstPart = expected.size() + kXOPTocLine;
  expected += xopTocLine("Offset of " + xuidText() + ":app.data: " + std::to_string(firstPart));
  expected +=
      "\n--" + b + "\n"
      "Content-Type: application/octet-stream\n"
      "Content-Transfer-Encoding: binary\n"
      "Content-ID: app.data\n"
      "\n"
      "hello"
      "\n--" + b + "--\n";

  const std::string package = exported();
  mXSet->mSyntheticFieldMap = computed;
  EXPECT_EQ(expected, package);
  EXPECT_EQ(std::string::npos, package.find('\r'));
}

// Without XStreams the description is followed by the closing delimiter:
// no table of contents, no data part.
TEST_F(XOPStreamTest, AnXSetWithoutXStreamsHasNoTableOfContentsAndNoParts) {
  mXSet->createBoolean("app.flag", true, true);
  commit();
  const std::string package = exported();
  const std::string tail = std::string("</xstreams>\n</xset>\n</xsets>\n\n--") + kXOPBoundary + "--\n";
  ASSERT_GE(package.size(), tail.size());
  EXPECT_EQ(tail, package.substr(package.size() - tail.size()));
  EXPECT_EQ(std::string::npos, package.find("<TOC>"));
}

// Each policy field of the XSet is a policy element named after the
// XSystem's list of that kind; a retention duration policy carries the
// class's period in milliseconds, the management policy nothing more.
TEST_F(XOPPolicyTest, PoliciesAreDescribedByTheXSystemsLists) {
  mXSet->applyBaseRetentionPolicy(true, "keep5");
  commit();
  const std::string package = exported();
  const std::string expected =
      "\n<policies>\n"
      "  <policy name=\".xsystem.retention.duration.policy.list.keep5\" type=\"application/vnd.snia.xam.string\""
      " readOnly=\"true\" binding=\"false\" length=\"5\" >\n"
      "    <value>keep5</value>\n"
      "    <property name=\".xset.retention.base.duration.policy\" type=\"application/vnd.snia.xam.int\""
      " readOnly=\"true\" binding=\"false\" length=\"8\"  >\n"
      "      <value>5000</value>\n"
      "    </property>\n"
      "  </policy>\n"
      "  <policy name=\".xsystem.management.policy.list.default\" type=\"application/vnd.snia.xam.string\""
      " readOnly=\"true\" binding=\"false\" length=\"7\" >\n"
      "    <value>default</value>\n"
      "  </policy>\n"
      "</policies>\n";
  const size_t start = package.find("\n<policies>\n");
  ASSERT_NE(std::string::npos, start) << package;
  EXPECT_EQ(expected, package.substr(start, package.find("</policies>\n") + strlen("</policies>\n") - start));
}

// Reads of any size give the bytes of one large read, binary and base64;
// base64 text is padded only at the end of each XStream's part.
TEST_F(XOPStreamTest, ReadsOfAnySizeGiveTheSameBytes) {
  const std::vector<std::string> contents = {"", "a", "ab", "abc", "abcd", std::string(2999, 'z') + "tail"};
  for (size_t i = 0; i < contents.size(); ++i) {
    writeXStream("app.stream." + std::to_string(i), i % 2 == 0, contents[i]);
  }
  commit();
  for (const bool base64 : {false, true}) {
    setSwitch(kXOPBase64Switch, base64);
    const std::string whole = exported();
    for (const int64_t readSize : {1, 2, 3, 5, 64, 511, 4097}) {
      SCOPED_TRACE(std::string(base64 ? "base64, reads of " : "binary, reads of ") + std::to_string(readSize));
      EXPECT_EQ(whole, exported(readSize));
    }
    const auto parts = xopDataParts(whole);
    ASSERT_EQ(contents.size(), parts.size());
    for (const auto& [name, text] : parts) {
      const size_t index = std::stoul(name.substr(strlen("app.stream.")));
      if (!base64) {
        EXPECT_EQ(contents[index], text) << name;
        continue;
      }
      EXPECT_EQ(4 * ((contents[index].size() + 2) / 3), text.size()) << name;
      const size_t padding = text.find('=');
      EXPECT_TRUE(padding == std::string::npos || padding >= text.size() - 2) << name;
    }
  }
}

// After the last byte: 0 once when the last read filled its buffer exactly,
// then -1; the buffer is left alone.
TEST_F(XOPStreamTest, AfterTheLastByteAReadAnswersZeroOnceThenMinusOne) {
  writeXStream("app.data", true, "bytes");
  commit();
  const int64_t size = static_cast<int64_t>(exported().size());
  const struct {
    const char* name;
    int64_t readSize;
    std::vector<int64_t> counts;
  } rows[] = {
      {"exactly filled", size, {size, 0, -1, -1}},
      {"larger buffer", size + 1, {size, -1, -1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XOPStreamPtr stream = openExport();
    std::vector<char> buffer(static_cast<size_t>(row.readSize));
    std::vector<int64_t> counts;
    for (size_t i = 0; i < row.counts.size(); ++i) {
      if (i > 0) {
        memset(buffer.data(), 'U', buffer.size());
      }
      counts.push_back(stream->read(buffer.data(), row.readSize));
      if (i > 0) {
        EXPECT_EQ(std::string(buffer.size(), 'U'), std::string(buffer.data(), buffer.size()));
      }
    }
    EXPECT_EQ(row.counts, counts);
  }
}

// The stream's own refusals, at the start, part-way and at the end.
TEST_F(XOPStreamTest, TheStreamRefusesZeroLengthReadsSeeksAndWrites) {
  writeXStream("app.data", true, "bytes");
  commit();
  const int64_t size = static_cast<int64_t>(exported().size());
  // Bytes read before the checks; -1: the whole package and its end.
  for (const int64_t before : {int64_t{0}, size / 2, size, int64_t{-1}}) {
    SCOPED_TRACE("after " + std::to_string(before) + " bytes");
    XOPStreamPtr stream = openExport();
    std::vector<char> buffer(static_cast<size_t>(size));
    if (before > 0) {
      ASSERT_EQ(before, stream->read(buffer.data(), before));
    } else if (before < 0) {
      ASSERT_EQ(size, static_cast<int64_t>(readPackage(*stream, size).size()));
    }
    char byte = 0;
    EXPECT_EQ(1003, xopStatusOf([&] { stream->read(&byte, 0); }));
    EXPECT_EQ(1003, xopStatusOf([&] { stream->read(nullptr, 1); }));
    EXPECT_EQ(1033, xopStatusOf([&] { stream->seek(0, kXStreamFromStart, true); }));
    EXPECT_EQ(1007, xopStatusOf([&] { stream->write("x", 1); }));
    EXPECT_STREQ("KVL_Export_Stream", stream->getName());
    EXPECT_EQ(0, stream->getSize());
    int64_t position = -1;
    stream->tell(&position);
    EXPECT_EQ(before < 0 ? size : before, position);
    readPackage(*stream, size);
  }
}

// A close before the last byte fails and corrupts the XSet; one after it
// ends the export and leaves the XSet as it was.
TEST_F(XOPStreamTest, ACloseBeforeTheEndCorruptsTheXSet) {
  writeXStream("app.data", true, "bytes");
  commit();
  const int64_t size = static_cast<int64_t>(exported().size());
  EXPECT_FALSE(mXSet->mContext->exportStreamOpen);
  char xuid[KVL_XUID::kXUIDSize] = {};
  EXPECT_EQ(0, xopStatusOf([&] { mXSet->commit(xuid); })) << "a whole export leaves the XSet usable";

  XOPStreamPtr stream = openExport();
  std::vector<char> buffer(static_cast<size_t>(size));
  ASSERT_EQ(size - 1, stream->read(buffer.data(), size - 1));
  EXPECT_EQ(1024, xopStatusOf([&] { stream->close(); }));
  EXPECT_EQ(1024, xopStatusOf([&] { stream->close(); })) << "the stream stays until abandoned";
  EXPECT_FALSE(mXSet->mContext->exportStreamOpen);
  int64_t number = 0;
  EXPECT_EQ(1023, xopStatusOf([&] { mXSet->getInt("app.none", &number); }));
  EXPECT_EQ(1023, xopStatusOf([&] { mXSet->commit(xuid); }));
  stream->abandon();
  EXPECT_EQ(0, xopStatusOf([&] { stream->close(); }));
  stream.release();
}

// Each table-of-contents line is 511 bytes and gives the offset of the
// line feed that begins its XStream's part.
TEST_F(XOPStreamTest, TheTableOfContentsPointsAtEachPart) {
  const std::vector<std::string> names = {"app.one", "app.two", "app.three"};
  writeXStream(names[0], true, std::string(1000, 'x'));
  writeXStream(names[1], false, "");
  writeXStream(names[2], true, "seven b");
  commit();
  for (const bool base64 : {false, true}) {
    SCOPED_TRACE(base64 ? "base64" : "binary");
    setSwitch(kXOPBase64Switch, base64);
    const std::string package = exported();
    const size_t toc = package.find("Content-ID: <TOC>\n\n") + strlen("Content-ID: <TOC>\n\n");
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string line = package.substr(toc + i * kXOPTocLine, kXOPTocLine);
      EXPECT_EQ('\n', line.back());
      const std::string text = "Offset of " + xuidText() + ":";
      ASSERT_EQ(0u, line.find(text)) << line;
      const size_t nameEnd = line.find(": ", text.size());
      const std::string name = line.substr(text.size(), nameEnd - text.size());
      const size_t offset = std::stoull(line.substr(nameEnd + 2));
      const std::string part = std::string("\n--") + kXOPBoundary +
                               "\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: " +
                               (base64 ? "base64" : "binary") + "\nContent-ID: " + name + "\n\n";
      EXPECT_EQ(0, package.compare(offset, part.size(), part)) << name;
    }
  }
}

// The boundary text inside binary data ends the read with 1003, also when
// it is split across reads, after reads of any size; base64 text cannot
// hold it, and 63 of its 64 characters are no boundary.
TEST_F(XOPStreamTest, TheBoundaryInsideBinaryDataIsRefused) {
  const std::string boundary = kXOPBoundary;
  ASSERT_EQ(64u, boundary.size());
  const std::string plain = "before " + boundary + " after";
  const std::string padded = std::string(40, 'x') + boundary + " after";
  const struct {
    const char* name;
    std::string data;
    bool base64;
    // The data's first read, after the package up to it came byte by byte
    // (0: every read of readSize).
    int64_t firstDataRead;
    int64_t readSize;
    int status;
  } rows[] = {
      {"one read", plain, false, 0, kXOPLargeRead, 1003},
      {"split across reads", plain, false, 0, 7, 1003},
      {"byte by byte", plain, false, 0, 1, 1003},
      {"base64", plain, true, 0, kXOPLargeRead, 0},
      {"split after a read of 70 data bytes", padded, false, 70, kXOPLargeRead, 1003},
      {"split after a read of its first 63 characters", boundary + " after", false, 63, kXOPLargeRead, 1003},
      {"its first 63 characters split across reads", "x" + boundary.substr(0, 63) + "x", false, 30, 7, 0},
      {"its last 63 characters split across reads", "x" + boundary.substr(1) + "x", false, 30, 7, 0},
      {"its first 63 characters after a read of 70", std::string(40, 'x') + boundary.substr(0, 63) + "x", false, 70,
       kXOPLargeRead, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A refused read leaves the XSet corrupt once its stream closes.
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    writeXStream("app.data", true, row.data);
    commit();
    setSwitch(kXOPBase64Switch, row.base64);
    XOPStreamPtr stream = openExport();
    std::string package;
    EXPECT_EQ(row.status, xopStatusOf([&] {
                if (row.firstDataRead > 0) {
                  readToData(*stream, "app.data", package);
                  std::vector<char> buffer(static_cast<size_t>(row.firstDataRead));
                  ASSERT_EQ(row.firstDataRead, stream->read(buffer.data(), row.firstDataRead));
                  package.append(buffer.data(), buffer.size());
                }
                readInto(*stream, row.readSize, package);
              }));
    if (row.status == 0 && !row.base64) {
      const std::string part = "\nContent-ID: app.data\n\n" + row.data + "\n--" + boundary + "--\n";
      EXPECT_NE(std::string::npos, package.find(part)) << "the data whole";
    }
  }
}

// With the vendor switch off the package carries no vendor annotation at
// all, but still the binding clip's id.
TEST_F(XOPStreamTest, WithTheVendorSwitchOffThereAreNoAnnotations) {
  mXSet->createString("app.text", true, "plain");
  writeXStream("app.data", true, "hello");
  commit();
  setSwitch(kXOPVendorSwitch, false);
  const std::string package = exported();
  EXPECT_EQ(std::string::npos, package.find("kvlannotations"));
  EXPECT_EQ(mXSet->getBindingClipID(), xopPropertyValue(package, ".vnd.kvlorvala.hidden.binding.clipid"));
  EXPECT_NE(std::string::npos, package.find(" length=\"5\"  >\n    <xop:Include href='cid:app.data' />\n  </xstream>\n"));
}

// Names and values stand escaped wherever they stand in XML and read back
// unchanged; an XStream name or type that would break a MIME header, and a
// control character XML cannot carry, are refused where they enter the
// XSet, so that no export meets them.
TEST_F(XOPStreamTest, NamesAndValuesAreEscapedOrRefused) {
  const struct {
    const char* name;
    std::string field;
    bool xstream;
    const char* type;
    int status;
    // The property's value; null: the common one.
    const char* value = nullptr;
  } rows[] = {
      {"quotes and markup", "app.\"q\" 'a' <b> & c", false, kXOPOctets, 0},
      {"line breaks in a property", "app.line\nbreak\rand\ttab", false, kXOPOctets, 0},
      {"quotes and markup in an XStream", "app.\"q\" 'a' <b> & c", true, kXOPOctets, 0},
      {"a type with markup", "app.typed", true, "application/x-\"odd\"&<type>", 0},
      {"LF in an XStream name", "app.line\nbreak", true, kXOPOctets, 1003},
      {"CR in an XStream name", "app.line\rbreak", true, kXOPOctets, 1003},
      {"LF in an XStream type", "app.typed", true, "application/x\nInjected: yes", 1006},
      {"a leading blank", " app.blank", true, kXOPOctets, 1003},
      {"a leading tab", "\tapp.tab", true, kXOPOctets, 1003},
      {"a leading parenthesis", "(app.comment)", true, kXOPOctets, 1003},
      {"the table of contents' Content-ID", "<TOC>", true, kXOPOctets, 1003},
      {"the XML part's Content-ID", "<xam.canonical.xset@snia.org>", true, kXOPOctets, 1003},
      {"a control character in a value", "app.value", false, kXOPOctets, 1004, "v\x01w"},
      {"a control character in a name", "app.\x1F", false, kXOPOctets, 1004},
      {"a control character in an XStream type", "app.typed", true, "application/x-\x1Bodd", 1004},
      {"DEL in a name and a value", "app.del\x7F", false, kXOPOctets, 0, "v\x7Fw"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string value = row.value != nullptr ? row.value : "v \"1\" 'x' <y> & z\nend";
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    EXPECT_EQ(row.status, xopStatusOf([&] {
                if (row.xstream) {
                  writeXStream(row.field, true, value, row.type);
                } else {
                  mXSet->createString(row.field.c_str(), true, value.c_str());
                }
              }))
        << "made";
    ASSERT_EQ(0, xopStatusOf([&] { commit(); }));
    XOPStreamPtr stream = openExport();
    std::string package;
    EXPECT_EQ(0, xopStatusOf([&] { readInto(*stream, 1, package); }));
    std::string escapedName;
    for (const char c : row.field) {
      switch (c) {
        case '"': escapedName += "&quot;"; break;
        case '\'': escapedName += "&apos;"; break;
        case '<': escapedName += "&lt;"; break;
        case '>': escapedName += "&gt;"; break;
        case '&': escapedName += "&amp;"; break;
        case '\n': escapedName += "&#10;"; break;
        case '\r': escapedName += "&#13;"; break;
        case '\t': escapedName += "&#9;"; break;
        default: escapedName += c;
      }
    }
    if (row.status != 0) {
      EXPECT_EQ(std::string::npos, package.find(" name=\"" + escapedName + "\"")) << "nothing of the field stored";
      continue;
    }
    if (row.xstream) {
      EXPECT_NE(std::string::npos, package.find("<xstream name=\"" + escapedName + "\" type=\"")) << package;
      EXPECT_NE(std::string::npos, package.find("href='cid:" + escapedName + "' />"));
      EXPECT_NE(std::string::npos, package.find("\nContent-ID: " + row.field + "\n\n" + value));
      const size_t type = package.find("<xstream name=\"" + escapedName + "\" type=\"") +
                          strlen("<xstream name=\"\" type=\"") + escapedName.size();
      EXPECT_EQ(row.type, xopUnescaped(package.substr(type, package.find('"', type) - type)));
    } else {
      EXPECT_EQ(value, xopPropertyValue(package, escapedName));
    }
  }
}

// A name near 511 bytes keeps every line of the table at 511 bytes: the
// name is cut, the XUID and the offset stay whole.
TEST_F(XOPStreamTest, ALongNameKeepsTheTableLinesWhole) {
  const std::string name = "app." + std::string(KVL_XSet::kTextSize - 7, 'n') + "\xC3\xA9";
  ASSERT_EQ(static_cast<size_t>(KVL_XSet::kTextSize - 1), name.size());
  writeXStream(name, true, "data");
  writeXStream("app.short", true, "more");
  commit();
  const std::string package = exported();
  const size_t toc = package.find("Content-ID: <TOC>\n\n") + strlen("Content-ID: <TOC>\n\n");
  const size_t partAfterToc = toc + 2 * kXOPTocLine;
  ASSERT_EQ(0, package.compare(partAfterToc, 3, "\n--")) << "two lines of 511 bytes, then the first part";
  for (size_t i = 0; i < 2; ++i) {
    const std::string line = package.substr(toc + i * kXOPTocLine, kXOPTocLine);
    EXPECT_EQ('\n', line.back());
    EXPECT_EQ(0u, line.find("Offset of " + xuidText() + ":app."));
    const size_t offset = line.rfind(": ");
    ASSERT_NE(std::string::npos, offset);
    const std::string number = line.substr(offset + 2, line.find(' ', offset + 2) - offset - 2);
    EXPECT_EQ(0, package.compare(std::stoull(number), 3, "\n--")) << line;
  }
  EXPECT_NE(std::string::npos, package.find("\nContent-ID: " + name + "\n\ndata"));
}

// A name cut inside a two-byte character keeps only its whole characters:
// of the two prefixes, one puts the cut inside a character, and its line
// is still 511 bytes.
TEST_F(XOPStreamTest, ANameCutInsideACharacterKeepsItsWholeCharacters) {
  const size_t characters = 250;
  int cutInside = 0;
  for (const std::string prefix : {"app.", "app.x"}) {
    SCOPED_TRACE(prefix);
    std::string name = prefix;
    for (size_t i = 0; i < characters; ++i) {
      name += "\xC3\xA9";
    }
    ASSERT_LT(name.size(), static_cast<size_t>(KVL_XSet::kTextSize));
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    writeXStream(name, true, "data");
    commit();
    const std::string package = exported();
    const size_t toc = package.find("Content-ID: <TOC>\n\n") + strlen("Content-ID: <TOC>\n\n");
    ASSERT_EQ(0, package.compare(toc + kXOPTocLine, 3, "\n--")) << "one line of 511 bytes, then the part";
    const std::string line = package.substr(toc, kXOPTocLine);
    const std::string head = "Offset of " + xuidText() + ":";
    ASSERT_EQ(0u, line.find(head));
    const size_t tailStart = line.rfind(": ");
    ASSERT_NE(std::string::npos, tailStart);
    const std::string kept = line.substr(head.size(), tailStart - head.size());
    const std::string offset = line.substr(tailStart + 2, line.find_first_of(" \n", tailStart + 2) - tailStart - 2);
    EXPECT_EQ(0, package.compare(std::stoull(offset), 3, "\n--")) << line;
    const size_t room = kXOPTocLine - 1 - head.size() - strlen(": ") - offset.size();
    ASSERT_LT(room, name.size()) << "the name is cut";
    EXPECT_EQ(0, name.compare(0, kept.size(), kept)) << "a prefix of the name";
    EXPECT_EQ(0u, (kept.size() - prefix.size()) % 2) << "whole characters only";
    if ((room - prefix.size()) % 2 == 1) {
      ++cutInside;
      EXPECT_EQ(room - 1, kept.size()) << line;
    } else {
      EXPECT_EQ(room, kept.size());
    }
  }
  EXPECT_EQ(1, cutInside) << "one of the names is cut inside a character";
}

// A read that fails ends the package: what it had placed in the caller's
// buffer is lost, so a retry after a refused blob read, of the first
// segment (after the part's header) or of the second (after the first
// segment's bytes), answers the same status again, the package never ends,
// and the close fails as one before the end.
TEST_F(XOPClusterTest, AFailedReadEndsThePackage) {
  const std::string segments[] = {std::string(3000, 'a'), std::string(2000, 'b')};
  const struct {
    const char* name;
    bool base64;
    // The blob reads that pass before the refused one.
    size_t passing;
  } rows[] = {
      {"the first segment, binary", false, 0},
      {"the second segment, binary", false, 1},
      {"the first segment, base64", true, 0},
      {"the second segment, base64", true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mXSet.reset(new XSetUnderTest(mXSystem.get(), KVL_XSet::UNRESTRICTED_MODE_STR));
    // One segment a writing session.
    writeXStream("app.data", true, segments[0]);
    int64_t handle = 0;
    mXSet->openXStream("app.data", KVL_XStream::APPEND_ONLY_MODE, &handle);
    KVL_XStream_Instance* appender = reinterpret_cast<KVL_XStream_Instance*>(handle);
    EXPECT_EQ(static_cast<int64_t>(segments[1].size()),
              appender->write(segments[1].data(), static_cast<int64_t>(segments[1].size())));
    appender->close();
    commit();
    setSwitch(kXOPBase64Switch, row.base64);
    mPeer.cluster()->addRule(testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadImport)
                                 .skip(row.passing)
                                 .times(1)
                                 .reply(testcluster::Reply::status(kXOPWireRefused, "refused")));
    XOPStreamPtr stream = openExport();
    std::string package;
    readToData(*stream, "app.data", package);
    const int status = xopStatusOf([&] { readInto(*stream, kXOPLargeRead, package); });
    EXPECT_NE(0, status);
    for (const int64_t readSize : {int64_t{1}, kXOPLargeRead}) {
      EXPECT_EQ(status, xopStatusOf([&] { readInto(*stream, readSize, package); })) << "a retry";
    }
    EXPECT_EQ(std::string::npos, package.find(std::string(kXOPBoundary) + "--\n")) << "never ended";
    EXPECT_EQ(1024, xopStatusOf([&] { stream->close(); }));
    int64_t number = 0;
    EXPECT_EQ(1023, xopStatusOf([&] { mXSet->getInt("app.none", &number); }));
  }
}

// Doubles are written so that they read back to the same bits.
TEST_F(XOPStreamTest, DoublesReadBackExactly) {
  const double values[] = {1e-20, 0.1, -1.7976931348623157e308, 4.9406564584124654e-324, -0.0, 1.0 / 3.0,
                           123456789.125, 2.2250738585072014e-308};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    mXSet->createDouble(("app.real." + std::to_string(i)).c_str(), true, values[i]);
  }
  commit();
  const std::string package = exported();
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    const std::string name = "app.real." + std::to_string(i);
    const std::string text = xopPropertyValue(package, name);
    SCOPED_TRACE(text);
    double held = 0;
    mXSet->getDouble(name.c_str(), &held);
    EXPECT_EQ(0, memcmp(&values[i], &held, sizeof held)) << "as stored";
    const double read = strtod(text.c_str(), nullptr);
    EXPECT_EQ(0, memcmp(&held, &read, sizeof read));
  }
}

// The XSet's part: an export only of a committed, unchanged XSet, one at a
// time, and nothing committed meanwhile.
TEST_F(XOPStreamTest, TheXSetOpensOneExportOfACommittedXSet) {
  int64_t handle = 0;
  EXPECT_EQ(1009, xopStatusOf([&] { mXSet->openExportXStream(&handle); })) << "never committed";
  mXSet->createInt("app.count", true, 1);
  commit();
  mXSet->createInt("app.more", true, 2);
  EXPECT_EQ(1009, xopStatusOf([&] { mXSet->openExportXStream(&handle); })) << "changed since";
  commit();
  XOPStreamPtr first = openExport();
  EXPECT_EQ(1034, xopStatusOf([&] { mXSet->openExportXStream(&handle); }));
  char xuid[KVL_XUID::kXUIDSize] = {};
  EXPECT_EQ(1034, xopStatusOf([&] { mXSet->commit(xuid); }));
  readPackage(*first, kXOPLargeRead);
  first.reset();
  XOPStreamPtr again = openExport();
  EXPECT_FALSE(readPackage(*again, kXOPLargeRead).empty());
}

}  // namespace
