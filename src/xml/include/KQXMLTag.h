/*
 * KQXMLTag: one element of a clip descriptor (or of any XML document the
 * libraries read): a name, an optional text, attributes in insertion order,
 * children ordered by their major sequence id, and a few state flags.
 *
 * Ownership: tags live on the heap and are held through KQXMLTagPtr. A parent
 * holds its first child and each child holds its next sibling; parent, last
 * child and previous sibling are plain back pointers. Releasing the last
 * handle on a root frees the whole tree. Releasing, searching and writing a
 * tree never recurse per level or per sibling, so the depth of a tree built
 * in memory is bounded only by memory; documents read from outside are
 * bounded by kMaxDepth (the reader refuses deeper nesting).
 *
 * Names: a name that is not a valid XML name is stored as its KQBase32 text
 * (isNameBase32()); GetName() gives back the name as set, GetStoredName() the
 * form that goes into XML text.
 *
 * Tags are normally made through createKQXMLTag, so that the hooks installed
 * with setCreateFunction (by the core, once, at start-up) decide the class.
 *
 * Texts returned by getters belong to the tag and stay valid until the tag
 * changes or dies. Texts passed in are copied.
 *
 * Thread-safety: none. A tree is used by one thread at a time; GetLock()
 * offers a mutex for users that share a tree. The create hooks are plain
 * globals set during start-up.
 */
#ifndef KQXMLTAG_H
#define KQXMLTAG_H

#include "KQHashMap.h"
#include "KQMonitoredObject.h"
#include "KQMutex.h"
#include "KQXMLExport.h"
#include "KQXMLTagPtr.h"

class KQTagContext;

class KQXML_API KQXMLTag : public KQMonitoredObject {
public:
  typedef KQXMLTag* (*CreateTagFuncPtr_CLL)(const char*, long long, long long);
  typedef KQXMLTag* (*CreateTagFuncPtr_SILL)(const unsigned short*, unsigned int, long long, long long);
  typedef KQXMLTag* (*CreateTagFuncPtr_TCLL)(KQXMLTagPtr, const char*, long long, long long);
  typedef KQXMLTag* (*CreateTagFuncPtr_TCASLL)(KQXMLTagPtr, const char*, const char**, short, long long, long long);

  // Deepest element nesting (the document element is level 1) that a
  // document read from outside may have; the reader refuses deeper ones.
  static constexpr int kMaxDepth = 1024;
  // Length of an import GUID text, without its NUL.
  static constexpr int kImportGuidLength = 64;

  // The attribute that marks a base32 element name in XML text, and its value.
  static const char* const sNameEncodingAttrib;
  static const char* const sNameEncodingAttribValueBase32;

