/*
 * Tests the XML reader by feeding documents through DocStream and reading them either whole with
 * parseAll or step by step with initProgressiveParsing and parseNext. dump flattens the resulting
 * tree into one line per tag, so two trees can be compared as strings. errorCodeOf turns a thrown
 * KQException into its code, which lets one malformed input be checked on both paths: whole
 * parsing reports KQ_INVALID_XML_ERR and progressive parsing reports KQ_PARAM_ERR. Writer round
 * trips go through writtenAndReadBack and writtenText, which close their temporary stream whether
 * or not a step throws. The reader reads the StInvalidXMLSwitch setting when it is constructed, so
 * each test sets the switch before it builds a reader.
 */
#include "KQXMLReader.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KQBase32.h"
#include "KQError.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQUtils.h"
#include "KQXMLTag.h"
#include "KQXMLWriter.h"
#include "XMLDocuments.h"
#include "kqos.h"

namespace {

using xmltest::DocStream;
using xmltest::StInvalidXMLSwitch;

// kWithoutText leaves text out of the dump, for comparisons where text is still incomplete partway
// through progressive parsing or is not what the test checks.
enum DumpText { kWithText, kWithoutText };

// The tree in document order, one line per tag: level, name as given back,
// attributes in order, text, and the flags the reader sets. Walks without
// recursion.
std::string dump(KQXMLTag* root, DumpText withText = kWithText) {
  std::string out;
  xmltest::walkTree(root, [&](KQXMLTag* tag, int depth) {
    // Each level indents two spaces, so the pseudo-root "hml" sits at column 0 and the document
    // element at two spaces, as in "hml\n  vcml a=[1]\n    x\n".
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + tag->GetName();
    if (tag->isNameBase32()) out += " {base32}";
    for (int i = 0; i < tag->GetAttributeCount(); ++i) {
      out += std::string(" ") + tag->GetAttributeName(i) + "=[" + tag->GetAttributeValue(i) + "]";
    }
    if (withText == kWithText && tag->GetText() != nullptr) out += std::string(" text=[") + tag->GetText() + "]";
    // The root is exempt, so its line reads "hml" in both modes; only real tags whose end has not
    // been read yet are marked {open}.
    if (tag != root && !tag->isTagFullyLoaded()) out += " {open}";
    out += "\n";
  });
  return out;
}

std::string parseWhole(const std::string& doc, DumpText withText = kWithText) {
  DocStream stream(doc);
  KQXMLReader reader(*stream);
  // root keeps the tree alive until dump has walked it; the stream and reader live to the end of
  // the function.
  KQXMLTagPtr root = reader.parseAll();
  return dump(root.get(), withText);
}

std::string parseProgressively(const std::string& doc, DumpText withText = kWithText) {
  DocStream stream(doc);
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.initProgressiveParsing();
  // parseNext adds each element it reads to root, so the loop needs no body; it ends at the first
  // empty handle, which parseNext returns once the document is finished.
  while (!reader.parseNext(root, nullptr).isNull()) {
  }
  return dump(root.get(), withText);
}

// The error code of the KQException that call throws, 0 when it throws none.
int errorCodeOf(const std::function<void()>& call) {
  // Only KQException is caught; any other exception escapes and fails the test. A return of 0
  // means the parse succeeded, so a test that expects an error code fails visibly.
  try {
    call();
  } catch (const KQException& e) {
    return e.getErrorCode();
  }
  return 0;
}

// The same bad document yields KQ_INVALID_XML_ERR here but KQ_PARAM_ERR from progressiveError, as
// the tests below expect for every fatal input.
int wholeError(const std::string& doc) {
  return errorCodeOf([&] { parseWhole(doc); });
}
int progressiveError(const std::string& doc) {
  return errorCodeOf([&] { parseProgressively(doc); });
}

// Writes tree to a temporary stream and parses what was written.
KQXMLTagPtr writtenAndReadBack(KQXMLTagPtr& tree, unsigned char includeSelf) {
  // The catch closes the temporary stream before rethrowing, so a writer or reader failure still
  // releases it; the normal path closes it after parsing.
  KQBasicGenericStream* written = KQStreams::createTempStream(1 << 16);
  written->init();
  KQXMLTagPtr read;
  try {
    KQXMLWriter writer(written);
    // With includeSelf 0 only the tree's children are written, so passing a parsed pseudo-root
    // yields a document whose top element is its first child; with 1 the tag itself is written.
    writer.writeTagTree(tree, includeSelf);
    // reset rewinds to the first written byte, so the reader sees the whole output.
    written->reset();
    KQXMLReader reader(*written);
    read = reader.parseAll();
  } catch (...) {
    written->close();
    throw;
  }
  written->close();
  return read;
}

std::string base32(const char* name) {
  // encode returns a buffer that must be released with kq_free, so it is copied into the
  // std::string before being freed.
  char* encoded = KQBase32::encode(name);
  std::string text(encoded);
  kq_free(encoded);
  return text;
}

// nested(3) gives "<n><n><n></n></n></n>": depth levels of nesting with no text or attributes.
std::string nested(int depth) {
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<n>";
  for (int i = 0; i < depth; ++i) doc += "</n>";
  return doc;
}

// A regular file whose every open is recorded by inotify.
class WatchedFile {
public:
  WatchedFile() {
    const char* dir = getenv("TMPDIR");
    // mkstemp replaces the trailing XXXXXX in place, so the template is copied into a writable
    // NUL-terminated buffer and mPath is reread from it afterwards.
    mPath = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kqxml_reader_XXXXXX";
    std::vector<char> path(mPath.begin(), mPath.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    mPath = path.data();
    // The content declares an entity and also holds the marker text, so an external load of this
    // file as either a DTD or an entity would have to open and read it.
    const std::string content = "<!ENTITY leak \"WATCHED-SECRET\">WATCHED-SECRET";
    EXPECT_EQ(static_cast<ssize_t>(content.size()), ::write(fd, content.data(), content.size()));
    ::close(fd);
    // IN_NONBLOCK makes wasTouched's read fail with EAGAIN instead of blocking when nothing is
    // queued. The watch is added only after the file is written, so the test's own write and close
    // go unrecorded.
    mNotify = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(mNotify, 0);
    EXPECT_GE(inotify_add_watch(mNotify, mPath.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~WatchedFile() {
    ::close(mNotify);
    ::unlink(mPath.c_str());
  }
  const std::string& path() const { return mPath; }
  // Any outcome other than a read failing with EAGAIN counts as touched, including a queued event
  // or a read error of another kind.
  bool wasTouched() const {
    char events[4096];
    const ssize_t n = ::read(mNotify, events, sizeof(events));
    return !(n < 0 && errno == EAGAIN);
  }

private:
  std::string mPath;
  int mNotify;
};

// A custom stream that hands out its text once and then fails.
struct FailingSource {
  // The status the callback returns once the text is used up; StreamFailuresPassThrough expects
  // this same value back from getSystemError.
  static constexpr long kStatus = 5;
  std::string text;
  bool served;
};

// The first call points mBuffer into source->text, capped at mTransferLen, and advances mStreamPos
// by that count. Every later call returns kStatus. With "<a><b>" the first call hands over 6
// bytes; both tags are still open, so the reader asks again and gets the failure.
long failAfterText(KQStreamInfo* info) {
  FailingSource* source = static_cast<FailingSource*>(info->mUserData);
  if (source->served) return FailingSource::kStatus;
  source->served = true;
  const KQLong count = std::min<KQLong>(info->mTransferLen, static_cast<KQLong>(source->text.size()));
  // The buffer points into the string itself, so the FailingSource must outlive every read of the
  // stream.
  info->mBuffer = &source->text[0];
  info->mTransferLen = count;
  info->mStreamPos += count;
  return 0;
}

// Shared descriptor: its attributes carry predefined entities, tag1 holds two vclipblob children,
// and tag2 mixes text, a CDATA section and a character reference.
const char kDescriptor[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"
    "<vcml version=\"2\" name=\"d&lt;1&gt;\">\n"
    "<meta name=\"creation.date\" value=\"2024.01.02 03:04:05\"/>\n"
    "<meta name=\"app\" value=\"a&amp;b &quot;c&quot; &apos;d&apos;\"/>\n"
    "<vclipcontents>\n"
    "<tag1 a=\"1\"><vclipblob size=\"10\" offset=\"0\"/><vclipblob size=\"5\" offset=\"10\"/></tag1>\n"
    "<tag2 b=\"2\">some <![CDATA[<text>]]> here &#65;</tag2>\n"
    "</vclipcontents>\n"
    "</vcml>\n";

}  // namespace

TEST(KQXMLReaderTest, WholeDocumentUnderPseudoRoot) {
  EXPECT_EQ("hml\n  vcml a=[1]\n    x\n", parseWhole("<vcml a=\"1\"><x/></vcml>"));
  EXPECT_EQ("hml\n  vcml a=[1]\n    x\n", parseProgressively("<vcml a=\"1\"><x/></vcml>"));

  DocStream stream(kDescriptor);
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.parseAll();
  EXPECT_STREQ("hml", root->GetName());
  // The pseudo-root carries a major sequence id of -1.
  EXPECT_EQ(-1, root->getSeqIDMajor());
  KQXMLTag* vcml = root->GetFirstChild();
  ASSERT_NE(nullptr, vcml);
  // The stored value "d&lt;1&gt;" comes back decoded as "d<1>".
  EXPECT_STREQ("d<1>", vcml->GetAttributeValue("name", static_cast<unsigned char>(1)));
  KQXMLTagPtr tag2 = root->searchTag("tag2", nullptr, nullptr);
  ASSERT_FALSE(tag2.isNull());
  // Text reported in pieces (text, CDATA, references) ends up in one text.
  EXPECT_STREQ("some <text> here A", tag2->GetText());
  KQXMLTagPtr tag1 = root->searchTag("tag1", nullptr, nullptr);
  // tag1's vclipblob children make tagHasBlobData true.
  EXPECT_TRUE(tag1->tagHasBlobData());
}

// The first child node of an element read from a descriptor: blob data and
// child tags are nodes, attributes and text are not.
TEST(KQXMLReaderTest, FirstChildNodeIsEmptyOnlyWithoutChildElements) {
  DocStream stream(std::string("<vcml><vclipcontents><bare x=\"1\"/><worded x=\"1\">text only</worded>"
                               "<withblob x=\"1\"><vclipblob md5=\"m\" size=\"3\" offset=\"0\"/></withblob>"
                               "<parent><child/></parent></vclipcontents></vcml>"));
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.parseAll();
  const struct {
    const char* name;
    bool hasChild;
  } rows[] = {{"bare", false}, {"worded", false}, {"withblob", true}, {"parent", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KQXMLTagPtr tag = root->searchTag(row.name, nullptr, nullptr);
    ASSERT_FALSE(tag.isNull());
    const KQXMLTagPtr child = tag->GetChild();
    EXPECT_EQ(row.hasChild, !child.isNull());
    // The handle from GetChild and the pointer from GetFirstChild agree in every row, including
    // null for the elements that have only attributes or text.
    EXPECT_EQ(tag->GetFirstChild(), child.get());
  }
}

TEST(KQXMLReaderTest, ProgressiveAndWholeParsingGiveTheSameTree) {
  const std::string docs[] = {
      kDescriptor,
      "<a/>",
      "<?xml version=\"1.0\"?><!-- c --><a x='1' y=\"2\"><b>t1<c/>t2</b><?pi data?><d/></a><!-- after -->",
      "<a>\n  <b k=\"&lt;&amp;&gt;\"/>\n  <b k=\"&#x20AC;\"/>\n</a>",
      "<" + base32("my tag") + " KQXMLTag_name_encoding=\"base32\" v=\"1\"><inner/></" + base32("my tag") + ">",
      "<!DOCTYPE a><a>x</a>",
      nested(KQXMLTag::kMaxDepth),
  };
  // Every document is parsed under both switch settings, and each must give the same tree whole
  // and progressively.
  for (unsigned char allow : {0, 1}) {
    StInvalidXMLSwitch setting(allow);
    for (const std::string& doc : docs) {
      SCOPED_TRACE(doc.substr(0, 80) + (allow ? " (invalid XML allowed)" : ""));
      const std::string whole = parseWhole(doc);
      // Requiring a document element under the root stops two empty results from comparing equal.
      EXPECT_NE(std::string::npos, whole.find("\n  ")) << "a document element below the root";
      EXPECT_EQ(whole, parseProgressively(doc));
    }
  }
}

TEST(KQXMLReaderTest, Base32NamesAreDecodedAndTheirMarkerDropped) {
  const std::string stored = base32("my tag");
  KQXMLTagPtr root;
  // The second tag carries the marker spelled "Base32", which differs only in case.
  DocStream stream("<r><" + stored + " KQXMLTag_name_encoding=\"base32\"/><" + stored +
                   " KQXMLTag_name_encoding=\"Base32\"/></r>");
  KQXMLReader reader(*stream);
  root = reader.parseAll();
  KQXMLTag* encoded = root->GetFirstChild()->GetFirstChild();
  EXPECT_STREQ("my tag", encoded->GetName());
  // GetStoredName keeps the encoded form, while GetName gives the decoded one.
  EXPECT_EQ(stored, encoded->GetStoredName());
  // The marker attribute is removed once the name is decoded, leaving no attributes.
  EXPECT_EQ(0, encoded->GetAttributeCount());
  // Only the exact marker value counts: otherwise the name and the attribute
  // stay as they are.
  KQXMLTag* plain = encoded->GetNextSibling();
  EXPECT_EQ(stored, plain->GetName());
  EXPECT_FALSE(plain->isNameBase32());
  EXPECT_STREQ("Base32", plain->GetAttributeValue("KQXMLTag_name_encoding", static_cast<unsigned char>(1)));
}

TEST(KQXMLReaderTest, AttributeValuesAreDecodedOnce) {
  const std::string tree = parseWhole("<a v=\"&amp;lt;&amp;amp;\" w=\"&lt;&gt;&amp;&quot;&apos;\" n=\"x&amp;y\"/>");
  // "&amp;lt;" is decoded once, to "&lt;", and not a second time to "<".
  EXPECT_EQ("hml\n  a v=[&lt;&amp;] w=[<>&\"'] n=[x&y]\n", tree);
}

TEST(KQXMLReaderTest, ParseNextFindsNamedElementsAndEndsWithAnEmptyHandle) {
  DocStream stream(kDescriptor);
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.initProgressiveParsing();
  // The header is read eagerly, up to and including the start of vclipcontents.
  EXPECT_EQ(
      "hml\n  vcml version=[2] name=[d<1>] {open}\n"
      "    meta name=[creation.date] value=[2024.01.02 03:04:05]\n"
      "    meta name=[app] value=[a&b \"c\" 'd']\n"
      "    vclipcontents {open}\n",
      dump(root.get(), kWithoutText));

  // The upper-case name still finds the lower-case vclipblob element, the first one with offset 0.
  KQXMLTagPtr blob = reader.parseNext(root, "VCLIPBLOB");
  ASSERT_FALSE(blob.isNull());
  EXPECT_STREQ("0", blob->GetAttributeValue("offset", static_cast<unsigned char>(1)));
  // A null name returns the next element started, here the second blob.
  KQXMLTagPtr next = reader.parseNext(root, nullptr);
  EXPECT_STREQ("vclipblob", next->GetName());
  EXPECT_STREQ("10", next->GetAttributeValue("offset", static_cast<unsigned char>(1)));
  // No element of that name follows: the last element started comes back.
  KQXMLTagPtr last = reader.parseNext(root, "nosuchtag");
  EXPECT_STREQ("tag2", last->GetName());
  // Once the document is finished, every further call returns an empty handle.
  EXPECT_TRUE(reader.parseNext(root, nullptr).isNull());
  EXPECT_TRUE(reader.parseNext(root, nullptr).isNull());
  EXPECT_TRUE(root->GetFirstChild()->isTagFullyLoaded());
}

TEST(KQXMLReaderTest, TextReadSoFarIsInTheTreeBetweenCalls) {
  DocStream stream("<vcml><vclipcontents>x<b>in</b>y<c/>z</vclipcontents></vcml>");
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.initProgressiveParsing();
  // a is vclipcontents. Text is added to it as parsing passes it: "x" before b, "xy" before c, and
  // "xyz" at the end, while b's own text stays on b.
  KQXMLTag* a = root->GetFirstChild()->GetFirstChild();
  EXPECT_EQ(nullptr, a->GetText());
  EXPECT_STREQ("b", reader.parseNext(root, nullptr)->GetName());
  EXPECT_STREQ("x", a->GetText());
  EXPECT_STREQ("c", reader.parseNext(root, "c")->GetName());
  EXPECT_STREQ("xy", a->GetText());
  EXPECT_STREQ("in", a->GetFirstChild()->GetText());
  EXPECT_TRUE(reader.parseNext(root, nullptr).isNull());
  EXPECT_STREQ("xyz", a->GetText());
}

TEST(KQXMLReaderTest, ParseNextRefusesMisuse) {
  DocStream stream(kDescriptor);
  DocStream otherStream(kDescriptor);
  KQXMLReader reader(*stream);
  KQXMLReader other(*otherStream);
  KQXMLTagPtr empty;
  // Calling parseNext before initProgressiveParsing, with another reader's root, or with an empty
  // handle is refused with KQ_PARAM_ERR.
  EXPECT_EQ(KQ_PARAM_ERR, errorCodeOf([&] { reader.parseNext(empty, nullptr); })) << "before init";
  KQXMLTagPtr root = reader.initProgressiveParsing();
  KQXMLTagPtr otherRoot = other.initProgressiveParsing();
  EXPECT_EQ(KQ_PARAM_ERR, errorCodeOf([&] { reader.parseNext(otherRoot, nullptr); }));
  EXPECT_EQ(KQ_PARAM_ERR, errorCodeOf([&] { reader.parseNext(empty, nullptr); }));
  // After the refused calls the reader still parses with its own root, so a refusal leaves its
  // state intact.
  EXPECT_FALSE(reader.parseNext(root, nullptr).isNull());
}

TEST(KQXMLReaderTest, MalformedDocumentsAreFatal) {
  const char* docs[] = {
      "",
      "   ",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "<a x=1/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a>&undeclared;</a>",
      "<a>&#1;</a>",
      "<a>\xC3\x28</a>",
      "text",
      "<a/>junk",
      "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>",
      "<vcml><vclipcontents><x></vclipcontents></vcml>",
  };
  // With the switch off, "&#1;" is fatal here, even though InvalidCharactersFollowTheSwitch
  // accepts it with the switch on.
  StInvalidXMLSwitch setting(0);
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(doc));
    EXPECT_EQ(KQ_PARAM_ERR, progressiveError(doc));
  }
}

TEST(KQXMLReaderTest, StreamFailuresPassThrough) {
  for (int progressive : {0, 1}) {
    SCOPED_TRACE(progressive);
    FailingSource source{"<a><b>", false};
    const unsigned char strict = KQStreams::getStreamStrictMode();
    // Strict mode is off only while the custom stream is created and is restored at once, so other
    // tests keep the former setting.
    KQStreams::setStreamStrictMode(0);
    KQBasicGenericStream* stream =
        KQStreams::createCustomStream(failAfterText, nullptr, nullptr, nullptr, nullptr, &source);
    KQStreams::setStreamStrictMode(strict);
    stream->init();
    {
      // The reader sits in its own scope, so it is destroyed before the stream is closed.
      KQXMLReader reader(*stream);
      try {
        if (progressive) {
          // initProgressiveParsing reads eagerly, so the stream's failure already surfaces in this
          // call.
          KQXMLTagPtr root = reader.initProgressiveParsing();
        } else {
          reader.parseAll();
        }
        ADD_FAILURE() << "no exception";
      } catch (const KQStreamException& e) {
        // The stream's status arrives unchanged as the system error of a KQStreamException rather
        // than as an XML error.
        EXPECT_EQ(FailingSource::kStatus, e.getSystemError());
      }
    }
    stream->close();
  }
}

TEST(KQXMLReaderTest, FatalErrorsCarryTheParsersMessage) {
  DocStream stream("<a>\n<b></a>");
  KQXMLReader reader(*stream);
  try {
    reader.parseAll();
    FAIL() << "no exception";
  } catch (const KQInvalidXMLException& e) {
    char* message = e.GetMessageString();
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(0, std::string(message).find("line 2, column ")) << message;
    // The message string belongs to the caller and is released with kq_free.
    kq_free(message);
  }
}

// C0 controls come back as they stood, in attribute values and in text.
TEST(KQXMLReaderTest, InvalidCharactersFollowTheSwitch) {
  struct Case {
    std::string doc;
    std::string allowedTree;
  };
  // The stream is read 64 KiB at a time; the document starts with 6 bytes.
  const auto pad = [](size_t n) { return std::string(n, 'p'); };
  // `<a v="` takes bytes 0 to 5. With 65529 pad bytes, byte 65535 is the last of the first 64 KiB
  // read: \xC2 ends that read and \x85 begins the next, and likewise \xE2 ends it and \x80\xA8
  // follows. With 65528 pad bytes, \xE2\x80 ends the first read and \xA8 begins the second.
  const Case cases[] = {
      {"<a v=\"x\x01y\x1F\">t\x02u</a>", "hml\n  a v=[x\x01y\x1F] text=[t\x02u]\n"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<a v=\"\x0B\"/>", "hml\n  a v=[\x0B]\n"},
      {"<?xml version='1.0'?><a v='\x0C'/>", "hml\n  a v=[\x0C]\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a v=\"\x08\"/>", "hml\n  a v=[\x08]\n"},
      {"\xEF\xBB\xBF<a v=\"\x08\"/>", "hml\n  a v=[\x08]\n"},
      {"<?xml version=\"1.1\"?><a v=\"\x10\"/>", "hml\n  a v=[\x10]\n"},
      {"<a>&#1;</a>", "hml\n  a text=[\x01]\n"},
      // A CDATA section is closed around the character; markup-like text in
      // a comment does not open one.
      {"<a><![CDATA[x]]\x01y]]></a>", "hml\n  a text=[x]]\x01y]\n"},
      {"<!-- \x01 <![CDATA[ --><a v=\"\x03\"/>", "hml\n  a v=[\x03]\n"},
      {"<?pi \x01?><a v=\"\x04\"/><?pi ?>", "hml\n  a v=[\x04]\n"},
      // Characters split across the reads of the stream.
      {"<a v=\"" + pad(65529) + "\xC2\x85\x01\"/>", "hml\n  a v=[" + pad(65529) + "\xC2\x85\x01]\n"},
      {"<a v=\"" + pad(65529) + "\xE2\x80\xA8\x01\"/>", "hml\n  a v=[" + pad(65529) + "\xE2\x80\xA8\x01]\n"},
      {"<a v=\"" + pad(65528) + "\xE2\x80\xA8\x01\"/>", "hml\n  a v=[" + pad(65528) + "\xE2\x80\xA8\x01]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 60));
    {
      // The switch is on only inside this block and is set off after it, so both settings are
      // tested on one document.
      StInvalidXMLSwitch setting(1);
      EXPECT_EQ(c.allowedTree, parseWhole(c.doc));
      EXPECT_EQ(c.allowedTree, parseProgressively(c.doc));
    }
    StInvalidXMLSwitch setting(0);
    EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(c.doc));
    EXPECT_EQ(KQ_PARAM_ERR, progressiveError(c.doc));
  }
}

// An empty stream gives the rewriting no byte to decide on: it is refused
// as a missing document whatever the switch.
TEST(KQXMLReaderTest, AnEmptyDocumentIsRefusedWithEitherSwitch) {
  for (unsigned char allow : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(allow));
    StInvalidXMLSwitch setting(allow);
    EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(""));
    EXPECT_EQ(KQ_PARAM_ERR, progressiveError(""));
  }
}

// The rewriting scans plain bytes in blocks: a control character or the end
// of a CDATA section is found at any offset into a long run.
TEST(KQXMLReaderTest, InvalidCharactersAndMarkupAreFoundAtAnyOffset) {
  // For each offset from 0 to 39 the control byte sits at a different position. Offset 3, for
  // example, gives "ppp\x01" followed by 37 q's.
  StInvalidXMLSwitch on(1);
  const size_t kRun = 40;
  for (size_t offset = 0; offset < kRun; ++offset) {
    SCOPED_TRACE(offset);
    const std::string value = std::string(offset, 'p') + "\x01" + std::string(kRun - offset, 'q');
    EXPECT_EQ("hml\n  a v=[" + value + "]\n", parseWhole("<a v=\"" + value + "\"/>"));
    const std::string data(offset, 'd');
    // The CDATA content and the plain text after it join into one text, "ddd" + "x\x01" at offset
    // 3.
    EXPECT_EQ("hml\n  a text=[" + data + "x\x01]\n", parseWhole("<a><![CDATA[" + data + "]]>x\x01</a>"));
  }
}

// Characters that XML 1.0 allows but 1.1 reads differently (DEL, C1
// controls, NEL, LINE SEPARATOR) come back unchanged whatever the switch.
TEST(KQXMLReaderTest, CharactersOfXML10ComeBackUnchangedWithTheSwitchOn) {
  const std::string doc =
      "<?xml version=\"1.0\"?><a v=\"1\x7F\xC2\x80\xC2\x85\xC2\x9F\xE2\x80\xA8\xE2\x80\xA9\xC2\xA0\xE2\x82\xAC\">"
      "x\r\n\xC2\x85y\xE2\x80\xA8<![CDATA[\xC2\x85]]></a>";
  StInvalidXMLSwitch off(0);
  // The tree parsed with the switch off is the reference. The next check shows that NEL and LINE
  // SEPARATOR stay as bytes in text and CDATA.
  const std::string expected = parseWhole(doc);
  EXPECT_NE(std::string::npos, expected.find("\xC2\x85y\xE2\x80\xA8\xC2\x85")) << expected;
  for (unsigned char allow : {0, 1}) {
    StInvalidXMLSwitch setting(allow);
    EXPECT_EQ(expected, parseWhole(doc));
    EXPECT_EQ(expected, parseProgressively(doc));
  }
}

TEST(KQXMLReaderTest, SwitchIsTakenAtConstructionAndSomeCharactersStayFatal) {
  const std::string controlDoc = "<a v=\"\x01\"/>";
  {
    // This reader is built while the switch is off; turning it on afterwards still leaves the
    // control character fatal, so the setting is taken at construction.
    StInvalidXMLSwitch off(0);
    DocStream stream(controlDoc);
    KQXMLReader reader(*stream);
    StInvalidXMLSwitch on(1);
    EXPECT_EQ(KQ_INVALID_XML_ERR, errorCodeOf([&] { reader.parseAll(); }));
  }
  StInvalidXMLSwitch on(1);
  const std::string fatal[] = {
      std::string("<a v=\"x\0y\"/>", 12),
      "<a v=\"\xEF\xBF\xBF\"/>",
      // Only UTF-8 and ASCII documents are rewritten.
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\x01\"/>",
  };
  for (const std::string& doc : fatal) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(doc));
  }
  // With a declared ISO-8859-1 encoding, the byte \xE9 comes back as the UTF-8 pair \xC3\xA9.
  EXPECT_EQ("hml\n  a v=[\xC3\xA9]\n", parseWhole("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xE9\"/>"));
}

