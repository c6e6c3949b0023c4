#include "KQClipDescriptor.h"

#include <cstring>
#include <memory>
#include <string>

#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQMemStream.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"
#include "kq_os.h"

// Written out in one piece so that the bytes (and so the content address of
// every new clip) are visible at a glance.
const char KQClipDescriptor::kTemplate[kTemplateLength + 1] =
    "<vcml version=\"3.0\"><vclipdescription>"
    "<meta name=\"type\" value=\"Standard\"/>"
    "<meta name=\"name\" value=\"untitled\"/>"
    "<meta name=\"creation.date\" value=\"1963.03.17 06:07:08 GMT\"/>"
    "<meta name=\"modification.date\" value=\"1963.03.17 06:07:08 GMT\"/>"
    "<meta name=\"creation.profile\" value=\"anonymous\"/>"
    "<meta name=\"modification.profile\" value=\"anonymous\"/>"
    "<meta name=\"numfiles\" value=\"0\"/>"
    "<meta name=\"totalsize\" value=\"0\"/>"
    "<meta name=\"refid\" value=\"12345678901231234567890123\"/>"
    "<meta name=\"clusterid\" value=\"cluster\"/>"
    "<meta name=\"prev.clip\" value=\"\"/>"
    "<meta name=\"clip.naming.scheme\" value=\"\"/>"
    "<meta name=\"numtags\" value=\"0\"/>"
    "</vclipdescription><vclipcontents></vclipcontents></vcml>";

static_assert(sizeof(KQClipDescriptor::kTemplate) == KQClipDescriptor::kTemplateLength + 1,
              "the template is exactly kTemplateLength bytes");

namespace {

// Per element of the size estimate: the brackets and slash around a name.
constexpr long long kElementOverhead = 5;
// Per attribute: blank, equals sign and the two quotation marks.
constexpr long long kAttributeOverhead = 4;
// The fewest bytes around a name an element is ever counted with: the
// brackets and slash of an empty element.
constexpr long long kShortestElementOverhead = 3;

KQXMLTag* rootOf(KQXMLTag* document) { return document == nullptr ? nullptr : document->GetFirstChild(); }

// The next element after tag in document order, not leaving top's subtree.
KQXMLTag* nextInSubtree(KQXMLTag* tag, KQXMLTag* top, bool descend) {
  if (descend && tag->GetFirstChild() != nullptr) {
    return tag->GetFirstChild();
  }
  while (tag != top) {
    if (tag->GetNextSibling() != nullptr) {
      return tag->GetNextSibling();
    }
    tag = tag->GetParent();
  }
  return nullptr;
}

bool hasLaterBlobSibling(const KQXMLTag* tag) {
  for (KQXMLTag* sibling = tag->GetNextSibling(); sibling != nullptr; sibling = sibling->GetNextSibling()) {
    if (KQClipDescriptor::isBlobElement(sibling->GetStoredName())) {
      return true;
    }
  }
  return false;
}

[[noreturn]] void throwVersion() { KQ_THROW_LOGGED(KQVersionException(0)); }

KQXMLTagPtr parseTemplate() {
  // The kept tags decide the class of every copy: the core's, with contexts.
  KQTag::installCreateFunctions();
  KQBasicGenericStream* source = KQStreams::createMemStream(
      const_cast<char*>(KQClipDescriptor::kTemplate), KQClipDescriptor::kTemplateLength, KQMemStream::eInput, 0);
  KQXMLTagPtr document;
  try {
    source->init();
    KQXMLReader reader(*source);
    document = reader.parseAll();
  } catch (...) {
    source->close();
    throw;
  }
  source->close();
  KQClipDescriptor::acceptStoredDocument(document.get());
  return document;
}

}  // namespace

KQXMLTagPtr KQClipDescriptor::newTemplateDocument() {
  // Never destroyed: clips may still be made while other objects are torn
  // down at exit. A failed parse leaves it to be tried again on the next call.
  static const KQXMLTagPtr* const kParsed = new KQXMLTagPtr(parseTemplate());
  return (*kParsed)->copyTree();
}

void KQClipDescriptor::acceptStoredDocument(KQXMLTag* document) {
  KQXMLTag* root = rootOf(document);
  if (root == nullptr || kq_strcasecmp(root->GetStoredName(), kRootName) != 0) {
    throwVersion();
  }
  const char* version = root->GetAttributeValue(kVersionAttribute, static_cast<unsigned char>(0));
  if (version == nullptr) {
    return;
  }
  // Only the major part decides; it is taken without a length limit, so a
  // long version text is judged like a short one.
  const char* stop = std::strchr(version, '.');
  const std::string major = stop == nullptr ? std::string(version) : std::string(version, stop - version);
  long long value;
  try {
    value = KQStringConversion::stringToKQLong(major.c_str(), 0);
  } catch (KQException&) {
    throwVersion();
  }
  if (value > kMaxMajorVersion) {
    throwVersion();
  }
}

