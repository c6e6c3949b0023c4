/*
 * KQConstStringBuffer: a read-only view of a caller's C string with the
 * reading interface of KQBasicStringBuffer. The view never copies or frees
 * the string: the caller keeps it alive and unchanged while the view is used.
 * Every operation that would change the text (the appends and copies, clear,
 * release, assignment) throws KQSDKInternalException and changes nothing.
 *
 * Thread-safety: none. A view is used by one thread at a time.
 */
#ifndef KQCONSTSTRINGBUFFER_H
#define KQCONSTSTRINGBUFFER_H

#include "KQBasicStringBuffer.h"

class KQUTILS_API KQConstStringBuffer : public KQBasicStringBuffer {
public:
  // Keeps the pointer itself; null gives the empty view.
  KQConstStringBuffer(const char* text);
  KQConstStringBuffer(const KQConstStringBuffer& other);

  KQConstStringBuffer& operator=(const KQConstStringBuffer& other);
  KQConstStringBuffer& operator=(const KQBasicStringBuffer& other);

  void strcat(char c) override;
  void strcat(unsigned short unit) override;
  void strcat(int codepoint) override;
  void strcat(const char* text) override;
  void strcat(const unsigned short* utf16) override;
  void strcat(const int* ucs4) override;
  void strcat(const KQBasicStringBuffer& other) override;
  void clear() override;
  void strncpy(const char* text, int n) override;
  void strncpy(const unsigned short* utf16, int n) override;
  void strncpy(const int* ucs4, int n) override;
  void strcpy(const char* text) override;
  void strcpy(const unsigned short* utf16) override;
  void strcpy(const int* ucs4) override;
  void strcpy(const KQBasicStringBuffer& other) override;
  ~KQConstStringBuffer() override;
  virtual char* release(unsigned char keepNull);
};

#endif