TEST(KQXMLReaderTest, NestingDepthIsBounded) {
  DocStream stream(nested(KQXMLTag::kMaxDepth));
  KQXMLReader reader(*stream);
  KQXMLTagPtr root = reader.parseAll();
  KQXMLTag* deepest = root.get();
  while (deepest->GetFirstChild() != nullptr) deepest = deepest->GetFirstChild();
  // kMaxDepth nested elements are accepted, and the deepest one reports level kMaxDepth.
  EXPECT_EQ(KQXMLTag::kMaxDepth, deepest->GetLevel());

  // One level past the bound and a far larger depth are both refused, by parseAll and by the
  // progressive path alike.
  for (int depth : {KQXMLTag::kMaxDepth + 1, 500000}) {
    SCOPED_TRACE(depth);
    const std::string doc = nested(depth);
    EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(doc));
    EXPECT_EQ(KQ_PARAM_ERR, progressiveError(doc));
  }
}

TEST(KQXMLReaderTest, EntityDeclarationsAndExpansionAreRefused) {
  // Each of lol1 to lol9 repeats the previous entity ten times, so expanding lol9 would produce
  // 10^9 copies of "lol".
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
      "]><lolz a=\"&lol9;\">&lol9;</lolz>";
  // The other documents carry a single entity, an ELEMENT or an ATTLIST declaration; each is
  // refused under both switch settings.
  const char* docs[] = {
      laughs.c_str(),
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<!DOCTYPE a [<!ATTLIST a v CDATA \"injected\">]><a/>",
  };
  for (unsigned char allow : {0, 1}) {
    StInvalidXMLSwitch setting(allow);
    for (const char* doc : docs) {
      SCOPED_TRACE(std::string(doc).substr(0, 60));
      EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(doc));
      EXPECT_EQ(KQ_PARAM_ERR, progressiveError(doc));
    }
  }
}

