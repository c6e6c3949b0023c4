/*
 * KQXMLTag is a node of a reference-counted tree: KQXMLTagPtr links hold the first child and the
 * next sibling, while parent, last child and previous sibling are raw back pointers. Names that
 * KQValidUTF8ForName accepts are stored as given; any other name, the empty one included, is
 * stored base32-encoded and decoded lazily into mDecodedName. addChild() keeps children ordered by
 * major sequence ID and rewrites the offsets of segment tags. Release, search and copying walk the
 * tree with queues, stacks or loops rather than recursion. Creation can be redirected process-wide
 * through the hooks set by setCreateFunction().
 */
#include "KQXMLTag.h"

#include <climits>
#include <vector>

#include "KQBase32.h"
#include "KQException.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQStringConversion.h"
#include "KQXMLCodec.h"
#include "kqos.h"

const char* const KQXMLTag::sNameEncodingAttrib = "KQXMLTag_name_encoding";
const char* const KQXMLTag::sNameEncodingAttribValueBase32 = "base32";

namespace {

// Null means the plain constructor; a hook applies to every later creation through its overload.
KQXMLTag::CreateTagFuncPtr_CLL sCreateTagFuncPtr_CLL = nullptr;
KQXMLTag::CreateTagFuncPtr_SILL sCreateTagFuncPtr_SILL = nullptr;
KQXMLTag::CreateTagFuncPtr_TCLL sCreateTagFuncPtr_TCLL = nullptr;
KQXMLTag::CreateTagFuncPtr_TCASLL sCreateTagFuncPtr_TCASLL = nullptr;

// Children whose "offset"/"size" attributes lay out consecutive data segments.
const char kBlobTagName[] = "vclipblob";
const char kDataTagName[] = "vclipdata";
// Any child whose name starts like this marks its parent as carrying blob data.
const char kBlobDataPrefix[] = "vclip";
const char kSizeAttribute[] = "size";
const char kOffsetAttribute[] = "offset";
// Room for the decimal text of any long long.
const int kLongLongTextSize = 24;
const int kZeroTerminated = -1;
// Room for the names that the UTF-16 constructor narrows on the stack.
const size_t kShortNameSize = 64;
// UTF-16 units below this are ASCII and narrow to one byte unchanged.
const unsigned short kFirstNonASCIINameUnit = 0x80;

// Throws a KQOutOfMemException with text in its trace; never returns.
[[noreturn]] void throwOutOfMemory(const char* text) {
  KQOutOfMemException failure(0);
  failure.addTrace("KQXMLTag.SetText(%s)", text);
  throw failure;
}

// Element names are short and nearly always ASCII, which the codec passes
// unchanged: such a name is narrowed into out (NUL included) instead of into a
// converted copy. False, out undefined, for any other name.
bool narrowShortASCII(const unsigned short* name, char (&out)[kShortNameSize]) {
  // For "vclip" the units v,c,l,i,p,0 are copied and the NUL lands at index 5, giving true; a name
  // without a terminator in its first 64 units gives false and goes to the converter.
  for (size_t i = 0; i < kShortNameSize; ++i) {
    if (name[i] >= kFirstNonASCIINameUnit) {
      return false;
    }
    out[i] = static_cast<char>(name[i]);
    if (name[i] == 0) {
      return true;
    }
  }
  return false;
}

bool isSegmentTag(const char* name) { return kq_strcmp(name, kBlobTagName) == 0 || kq_strcmp(name, kDataTagName) == 0; }

// Offsets come from documents read from outside: the running sum wraps
// instead of overflowing.
long long wrappingAdd(long long a, long long b) {
  // Unsigned addition wraps modulo 2^64, so LLONG_MAX + 1 becomes LLONG_MIN instead of
  // overflowing.
  return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
}

}  // namespace

// ---- construction and release ------------------------------------------------

KQXMLTag::KQXMLTag(const char* name, long long seqMajor, long long seqMinor) {
  // Raw fields are set before SetName can throw, so releaseOwned() only ever sees null or owned
  // pointers.
  initTag(seqMajor, seqMinor);
  try {
    SetName(name);
  } catch (...) {
    // A constructor that throws never runs the destructor, so owned strings are freed here.
    releaseOwned();
    throw;
  }
}

