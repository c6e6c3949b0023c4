/*
 * Google Test cases for KQXMLTag, run against its public behaviour: how names are stored and
 * encoded, UTF-16 names, text and import GUIDs, child ordering, blob segment layout, unlinking and
 * reparenting, traversal and search, attribute access and its exceptions, the create hooks, handle
 * reference counts, makeUnique and teardown. The helpers in the anonymous namespace build tags and
 * check that the doubly linked child list stays consistent in both directions. The create hooks
 * are static state shared by the whole process. The hook test therefore clears all four hooks
 * before it ends, so later tests get plain tags again.
 */
#include "KQXMLTag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQException.h"
#include "KQXML.h"
#include "SelfAssignment.h"
#include "kqos.h"

namespace {

// The handle holds the new tag; when no sequence ids are given, both are 0.
KQXMLTagPtr makeTag(const char* name, long long seqMajor = 0, long long seqMinor = 0) {
  return KQXMLTagPtr(KQXMLTag::createKQXMLTag(name, seqMajor, seqMinor));
}

// The child goes in with a segment size of 0 and the handle is returned, so a test can keep the
// child alive after its parent is released.
KQXMLTagPtr addNewChild(KQXMLTagPtr& parent, const char* name, long long seqMajor, long long seqMinor = 0) {
  KQXMLTagPtr child = makeTag(name, seqMajor, seqMinor);
  parent->addChild(child, 0);
  return child;
}

// The minor ids of the children, walked forwards, checked against the
// backward links and the parent's last-child link.
std::vector<long long> childMinors(KQXMLTagPtr& parent) {
  std::vector<long long> ids;
  KQXMLTag* previous = nullptr;
  for (KQXMLTag* child = parent->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    EXPECT_EQ(previous, child->GetPrevSibling());
    EXPECT_EQ(parent.get(), child->GetParent());
    ids.push_back(child->getSeqIDMinor());
    previous = child;
  }
  // After the loop, previous is the last child visited, or null for an empty list, so an empty
  // parent must also report a null last child.
  EXPECT_EQ(previous, parent->GetLastChild());
  return ids;
}

// GetTraceString returns a heap string joined with the given separator; it is copied and then
// released with kq_free, and null becomes an empty string.
std::string traceOf(const KQException& e) {
  char* text = e.GetTraceString("|");
  std::string trace = text != nullptr ? text : "";
  kq_free(text);
  return trace;
}

// Uses the same ownership rule as traceOf, for the exception's message text.
std::string messageOf(const KQException& e) {
  char* text = e.GetMessageString();
  std::string message = text != nullptr ? text : "";
  kq_free(text);
  return message;
}

}  // namespace

// GetName always returns the name as given. Names that are not valid XML names (a space, a leading
// digit, an "xml" prefix, '<', a quote, empty, or the over-long sequence) are stored in encoded
// form starting with 'Z'. Valid names, including dots, dashes, underscores, a colon and
// well-formed UTF-8, are stored unchanged.
TEST(KQXMLTagTest, NamesThatAreNotXMLNamesAreStoredEncoded) {
  struct Case {
    const char* name;
    bool encoded;
  } cases[] = {
      {"vcml", false},  {"a.b-c_d:e", false},
      {"a b", true},    {"1abc", true},
      {"xmlfoo", true}, {"a<b", true},
      {"", true},       {"\xC3\xA9t\xC3\xA9", false},
      {"tag\"x", true}, {"a\xFE\x80\x80\x80\x81\x81", true},  // an over-long 'A'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KQXMLTagPtr tag = makeTag(c.name);
    EXPECT_EQ(c.encoded ? 1 : 0, tag->isNameBase32());
    EXPECT_STREQ(c.name, tag->GetName());
    if (c.encoded) {
      EXPECT_EQ('Z', tag->GetStoredName()[0]);
      EXPECT_STRNE(c.name, tag->GetStoredName());
    } else {
      EXPECT_STREQ(c.name, tag->GetStoredName());
    }
  }
}

// The stored form is itself a valid name, so creating a tag from it does not encode it again. Only
// setNameIsBase32(1) makes GetName decode it, and the stored name stays as it was read.
TEST(KQXMLTagTest, ReaderMarksAStoredBase32Name) {
  KQXMLTagPtr plain = makeTag("a b");
  std::string stored = plain->GetStoredName();
  KQXMLTagPtr read = makeTag(stored.c_str());
  EXPECT_EQ(0, read->isNameBase32());
  read->setNameIsBase32(1);
  EXPECT_STREQ("a b", read->GetName());
  EXPECT_STREQ(stored.c_str(), read->GetStoredName());
}

