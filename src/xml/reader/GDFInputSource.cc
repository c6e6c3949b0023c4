/*
 * Gives the parser a fresh GDFInputStream over the caller's stream each time it asks for one,
 * passing on whether invalid characters are let through.
 */
#include "GDFInputSource.h"

#include "GDFInputStream.h"

GDFInputSource::GDFInputSource(KQBasicGenericStream& stream, unsigned char allowInvalidCharacters,
                               xercesc::MemoryManager* manager)
    : xercesc::InputSource(manager), mStream(stream), mAllowInvalidCharacters(allowInvalidCharacters) {}

GDFInputSource::~GDFInputSource() {}

xercesc::BinInputStream* GDFInputSource::makeStream() const {
  return new (getMemoryManager()) GDFInputStream(mStream, mAllowInvalidCharacters);
}
