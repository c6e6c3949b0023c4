/*
 * Builds a KQXMLTag tree from SAX events. startElement creates a tag, stores its attributes as
 * name/value pairs and pushes the tag on the open-tag stack. characters gathers UTF-8 text on the
 * innermost open tag, and endElement hands that text to the tag and pops it. The root given to the
 * constructor sits at the bottom of the stack and is never popped. ASCII text is narrowed in
 * place; other text goes through the UTF-16 to UTF-8 codec, and StCodecText frees its result.
 */
#include "GDFParserEventHandlers.h"

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <string>

#include "KQException.h"
#include "KQXMLCodec.h"
#include "KQXMLTag.h"
#include "ParseRefusal.h"
#include "kq_os.h"

namespace {

// Text that reaches the codecs in one piece; the parser reports text in
// chunks far below it.
const XMLSize_t kMaxConvertUnits = 1 << 24;
// Compared exactly, while the attribute's name is compared ignoring case.
const char kBase32Value[] = "base32";
const XMLCh kFirstNonASCII = 0x80;
const XMLCh kFirstPrintable = 0x20;

// Owns a text from the codecs.
class StCodecText {
public:
  explicit StCodecText(char* text) : mText(text) {}
  ~StCodecText() { kq_free(mText); }
  StCodecText(const StCodecText&) = delete;
  StCodecText& operator=(const StCodecText&) = delete;

private:
  char* mText;
};

// Used so that a surrogate pair is never split between two codec calls.
bool isHighSurrogate(XMLCh unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// A UTF-16 name against an ASCII one, ignoring ASCII case (the way the
// attribute map compares names).
bool nameEqualsIgnoringCase(const XMLCh* name, const char* ascii) {
  for (; *ascii != '\0'; ++name, ++ascii) {
    XMLCh a = *name;
    XMLCh b = static_cast<unsigned char>(*ascii);
    if (a >= 'A' && a <= 'Z') a = static_cast<XMLCh>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<XMLCh>(b - 'A' + 'a');
    if (a != b) return false;
  }
  // Equal only when name ends where ascii ends; a longer name does not match.
  return *name == 0;
}

bool valueEquals(const XMLCh* value, const char* ascii) {
  for (; *ascii != '\0'; ++value, ++ascii) {
    if (*value != static_cast<unsigned char>(*ascii)) return false;
  }
  return *value == 0;
}

const unsigned short* asUTF16(const XMLCh* text) { return reinterpret_cast<const unsigned short*>(text); }

// Characters that every codec mode passes unchanged as single bytes.
bool isPlainASCII(XMLCh unit) {
  return (unit >= kFirstPrintable && unit < kFirstNonASCII) || unit == '\t' || unit == '\n' || unit == '\r';
}

// Whether length units are all plain ASCII; the common case is tested
// without a branch per unit.
bool isPlainASCII(const XMLCh* text, XMLSize_t length) {
  XMLCh high = 0;
  XMLSize_t controls = 0;
  for (XMLSize_t i = 0; i < length; ++i) {
    // Any unit from 0x80 up leaves bits in high: 0x00E9 & ~0x7F is 0x0080, so the text is not
    // plain.
    high |= static_cast<XMLCh>(text[i] & ~(kFirstNonASCII - 1));
    // Counts units below 0x20; only when there are some does the second pass check them, so a text
    // holding a tab takes that pass and still passes.
    controls += text[i] < kFirstPrintable;
  }
  if (high != 0) return false;
  for (XMLSize_t i = 0; controls > 0 && i < length; ++i) {
    if (!isPlainASCII(text[i])) return false;
  }
  return true;
}

}  // namespace

// Most descriptor text is ASCII, which every codec mode passes unchanged:
// it is narrowed here instead of allocating a converted copy per string.
void GDFParserEventHandlers::appendAttributeText(const XMLCh* text, unsigned char allowInvalid,
                                                 std::vector<char>& out) {
  const XMLSize_t length = std::char_traits<XMLCh>::length(text);
  // A plain text is copied with length + 1 units, so its terminating NUL comes along as the
  // separator putPairs needs.
  if (isPlainASCII(text, length)) {
    // Each unit converts to the byte of the same value.
    out.insert(out.end(), text, text + length + 1);
    return;
  }
  char* converted = KQConvertUTF16ToUTF8(asUTF16(text), -1, 1, allowInvalid);
  // Frees the converted text even when the insert below throws.
  StCodecText owner(converted);
  out.insert(out.end(), converted, converted + kq_strlen(converted) + 1);
}

void GDFParserEventHandlers::appendUTF8(const XMLCh* text, XMLSize_t length, std::string& out) {
  if (isPlainASCII(text, length)) {
    const size_t start = out.size();
    out.resize(start + length);
    for (XMLSize_t i = 0; i < length; ++i) out[start + i] = static_cast<char>(text[i]);
    return;
  }
  XMLSize_t done = 0;
  while (done < length) {
    XMLSize_t piece = length - done;
    // Example: 2^24 + 5 units go as one piece of 2^24 units (one fewer if it ends on a high
    // surrogate) and then the rest, so the int length below cannot overflow.
    if (piece > kMaxConvertUnits) {
      piece = kMaxConvertUnits;
      if (isHighSurrogate(text[done + piece - 1])) --piece;
    }
    char* converted = KQConvertUTF16ToUTF8(asUTF16(text + done), static_cast<int>(piece), 0, 0);
    StCodecText owner(converted);
    out += converted;
    done += piece;
  }
}

GDFParserEventHandlers::GDFParserEventHandlers(KQXMLTagPtr* root, unsigned char allowInvalidCharacters)
    : mRoot(root),
      mLastCreated(*root),
      mEndOfDocument(false),
      mElementStarted(false),
      mError(false),
      mFatalError(false),
      mAllowInvalidCharacters(allowInvalidCharacters) {
  mFatalMessage[0] = '\0';
  // The root is the first open tag, so text outside any element is gathered on the root and
  // top-level elements go under it.
  mOpenTags.push_back(OpenTag{*mRoot, std::string()});
}

GDFParserEventHandlers::~GDFParserEventHandlers() {}

void GDFParserEventHandlers::startElement(const XMLCh* const name, xercesc::AttributeList& attributes) {
  // The root (the pseudo-root) is the first open tag, so the new element's
  // level is the number of open tags.
  if (mOpenTags.size() > static_cast<size_t>(KQXMLTag::kMaxDepth)) {
    // With only the root open the size is 1 and the new element is at level 1; the refusal comes
    // when the new level would be above kMaxDepth.
    throw ParseRefusal{"elements nested too deeply"};
  }
  mElementStarted = true;
  KQXMLTagPtr tag = KQXMLTag::createKQXMLTag(asUTF16(name), 0, -1, 0);
  // A name-encoding attribute whose value is base32 marks the stored name as base32 text; that
  // attribute itself is not stored.
  if (loadAttributes(tag, attributes)) tag->setNameIsBase32(1);
  mOpenTags.back().tag->addChild(tag, 0);
  mLastCreated = tag;
  mOpenTags.push_back(OpenTag{tag, std::string()});
}

bool GDFParserEventHandlers::loadAttributes(KQXMLTagPtr& tag, xercesc::AttributeList& attributes) {
  const XMLSize_t count = attributes.getLength();
  if (count == 0) return false;
  mAttributePairs.clear();
  int pairCount = 0;
  bool encodingSeen = false;
  bool nameIsBase32 = false;
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh* name = attributes.getName(i);
    const XMLCh* value = attributes.getValue(i);
    // Only the first name-encoding attribute is looked at; one with another value, and any later
    // one, is stored like other attributes.
    if (!encodingSeen && nameEqualsIgnoringCase(name, KQXMLTag::sNameEncodingAttrib)) {
      encodingSeen = true;
      if (valueEquals(value, kBase32Value)) {
        nameIsBase32 = true;
        continue;
      }
    }
    const size_t pairStart = mAttributePairs.size();
    // If the value fails, pairStart takes its already appended name back out, so the buffer holds
    // only whole pairs and pairCount matches them.
    try {
      appendAttributeText(name, mAllowInvalidCharacters, mAttributePairs);
      appendAttributeText(value, mAllowInvalidCharacters, mAttributePairs);
      ++pairCount;
    } catch (const KQInvalidXMLException&) {
      // An attribute whose text cannot be stored is left out.
      mAttributePairs.resize(pairStart);
    }
  }
  tag->putPairs(mAttributePairs.data(), mAttributePairs.size(), pairCount);
  return nameIsBase32;
}

