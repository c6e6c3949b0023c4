/*
 * Parses a descriptor's XML-like text into a flat vector of elements in document order, so a
 * parent always comes before its children. Each element holds its name, its unescaped attributes
 * and the index of its parent. The Scanner makes one forward pass while keeping a stack of open
 * elements. A truncated start tag ends the pass without throwing, and every element recorded so
 * far is kept. The queries walk that vector: items are children of the description section,
 * top-level tags are children of the content root, and blob and data ids are read from the md5
 * attribute.
 */
#include "testcluster/StoredDescriptor.h"

#include <string_view>

#include "testcluster/TextValues.h"

namespace testcluster {

namespace {

const char kDescriptionSection[] = "vclipdescription";
const char kContentRoot[] = "vclipcontents";
const char kItemName[] = "name";
const char kItemValue[] = "value";
const char kBlobElement[] = "vclipblob";
const char kDataElement[] = "vclipdata";
const char kBlobIdAttribute[] = "md5";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Scans the text once, element by element; knows only what a descriptor
// holds (declarations, comments and character data are passed over).
class Scanner {
public:
  Scanner(std::string_view text, std::vector<StoredDescriptor::Element>& elements) : mText(text), mElements(elements) {}

  void run() {
    while (mAt < mText.size()) {
      const size_t open = mText.find('<', mAt);
      if (open == std::string_view::npos) return;
      mAt = open;
      // The specific openers are tested before the general "<!". Otherwise a comment or CDATA
      // section would end at its first '>' instead of its proper terminator.
      if (skipped("<?", "?>") || skipped("<!--", "-->") || skipped("<![CDATA[", "]]>") || skipped("<!", ">")) {
        continue;
      }
      if (mText.compare(mAt, 2, "</") == 0) {
        closeElement();
      } else if (!openElement()) {
        // A start tag cut off by the end of the text stops the whole scan.
        return;
      }
    }
  }

private:
  // Passes over a construct from `start` to `end`, to the end of the text
  // when it does not end.
  bool skipped(std::string_view start, std::string_view end) {
    if (mText.compare(mAt, start.size(), start) != 0) return false;
    const size_t found = mText.find(end, mAt + start.size());
    // An unterminated construct such as "<!-- x" moves mAt to the end, which ends run's loop.
    mAt = found == std::string_view::npos ? mText.size() : found + end.size();
    return true;
  }

  std::string_view name() {
    const size_t start = mAt;
    // Stops at a blank, '/', '>' or '='. After the '<' of "<a/>" it returns "a", and it returns an
    // empty name when the first character is one of these.
    while (mAt < mText.size() && !isBlank(mText[mAt]) && mText[mAt] != '/' && mText[mAt] != '>' && mText[mAt] != '=') {
      ++mAt;
    }
    return mText.substr(start, mAt - start);
  }

  void skipBlanks() {
    while (mAt < mText.size() && isBlank(mText[mAt])) ++mAt;
  }

  // An end tag closes the innermost open element of its name and those
  // inside it; one that closes none is passed over.
  void closeElement() {
    mAt += 2;
    const std::string_view closed = name();
    const size_t end = mText.find('>', mAt);
    mAt = end == std::string_view::npos ? mText.size() : end + 1;
    // Searches from the innermost element outward. With the open stack [root, a, b], "</a>" leaves
    // [root], which also closes b. A name that matches nothing leaves the stack as it was.
    for (size_t depth = mOpen.size(); depth-- > 0;) {
      if (mElements[mOpen[depth]].name == closed) {
        mOpen.resize(depth);
        return;
      }
    }
  }

  // False when the text ends inside the start tag: the element is dropped.
  bool openElement() {
    ++mAt;
    StoredDescriptor::Element element;
    element.name = std::string(name());
    if (!mOpen.empty()) element.parent = mOpen.back();
    for (;;) {
      skipBlanks();
      if (mAt >= mText.size()) return false;
      if (mText[mAt] == '>' || mText.compare(mAt, 2, "/>") == 0) break;
      const std::string attribute(name());
      skipBlanks();
      if (mAt >= mText.size() || mText[mAt] != '=') {
        // Without this step, an empty name followed by no '=' would leave mAt unchanged and the
        // loop would never end.
        if (attribute.empty()) ++mAt;  // a stray character
        continue;
      }
      ++mAt;
      skipBlanks();
      if (mAt >= mText.size()) return false;
      const char quote = mText[mAt];
      // An unquoted value is not taken. Scanning resumes at its first character, which is then
      // read as an attribute without '=' and dropped.
      if (quote != '"' && quote != '\'') continue;
      const size_t close = mText.find(quote, mAt + 1);
      if (close == std::string_view::npos) return false;
      element.attributes.emplace(attribute, xmlUnescaped(mText.substr(mAt + 1, close - mAt - 1)));
      mAt = close + 1;
    }
    // The break above guarantees that mAt is at '>' or at the '/' of "/>". A self-closing element
    // is recorded but never opened, so it can parent nothing.
    const bool empty = mText[mAt] == '/';
    mAt += empty ? 2 : 1;
    mElements.push_back(std::move(element));
    if (!empty) mOpen.push_back(mElements.size() - 1);
    return true;
  }

