/*
 * Sets up the SAX parser so that nothing outside the input is ever loaded, and makes a DOCTYPE
 * with an internal subset stop the parse as ParseRefusal. The constructor installs its own DTD
 * handler and entity resolver once.
 */
#include "DescriptorSAXParser.h"

#include "ParseRefusal.h"

DescriptorSAXParser::DescriptorSAXParser() {
  setValidationScheme(Val_Never);
  setDoNamespaces(false);
  setDoSchema(false);
  setLoadSchema(false);
  setLoadExternalDTD(false);
  setDisableDefaultEntityResolution(true);
  // Calls the base setters directly, because this class's own overrides discard what they are
  // given; the resolver installed here then refuses every external entity.
  SAXParser::setDTDHandler(&mDTDHandler);
  SAXParser::setEntityResolver(&mEntityResolver);
}

DescriptorSAXParser::~DescriptorSAXParser() {}

void DescriptorSAXParser::setDTDHandler(xercesc::DTDHandler* const) {}

void DescriptorSAXParser::setEntityResolver(xercesc::EntityResolver* const) {}

void DescriptorSAXParser::doctypeDecl(const xercesc::DTDElementDecl& elemDecl, const XMLCh* const publicId,
                                      const XMLCh* const systemId, const bool hasIntSubset, const bool hasExtSubset) {
  if (hasIntSubset) throw ParseRefusal{"DOCTYPE with an internal subset refused"};
  SAXParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
}

xercesc::InputSource* DescriptorSAXParser::RefusingEntityResolver::resolveEntity(const XMLCh* const,
                                                                                 const XMLCh* const) {
  throw ParseRefusal{"external entity refused"};
}
