// Named name=value settings and their property file.
#include "KQProperties.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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

[[noreturn]] void throwPropertiesOutOfMemory(long line) {
  KQOutOfMemException failure(ENOMEM);
  KQThrowLogged(failure, __FILE__, line);
}

[[noreturn]] void throwFileFailure(int sysError, const char* operation, const char* path, long line) {
  KQFileSystemException failure(sysError);
  failure.addTrace("KQProperties::%s(%s)", operation, KQStringConversion::toString(path));
  KQThrowLogged(failure, __FILE__, line);
}

// A new text is written beside the file it replaces, under a name of its own
// ("<path>.<pid>.<call>.tmp"), and renamed over it once it is on the disk:
// a reader never sees a half-written file, and a failed write leaves the old
// one as it was.
const char kTempNameFormat[] = "%s.%ld.%u.tmp";
// Room for the format's additions to the path: two dots, a process id, a call
// number and the suffix.
const size_t kTempNameRoom = 2 + 20 + 10 + sizeof ".tmp";
// Names found taken (left behind by a process that ended before renaming)
// before giving up.
const int kMaxTempNameTries = 16;
std::atomic<unsigned> gTempNameCounter(0);

// The permission bits a replacement takes over from the file it replaces.
const mode_t kPermissionBits = 0777;
// A new file gets the OS layer's creation bits (less the umask) without the
// execute ones: it is a text file.
const mode_t kNewFileBits = 0666;

// Creates the replacement's file beside path, its name in name (of
// kq_strlen(path) + kTempNameRoom bytes); -1 with errno when it cannot.
int createTempBeside(const char* path, char* name, size_t size) {
  const long pid = static_cast<long>(kq_getpid());
  for (int tries = 0; tries < kMaxTempNameTries; ++tries) {
    kq_snprintf(name, size, kTempNameFormat, path, pid, gTempNameCounter.fetch_add(1));
    const int fd = kq_open(name, "wx");
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Gives the replacement the permissions of the file it replaces (null: none
// is there), writes the text and makes sure it is on the disk; closes fd.
bool fillReplacement(int fd, const char* tempName, const struct stat* replaced, const char* data, size_t length) {
  struct stat created;
  bool written = replaced != nullptr || kq_stat(tempName, &created) == 0;
  if (written) {
    const mode_t mode = replaced != nullptr ? replaced->st_mode & kPermissionBits : created.st_mode & kNewFileBits;
    written = kq_fchmod(fd, mode) == 0;
  }
  written = written && kq_writeAll(fd, data, length) == 0 && kq_fsync(fd) == 0;
  return kq_close(fd) == 0 && written;
}

// A device or a pipe is written to, never replaced by a file.
bool writeInPlace(const char* path, const char* data, size_t length) {
  const int fd = kq_open(path, "w");
  if (fd < 0) {
    throwFileFailure(errno, "writeToFile", path, __LINE__);
  }
  const bool written = kq_writeAll(fd, data, length) == 0;
  return kq_close(fd) == 0 && written;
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
    throwPropertiesOutOfMemory(__LINE__);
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
    throwPropertiesOutOfMemory(__LINE__);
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
  const char* data = text.Get() != nullptr ? static_cast<const char*>(text.Get()) : "";
  const size_t length = kq_strlen(data);

  struct stat existing;
  const bool exists = kq_stat(path, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    throwFileFailure(EISDIR, "writeToFile", path, __LINE__);
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    return writeInPlace(path, data, length);
  }
  // A file the caller may not write is not replaced either.
  if (exists && kq_access(path, W_OK) != 0) {
    throwFileFailure(errno, "writeToFile", path, __LINE__);
  }

  const size_t nameSize = kq_strlen(path) + kTempNameRoom;
  StMalloc name(kq_malloc(nameSize));
  if (name.Get() == nullptr) {
    throwPropertiesOutOfMemory(__LINE__);
  }
  char* const tempName = static_cast<char*>(name.Get());
  const int fd = createTempBeside(path, tempName, nameSize);
  if (fd < 0) {
    throwFileFailure(errno, "writeToFile", path, __LINE__);
  }
  if (!fillReplacement(fd, tempName, exists ? &existing : nullptr, data, length) || kq_rename(tempName, path) != 0) {
    kq_unlink(tempName);
    return false;
  }
  return true;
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
        throwPropertiesOutOfMemory(__LINE__);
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
