/*
 * Tests a parser that searches raw XML text for the first element with a given name and reads one
 * attribute from it, without building a tree. A table of lookups covers whole-name matching,
 * quoting, and fallback to a default value. Other tests cover input cut by a length, copying,
 * assignment and SetData, and the exceptions thrown for missing or overlong names.
 */
#include "SelfAssignment.h"
#include "SimpleXMLParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQException.h"
#include "KQStringBuffer.h"
#include "kqos.h"

namespace {

// A single lookup case. In it, value is what the output buffer must hold after the call, and
// "unchanged" means the lookup did not write to it.
struct Lookup {
  const char* xml;
  const char* tag;
  const char* attr;
  const char* defaultValue;
  bool found;
  const char* value;  // out afterwards
};

}  // namespace

TEST(SimpleXMLParserTest, FindsWholeAttributeNamesOfTheFirstElement) {
  const Lookup cases[] = {
      // The attribute name inside a longer name or inside a value is not it.
      {"<a><node pid=\"7\" id=\"9\"/></a>", "node", "id", nullptr, true, "9"},
      {"<node xid=\"id=\" id=\"9\">", "node", "id", nullptr, true, "9"},
      {"<node note=\"id 5\" id = \"9\">", "node", "id", nullptr, true, "9"},
      {"<node  id='single' >", "node", "id", nullptr, true, "single"},
      {"<node a=\"x>y\" id=\"9\">", "node", "id", nullptr, true, "9"},
      {"<node id=\"\">", "node", "id", nullptr, true, ""},
      // The element name must be followed by a blank.
      {"<node\tid=\"1\"><node id=\"2\">", "node", "id", nullptr, true, "2"},
      // The first element decides, even without the attribute.
      {"<node a=\"1\"/><node id=\"2\"/>", "node", "id", nullptr, false, "unchanged"},
      {"<nodes id=\"1\"/><node id=\"2\"/>", "node", "id", nullptr, true, "2"},
      {"<node pid=\"7\">", "node", "id", nullptr, false, "unchanged"},
      {"<node pid=\"7\">", "node", "id", "d", true, "d"},
      {"<other id=\"7\">", "node", "id", "d", true, "d"},
      {"<node id=\"unterminated>", "node", "id", nullptr, false, "unchanged"},
      {"<node id=bare>", "node", "id", nullptr, false, "unchanged"},
      {"<node ID=\"1\">", "node", "id", nullptr, false, "unchanged"},
  };
  // The buffer is preset to "unchanged" so each case can tell whether a failed lookup left it
  // alone. When a default is given and the element or attribute is missing, the lookup returns
  // true with the default.
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.xml);
    SimpleXMLParser parser(c.xml, -1);
    KQStringBuffer out;
    out.strcpy("unchanged");
    EXPECT_EQ(c.found, parser.GetAttributeValue(c.tag, c.attr, c.defaultValue, out));
    EXPECT_STREQ(c.value, out.toStringConst());
  }
}

TEST(SimpleXMLParserTest, TextCopiesAndLengths) {
  const char text[] = "<node id=\"1\"/><node id=\"2\"/>";
  // The first element "<node id=\"1\"/>" is 14 chars, and the next 11 chars are "<node id=\"2",
  // which has no closing quote, so the lookup fails.
  SimpleXMLParser cut(text + 14, 11);  // "<node id=\"2"
  KQStringBuffer out;
  EXPECT_FALSE(cut.GetAttributeValue("node", "id", nullptr, out));

  SimpleXMLParser parser(text, -1);
  SimpleXMLParser copy(parser);
  // Null data of length 0 finds nothing, and with default "none" the lookup still returns true.
  SimpleXMLParser assigned(nullptr, 0);
  EXPECT_TRUE(assigned.GetAttributeValue("node", "id", "none", out));
  EXPECT_STREQ("none", out.toStringConst());
  // The copy and the assigned parser keep the original text even after self-assignment and after
  // the source is reset with SetData, so both still find "1".
  assigned = parser;
  testsupport::assignToItself(assigned);
  parser.SetData(nullptr, 0);
  EXPECT_FALSE(parser.GetAttributeValue("node", "id", nullptr, out));
  for (SimpleXMLParser* p : {&copy, &assigned}) {
    EXPECT_TRUE(p->GetAttributeValue("node", "id", nullptr, out));
    EXPECT_STREQ("1", out.toStringConst());
  }
}

TEST(SimpleXMLParserTest, RefusesMissingOrOverlongNames) {
  SimpleXMLParser parser("<a b=\"1\"/>", -1);
  KQStringBuffer out;
  // A name exactly kMaxTagNameLength long is accepted, and the lookup just fails. One character
  // more throws, and the trace records the call with its arguments, using "-" for the buffer.
  std::string longest(SimpleXMLParser::kMaxTagNameLength, 't');
  EXPECT_FALSE(parser.GetAttributeValue(longest.c_str(), "b", nullptr, out));
  std::string tooLong(SimpleXMLParser::kMaxTagNameLength + 1, 't');
  try {
    parser.GetAttributeValue(tooLong.c_str(), "b", "d", out);
    FAIL() << "no exception";
  } catch (const KQSDKInternalException& e) {
    char* trace = e.GetTraceString("|");
    EXPECT_NE(nullptr, std::strstr(trace, ("SimpleXMLParser::GetAttributeValue(" + tooLong + ",b,d,-)").c_str()));
    kq_free(trace);
  }
  // A null element name or a null attribute name throws instead of returning false.
  EXPECT_THROW(parser.GetAttributeValue(nullptr, "b", nullptr, out), KQSDKInternalException);
  EXPECT_THROW(parser.GetAttributeValue("a", nullptr, nullptr, out), KQSDKInternalException);
}