  KQXMLTag(const char* name, long long seqMajor, long long seqMinor);
  // name is NUL-terminated UTF-16; length is not used.
  KQXMLTag(const unsigned short* name, unsigned int length, long long seqMajor, long long seqMinor);
  // Records parent as the parent without adding the tag to its children.
  KQXMLTag(KQXMLTagPtr parent, const char* name, long long seqMajor, long long seqMinor);
  // attributes: name, value, name, value... over count entries (count even).
  KQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count, long long seqMajor,
           long long seqMinor);
  virtual ~KQXMLTag();

  // The core's tag class carries a context; a plain tag has none.
  virtual const KQTagContext* getContext() const;

  // Through the matching hook when one is installed, else a plain tag. The
  // new tag has count 0: hold it in a KQXMLTagPtr.
  static KQXMLTag* createKQXMLTag(const char* name, long long seqMajor, long long seqMinor);
  static KQXMLTag* createKQXMLTag(const unsigned short* name, unsigned int length, long long seqMajor,
                                  long long seqMinor);
  static KQXMLTag* createKQXMLTag(KQXMLTagPtr parent, const char* name, long long seqMajor, long long seqMinor);
  static KQXMLTag* createKQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                  long long seqMajor, long long seqMinor);
  // Install (or, with null, remove) a hook; process-wide.
  static void setCreateFunction(CreateTagFuncPtr_CLL hook);
  static void setCreateFunction(CreateTagFuncPtr_SILL hook);
  static void setCreateFunction(CreateTagFuncPtr_TCLL hook);
  static void setCreateFunction(CreateTagFuncPtr_TCASLL hook);

  // ---- name, text, import GUID ---------------------------------------------
  // The name as it was set (decoded on first use when stored as base32).
  const char* GetName();
  // The name as stored: the XML name, or its base32 text.
  const char* GetStoredName() const { return mName; }
  unsigned char isNameBase32() const { return mNameIsBase32; }
  // For the reader: the stored name is base32 text (its element carried the
  // name-encoding attribute).
  void setNameIsBase32(unsigned char isBase32);

  // replace 0 appends to the current text; replace 1 replaces it (null
  // removes it).
  void SetText(const char* text, unsigned char replace);
  const char* GetText() const { return mText; }

  // Copies at most kImportGuidLength characters; null clears.
  void SetImportGuid(const char* guid);
  const char* GetImportGuid() const { return mImportGuid; }

  // ---- tree ----------------------------------------------------------------
  // Links child among the children by its major sequence id (after any
  // sibling with the same id). For a "vclipblob" / "vclipdata" child returns
  // the offset the child starts at (end of its predecessor) and moves the
  // "offset" attribute of every following sibling by size; otherwise 0.
  long long addChild(KQXMLTagPtr& child, long long size);
  // Unlinks child and empties the caller's handle (freeing the child when
  // that was its last holder).
  void deleteChild(KQXMLTagPtr& child);
  // The linking step of addChild: child goes after `after`, or before
  // `before` (the caller then fixes the first child), or last.
  void insertTag(KQXMLTagPtr& child, KQXMLTag* after, KQXMLTag* before, KQXMLTag* parent);
  // Leaves the current parent's children and records newParent; does not add
  // the tag to newParent's children. Returns 0.
  int SetParent(KQXMLTagPtr newParent);
  // Number of ancestors (saturates at the largest short).
  short GetLevel() const;
  // Next tag in document order, or an empty handle.
  KQXMLTagPtr GetNext();

  // Links, not counted by the caller: valid while the tree holds the tags.
  KQXMLTag* GetParent() const { return mParent; }
  KQXMLTag* GetFirstChild() const { return mFirstChild.get(); }
  // The first child node, counted; an empty handle when the element has no
  // child element (in a clip descriptor: neither blob data nor child tags).
  KQXMLTagPtr GetChild() const { return mFirstChild; }
  KQXMLTag* GetLastChild() const { return mLastChild; }
  KQXMLTag* GetPrevSibling() const { return mPrevSibling; }
  KQXMLTag* GetNextSibling() const { return mNextSibling.get(); }

  // Depth-first, this tag first: the first tag whose stored name equals name
  // (ignoring case) and, when attrName is given, that has attrName with the
  // value attrValue (ignoring case; null or "" accepts any value).
  KQXMLTagPtr searchTag(const char* name, const char* attrName, const char* attrValue);
  // attrName of the first tag named tagName that has it; throws
  // KQAttrNotFoundException when none.
  const char* searchAttribute(const char* tagName, const char* attrName);
  const char* searchAttribute(const char* tagName, const char* attrName, const char* defaultValue);

  // ---- attributes ------------------------------------------------------------
  int GetAttributeCount() const { return mAttributes.size(); }
  // Null when missing, or KQAttrNotFoundException with throwIfMissing set.
  const char* GetAttributeValue(const char* name, unsigned char throwIfMissing);
  const char* GetAttributeValue(const char* name, const char* defaultValue);
  const char* GetAttributeValueRaw(const char* name, const char* defaultValue);
  // By position; "" for a bad index.
  const char* GetAttributeValue(int index);
  const char* GetAttributeName(int index);
  // KQAttrNotFoundException when missing.
  long long GetAttributeLongValue(const char* name);
  // KQAttrNotFoundException when missing (logged first with log set).
  long long GetAttributeLongValueRaw(const char* name, unsigned char log);
  // Adds or replaces.
  void SetAttributeValue(const char* name, const char* value);
  void removeAttribute(const char* name);
  // Straight to the attribute map: put adds without looking for the name,
  // putPairs adds count of them given as "name\0value\0" in size bytes (see
  // KQHashMap::putPairs), rawPut takes UTF-16 and decodes the value's
  // entities, resize makes room.
  void put(const char* name, const char* value);
  void putPairs(const char* pairs, size_t size, int count);
  void rawPut(const unsigned short* name, const unsigned short* value);
  void resize(short count);

  // ---- ids and flags -----------------------------------------------------------
  long long getSeqIDMajor() const { return mSeqIDMajor; }
  long long getSeqIDMinor() const { return mSeqIDMinor; }
  void markAsCopiedTag() { mCopied = 1; }
  unsigned char isCopiedTag() const { return mCopied; }
  void setTagFullyLoaded() { mFullyLoaded = 1; }
  unsigned char isTagFullyLoaded() const { return mFullyLoaded; }
  void setTagHasBlobData(unsigned char hasBlobData) { mHasBlobData = hasBlobData; }
  unsigned char tagHasBlobData() const { return mHasBlobData; }

  // The tag's mutex, owned by the tag.
  KQMutex* GetLock() const { return &mLock; }

  // A new plain tag (count 0) with copies of name, text, attributes, ids,
  // flags and import GUID; it shares this tag's parent, children and next
  // sibling.
  KQXMLTag* clone();
  // A new tree (the handle holds its only count) of this tag and everything
  // below it, without this tag's siblings: every tag a new one with copies of
  // name, text, attributes, ids, flags and import GUID, linked in the same
  // order. A tag without a context is copied as a plain tag, any other one
  // through the create hook for (name, major, minor), so that it gets a fresh
  // context of its own as the reader's tags do. Nothing is shared with this
  // tree, and this tree is only read (no count, no lazily decoded name is
  // written), so several threads may copy the same tree at once while nothing
  // changes it. Walks without recursion.
  KQXMLTagPtr copyTree() const;

  KQXMLTag(const KQXMLTag&) = delete;
  KQXMLTag& operator=(const KQXMLTag&) = delete;

