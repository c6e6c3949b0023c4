// The cluster's own reading of a stored clip descriptor: the items of its
// description sections and the tags under its content root. Tests read
// what a client stored through it, and the clip index reads retention with
// it (ClipRetention.h). It scans the text with the peer's own code, never
// the client's XML reader, so that a misreading on either side shows.
//
// What it understands of the descriptor:
//   <vcml ...><vclipdescription>
//     <meta name="N" value="V"/>  <custom-meta .../>  <profile-meta .../>  items, by section (the element name)
//   </vclipdescription><vclipcontents>
//     <tag a="..."> ... <vclipblob .../> <vclipdata ...>...</vclipdata> ... </tag>   top-level tags
//   </vclipcontents></vcml>
// Names are compared exactly, as stored; attribute values come with the
// predefined XML entities and character references unescaped. Bytes that
// are no well-formed descriptor never fail: what they do not hold reads as
// absent.
// Thread-safety: a StoredDescriptor is immutable once built.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testcluster {

// The description sections of the standard and of the application's items.
constexpr const char* kStandardSection = "meta";
constexpr const char* kCustomSection = "custom-meta";

// A child of the content root.
struct StoredTag {
  std::string name;
  std::map<std::string, std::string> attributes;
  int blobChildren = 0;  // its vclipblob and vclipdata children
};

class StoredDescriptor {
public:
  explicit StoredDescriptor(const std::string& bytes);

  // The value of the first item of that name in the section ("meta",
  // "custom-meta", "profile-meta"); an item without a value reads as "".
  std::optional<std::string> item(const std::string& section, const std::string& name) const;
  // item("meta", name).
  std::optional<std::string> standardItem(const std::string& name) const;
  // Every item of the section as (name, value), in document order, names
  // that come again included; an item without a name has the name "".
  std::vector<std::pair<std::string, std::string>> items(const std::string& section) const;
  // The elements directly under the content root, in order.
  std::vector<StoredTag> topLevelTags() const;
  // The "md5" attribute of every vclipblob element under the content root,
  // at any depth, in document order: the ids of the blobs the clip links.
  std::vector<std::string> linkedBlobs() const;
  // The "md5" attribute of every vclipdata element, in document order: the
  // ids of the data embedded in the descriptor.
  std::vector<std::string> embeddedData() const;

  // One element as scanned; the reader's own form, not for callers.
  struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;  // first of each name
    std::optional<size_t> parent;
  };

private:
  // The elements directly under every element of that name.
  std::vector<const Element*> childrenOf(const std::string& parentName) const;

  std::vector<Element> mElements;  // in document order
};

}  // namespace testcluster