// The length is not used; the name is read up to its zero unit.
KQXMLTag::KQXMLTag(const unsigned short* name, unsigned int /*length*/, long long seqMajor, long long seqMinor) {
  initTag(seqMajor, seqMinor);
  char shortName[kShortNameSize];
  char* utf8 = nullptr;
  try {
    if (name == nullptr) {
      SetName(nullptr);
    } else if (narrowShortASCII(name, shortName)) {
      SetName(shortName);
    } else {
      utf8 = KQConvertUTF16ToUTF8(name, kZeroTerminated, 0, 0);
      SetName(utf8);
    }
  } catch (...) {
    kq_free(utf8);
    releaseOwned();
    throw;
  }
  kq_free(utf8);
}

KQXMLTag::KQXMLTag(KQXMLTagPtr parent, const char* name, long long seqMajor, long long seqMinor) {
  initTag(seqMajor, seqMinor);
  // Only the back pointer is set; the tag is not in the parent's child list until something links
  // it there.
  mParent = parent.get();
  try {
    SetName(name);
  } catch (...) {
    releaseOwned();
    throw;
  }
}

KQXMLTag::KQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count, long long seqMajor,
                   long long seqMinor) {
  // Both checks run before initTag, so a failure there leaves nothing to free; count must be zero
  // or even.
  if (!((count == 0) || (attributes != nullptr))) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inNumAttribs == 0) || (inAttribs != NULL)");
  }
  if (!((count % 2) == 0)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inNumAttribs % 2) == 0");
  }
  initTag(seqMajor, seqMinor);
  mParent = parent.get();
  try {
    SetName(name);
    if (count > 0) {
      mAttributes.putList(attributes, count);
    }
  } catch (...) {
    releaseOwned();
    throw;
  }
}

// Sets every raw field; the counted links and mAttributes are not touched here.
void KQXMLTag::initTag(long long seqMajor, long long seqMinor) {
  mName = nullptr;
  mText = nullptr;
  mParent = nullptr;
  mLastChild = nullptr;
  mPrevSibling = nullptr;
  mCopied = 0;
  mSeqIDMajor = seqMajor;
  mSeqIDMinor = seqMinor;
  mFullyLoaded = 0;
  mHasBlobData = 0;
  mNameIsBase32 = 0;
  mDecodedName = nullptr;
  mImportGuid[0] = '\0';
}

// Pointers are nulled after freeing, so a second call frees nothing twice.
void KQXMLTag::releaseOwned() {
  kq_free(mName);
  kq_free(mText);
  kq_free(mDecodedName);
  mName = nullptr;
  mText = nullptr;
  mDecodedName = nullptr;
}

KQXMLTag::~KQXMLTag() {
  releaseOwned();
  releaseLinks();
}

// A tag that only `owner` keeps alive is queued (threaded through mParent)
// instead of being released on the spot, so that freeing a deep or long tree
// never nests destructors. Tags that others still hold lose their back
// pointers to owner, which is about to go.
void KQXMLTag::takeLink(KQXMLTag* owner, KQXMLTagPtr& link, bool isFirstChild, KQXMLTag*& queue) {
  KQXMLTag* tag = link.mTag;
  if (tag == nullptr) {
    return;
  }
  // The link is emptied before the count drops, so the tag is no longer reachable from owner.
  link.mTag = nullptr;
  if (tag->decCount() > 0) {
    // A held first child and every following sibling that still names owner as parent lose that
    // pointer; the walk stops at the first sibling with another parent.
    if (isFirstChild) {
      for (KQXMLTag* sibling = tag; sibling != nullptr && sibling->mParent == owner;
           sibling = sibling->mNextSibling.mTag) {
        sibling->mParent = nullptr;
      }
    } else if (tag->mPrevSibling == owner) {
      tag->mPrevSibling = nullptr;
    }
    return;
  }
  // A tag on the queue has no holders left. Its mParent becomes the queue's next pointer, since
  // its parent is going away anyway.
  tag->SetCount(0);
  tag->mParent = queue;
  queue = tag;
}

void KQXMLTag::releaseLinks() {
  KQXMLTag* queue = nullptr;
  takeLink(this, mNextSibling, false, queue);
  takeLink(this, mFirstChild, true, queue);
  // Each queued tag hands over its own links before it is deleted, so its destructor finds empty
  // links and nests nothing; a chain of thousands of siblings is freed in this one loop.
  while (queue != nullptr) {
    KQXMLTag* tag = queue;
    queue = tag->mParent;
    // Cleared so the tag's destructor does not take the queue link for a parent.
    tag->mParent = nullptr;
    takeLink(tag, tag->mNextSibling, false, queue);
    takeLink(tag, tag->mFirstChild, true, queue);
    delete tag;
  }
}

