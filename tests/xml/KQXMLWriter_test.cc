/*
 * Tests a writer that turns tag trees into XML text on a stream and checks its output byte for
 * byte. The Output helper wraps a fixed memory buffer in an output stream and reads back only the
 * bytes written so far. The tests cover the XML declaration, which each writer emits once before
 * its first output, and the skipping of tag text and of the attribute named "?". They also cover
 * the escaping shared by writeTagValue and appendEscaped, base32 encoding of unusual names, the
 * separate start, text and end pieces, and indentation.
 */
#include "KQXMLWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQBase32.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"
#include "KQXMLTag.h"
#include "kqos.h"

namespace {

// The writer is expected to put this, newline included, before anything else it writes.
const char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n";

// A memory output stream large enough for the trees written here.
class Output {
public:
  // 1 << 16 is 65536 bytes, the fixed capacity of every output in these tests.
  static constexpr int kSize = 1 << 16;
  Output() : mBuffer(kSize, '\0') {
    // The stream writes straight into mBuffer's storage. mBuffer is declared before mStream, so it
    // is built first and is still alive when the destructor closes the stream.
    mStream = KQStreams::createMemStream(mBuffer.data(), kSize, KQMemStream::eOutput, 0);
    mStream->init();
  }
  ~Output() { mStream->close(); }
  KQBasicGenericStream* stream() { return mStream; }
  // Only the bytes up to the stream position are returned, so the unused zero bytes after them
  // never show up in comparisons.
  std::string text() const { return std::string(mBuffer.data(), static_cast<size_t>(mStream->GetStreamPos())); }

private:
  std::vector<char> mBuffer;
  KQBasicGenericStream* mStream;
};

KQXMLTagPtr makeWriterTag(const char* name, long long seqMajor = 0) {
  return KQXMLTagPtr(KQXMLTag::createKQXMLTag(name, seqMajor, 0));
}

KQXMLTagPtr addWriterChild(KQXMLTagPtr& parent, const char* name, long long seqMajor) {
  KQXMLTagPtr child = makeWriterTag(name, seqMajor);
  parent->addChild(child, 0);
  return child;
}

// The encoder returns heap memory that is copied into a std::string and then released with
// kq_free.
std::string encoded(const char* name) {
  char* text = KQBase32::encode(name);
  std::string result = text;
  kq_free(text);
  return result;
}

}  // namespace

TEST(KQXMLWriterTest, WritesATreeByteForByte) {
  // The root has seqMajor -1 and is written with includeSelf 0, so only its subtree appears,
  // starting at vcml.
  KQXMLTagPtr root = makeWriterTag("hml", -1);
  KQXMLTagPtr vcml = addWriterChild(root, "vcml", 0);
  vcml->SetAttributeValue("version", "2");
  KQXMLTagPtr x = addWriterChild(vcml, "x", 0);
  // The expected output shows <x/>, so tag text is never written, only attributes and children.
  x->SetText("never written", 1);
  KQXMLTagPtr y = addWriterChild(vcml, "y", 1);
  y->SetAttributeValue("a", "1");
  // An attribute named "?" is left out of the output, while the empty-valued b is written as b="".
  y->SetAttributeValue("?", "hidden");
  y->SetAttributeValue("b", "");
  addWriterChild(y, "z", 0);

  Output out;
  KQXMLWriter writer(out.stream());
  EXPECT_EQ(0, writer.writeTagTree(root, 0));
  EXPECT_EQ(std::string(kDeclaration) +
                "<vcml version=\"2\">\n"
                "<x/>\n"
                "<y a=\"1\" b=\"\">\n"
                "<z/>\n"
                "</y>\n"
                "</vcml>\n",
            out.text());

  // The declaration comes once per writer; includeSelf writes the tag itself.
  EXPECT_EQ(0, writer.writeTagTree(x, 1));
  // With includeSelf 0, a leaf like x writes nothing, and a null tag pointer writes nothing yet
  // still returns 0. Only the first x call adds "<x/>\n", and no second declaration appears.
  EXPECT_EQ(0, writer.writeTagTree(x, 0));
  KQXMLTagPtr empty;
  EXPECT_EQ(0, writer.writeTagTree(empty, 1));
  EXPECT_EQ(std::string(kDeclaration) + "<vcml version=\"2\">\n<x/>\n<y a=\"1\" b=\"\">\n<z/>\n</y>\n</vcml>\n<x/>\n",
            out.text());
}

