#include "GDFInputStream.h"

#include <climits>

#include "InvalidCharEscaper.h"
#include "KQBasicGenericStream.h"

namespace {

// Bytes read from the stream at a time for the escaper.
const int kRawChunkSize = 64 * 1024;

}  // namespace

GDFInputStream::GDFInputStream(KQBasicGenericStream& stream, unsigned char allowInvalidCharacters)
    : mStream(stream), mPos(0), mSourceEnded(false) {
  if (allowInvalidCharacters) {
    mEscaper.reset(new InvalidCharEscaper());
    // Not zero-filled: every descriptor parse makes one, and only what a
    // read put in it is ever handed on.
    mRawBuffer.reset(new char[kRawChunkSize]);
  }
}

GDFInputStream::~GDFInputStream() {}

int GDFInputStream::readSource(char* buffer, int max) {
  if (mSourceEnded) return 0;
  const int count = mStream.read(buffer, max);
  if (count < max) mSourceEnded = true;
  return count;
}

XMLSize_t GDFInputStream::readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) {
  const int max = maxToRead > static_cast<XMLSize_t>(INT_MAX) ? INT_MAX : static_cast<int>(maxToRead);
  XMLSize_t count;
  if (!mEscaper) {
    count = static_cast<XMLSize_t>(readSource(reinterpret_cast<char*>(toFill), max));
  } else {
    while (!mEscaper->hasPending() && !mSourceEnded) {
      const int raw = readSource(mRawBuffer.get(), kRawChunkSize);
      mEscaper->feed(mRawBuffer.get(), static_cast<size_t>(raw));
      if (mSourceEnded) mEscaper->finish();
    }
    count = mEscaper->take(reinterpret_cast<char*>(toFill), static_cast<size_t>(max));
  }
  mPos += count;
  return count;
}