// The "a\x01" "b" literal is split because a single "\x01b" would be read as one hex escape. The
// lengths 63, 64 and 201 cover both short and long names on the way through the conversion.
TEST(KQXMLTagTest, UTF16NameIsConverted) {
  struct Case {
    std::u16string name;
    std::string expected;
  };
  // Short ASCII names are narrowed on the stack, others go through the
  // codec; both must give the same names.
  const Case cases[] = {
      {u"v\u00E9x", "v\xC3\xA9x"},
      {u"vclipblob", "vclipblob"},
      {u"a\u0001b",
       "a\x01"
       "b"},
      {std::u16string(63, u'n'), std::string(63, 'n')},
      {std::u16string(64, u'n'), std::string(64, 'n')},
      {std::u16string(200, u'n') + u"\u00E9", std::string(200, 'n') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // This relies on char16_t and unsigned short both being 16 bits wide; the length passed is a
    // count of code units, not bytes.
    const unsigned short* name = reinterpret_cast<const unsigned short*>(c.name.c_str());
    KQXMLTagPtr tag(KQXMLTag::createKQXMLTag(name, static_cast<unsigned int>(c.name.size()), 4, 5));
    EXPECT_EQ(c.expected, tag->GetName());
    EXPECT_EQ(4, tag->getSeqIDMajor());
    EXPECT_EQ(5, tag->getSeqIDMinor());
  }
}

// A second argument of 0 appends and 1 replaces. Appending null changes nothing, while replacing
// with null clears the text back to null.
TEST(KQXMLTagTest, TextAppendsReplacesAndClears) {
  KQXMLTagPtr tag = makeTag("t");
  tag->SetText(nullptr, 0);
  EXPECT_EQ(nullptr, tag->GetText());
  tag->SetText("a", 0);
  tag->SetText("b", 0);
  EXPECT_STREQ("ab", tag->GetText());
  tag->SetText(nullptr, 0);
  EXPECT_STREQ("ab", tag->GetText());
  tag->SetText("c", 1);
  EXPECT_STREQ("c", tag->GetText());
  tag->SetText(nullptr, 1);
  EXPECT_EQ(nullptr, tag->GetText());
}

// An unset or null GUID reads as "", not null; an 80-character value keeps only its first 64
// characters.
TEST(KQXMLTagTest, ImportGuidKeepsAtMost64Characters) {
  KQXMLTagPtr tag = makeTag("t");
  EXPECT_STREQ("", tag->GetImportGuid());
  std::string longGuid(80, 'g');
  tag->SetImportGuid(longGuid.c_str());
  EXPECT_EQ(std::string(64, 'g'), tag->GetImportGuid());
  tag->SetImportGuid(nullptr);
  EXPECT_STREQ("", tag->GetImportGuid());
}

// Children are inserted in order of major id, and a child whose major id ties with others goes
// after them. For majors 5,3,7,3 the list grows as [5], [3,5], [3,5,7], [3,3,5,7].
TEST(KQXMLTagTest, ChildrenAreOrderedByMajorIdStably) {
  KQXMLTagPtr parent = makeTag("p");
  const long long majors[] = {5, 3, 7, 3};
  for (int i = 0; i < 4; ++i) {
    addNewChild(parent, "c", majors[i], i);
  }
  // Minor ids record insertion order: 3(1), 3(3), 5(0), 7(2).
  EXPECT_EQ((std::vector<long long>{1, 3, 0, 2}), childMinors(parent));
  // Major 1 goes before every child and major 9 after every child, which covers insertion at the
  // head and at the tail.
  addNewChild(parent, "c", 1, 4);
  addNewChild(parent, "c", 9, 5);
  EXPECT_EQ((std::vector<long long>{4, 1, 3, 0, 2, 5}), childMinors(parent));
}

// For vclipblob children, addChild lays out segments: it returns the predecessor's offset plus its
// size, and it sets the next sibling's offset to the returned offset plus the size passed in.
TEST(KQXMLTagTest, AddChildLaysOutBlobSegments) {
  KQXMLTagPtr parent = makeTag("vclipcontents");
  KQXMLTagPtr first = addNewChild(parent, "vclipblob", 1);
  first->SetAttributeValue("size", "20");
  first->SetAttributeValue("offset", "100");
  KQXMLTagPtr last = addNewChild(parent, "vclipblob", 3);
  last->SetAttributeValue("size", "5");
  last->SetAttributeValue("offset", "0");

  KQXMLTagPtr middle = makeTag("vclipblob", 2);
  // The returned offset is 100 + 20 = 120. The following sibling's offset then becomes 120 + 10 =
  // 130, replacing its old 0.
  EXPECT_EQ(120, parent->addChild(middle, 10));
  EXPECT_STREQ("130", last->GetAttributeValue("offset", static_cast<unsigned char>(1)));
  EXPECT_EQ(1, parent->tagHasBlobData());

  // A predecessor without "size" gives 0 and renumbers nothing.
  KQXMLTagPtr other = makeTag("p");
  KQXMLTagPtr bare = addNewChild(other, "vclipdata", 1);
  KQXMLTagPtr follower = addNewChild(other, "vclipdata", 3);
  follower->SetAttributeValue("offset", "77");
  KQXMLTagPtr inserted = makeTag("vclipdata", 2);
  EXPECT_EQ(0, other->addChild(inserted, 10));
  EXPECT_STREQ("77", follower->GetAttributeValue("offset", static_cast<unsigned char>(1)));

  // Other names are not laid out, and do not mark blob data.
  KQXMLTagPtr plain = makeTag("p");
  addNewChild(plain, "x", 1)->SetAttributeValue("size", "3");
  KQXMLTagPtr x = makeTag("x", 2);
  EXPECT_EQ(0, plain->addChild(x, 4));
  EXPECT_EQ(0, plain->tagHasBlobData());
  // A null child handle gives 0 and does not throw.
  KQXMLTagPtr empty;
  EXPECT_EQ(0, plain->addChild(empty, 4));
}

// The first segment's offset plus its size exceeds the range of long long. Only a normal return is
// checked; the resulting offsets are not.
TEST(KQXMLTagTest, HugeSegmentSizesDoNotOverflow) {
  KQXMLTagPtr parent = makeTag("p");
  KQXMLTagPtr first = addNewChild(parent, "vclipblob", 1);
  first->SetAttributeValue("size", "9223372036854775807");
  first->SetAttributeValue("offset", "9223372036854775807");
  KQXMLTagPtr second = makeTag("vclipblob", 2);
  parent->addChild(second, 9223372036854775807LL);  // wraps, must not trap
  SUCCEED();
}

// deleteChild is tried on the head, a middle child and the tail. Each time the caller's handle is
// reset to null and the remaining links stay consistent in both directions.
TEST(KQXMLTagTest, DeleteChildUnlinksFromAnyPosition) {
  struct Case {
    int removed;
    std::vector<long long> left;
  } cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    KQXMLTagPtr parent = makeTag("p");
    std::vector<KQXMLTagPtr> children;
    for (int i = 0; i < 3; ++i) {
      children.push_back(addNewChild(parent, "c", i, i));
    }
    KQXMLTagPtr victim = children[c.removed];
    parent->deleteChild(victim);
    EXPECT_TRUE(victim.isNull());
    EXPECT_EQ(c.left, childMinors(parent));
  }

  KQXMLTagPtr parent = makeTag("p");
  KQXMLTagPtr only = addNewChild(parent, "c", 0);
  parent->deleteChild(only);
  EXPECT_EQ(nullptr, parent->GetFirstChild());
  EXPECT_EQ(nullptr, parent->GetLastChild());
}

