// Named name=value settings and their property file.
#include "KQProperties.h"

#include <errno.h>
#include <limits.h>

#include "KQException.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

const char kDefaultName[] = "KQProperties";
const char kNullValue[] = "<NULL>";
const char kHeaderRule[] = "##################################";
const char kHeaderNamePrefix[] = "# ";
const char kLineEnd = '\n';
const char kSeparator = '=';
const char kCommentMark = '#';

// Bytes read from a property file per call.
const int kReadPieceSize = 1023;

// The characters of a value that would break its line, and how a value
// carries them: the separator followed by the character's code in hex.
// Nothing else is escaped, so a value without them is written unchanged.
struct ValueEscape {
  char character;
  const char* text;
};
const ValueEscape kValueEscapes[] = {{'=', "=3D"}, {'\n', "=0A"}};
const int kEscapeLength = 3;

const ValueEscape* escapeOf(char c) {
  for (const ValueEscape& escape : kValueEscapes) {
    if (escape.character == c) {
      return &escape;
    }
  }
  return nullptr;
}

// The escape that starts at p (before end), or null.
const ValueEscape* escapeAt(const char* p, const char* end) {
  if (end - p < kEscapeLength) {
    return nullptr;
  }
  for (const ValueEscape& escape : kValueEscapes) {
    if (kq_strncmp(p, escape.text, kEscapeLength) == 0) {
      return &escape;
    }
  }
  return nullptr;
}

size_t escapedLength(const char* value) {
  size_t length = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    length += escapeOf(*p) != nullptr ? kEscapeLength : 1;
  }
  return length;
}

char* appendText(char* out, const char* text, size_t length) {
  kq_memcpy(out, text, length);
  return out + length;
}

char* appendEscaped(char* out, const char* value) {
  for (const char* p = value; *p != '\0'; ++p) {
    const ValueEscape* escape = escapeOf(*p);
    if (escape != nullptr) {
      out = appendText(out, escape->text, kEscapeLength);
    } else {
      *out++ = *p;
    }
  }
  return out;
}

bool isNoValue(const char* value) {
  return value == nullptr || *value == '\0' || kq_strcasecmp(value, kNullValue) == 0;
}

[[noreturn]] void throwOutOfMemory(long line) {
  KQOutOfMemException failure(ENOMEM);
  failure.log(__FILE__, line);
  throw failure;
}

[[noreturn]] void throwFileFailure(int sysError, const char* operation, const char* path, long line) {
  KQFileSystemException failure(sysError);
  failure.addTrace("KQProperties::%s(%s)", operation, KQStringConversion::toString(path));
  failure.log(__FILE__, line);
  throw failure;
}

// Closes a stdio file on every exit path.
class StFile {
public:
  explicit StFile(FILE* file) : mFile(file) {}
  ~StFile() {
    if (mFile != nullptr) {
      kq_fclose(mFile);
    }
  }
  // Closes now; false when the close failed (data not written).
  bool close() {
    FILE* file = mFile;
    mFile = nullptr;
    return kq_fclose(file) == 0;
  }
  FILE* get() const { return mFile; }

  StFile(const StFile&) = delete;
  StFile& operator=(const StFile&) = delete;

private:
  FILE* mFile;
};

}  // namespace

KQProperties::KQProperties(const char* name) : mName(kq_strdup(name != nullptr ? name : kDefaultName)) {
  if (mName == nullptr) {
    throwOutOfMemory(__LINE__);
  }
}

KQProperties::~KQProperties() { kq_free(mName); }

int KQProperties::getSize() {
  StCriticalSection guard(&mMutex);
  return mEntries.size();
}

const char* KQProperties::lookUp(const char* name) const {
  const char* value = mEntries.getValue(name);
  return isNoValue(value) ? nullptr : value;
}

const char* KQProperties::getValue(const char* name) {
  StCriticalSection guard(&mMutex);
  return lookUp(name);
}

KQLong KQProperties::getLongValue(const char* name) {
  // Parsed under the lock: another thread may replace the text meanwhile.
  StCriticalSection guard(&mMutex);
  const char* value = lookUp(name);
  if (value == nullptr) {
    return -1;
  }
  return KQStringConversion::stringToKQLong(value, 0);
}

bool KQProperties::set(const char* name, const char* value) {
  if (name == nullptr) {
    return false;
  }
  StCriticalSection guard(&mMutex);
  mEntries.replace(name, value != nullptr ? value : kNullValue);
  const char* stored = lookUp(name);
  if (stored == nullptr || value == nullptr) {
    return stored == value;
  }
  return kq_strcmp(stored, value) == 0;
}

bool KQProperties::set(const char* name, int value) { return set(name, KQStringConversion::toString(value)); }

bool KQProperties::set(const char* name, KQLong value) { return set(name, KQStringConversion::toString(value)); }

bool KQProperties::remove(const char* name) {
  StCriticalSection guard(&mMutex);
  mEntries.remove(name);
  return lookUp(name) == nullptr;
}

