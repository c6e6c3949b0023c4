/*
 * GDFParserEventHandlers: the SAX handler of KQXMLReader. Builds the tag tree
 * under the reader's pseudo-root as the parser reports elements, attributes
 * and text, and records how the parse went (end of document, an element just
 * started, errors, the first fatal error's text).
 *
 * Elements nested deeper than KQXMLTag::kMaxDepth are refused (ParseRefusal):
 * every tag on the open path is held here, and a tree must stay shallow
 * enough for its users.
 *
 * Attribute names and values are stored as the parser reports them: their
 * entities are already decoded and are not decoded a second time.
 *
 * Text is gathered per open element and appended to its tag once, when the
 * element ends or when flushText() is called (the reader does so before it
 * hands the tree back), so that an element with many children pays for one
 * text append instead of one per piece.
 *
 * Thread-safety: one thread at a time. Private to libKQXML.
 */
#ifndef GDFPARSEREVENTHANDLERS_H
#define GDFPARSEREVENTHANDLERS_H

#include <xercesc/sax/HandlerBase.hpp>

#include <string>
#include <vector>

#include "KQXMLTagPtr.h"

class GDFParserEventHandlers : public xercesc::HandlerBase {
public:
  // Room for the text of the first fatal error.
  static const int kMessageSize = 512;

  // New elements go under *root. allowInvalidCharacters: attribute texts
  // keep characters that XML forbids.
  GDFParserEventHandlers(KQXMLTagPtr* root, unsigned char allowInvalidCharacters);
  virtual ~GDFParserEventHandlers();

  // ---- DocumentHandler --------------------------------------------------------
  virtual void startDocument() override {}
  virtual void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
  virtual void characters(const XMLCh* const chars, const XMLSize_t length) override;
  virtual void endElement(const XMLCh* const name) override;
  virtual void endDocument() override;
  virtual void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  virtual void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  virtual void resetDocument() override;

  // ---- ErrorHandler -------------------------------------------------------------
  virtual void warning(const xercesc::SAXParseException& failure) override;
  virtual void error(const xercesc::SAXParseException& failure) override;
  virtual void fatalError(const xercesc::SAXParseException& failure) override;
  virtual void resetErrors() override;

  // A fatal error that did not come through fatalError: a refusal, an
  // exception of the parser library, a parser that stopped early. Only the
  // first text is kept.
  void noteFatalError(const char* text);
  void noteFatalError(const XMLCh* text);

  // Appends the text gathered so far to the tags of the open elements.
  void flushText();

  bool isEndOfDocument() const { return mEndOfDocument; }
  bool hasFatalError() const { return mFatalError; }
  // Whether an element started since the last call; clears the flag.
  bool takeElementStarted();
  KQXMLTagPtr& getLastCreatedTag() { return mLastCreated; }
  // The first fatal error's text, "" when none.
  const char* getFatalMessage() const { return mFatalMessage; }

  GDFParserEventHandlers(const GDFParserEventHandlers&) = delete;
  GDFParserEventHandlers& operator=(const GDFParserEventHandlers&) = delete;

private:
  // Adds the element's attributes to tag; true when they mark its name as
  // base32 text.
  bool loadAttributes(KQXMLTagPtr& tag, xercesc::AttributeList& attributes);
  // An element being read and the text it has not yet been given.
  struct OpenTag {
    KQXMLTagPtr tag;
    std::string pendingText;
  };

  // Appends the UTF-8 form of a NUL-terminated attribute name or value, and
  // its NUL, to out; converted strictly (KQInvalidXMLException), with
  // allowInvalid letting characters that XML forbids pass.
  static void appendAttributeText(const XMLCh* text, unsigned char allowInvalid, std::vector<char>& out);
  // Appends length units of text, as UTF-8, to out.
  static void appendUTF8(const XMLCh* text, XMLSize_t length, std::string& out);
  // Gives open's tag its gathered text; a text that cannot be stored is
  // dropped.
  static void flushText(OpenTag& open);

  KQXMLTagPtr* mRoot;
  // The tags whose elements are open, the root first; new elements go under
  // the last.
  std::vector<OpenTag> mOpenTags;
  KQXMLTagPtr mLastCreated;
  bool mEndOfDocument;
  bool mElementStarted;
  bool mError;
  bool mFatalError;
  unsigned char mAllowInvalidCharacters;
  char mFatalMessage[kMessageSize];
  // The attributes of the element being started, as "name\0value\0" pairs
  // for KQXMLTag::putPairs; reused from element to element.
  std::vector<char> mAttributePairs;
};

#endif
