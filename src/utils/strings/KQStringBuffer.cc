/*
 * A writable string buffer whose constructors and assignments all forward to KQBasicStringBuffer,
 * which does the storing. On top of that it adds a printf-style variadic constructor and heap
 * factories. createInstance and createNEWInstance build objects the same way with new and leave
 * them to the caller: single objects go to delete, createArray results to delete[].
 */
#include "KQStringBuffer.h"

KQStringBuffer::KQStringBuffer() : KQBasicStringBuffer() {}

KQStringBuffer::KQStringBuffer(int capacity) : KQBasicStringBuffer(capacity) {}

KQStringBuffer::KQStringBuffer(const char* text) : KQBasicStringBuffer(text) {}

KQStringBuffer::KQStringBuffer(const unsigned short* utf16) : KQBasicStringBuffer(utf16) {}

KQStringBuffer::KQStringBuffer(const int* ucs4) : KQBasicStringBuffer(ucs4) {}

KQStringBuffer::KQStringBuffer(const KQBasicStringBuffer& other) : KQBasicStringBuffer(other) {}

KQStringBuffer::KQStringBuffer(const KQStringBuffer& other) : KQBasicStringBuffer(other) {}

// The leading int is unnamed and unused; it only keeps this overload apart from the single const
// char* one. va_init formats the arguments into the buffer.
KQStringBuffer::KQStringBuffer(int, const char* format, ...) : KQBasicStringBuffer() {
  va_list args;
  va_start(args, format);
  // va_end must follow va_start on every path, so a failure in va_init is caught, the list is
  // ended, and the failure is rethrown.
  try {
    va_init(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

// For callers that already hold a started list; they stay responsible for its va_end.
KQStringBuffer::KQStringBuffer(const char* format, va_list args) : KQBasicStringBuffer(format, args) {}

KQStringBuffer::~KQStringBuffer() {}

KQStringBuffer& KQStringBuffer::operator=(const KQBasicStringBuffer& other) {
  // Returns the derived type so that chained assignments keep KQStringBuffer.
  KQBasicStringBuffer::operator=(other);
  return *this;
}

KQStringBuffer& KQStringBuffer::operator=(const KQStringBuffer& other) {
  KQBasicStringBuffer::operator=(other);
  return *this;
}

KQStringBuffer* KQStringBuffer::createInstance() { return new KQStringBuffer(); }
KQStringBuffer* KQStringBuffer::createInstance(int capacity) { return new KQStringBuffer(capacity); }
KQStringBuffer* KQStringBuffer::createInstance(const char* text) { return new KQStringBuffer(text); }
KQStringBuffer* KQStringBuffer::createInstance(const unsigned short* utf16) { return new KQStringBuffer(utf16); }
KQStringBuffer* KQStringBuffer::createInstance(const int* ucs4) { return new KQStringBuffer(ucs4); }
KQStringBuffer* KQStringBuffer::createInstance(const KQBasicStringBuffer& other) { return new KQStringBuffer(other); }
KQStringBuffer* KQStringBuffer::createInstance(const char* format, va_list args) {
  return new KQStringBuffer(format, args);
}
// Built exactly as by the matching createInstance overload.
KQStringBuffer* KQStringBuffer::createNEWInstance() { return new KQStringBuffer(); }
KQStringBuffer* KQStringBuffer::createNEWInstance(int capacity) { return new KQStringBuffer(capacity); }
KQStringBuffer* KQStringBuffer::createNEWInstance(const char* text) { return new KQStringBuffer(text); }
KQStringBuffer* KQStringBuffer::createNEWInstance(const unsigned short* utf16) { return new KQStringBuffer(utf16); }
KQStringBuffer* KQStringBuffer::createNEWInstance(const int* ucs4) { return new KQStringBuffer(ucs4); }
KQStringBuffer* KQStringBuffer::createNEWInstance(const KQBasicStringBuffer& other) {
  return new KQStringBuffer(other);
}
KQStringBuffer* KQStringBuffer::createNEWInstance(const char* format, va_list args) {
  return new KQStringBuffer(format, args);
}
// Makes n default-constructed buffers.
KQStringBuffer* KQStringBuffer::createArray(int n) { return new KQStringBuffer[n]; }