TEST(KQXMLReaderTest, NothingOutsideTheStreamIsOpened) {
  WatchedFile file;
  const std::string& path = file.path();
  // External general entities, given by path, by file URL or as PUBLIC, and an external parameter
  // entity are all refused outright.
  const std::string refused[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + path + "\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + path + "\">]><a v=\"&e;\"/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + path + "\"> %p;]><a>&leak;</a>",
      "<!DOCTYPE a [<!ENTITY e PUBLIC \"-//x//y\" \"" + path + "\">]><a>&e;</a>",
  };
  for (unsigned char allow : {0, 1}) {
    StInvalidXMLSwitch setting(allow);
    for (const std::string& doc : refused) {
      SCOPED_TRACE(doc);
      EXPECT_EQ(KQ_INVALID_XML_ERR, wholeError(doc));
      EXPECT_EQ(KQ_PARAM_ERR, progressiveError(doc));
    }
    // A DOCTYPE naming an external DTD is read without loading the DTD.
    const std::string external[] = {
        "<!DOCTYPE a SYSTEM \"" + path + "\"><a>&#65;</a>",
        "<!DOCTYPE a PUBLIC \"-//x//y\" \"file://" + path + "\"><a>&#65;</a>",
        "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>&#65;</a>",
    };
    for (const std::string& doc : external) {
      SCOPED_TRACE(doc);
      EXPECT_EQ("hml\n  a text=[A]\n", parseWhole(doc));
      EXPECT_EQ("hml\n  a text=[A]\n", parseProgressively(doc));
    }
  }
  // After every parse under both settings, no open or read of the watched file has been recorded.
  EXPECT_FALSE(file.wasTouched()) << path;
}