// Creating a tag with a parent records the parent but does not link the tag into the list.
// Deleting such a tag still nulls the handle and leaves the real children untouched.
TEST(KQXMLTagTest, DeleteChildOfATagNotInTheListKeepsTheList) {
  KQXMLTagPtr parent = makeTag("p");
  addNewChild(parent, "c", 0, 0);
  addNewChild(parent, "c", 1, 1);
  // Knows its parent but was never added.
  KQXMLTagPtr stray(KQXMLTag::createKQXMLTag(parent, "s", 2, 2));
  parent->deleteChild(stray);
  EXPECT_TRUE(stray.isNull());
  EXPECT_EQ((std::vector<long long>{0, 1}), childMinors(parent));
}

// SetParent returns 0 and removes the tag from the old parent's list, but it does not link the tag
// into the new list. That takes a separate addChild call.
TEST(KQXMLTagTest, SetParentMovesOutOfTheOldList) {
  KQXMLTagPtr oldParent = makeTag("old");
  KQXMLTagPtr newParent = makeTag("new");
  addNewChild(oldParent, "c", 0, 0);
  KQXMLTagPtr moving = addNewChild(oldParent, "c", 1, 1);
  addNewChild(oldParent, "c", 2, 2);
  EXPECT_EQ(0, moving->SetParent(newParent));
  EXPECT_EQ(newParent.get(), moving->GetParent());
  EXPECT_EQ(nullptr, newParent->GetFirstChild());
  EXPECT_EQ((std::vector<long long>{0, 2}), childMinors(oldParent));
  newParent->addChild(moving, 0);
  EXPECT_EQ((std::vector<long long>{1}), childMinors(newParent));
}