// Null here, so copyUnlinked() builds copies with the plain constructor.
const KQTagContext* KQXMLTag::getContext() const { return nullptr; }

// ---- creation hooks ----------------------------------------------------------

KQXMLTag* KQXMLTag::createKQXMLTag(const char* name, long long seqMajor, long long seqMinor) {
  // A registered hook replaces the constructor entirely; the same holds for the three overloads
  // below.
  if (sCreateTagFuncPtr_CLL != nullptr) {
    return sCreateTagFuncPtr_CLL(name, seqMajor, seqMinor);
  }
  return new KQXMLTag(name, seqMajor, seqMinor);
}

KQXMLTag* KQXMLTag::createKQXMLTag(const unsigned short* name, unsigned int length, long long seqMajor,
                                   long long seqMinor) {
  if (sCreateTagFuncPtr_SILL != nullptr) {
    return sCreateTagFuncPtr_SILL(name, length, seqMajor, seqMinor);
  }
  return new KQXMLTag(name, length, seqMajor, seqMinor);
}

KQXMLTag* KQXMLTag::createKQXMLTag(KQXMLTagPtr parent, const char* name, long long seqMajor, long long seqMinor) {
  if (sCreateTagFuncPtr_TCLL != nullptr) {
    return sCreateTagFuncPtr_TCLL(parent, name, seqMajor, seqMinor);
  }
  return new KQXMLTag(parent, name, seqMajor, seqMinor);
}

KQXMLTag* KQXMLTag::createKQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                   long long seqMajor, long long seqMinor) {
  if (sCreateTagFuncPtr_TCASLL != nullptr) {
    return sCreateTagFuncPtr_TCASLL(parent, name, attributes, count, seqMajor, seqMinor);
  }
  return new KQXMLTag(parent, name, attributes, count, seqMajor, seqMinor);
}

void KQXMLTag::setCreateFunction(CreateTagFuncPtr_CLL hook) { sCreateTagFuncPtr_CLL = hook; }
void KQXMLTag::setCreateFunction(CreateTagFuncPtr_SILL hook) { sCreateTagFuncPtr_SILL = hook; }
void KQXMLTag::setCreateFunction(CreateTagFuncPtr_TCLL hook) { sCreateTagFuncPtr_TCLL = hook; }
void KQXMLTag::setCreateFunction(CreateTagFuncPtr_TCASLL hook) { sCreateTagFuncPtr_TCASLL = hook; }

// ---- name, text, import GUID ---------------------------------------------------

void KQXMLTag::SetName(const char* name) {
  // A missing name is stored like the empty name (which is not a valid XML
  // name, so it travels encoded).
  const char* source = name != nullptr ? name : "";
  char* stored = nullptr;
  unsigned char isBase32 = 0;
  int length = static_cast<int>(kq_strlen(source));
  // Only a non-empty name that KQValidUTF8ForName accepts is kept as text; anything else,
  // including an empty or null name, is stored encoded with the flag set.
  if (length > 0 && KQValidUTF8ForName(source, length)) {
    stored = kq_strdup(source);
    if (stored == nullptr) {
      throwOutOfMemory(source);
    }
  } else {
    stored = KQBase32::encode(source, length);
    isBase32 = 1;
  }
  // The old name is freed only once the new one exists, so a throw leaves the tag unchanged.
  kq_free(mName);
  mName = stored;
  mNameIsBase32 = isBase32;
  // The cached decoded name belongs to the old name.
  kq_free(mDecodedName);
  mDecodedName = nullptr;
}

const char* KQXMLTag::GetName() {
  if (!mNameIsBase32) {
    return mName;
  }
  // Decoded on the first request and cached until the name or its flag changes.
  if (mDecodedName == nullptr) {
    mDecodedName = KQBase32::decode(mName);
  }
  return mDecodedName;
}

// Changes only how the stored text is read; the text is not re-encoded.
void KQXMLTag::setNameIsBase32(unsigned char isBase32) {
  mNameIsBase32 = isBase32 ? 1 : 0;
  kq_free(mDecodedName);
  mDecodedName = nullptr;
}

