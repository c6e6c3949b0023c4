/*
 * A read-only string view over caller-owned text. The constructor points the inherited buffer
 * fields at the text without copying it, and a copy shares the same pointer. Every assignment,
 * append, copy, clear and release throws an internal exception through refuseChange. The
 * destructor empties the fields so that the base class finds nothing of its own to dispose of.
 */
#include "KQConstStringBuffer.h"

#include "KQException.h"
#include "KQStringFailures.h"
#include "kqos.h"

namespace {

// Passes this file's name, the caller's own __LINE__ and the read-only condition, so each refused
// mutator reports where it was hit. Being [[noreturn]] lets the value-returning mutators end
// without a return statement.
[[noreturn]] void refuseChange(long line) { KQSDKInternalException::Throw(__FILE__, line, kReadOnlyViewCondition); }

}  // namespace

KQConstStringBuffer::KQConstStringBuffer(const char* text) : KQBasicStringBuffer() {
  // A null text leaves the default-constructed base state untouched.
  if (text != nullptr) {
    // Never written through: every mutator of the view throws.
    mBuffer = const_cast<char*>(text);
    mLength = static_cast<int>(kq_strlen(text));
    // The capacity counts the terminating NUL, so "abc" gives length 3 and capacity 4.
    mCapacity = mLength + 1;
    countCharacters();
  }
}

// Shares the pointer rather than the bytes, so the caller's text must outlive every copy. The
// character count is taken over, not recounted.
KQConstStringBuffer::KQConstStringBuffer(const KQConstStringBuffer& other) : KQBasicStringBuffer() {
  mBuffer = other.mBuffer;
  mCapacity = other.mCapacity;
  mLength = other.mLength;
  mCharCount = other.mCharCount;
}

KQConstStringBuffer::~KQConstStringBuffer() {
  // The text is the caller's: the base destructor must not free it.
  mBuffer = nullptr;
  mCapacity = 0;
  mLength = 0;
  mCharCount = 0;
}

KQConstStringBuffer& KQConstStringBuffer::operator=(const KQConstStringBuffer&) { refuseChange(__LINE__); }

KQConstStringBuffer& KQConstStringBuffer::operator=(const KQBasicStringBuffer&) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(char) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(unsigned short) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(int) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(const char*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(const unsigned short*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(const int*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcat(const KQBasicStringBuffer&) { refuseChange(__LINE__); }

void KQConstStringBuffer::clear() { refuseChange(__LINE__); }

void KQConstStringBuffer::strncpy(const char*, int) { refuseChange(__LINE__); }

void KQConstStringBuffer::strncpy(const unsigned short*, int) { refuseChange(__LINE__); }

void KQConstStringBuffer::strncpy(const int*, int) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcpy(const char*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcpy(const unsigned short*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcpy(const int*) { refuseChange(__LINE__); }

void KQConstStringBuffer::strcpy(const KQBasicStringBuffer&) { refuseChange(__LINE__); }

// Release is refused as well, since the view has no storage of its own to hand over.
char* KQConstStringBuffer::release(unsigned char) { refuseChange(__LINE__); }
