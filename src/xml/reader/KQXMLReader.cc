/*
 * Reads an XML document from a KQBasicGenericStream into a KQXMLTag tree hung under a pseudo-root,
 * either whole through parseAll() or in steps through initProgressiveParsing() and then repeated
 * parseNext(). One DescriptorSAXParser is built per reader, and a GDFParserEventHandlers receives
 * its events and grows the tree through a pointer to mRoot. runParser() turns refusals and parser
 * exceptions into fatal errors of the handler, which the callers raise as KQ exceptions after the
 * parse step. Progressive parsing keeps its token, handler and input source in members between
 * calls; abandonProgressiveParsing() frees the token and handler and drops the tree but keeps the
 * input source.
 */
#include "KQXMLReader.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <memory>
#include <type_traits>

#include "DescriptorSAXParser.h"
#include "GDFInputSource.h"
#include "GDFParserEventHandlers.h"
#include "KQException.h"
#include "KQUtils.h"
#include "KQXMLReaderIniter.h"
#include "KQXMLTag.h"
#include "ParseRefusal.h"
#include "kq_os.h"

// Stops the build when the header's forward declarations name other types than the Xerces
// namespace macro does.
static_assert(std::is_same<xercesc_3_2::SAXParser, XERCES_CPP_NAMESPACE::SAXParser>::value,
              "KQXMLReader.h declares the parser types of another Xerces-C version");

namespace {

// The pseudo-root every tree hangs under; made directly, not through the
// create hooks.
const char kPseudoRootName[] = "hml";
const long long kPseudoRootSeqMajor = -1;
const long long kPseudoRootSeqMinor = 0;
// System error of a failed allocation inside the parser library.
const int kNoMemory = 12;

// The handler receives the parser's document and error events while the
// guard lives.
class StParserHandlers {
public:
  // One object serves as both document and error handler; the destructor clears both, so the
  // parser never keeps a pointer to a handler that is freed after the guard.
  StParserHandlers(xercesc::SAXParser& parser, GDFParserEventHandlers* handler) : mParser(parser) {
    mParser.setDocumentHandler(handler);
    mParser.setErrorHandler(handler);
  }
  ~StParserHandlers() {
    mParser.setDocumentHandler(nullptr);
    mParser.setErrorHandler(nullptr);
  }
  StParserHandlers(const StParserHandlers&) = delete;
  StParserHandlers& operator=(const StParserHandlers&) = delete;

private:
  xercesc::SAXParser& mParser;
};

// Runs one call into the parser. Refusals and the parser library's own
// exceptions become fatal errors of the handler (false); exceptions of the
// stream pass through.
template <class Call>
bool runParser(GDFParserEventHandlers& handler, Call call) {
  // Returns the call's own result when it completes; every caught case returns false. Running out
  // of memory is not a fatal XML error: it is rethrown as KQOutOfMemException.
  try {
    return call();
  } catch (const ParseRefusal& refusal) {
    handler.noteFatalError(refusal.reason);
  } catch (const xercesc::OutOfMemoryException&) {
    KQOutOfMemException e(kNoMemory);
    KQ_THROW_LOGGED(e);
  } catch (const xercesc::XMLException& failure) {
    handler.noteFatalError(failure.getMessage());
  } catch (const xercesc::SAXException& failure) {
    handler.noteFatalError(failure.getMessage());
  }
  return false;
}

KQXMLTag* newPseudoRoot() { return new KQXMLTag(kPseudoRootName, kPseudoRootSeqMajor, kPseudoRootSeqMinor); }

}  // namespace

// Name of the element up to which initProgressiveParsing() reads; matched without regard to case.
const char* const KQXMLReader::kProgressiveHeaderEnd = "vclipcontents";

KQXMLReader::KQXMLReader(KQBasicGenericStream& stream)
    : mStream(stream),
      mInputSource(nullptr),
      mParser(nullptr),
      mToken(nullptr),
      mHandler(nullptr),
      mAllowInvalidCharacters(0) {
  // The parser library must be initialised before the parser object is built; initialize() throws
  // when it cannot be.
  KQXMLReaderIniter::initialize();
  mAllowInvalidCharacters = KQUtils::isReadOfInvalidXMLAllowed() ? 1 : 0;
  try {
    mParser = new DescriptorSAXParser();
  } catch (const xercesc::OutOfMemoryException&) {
    KQOutOfMemException e(kNoMemory);
    KQ_THROW_LOGGED(e);
  }
}

KQXMLReader::~KQXMLReader() {
  // The parser goes first: its readers hold streams of the input source and
  // it points at the handler.
  delete mParser;
  delete mToken;
  delete mInputSource;
  delete mHandler;
}