protected:
  void SetName(const char* name);

private:
  void initTag(long long seqMajor, long long seqMinor);
  // Replaces name, text, attributes, flags and import GUID by copies of
  // source's; links and ids stay.
  void copyContentFrom(const KQXMLTag& source);
  // A new tag (count 0) of the class copyTree gives a copy of this one, with
  // this tag's content and no links.
  KQXMLTag* copyUnlinked() const;
  // Frees what the tag owns besides its links.
  void releaseOwned();
  // Frees every tag that only this one keeps alive, without recursion.
  void releaseLinks();
  static void takeLink(KQXMLTag* owner, KQXMLTagPtr& link, bool isFirstChild, KQXMLTag*& queue);
  bool isLinkedChild(const KQXMLTag* tag) const;
  void unlinkChild(KQXMLTag* tag);
  void renumberOffsets(KQXMLTag* from, long long running);
  bool matches(const char* name, const char* attrName, const char* attrValue) const;

  char* mName;
  char* mText;
  KQHashMap mAttributes;
  // Also threads the queue of tags being released by releaseLinks (a tag on
  // its way out has no parent any more).
  KQXMLTag* mParent;
  KQXMLTagPtr mFirstChild;
  KQXMLTag* mLastChild;
  KQXMLTag* mPrevSibling;
  KQXMLTagPtr mNextSibling;
  unsigned char mCopied;
  long long mSeqIDMajor;
  long long mSeqIDMinor;
  unsigned char mFullyLoaded;
  unsigned char mHasBlobData;
  unsigned char mNameIsBase32;
  char* mDecodedName;
  mutable KQMutex mLock;
  char mImportGuid[kImportGuidLength + 1];
};

#endif
