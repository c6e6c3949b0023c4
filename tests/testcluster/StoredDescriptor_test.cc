// The cluster's own reading of a stored descriptor: items by section, the
// tags under the content root with their attributes and blob children, and
// bytes that are no descriptor.
#include "testcluster/StoredDescriptor.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testcluster {
namespace {

// Wraps a description section and a contents section in the XML declaration and the vcml root, so
// a test writes only the parts it checks. Both strings go in verbatim, so each should end with its
// own newline.
std::string storedDescriptorOf(const std::string& description, const std::string& contents) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<vcml version=\"3.0\">\n<vclipdescription>\n" +
         description + "</vclipdescription>\n<vclipcontents>\n" + contents + "</vclipcontents>\n</vcml>\n";
}

// Items chosen to test the reader: "type" twice under meta, an empty value, an item with no value
// attribute, other sections, attributes in swapped order, single quotes, spaces and a line break
// inside a tag, and an item inside a comment.
const std::string kStoredDescription =
    "<meta name=\"type\" value=\"xam.binding\"/>\n"
    "<meta name=\"prev.clip\" value=\"\"/>\n"
    "<meta name=\"numfiles\"/>\n"
    "<custom-meta name=\"type\" value=\"custom\"/>\n"
    "<profile-meta name=\"owner\" value=\"ann\"/>\n"
    "<meta name=\"type\" value=\"second\"/>\n"
    "<meta value=\"swapped\" name=\"swapped\"/>\n"
    "<meta name='quoted' value='single'/>\n"
    "<meta  name = \"spaced\"\n value=\"out\" />\n"
    "<!-- <meta name=\"commented\" value=\"x\"/> -->\n";

TEST(StoredDescriptor, ItemsAreReadBySection) {
  // The contents section holds a meta tag too, so a reader that searched the whole document, not
  // just the description, would find "inContents".
  const StoredDescriptor d(storedDescriptorOf(kStoredDescription, "<meta name=\"inContents\" value=\"x\"/>\n"));
  struct Case {
    const char* section;
    const char* name;
    // nullopt means the item is absent. An empty string means it is present, either with value=""
    // or, like "numfiles", with no value attribute at all.
    std::optional<std::string> value;
  } cases[] = {
      {"meta", "type", "xam.binding"},  // the first of its name
      {"custom-meta", "type", "custom"},
      {"profile-meta", "owner", "ann"},
      {"meta", "owner", std::nullopt},
      {"custom-meta", "prev.clip", std::nullopt},
      {"meta", "prev.clip", ""},
      {"meta", "numfiles", ""},
      {"meta", "swapped", "swapped"},
      {"meta", "quoted", "single"},
      {"meta", "spaced", "out"},
      {"meta", "commented", std::nullopt},
      {"meta", "inContents", std::nullopt},  // an application tag named like a section
      {"META", "type", std::nullopt},
      {"meta", "Type", std::nullopt},
  };
  for (const Case& c : cases) {
    // The loop shares one EXPECT, so the trace labels each failure with its section and name.
    SCOPED_TRACE(std::string(c.section) + " " + c.name);
    EXPECT_EQ(d.item(c.section, c.name), c.value);
  }
  // "owner" exists only under profile-meta and reads as absent here, so standardItem looks in the
  // meta section alone.
  EXPECT_EQ(d.standardItem("type"), "xam.binding");
  EXPECT_EQ(d.standardItem("owner"), std::nullopt);
  using Items = std::vector<std::pair<std::string, std::string>>;
  // items keeps document order and duplicates, so "type" appears twice, while item returned only
  // the first. The commented-out item is left out.
  EXPECT_EQ(d.items("meta"), (Items{{"type", "xam.binding"},
                                    {"prev.clip", ""},
                                    {"numfiles", ""},
                                    {"type", "second"},
                                    {"swapped", "swapped"},
                                    {"quoted", "single"},
                                    {"spaced", "out"}}));
  EXPECT_EQ(d.items("custom-meta"), (Items{{"type", "custom"}}));
}

// Each value is written both as a meta item and as an attribute of a content tag, so both readers
// must unescape it alike.
TEST(StoredDescriptor, AttributeValuesComeWithTheirEntitiesUnescaped) {
  struct Case {
    const char* stored;
    // Known references are replaced once ("&amp;lt;" gives "&lt;"), and "&#x20AC;" becomes three
    // UTF-8 bytes. Unknown, zero, out-of-range, signed, spaced or unterminated references stay
    // exactly as written.
    std::string read;
  } cases[] = {
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
      {"&#65;&#x42;&#x20AC;", "AB\xE2\x82\xAC"},
      {"&amp;lt;", "&lt;"},  // unescaped once
      {"&unknown; &#0; &#x110000; &#-1; &# x41; &#x0x41; &#+65;",
       "&unknown; &#0; &#x110000; &#-1; &# x41; &#x0x41; &#+65;"},
      {"tail &amp", "tail &amp"},
      {"a > b", "a > b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string item = std::string("<meta name=\"n\" value=\"") + c.stored + "\"/>\n";
    const std::string tag = std::string("<t v=\"") + c.stored + "\"/>\n";
    const StoredDescriptor d(storedDescriptorOf(item, tag));
    EXPECT_EQ(d.standardItem("n"), c.read);
    const std::vector<StoredTag> tags = d.topLevelTags();
    // Asserted rather than expected, so tags[0] is never read when no tag was found.
    ASSERT_EQ(tags.size(), 1u);
    // at() throws if "v" is missing, and gtest reports that as a failure of this test.
    EXPECT_EQ(tags[0].attributes.at("v"), c.read);
  }
}