TEST(KQXMLReaderTest, WrittenDescriptorsReadBackAsTheSameTree) {
  const std::string base32Names[] = {base32("my tag"), base32("9lives"), base32("xmlish"), base32("a<b>&\"c\"")};
  // The descriptor is cut before "</vclipcontents>", then non-ASCII names and base32-named tags
  // are added, and the closing tags are appended again.
  std::string doc = std::string(kDescriptor).substr(0, std::string(kDescriptor).find("</vclipcontents>"));
  doc +=
      "<donn\xC3\xA9"
      "es \xC3\xA9t\xC3\xA9=\"\xE2\x82\xAC\"/>\n";
  for (const std::string& name : base32Names) {
    doc += "<" + name +
           " KQXMLTag_name_encoding=\"base32\" v=\"&lt;&gt;&amp;&quot;&apos;\" "
           "w=\"&amp;lt;&amp;amp;\"><x/></" +
           name + ">\n";
  }
  doc += "</vclipcontents>\n</vcml>\n";

  DocStream source(doc);
  KQXMLReader reader(*source);
  KQXMLTagPtr first = reader.parseAll();

  // includeSelf 0 writes the pseudo-root's children, so the written document starts at vcml, just
  // like the source.
  KQXMLTagPtr second = writtenAndReadBack(first, 0);

  const std::string expected = dump(first.get(), kWithoutText);
  EXPECT_EQ(expected, dump(second.get(), kWithoutText));
  // v comes back fully decoded and w decoded once, and both must survive the write and reread.
  EXPECT_NE(std::string::npos, expected.find("\n      my tag {base32} v=[<>&\"'] w=[&lt;&amp;]\n")) << expected;
  EXPECT_NE(std::string::npos, expected.find("\n      a<b>&\"c\" {base32}")) << expected;
  EXPECT_NE(std::string::npos, expected.find("\n      donn\xC3\xA9"
                                             "es \xC3\xA9t\xC3\xA9=[\xE2\x82\xAC]\n"));
}