// GetNext walks in pre-order: first child, otherwise next sibling, otherwise the next sibling of
// the nearest ancestor that has one, and a null handle at the end. GetLevel counts ancestors, so
// the root is 0 and a11 is 3.
TEST(KQXMLTagTest, GetNextWalksDocumentOrderAndGetLevelCountsAncestors) {
  KQXMLTagPtr root = makeTag("r");
  KQXMLTagPtr a = addNewChild(root, "a", 0);
  KQXMLTagPtr a1 = addNewChild(a, "a1", 0);
  KQXMLTagPtr a11 = addNewChild(a1, "a11", 0);
  KQXMLTagPtr b = addNewChild(root, "b", 1);
  std::string order;
  for (KQXMLTagPtr t = root; !t.isNull(); t = t->GetNext()) {
    order += std::string(t->GetName()) + ",";
  }
  EXPECT_EQ("r,a,a1,a11,b,", order);
  EXPECT_EQ(0, root->GetLevel());
  EXPECT_EQ(3, a11->GetLevel());
}

// searchTag compares the tag name, the attribute name and the value without regard to case. It
// checks the starting tag, then its descendants in document order, and returns the first match. A
// null or empty value accepts any value, and a null attribute name matches on the tag name alone.
TEST(KQXMLTagTest, SearchTagMatchesNameAndAttributeIgnoringCase) {
  KQXMLTagPtr root = makeTag("root");
  KQXMLTagPtr first = addNewChild(root, "x", 0);
  KQXMLTagPtr deep = addNewChild(first, "tag", 0, 1);
  deep->SetAttributeValue("A", "One");
  KQXMLTagPtr later = addNewChild(root, "TAG", 1, 2);
  later->SetAttributeValue("a", "two");

  EXPECT_EQ(deep, root->searchTag("Tag", "A", nullptr));
  EXPECT_EQ(deep, root->searchTag("Tag", "A", ""));
  EXPECT_EQ(deep, root->searchTag("tag", nullptr, nullptr));
  // deep is skipped here because its value is "One", so the later tag matches "TWO" against "two".
  EXPECT_EQ(later, root->searchTag("tag", "a", "TWO"));
  EXPECT_TRUE(root->searchTag("tag", "b", nullptr).isNull());
  EXPECT_EQ(root, root->searchTag("ROOT", nullptr, nullptr));
  // The search stays below the tag it starts from.
  EXPECT_TRUE(first->searchTag("tag", "a", "two").isNull());

  EXPECT_STREQ("One", root->searchAttribute("TAG", "a", "zz"));
  EXPECT_STREQ("One", root->searchAttribute("tag", "a"));
  EXPECT_STREQ("zz", root->searchAttribute("none", "a", "zz"));
  // With no default, a missing attribute throws error code -10018, and the trace names the method
  // and its arguments.
  try {
    root->searchAttribute("none", "a");
    FAIL() << "no exception";
  } catch (const KQAttrNotFoundException& e) {
    EXPECT_EQ(-10018, e.getErrorCode());
    EXPECT_NE(std::string::npos, traceOf(e).find("KQXMLTag.searchAttribute(none,a)"));
  }
  // A null tag name or attribute name throws even when a default is supplied.
  EXPECT_THROW(root->searchAttribute(nullptr, "a", "d"), KQSDKInternalException);
  EXPECT_THROW(root->searchAttribute("t", nullptr, "d"), KQSDKInternalException);
}