TEST(StoredDescriptor, TopLevelTagsAreTheContentRootsChildrenWithTheirBlobChildrenCounted) {
  // The stream has two direct blob children, vclipblob and vclipdata. The vclipblob under nested
  // does not count, and neither nested nor deeper is a top-level tag.
  const std::string contents =
      "<field read-only=\"false\" type=\"string\" size=\"5\" value=\"hello\"/>\n"
      "<stream read-only=\"false\" type=\"application/octet-stream\" size=\"0\">\n"
      "<vclipblob md5=\"A\" offset=\"0\" size=\"10\"/>\n"
      "<vclipdata md5=\"B\" offset=\"10\" size=\"3\">YWJj</vclipdata>\n"
      "<nested a=\"1\">\n<vclipblob md5=\"C\"/>\n<deeper/>\n</nested>\n"
      "</stream>\n"
      "<empty></empty>\n";
  const std::vector<StoredTag> tags = StoredDescriptor(storedDescriptorOf(kStoredDescription, contents)).topLevelTags();
  struct Expected {
    const char* name;
    std::map<std::string, std::string> attributes;
    int blobChildren;
  } expected[] = {
      {"field", {{"read-only", "false"}, {"type", "string"}, {"size", "5"}, {"value", "hello"}}, 0},
      {"stream", {{"read-only", "false"}, {"type", "application/octet-stream"}, {"size", "0"}}, 2},
      {"empty", {}, 0},
  };
  // Asserted so that the indexed loop below never runs past either array.
  ASSERT_EQ(tags.size(), std::size(expected)) << "nested tags and blob elements are not top-level";
  for (size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(tags[i].name, expected[i].name);
    EXPECT_EQ(tags[i].attributes, expected[i].attributes);
    EXPECT_EQ(tags[i].blobChildren, expected[i].blobChildren);
  }
}

// Bytes a peer may store as a descriptor: none fails, what they do not
// hold reads as absent.
TEST(StoredDescriptor, BytesThatAreNoWellFormedDescriptorReadAsWhatTheyHold) {
  struct Case {
    const char* name;
    std::string bytes;
    // The expected standardItem("type"), which is set only when a whole type item lies inside the
    // description.
    std::optional<std::string> type;
    // How many top-level content tags are read despite the damage. For "an end tag closes the ones
    // inside it", </a> also closes b, so c counts. A second vclipcontents then adds d, which makes
    // a, c and d: three.
    size_t tags;
  } cases[] = {
      {"empty", "", std::nullopt, 0},
      {"no markup", "descriptor", std::nullopt, 0},
      {"cut in an item", "<vcml><vclipdescription><meta name=\"type\" value=\"x", std::nullopt, 0},
      {"cut after an item", "<vcml><vclipdescription><meta name=\"type\" value=\"x\"/><meta", "x", 0},
      {"cut in a comment", "<vcml><vclipdescription><meta name=\"type\" value=\"x\"/><!-- <vclipcontents>", "x", 0},
      {"items outside the description", "<vcml><meta name=\"type\" value=\"x\"/></vcml>", std::nullopt, 0},
      {"unclosed root", "<vcml><vclipcontents><a/><b>", std::nullopt, 2},
      {"stray end tags", "</x><vcml></y><vclipcontents></z><a/></vclipcontents></vcml>", std::nullopt, 1},
      {"an end tag closes the ones inside it", "<vcml><vclipcontents><a><b></a><c/></vclipcontents><vclipcontents><d/>",
       std::nullopt, 3},
      {"attribute without a value", "<vcml><vclipcontents><a flag x=\"1\" y=2 =\"3\"/></vclipcontents>", std::nullopt,
       1},
      {"a CDATA section", "<vcml><vclipcontents><![CDATA[<a/>]]><b/></vclipcontents>", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Construction must not throw on any case, since a peer can store bytes like these as its
    // descriptor.
    const StoredDescriptor d(c.bytes);
    EXPECT_EQ(d.standardItem("type"), c.type);
    EXPECT_EQ(d.topLevelTags().size(), c.tags);
  }
}

}  // namespace
}  // namespace testcluster