void KQXMLTag::SetText(const char* text, unsigned char replace) {
  // With replace, or with no text yet, text replaces the old one, and a null text with replace
  // clears it; otherwise text is appended: "ab" plus "cd" gives "abcd".
  if (mText == nullptr || replace) {
    if (text == nullptr) {
      if (replace) {
        kq_free(mText);
        mText = nullptr;
      }
      return;
    }
    // The copy is made before the old text is freed, so a failed copy keeps the old text.
    char* copy = kq_strdup(text);
    if (copy == nullptr) {
      throwOutOfMemory(text);
    }
    kq_free(mText);
    mText = copy;
    return;
  }
  if (text == nullptr) {
    return;
  }
  size_t oldLength = kq_strlen(mText);
  size_t addLength = kq_strlen(text);
  char* joined = static_cast<char*>(kq_realloc(mText, oldLength + addLength + 1));
  if (joined == nullptr) {
    throwOutOfMemory(text);
  }
  // addLength + 1 copies the terminator too.
  kq_memcpy(joined + oldLength, text, addLength + 1);
  mText = joined;
}

void KQXMLTag::SetImportGuid(const char* guid) {
  if (guid == nullptr) {
    mImportGuid[0] = '\0';
    return;
  }
  // Longer GUIDs are cut at kImportGuidLength bytes, and the terminator is written explicitly
  // because strncpy leaves it out when it cuts.
  kq_strncpy(mImportGuid, guid, kImportGuidLength);
  mImportGuid[kImportGuidLength] = '\0';
}

// ---- tree ------------------------------------------------------------------------

long long KQXMLTag::addChild(KQXMLTagPtr& child, long long size) {
  // For a segment tag the result is its offset, the predecessor's offset plus size; for other tags
  // and for a first child it is 0.
  KQXMLTag* tag = child.get();
  if (tag == nullptr) {
    return 0;
  }
  long long result = 0;
  if (mFirstChild.isNull()) {
    tag->mParent = this;
    tag->mPrevSibling = nullptr;
    tag->mNextSibling = nullptr;
    mFirstChild = child;
    mLastChild = tag;
  } else {
    KQXMLTag* predecessor = mLastChild;
    // Walks back past children with a larger major sequence ID, so a tag with an equal ID goes
    // after the ones already there.
    while (predecessor != nullptr && predecessor->mSeqIDMajor > tag->mSeqIDMajor) {
      predecessor = predecessor->mPrevSibling;
    }
    if (predecessor != nullptr) {
      insertTag(child, predecessor, nullptr, this);
    } else {
      // Smaller than every child: the tag goes in front and becomes the first child.
      insertTag(child, nullptr, mFirstChild.get(), this);
      mFirstChild = child;
    }
    if (isSegmentTag(tag->mName)) {
      bool renumber = true;
      // A segment put in front has offset 0 and still renumbers the siblings after it.
      if (predecessor != nullptr) {
        try {
          long long predecessorSize = predecessor->GetAttributeLongValueRaw(kSizeAttribute, 0);
          long long predecessorOffset = predecessor->GetAttributeLongValueRaw(kOffsetAttribute, 0);
          result = wrappingAdd(predecessorSize, predecessorOffset);
        } catch (KQAttrNotFoundException&) {
          result = 0;
          renumber = false;
        }
      }
      if (renumber) {
        // Followers start at result + size: predecessor offset 100 and size 50 with size 30 gives
        // result 150 and offset 180 for the next sibling. The new tag's own offset is not written;
        // the caller gets it as the return value.
        renumberOffsets(tag->mNextSibling.get(), wrappingAdd(result, size));
      }
    }
  }
  // Checked for every child, the first one included, on its first five stored bytes.
  if (kq_strncmp(tag->mName, kBlobDataPrefix, sizeof(kBlobDataPrefix) - 1) == 0) {
    mHasBlobData = 1;
  }
  return result;
}

