/*
 * KQClipDescriptor: the rules of the clip descriptor document, the XML text a
 * clip is stored as: the template every new clip starts from, the element
 * names, the acceptance of a stored document (root and version), the lookup
 * of its two sections, the counting of its contents and the estimate of its
 * serialised size with the size limit. The clip classes own the document and
 * call these under their data mutex; nothing here locks.
 *
 * Ownership: functions take the parser's document node (the pseudo-root
 * "hml" above the root element) or an element of it and keep nothing.
 * Returned handles share the caller's tree.
 *
 * Thread-safety: stateless but for the parsed template, which is made once
 * (thread-safe) and then only read; a tree is used by one thread at a time
 * (the clip's data mutex).
 */
#ifndef KQCLIPDESCRIPTOR_H
#define KQCLIPDESCRIPTOR_H

#include "ArrayTemplate.h"
#include "KQCoreExport.h"
#include "KQXMLTagPtr.h"

class KQXMLTag;

class KQCORE_API KQClipDescriptor {
public:
  // Element names, compared as each function says.
  static constexpr const char* kRootName = "vcml";
  static constexpr const char* kVersionAttribute = "version";
  static constexpr const char* kDescriptionSection = "vclipdescription";
  static constexpr const char* kContentsSection = "vclipcontents";
  static constexpr const char* kBlobElement = "vclipblob";
  static constexpr const char* kDataElement = "vclipdata";
  static constexpr const char* kSizeAttribute = "size";
  static constexpr const char* kDigestAttribute = "md5";
  // Where a blob element's bytes start in the tag's data.
  static constexpr const char* kOffsetAttribute = "offset";
  // Present only on embedded data: its encoding (always kBase64Encoding),
  // the length of its text and the text itself.
  static constexpr const char* kEncodingAttribute = "enc";
  static constexpr const char* kEncodedSizeAttribute = "encsize";
  static constexpr const char* kDataAttribute = "data";
  static constexpr const char* kBase64Encoding = "base64";
  // Element names that begin with it are the library's own, never tags.
  static constexpr const char* kReservedPrefix = "vclip";
  static constexpr int kReservedPrefixLength = 5;
  // Newest descriptor major version this library reads.
  static constexpr long long kMaxMajorVersion = 3;
  // Largest serialised size in bytes a clip's descriptor may grow to.
  static constexpr long long kMaxSizeEstimate = 104857600;
  // Size estimate meaning "recompute from the tree".
  static constexpr long long kStaleSizeEstimate = -1;

  // The text every new clip starts from: no declaration, no white space.
  static constexpr int kTemplateLength = 662;
  static const char kTemplate[kTemplateLength + 1];
  // A new document of the template (the pseudo-root, as the reader makes
  // it), held only by the returned handle. The template is parsed and
  // accepted once per process, on first use; every call copies that tree.
  static KQXMLTagPtr newTemplateDocument();

  // The root element (first child of the document node) must be named vcml
  // in any case, and its version, when present, must have a decimal major
  // part of at most kMaxMajorVersion; else KQVersionException.
  static void acceptStoredDocument(KQXMLTag* document);

  // The first child of the root named section (any case). A missing or
  // not exactly "vcml" root is KQTagTreeException; a missing section is
  // KQRequiredPacketFieldMissingException when required, else an empty
  // handle.
  static KQXMLTagPtr findSection(KQXMLTag* document, const char* section, bool required);

  static bool isReservedName(const char* name);
  static bool isBlobElement(const char* name);

  // Counts the elements below contents: the sum of the blob elements' size
  // attributes, the elements that hold blob elements, and the tags (every
  // element whose name is not reserved). A size text that is not a decimal
  // number, or sizes whose sum a long cannot hold (a stored descriptor
  // comes from outside), is KQParameterException.
  static void countContents(KQXMLTag* contents, long& totalSize, long& blobCount, long& tagCount);

  // The serialised size of the tree from the document node down, as the
  // clip's running estimate counts it.
  static long long estimateSize(KQXMLTag* document);
  // The least that the running estimate counted for the element and
  // everything below it, however they came into the document (read, made
  // or copied): each element its name and the brackets of an empty one, each
  // attribute as set. What a removal takes off, so that the estimate never
  // falls below the bytes of what stays.
  static long long leastCountedSize(KQXMLTag* top);

  // The estimate a change may start from: a stale one is recomputed from
  // the tree first, so it can never let a document past the limit. Over
  // kMaxSizeEstimate is KQOutOfBoundsException "Maximum O-Clip size
  // reached".
  static long long checkedSizeEstimate(long long estimate, KQXMLTag* document);

private:
  KQClipDescriptor() = delete;
};

#endif