  std::string_view mText;
  std::vector<StoredDescriptor::Element>& mElements;
  std::vector<size_t> mOpen;  // indexes of the open elements, innermost last
  size_t mAt = 0;
};

}  // namespace

StoredDescriptor::StoredDescriptor(const std::string& bytes) { Scanner(bytes, mElements).run(); }

std::vector<const StoredDescriptor::Element*> StoredDescriptor::childrenOf(const std::string& parentName) const {
  std::vector<const Element*> children;
  for (const Element& element : mElements) {
    // Matches the parent by name, so the children of every element with that name are gathered.
    if (element.parent && mElements[*element.parent].name == parentName) children.push_back(&element);
  }
  return children;
}

std::optional<std::string> StoredDescriptor::item(const std::string& section, const std::string& name) const {
  for (const Element* element : childrenOf(kDescriptionSection)) {
    if (element->name != section) continue;
    const auto itemName = element->attributes.find(kItemName);
    if (itemName == element->attributes.end() || itemName->second != name) continue;
    const auto value = element->attributes.find(kItemValue);
    // The first matching item wins. An item with no value attribute gives an empty string, which
    // differs from nullopt for an item that is absent.
    return value == element->attributes.end() ? std::string() : value->second;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> StoredDescriptor::items(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Element* element : childrenOf(kDescriptionSection)) {
    if (element->name != section) continue;
    const auto name = element->attributes.find(kItemName);
    const auto value = element->attributes.find(kItemValue);
    out.emplace_back(name == element->attributes.end() ? std::string() : name->second,
                     value == element->attributes.end() ? std::string() : value->second);
  }
  return out;
}

std::optional<std::string> StoredDescriptor::standardItem(const std::string& name) const {
  return item(kStandardSection, name);
}

std::vector<StoredTag> StoredDescriptor::topLevelTags() const {
  std::vector<StoredTag> tags;
  // Lets a later blob or data element add to the count of the tag that is its direct parent.
  std::map<size_t, size_t> tagOfElement;  // element index -> index in tags
  for (size_t i = 0; i < mElements.size(); ++i) {
    const Element& element = mElements[i];
    if (!element.parent) continue;
    if (mElements[*element.parent].name == kContentRoot) {
      tagOfElement[i] = tags.size();
      tags.push_back(StoredTag{element.name, element.attributes, 0});
    } else if (element.name == kBlobElement || element.name == kDataElement) {
      const auto tag = tagOfElement.find(*element.parent);
      // Only direct children of a top-level tag are counted. Deeper blob or data elements are not.
      if (tag != tagOfElement.end()) ++tags[tag->second].blobChildren;
    }
  }
  return tags;
}

std::vector<std::string> StoredDescriptor::linkedBlobs() const {
  std::vector<std::string> blobs;
  // A parent comes before its children: one pass tells which elements lie
  // inside the content root.
  std::vector<bool> inContents(mElements.size(), false);
  for (size_t i = 0; i < mElements.size(); ++i) {
    const Element& element = mElements[i];
    if (!element.parent) continue;
    // For content root > tag > blob, the tag counts as inside because its parent is the root, and
    // the blob counts because the tag does. The root itself does not.
    inContents[i] = inContents[*element.parent] || mElements[*element.parent].name == kContentRoot;
    const auto id = element.attributes.find(kBlobIdAttribute);
    if (inContents[i] && element.name == kBlobElement && id != element.attributes.end()) blobs.push_back(id->second);
  }
  return blobs;
}

std::vector<std::string> StoredDescriptor::embeddedData() const {
  std::vector<std::string> ids;
  for (const Element& element : mElements) {
    const auto id = element.attributes.find(kBlobIdAttribute);
    // Unlike linkedBlobs, data elements are collected from anywhere in the document.
    if (element.name == kDataElement && id != element.attributes.end()) ids.push_back(id->second);
  }
  return ids;
}

}  // namespace testcluster
