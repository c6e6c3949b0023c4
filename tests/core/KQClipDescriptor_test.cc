// The clip descriptor document: its template, the acceptance of a stored
// document, the section lookup, the counting of its contents and the size
// estimate with its limit.
#include "KQClipDescriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BlobStreamSupport.h"
#include "ClusterTestSupport.h"
#include "KQException.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"

namespace {

// The document node of the parsed text.
KQXMLTagPtr parse(const std::string& text) {
  // The stream and the reader are locals, so only the tree that parseAll returns, held by its
  // smart pointer, reaches the caller.
  blobstreams::StSourceStream source(text);
  KQXMLReader reader(*source.get());
  return reader.parseAll();
}

std::string document(const std::string& contents, const std::string& root = "vcml version=\"3.0\"") {
  // The closing tag takes the root text up to its first space, so "vcml version=\"3.0\"" closes as
  // vcml. A root with no space, such as "vcml", makes find return npos, and substr then keeps the
  // whole text.
  const std::string rootName = root.substr(0, root.find(' '));
  // The description holds only a type item, so these documents differ from the thirteen-item
  // template.
  return "<" + root + "><vclipdescription><meta name=\"type\" value=\"Standard\"/></vclipdescription><vclipcontents>" +
         contents + "</vclipcontents></" + rootName + ">";
}

int acceptanceCodeOf(void (*operation)(KQXMLTag*), KQXMLTag* document) {
  // Returns 0 when the operation returns, and otherwise the error code of the KQException it
  // raised; any other exception escapes this helper and fails the test.
  try {
    operation(document);
  } catch (const KQException& failure) {
    return failure.getErrorCode();
  }
  return 0;
}

TEST(KQClipDescriptor, TheTemplateIsTheFixedTextOfANewClip) {
  // Built from the standard items in their order, so every byte is checked.
  const char* items[][2] = {{"type", "Standard"},
                            {"name", "untitled"},
                            {"creation.date", "1963.03.17 06:07:08 GMT"},
                            {"modification.date", "1963.03.17 06:07:08 GMT"},
                            {"creation.profile", "anonymous"},
                            {"modification.profile", "anonymous"},
                            {"numfiles", "0"},
                            {"totalsize", "0"},
                            {"refid", "12345678901231234567890123"},
                            {"clusterid", "cluster"},
                            {"prev.clip", ""},
                            {"clip.naming.scheme", ""},
                            {"numtags", "0"}};
  std::string expected = "<vcml version=\"3.0\"><vclipdescription>";
  for (const auto& item : items) {
    expected += std::string("<meta name=\"") + item[0] + "\" value=\"" + item[1] + "\"/>";
  }
  expected += "</vclipdescription><vclipcontents></vclipcontents></vcml>";
  // ASSERT stops the test here if the item table was edited to a different length, so a broken
  // expectation is not reported as a template mismatch.
  ASSERT_EQ(662u, expected.size());
  EXPECT_EQ(expected, std::string(KQClipDescriptor::kTemplate));
}

TEST(KQClipDescriptor, TheTemplateParsesWithThirteenItemsAndNoTags) {
  KQXMLTagPtr doc = parse(KQClipDescriptor::kTemplate);
  // acceptStoredDocument throws when it refuses, so reaching the next line already shows the
  // template is accepted.
  KQClipDescriptor::acceptStoredDocument(doc.get());
  KQXMLTagPtr description = KQClipDescriptor::findSection(doc.get(), "vclipdescription", true);
  int items = 0;
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    ++items;
  }
  EXPECT_EQ(13, items);
  // Each output starts at -1, so the checks prove countContents writes all three even for an empty
  // section. The section is looked up as VCLIPCONTENTS, which works because the lookup ignores
  // case.
  long size = -1, blobs = -1, tags = -1;
  KQClipDescriptor::countContents(KQClipDescriptor::findSection(doc.get(), "VCLIPCONTENTS", true).get(), size, blobs,
                                  tags);
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, blobs);
  EXPECT_EQ(0, tags);
}