// Setting an existing name replaces the value in place, so the count stays 2 and "n" keeps index
// 0. An index out of range reads as "", and name lookups ignore case.
TEST(KQXMLTagTest, AttributeReadsAndMisuse) {
  KQXMLTagPtr tag = makeTag("t");
  tag->SetAttributeValue("n", "42abc");
  tag->SetAttributeValue("m", "1");
  tag->SetAttributeValue("n", "43");
  EXPECT_EQ(2, tag->GetAttributeCount());
  EXPECT_STREQ("n", tag->GetAttributeName(0));
  EXPECT_STREQ("43", tag->GetAttributeValue(0));
  EXPECT_STREQ("", tag->GetAttributeValue(9));
  EXPECT_EQ(43, tag->GetAttributeLongValue("n"));
  EXPECT_EQ(43, tag->GetAttributeLongValueRaw("N", 0));
  // The cast selects the flag overload, since a bare 0 would also convert to a null const char*
  // default. With flag 0 a missing attribute gives null; with flag 1 it throws.
  EXPECT_EQ(nullptr, tag->GetAttributeValue("x", static_cast<unsigned char>(0)));
  EXPECT_STREQ("d", tag->GetAttributeValue("x", "d"));
  EXPECT_STREQ("d", tag->GetAttributeValueRaw("x", "d"));
  try {
    tag->GetAttributeLongValueRaw("x", 0);
    FAIL() << "no exception";
  } catch (const KQAttrNotFoundException& e) {
    // When no default is given, the trace shows the missing default as "-".
    EXPECT_NE(std::string::npos, traceOf(e).find("KQXMLTag.GetAttributeLongValueRaw(x,-)"));
  }
  try {
    tag->GetAttributeValue("x", static_cast<unsigned char>(1));
    FAIL() << "no exception";
  } catch (const KQAttrNotFoundException& e) {
    EXPECT_NE(std::string::npos, traceOf(e).find("KQXMLTag.GetAttributeValue(x)"));
  }
  EXPECT_THROW(tag->GetAttributeLongValue("x"), KQAttrNotFoundException);
  tag->removeAttribute("m");
  EXPECT_EQ(1, tag->GetAttributeCount());

  try {
    tag->SetAttributeValue("n", nullptr);
    FAIL() << "no exception";
  } catch (const KQSDKInternalException& e) {
    // For a null value, the message is the parameter name.
    EXPECT_EQ("pValue", messageOf(e));
  }
  EXPECT_THROW(tag->SetAttributeValue(nullptr, "v"), KQSDKInternalException);
  EXPECT_THROW(tag->removeAttribute(nullptr), KQSDKInternalException);
  EXPECT_THROW(tag->GetAttributeValue(nullptr, static_cast<unsigned char>(0)), KQSDKInternalException);
}

// The attribute list is made of flat name/value pairs, and the count is the number of strings, so
// 4 strings give 2 attributes. The parent is recorded without the tag being linked as a child.
TEST(KQXMLTagTest, AttributeListConstructor) {
  KQXMLTagPtr parent = makeTag("p");
  const char* list[] = {"a", "1", "b", "2"};
  KQXMLTagPtr tag(KQXMLTag::createKQXMLTag(parent, "t", list, 4, 1, 2));
  EXPECT_EQ(parent.get(), tag->GetParent());
  EXPECT_EQ(nullptr, parent->GetFirstChild());
  EXPECT_STREQ("2", tag->GetAttributeValue("b", static_cast<unsigned char>(1)));
  KQXMLTagPtr viaFactory(KQXML::createKQXMLTag(parent, "t", nullptr, 0, 1, 2));
  EXPECT_EQ(0, viaFactory->GetAttributeCount());

  struct Case {
    const char** list;
    short count;
    const char* condition;
  } cases[] = {{nullptr, 2, "(inNumAttribs == 0) || (inAttribs != NULL)"}, {list, 3, "(inNumAttribs % 2) == 0"}};
  for (const Case& c : cases) {
    try {
      KQXMLTagPtr bad(KQXMLTag::createKQXMLTag(parent, "t", c.list, c.count, 0, 0));
      FAIL() << "no exception";
    } catch (const KQSDKInternalException& e) {
      EXPECT_EQ(c.condition, messageOf(e));
    }
  }
}

