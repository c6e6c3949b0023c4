/*
 * KQAsciiStringBuffer: a KQStringBuffer flagged as byte text. It takes any
 * byte through the 8-bit operations, refuses UTF-16 and UCS-4 input and
 * buffers that are not ASCII buffers themselves (KQParameterException), and
 * counts one character per byte. It stays ASCII for its whole life.
 *
 * Thread-safety: none. A buffer is used by one thread at a time.
 */
#ifndef KQASCIISTRINGBUFFER_H
#define KQASCIISTRINGBUFFER_H

#include "KQStringBuffer.h"

class KQUTILS_API KQAsciiStringBuffer : public KQStringBuffer {
public:
  KQAsciiStringBuffer();
  explicit KQAsciiStringBuffer(int capacity);
  KQAsciiStringBuffer(const char* text);
  KQAsciiStringBuffer(const KQBasicStringBuffer& other);
  KQAsciiStringBuffer(const KQAsciiStringBuffer& other);
  // printf-style text; the leading integer is not used.
  KQAsciiStringBuffer(int ignored, const char* format, ...) __attribute__((format(printf, 3, 4)));
  KQAsciiStringBuffer(const char* format, va_list args);
  ~KQAsciiStringBuffer() override;

  static KQAsciiStringBuffer* createInstance();
  static KQAsciiStringBuffer* createInstance(int capacity);
  static KQAsciiStringBuffer* createInstance(const char* text);
  static KQAsciiStringBuffer* createInstance(const KQBasicStringBuffer& other);
  static KQAsciiStringBuffer* createInstance(const char* format, va_list args);
  static KQAsciiStringBuffer* createNEWInstance();
  static KQAsciiStringBuffer* createNEWInstance(int capacity);
  static KQAsciiStringBuffer* createNEWInstance(const char* text);
  static KQAsciiStringBuffer* createNEWInstance(const KQBasicStringBuffer& other);
  static KQAsciiStringBuffer* createNEWInstance(const char* format, va_list args);
  // n default-constructed buffers; release with delete[].
  static KQAsciiStringBuffer* createArray(int n);

  KQAsciiStringBuffer& operator=(const KQBasicStringBuffer& other);
  KQAsciiStringBuffer& operator=(const KQAsciiStringBuffer& other);
};

#endif