// A name holding an over-long form is no XML name: it must travel encoded,
// or the reader would refuse the document the writer made.
TEST(KQXMLReaderTest, NamesWithOverlongFormsAreWrittenSoTheyReadBack) {
  const std::string tagName = "t\xFE\x80\x80\x80\x81\x81";
  const std::string attributeName = "v\xFE\x80\x80\x80\x80\xBC";
  KQXMLTagPtr root(KQXMLTag::createKQXMLTag("r", 0, 0));
  KQXMLTagPtr child(KQXMLTag::createKQXMLTag(tagName.c_str(), 0, 0));
  child->SetAttributeValue(attributeName.c_str(), "1");
  root->addChild(child, 0);

  KQXMLTagPtr read;
  // Writing and rereading must not throw, and the child must come back with its exact name and
  // flagged as base32.
  EXPECT_NO_THROW(read = writtenAndReadBack(root, 1));
  ASSERT_FALSE(read.isNull());
  KQXMLTag* readChild = read->GetFirstChild()->GetFirstChild();
  ASSERT_NE(nullptr, readChild);
  EXPECT_EQ(tagName, readChild->GetName());
  EXPECT_EQ(1, readChild->isNameBase32());
}

// The parser reads names of the fifth edition of XML 1.0, whose name
// characters reach beyond the earlier editions' tables. An attribute of a
// descriptor read with such a name is written under that name again, so a
// stored descriptor rewritten keeps it.
TEST(KQXMLReaderTest, AttributeNamesOfTheFifthEditionKeepTheirFormAcrossAWrite) {
  const struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"superscript zero after a letter", "a\xE2\x81\xB0"},           // U+2070
      {"CJK extension A first", "\xE3\x90\x80x"},                     // U+3400
      {"ideograph beyond U+9FA5", "\xE9\xBE\xA6"},                    // U+9FA6
      {"Greek yot", "\xCD\xBF"},                                      // U+037F
      {"combining mark first", "\xD2\x83z"},                          // U+0483
      {"supplementary plane", "\xF0\x90\x80\x80q"},                   // U+10000
      {"last of the supplementary name range", "c\xF3\xAF\xBF\xBF"},  // U+EFFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc = "<r " + c.name + "=\"1\" plain=\"2\"/>";
    DocStream source(doc);
    KQXMLReader reader(*source);
    KQXMLTagPtr first = reader.parseAll();
    // ASSERT ensures the parser kept the name before the round trip is compared.
    ASSERT_EQ(std::string("hml\n  r ") + c.name + "=[1] plain=[2]\n", dump(first.get()));

    KQXMLTagPtr second = writtenAndReadBack(first, 0);
    EXPECT_EQ(dump(first.get()), dump(second.get()));
  }
}

