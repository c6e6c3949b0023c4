/*
 * Tests Mime_XOP, a streaming reader of MIME packages that takes its input from an owner object.
 * The reader reads a header block for the type, transfer encoding, Content-ID and parameters, then
 * walks multipart bodies from delimiter to delimiter. Most tests go through mimewalk::walkPackage,
 * which feeds a package in pieces of a given size and records each part, whether the walk ended
 * and whether a close delimiter was met; the results are compared as mimewalk::describe text.
 * WholePackage drives the reader call by call for nested multiparts, and HeaderBlock reads one
 * header block. Refusals come back as exception statuses through vimStatusOf.
 */
#include "Mime_XOP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/MimePackageWalk.h"
#include "VIM_TestStatus.h"

namespace {

using mimewalk::Part;
using mimewalk::Walk;

// kWhole, 0, has walkPackage feed the package in one piece; sizes 1, 2 and 7 split it so header
// lines and delimiters straddle the piece ends.
const size_t kWhole = 0;
const size_t kPieceSizes[] = {1, 2, 7, kWhole};

// The multipart example of RFC 2046, section 5.1.1, with line feeds alone.
const char kRfc2046Sample[] =
    "From: Nathaniel Borenstein <nsb@bellcore.com>\n"
    "To: Ned Freed <ned@innosoft.com>\n"
    "Date: Sun, 21 Mar 1993 23:56:48 -0800 (PST)\n"
    "Subject: Sample message\n"
    "MIME-Version: 1.0\n"
    "Content-type: multipart/mixed; boundary=\"simple boundary\"\n"
    "\n"
    "This is the preamble.  It is to be ignored, though it\n"
    "is a handy place for composition agents to include an\n"
    "explanatory note to non-MIME conformant readers.\n"
    "\n"
    "--simple boundary\n"
    "\n"
    "This is implicitly typed plain US-ASCII text.\n"
    "It does NOT end with a linebreak.\n"
    "--simple boundary\n"
    "Content-type: text/plain; charset=us-ascii\n"
    "\n"
    "This is explicitly typed plain US-ASCII text.\n"
    "It DOES end with a linebreak.\n"
    "\n"
    "--simple boundary--\n"
    "\n"
    "This is the epilogue.  It is also to be ignored.\n";

// Rewrites each line feed as lineEnd, so "\r\n" turns the sample into its carriage-return form.
std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += lineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// Sets only the type, parameters and body; every other Part field keeps its default.
Part part(const std::string& type, std::vector<std::string> parameters, const std::string& body) {
  Part out;
  out.type = type;
  out.parameters = std::move(parameters);
  out.body = body;
  return out;
}

// What the sample gives with the line end eol: header values keep a
// carriage return (an unquoted parameter stops before it), and a body keeps
// the one in front of its delimiter.
Walk rfc2046Walk(const std::string& eol) {
  const std::string cr = eol == "\r\n" ? "\r" : "";
  Walk walk;
  walk.package = part("multipart/mixed", {"boundary=\"simple boundary\"" + cr}, "");
  Part implicit;
  // The first part has no Content-Type header, so its header read reports
  // VIMInvalidParamException's status, yet its body is still read.
  implicit.headerStatus = VIMInvalidParamException::kStatus;
  // The line feed in front of a delimiter belongs to the delimiter, so this body ends without one
  // but keeps the carriage return; the second body's blank line leaves eol + cr.
  implicit.body = "This is implicitly typed plain US-ASCII text." + eol + "It does NOT end with a linebreak." + cr;
  walk.parts.push_back(implicit);
  walk.parts.push_back(
      part("text/plain", {"charset=us-ascii" + cr},
           "This is explicitly typed plain US-ASCII text." + eol + "It DOES end with a linebreak." + eol + cr));
  walk.ended = true;
  walk.finalDelimiter = true;
  return walk;
}

// Text lines that come close to a delimiter without being one.
std::string nearDelimiterText() {
  // Cycles six lines until at least 5000 bytes: plain text, a bare "--", the boundary short of its
  // last letter, one with an extra leading dash, one behind a space, and a lone CRLF. None is a
  // delimiter, so all must stay in the body.
  const char* const lines[] = {"line of text\n",          "--\n", "--KVL_large_boundar\n", "---KVL_large_boundary\n",
                               " --KVL_large_boundary\n", "\r\n"};
  std::string text;
  for (size_t i = 0; text.size() < 5000; ++i) text += lines[i % (sizeof(lines) / sizeof(lines[0]))];
  return text;
}

// More than one target write of bytes of every value.
std::string binaryBytes() {
  // kBodyChunkSize + 3616 bytes, byte i being (i * 7) % 251; for example, byte 40 is 280 % 251 =
  // 29.
  std::string bytes(Mime_XOP::kBodyChunkSize + 3616, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

// A package longer than the owner's reserve, so that a walk fed in small
// pieces pauses and resumes inside its bodies.
std::string largePackage(const std::string& text, const std::string& binary) {
  // Each body is followed by "\n--KVL_large_boundary", whose line feed belongs to the delimiter,
  // so the bodies read back as exactly text and binary.
  return "Content-Type: multipart/related; boundary=\"KVL_large_boundary\"; type=\"text/xml\"\n"
         "\n"
         "A preamble line.\n"
         "--KVL_large_boundary\n"
         "Content-Type: text/xml\n"
         "Content-Transfer-Encoding: 8bit\n"
         "Content-ID: <doc>\n"
         "\n" +
         text +
         "\n--KVL_large_boundary\n"
         "Content-Type: application/octet-stream\n"
         "Content-Transfer-Encoding: BASE64\n"
         "Content-ID: <data>\n"
         "\n" +
         binary +
         "\n--KVL_large_boundary--\n"
         "An epilogue.\n";
}

Walk largeWalk(const std::string& text, const std::string& binary) {
  Walk walk;
  walk.package = part("multipart/related", {"boundary=\"KVL_large_boundary\"", "type=\"text/xml\""}, "");
  Part doc = part("text/xml", {}, text);
  doc.hasContentId = true;
  // Content-ID values keep the line feed that ends their header line, and the capitalised BASE64
  // header must still give encodingBase64.
  doc.contentId = "<doc>\n";
  Part data = part("application/octet-stream", {}, binary);
  data.encoding = Mime_XOP::encodingBase64;
  data.hasContentId = true;
  data.contentId = "<data>\n";
  walk.parts = {doc, data};
  walk.ended = true;
  walk.finalDelimiter = true;
  return walk;
}

TEST(MimeXopTest, EveryPieceSizeGivesTheSameParts) {
  const std::string text = nearDelimiterText();
  const std::string binary = binaryBytes();
  // The expected binary body holds only if the byte pattern never forms the delimiter line.
  ASSERT_EQ(std::string::npos, binary.find("\n--KVL_large_boundary"));
  const struct {
    const char* name;
    std::string package;
    Walk expected;
  } samples[] = {
      {"RFC 2046 sample, line feeds", kRfc2046Sample, rfc2046Walk("\n")},
      {"RFC 2046 sample, carriage returns and line feeds", withLineEnds(kRfc2046Sample, "\r\n"), rfc2046Walk("\r\n")},
      {"package beyond the reserve", largePackage(text, binary), largeWalk(text, binary)},
  };
  for (const auto& sample : samples) {
    for (size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE(std::string(sample.name) + ", pieces of " + std::to_string(pieceSize));
      const Walk walk = mimewalk::walkPackage(sample.package, pieceSize);
      EXPECT_EQ(mimewalk::describe(sample.expected), mimewalk::describe(walk));
      // Only a package longer than twice mimewalk::kReserve, fed in pieces, must pause at least
      // once. Every piece size must give the same description as the expected walk.
      if (sample.package.size() > 2 * mimewalk::kReserve && pieceSize != kWhole) {
        EXPECT_GT(walk.pauses, 0);
      }
    }
  }
}

// The boundary text goes in as given, so callers add quotes themselves. An empty line ends the
// package header before afterHeaders.
std::string multipart(const std::string& boundary, const std::string& afterHeaders) {
  return "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n" + afterHeaders;
}

// A text part's header block with its empty line, so its body starts right after.
const std::string kText = "Content-Type: text/plain\n\n";

// Every row's multipart ends: at its close delimiter (final) or at the end
// of the input.
TEST(MimeXopTest, DelimitersEndPartsAndTheMultipart) {
  const std::string longBoundary(80, 'L');
  const std::string first70 = longBoundary.substr(0, Mime_XOP::kMaxBoundaryLength);
  // The rows set these rules. Text after a delimiter on its line is skipped. "--B--" closes even
  // with text after it, while "--B-x" or "--Bfoo" is an ordinary delimiter. The line feed before a
  // delimiter is dropped but a carriage return stays. A line that is no header, including a lone
  // carriage-return line after line-feed lines, starts the body. Input that ends with no close
  // leaves final false.
  const struct {
    const char* name;
    std::string package;
    std::vector<std::string> bodies;
    bool final = true;
  } rows[] = {
      {"no preamble", multipart("B", "--B\n" + kText + "one\n--B--\n"), {"one"}},
      {"preamble skipped", multipart("B", "pre\namble --B\n--B\n" + kText + "one\n--B--\n"), {"one"}},
      {"text behind a delimiter skipped",
       multipart("B", "--B \tmore\n" + kText + "one\n--B  trailing\n" + kText + "two\n--B--\n"),
       {"one", "two"}},
      {"close delimiter with text behind it",
       multipart("B", "--B\n" + kText + "one\n--B--tail\nepilogue\n--B\n" + kText + "not read\n"),
       {"one"}},
      {"one dash is no close",
       multipart("B", "--B\n" + kText + "one\n--B-x\n" + kText + "two\n--B--\n"),
       {"one", "two"}},
      {"a line that begins with the delimiter ends the part",
       multipart("B", "--B\n" + kText + "one\n--Bfoo bar\n" + kText + "two\n--B--\n"),
       {"one", "two"}},
      {"the carriage return in front of a delimiter stays",
       multipart("B", "--B\n" + kText + "one\r\n--B--\n"),
       {"one\r"}},
      {"lines like delimiters stay",
       multipart("B", "--B\n" + kText + "--\n--C\n- --B\n---B\n\n--B--\n"),
       {"--\n--C\n- --B\n---B\n"}},
      {"an empty body", multipart("B", "--B\n" + kText + "--B\n" + kText + "two\n--B--\n"), {"", "two"}},
      {"a boundary over 70 characters is matched by its first 70",
       multipart(longBoundary, "--" + longBoundary + "\n" + kText + "one\n--" + first70 + "XYZ\n" + kText + "two\n--" +
                                   first70 + "--\n"),
       {"one", "two"}},
      {"a quoted boundary with an escaped quote",
       multipart("\"a\\\"b\"", "--a\"b\n" + kText + "one\n--a\"b--\n"),
       {"one"}},
      {"a line that is no header starts the body",
       multipart("B", "--B\nContent-Type: text/plain\nnot a header\nrest\n--B--\n"),
       {"not a header\nrest"}},
      {"an empty line with a carriage return behind line feeds starts the body",
       multipart("B", "--B\nContent-Type: text/plain\n\r\nbody\n--B--\n"),
       {"\r\nbody"}},
      {"a long line that is no header starts the body",
       multipart("B", "--B\nContent-Type: text/plain\n" + std::string(3000, 'x') + "\n--B--\n"),
       {std::string(3000, 'x')}},
      {"the input ends inside a part", multipart("B", "--B\n" + kText + "partial"), {"partial"}, false},
      {"the input ends after a body's line feed", multipart("B", "--B\n" + kText + "whole\n"), {"whole\n"}, false},
      {"the input ends in the preamble", multipart("B", "no delimiter\n"), {}, false},
      {"the close delimiter is the input's last bytes", multipart("B", "--B\n" + kText + "one\n--B--"), {"one"}},
  };
  // Each row is read whole; every part's headers must read without error, and the bodies, the
  // ended flag and the final flag are compared.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Walk walk = mimewalk::walkPackage(row.package, kWhole);
    std::vector<std::string> bodies;
    for (const Part& part : walk.parts) {
      EXPECT_EQ(0, part.headerStatus);
      bodies.push_back(part.body);
    }
    EXPECT_EQ(row.bodies, bodies);
    EXPECT_TRUE(walk.ended);
    EXPECT_EQ(row.final, walk.finalDelimiter);
  }
}

// A reader over a whole package, driven step by step.
class WholePackage {
public:
  // mOwner is declared before mReader, so it is built when the reader takes its address. The
  // package is appended and the owner closed before any read, so the reader sees the whole input
  // and its end.
  explicit WholePackage(const std::string& package) : mReader(&mOwner), mSink(new mimewalk::BodySink) {
    mOwner.append(package);
    mOwner.close();
    mSink->init();
  }
  // Closes the sink that text() points at a fresh string for each body.
  ~WholePackage() { mSink->close(); }

  Mime_XOP& reader() { return mReader; }
  // Reads the current header block and passes the parameters it returns to mimeParseMultipart; the
  // tests expect 0 for a multipart with a boundary.
  int startMultipart() { return mReader.mimeParseMultipart(mReader.mimeParserStart(&mType, &mEncoding, &mContentId)); }
  // The bytes up to the end of the current part.
  std::string text() {
    std::string out;
    mSink->setTarget(&out);
    // The body bytes go unchanged through the sink into out, and fromEncodingNone must stop at the
    // part's end with kPartComplete.
    EXPECT_EQ(Mime_XOP::kPartComplete, mReader.fromEncodingNone(mSink));
    return out;
  }
  // The headers of a part: its type.
  std::string headers() {
    // The parameter list is dropped here, and mType and mContentId are overwritten by each header
    // read.
    mReader.mimeParserStart(&mType, &mEncoding, &mContentId);
    return mType;
  }
  // The headers and the body of a text part.
  std::string textPart() {
    EXPECT_EQ("text/plain", headers());
    return text();
  }

private:
  mimewalk::PackageOwner mOwner;
  Mime_XOP mReader;
  mimewalk::BodySink* mSink;
  char* mType = nullptr;
  char* mContentId = nullptr;
  Mime_XOP::encoding mEncoding = Mime_XOP::encodingNone;
};

TEST(MimeXopTest, NestedMultipartsEndAtTheirCloseOrAtAnEnclosingDelimiter) {
  WholePackage package(multipart("O", "--O\nContent-Type: multipart/mixed; boundary=I\n\n--I\n" + kText +
                                          "inner one\n--I--\ninner epilogue\n"
                                          "--O\nContent-Type: multipart/mixed; boundary=J\n\n--J\n" +
                                          kText + "inner two\n--O\n" + kText + "outer three\n--O--\n"));
  Mime_XOP& reader = package.reader();
  // The package headers start multipart O; the first part's headers then start inner multipart I.
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ("inner one", package.textPart());
  // "--I--" closes I, so the read reports kMultipartEnded for the inner multipart.
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
  // An inner close delimiter is not the final one.
  EXPECT_FALSE(reader.finalDelimiterRead());
  // After the inner close delimiter, up to the outer one.
  EXPECT_EQ("inner epilogue", package.text());
  // "--O" opens O's second part, whose headers start multipart J.
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ("inner two", package.textPart());
  // The outer delimiter first ends the inner multipart, then is read.
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ("outer three", package.textPart());
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
  // Only the outer "--O--" counts as the final delimiter.
  EXPECT_TRUE(reader.finalDelimiterRead());
}

// The part that should hold the inner multipart ends with its header line:
// the inner multipart is empty and the enclosing delimiter stays whole.
TEST(MimeXopTest, ANestedMultipartCutShortByTheEnclosingDelimiterIsEmpty) {
  WholePackage package(multipart("O", "--O\nContent-Type: multipart/mixed; boundary=I\n--O--\n"));
  Mime_XOP& reader = package.reader();
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
  // The epilogue after the outer close is empty.
  EXPECT_EQ("", package.text());
}

// A caller that leaves a body unread and asks for the delimiter gets the
// one at the body's end.
TEST(MimeXopTest, TheDelimiterAfterAnUnreadBodyIsFound) {
  WholePackage package(multipart("B", "--B\n" + kText + "left unread\n--B\n" + kText + "two\n--B--\n"));
  Mime_XOP& reader = package.reader();
  EXPECT_EQ(0, package.startMultipart());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  // headers() reads only the first part's header block. The next partReadBoundary must skip the
  // unread body to reach "--B".
  EXPECT_EQ("text/plain", package.headers());
  EXPECT_EQ(Mime_XOP::kAnotherPart, reader.partReadBoundary());
  EXPECT_EQ("two", package.textPart());
  EXPECT_EQ(Mime_XOP::kMultipartEnded, reader.partReadBoundary());
}

// The window ends at every place in and around a delimiter line of the
// longest boundary: the rest of the line is fetched before it is judged.
TEST(MimeXopTest, ADelimiterAcrossTheWindowsEndIsFound) {
  const std::string boundary(Mime_XOP::kMaxBoundaryLength, 'W');
  const std::string head = multipart(boundary, "--" + boundary + "\n" + kText);
  // reach is "\n--" plus the boundary, 3 + 70 = 73. bodyEnd runs from kInitialWindowSize - 74 to
  // kInitialWindowSize + 1, 76 cases, so the window's end falls before, inside and just after the
  // delimiter line.
  const size_t reach = 3 + boundary.size();
  for (size_t bodyEnd = Mime_XOP::kInitialWindowSize - reach - 1; bodyEnd <= Mime_XOP::kInitialWindowSize + 1;
       ++bodyEnd) {
    // The head takes head.size() bytes, so a body of bodyEnd - head.size() bytes puts the
    // delimiter's line feed at offset bodyEnd.
    const std::string bodyText(bodyEnd - head.size(), 'b');
    SCOPED_TRACE(bodyEnd);
    const Walk walk = mimewalk::walkPackage(head + bodyText + "\n--" + boundary + "--\n", kWhole);
    ASSERT_EQ(1u, walk.parts.size());
    EXPECT_EQ(bodyText, walk.parts[0].body);
    EXPECT_TRUE(walk.ended);
  }
}

// One header block read by a reader of its own.
struct HeaderBlock {
  explicit HeaderBlock(const std::string& text) {
    owner.append(text);
    owner.close();
    // The text is appended and the owner closed before parsing. mimeParserStart runs inside
    // vimStatusOf, so a refusal is stored in status instead of escaping the constructor.
    status = vimStatusOf([this] { parameters = reader.mimeParserStart(&type, &encoding, &contentId); });
  }

  mimewalk::PackageOwner owner;
  Mime_XOP reader{&owner};
  char* type = nullptr;
  Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
  char* contentId = nullptr;
  char** parameters = nullptr;
  // Holds what vimStatusOf returned; each test row asserts 0.
  int status = -1;
};

TEST(MimeXopTest, ContentTypesGiveTheirTypeAndParameters) {
  // Comments in parentheses and blanks are dropped, and type and parameter names match in any
  // case. Folded lines are joined, quotes and backslash escapes are removed, and a semicolon
  // inside quotes stays. A name is matched whole, so boundaryx is not boundary. An unquoted value
  // stops before a carriage return, and a later Content-Type replaces an earlier one.
  const struct {
    std::string block;
    const char* type;
    const char* name;
    const char* value;  // null: absent
    bool hasParameters;
  } rows[] = {
      // The examples of RFC 2045, section 5.1, and RFC 2046, section 5.1.1.
      {"Content-type: text/plain; charset=us-ascii (Plain text)\n\n", "text/plain", "charset", "us-ascii", true},
      {"Content-type: text/plain; charset=\"us-ascii\"\n\n", "text/plain", "charset", "us-ascii", true},
      {"Content-Type: multipart/mixed; boundary=gc0p4Jq0M2Yt08jU534c0p\n\n", "multipart/mixed", "boundary",
       "gc0p4Jq0M2Yt08jU534c0p", true},
      {"Content-Type: multipart/mixed; boundary=\"gc0pJq0M:08jU534c0p\"\n\n", "multipart/mixed", "boundary",
       "gc0pJq0M:08jU534c0p", true},
      // Names in any case, blanks and comments around the type and the "=".
      {"content-TYPE: text (the type) / plain ; CHARSET = us-ascii\n\n", "text/plain", "charset", "us-ascii", true},
      {"Content-Type: (lead comment) text/html\n\n", "text/html", "charset", nullptr, false},
      {"Content-Type: text/plain; charset=(c)us-ascii\n\n", "text/plain", "charset", "us-ascii", true},
      {"Content-Type: multipart/mixed;\n\tboundary=folded\n\n", "multipart/mixed", "boundary", "folded", true},
      {"Content-Type: text/plain; boundary=\"a\\\"b\"\n\n", "text/plain", "boundary", "a\"b", true},
      {"Content-Type: text/plain; boundary=\"ab\n\n", "text/plain", "boundary", nullptr, true},
      {"Content-Type: text/plain; boundary\n\n", "text/plain", "boundary", nullptr, true},
      {"Content-Type: text/plain; boundaryx=1; boundary=2\n\n", "text/plain", "boundary", "2", true},
      {"Content-Type: text/plain; a=\"x;y\"; boundary=z\n\n", "text/plain", "a", "x;y", true},
      {"Content-Type: multipart/mixed; boundary=B\r\n\r\n", "multipart/mixed", "boundary", "B", true},
      {"Content-Type: text/plain;\n\n", "text/plain", "boundary", nullptr, false},
      {"Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=later\n\n", "multipart/mixed", "boundary",
       "later", true},
      // A last entry shorter than the name sought, at the very end of a copy
      // just long enough for the value.
      {"Content-Type: text/plain; x=" + std::string(300, 'a') + "; b\n\n", "text/plain", "boundary", nullptr, true},
      // Longer than the header buffer's first room: read in pieces, kept whole.
      {"Content-Type: text/plain; x=" + std::string(2500, 'a') + "; boundary=B\n\n", "text/plain", "boundary", "B",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.block);
    HeaderBlock header(row.block);
    ASSERT_EQ(0, header.status);
    EXPECT_STREQ(row.type, header.type);
    // A list comes back apart from whether the name is found: "text/plain;" returns none, while an
    // unterminated quoted value or a name without "=" returns a list in which getParam finds
    // nothing.
    EXPECT_EQ(row.hasParameters, header.parameters != nullptr);
    EXPECT_STREQ(row.value, header.reader.getParam(header.parameters, row.name));
  }
}

TEST(MimeXopTest, TransferEncodingsAndContentIds) {
  // A transfer encoding is base64 only when its whole token is base64 in any case, with comments
  // and a fold ignored; any other token gives encodingNone. A Content-ID keeps its line end and
  // drops a leading comment, and an empty one followed by another header gives none.
  const struct {
    std::string block;
    Mime_XOP::encoding encoding;
    const char* contentId;  // null: none
  } rows[] = {
      {"Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n", Mime_XOP::encodingBase64, nullptr},
      {"Content-Type: text/plain\ncontent-transfer-encoding: BASE64\n\n", Mime_XOP::encodingBase64, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: Base64 (comment)\n\n", Mime_XOP::encodingBase64, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: (comment) base64\n\n", Mime_XOP::encodingBase64, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding:\n base64\n\n", Mime_XOP::encodingBase64, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: base64x\n\n", Mime_XOP::encodingNone, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: binary\n\n", Mime_XOP::encodingNone, nullptr},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n", Mime_XOP::encodingNone, nullptr},
      {"Content-Type: text/plain\nCONTENT-id: <x>\n\n", Mime_XOP::encodingNone, "<x>\n"},
      {"Content-Type: text/plain\r\nContent-ID: (c) <y>\r\n\r\n", Mime_XOP::encodingNone, "<y>\r\n"},
      // A value runs to the end of the block.
      {"Content-ID: <z>\nContent-Type: text/plain\n\n", Mime_XOP::encodingNone, "<z>\nContent-Type: text/plain\n"},
      {"Content-Type: text/plain\nContent-ID:\nX: y\n\n", Mime_XOP::encodingNone, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.block);
    HeaderBlock header(row.block);
    ASSERT_EQ(0, header.status);
    EXPECT_EQ(row.encoding, header.encoding);
    EXPECT_STREQ(row.contentId, header.contentId);
  }
}

std::string headersOfLength(size_t length, bool folded) {
  // Builds one header line exactly length bytes long, line feed included; for 100 the plain form
  // is "X-Filler: " (10) + 89 'f' + "\n". The folded form counts "X-Folded: a\n " (13) inside the
  // same length, so length must exceed the name part.
  const std::string name = folded ? "X-Folded: a\n " : "X-Filler: ";
  return name + std::string(length - name.size() - 1, 'f') + "\n";
}

std::string headersOfCount(size_t count) {
  std::string headers;
  // Each line is one header; with the package's Content-Type line, the block holds count + 1
  // headers.
  for (size_t i = 0; i < count; ++i) headers += "X-Header-" + std::to_string(i) + ": v\n";
  return headers;
}

TEST(MimeXopTest, RefusesPackagesItCannotRead) {
  const size_t maxLength = Mime_XOP::kMaxHeaderLineLength;
  const size_t maxCount = Mime_XOP::kMaxHeaderCount;
  const std::string typeLine = "Content-Type: multipart/mixed; boundary=B\n";
  // parts ends the package header block with its empty line and holds one text part, so every
  // accepted row yields one body, "one".
  const std::string parts = "\n--B\n" + kText + "one\n--B--\n";
  // A missing or misnamed Content-Type, no parameters, no boundary or a boundary with no usable
  // value gives VIMInvalidParamException's status. A header line of kMaxHeaderLineLength bytes,
  // folded or not, is read, and one more byte is refused as a corrupt stream. Likewise
  // kMaxHeaderCount headers in all, maxCount - 1 fillers plus the type line, pass, and one more is
  // refused.
  const struct {
    const char* name;
    std::string package;
    int status;
  } rows[] = {
      {"no Content-Type", "Subject: no type\n\n--B--\n", VIMInvalidParamException::kStatus},
      {"a Content-Type of another name", "X-Content-Type: multipart/mixed; boundary=B\n\n",
       VIMInvalidParamException::kStatus},
      {"an empty Content-Type", "Content-Type:  \nX: y\n\n", VIMInvalidParamException::kStatus},
      {"no parameters", "Content-Type: multipart/mixed\n\n--B--\n", VIMInvalidParamException::kStatus},
      {"no boundary", "Content-Type: multipart/mixed; type=x\n\n--B--\n", VIMInvalidParamException::kStatus},
      {"a boundary with an unterminated quote", "Content-Type: multipart/mixed; boundary=\"B\n\n--B--\n",
       VIMInvalidParamException::kStatus},
      {"a boundary without a value", "Content-Type: multipart/mixed; boundary\n\n--B--\n",
       VIMInvalidParamException::kStatus},
      {"a header line at its limit", typeLine + headersOfLength(maxLength, false) + parts, 0},
      {"a header line beyond its limit", typeLine + headersOfLength(maxLength + 1, false) + parts,
       VIMXStreamCorruptException::kStatus},
      {"a folded header at its limit", typeLine + headersOfLength(maxLength, true) + parts, 0},
      {"a folded header beyond its limit", typeLine + headersOfLength(maxLength + 1, true) + parts,
       VIMXStreamCorruptException::kStatus},
      {"headers at their limit", typeLine + headersOfCount(maxCount - 1) + parts, 0},
      {"headers beyond their limit", typeLine + headersOfCount(maxCount) + parts, VIMXStreamCorruptException::kStatus},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Walk walk;
    // A refused package throws before the assignment, so walk keeps its default and only the
    // status is compared.
    EXPECT_EQ(row.status, vimStatusOf([&] { walk = mimewalk::walkPackage(row.package, kWhole); }));
    if (row.status == 0) {
      ASSERT_EQ(1u, walk.parts.size());
      EXPECT_EQ("one", walk.parts[0].body);
    }
  }
}

// The input ends in the package's headers: the window was refilled to
// nothing, so no byte lies in front of the cursor for the line feed that
// starting the multipart puts back. The reader makes room for it and finds
// no part.
TEST(MimeXopTest, InputThatEndsInThePackageHeadersHoldsNoPart) {
  const char* const packages[] = {
      "Content-Type: multipart/mixed; boundary=B",
      "Content-Type: multipart/mixed; boundary=B\n",
      "Content-Type: multipart/mixed; boundary=B\n\n",
  };
  for (const char* package : packages) {
    SCOPED_TRACE(package);
    // Each cut point, before the header's line feed, after it and after the empty line, still
    // gives the multipart type, no parts and an ended walk.
    const Walk walk = mimewalk::walkPackage(package, kWhole);
    EXPECT_EQ("multipart/mixed", walk.package.type);
    EXPECT_TRUE(walk.parts.empty());
    EXPECT_TRUE(walk.ended);
  }
}

}  // namespace