void GDFParserEventHandlers::characters(const XMLCh* const chars, const XMLSize_t length) {
  std::string& pending = mOpenTags.back().pendingText;
  const size_t before = pending.size();
  try {
    // If conversion throws, pending is cut back to where it was before this chunk, so text from
    // earlier chunks stays.
    appendUTF8(chars, length, pending);
  } catch (const KQException&) {
    // Text that cannot be converted is dropped; the parse goes on.
    pending.resize(before);
  }
}

void GDFParserEventHandlers::endElement(const XMLCh* const) {
  OpenTag& open = mOpenTags.back();
  // The text is given to the tag before the tag is marked fully loaded.
  flushText(open);
  open.tag->setTagFullyLoaded();
  // The root is never popped, so back() stays valid even for an end with no matching start.
  if (mOpenTags.size() > 1) mOpenTags.pop_back();
}

void GDFParserEventHandlers::flushText() {
  for (OpenTag& open : mOpenTags) flushText(open);
}

void GDFParserEventHandlers::flushText(OpenTag& open) {
  if (open.pendingText.empty()) return;
  try {
    open.tag->SetText(open.pendingText.c_str(), 0);
  } catch (const KQException&) {
    // Text that cannot be stored is dropped; the parse goes on.
  }
  // Cleared even when SetText threw, so the same text is not tried again.
  open.pendingText.clear();
}