namespace {

// Counts hook calls so the test can check that each creation went through a hook.
int sHookCalls = 0;

// Returning a non-null context, made from this and never dereferenced, lets the test tell
// hook-made tags from plain ones, which return null.
class ContextTag : public KQXMLTag {
public:
  ContextTag(const char* name, long long seqMajor, long long seqMinor) : KQXMLTag(name, seqMajor, seqMinor) {}
  const KQTagContext* getContext() const override { return reinterpret_cast<const KQTagContext*>(this); }
};

// There is one hook per createKQXMLTag overload. setCreateFunction picks which hook to install
// from the pointer type.
KQXMLTag* createCLL(const char* name, long long seqMajor, long long seqMinor) {
  ++sHookCalls;
  return new ContextTag(name, seqMajor, seqMinor);
}
// This hook ignores the UTF-16 name and always uses "utf16".
KQXMLTag* createSILL(const unsigned short*, unsigned int, long long seqMajor, long long seqMinor) {
  ++sHookCalls;
  return new ContextTag("utf16", seqMajor, seqMinor);
}
KQXMLTag* createTCLL(KQXMLTagPtr, const char* name, long long seqMajor, long long seqMinor) {
  ++sHookCalls;
  return new ContextTag(name, seqMajor, seqMinor);
}
KQXMLTag* createTCASLL(KQXMLTagPtr, const char* name, const char**, short, long long seqMajor, long long seqMinor) {
  ++sHookCalls;
  return new ContextTag(name, seqMajor, seqMinor);
}

}  // namespace

// Once the hooks are set, every creation overload, including the KQXML factory, goes through its
// hook, which gives 4 calls. The tags are released in the inner scope before the hooks are
// cleared. Each null is cast so the call picks one setCreateFunction overload.
TEST(KQXMLTagTest, CreateHooksDecideTheClass) {
  KQXMLTagPtr plain = makeTag("t");
  EXPECT_EQ(nullptr, plain->getContext());

  KQXMLTag::setCreateFunction(&createCLL);
  KQXMLTag::setCreateFunction(&createSILL);
  KQXMLTag::setCreateFunction(&createTCLL);
  KQXMLTag::setCreateFunction(&createTCASLL);
  sHookCalls = 0;
  const unsigned short name[] = {'u', 0};
  {
    KQXMLTagPtr made[] = {
        KQXMLTagPtr(KQXMLTag::createKQXMLTag("a", 1, 2)),
        KQXMLTagPtr(KQXMLTag::createKQXMLTag(name, 1, 1, 2)),
        KQXMLTagPtr(KQXMLTag::createKQXMLTag(plain, "b", 1, 2)),
        KQXMLTagPtr(KQXML::createKQXMLTag(plain, "c", nullptr, 0, 1, 2)),
    };
    for (KQXMLTagPtr& tag : made) {
      EXPECT_NE(nullptr, tag->getContext());
      EXPECT_EQ(1, tag->getSeqIDMajor());
    }
  }
  EXPECT_EQ(4, sHookCalls);
  KQXMLTag::setCreateFunction(static_cast<KQXMLTag::CreateTagFuncPtr_CLL>(nullptr));
  KQXMLTag::setCreateFunction(static_cast<KQXMLTag::CreateTagFuncPtr_SILL>(nullptr));
  KQXMLTag::setCreateFunction(static_cast<KQXMLTag::CreateTagFuncPtr_TCLL>(nullptr));
  KQXMLTag::setCreateFunction(static_cast<KQXMLTag::CreateTagFuncPtr_TCASLL>(nullptr));
  EXPECT_EQ(nullptr, makeTag("t")->getContext());
}

// operator-> on an empty handle throws with a system error of 0. GetCount reports how many handles
// share the tag.
TEST(KQXMLTagTest, HandlesCountAndEmptyHandlesThrow) {
  KQXMLTagPtr empty;
  try {
    empty->GetName();
    FAIL() << "no exception";
  } catch (const KQSDKInternalException& e) {
    EXPECT_EQ("null KQXMLTag pointer", messageOf(e));
    EXPECT_EQ(0, e.getSystemError());
  }
  KQXMLTagPtr a = makeTag("t");
  EXPECT_EQ(1, a->GetCount());
  {
    KQXMLTagPtr b = a;
    EXPECT_EQ(2, a->GetCount());
    // Assigning the same tag, or assigning a handle to itself, leaves the count at 2; assigning
    // nullptr drops it to 1.
    b = a;
    testsupport::assignToItself(b);
    EXPECT_EQ(2, a->GetCount());
    b = nullptr;
    EXPECT_EQ(1, a->GetCount());
  }
  KQXMLTag* raw = a.get();
  // Assigning the raw pointer of the tag the handle already holds keeps the count at 1.
  a = raw;
  EXPECT_EQ(1, a->GetCount());
}

