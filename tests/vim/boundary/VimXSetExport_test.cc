// The export package as an application gets it through the stand-in XAM
// library, on the embedded cluster: a committed XSet with a field of every
// type in each part, and one with several XStreams, one of them larger than
// the segment its XStream is written in. A parser of the test's own splits
// the package at its boundary: every property's value, every data part's
// bytes and the blob annotations of each XStream are read back.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "VimXSystemFixture.h"

namespace {

const char kExportProfile[] = "exporter";
const char kExportSecret[] = "Exp0rtSecret";
// What an XSet's XStream writes as one segment (its blob elements).
const size_t kExportSegmentSize = 104857600;
const char kExportBase64Switch[] = ".vnd.kvlorvala.use.base64.for.stream.export";

std::string exportBase64Decoded(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos) {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string exportUnescaped(const std::string& text) {
  const std::map<std::string, char> entities = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},  {"&quot;", '"'},
                                                {"&apos;", '\''}, {"&#10;", '\n'}, {"&#13;", '\r'}, {"&#9;", '\t'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
    const auto entity = end == std::string::npos ? entities.end() : entities.find(text.substr(i, end - i + 1));
    if (entity != entities.end()) {
      out += entity->second;
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A package as the test reads it: the boundary from the header's first
// line, the XML description, and each data part by its Content-ID.
struct ExportPackage {
  std::string boundary;
  std::string description;
  std::map<std::string, std::string> parts;
  std::map<std::string, std::string> encodings;
  bool closed = false;

  explicit ExportPackage(const std::string& package) {
    const std::string marker = "boundary=\"";
    const size_t start = package.find(marker) + marker.size();
    boundary = package.substr(start, package.find('"', start) - start);
    const std::string delimiter = "\n--" + boundary;
    std::vector<size_t> delimiters;
    for (size_t at = package.find(delimiter); at != std::string::npos; at = package.find(delimiter, at + 1)) {
      delimiters.push_back(at);
    }
    if (delimiters.empty()) {
      return;
    }
    closed = package.compare(delimiters.back(), delimiter.size() + 3, delimiter + "--\n") == 0 &&
             delimiters.back() + delimiter.size() + 3 == package.size();
    for (size_t i = 0; i + 1 < delimiters.size(); ++i) {
      const size_t headers = delimiters[i] + delimiter.size() + 1;
      const size_t body = package.find("\n\n", headers) + 2;
      const std::string head = package.substr(headers, body - headers);
      const std::string bytes = package.substr(body, delimiters[i + 1] - body);
      const size_t id = head.find("Content-ID: ") + strlen("Content-ID: ");
      const std::string contentId = head.substr(id, head.find('\n', id) - id);
      if (i == 0) {
        description = bytes;
      } else if (contentId != "<TOC>") {
        const size_t encoding = head.find("Content-Transfer-Encoding: ") + strlen("Content-Transfer-Encoding: ");
        encodings[contentId] = head.substr(encoding, head.find('\n', encoding) - encoding);
        parts[contentId] = encodings[contentId] == "base64" ? exportBase64Decoded(bytes) : bytes;
      }
    }
  }

  // The element of the field name ("property" or "xstream") in the
  // description, from its start tag to its end tag; "" when missing.
  std::string element(const char* kind, const std::string& name) const {
    const size_t start = description.find(std::string("<") + kind + " name=\"" + name + "\"");
    if (start == std::string::npos) {
      return std::string();
    }
    const std::string end = std::string("</") + kind + ">";
    return description.substr(start, description.find(end, start) + end.size() - start);
  }
  static std::string attribute(const std::string& element, const char* name) {
    const std::string marker = std::string(" ") + name + "=\"";
    const size_t start = element.find(marker);
    if (start == std::string::npos) {
      return "<none>";
    }
    const size_t value = start + marker.size();
    return exportUnescaped(element.substr(value, element.find('"', value) - value));
  }
  std::string value(const std::string& name) const {
    const std::string property = element("property", name);
    const size_t start = property.find("<value>") + strlen("<value>");
    return exportUnescaped(property.substr(start, property.find("</value>") - start));
  }
  size_t blobAnnotations(const std::string& name) const {
    const std::string xstream = element("xstream", name);
    size_t count = 0;
    for (size_t at = xstream.find("<kvlannotations:kvlblobannotation"); at != std::string::npos;
         at = xstream.find("<kvlannotations:kvlblobannotation", at + 1)) {
      ++count;
    }
    return count;
  }
};

class VimXSetExportTest : public VimXSetPackageTest {
protected:
  VimXSetExportTest() : VimXSetPackageTest("qdn-export", kExportProfile, kExportSecret) {}
};

// Every field type in each part: each property carries its type, binding
// flag and value; the XStream's part carries its bytes, binary and base64.
TEST_F(VimXSetExportTest, EveryFieldTypeIsExported) {
  const int64_t other = newXSet();
  ASSERT_EQ(0, vim->VIM_XSet_CreateInt(other, "app.kept", 1, 7));
  const std::string otherXuid = commit(other);
  ASSERT_EQ(0, vim->VIM_XSet_Close(other));

  const int64_t xset = newXSet();
  const std::string stream = vimPatternBytes(70001, 3);
  for (const unsigned char binding : {0, 1}) {
    const std::string part = binding != 0 ? "app.binding." : "app.nonbinding.";
    ASSERT_EQ(0, vim->VIM_XSet_CreateBoolean(xset, (part + "flag").c_str(), binding, binding));
    ASSERT_EQ(0, vim->VIM_XSet_CreateInt(xset, (part + "number").c_str(), binding, INT64_MIN + binding));
    ASSERT_EQ(0, vim->VIM_XSet_CreateDouble(xset, (part + "real").c_str(), binding, binding != 0 ? 1e-20 : 0.1));
    ASSERT_EQ(0, vim->VIM_XSet_CreateXUID(xset, (part + "xuid").c_str(), binding, otherXuid.data()));
    ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, (part + "text").c_str(), binding, "a \"b\" <c> & 'd' \xC3\xA9"));
    ASSERT_EQ(0, vim->VIM_XSet_CreateDatetime(xset, (part + "datetime").c_str(), binding, "2008-06-01T12:30:00.250Z"));
    writeStream(xset, (part + "stream").c_str(), binding, stream);
  }
  const std::string xuid = commit(xset);

  for (const unsigned char base64 : {0, 1}) {
    SCOPED_TRACE(base64 != 0 ? "base64" : "binary");
    ASSERT_EQ(0, vim->VIM_XSystem_SetBoolean(xsystem, kExportBase64Switch, base64));
    const ExportPackage package(exported(xset));
    EXPECT_TRUE(package.closed);
    // The computed fields are exported as properties too.
    const std::string ownXuid = exportBase64Decoded(package.value(".xset.xuid"));
    ASSERT_EQ(static_cast<size_t>(static_cast<unsigned char>(xuid[5])), ownXuid.size());
    EXPECT_EQ(xuid.substr(0, ownXuid.size()), ownXuid);
    for (const unsigned char binding : {0, 1}) {
      const std::string part = binding != 0 ? "app.binding." : "app.nonbinding.";
      const struct {
        const char* kind;
        const char* type;
        std::string value;
      } rows[] = {
          {"flag", "application/vnd.snia.xam.boolean", binding != 0 ? "true" : "false"},
          {"number", "application/vnd.snia.xam.int", std::to_string(INT64_MIN + binding)},
          {"xuid", "application/vnd.snia.xam.xuid", ""},
          {"text", "application/vnd.snia.xam.string", "a \"b\" <c> & 'd' \xC3\xA9"},
          {"datetime", "application/vnd.snia.xam.datetime", "2008-06-01T12:30:00.250Z"},
          {"real", "application/vnd.snia.xam.double", ""},
      };
      for (const auto& row : rows) {
        const std::string name = part + row.kind;
        SCOPED_TRACE(name);
        const std::string element = package.element("property", name);
        ASSERT_FALSE(element.empty());
        EXPECT_EQ(row.type, ExportPackage::attribute(element, "type"));
        EXPECT_EQ(binding != 0 ? "true" : "false", ExportPackage::attribute(element, "binding"));
        const std::string value = package.value(name);
        if (std::string(row.kind) == "real") {
          const double expected = binding != 0 ? 1e-20 : 0.1;
          const double read = strtod(value.c_str(), nullptr);
          EXPECT_EQ(0, memcmp(&expected, &read, sizeof read)) << value;
        } else if (std::string(row.kind) == "xuid") {
          // The text of the XUID's own bytes (its length byte tells how many).
          const std::string bytes = exportBase64Decoded(value);
          ASSERT_EQ(static_cast<size_t>(static_cast<unsigned char>(otherXuid[5])), bytes.size()) << value;
          EXPECT_EQ(otherXuid.substr(0, bytes.size()), bytes);
        } else {
          EXPECT_EQ(row.value, value);
        }
      }
      const std::string name = part + "stream";
      const std::string element = package.element("xstream", name);
      EXPECT_EQ(binding != 0 ? "true" : "false", ExportPackage::attribute(element, "binding"));
      EXPECT_EQ(std::to_string(stream.size()), ExportPackage::attribute(element, "length"));
      EXPECT_EQ(base64 != 0 ? "base64" : "binary", package.encodings.at(name));
      EXPECT_TRUE(package.parts.at(name) == stream) << name;
      EXPECT_EQ(1u, package.blobAnnotations(name));
    }
  }
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

// Several XStreams, one larger than a segment: each part holds its
// XStream's bytes, and the large one is described by a blob annotation per
// segment.
TEST_F(VimXSetExportTest, SeveralXStreamsOneLargerThanASegment) {
  const struct {
    const char* name;
    size_t size;
    size_t blobs;
  } streams[] = {
      {"app.small", 1, 1},
      {"app.empty", 0, 1},
      {"app.medium", 70001, 1},
      {"app.large", kExportSegmentSize + 4099, 2},
  };
  const int64_t xset = newXSet();
  for (size_t i = 0; i < sizeof streams / sizeof *streams; ++i) {
    writeStream(xset, streams[i].name, i % 2, vimPatternBytes(streams[i].size, static_cast<unsigned>(i)));
  }
  commit(xset);
  const ExportPackage package(exported(xset));
  EXPECT_TRUE(package.closed);
  ASSERT_EQ(sizeof streams / sizeof *streams, package.parts.size());
  for (size_t i = 0; i < sizeof streams / sizeof *streams; ++i) {
    SCOPED_TRACE(streams[i].name);
    EXPECT_TRUE(package.parts.at(streams[i].name) == vimPatternBytes(streams[i].size, static_cast<unsigned>(i)));
    EXPECT_EQ(streams[i].blobs, package.blobAnnotations(streams[i].name));
  }
  EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
}

}  // namespace