TEST(KQClipDescriptor, RootAndVersionOfAStoredDocument) {
  struct Case {
    const char* root;
    int code;
  } cases[] = {
      {"vcml version=\"3.0\"", 0},
      {"vcml version=\"3.9\"", 0},
      {"vcml version=\"3\"", 0},
      {"vcml version=\" +2.x\"", 0},
      {"vcml", 0},
      {"VCML version=\"3.0\"", 0},
      {"vcml version=\"4.0\"", -10031},
      {"vcml version=\"10\"", -10031},
      {"vcml version=\"x.1\"", -10031},
      {"vcml version=\"3a.1\"", -10031},
      {"clip version=\"3.0\"", -10031},
  };
  // Per the rows, a missing version is accepted, and so is one whose major part reads at most 3,
  // even with a leading space and sign. The root name is matched without regard to case. A major
  // part of 4 or more, or one that is not a number, is refused with -10031.
  for (const Case& c : cases) {
    KQXMLTagPtr doc = parse(document("", c.root));
    EXPECT_EQ(c.code, acceptanceCodeOf(KQClipDescriptor::acceptStoredDocument, doc.get())) << c.root;
  }
}

TEST(KQClipDescriptor, AVersionTextOfAnyLengthIsJudgedByItsMajorPart) {
  // Longer than any fixed copy of the text would hold.
  const std::string accepted = "vcml version=\"" + std::string(300, '0') + "3." + std::string(300, '9') + "\"";
  // The 300 leading zeros leave the major part at 3 here and at 4 below, so its value decides and
  // not the length of the text.
  KQXMLTagPtr doc = parse(document("", accepted));
  EXPECT_EQ(0, acceptanceCodeOf(KQClipDescriptor::acceptStoredDocument, doc.get()));
  const std::string refused = "vcml version=\"" + std::string(300, '0') + "4." + std::string(300, '0') + "\"";
  doc = parse(document("", refused));
  EXPECT_EQ(-10031, acceptanceCodeOf(KQClipDescriptor::acceptStoredDocument, doc.get()));
}

TEST(KQClipDescriptor, SectionLookup) {
  KQXMLTagPtr doc = parse(document(""));
  // The name is matched without regard to case, and GetStoredName shows the element's own
  // spelling.
  EXPECT_STREQ("vclipcontents", KQClipDescriptor::findSection(doc.get(), "VClipContents", true)->GetStoredName());
  // With the flag false a missing section yields a null pointer; with the flag true the same
  // lookup throws -10152.
  EXPECT_TRUE(KQClipDescriptor::findSection(doc.get(), "vclipother", false).isNull());
  try {
    KQClipDescriptor::findSection(doc.get(), "vclipother", true);
    FAIL();
  } catch (const KQException& failure) {
    EXPECT_EQ(-10152, failure.getErrorCode());
  }
  // The root passes acceptance in capitals, but the lookup wants it exact.
  KQXMLTagPtr capitals = parse(document("", "VCML version=\"3.0\""));
  // The code -10022 differs from the missing-section code -10152, and it comes even with the flag
  // false.
  try {
    KQClipDescriptor::findSection(capitals.get(), "vclipdescription", false);
    FAIL();
  } catch (const KQException& failure) {
    EXPECT_EQ(-10022, failure.getErrorCode());
  }
}

