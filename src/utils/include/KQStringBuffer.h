/*
 * KQStringBuffer: the ordinary owned text of the interfaces. It adds nothing
 * to KQBasicStringBuffer but its own type; see there for ownership and
 * failures.
 *
 * Thread-safety: none. A buffer is used by one thread at a time.
 */
#ifndef KQSTRINGBUFFER_H
#define KQSTRINGBUFFER_H

#include "KQBasicStringBuffer.h"

class KQUTILS_API KQStringBuffer : public KQBasicStringBuffer {
public:
  KQStringBuffer();
  explicit KQStringBuffer(int capacity);
  KQStringBuffer(const char* text);
  KQStringBuffer(const unsigned short* utf16);
  KQStringBuffer(const int* ucs4);
  KQStringBuffer(const KQBasicStringBuffer& other);
  KQStringBuffer(const KQStringBuffer& other);
  // printf-style text; the leading integer is not used.
  KQStringBuffer(int ignored, const char* format, ...) __attribute__((format(printf, 3, 4)));
  KQStringBuffer(const char* format, va_list args);
  ~KQStringBuffer() override;

  static KQStringBuffer* createInstance();
  static KQStringBuffer* createInstance(int capacity);
  static KQStringBuffer* createInstance(const char* text);
  static KQStringBuffer* createInstance(const unsigned short* utf16);
  static KQStringBuffer* createInstance(const int* ucs4);
  static KQStringBuffer* createInstance(const KQBasicStringBuffer& other);
  static KQStringBuffer* createInstance(const char* format, va_list args);
  static KQStringBuffer* createNEWInstance();
  static KQStringBuffer* createNEWInstance(int capacity);
  static KQStringBuffer* createNEWInstance(const char* text);
  static KQStringBuffer* createNEWInstance(const unsigned short* utf16);
  static KQStringBuffer* createNEWInstance(const int* ucs4);
  static KQStringBuffer* createNEWInstance(const KQBasicStringBuffer& other);
  static KQStringBuffer* createNEWInstance(const char* format, va_list args);
  // n default-constructed buffers; release with delete[].
  static KQStringBuffer* createArray(int n);

  KQStringBuffer& operator=(const KQBasicStringBuffer& other);
  KQStringBuffer& operator=(const KQStringBuffer& other);
};

#endif