// When the tag is shared, makeUnique gives the handle a copy holding the name, encoding flag,
// text, attributes, import GUID, copied flag and sequence ids. The copy has its own count of 1 and
// its own lock, so later edits on the handle leave the original unchanged.
TEST(KQXMLTagTest, MakeUniqueCopiesOnlyWhenShared) {
  KQXMLTagPtr root = makeTag("root");
  KQXMLTagPtr original = addNewChild(root, "a b", 4, 5);
  original->SetText("text", 1);
  original->SetAttributeValue("k", "v");
  original->SetImportGuid("guid");
  original->markAsCopiedTag();
  addNewChild(original, "child", 0);

  KQXMLTagPtr handle = original;
  handle.makeUnique();
  ASSERT_NE(original.get(), handle.get());
  EXPECT_EQ(1, handle->GetCount());
  handle->SetAttributeValue("k", "changed");
  handle->SetText("new", 1);
  EXPECT_STREQ("v", original->GetAttributeValue("k", static_cast<unsigned char>(1)));
  EXPECT_STREQ("text", original->GetText());
  EXPECT_STREQ("a b", handle->GetName());
  EXPECT_EQ(1, handle->isNameBase32());
  EXPECT_STREQ(original->GetStoredName(), handle->GetStoredName());
  EXPECT_STREQ("guid", handle->GetImportGuid());
  EXPECT_EQ(1, handle->isCopiedTag());
  EXPECT_EQ(4, handle->getSeqIDMajor());
  EXPECT_EQ(5, handle->getSeqIDMinor());
  // The copy shares children and parent with the original.
  EXPECT_EQ(original->GetFirstChild(), handle->GetFirstChild());
  EXPECT_EQ(root.get(), handle->GetParent());
  EXPECT_NE(original->GetLock(), handle->GetLock());

  // The count is now 1, so makeUnique leaves the tag in place.
  KQXMLTag* before = handle.get();
  handle.makeUnique();
  EXPECT_EQ(before, handle.get());
  // Releasing the copy leaves the shared children to the original.
  handle = nullptr;
  EXPECT_STREQ("child", original->GetFirstChild()->GetName());
}

// When the root is freed, children that still have handles get their parent pointer cleared, so
// their level drops to 0.
TEST(KQXMLTagTest, SurvivorsLoseBackPointersToFreedTags) {
  KQXMLTagPtr kept;
  KQXMLTagPtr keptSibling;
  {
    KQXMLTagPtr root = makeTag("r");
    kept = addNewChild(root, "a", 0);
    addNewChild(root, "b", 1);
    keptSibling = addNewChild(root, "c", 2);
  }
  EXPECT_EQ(nullptr, kept->GetParent());
  EXPECT_EQ(nullptr, keptSibling->GetParent());
  EXPECT_EQ(0, kept->GetLevel());
  // "b" had no handle of its own; it stays reachable through kept's next-sibling link, and its
  // parent is cleared as well.
  EXPECT_STREQ("b", kept->GetNextSibling()->GetName());
  EXPECT_EQ(nullptr, kept->GetNextSibling()->GetParent());
}

TEST(KQXMLTagTest, LongSiblingListsAreFreedWithoutRecursion) {
  const int kSiblings = 100000;
  KQXMLTagPtr root = makeTag("r");
  for (int i = 0; i < kSiblings; ++i) {
    // The major ids increase, so each child is appended at the tail.
    KQXMLTagPtr child = makeTag("c", i);
    root->addChild(child, 0);
  }
  // Making a handle from the raw pointer adds a reference, so the last child outlives the root.
  KQXMLTagPtr last(root->GetLastChild());
  last->SetAttributeValue("id", "last");
  // The search passes 99,999 siblings before reaching the tagged child.
  EXPECT_EQ(last, root->searchTag("c", "id", "last"));
  root = nullptr;
  // The predecessor was freed with the root, so the survivor's back link is cleared.
  EXPECT_EQ(nullptr, last->GetPrevSibling());
}
