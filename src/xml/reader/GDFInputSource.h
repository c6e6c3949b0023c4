/*
 * GDFInputSource: the parser's input source over a KQBasicGenericStream.
 * Each makeStream() hands out a new GDFInputStream reading on from the
 * stream's current position. Allocated with the parser's memory manager.
 *
 * Ownership: the stream stays the caller's and must outlive the source and
 * every stream it made.
 *
 * Thread-safety: one thread at a time. Private to libKQXML.
 */
#ifndef GDFINPUTSOURCE_H
#define GDFINPUTSOURCE_H

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

class KQBasicGenericStream;

class GDFInputSource : public xercesc::InputSource {
public:
  // allowInvalidCharacters: the streams made let the parser read characters
  // that XML forbids (see InvalidCharEscaper).
  GDFInputSource(KQBasicGenericStream& stream, unsigned char allowInvalidCharacters,
                 xercesc::MemoryManager* manager = xercesc::XMLPlatformUtils::fgMemoryManager);
  virtual ~GDFInputSource();

  // A new GDFInputStream; the parser deletes it.
  virtual xercesc::BinInputStream* makeStream() const override;

  GDFInputSource(const GDFInputSource&) = delete;
  GDFInputSource& operator=(const GDFInputSource&) = delete;

private:
  KQBasicGenericStream& mStream;
  unsigned char mAllowInvalidCharacters;
};

#endif
