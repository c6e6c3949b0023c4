/*
 * Builds string buffers that mark themselves ASCII-only as soon as the base part exists, and again
 * on each assignment. The base class then counts each byte as one character and refuses UTF-16,
 * UCS-4 and non-ASCII buffers as input. Every factory returns a heap object from new; createArray
 * uses new[].
 */
#include "KQAsciiStringBuffer.h"

KQAsciiStringBuffer::KQAsciiStringBuffer() : KQStringBuffer() { setAsciiOnly(); }

KQAsciiStringBuffer::KQAsciiStringBuffer(int capacity) : KQStringBuffer(capacity) { setAsciiOnly(); }

KQAsciiStringBuffer::KQAsciiStringBuffer(const char* text) : KQStringBuffer(text) { setAsciiOnly(); }

KQAsciiStringBuffer::KQAsciiStringBuffer(const KQBasicStringBuffer& other) : KQStringBuffer(other) { setAsciiOnly(); }

KQAsciiStringBuffer::KQAsciiStringBuffer(const KQAsciiStringBuffer& other) : KQStringBuffer(other) { setAsciiOnly(); }

// The int only picks this overload; va_end also runs when formatting throws.
KQAsciiStringBuffer::KQAsciiStringBuffer(int, const char* format, ...) : KQStringBuffer() {
  // Set before formatting so that va_init's character count takes the byte length.
  setAsciiOnly();
  va_list args;
  va_start(args, format);
  try {
    va_init(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

KQAsciiStringBuffer::KQAsciiStringBuffer(const char* format, va_list args) : KQStringBuffer() {
  setAsciiOnly();
  va_init(format, args);
}

KQAsciiStringBuffer::~KQAsciiStringBuffer() {}

KQAsciiStringBuffer& KQAsciiStringBuffer::operator=(const KQBasicStringBuffer& other) {
  // Set before copying so that copy counts characters as bytes; the flag stays set even when the
  // source is not ASCII-only.
  mAsciiOnly = 1;
  KQBasicStringBuffer::operator=(other);
  return *this;
}

KQAsciiStringBuffer& KQAsciiStringBuffer::operator=(const KQAsciiStringBuffer& other) {
  mAsciiOnly = 1;
  KQBasicStringBuffer::operator=(other);
  return *this;
}

// createInstance and createNEWInstance build the same objects; the caller deletes them.
KQAsciiStringBuffer* KQAsciiStringBuffer::createInstance() { return new KQAsciiStringBuffer(); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createInstance(int capacity) { return new KQAsciiStringBuffer(capacity); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createInstance(const char* text) { return new KQAsciiStringBuffer(text); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createInstance(const KQBasicStringBuffer& other) {
  return new KQAsciiStringBuffer(other);
}
KQAsciiStringBuffer* KQAsciiStringBuffer::createInstance(const char* format, va_list args) {
  return new KQAsciiStringBuffer(format, args);
}
KQAsciiStringBuffer* KQAsciiStringBuffer::createNEWInstance() { return new KQAsciiStringBuffer(); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createNEWInstance(int capacity) { return new KQAsciiStringBuffer(capacity); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createNEWInstance(const char* text) { return new KQAsciiStringBuffer(text); }
KQAsciiStringBuffer* KQAsciiStringBuffer::createNEWInstance(const KQBasicStringBuffer& other) {
  return new KQAsciiStringBuffer(other);
}
KQAsciiStringBuffer* KQAsciiStringBuffer::createNEWInstance(const char* format, va_list args) {
  return new KQAsciiStringBuffer(format, args);
}
KQAsciiStringBuffer* KQAsciiStringBuffer::createArray(int n) { return new KQAsciiStringBuffer[n]; }