KQXMLTagPtr KQXMLReader::parseAll() {
  // Any earlier tree is replaced; the handler writes into mRoot through its address.
  mRoot = newPseudoRoot();
  std::unique_ptr<GDFParserEventHandlers> handler(new GDFParserEventHandlers(&mRoot, mAllowInvalidCharacters));
  {
    StParserHandlers installed(*mParser, handler.get());
    std::unique_ptr<GDFInputSource> source(new GDFInputSource(mStream, mAllowInvalidCharacters));
    runParser(*handler, [&] {
      mParser->parse(*source);
      // parse() returns nothing, so completion counts as success.
      return true;
    });
  }
  handler->flushText();
  if (handler->hasFatalError()) {
    // A failed parse leaves no partial tree behind.
    mRoot = nullptr;
    KQInvalidXMLException e(0);
    e.SetMessage("%s", handler->getFatalMessage());
    e.addTrace("KQXMLReader::parseAll()");
    KQ_THROW_LOGGED(e);
  }
  return mRoot;
}

KQXMLTagPtr KQXMLReader::initProgressiveParsing() {
  static const char kTrace[] = "KQXMLReader::initProgressiveParsing()";
  try {
    // Every call starts over with a fresh token, root and handler; an existing input source is
    // reused.
    delete mToken;
    mToken = nullptr;
    mToken = new xercesc::XMLPScanToken();
    mRoot = newPseudoRoot();
    // Handlers are cleared before the old handler is deleted, so the parser never points at a
    // freed object.
    mParser->setDocumentHandler(nullptr);
    mParser->setErrorHandler(nullptr);
    delete mHandler;
    mHandler = nullptr;
    mHandler = new GDFParserEventHandlers(&mRoot, mAllowInvalidCharacters);
    if (mInputSource == nullptr) mInputSource = new GDFInputSource(mStream, mAllowInvalidCharacters);
  } catch (const KQOutOfMemException&) {
    abandonProgressiveParsing();
    KQParameterException e(0);
    e.addTrace(kTrace);
    KQ_THROW_LOGGED(e);
  } catch (const xercesc::OutOfMemoryException&) {
    abandonProgressiveParsing();
    KQParameterException e(0);
    e.addTrace(kTrace);
    KQ_THROW_LOGGED(e);
  }

  mParser->setDocumentHandler(mHandler);
  mParser->setErrorHandler(mHandler);
  const bool started = runParser(*mHandler, [&] { return mParser->parseFirst(*mInputSource, *mToken); });
  if (!started || mHandler->hasFatalError()) {
    KQParameterException e(0);
    e.SetMessage("%s", mHandler->getFatalMessage());
    e.addTrace(kTrace);
    abandonProgressiveParsing();
    KQ_THROW_LOGGED(e);
  }
  try {
    // Reads on to the first element named kProgressiveHeaderEnd, so the caller gets the tree with
    // its header.
    parseNext(mRoot, kProgressiveHeaderEnd);
  } catch (KQException& e) {
    e.addTrace(kTrace);
    throw;
  }
  return mRoot;
}

KQXMLTagPtr KQXMLReader::parseNext(KQXMLTagPtr& root, const char* name) {
  // Callable only after initProgressiveParsing() and only with the root it returned.
  if (mToken == nullptr || mHandler == nullptr || root.isNull() || root.get() != mRoot.get()) {
    KQParameterException e(0);
    e.addTrace("KQXMLReader::parseNext(-,%s)", name != nullptr ? name : "NULL");
    KQ_THROW_LOGGED(e);
  }
  KQXMLTagPtr result;
  // Each step may start at most the elements the parser reports; the last started element becomes
  // result, and with a null name the first one ends the loop. Reaching the end without a match
  // returns the last element started, or a null handle.
  while (!mHandler->hasFatalError() && !mHandler->isEndOfDocument()) {
    const bool more = runParser(*mHandler, [&] { return mParser->parseNext(*mToken); });
    if (mHandler->takeElementStarted()) {
      result = mHandler->getLastCreatedTag();
      if (name == nullptr || kq_strcasecmp(result->GetName(), name) == 0) break;
    }
    // A parser that cannot go on without having reached the end would
    // otherwise be asked again and again.
    if (!more && !mHandler->isEndOfDocument()) {
      mHandler->noteFatalError("the parser stopped before the end of the document");
    }
  }
  mHandler->flushText();
  if (mHandler->hasFatalError()) {
    KQParameterException e(0);
    e.SetMessage("%s", mHandler->getFatalMessage());
    e.addTrace("KQXMLReader::parseNext(-,%s)", name != nullptr ? name : "NULL");
    KQ_THROW_LOGGED(e);
  }
  return result;
}

void KQXMLReader::abandonProgressiveParsing() {
  if (mToken != nullptr) {
    try {
      // Releases what the parser holds for this token before the token is deleted.
      mParser->parseReset(*mToken);
    } catch (const xercesc::XMLException&) {
      // A token the parser no longer knows has nothing left to reset.
    }
  }
  delete mToken;
  mToken = nullptr;
  mRoot = nullptr;
  mParser->setDocumentHandler(nullptr);
  mParser->setErrorHandler(nullptr);
  delete mHandler;
  mHandler = nullptr;
}
