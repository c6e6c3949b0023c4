/*
 * DescriptorSAXParser: the SAX parser of KQXMLReader, set up for documents
 * that come from clusters and applications: no validation, no schema, no
 * namespaces, and nothing is ever loaded from outside the input (no external
 * DTD, no external entity: every resolution is refused). A DOCTYPE without an
 * internal subset is accepted (its DTD is not loaded); one with an internal
 * subset is refused before any declaration in it is read, so no entity can be
 * declared and entity expansion cannot grow. Refusals leave the parse as
 * ParseRefusal. Private to libKQXML.
 *
 * Thread-safety: one thread at a time, like any parser.
 */
#ifndef DESCRIPTORSAXPARSER_H
#define DESCRIPTORSAXPARSER_H

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/DTDHandler.hpp>
#include <xercesc/sax/EntityResolver.hpp>

class DescriptorSAXParser : public xercesc::SAXParser {
public:
  DescriptorSAXParser();
  virtual ~DescriptorSAXParser();

  // The DTD notifications are this parser's own (they carry the refusal of
  // internal subsets); another DTD handler is not accepted.
  virtual void setDTDHandler(xercesc::DTDHandler* const handler) override;
  // Resolution stays refused whatever resolver a caller offers.
  virtual void setEntityResolver(xercesc::EntityResolver* const resolver) override;

  virtual void doctypeDecl(const xercesc::DTDElementDecl& elemDecl, const XMLCh* const publicId,
                           const XMLCh* const systemId, const bool hasIntSubset, const bool hasExtSubset) override;

private:
  // The parser reports DOCTYPE declarations only while a DTD handler is set;
  // this one ignores what it is told.
  class SilentDTDHandler : public xercesc::DTDHandler {
  public:
    virtual void notationDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}
    virtual void unparsedEntityDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                                    const XMLCh* const) override {}
    virtual void resetDocType() override {}
  };

  class RefusingEntityResolver : public xercesc::EntityResolver {
  public:
    virtual xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;
  };

  SilentDTDHandler mDTDHandler;
  RefusingEntityResolver mEntityResolver;
};

#endif