KQXMLTagPtr KQClipDescriptor::findSection(KQXMLTag* document, const char* section, bool required) {
  KQXMLTag* root = rootOf(document);
  if (root == nullptr || std::strcmp(root->GetStoredName(), kRootName) != 0) {
    KQTagTreeException failure(0);
    failure.addTrace("KQClip.GetSectionTag (%s)", section);
    KQ_THROW_LOGGED(failure);
  }
  for (KQXMLTag* child = root->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (kq_strcasecmp(child->GetStoredName(), section) == 0) {
      return KQXMLTagPtr(child);
    }
  }
  if (required) {
    KQRequiredPacketFieldMissingException failure(0);
    failure.addTrace("KQClip.GetSectionTag(%s)", section);
    KQ_THROW_LOGGED(failure);
  }
  return KQXMLTagPtr();
}

bool KQClipDescriptor::isReservedName(const char* name) {
  return name != nullptr && std::strncmp(name, kReservedPrefix, kReservedPrefixLength) == 0;
}

bool KQClipDescriptor::isBlobElement(const char* name) {
  return name != nullptr && (std::strcmp(name, kBlobElement) == 0 || std::strcmp(name, kDataElement) == 0);
}

void KQClipDescriptor::countContents(KQXMLTag* contents, long& totalSize, long& blobCount, long& tagCount) {
  totalSize = 0;
  blobCount = 0;
  tagCount = 0;
  if (contents == nullptr) {
    return;
  }
  // Iterative: a tree built in memory has no depth bound.
  for (KQXMLTag* tag = contents->GetFirstChild(); tag != nullptr; tag = nextInSubtree(tag, contents, true)) {
    const char* name = tag->GetStoredName();
    if (isBlobElement(name)) {
      const char* size = tag->GetAttributeValue(kSizeAttribute, static_cast<unsigned char>(0));
      if (size != nullptr) {
        const KQLong value = KQStringConversion::stringToKQLong(size, 0);
        if (__builtin_add_overflow(totalSize, value, &totalSize)) {
          KQParameterException failure(0);
          failure.SetMessage("total size of the blob elements beyond a long");
          KQ_THROW_LOGGED(failure);
        }
      }
      if (!hasLaterBlobSibling(tag)) {
        ++blobCount;
      }
    } else if (!isReservedName(name)) {
      ++tagCount;
    }
  }
}

namespace {

// The subtree's elements, each counted by elementSize(name length, whether
// it has children), and their attributes as the estimate counts them.
template <class ElementSize>
long long countSubtree(KQXMLTag* top, ElementSize&& elementSize) {
  long long size = 0;
  for (KQXMLTag* tag = top; tag != nullptr; tag = nextInSubtree(tag, top, true)) {
    size += elementSize(static_cast<long long>(std::strlen(tag->GetStoredName())), tag->GetFirstChild() != nullptr);
    for (int index = 0; index < tag->GetAttributeCount(); ++index) {
      size += static_cast<long long>(std::strlen(tag->GetAttributeName(index))) + kAttributeOverhead +
              static_cast<long long>(std::strlen(tag->GetAttributeValue(index)));
    }
  }
  return size;
}

}  // namespace

long long KQClipDescriptor::estimateSize(KQXMLTag* document) {
  return countSubtree(document, [](long long nameLength, bool parent) {
    return parent ? 2 * (nameLength + kElementOverhead) : nameLength + kElementOverhead;
  });
}

long long KQClipDescriptor::leastCountedSize(KQXMLTag* top) {
  return countSubtree(top, [](long long nameLength, bool) { return nameLength + kShortestElementOverhead; });
}

long long KQClipDescriptor::checkedSizeEstimate(long long estimate, KQXMLTag* document) {
  if (estimate == kStaleSizeEstimate) {
    estimate = estimateSize(document);
  }
  if (estimate > kMaxSizeEstimate) {
    KQOutOfBoundsException failure(0);
    failure.SetMessage("%s", "Maximum O-Clip size reached");
    failure.addTrace("KQClip::CheckGDFSizeEstimate()");
    KQ_THROW_LOGGED(failure);
  }
  return estimate;
}