// Line breaks and tabs in an attribute value come back as written, whatever
// the switch; a descriptor stored with them raw reads them as blanks, as it
// always did (a CR LF pair as one).
TEST(KQXMLReaderTest, LineBreaksAndTabsInValuesReadBackAsWrittenAndStoredRawAsBlanks) {
  const struct {
    std::string value;
    std::string readRaw;
  } cases[] = {
      {"a\nb", "a b"}, {"\r", " "}, {"\t", " "}, {"a\r\nb", "a b"}, {"\r\n\t x \n", "   x  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    for (unsigned char allow : {0, 1}) {
      StInvalidXMLSwitch setting(allow);
      KQXMLTagPtr tree(KQXMLTag::createKQXMLTag("t", 0, 0));
      tree->SetAttributeValue("v", c.value.c_str());
      KQXMLTagPtr read = writtenAndReadBack(tree, 1);
      // Under either switch, the written and reread value equals the value set, unlike the raw
      // form checked on the next line.
      EXPECT_EQ("hml\n  t v=[" + c.value + "]\n", dump(read.get())) << static_cast<int>(allow);
      EXPECT_EQ("hml\n  t v=[" + c.readRaw + "]\n", parseWhole("<t v=\"" + c.value + "\"/>"));
    }
  }
}

// The writer's check of a tree finds, wherever it stands, exactly the
// values whose document the reader at its default setting refuses; a value
// under the hidden name is never written and never refused.
TEST(KQXMLReaderTest, UnreadableValuesAreFoundWhereverTheyStand) {
  const struct {
    const char* what;
    std::string value;
    bool unreadable;
  } values[] = {
      {"plain", "plain \xC3\xA9", false},
      {"controls", "\x01\x1F\x7F", false},
      {"line breaks", "a\r\nb\t", false},
      {"cut sequence", "a\xC3", true},
      {"byte FF", "\xFF", true},
      {"surrogate", "\xED\xA0\x80", true},
      {"U+FFFE", "\xEF\xBF\xBE", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"overlong solidus", "\xC0\xAF", true},
      {"five-byte form", "\xF8\x88\x80\x80\x80", true},
  };
  // Where the value stands in a tree r(a(b), c(d, e(f))).
  const char* const places[] = {"r", "a", "b", "c", "e", "f"};
  // With the switch on, the control-character row counts as readable; only malformed UTF-8,
  // surrogates, U+FFFE and U+FFFF rows are flagged.
  StInvalidXMLSwitch on(1);
  for (const auto& v : values) {
    for (const char* place : places) {
      SCOPED_TRACE(std::string(v.what) + " on " + place);
      KQXMLTagPtr r(KQXMLTag::createKQXMLTag("r", 0, 0));
      std::vector<KQXMLTagPtr> tags{r};
      const auto add = [&](KQXMLTagPtr& parent, const char* name) {
        KQXMLTagPtr tag(KQXMLTag::createKQXMLTag(name, 0, 0));
        parent->addChild(tag, 0);
        tags.push_back(tag);
        return tag;
      };
      KQXMLTagPtr a = add(r, "a");
      add(a, "b");
      KQXMLTagPtr c = add(r, "c");
      add(c, "d");
      KQXMLTagPtr e = add(c, "e");
      add(e, "f");
      for (KQXMLTagPtr& tag : tags) {
        // Every tag carries "\xFF" under "?", yet readable rows expect no finding and a clean
        // round trip, so that name is skipped by both the check and the writer.
        tag->SetAttributeValue("?", "\xFF");
        tag->SetAttributeValue("ok", "1");
        if (std::string(tag->GetName()) == place) tag->SetAttributeValue("v", v.value.c_str());
      }
      EXPECT_EQ(v.unreadable, KQXMLWriter::holdsUnreadableValue(*r));
      const bool underA = std::string(place) == "a" || std::string(place) == "b";
      // Checking a alone covers only a and b, so a value on any other tag is not found there.
      EXPECT_EQ(v.unreadable && underA, KQXMLWriter::holdsUnreadableValue(*a)) << "the subtree of a alone";
      const int error = errorCodeOf([&] { writtenAndReadBack(r, 1); });
      // The round trip fails with KQ_INVALID_XML_ERR exactly when the check reports an unreadable
      // value.
      EXPECT_EQ(v.unreadable ? KQ_INVALID_XML_ERR : 0, error);
    }
  }
}