TEST(KQClipDescriptor, CountingTheContents) {
  // Worked from the rows: blobs counts each tag that holds blob or data children once, size sums
  // their size attributes, and tags counts user elements. In the last row vclipnotes is no tag but
  // its child d is, so d and e make 2. The sizeless blob under e adds 0 to size but still counts
  // e.
  struct Case {
    const char* contents;
    long size;
    long blobs;
    long tags;
  } cases[] = {
      // Three blob children count once, on the last, with all three sizes.
      {"<a><vclipblob size=\"1\"/><vclipblob size=\"2\"/><vclipblob size=\"3\"/></a>", 6, 1, 1},
      {"<a><vclipdata size=\"4\"/><b><vclipblob size=\"5\"/></b></a>", 9, 2, 2},
      // A blob element followed by a tag: the blob is still the last blob.
      {"<a><vclipblob size=\"7\"/><b/></a><c/>", 7, 1, 3},
      // Reserved names are no tags; a blob without size adds nothing.
      {"<vclipnotes><d/></vclipnotes><e><vclipblob/></e>", 0, 1, 2},
  };
  for (const Case& c : cases) {
    KQXMLTagPtr doc = parse(document(c.contents));
    long size = -1, blobs = -1, tags = -1;
    KQClipDescriptor::countContents(KQClipDescriptor::findSection(doc.get(), "vclipcontents", true).get(), size, blobs,
                                    tags);
    EXPECT_EQ(c.size, size) << c.contents;
    EXPECT_EQ(c.blobs, blobs) << c.contents;
    EXPECT_EQ(c.tags, tags) << c.contents;
  }
}

TEST(KQClipDescriptor, AMalformedBlobSizeFailsTheCount) {
  KQXMLTagPtr doc = parse(document("<a><vclipblob size=\"12x\"/></a>"));
  // The outputs stay uninitialized because the call must throw; only the code -10006 for the size
  // text 12x is checked.
  long size, blobs, tags;
  try {
    KQClipDescriptor::countContents(KQClipDescriptor::findSection(doc.get(), "vclipcontents", true).get(), size, blobs,
                                    tags);
    FAIL();
  } catch (const KQException& failure) {
    EXPECT_EQ(-10006, failure.getErrorCode());
  }
}

TEST(KQClipDescriptor, SizeEstimateOfATree) {
  // hml: 2 x 8; a: 2 x 6 + (1 + 4 + 2); b: 6.
  KQXMLTagPtr doc = parse("<a x=\"yz\"><b/></a>");
  // The sum is 41. The parse's document node, named hml, counts as a node just like a and b.
  EXPECT_EQ(16 + 12 + 7 + 6, KQClipDescriptor::estimateSize(doc.get()));
}

TEST(KQClipDescriptor, TheSizeLimitIsInclusive) {
  KQXMLTagPtr doc = parse(KQClipDescriptor::kTemplate);
  // An estimate that is not stale is checked as given. The template's tree is far smaller, yet the
  // call returns kMaxSizeEstimate itself.
  EXPECT_EQ(KQClipDescriptor::kMaxSizeEstimate,
            KQClipDescriptor::checkedSizeEstimate(KQClipDescriptor::kMaxSizeEstimate, doc.get()));
  try {
    // One past the limit throws -10026 with the size message, so an estimate equal to the limit
    // passes.
    KQClipDescriptor::checkedSizeEstimate(KQClipDescriptor::kMaxSizeEstimate + 1, doc.get());
    FAIL();
  } catch (const KQException& failure) {
    EXPECT_EQ(-10026, failure.getErrorCode());
    EXPECT_EQ("Maximum O-Clip size reached", clustertest::messageOf(failure));
  }
}

TEST(KQClipDescriptor, AStaleEstimateIsRecomputedBeforeTheCheck) {
  KQXMLTagPtr doc = parse(KQClipDescriptor::kTemplate);
  // With kStaleSizeEstimate the call replaces the value with estimateSize of the tree and returns
  // that.
  EXPECT_EQ(KQClipDescriptor::estimateSize(doc.get()),
            KQClipDescriptor::checkedSizeEstimate(KQClipDescriptor::kStaleSizeEstimate, doc.get()));
  // A tree over the limit is refused although its estimate was stale.
  KQXMLTagPtr large(KQXMLTag::createKQXMLTag("hml", 0, 0));
  KQXMLTagPtr element(KQXMLTag::createKQXMLTag("a", 0, 0));
  element->SetAttributeValue("v", std::string(KQClipDescriptor::kMaxSizeEstimate, 'x').c_str());
  large->addChild(element, 0);
  EXPECT_THROW(KQClipDescriptor::checkedSizeEstimate(KQClipDescriptor::kStaleSizeEstimate, large.get()),
               KQOutOfBoundsException);
}

}  // namespace
