/*
 * GDFInputStream: the parser's byte input over a KQBasicGenericStream. Reads
 * go straight to the stream; with invalid characters allowed they pass
 * through an InvalidCharEscaper first. The stream is read, never closed, and
 * not read again once it has reported its end.
 *
 * Exceptions of the stream leave readBytes unchanged (the parser passes them
 * on to the reader's caller).
 *
 * Thread-safety: one thread at a time. Private to libKQXML.
 */
#ifndef GDFINPUTSTREAM_H
#define GDFINPUTSTREAM_H

#include <xercesc/util/BinInputStream.hpp>

#include <memory>

class InvalidCharEscaper;
class KQBasicGenericStream;

class GDFInputStream : public xercesc::BinInputStream {
public:
  GDFInputStream(KQBasicGenericStream& stream, unsigned char allowInvalidCharacters);
  virtual ~GDFInputStream();

  // Bytes handed to the parser so far.
  virtual XMLFilePos curPos() const override { return mPos; }
  virtual XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override;
  // Streams carry no content type.
  virtual const XMLCh* getContentType() const override { return nullptr; }

  GDFInputStream(const GDFInputStream&) = delete;
  GDFInputStream& operator=(const GDFInputStream&) = delete;

private:
  // Up to max bytes from the stream; marks the end when it gives fewer.
  int readSource(char* buffer, int max);

  KQBasicGenericStream& mStream;
  XMLFilePos mPos;
  bool mSourceEnded;
  // Null unless invalid characters are allowed.
  std::unique_ptr<InvalidCharEscaper> mEscaper;
  // What the escaper is fed from; null unless invalid characters are allowed.
  std::unique_ptr<char[]> mRawBuffer;
};

#endif
