// A credential profile: profile data, the profile file reader and writer.
#include "CPX_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "CPX_api.h"
#include "kq_os.h"

namespace {

// When the connection string has no profile separator, make parses this variable's value, if it is
// set, as the profile data.
const char kZuvLocationVariable[] = "ORVALA_ZUV_LOCATION";

// Names of the profile file.
const char kZuvElement[] = "zuv";
const char kDefaultKeyElement[] = "defaultkey";
const char kKeyElement[] = "key";
const char kCredentialElement[] = "credential";
const char kVersionAttribute[] = "version";
const char kNameAttribute[] = "name";
const char kTypeAttribute[] = "type";
const char kIdAttribute[] = "id";
const char kEncAttribute[] = "enc";
const char kBase64Encoding[] = "base64";

// The reader looks attributes up by their text up to and including "=".
const char kNameKey[] = "name=";
const char kTypeKey[] = "type=";
const char kIdKey[] = "id=";
const char kEncKey[] = "enc=";

// mkstemp replaces the six X with a unique name.
const char kTempSuffix[] = ".XXXXXX";
// Read and write for the owner only; update applies it to the temporary file with fchmod before
// writing.
const mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// The base64 alphabet: the character at index i encodes the 6-bit value i. The writer indexes it
// directly, and cd64 is its inverse.
constexpr char cb64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes outside the alphabet, among them "=", quotes and whitespace; base64_decode skips
// them.
const unsigned char kNotBase64 = 0xFF;
const size_t kGroupBytes = 3;
const size_t kGroupChars = 4;
const unsigned kSixBits = 0x3F;
const unsigned kBitsPerChar = 6;

// Indentation, in tabs, of the file's lines.
const int kZuvIndent = 0;
const int kKeyIndent = 1;
const int kCredentialIndent = 2;

const size_t kByteValues = 256;

// Built at compile time: each of the 256 byte values maps to its index in cb64, for example "A" to
// 0 and "/" to 63, and every other byte to kNotBase64.
struct DecodingTable {
  unsigned char value[kByteValues];
  constexpr DecodingTable() : value() {
    for (unsigned char& v : value) v = kNotBase64;
    for (unsigned i = 0; cb64[i] != '\0'; ++i) {
      value[static_cast<unsigned char>(cb64[i])] = static_cast<unsigned char>(i);
    }
  }
};
constexpr DecodingTable cd64;

// Upper bound on the bytes decoded from length characters, rounded up to whole groups: 5
// characters give (5 + 3) / 4 * 3 = 6. Skipped characters only lower the real count.
size_t decodedCapacity(size_t length) { return (length + kGroupChars - 1) / kGroupChars * kGroupBytes; }

// Lets unique_ptr release kq_malloc'd memory with kq_free on every return path.
struct FreeDeleter {
  void operator()(void* p) const { kq_free(p); }
};
using StMallocText = std::unique_ptr<char, FreeDeleter>;
using StMallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// Closes the file on every return from load, the early failures included.
struct StFile {
  explicit StFile(FILE* file) : mFile(file) {}
  ~StFile() {
    if (mFile) kq_fclose(mFile);
  }
  StFile(const StFile&) = delete;
  StFile& operator=(const StFile&) = delete;
  FILE* mFile;
};

// A malloc'd copy of length bytes and a NUL; NULL when memory ran out.
char* copyRange(const char* text, size_t length) {
  char* copy = static_cast<char*>(kq_malloc(length + 1));
  if (copy) {
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// *copy is NULL for a NULL text; false when memory ran out.
bool copyText(const char* text, char** copy) {
  *copy = text ? copyRange(text, strlen(text)) : nullptr;
  // True for a NULL text, which is not an error; false only when a text was given and copying it
  // failed.
  return !text || *copy;
}

// Compares only when the element is at least as long as the prefix, so no byte past length is
// read.
bool startsWith(const char* text, size_t length, const char* prefix) {
  const size_t n = strlen(prefix);
  return length >= n && memcmp(text, prefix, n) == 0;
}

// Size-query protocol: with no buffer or one too short, *length gets the size needed including the
// NUL, and the status is CPX_STATUS_BUFFER_TOO_SMALL. For "abc" and *length 3, *length becomes 4;
// a second call with a 4-byte buffer copies the text and leaves 4.
int answerText(const char* text, char* buffer, size_t* length) {
  if (!length) return CPX_STATUS_BUFFER_TOO_SMALL;
  const size_t needed = strlen(text) + 1;
  if (!buffer || *length < needed) {
    *length = needed;
    return CPX_STATUS_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, text, needed);
  *length = needed;
  return CPX_STATUS_OK;
}

// Read access granted, status readable, and not a directory.
bool readable(const char* path) {
  struct stat info;
  return kq_access(path, R_OK) == 0 && kq_stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

// Drops the name and every credential but keeps type and id, so the section can still be found.
// The pointers are reset, so a later destroySection or refill frees nothing twice.
void clear_access_info(section_t& key) {
  kq_free(key.name);
  key.name = nullptr;
  for (size_t i = 0; i < key.credentialCount; ++i) {
    kq_free(key.credentialIds[i]);
    kq_free(key.credentialData[i]);
  }
  kq_free(key.credentialIds);
  kq_free(key.credentialData);
  kq_free(key.credentialSizes);
  key.credentialIds = nullptr;
  key.credentialData = nullptr;
  key.credentialSizes = nullptr;
  key.credentialCount = 0;
}

// Frees everything a section owns; used when the profile is destroyed and when a named section is
// removed.
void destroySection(section_t& key) {
  clear_access_info(key);
  kq_free(key.type);
  kq_free(key.id);
  key.type = nullptr;
  key.id = nullptr;
}

// Grows *array to count elements, keeping its contents on failure.
template <typename T>
bool growTo(T** array, size_t count) {
  // *array is replaced only when growth succeeded, so on failure the caller's array and its
  // contents stay usable.
  T* grown = static_cast<T*>(kq_realloc(*array, count * sizeof(T)));
  if (!grown) return false;
  *array = grown;
  return true;
}

// Replaces the credential of that id, or appends one; NULL data or size 0
// leaves the entry empty. The key is unchanged when memory runs out.
int assign_credential(section_t& key, const char* credentialId, const unsigned char* data, size_t size) {
  // A NULL id can be neither matched nor stored, so it is rejected before anything changes.
  if (!credentialId) return CPX_STATUS_FAILED;
  StMallocBytes copy;
  // The data is copied before the search, so a failed allocation returns with the key untouched.
  if (data && size > 0) {
    copy.reset(static_cast<unsigned char*>(kq_malloc(size)));
    if (!copy) return CPX_STATUS_FAILED;
    memcpy(copy.get(), data, size);
  }
  // The size is recorded as 0 whenever no copy was made, matching the NULL data pointer.
  const size_t stored = copy ? size : 0;
  for (size_t i = 0; i < key.credentialCount; ++i) {
    if (strcmp(key.credentialIds[i], credentialId) == 0) {
      kq_free(key.credentialData[i]);
      key.credentialData[i] = copy.release();
      key.credentialSizes[i] = stored;
      return CPX_STATUS_OK;
    }
  }
  StMallocText id;
  {
    char* idCopy = nullptr;
    if (!copyText(credentialId, &idCopy)) return CPX_STATUS_FAILED;
    id.reset(idCopy);
  }
  const size_t count = key.credentialCount + 1;
  // The three arrays grow one after another. When a later one fails, the earlier ones are merely
  // larger, and credentialCount still counts only the filled entries.
  if (!growTo(&key.credentialIds, count) || !growTo(&key.credentialData, count) ||
      !growTo(&key.credentialSizes, count)) {
    return CPX_STATUS_FAILED;
  }
  key.credentialIds[key.credentialCount] = id.release();
  key.credentialData[key.credentialCount] = copy.release();
  key.credentialSizes[key.credentialCount] = stored;
  key.credentialCount = count;
  return CPX_STATUS_OK;
}

// --- Reader: a scanner of its own over the file's bytes, not an XML parser.

struct Span {
  // Half-open range: begin is the first byte, end is one past the last.
  const char* begin;
  const char* end;
};

// An element name must be followed by a space or ">", so "<keys" does not match "key".
bool endsElementName(char c) { return c == ' ' || c == '>'; }

// The strict > keeps p[n] inside the region, so the byte after the name can be examined.
bool nameAt(const char* p, const char* end, const char* name) {
  const size_t n = strlen(name);
  return static_cast<size_t>(end - p) > n && memcmp(p, name, n) == 0 && endsElementName(p[n]);
}

// The first close tag of name in region: *start at its "<", *after past its ">".
bool findCloseTag(Span region, const char* name, const char** start, const char** after) {
  // Spaces are allowed between "<" and "/" but not after the "/". A close tag without ">" ends at
  // the region's end.
  for (const char* p = region.begin; p < region.end; ++p) {
    if (*p != '<') continue;
    const char* q = p + 1;
    while (q < region.end && *q == ' ') ++q;
    if (q >= region.end || *q != '/' || !nameAt(q + 1, region.end, name)) continue;
    const void* close = memchr(q, '>', static_cast<size_t>(region.end - q));
    *start = p;
    *after = close ? static_cast<const char*>(close) + 1 : region.end;
    return true;
  }
  return false;
}

// The first element name in region: tag is the open tag's text between "<"
// and ">", content runs to the first close tag of the same name (to the end of
// the region without one), and *after is where a search for the next one goes on.
bool findElement(Span region, const char* name, Span* tag, Span* content, const char** after) {
  // The name must follow "<" directly. Example: in <key type="a">X</key>, tag covers key type="a",
  // content covers X, and *after points past </key>.
  for (const char* p = region.begin; p < region.end; ++p) {
    if (*p != '<' || !nameAt(p + 1, region.end, name)) continue;
    const char* text = p + 1;
    const void* found = memchr(text, '>', static_cast<size_t>(region.end - text));
    // A start tag without ">" ends the whole search, even if later elements exist.
    if (!found) return false;
    const char* close = static_cast<const char*>(found);
    *tag = Span{text, close};
    const char* start = close + 1;
    // A tag ending in "/" has no content and no close tag.
    if (close[-1] == '/') {
      *content = Span{start, start};
      *after = start;
      return true;
    }
    const char* closeStart = nullptr;
    if (findCloseTag(Span{start, region.end}, name, &closeStart, after)) {
      *content = Span{start, closeStart};
    } else {
      *content = Span{start, region.end};
      *after = region.end;
    }
    return true;
  }
  return false;
}

// The value of attribute key ("name=") of an open tag: key at the start of
// the tag's text or after a space, then a double-quoted value.
bool findAttribute(Span tag, const char* key, Span* value) {
  // The key must open the tag text or follow a space, so "id=" is not found inside "userid="; it
  // must be followed by a double quote, so unquoted values are ignored. The loop bound keeps p[n]
  // inside the tag.
  const size_t n = strlen(key);
  for (const char* p = tag.begin; static_cast<size_t>(tag.end - p) > n; ++p) {
    if (memcmp(p, key, n) != 0 || (p != tag.begin && p[-1] != ' ') || p[n] != '"') continue;
    const char* start = p + n + 1;
    const void* quote = memchr(start, '"', static_cast<size_t>(tag.end - start));
    if (!quote) return false;
    *value = Span{start, static_cast<const char*>(quote)};
    return true;
  }
  return false;
}

// A copy of the attribute's value in *copy, NULL when absent; false when
// memory ran out.
bool copyAttribute(Span tag, const char* key, StMallocText* copy) {
  // An absent attribute gives true with an empty copy, so callers tell a missing value from a
  // memory failure by the return value.
  Span value;
  if (!findAttribute(tag, key, &value)) {
    copy->reset();
    return true;
  }
  copy->reset(copyRange(value.begin, static_cast<size_t>(value.end - value.begin)));
  return static_cast<bool>(*copy);
}

bool spanEquals(Span span, const char* text) {
  const size_t n = strlen(text);
  return static_cast<size_t>(span.end - span.begin) == n && memcmp(span.begin, text, n) == 0;
}

// --- Writer.

// Values are written as they are, without escaping.
struct Attribute {
  const char* name;
  const char* value;
};

// The file's text, built in memory so that running out of memory leaves the
// file untouched.
class ProfileText {
public:
  // Once an allocation fails, mFailed stays set and every later append does nothing, so render
  // checks for failure only once, at the end.
  ProfileText() : mText(nullptr), mSize(0), mCapacity(0), mFailed(false) {}
  ~ProfileText() { kq_free(mText); }
  ProfileText(const ProfileText&) = delete;
  ProfileText& operator=(const ProfileText&) = delete;

  void append(const char* data, size_t length) {
    if (mFailed || !reserve(length)) return;
    memcpy(mText + mSize, data, length);
    mSize += length;
  }
  void append(const char* text) { append(text, strlen(text)); }
  void tabs(int count) {
    for (int i = 0; i < count; ++i) append("\t", 1);
  }

  // A start tag; attributes with a NULL value are left out.
  template <size_t N>
  void startTag(int indent, const char* name, const Attribute (&attributes)[N]) {
    tabs(indent);
    append("<");
    append(name);
    for (const Attribute& attribute : attributes) {
      if (!attribute.value) continue;
      append(" ");
      append(attribute.name);
      append("=\"");
      append(attribute.value);
      append("\"");
    }
    append(">\n");
  }
  void endTag(int indent, const char* name) {
    tabs(indent);
    append("</");
    append(name);
    append(">\n");
  }

  // Encodes groups of 3 bytes as 4 characters and pads a short last group with "=". Example: the
  // bytes 0x4D 0x61 give the bits 0x4D6100, the indices 19, 22 and 4, and so "TWE=".
  void base64(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; i += kGroupBytes) {
      const size_t count = length - i < kGroupBytes ? length - i : kGroupBytes;
      const unsigned bits = (unsigned(data[i]) << 16) | (count > 1 ? unsigned(data[i + 1]) << 8 : 0u) |
                            (count > 2 ? unsigned(data[i + 2]) : 0u);
      const char group[kGroupChars] = {cb64[(bits >> 18) & kSixBits], cb64[(bits >> 12) & kSixBits],
                                       count > 1 ? cb64[(bits >> 6) & kSixBits] : '=',
                                       count > 2 ? cb64[bits & kSixBits] : '='};
      append(group, kGroupChars);
    }
  }

  bool failed() const { return mFailed; }
  // Hands the text to the caller (free).
  char* release(size_t* size) {
    *size = mSize;
    // Handing the text over clears mText, so the destructor no longer frees what the caller now
    // owns.
    char* text = mText;
    mText = nullptr;
    return text;
  }

private:
  // Grows by doubling from kInitialCapacity until the new bytes fit: with capacity 1024, size 1000
  // and 100 more, the new capacity is 2048.
  bool reserve(size_t more) {
    if (mCapacity - mSize >= more) return true;
    size_t capacity = mCapacity ? mCapacity * 2 : kInitialCapacity;
    while (capacity - mSize < more) capacity *= 2;
    char* grown = static_cast<char*>(kq_realloc(mText, capacity));
    if (!grown) {
      mFailed = true;
      return false;
    }
    mText = grown;
    mCapacity = capacity;
    return true;
  }

  static const size_t kInitialCapacity = 1024;
  char* mText;
  size_t mSize;
  size_t mCapacity;
  bool mFailed;
};

// Each credential's data is written base64-encoded between double quotes on its own line, one tab
// deeper than its tag. The reader gets it back because the decoder skips tabs, newlines and
// quotes.
void writeCredentials(ProfileText& out, const section_t& key) {
  for (size_t i = 0; i < key.credentialCount; ++i) {
    const Attribute attributes[] = {{kIdAttribute, key.credentialIds[i]}, {kEncAttribute, kBase64Encoding}};
    out.startTag(kCredentialIndent, kCredentialElement, attributes);
    out.tabs(kCredentialIndent + 1);
    out.append("\"");
    out.base64(key.credentialData[i], key.credentialSizes[i]);
    out.append("\"\n");
    out.endTag(kCredentialIndent, kCredentialElement);
  }
}

}  // namespace

// Each alphabet character adds 6 bits, and every 4 of them yield 3 bytes. Everything else, padding
// included, is skipped, and the output is not NUL-terminated. out needs room for
// decodedCapacity(length) bytes. Example: "TWE=" gives T, W and E, a final group of 3, and hence
// 0x4D and 0x61.
void base64_decode(const char* text, size_t length, unsigned char* out, size_t* outLength) {
  size_t written = 0;
  unsigned bits = 0;
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char value = cd64.value[static_cast<unsigned char>(text[i])];
    if (value == kNotBase64) continue;
    bits = (bits << kBitsPerChar) | value;
    if (++count == kGroupChars) {
      out[written++] = static_cast<unsigned char>(bits >> 16);
      out[written++] = static_cast<unsigned char>(bits >> 8);
      out[written++] = static_cast<unsigned char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // A final group of 2 or 3 characters carries 1 or 2 bytes.
  if (count >= 2) {
    // Shifts a partial group into place as if it were full. After 3 characters, the 18 bits move
    // left by 6, so bits >> 16 and bits >> 8 give the two bytes; a lone final character is
    // dropped.
    bits <<= kBitsPerChar * (kGroupChars - count);
    out[written++] = static_cast<unsigned char>(bits >> 16);
    if (count == 3) out[written++] = static_cast<unsigned char>(bits >> 8);
  }
  *outLength = written;
}

CPX_profile::CPX_profile(long reference)
    : mReference(reference),
      mConnection(nullptr),
      mAddress(nullptr),
      mPath(nullptr),
      mName(nullptr),
      mSecret(nullptr),
      mSecretSize(0),
      mDefaultKey(),
      mKeyCount(0),
      mKeyCapacity(0),
      mKeys(nullptr) {}

// The default key is a member and is destroyed in place. Only the sections below mKeyCount are
// destroyed; slots past it are not touched.
CPX_profile::~CPX_profile() {
  kq_free(mConnection);
  kq_free(mAddress);
  kq_free(mPath);
  kq_free(mName);
  kq_free(mSecret);
  destroySection(mDefaultKey);
  for (size_t i = 0; i < mKeyCount; ++i) destroySection(mKeys[i]);
  kq_free(mKeys);
}

// Splits the connection at profile_separator: the part before it is the address and the part after
// it is the profile data. Without a separator the whole string is the address, and the environment
// variable, if set, supplies the data. On any failure the unique_ptr deletes the partial profile
// and *profile stays NULL.
int CPX_profile::make(long reference, const char* connection, CPX_profile** profile) {
  *profile = nullptr;
  std::unique_ptr<CPX_profile> made(new (std::nothrow) CPX_profile(reference));
  if (!made) return CPX_STATUS_FAILED;
  const char* separator = strstr(connection, profile_separator);
  int status = CPX_STATUS_OK;
  if (separator) {
    made->mAddress = copyRange(connection, static_cast<size_t>(separator - connection));
    made->mConnection = copyRange(connection, strlen(connection));
    if (!made->mAddress || !made->mConnection) return CPX_STATUS_FAILED;
    status = made->parsePath(separator + strlen(profile_separator));
  } else {
    made->mAddress = copyRange(connection, strlen(connection));
    made->mConnection = copyRange(connection, strlen(connection));
    if (!made->mAddress || !made->mConnection) return CPX_STATUS_FAILED;
    // The variable's value is only ever opened as a file, never run.
    const char* location = kq_getenv(kZuvLocationVariable);
    if (location) status = made->parsePath(location);
  }
  if (status != CPX_STATUS_OK) return status;
  *profile = made.release();
  return CPX_STATUS_OK;
}

// Splits text at each profile_element_separator and hands every piece, empty ones included, to
// parsePathElement. The first piece that fails stops the parse.
int CPX_profile::parsePath(const char* text) {
  const size_t separatorLength = strlen(profile_element_separator);
  for (;;) {
    const char* next = strstr(text, profile_element_separator);
    const size_t length = next ? static_cast<size_t>(next - text) : strlen(text);
    const int status = parsePathElement(text, length);
    if (status != CPX_STATUS_OK) return status;
    if (!next) return CPX_STATUS_OK;
    text = next + separatorLength;
  }
}

// Prefixes are tried in a fixed order and the first match wins; a piece with none of them becomes
// the whole path. A later piece of the same kind replaces the earlier one.
int CPX_profile::parsePathElement(const char* text, size_t length) {
  if (length == 0) return CPX_STATUS_OK;
  if (startsWith(text, length, profile_element_id1)) {
    const size_t n = strlen(profile_element_id1);
    char* name = copyRange(text + n, length - n);
    if (!name) return CPX_STATUS_FAILED;
    kq_free(mName);
    mName = name;
  } else if (startsWith(text, length, profile_element_id2)) {
    const size_t n = strlen(profile_element_id2);
    char* secret = copyRange(text + n, length - n);
    if (!secret) return CPX_STATUS_FAILED;
    kq_free(mSecret);
    mSecret = reinterpret_cast<unsigned char*>(secret);
    // copyRange also wrote a NUL after the secret, which getCredential copies along with it.
    mSecretSize = length - n;
  } else if (startsWith(text, length, profile_element_id4)) {
    // Secrets are binary: the decoded bytes keep their length, zero bytes included.
    const size_t n = strlen(profile_element_id4);
    // One byte beyond the decoded capacity holds the NUL that getCredential copies along with the
    // secret.
    unsigned char* secret = static_cast<unsigned char*>(kq_malloc(decodedCapacity(length - n) + 1));
    if (!secret) return CPX_STATUS_FAILED;
    size_t size = 0;
    base64_decode(text + n, length - n, secret, &size);
    secret[size] = '\0';
    kq_free(mSecret);
    mSecret = secret;
    mSecretSize = size;
  } else {
    // Opened as a file only, never handed to a shell.
    const size_t n = startsWith(text, length, profile_element_id3) ? strlen(profile_element_id3) : 0;
    char* path = copyRange(text + n, length - n);
    if (!path) return CPX_STATUS_FAILED;
    kq_free(mPath);
    mPath = path;
  }
  return CPX_STATUS_OK;
}

// The default key is not in mKeys, so a NULL type or id finds nothing here.
int CPX_profile::getSectionIndex(const char* type, const char* id) const {
  if (!type || !id) return -1;
  for (size_t i = 0; i < mKeyCount; ++i) {
    if (mKeys[i].type && mKeys[i].id && strcmp(mKeys[i].type, type) == 0 && strcmp(mKeys[i].id, id) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Reuses the const overload's lookup and drops the const from its result.
section_t* CPX_profile::findSection(const char* type, const char* id) {
  return const_cast<section_t*>(static_cast<const CPX_profile*>(this)->findSection(type, id));
}

const section_t* CPX_profile::findSection(const char* type, const char* id) const {
  // A NULL type or id selects the default key, which always exists.
  if (!type || !id) return &mDefaultKey;
  const int index = getSectionIndex(type, id);
  return index < 0 ? nullptr : &mKeys[index];
}

// Without a path the profile holds only what the connection gave; OK needs both an inline name and
// a secret.
int CPX_profile::load() {
  if (!mPath) return mName && mSecret ? CPX_STATUS_OK : CPX_STATUS_NO_CREDENTIALS;
  // A missing or unreadable file answers CPX_STATUS_NO_PROFILE_FILE, which createProfile accepts.
  if (!readable(mPath)) return CPX_STATUS_NO_PROFILE_FILE;
  StFile file(kq_fopen(mPath, "rb"));
  if (!file.mFile) return CPX_STATUS_NO_PROFILE_FILE;
  if (kq_fseek(file.mFile, 0, SEEK_END) != 0) return CPX_STATUS_FAILED;
  const long size = kq_ftell(file.mFile);
  if (size < 0 || kq_fseek(file.mFile, 0, SEEK_SET) != 0) return CPX_STATUS_FAILED;
  StMallocText text(static_cast<char*>(kq_malloc(static_cast<size_t>(size) + 1)));
  if (!text) return CPX_STATUS_FAILED;
  // The scanner is bounded by size and needs no terminator; a short read fails the whole load.
  if (kq_fread(text.get(), 1, static_cast<size_t>(size), file.mFile) != static_cast<size_t>(size)) {
    return CPX_STATUS_FAILED;
  }
  return scan(text.get(), static_cast<size_t>(size));
}

// Reads only the first zuv element; without one the load succeeds and adds nothing. Sections and
// credentials are added to whatever the profile already holds.
int CPX_profile::scan(const char* text, size_t size) {
  Span tag;
  Span zuv;
  const char* after = nullptr;
  if (!findElement(Span{text, text + size}, kZuvElement, &tag, &zuv, &after)) return CPX_STATUS_OK;

  Span content;
  // Only the first defaultkey is read; a missing name attribute leaves the default name NULL.
  if (findElement(zuv, kDefaultKeyElement, &tag, &content, &after)) {
    StMallocText name;
    if (!copyAttribute(tag, kNameKey, &name)) return CPX_STATUS_FAILED;
    int status = setUserName(nullptr, nullptr, name.get());
    if (status == CPX_STATUS_OK) status = readCredentials(content.begin, content.end, nullptr, nullptr);
    if (status != CPX_STATUS_OK) return status;
  }

  Span rest = zuv;
  // Each key element is searched for from just past the previous one. A key missing its type or id
  // attribute reaches setUserName with a NULL, which applies its name and credentials to the
  // default key.
  while (findElement(rest, kKeyElement, &tag, &content, &after)) {
    rest.begin = after;
    StMallocText type;
    StMallocText id;
    StMallocText name;
    if (!copyAttribute(tag, kTypeKey, &type) || !copyAttribute(tag, kIdKey, &id) ||
        !copyAttribute(tag, kNameKey, &name)) {
      return CPX_STATUS_FAILED;
    }
    int status = setUserName(type.get(), id.get(), name.get());
    if (status == CPX_STATUS_OK) status = readCredentials(content.begin, content.end, type.get(), id.get());
    if (status != CPX_STATUS_OK) return status;
  }
  return CPX_STATUS_OK;
}

int CPX_profile::readCredentials(const char* begin, const char* end, const char* type, const char* id) {
  Span rest{begin, end};
  Span tag;
  Span content;
  const char* after = nullptr;
  while (findElement(rest, kCredentialElement, &tag, &content, &after)) {
    rest.begin = after;
    StMallocText credentialId;
    if (!copyAttribute(tag, kIdKey, &credentialId)) return CPX_STATUS_FAILED;
    // A credential without an id attribute is skipped.
    if (!credentialId) continue;
    Span encoding{nullptr, nullptr};
    // Only an enc of exactly "base64" is decoded; anything else stores the raw text between the
    // quotes.
    const bool base64 = findAttribute(tag, kEncKey, &encoding) && spanEquals(encoding, kBase64Encoding);

    const char* valueBegin = content.begin;
    const char* valueEnd = content.end;
    while (valueBegin < valueEnd && *valueBegin == ' ') ++valueBegin;
    while (valueEnd > valueBegin && valueEnd[-1] == ' ') --valueEnd;
    if (valueBegin < valueEnd && *valueBegin == '"') ++valueBegin;
    if (valueEnd > valueBegin && valueEnd[-1] == '"') --valueEnd;
    const size_t valueLength = static_cast<size_t>(valueEnd - valueBegin);

    int status;
    if (base64) {
      // data frees itself after setCredential, which keeps its own copy.
      StMallocBytes data(static_cast<unsigned char*>(kq_malloc(decodedCapacity(valueLength) + 1)));
      if (!data) return CPX_STATUS_FAILED;
      size_t size = 0;
      base64_decode(valueBegin, valueLength, data.get(), &size);
      status = setCredential(type, id, credentialId.get(), data.get(), size);
    } else {
      status =
          setCredential(type, id, credentialId.get(), reinterpret_cast<const unsigned char*>(valueBegin), valueLength);
    }
    if (status != CPX_STATUS_OK) return status;
  }
  return CPX_STATUS_OK;
}

int CPX_profile::getVersion(char* buffer, size_t* length) const { return answerText(versionString, buffer, length); }

int CPX_profile::getAddress(char* buffer, size_t* length) const { return answerText(mAddress, buffer, length); }

// An inline name answers every type and id. Without one and without a path there is nothing to
// look in; a section without a name answers the empty string.
int CPX_profile::getUserName(const char* type, const char* id, char* buffer, size_t* length) const {
  if (mName) return answerText(mName, buffer, length);
  if (!mPath) return CPX_STATUS_NOTHING_INLINE;
  const section_t* key = findSection(type, id);
  if (!key) return CPX_STATUS_NO_SUCH_KEY;
  return answerText(key->name ? key->name : "", buffer, length);
}

int CPX_profile::getCredential(const char* type, const char* id, const char* credentialId, char* buffer,
                               size_t* length) const {
  if (!length) return CPX_STATUS_BUFFER_TOO_SMALL;
  // The inline secret answers only CPX_CLUSTER_SECRET_ID; any other id goes on to the file's
  // sections.
  if (mSecret && credentialId && strcmp(credentialId, CPX_CLUSTER_SECRET_ID) == 0) {
    // Answered like a text: the buffer holds the secret and a NUL, the length
    // counts the secret alone.
    if (!buffer || *length < mSecretSize + 1) {
      *length = mSecretSize + 1;
      return CPX_STATUS_BUFFER_TOO_SMALL;
    }
    // Example: a 5-byte secret needs *length 6, copies 6 bytes including the NUL, and answers
    // *length 5.
    memcpy(buffer, mSecret, mSecretSize + 1);
    *length = mSecretSize;
    return CPX_STATUS_OK;
  }
  if (!mPath) return CPX_STATUS_NOTHING_INLINE;
  const section_t* key = findSection(type, id);
  if (!key) return CPX_STATUS_NO_SUCH_KEY;
  // Binary data is copied without a NUL, and *length is set to its size. A NULL credentialId skips
  // the search.
  for (size_t i = 0; credentialId && i < key->credentialCount; ++i) {
    if (strcmp(key->credentialIds[i], credentialId) != 0) continue;
    const size_t size = key->credentialSizes[i];
    // An empty credential succeeds with *length 0, even without a buffer.
    if (size > 0 && (!buffer || *length < size)) {
      *length = size;
      return CPX_STATUS_BUFFER_TOO_SMALL;
    }
    if (size > 0) memcpy(buffer, key->credentialData[i], size);
    *length = size;
    return CPX_STATUS_OK;
  }
  // An unknown credential id is not an error: it answers an empty value, with a NUL when the
  // buffer has room.
  if (buffer && *length > 0) buffer[0] = '\0';
  *length = 0;
  return CPX_STATUS_OK;
}

// The name is copied first, so a failure changes nothing. A NULL type or id sets the default key,
// a known pair is renamed, and any other pair becomes a new section. A NULL name is allowed.
int CPX_profile::setUserName(const char* type, const char* id, const char* name) {
  char* nameCopy = nullptr;
  if (!copyText(name, &nameCopy)) return CPX_STATUS_FAILED;
  StMallocText newName(nameCopy);
  if (!type || !id) {
    kq_free(mDefaultKey.name);
    mDefaultKey.name = newName.release();
    return CPX_STATUS_OK;
  }
  const int index = getSectionIndex(type, id);
  if (index >= 0) {
    kq_free(mKeys[index].name);
    mKeys[index].name = newName.release();
    return CPX_STATUS_OK;
  }
  StMallocText newType(copyRange(type, strlen(type)));
  StMallocText newId(copyRange(id, strlen(id)));
  if (!newType || !newId) return CPX_STATUS_FAILED;
  // Capacity grows one slot at a time, so every new section costs one kq_realloc.
  if (mKeyCount == mKeyCapacity) {
    if (!growTo(&mKeys, mKeyCapacity + 1)) return CPX_STATUS_FAILED;
    ++mKeyCapacity;
  }
  section_t& key = mKeys[mKeyCount++];
  // Resets the slot before filling it, since it may still hold pointers left behind by
  // deleteAccessInfo's shift.
  key = section_t();
  key.type = newType.release();
  key.id = newId.release();
  key.name = newName.release();
  return CPX_STATUS_OK;
}

int CPX_profile::setCredential(const char* type, const char* id, const char* credentialId, const unsigned char* data,
                               size_t size) {
  // Only the default key or a section made by setUserName can take credentials; any other pair
  // answers CPX_STATUS_NO_SUCH_KEY.
  section_t* key = findSection(type, id);
  if (!key) return CPX_STATUS_NO_SUCH_KEY;
  return assign_credential(*key, credentialId, data, size);
}

int CPX_profile::deleteAccessInfo(const char* type, const char* id) {
  // The default key cannot be removed: its name and credentials are cleared, and it stays
  // findable.
  if (!type || !id) {
    clear_access_info(mDefaultKey);
    return CPX_STATUS_OK;
  }
  const int index = getSectionIndex(type, id);
  if (index < 0) return CPX_STATUS_NO_SUCH_KEY;
  destroySection(mKeys[index]);
  // A shallow shift is enough because the removed section's memory was freed. The slot past the
  // new count still holds copies of the last entry's pointers and is not freed again.
  memmove(&mKeys[index], &mKeys[index + 1], (mKeyCount - static_cast<size_t>(index) - 1) * sizeof(section_t));
  --mKeyCount;
  return CPX_STATUS_OK;
}

// Builds the whole file in memory. A default key is written only when it has a name, and a section
// only when it has credentials; attributes with NULL values are left out.
bool CPX_profile::render(char** text, size_t* size) const {
  ProfileText out;
  const Attribute version[] = {{kVersionAttribute, versionString}};
  out.startTag(kZuvIndent, kZuvElement, version);
  if (mDefaultKey.name) {
    const Attribute attributes[] = {{kNameAttribute, mDefaultKey.name}};
    out.startTag(kKeyIndent, kDefaultKeyElement, attributes);
    writeCredentials(out, mDefaultKey);
    out.endTag(kKeyIndent, kDefaultKeyElement);
  }
  for (size_t i = 0; i < mKeyCount; ++i) {
    const section_t& key = mKeys[i];
    if (key.credentialCount == 0) continue;
    const Attribute attributes[] = {{kTypeAttribute, key.type}, {kIdAttribute, key.id}, {kNameAttribute, key.name}};
    out.startTag(kKeyIndent, kKeyElement, attributes);
    writeCredentials(out, key);
    out.endTag(kKeyIndent, kKeyElement);
  }
  out.endTag(kZuvIndent, kZuvElement);
  if (out.failed()) return false;
  *text = out.release(size);
  return true;
}

// Writes the rendered text to a temporary file beside the target and renames it over the target,
// so the file is replaced whole or not at all.
int CPX_profile::update() const {
  if (!mPath) return CPX_STATUS_NO_PROFILE_FILE;
  // An existing file must be a readable file; a missing one is created, so
  // that a profile made for a new file can be saved.
  StMallocText resolved;
  const char* target = mPath;
  struct stat info;
  if (kq_stat(mPath, &info) == 0) {
    if (!readable(mPath)) return CPX_STATUS_NO_PROFILE_FILE;
    // The replacement goes beside the file a link points to, keeping the link.
    resolved.reset(realpath(mPath, nullptr));
    if (!resolved) return CPX_STATUS_NO_PROFILE_FILE;
    target = resolved.get();
  } else if (errno != ENOENT) {
    return CPX_STATUS_NO_PROFILE_FILE;
  }

  char* rendered = nullptr;
  size_t size = 0;
  if (!render(&rendered, &size)) return CPX_STATUS_FAILED;
  StMallocText text(rendered);

  const size_t targetLength = strlen(target);
  // sizeof(kTempSuffix) counts its NUL, so the buffer and the second memcpy include the terminator
  // that mkstemp needs.
  StMallocText temp(static_cast<char*>(kq_malloc(targetLength + sizeof(kTempSuffix))));
  if (!temp) return CPX_STATUS_FAILED;
  memcpy(temp.get(), target, targetLength);
  memcpy(temp.get() + targetLength, kTempSuffix, sizeof(kTempSuffix));

  // The file holds secrets: owner-only from its creation on, and whatever
  // the permissions of the file it replaces.
  const int fd = mkstemp(temp.get());
  if (fd < 0) return CPX_STATUS_NO_PROFILE_FILE;
  // fchmod, then the write, then fsync; each step runs only after the previous one succeeded.
  bool written = fchmod(fd, kOwnerOnly) == 0 && kq_writeAll(fd, text.get(), size) == 0 && kq_fsync(fd) == 0;
  // The descriptor is closed whatever happened, and a failed close also counts as a failed write.
  written = kq_close(fd) == 0 && written;
  // rename replaces the target in one step. On any failure the temporary file is removed and the
  // old file is left as it was.
  if (!written || kq_rename(temp.get(), target) != 0) {
    kq_unlink(temp.get());
    return CPX_STATUS_NO_PROFILE_FILE;
  }
  return CPX_STATUS_OK;
}

int CPX_profile::remove() const {
  // Without a path there is no file to delete.
  if (!mPath) return CPX_STATUS_NO_CREDENTIALS;
  if (kq_unlink(mPath) == 0) return CPX_STATUS_OK;
  // Only a permission error answers CPX_STATUS_NO_PROFILE_FILE; any other failure, a missing file
  // included, answers CPX_STATUS_NO_CREDENTIALS.
  return errno == EACCES ? CPX_STATUS_NO_PROFILE_FILE : CPX_STATUS_NO_CREDENTIALS;
}