void KQProperties::clear() {
  StCriticalSection guard(&mMutex);
  mEntries = KQHashMap();
}

char* KQProperties::toString() {
  StCriticalSection guard(&mMutex);
  const int count = mEntries.size();
  if (count == 0) {
    return nullptr;
  }
  const size_t ruleLength = sizeof kHeaderRule - 1;
  const size_t prefixLength = sizeof kHeaderNamePrefix - 1;
  const size_t nameLength = kq_strlen(mName);
  // Three header lines and the empty line.
  size_t size = 2 * (ruleLength + 1) + prefixLength + nameLength + 1 + 1;
  for (int i = 0; i < count; ++i) {
    size += kq_strlen(mEntries.getName(i)) + 1 + escapedLength(mEntries.getValue(i)) + 1;
  }
  StMalloc text(kq_malloc(size + 1));
  if (text.Get() == nullptr) {
    throwOutOfMemory(__LINE__);
  }
  char* out = static_cast<char*>(text.Get());
  out = appendText(out, kHeaderRule, ruleLength);
  *out++ = kLineEnd;
  out = appendText(out, kHeaderNamePrefix, prefixLength);
  out = appendText(out, mName, nameLength);
  *out++ = kLineEnd;
  out = appendText(out, kHeaderRule, ruleLength);
  *out++ = kLineEnd;
  *out++ = kLineEnd;
  for (int i = 0; i < count; ++i) {
    const char* name = mEntries.getName(i);
    out = appendText(out, name, kq_strlen(name));
    *out++ = kSeparator;
    out = appendEscaped(out, mEntries.getValue(i));
    *out++ = kLineEnd;
  }
  *out = '\0';
  return static_cast<char*>(text.release());
}

bool KQProperties::writeToFile(const char* path) {
  if (path == nullptr) {
    throwFileFailure(EINVAL, "writeToFile", path, __LINE__);
  }
  StMalloc text(toString());
  StFile file(kq_fopen(path, "w"));
  if (file.get() == nullptr) {
    throwFileFailure(errno, "writeToFile", path, __LINE__);
  }
  bool written = true;
  if (text.Get() != nullptr) {
    const size_t length = kq_strlen(static_cast<const char*>(text.Get()));
    written = kq_fwrite(text.Get(), 1, length, file.get()) == length;
  }
  // A full disk may only show when the buffered text is flushed.
  return file.close() && written;
}

bool KQProperties::readFromFile(const char* path) {
  if (path == nullptr || kq_access(path, 0) != 0) {
    throwFileFailure(path == nullptr ? EINVAL : errno, "readFromFile", path, __LINE__);
  }
  StFile file(kq_fopen(path, "r"));
  if (file.get() == nullptr) {
    throwFileFailure(errno, "readFromFile", path, __LINE__);
  }
  clear();

  StMalloc text(kReadPieceSize + 1, 0);
  int length = 0;
  for (;;) {
    if (text.GetSize() - length < kReadPieceSize + 1) {
      if (text.GetSize() > INT_MAX / 2) {
        throwOutOfMemory(__LINE__);
      }
      text.grow(2 * text.GetSize());
    }
    size_t got = kq_fread(static_cast<char*>(text.Get()) + length, 1, kReadPieceSize, file.get());
    if (got == 0) {
      break;
    }
    length += static_cast<int>(got);
  }
  file.close();
  char* begin = static_cast<char*>(text.Get());
  char* const end = begin + length;
  *end = '\0';

  StCriticalSection guard(&mMutex);
  while (begin < end) {
    char* lineEnd = begin;
    while (lineEnd < end && *lineEnd != kLineEnd) {
      ++lineEnd;
    }
    *lineEnd = '\0';
    if (begin < lineEnd && *begin != kCommentMark) {
      parseLine(begin, lineEnd);
    }
    begin = lineEnd + 1;
  }
  return true;
}

void KQProperties::parseLine(char* p, char* end) {
  for (;;) {
    while (p < end && *p == kSeparator) {
      ++p;
    }
    const char* name = p;
    while (p < end && *p != kSeparator) {
      ++p;
    }
    if (p == end) {
      return;  // a name without a value
    }
    *p++ = '\0';
    while (p < end && *p == kSeparator && escapeAt(p, end) == nullptr) {
      ++p;
    }
    if (p == end) {
      return;
    }
    // Decoded in place: the value never grows, so out stays behind p.
    const char* value = p;
    char* out = p;
    while (p < end) {
      if (*p == kSeparator) {
        const ValueEscape* escape = escapeAt(p, end);
        if (escape == nullptr) {
          break;
        }
        *out++ = escape->character;
        p += kEscapeLength;
      } else {
        *out++ = *p++;
      }
    }
    const bool more = p < end;
    *out = '\0';
    mEntries.replace(name, value);
    if (!more) {
      return;
    }
    ++p;
  }
}

void KQProperties::Lock() { mMutex.lock(); }

void KQProperties::Unlock() { mMutex.unlock(); }