void KQXMLTag::renumberOffsets(KQXMLTag* from, long long running) {
  char text[kLongLongTextSize];
  // Each sibling after from gets the running offset, whatever its name, and adds its size; the
  // walk ends after the first sibling without a size.
  for (KQXMLTag* sibling = from; sibling != nullptr; sibling = sibling->mNextSibling.get()) {
    sibling->SetAttributeValue(kOffsetAttribute, kq_lltoa(running, text));
    try {
      running = wrappingAdd(running, sibling->GetAttributeLongValueRaw(kSizeAttribute, 0));
    } catch (KQAttrNotFoundException&) {
      return;
    }
  }
}

void KQXMLTag::insertTag(KQXMLTagPtr& child, KQXMLTag* after, KQXMLTag* before, KQXMLTag* parent) {
  KQXMLTag* tag = child.get();
  if (tag == nullptr) {
    return;
  }
  tag->mParent = parent;
  if (after != nullptr) {
    // The follower is linked to tag before after's link is overwritten, so it stays held
    // throughout.
    tag->mNextSibling = after->mNextSibling;
    if (!tag->mNextSibling.isNull()) {
      tag->mNextSibling->mPrevSibling = tag;
    }
    after->mNextSibling = child;
    tag->mPrevSibling = after;
    if (tag->mNextSibling.isNull() && parent != nullptr) {
      parent->mLastChild = tag;
    }
  } else if (before != nullptr) {
    tag->mPrevSibling = nullptr;
    tag->mNextSibling = before;
    before->mPrevSibling = tag;
  } else {
    tag->mPrevSibling = nullptr;
    tag->mNextSibling = nullptr;
    if (parent != nullptr) {
      parent->mLastChild = tag;
    }
  }
}

// A matching mParent alone is not enough: a tag built with a parent but never added has one. The
// list itself must link to it.
bool KQXMLTag::isLinkedChild(const KQXMLTag* tag) const {
  if (tag == nullptr || tag->mParent != this) {
    return false;
  }
  if (tag->mPrevSibling == nullptr) {
    return mFirstChild.get() == tag;
  }
  return tag->mPrevSibling->mNextSibling.get() == tag;
}

// Tag must be a linked child of this. Its own parent and sibling links are left as they are.
void KQXMLTag::unlinkChild(KQXMLTag* tag) {
  // Keeps the neighbour alive while the links move.
  KQXMLTagPtr next = tag->mNextSibling;
  KQXMLTag* previous = tag->mPrevSibling;
  if (!next.isNull()) {
    next->mPrevSibling = previous;
  } else {
    mLastChild = previous;
  }
  if (previous != nullptr) {
    previous->mNextSibling = next;
  } else {
    mFirstChild = next;
  }
}

void KQXMLTag::deleteChild(KQXMLTagPtr& child) {
  // A tag that is not in this tag's child list (never added, or already
  // removed) leaves the list untouched.
  if (isLinkedChild(child.get())) {
    unlinkChild(child.get());
  }
  // Drops the caller's handle; the tag goes when no other handle holds it.
  child = nullptr;
}

int KQXMLTag::SetParent(KQXMLTagPtr newParent) {
  // Leaving the old list may drop the last link on this tag.
  KQXMLTagPtr self(this);
  if (mParent != nullptr && mParent->isLinkedChild(this)) {
    mParent->unlinkChild(this);
  }
  // Only the old list is changed; the tag is not added to newParent's children. The result is
  // always 0.
  mParent = newParent.get();
  return 0;
}

short KQXMLTag::GetLevel() const {
  // A tag with no parent is at level 0; deeper chains stop counting at SHRT_MAX.
  int level = 0;
  for (const KQXMLTag* ancestor = mParent; ancestor != nullptr; ancestor = ancestor->mParent) {
    if (level == SHRT_MAX) {
      break;
    }
    ++level;
  }
  return static_cast<short>(level);
}

KQXMLTagPtr KQXMLTag::GetNext() {
  if (!mFirstChild.isNull()) {
    return mFirstChild;
  }
  // No first child: the nearest next sibling of this tag or of any ancestor, which may lie outside
  // this tag's subtree; after the last tag of the tree the result is null.
  for (KQXMLTag* tag = this; tag != nullptr; tag = tag->mParent) {
    if (!tag->mNextSibling.isNull()) {
      return tag->mNextSibling;
    }
  }
  return KQXMLTagPtr();
}

