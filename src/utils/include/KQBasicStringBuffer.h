/*
 * KQBasicStringBuffer: the system's growable UTF-8 text. It holds a heap
 * block with a NUL-terminated byte string and keeps its byte length and its
 * character count current. 8-bit input is stored unchanged; UTF-16 and UCS-4
 * input is converted to UTF-8 (strict: characters XML forbids are refused
 * unless KQUtils allows reading invalid XML).
 *
 * Ownership: the block belongs to the buffer and is freed by its destructor,
 * unless release() hands it to the caller (who frees it with kq_free). Texts
 * returned by toString, toString16 and toString32 are new blocks the caller
 * frees with kq_free. Buffers returned by the factories are deleted by the
 * caller; createArray results are released with delete[].
 *
 * Failures are thrown as KQException subclasses: KQParameterException for
 * refused arguments, KQInvalidXMLException for characters XML forbids,
 * KQOutOfMemException when a block cannot be allocated (the buffer then keeps
 * its text and refuses further changes until it is assigned a new text).
 *
 * Thread-safety: none. A buffer is used by one thread at a time.
 */
#ifndef KQBASICSTRINGBUFFER_H
#define KQBASICSTRINGBUFFER_H

#include "KQUtilsExport.h"

#include <stdarg.h>

class KQUTILS_API KQBasicStringBuffer {
public:
  KQBasicStringBuffer();
  // Empty; a capacity of 0 or more takes a block of getBlockSize(capacity).
  explicit KQBasicStringBuffer(int capacity);
  // A null pointer gives the empty buffer (no block).
  KQBasicStringBuffer(const char* text);
  KQBasicStringBuffer(const unsigned short* utf16);
  KQBasicStringBuffer(const int* ucs4);
  KQBasicStringBuffer(const KQBasicStringBuffer& other);
  // printf-style text; the leading integer is not used.
  KQBasicStringBuffer(int ignored, const char* format, ...) __attribute__((format(printf, 3, 4)));
  KQBasicStringBuffer(const char* format, va_list args);

  static KQBasicStringBuffer* createInstance();
  static KQBasicStringBuffer* createInstance(int capacity);
  static KQBasicStringBuffer* createInstance(const char* text);
  static KQBasicStringBuffer* createInstance(const unsigned short* utf16);
  static KQBasicStringBuffer* createInstance(const int* ucs4);
  static KQBasicStringBuffer* createInstance(const KQBasicStringBuffer& other);
  static KQBasicStringBuffer* createInstance(const char* format, va_list args);
  static KQBasicStringBuffer* createNEWInstance();
  static KQBasicStringBuffer* createNEWInstance(int capacity);
  static KQBasicStringBuffer* createNEWInstance(const char* text);
  static KQBasicStringBuffer* createNEWInstance(const unsigned short* utf16);
  static KQBasicStringBuffer* createNEWInstance(const int* ucs4);
  static KQBasicStringBuffer* createNEWInstance(const KQBasicStringBuffer& other);
  static KQBasicStringBuffer* createNEWInstance(const char* format, va_list args);
  // n default-constructed buffers; release with delete[].
  static KQBasicStringBuffer* createArray(int n);

  KQBasicStringBuffer& operator=(const KQBasicStringBuffer& other);

  // Appends. A non-ASCII buffer accepts only XML characters one at a time
  // (strcat(char) admits TAB, LF, CR and 0x20..0x7F); an ASCII buffer takes
  // any byte but refuses wide input and non-ASCII buffers.
  virtual void strcat(char c);
  virtual void strcat(unsigned short unit);
  virtual void strcat(int codepoint);
  virtual void strcat(const char* text);
  virtual void strcat(const unsigned short* utf16);
  virtual void strcat(const int* ucs4);
  virtual void strcat(const KQBasicStringBuffer& other);
  // Keeps the block (and any pending allocation error).
  virtual void clear();
  // Replaces the text by the first n bytes (units, values) of the input.
  // strncpy(const char*, n) always leaves a length of n: bytes after an
  // earlier NUL in the input become zero bytes.
  virtual void strncpy(const char* text, int n);
  virtual void strncpy(const unsigned short* utf16, int n);
  virtual void strncpy(const int* ucs4, int n);
  virtual void strcpy(const char* text);
  virtual void strcpy(const unsigned short* utf16);
  virtual void strcpy(const int* ucs4);
  virtual void strcpy(const KQBasicStringBuffer& other);
  virtual ~KQBasicStringBuffer();

  // Never null; an empty string when the buffer has no block. Valid until
  // the next change of the buffer.
  const char* toStringConst() const;
  int strlen() const;
  int getCharacterCount() const;
  unsigned char isEmpty() const;
  int getError() const;
  unsigned char isAsciiStringBuffer() const;
  // New copies owned by the caller (kq_free).
  char* toString() const;
  int* toString32() const;
  unsigned short* toString16() const;
  // Compare the argument with the text; positive when the argument sorts
  // after it. A negative n compares whole texts; strcmp with n >= 0
  // compares a prefix, strcasecmp with n >= 0 needs a text of exactly n bytes.
  int strcmp(const char* text, int n = -1) const;
  int strcasecmp(const char* text, int n = -1) const;
  unsigned char equals(const KQBasicStringBuffer& other) const;
  unsigned char equalsIgnoreCase(const KQBasicStringBuffer& other) const;

  // Hands the block to the caller (kq_free) and leaves the buffer without
  // one. Without a block: null when keepNull is set, else a new empty string.
  char* release(unsigned char keepNull);

  static int getBlockSize(int n);

protected:
  // Used by the assignments: takes over another buffer's text, no ASCII check.
  void copy(const KQBasicStringBuffer& other);
  // Makes room for n bytes; roundUp rounds n with getBlockSize.
  void grow(int n, unsigned char roundUp);
  void va_init(const char* format, va_list args);
  void init();
  // Turns a freshly constructed buffer into an ASCII buffer.
  void setAsciiOnly();
  void countCharacters();
  void checkNoError() const;
  void checkWideInputAllowed() const;
  void checkBufferAllowed(const KQBasicStringBuffer& other) const;
  void appendBytes(const char* text, int n);
  void appendConverted(char* utf8);
  void replaceByConverted(char* utf8);
  void initFromConverted(char* utf8);
  void setEmptyText();

  unsigned char mAsciiOnly;
  char* mBuffer;
  int mCapacity;
  int mLength;
  int mCharCount;
  int mError;
};

#endif