TEST(KQXMLWriterTest, EscapesTheFiveSpecialCharactersLineBreaksAndTabsInValues) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"a<b&\"c\"", "a&lt;b&amp;&quot;c&quot;"},
      {"<>\"&'", "&lt;&gt;&quot;&amp;&apos;"},
      {"it's > 1", "it&apos;s &gt; 1"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\nb", "a&#10;b"},
      {"\r", "&#13;"},
      {"\t", "&#9;"},
      {"a\r\nb", "a&#13;&#10;b"},
      {"\x01\x0B", "\x01\x0B"},
  };
  // Each value is checked twice: written bare, and as an attribute of a tag whose text is dropped,
  // so that tag self-closes. For example, "a\r\nb" becomes "a&#13;&#10;b", while UTF-8 bytes and
  // other control bytes such as 0x01 pass through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Output out;
    KQXMLWriter writer(out.stream());
    writer.writeTagValue(c.value);
    EXPECT_EQ(c.written, out.text());

    Output whole;
    KQXMLWriter tagWriter(whole.stream());
    KQXMLTagPtr tag = makeWriterTag("t");
    tag->SetAttributeValue("v", c.value);
    tag->SetText(c.value, 1);
    tagWriter.writeTagTree(tag, 1);
    EXPECT_EQ(std::string(kDeclaration) + "<t v=\"" + c.written + "\"/>\n", whole.text());
  }
}

// Attribute text built apart from a tree (a query's field list) is escaped
// by the same table.
TEST(KQXMLWriterTest, AppendEscapedEscapesAsTheWriterDoes) {
  // The stream writer and the static buffer appender must produce identical text for each value.
  for (const char* value : {"plain", "<>\"&'", "a\nb", "\r", "\t", "a\r\nb"}) {
    SCOPED_TRACE(value);
    Output out;
    KQXMLWriter writer(out.stream());
    writer.writeTagValue(value);
    KQStringBuffer appended;
    KQXMLWriter::appendEscaped(appended, value);
    EXPECT_EQ(out.text(), appended.toStringConst());
  }
}

// Names with blanks, quotes, angle brackets, or the name xmlns are written base32-encoded. Each
// tag holding any such name ends with the marker KQXMLTag_name_encoding="base32", while the plain
// attribute ok stays as written.
TEST(KQXMLWriterTest, EncodedNamesAreWrittenEncoded) {
  KQXMLTagPtr tag = makeWriterTag("my tag");
  KQXMLTagPtr child = addWriterChild(tag, "<evil>", 0);
  tag->SetAttributeValue("ok", "1");
  tag->SetAttributeValue("bad name", "2");
  tag->SetAttributeValue("x\"><injected a=\"", "3");
  tag->SetAttributeValue("xmlns", "4");

  Output out;
  KQXMLWriter writer(out.stream());
  writer.writeTagTree(tag, 1);
  std::string expected = std::string(kDeclaration) + "<" + encoded("my tag") + " ok=\"1\" " + encoded("bad name") +
                         "=\"2\" " + encoded("x\"><injected a=\"") + "=\"3\" " + encoded("xmlns") +
                         "=\"4\" KQXMLTag_name_encoding=\"base32\">\n" + "<" + encoded("<evil>") +
                         " KQXMLTag_name_encoding=\"base32\"/>\n" + "</" + encoded("my tag") + ">\n";
  EXPECT_EQ(expected, out.text());
  // Encoding hides the injected name, so the quote in it cannot close the attribute early.
  EXPECT_EQ(std::string::npos, out.text().find("injected"));
}

TEST(KQXMLWriterTest, PiecesAndIndentation) {
  Output out;
  KQXMLWriter writer(out.stream());
  KQXMLTagPtr tag = makeWriterTag("a");
  // The first piece still gets the declaration. The start tag ends with a newline, write adds raw
  // text, and writeln("") adds just a newline.
  writer.writeStartTag(tag);
  writer.write("text");
  writer.writeln("");
  writer.writeEndTag(tag);
  EXPECT_EQ(std::string(kDeclaration) + "<a>\ntext\n</a>\n", out.text());

  KQXMLTagPtr empty;
  try {
    // A null tag throws KQSDKInternalException whose message is the failed condition. The message
    // is heap memory freed with kq_free.
    writer.writeStartTag(empty);
    FAIL() << "no exception";
  } catch (const KQSDKInternalException& e) {
    char* message = e.GetMessageString();
    EXPECT_STREQ("pTag != NULL", message);
    kq_free(message);
  }

  char buffer[8];
  // Each level gives two spaces, so level 2 gives four. A negative or zero level, or a null
  // buffer, gives an empty string.
  EXPECT_STREQ("    ", KQXMLWriter::GetIndentBuffer(2, buffer));
  EXPECT_STREQ("", KQXMLWriter::GetIndentBuffer(-1, buffer));
  EXPECT_STREQ("", KQXMLWriter::GetIndentBuffer(0, buffer));
  EXPECT_STREQ("", KQXMLWriter::GetIndentBuffer(3, nullptr));
}