namespace {

// The bytes the writer makes of tree's children.
std::string writtenText(KQXMLTagPtr& tree) {
  KQBasicGenericStream* written = KQStreams::createTempStream(1 << 16);
  written->init();
  std::string text;
  try {
    KQXMLWriter writer(written);
    writer.writeTagTree(tree, 0);
    // The position after writing is the output's length; it is taken before reset rewinds the
    // stream.
    const KQLong length = written->GetStreamPos();
    written->reset();
    written->SetReadable();
    text.resize(static_cast<size_t>(length));
    // The string is trimmed to the number of bytes read actually returns.
    text.resize(static_cast<size_t>(written->read(&text[0], static_cast<int>(length))));
  } catch (...) {
    written->close();
    throw;
  }
  written->close();
  return text;
}

// Every tag below root, in document order, with its links checked against
// its neighbours and its parent.
std::vector<KQXMLTag*> tagsOf(KQXMLTag* root) {
  std::vector<KQXMLTag*> tags;
  xmltest::walkTree(root, [&](KQXMLTag* tag, int) {
    if (tag != root) {
      KQXMLTag* parent = tag->GetParent();
      // A tag without a previous sibling must be its parent's first child; otherwise its previous
      // sibling must point forward to it. A tag without a next sibling must be its parent's last
      // child.
      EXPECT_EQ(tag->GetPrevSibling() == nullptr ? parent->GetFirstChild() : tag->GetPrevSibling()->GetNextSibling(),
                tag);
      if (tag->GetNextSibling() == nullptr) {
        EXPECT_EQ(parent->GetLastChild(), tag);
      }
    }
    // walkTree's document order gives each tag an index, so tags of the original and the copy can
    // be paired by position.
    tags.push_back(tag);
  });
  return tags;
}

}  // namespace

