/*
 * KQXMLReader: turns the XML text of a stream (a clip descriptor, or any other
 * document the libraries read) into a KQXMLTag tree, whole (parseAll) or one
 * element at a time (initProgressiveParsing, then parseNext), so that a large
 * descriptor can be walked without holding all of it. The tree hangs under a
 * pseudo-root named "hml"; the document element is its first child. Tags are
 * made through KQXMLTag::createKQXMLTag, so the core's create hook decides
 * their class.
 *
 * Documents come from clusters and applications and are read defensively:
 * nothing outside the stream is ever opened (no external DTD or entity), a
 * DOCTYPE with an internal subset (and so any entity declaration) is refused,
 * and nesting deeper than KQXMLTag::kMaxDepth is refused. A refusal is
 * reported like any other fatal XML error.
 *
 * Characters that XML forbids are read when KQUtils::isReadOfInvalidXMLAllowed()
 * was set at construction (C0 controls other than NUL, in UTF-8 or ASCII
 * documents); otherwise they are fatal errors.
 *
 * Errors: a fatal XML error is KQInvalidXMLException from parseAll and
 * KQParameterException from progressive parsing; a failure to initialise the
 * parser library is KQXMLReaderEOFException. Exceptions of the stream pass
 * through unchanged.
 *
 * Ownership: the stream stays the caller's (only read, never closed) and must
 * outlive the reader. Handles returned share the tree with the reader.
 *
 * Thread-safety: a reader, its tree and its stream are used by one thread at
 * a time; readers on different threads are independent.
 */
#ifndef KQXMLREADER_H
#define KQXMLREADER_H

#include "KQXMLExport.h"
#include "KQXMLTagPtr.h"

class KQBasicGenericStream;
class GDFInputSource;
class GDFParserEventHandlers;

// Parser types of Xerces-C 3.2, declared here so that callers need no Xerces
// headers.
namespace xercesc_3_2 {
class SAXParser;
class XMLPScanToken;
}  // namespace xercesc_3_2

class KQXML_API KQXMLReader {
public:
  // The element up to whose start initProgressiveParsing reads eagerly (the
  // descriptor's header part).
  static const char* const kProgressiveHeaderEnd;

  explicit KQXMLReader(KQBasicGenericStream& stream);
  ~KQXMLReader();

  // The whole document; a handle on the pseudo-root. Call once.
  KQXMLTagPtr parseAll();

  // Starts progressive parsing and reads up to and including the start of
  // "vclipcontents" (or the whole document when it has none); a handle on the
  // pseudo-root.
  KQXMLTagPtr initProgressiveParsing();
  // Reads on to the next element start (name null) or to the next element
  // named name (ignoring case); a handle on it. At the end of the document:
  // the last element started during this call, or an empty handle when none
  // started. root must be the handle initProgressiveParsing returned.
  // Elements read stay in the tree; the caller may release or detach them.
  KQXMLTagPtr parseNext(KQXMLTagPtr& root, const char* name);

  KQXMLReader(const KQXMLReader&) = delete;
  KQXMLReader& operator=(const KQXMLReader&) = delete;

private:
  // Drops the progressive state after a failure: token, root and handler.
  void abandonProgressiveParsing();

  KQBasicGenericStream& mStream;
  GDFInputSource* mInputSource;
  xercesc_3_2::SAXParser* mParser;
  xercesc_3_2::XMLPScanToken* mToken;
  GDFParserEventHandlers* mHandler;
  KQXMLTagPtr mRoot;
  unsigned char mAllowInvalidCharacters;
};

#endif