void GDFParserEventHandlers::endDocument() { mEndOfDocument = true; }

// Only the error state is reset; the tree and the open tags are kept.
void GDFParserEventHandlers::resetDocument() { resetErrors(); }

void GDFParserEventHandlers::warning(const xercesc::SAXParseException&) { mError = true; }

void GDFParserEventHandlers::error(const xercesc::SAXParseException&) { mError = true; }

void GDFParserEventHandlers::fatalError(const xercesc::SAXParseException& failure) {
  // Only the first fatal error's text is kept; later ones only set the flag.
  if (!mFatalError) {
    char* text = nullptr;
    try {
      // If the message cannot be converted, "XML error" is written in its place.
      text = KQConvertUTF16ToUTF8(asUTF16(failure.getMessage()), -1, 0, 1);
    } catch (const KQException&) {
      text = nullptr;
    }
    kq_snprintf(mFatalMessage, sizeof(mFatalMessage), "line %llu, column %llu: %s",
                static_cast<unsigned long long>(failure.getLineNumber()),
                static_cast<unsigned long long>(failure.getColumnNumber()), text != nullptr ? text : "XML error");
    kq_free(text);
  }
  mFatalError = true;
}

void GDFParserEventHandlers::resetErrors() {
  mError = false;
  mFatalError = false;
  mFatalMessage[0] = '\0';
}

void GDFParserEventHandlers::noteFatalError(const char* text) {
  if (!mFatalError) kq_snprintf(mFatalMessage, sizeof(mFatalMessage), "%s", text);
  mFatalError = true;
}

void GDFParserEventHandlers::noteFatalError(const XMLCh* text) {
  if (!mFatalError) {
    char* converted = nullptr;
    try {
      // A null or unconvertible text is noted as "XML parser failure".
      converted = text != nullptr ? KQConvertUTF16ToUTF8(asUTF16(text), -1, 0, 1) : nullptr;
    } catch (const KQException&) {
      converted = nullptr;
    }
    noteFatalError(converted != nullptr ? converted : "XML parser failure");
    kq_free(converted);
  }
  mFatalError = true;
}

bool GDFParserEventHandlers::takeElementStarted() {
  const bool started = mElementStarted;
  mElementStarted = false;
  return started;
}