TEST(KQXMLReaderTest, ACopyOfAParsedTreeWritesTheSameBytesAndSharesNothing) {
  const std::string kDocuments[] = {
      "<vcml version=\"3.0\"><a x=\"1\" y=\"&amp;&lt;2&quot;\"/><b>text &amp; more</b><c/></vcml>",
      "<r>before<s>in</s>after<s><t><u k=\"v\">deep</u></t></s></r>",
      "<vcml><" + base32("a b") + " KQXMLTag_name_encoding=\"base32\" k=\"v\"/></vcml>",
      "<vcml><vclipcontents><tag><vclipblob offset=\"9\" size=\"5\"/><vclipblob offset=\"1\" size=\"3\"/>"
      "</tag></vclipcontents></vcml>",
  };
  for (const std::string& doc : kDocuments) {
    SCOPED_TRACE(doc);
    DocStream stream(doc);
    KQXMLReader reader(*stream);
    KQXMLTagPtr original = reader.parseAll();
    const std::vector<KQXMLTag*> originals = tagsOf(original.get());
    std::vector<int> counts;
    // Counts are recorded before copying so they can be compared after the copy is made and
    // changed.
    for (KQXMLTag* tag : originals) counts.push_back(tag->GetCount());
    const std::string before = writtenText(original);
    // Requiring the document's first two characters in the output stops two empty writes from
    // comparing equal.
    ASSERT_NE(std::string::npos, before.find(doc.substr(0, 2))) << before;

    KQXMLTagPtr copy = original->copyTree();
    // The copy's root has a count of 1 and no parent, so the copy handle alone holds it.
    EXPECT_EQ(1, copy->GetCount());
    EXPECT_EQ(nullptr, copy->GetParent());
    EXPECT_EQ(before, writtenText(copy));
    EXPECT_EQ(dump(original.get()), dump(copy.get()));
    const std::vector<KQXMLTag*> copies = tagsOf(copy.get());
    ASSERT_EQ(originals.size(), copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
      KQXMLTag* from = originals[i];
      KQXMLTag* to = copies[i];
      EXPECT_EQ(counts[i], from->GetCount()) << "the copied tree's counts are left alone";
      // No tag of the copy is one of the original's tags.
      EXPECT_EQ(std::find(originals.begin(), originals.end(), to), originals.end());
      EXPECT_STREQ(from->GetStoredName(), to->GetStoredName());
      EXPECT_EQ(from->getSeqIDMajor(), to->getSeqIDMajor());
      EXPECT_EQ(from->getSeqIDMinor(), to->getSeqIDMinor());
      EXPECT_EQ(from->tagHasBlobData(), to->tagHasBlobData());
      EXPECT_EQ(from->getContext() == nullptr, to->getContext() == nullptr);
      // Attribute values sit at different addresses, so the copy does not share value storage with
      // the original.
      for (int a = 0; a < from->GetAttributeCount(); ++a) EXPECT_NE(from->GetAttributeValue(a), to->GetAttributeValue(a));
      // Changing the copy leaves the original as it was.
      to->SetAttributeValue("offset", "77");
      to->SetText("changed", 1);
    }
    // A copy of a subtree leaves the subtree's siblings out.
    KQXMLTagPtr element = original->GetFirstChild()->GetFirstChild()->copyTree();
    EXPECT_EQ(nullptr, element->GetNextSibling());
    EXPECT_EQ(nullptr, element->GetParent());
    // The copies are released before the last check, so freeing them must leave the original
    // intact.
    copy = nullptr;
    element = nullptr;
    EXPECT_EQ(before, writtenText(original));
  }
}
