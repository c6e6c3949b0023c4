/*
 * KQXMLTagPtr: the counted handle through which every KQXMLTag is held. Each
 * handle on a tag adds one to the tag's count; the handle that releases the
 * last count destroys the tag (and with it every child and following sibling
 * that nothing else holds).
 *
 * Dereferencing an empty handle throws KQSDKInternalException
 * "null KQXMLTag pointer".
 *
 * Thread-safety: none; the count is a plain integer, so a tree and all
 * handles on it are used by one thread at a time.
 */
#ifndef KQXMLTAGPTR_H
#define KQXMLTAGPTR_H

#include <cstddef>

#include "KQXMLExport.h"

class KQXMLTag;

class KQXML_API KQXMLTagPtr {
public:
  KQXMLTagPtr() : mTag(nullptr) {}
  // Counts tag (when not null).
  KQXMLTagPtr(KQXMLTag* tag);
  KQXMLTagPtr(const KQXMLTagPtr& other);
  ~KQXMLTagPtr();

  // The new tag is counted before the old one is released, so assigning a
  // handle to itself (or to the tag it holds) changes nothing.
  KQXMLTagPtr& operator=(KQXMLTag* tag);
  KQXMLTagPtr& operator=(const KQXMLTagPtr& other);
  // Releases the held tag and stores raw WITHOUT counting it; meant for
  // emptying a handle. Write p = nullptr (the literal NULL is ambiguous
  // between the pointer overloads).
  KQXMLTagPtr& operator=(const void* raw);
  KQXMLTagPtr& operator=(std::nullptr_t) { return operator=(static_cast<const void*>(nullptr)); }

  KQXMLTag* operator->() const;
  KQXMLTag& operator*() const;
  // The held tag or null; never throws. The handle keeps its count.
  KQXMLTag* get() const { return mTag; }
  bool isNull() const { return mTag == nullptr; }
  explicit operator bool() const { return mTag != nullptr; }
  bool operator==(const KQXMLTagPtr& other) const { return mTag == other.mTag; }
  bool operator!=(const KQXMLTagPtr& other) const { return mTag != other.mTag; }

  // Drops this handle's count and empties the handle.
  void releaseTag();
  // Copy on write: when others hold the tag too, this handle moves to a
  // private clone (which still shares the tag's children, see
  // KQXMLTag::clone).
  void makeUnique();

  [[noreturn]] static void throwError();

private:
  friend class KQXMLTag;

  KQXMLTag* mTag;
};

#endif