bool KQXMLTag::matches(const char* name, const char* attrName, const char* attrValue) const {
  // The name is compared case-insensitively with the stored name, which for base32 names is the
  // encoded text.
  if (kq_strcasecmp(mName, name) != 0) {
    return false;
  }
  if (attrName == nullptr) {
    return true;
  }
  const char* value = mAttributes.getValue(attrName);
  if (value == nullptr) {
    return false;
  }
  // A null or empty attrValue only requires the attribute to exist.
  return attrValue == nullptr || attrValue[0] == '\0' || kq_strcasecmp(attrValue, value) == 0;
}

KQXMLTagPtr KQXMLTag::searchTag(const char* name, const char* attrName, const char* attrValue) {
  if (name == nullptr) {
    return KQXMLTagPtr();
  }
  // Tags still to visit, next one on top; at most one pending sibling per
  // level, so the stack grows with depth and lives on the heap.
  std::vector<KQXMLTag*> pending;
  // Pre-order from this tag: the child is pushed after the sibling and so popped first, and this
  // tag's own siblings are never pushed. For A with children B (holding C) and D the order is A,
  // B, C, D.
  pending.push_back(this);
  while (!pending.empty()) {
    KQXMLTag* tag = pending.back();
    pending.pop_back();
    if (tag->matches(name, attrName, attrValue)) {
      return KQXMLTagPtr(tag);
    }
    if (tag != this && !tag->mNextSibling.isNull()) {
      pending.push_back(tag->mNextSibling.get());
    }
    if (!tag->mFirstChild.isNull()) {
      pending.push_back(tag->mFirstChild.get());
    }
  }
  return KQXMLTagPtr();
}

const char* KQXMLTag::searchAttribute(const char* tagName, const char* attrName) {
  const char* value = searchAttribute(tagName, attrName, nullptr);
  if (value == nullptr) {
    KQAttrNotFoundException failure(0);
    failure.addTrace("KQXMLTag.searchAttribute(%s,%s)", tagName, attrName);
    throw failure;
  }
  return value;
}

// Returns the attribute of the first tag in search order that has it; a missing tag or attribute
// gives defaultValue.
const char* KQXMLTag::searchAttribute(const char* tagName, const char* attrName, const char* defaultValue) {
  if (tagName == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inTagName");
  }
  if (attrName == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "attributeName");
  }
  KQXMLTagPtr found = searchTag(tagName, attrName, nullptr);
  if (found.isNull()) {
    return defaultValue;
  }
  return found->mAttributes.getValue(attrName);
}

// ---- attributes ------------------------------------------------------------------

const char* KQXMLTag::GetAttributeValue(const char* name, unsigned char throwIfMissing) {
  if (name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pName");
  }
  const char* value = mAttributes.getValue(name);
  // Without throwIfMissing a missing attribute gives null.
  if (value == nullptr && throwIfMissing) {
    KQAttrNotFoundException failure(0);
    failure.addTrace("KQXMLTag.GetAttributeValue(%s)", name);
    throw failure;
  }
  return value;
}

const char* KQXMLTag::GetAttributeValue(const char* name, const char* defaultValue) {
  const char* value = GetAttributeValue(name, static_cast<unsigned char>(0));
  return value != nullptr ? value : defaultValue;
}

const char* KQXMLTag::GetAttributeValueRaw(const char* name, const char* defaultValue) {
  return GetAttributeValue(name, defaultValue);
}

const char* KQXMLTag::GetAttributeValue(int index) { return mAttributes.getValue(index); }

const char* KQXMLTag::GetAttributeName(int index) { return mAttributes.getName(index); }

long long KQXMLTag::GetAttributeLongValue(const char* name) {
  // Missing is an error here; the text is converted by stringToKQLong.
  return KQStringConversion::stringToKQLong(GetAttributeValue(name, static_cast<unsigned char>(1)), 1);
}

long long KQXMLTag::GetAttributeLongValueRaw(const char* name, unsigned char log) {
  const char* value = GetAttributeValue(name, static_cast<unsigned char>(0));
  if (value == nullptr) {
    KQAttrNotFoundException failure(0);
    failure.addTrace("KQXMLTag.GetAttributeLongValueRaw(%s,-)", name);
    // log only selects KQ_THROW_LOGGED for the missing case.
    if (log) {
      KQ_THROW_LOGGED(failure);
    }
    throw failure;
  }
  return KQStringConversion::stringToKQLong(value, 1);
}

void KQXMLTag::SetAttributeValue(const char* name, const char* value) {
  if (name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pName");
  }
  if (value == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pValue");
  }
  mAttributes.replace(name, value);
}

void KQXMLTag::removeAttribute(const char* name) {
  if (name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pName");
  }
  mAttributes.remove(name);
}

void KQXMLTag::put(const char* name, const char* value) { mAttributes.put(name, value); }

void KQXMLTag::putPairs(const char* pairs, size_t size, int count) { mAttributes.putPairs(pairs, size, count); }

void KQXMLTag::rawPut(const unsigned short* name, const unsigned short* value) { mAttributes.rawPut(name, value); }

void KQXMLTag::resize(short count) { mAttributes.resize(count); }

// ---- copy --------------------------------------------------------------------------

void KQXMLTag::copyContentFrom(const KQXMLTag& source) {
  // The stored name is taken as it is: set through SetName, a base32 text
  // would be taken for a plain name.
  char* name = kq_strdup(source.mName);
  if (name == nullptr) {
    throwOutOfMemory(source.mName);
  }
  kq_free(mName);
  mName = name;
  kq_free(mDecodedName);
  mDecodedName = nullptr;
  // With replace set, a source without text clears this tag's text.
  SetText(source.mText, 1);
  // The assignment already gives the copy private strings; making the map
  // unique again would only strand the strings it copied.
  mAttributes = source.mAttributes;
  mCopied = source.mCopied;
  mFullyLoaded = source.mFullyLoaded;
  mHasBlobData = source.mHasBlobData;
  mNameIsBase32 = source.mNameIsBase32;
  kq_memcpy(mImportGuid, source.mImportGuid, sizeof(mImportGuid));
}

KQXMLTag* KQXMLTag::clone() {
  // Built from the stored name and then overwritten by copyContentFrom(), which also copies the
  // encoding flag.
  KQXMLTag* copy = new KQXMLTag(mName, mSeqIDMajor, mSeqIDMinor);
  try {
    copy->copyContentFrom(*this);
  } catch (...) {
    delete copy;
    throw;
  }
  // The copy points at the same relatives and holds the same children and sibling, but no list
  // links to it.
  copy->mParent = mParent;
  copy->mFirstChild = mFirstChild;
  copy->mLastChild = mLastChild;
  copy->mNextSibling = mNextSibling;
  copy->mPrevSibling = mPrevSibling;
  return copy;
}

KQXMLTag* KQXMLTag::copyUnlinked() const {
  // A tag with a context is copied through the creation hook, if one is set.
  KQXMLTag* copy = getContext() == nullptr ? new KQXMLTag(mName, mSeqIDMajor, mSeqIDMinor)
                                           : createKQXMLTag(mName, mSeqIDMajor, mSeqIDMinor);
  try {
    copy->copyContentFrom(*this);
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

KQXMLTagPtr KQXMLTag::copyTree() const {
  KQXMLTagPtr root(copyUnlinked());
  // from walks this subtree in document order through raw links (a counted
  // handle would write the counts of a tree other threads may be copying);
  // to is from's copy. Every copy is linked under root as soon as it is
  // made, so a failure frees the partial copy with root.
  const KQXMLTag* from = this;
  KQXMLTag* to = root.get();
  for (;;) {
    // Descends first: a child's copy becomes the only, and so the last, child of its parent's
    // copy.
    if (!from->mFirstChild.isNull()) {
      KQXMLTag* child = from->mFirstChild.get()->copyUnlinked();
      to->mFirstChild = child;
      child->mParent = to;
      to->mLastChild = child;
      from = from->mFirstChild.get();
      to = child;
      continue;
    }
    // Climbs, keeping to in step with from, to the nearest tag with a next sibling or back to this
    // tag.
    while (from != this && from->mNextSibling.isNull()) {
      from = from->mParent;
      to = to->mParent;
    }
    // This tag's own siblings are never copied.
    if (from == this) {
      return root;
    }
    // Each sibling's copy becomes the parent copy's last child; for A with children B and C, B' is
    // linked first, then C' after it, and the climb from C ends at A.
    KQXMLTag* sibling = from->mNextSibling.get()->copyUnlinked();
    to->mNextSibling = sibling;
    sibling->mPrevSibling = to;
    sibling->mParent = to->mParent;
    to->mParent->mLastChild = sibling;
    from = from->mNextSibling.get();
    to = sibling;
  }
}
