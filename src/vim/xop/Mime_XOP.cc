#include "Mime_XOP.h"

#include <cstring>
#include <new>

#include "KQBasicGenericStream.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

namespace {

// What partGetc gives at the end of a part.
const int kEndOfPart = -1;
// "\n--" in front of the boundary on a delimiter line.
const size_t kDelimiterLead = 3;
// The most bytes a delimiter needs at hand before it can be told apart.
const size_t kDelimiterReach = kDelimiterLead + Mime_XOP::kMaxBoundaryLength;
// The header buffer's first size and its growth; it grows when less room
// than kHeaderMinRoom remains for the next line.
const size_t kHeaderBufferStep = 1000;
const size_t kHeaderMinRoom = 100;
// The Content-Type copy is never made smaller than this.
const size_t kMinContentTypeCopy = 200;

const char kBoundaryParameter[] = "boundary";
const char kBase64[] = "base64";
const size_t kBase64Length = sizeof(kBase64) - 1;

// The header names the reader looks for, each with its colon.
const char kContentTypeHeader[] = "Content-Type:";
const char kTransferEncodingHeader[] = "Content-Transfer-Encoding:";
const char kContentMd5Header[] = "Content-MD5:";
const char kContentIdHeader[] = "Content-ID:";
const char kSubjectHeader[] = "Subject:";

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isFoldBlank(char c) { return c == ' ' || c == '\t'; }

// One or more bytes from "!" to "~" other than ":", then ":".
bool startsWithHeaderName(const char* line) {
  size_t i = 0;
  while (line[i] >= '!' && line[i] <= '~' && line[i] != ':') ++i;
  return i > 0 && line[i] == ':';
}

bool hasName(const char* text, const char* nameWithColon) {
  return kq_strncasecmp(text, nameWithColon, std::strlen(nameWithColon)) == 0;
}

// Past the comment that starts at cursor (nested, a backslash taking the
// next byte literally); null when the value ends inside it.
char* skipComment(char* cursor) {
  size_t depth = 0;
  for (;;) {
    char c = *cursor;
    if (c == '\\') {
      c = *++cursor;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      ++cursor;
      if (--depth == 0) return cursor;
      continue;
    }
    if (c == '\0' || (c == '\n' && !isFoldBlank(cursor[1]))) return nullptr;
    ++cursor;
  }
}

// Overwrites the comment that starts at cursor with blanks; the byte after it.
char* blankComment(char* cursor) {
  size_t depth = 0;
  while (*cursor != '\0') {
    if (*cursor == '\\' && cursor[1] != '\0') {
      *cursor++ = ' ';
    } else if (*cursor == '(') {
      ++depth;
    } else if (*cursor == ')') {
      *cursor++ = ' ';
      if (--depth == 0) break;
      continue;
    }
    *cursor++ = ' ';
  }
  return cursor;
}

// Past the quoted string that starts at cursor, or at the end of the text
// when it is not closed.
char* skipQuoted(char* cursor) {
  ++cursor;
  while (*cursor != '\0' && *cursor != '"') {
    if (*cursor == '\\' && cursor[1] != '\0') ++cursor;
    ++cursor;
  }
  return *cursor == '"' ? cursor + 1 : cursor;
}

// Growing a buffer fails with the reader's status, not the library's.
template <typename Operation>
auto outOfMemoryAsStatus(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

}  // namespace

Mime_XOP::Mime_XOP(Owner* owner) : mOwner(owner), mCursor(0), mAvailable(0), mPendingBoundary(0) {
  outOfMemoryAsStatus([this] { mWindow.resize(kInitialWindowSize); });
}

Mime_XOP::~Mime_XOP() {}

char** Mime_XOP::mimeParserStart(char** contentType, encoding* transferEncoding, char** contentId) {
  return outOfMemoryAsStatus([&] {
    HeaderValues values;
    parseHeaders(values);
    if (values.contentType == nullptr) {
      throw VIMInvalidParamException();
    }
    *transferEncoding = values.transferEncoding;
    *contentId = values.contentId;
    *contentType = values.contentType;
    return parseContent(contentType);
  });
}

int Mime_XOP::mimeParseMultipart(char** parameters) {
  return outOfMemoryAsStatus([&] {
    const char* boundary = getParam(parameters, kBoundaryParameter);
    if (boundary == nullptr) {
      throw VIMInvalidParamException();
    }
    partAddBoundary(boundary);
    // A line feed in front of the body, so that a delimiter at its very
    // start is found like any other. When a delimiter is pending already
    // (the enclosing part ended) the multipart is empty, and a line feed in
    // front of that delimiter would only hide it from partReadBoundary.
    if (!delimiterPending()) {
      partUngets("\n", 1);
    }
    ignoreMessage();
    return 0;
  });
}

int Mime_XOP::partReadBoundary() {
  return outOfMemoryAsStatus([&] {
    // A caller that stopped inside the part: the delimiter is at its end.
    if (!delimiterPending()) {
      ignoreMessage();
    }
    if (mPendingBoundary + 1 < mBoundaries.size()) {
      dropInnermostBoundary();
      return kMultipartEnded;
    }
    if (mAvailable == 0 || !delimiterPending()) {
      return kMultipartEnded;
    }
    const size_t delimiterLength = kDelimiterLead + mBoundaries[mPendingBoundary].size();
    if (mAvailable < delimiterLength) {
      // Pending because the input ended, not because a delimiter stands here.
      return kMultipartEnded;
    }
    mCursor += delimiterLength;
    mAvailable -= delimiterLength;
    mPendingBoundary = mBoundaries.size();
    int result = kAnotherPart;
    int c = partGetc();
    if (c == '-') {
      c = partGetc();
      if (c == '-') {
        dropInnermostBoundary();
        mFinalDelimiterRead = mBoundaries.empty();
        result = kMultipartEnded;
        c = partGetc();
      }
    }
    while (c != '\n' && c != kEndOfPart) {
      c = partGetc();
    }
    return result;
  });
}

int Mime_XOP::fromEncodingNone(KQBasicGenericStream* target) {
  return outOfMemoryAsStatus([&] {
    if (mBodyChunk.size() < kBodyChunkSize) {
      mBodyChunk.resize(kBodyChunkSize);
    }
    size_t filled = 0;
    int result = kPartComplete;
    for (;;) {
      // The bytes before the next line end in the window cannot begin a
      // delimiter: they are copied as a run, as partGetc would hand them out
      // one at a time. The owner's wish for input cannot change meanwhile,
      // since the run asks it for nothing.
      const size_t room = kBodyChunkSize - filled;
      size_t run = 0;
      if (mAvailable > 0) {
        const unsigned char* at = mWindow.data() + mCursor;
        const size_t span = mAvailable < room ? mAvailable : room;
        const void* lineEnd = memchr(at, '\n', span);
        run = lineEnd != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(lineEnd) - at) : span;
      }
      if (run > 0) {
        memcpy(mBodyChunk.data() + filled, mWindow.data() + mCursor, run);
        mCursor += run;
        mAvailable -= run;
        filled += run;
      } else {
        const int c = partGetc();
        if (c == kEndOfPart) break;
        mBodyChunk[filled++] = static_cast<char>(c);
      }
      if (filled == kBodyChunkSize) {
        target->write(mBodyChunk.data(), static_cast<int>(filled));
        filled = 0;
      }
      if (mOwner->needToRefill()) {
        result = kNeedMoreInput;
        break;
      }
    }
    if (filled > 0) {
      target->write(mBodyChunk.data(), static_cast<int>(filled));
    }
    return result;
  });
}

const char* Mime_XOP::getParam(char** parameters, const char* name) {
  if (parameters == nullptr || name == nullptr) {
    return nullptr;
  }
  const size_t nameLength = std::strlen(name);
  const char* entry = nullptr;
  for (char** candidate = parameters; *candidate != nullptr; ++candidate) {
    // The byte after the name is read only once the entry is known to be that long.
    if (kq_strncasecmp(*candidate, name, nameLength) == 0 &&
        ((*candidate)[nameLength] == '=' || isWhite((*candidate)[nameLength]))) {
      entry = *candidate;
      break;
    }
  }
  if (entry == nullptr) {
    return nullptr;
  }
  const char* cursor = entry + nameLength;
  while (isWhite(*cursor)) ++cursor;
  if (*cursor != '=') {
    return nullptr;
  }
  ++cursor;
  while (isWhite(*cursor)) ++cursor;
  if (*cursor == '\0') {
    return nullptr;
  }
  return outOfMemoryAsStatus([&]() -> const char* {
    mParamValue.clear();
    if (*cursor != '"') {
      while (*cursor != '\0' && !isWhite(*cursor)) mParamValue += *cursor++;
      return mParamValue.c_str();
    }
    ++cursor;
    while (*cursor != '"') {
      if (*cursor == '\\') ++cursor;
      if (*cursor == '\0') return nullptr;
      mParamValue += *cursor++;
    }
    return mParamValue.c_str();
  });
}

int Mime_XOP::partGetc() {
  if (mAvailable > 0 && mWindow[mCursor] != '\n') {
    --mAvailable;
    return mWindow[mCursor++];
  }
  return partFill();
}

int Mime_XOP::partFill() {
  if (delimiterPending()) {
    return kEndOfPart;
  }
  if (mAvailable == 0) {
    mCursor = 0;
    mAvailable = readFromOwner(mWindow.data(), mWindow.size());
    if (mAvailable == 0) {
      // The input has ended: so has every open part.
      mPendingBoundary = 0;
      return kEndOfPart;
    }
  }
  if (mWindow[mCursor] == '\n' && pendingBoundary()) {
    return kEndOfPart;
  }
  --mAvailable;
  return mWindow[mCursor++];
}

size_t Mime_XOP::readFromOwner(unsigned char* into, size_t n) {
  if (n == 0) {
    return 0;
  }
  const int64_t got = mOwner->streamRead(into, static_cast<int64_t>(n));
  if (got <= 0) {
    return 0;
  }
  return static_cast<uint64_t>(got) < n ? static_cast<size_t>(got) : n;
}

bool Mime_XOP::pendingBoundary() {
  const unsigned char* at = mWindow.data() + mCursor;
  const bool dashes = mAvailable >= kDelimiterLead && at[1] == '-' && at[2] == '-';
  if (mAvailable < kDelimiterLead || (mAvailable < kDelimiterReach && dashes)) {
    // The delimiter may reach beyond the bytes at hand.
    size_t room = mWindow.size() - mAvailable - mCursor;
    if (mCursor != 0 && mAvailable + room < kDelimiterReach) {
      std::memmove(mWindow.data(), mWindow.data() + mCursor, mAvailable);
      mCursor = 0;
      room = mWindow.size() - mAvailable;
    }
    mAvailable += readFromOwner(mWindow.data() + mCursor + mAvailable, room);
    if (mAvailable < kDelimiterLead) {
      return false;
    }
    at = mWindow.data() + mCursor;
  }
  if (at[1] != '-' || at[2] != '-') {
    return false;
  }
  for (size_t i = 0; i < mBoundaries.size(); ++i) {
    const std::string& boundary = mBoundaries[i];
    if (mAvailable - kDelimiterLead >= boundary.size() &&
        std::memcmp(at + kDelimiterLead, boundary.data(), boundary.size()) == 0) {
      mPendingBoundary = i;
      return true;
    }
  }
  return false;
}

size_t Mime_XOP::partGets(char* buffer, size_t n) {
  if (n == 0) {
    return 0;
  }
  size_t length = 0;
  while (length + 1 < n) {
    const int c = partGetc();
    if (c == kEndOfPart) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length;
}

void Mime_XOP::partUngets(const char* text, size_t length) {
  // At least one free byte stays in front of the text, for the line feed
  // that mimeParseMultipart puts back.
  const size_t needed = mAvailable + length + 1;
  if (mWindow.size() < needed) {
    mWindow.resize(needed);
  }
  if (mCursor < length + 1) {
    std::memmove(mWindow.data() + length + 1, mWindow.data() + mCursor, mAvailable);
    mCursor = length + 1;
  }
  mCursor -= length;
  std::memcpy(mWindow.data() + mCursor, text, length);
  mAvailable += length;
}

void Mime_XOP::ignoreMessage() {
  while (partGetc() != kEndOfPart) {
  }
}

void Mime_XOP::partAddBoundary(const char* boundary) {
  const bool wasPending = delimiterPending();
  const size_t length = std::strlen(boundary);
  mBoundaries.emplace_back(boundary, length < kMaxBoundaryLength ? length : kMaxBoundaryLength);
  if (!wasPending) {
    mPendingBoundary = mBoundaries.size();
  }
}

void Mime_XOP::dropInnermostBoundary() {
  mBoundaries.pop_back();
  if (mPendingBoundary > mBoundaries.size()) {
    mPendingBoundary = mBoundaries.size();
  }
}

void Mime_XOP::parseHeaders(HeaderValues& values) {
  if (mHeaders.empty()) {
    mHeaders.resize(kHeaderBufferStep);
  }
  // Every header follows a line feed, the first one too.
  mHeaders[0] = '\n';
  size_t end = 1;
  bool firstLine = true;
  // The last read stopped inside its line (the room ran out).
  bool lineOpen = false;
  // The last line taken ended in a carriage return and a line feed; so does
  // the (absent) line in front of the first, so that a first line of just
  // those two is the empty line and is consumed.
  bool lastEndedCrLf = true;
  size_t headerCount = 0;
  size_t headerLength = 0;
  for (;;) {
    const size_t room = mHeaders.size() - end - 1;
    const size_t length = partGets(mHeaders.data() + end, room + 1);
    if (length == 0) break;
    const char* line = mHeaders.data() + end;
    bool continuation = false;
    if (!lineOpen && length == 1 && line[0] == '\n') {
      break;
    } else if (length == 2 && line[0] == '\r' && line[1] == '\n') {
      if (!lineOpen) {
        if (!lastEndedCrLf) {
          partUngets(line, length);
        }
        break;
      }
      continuation = true;
    } else if (lineOpen) {
      continuation = true;
    } else if (startsWithHeaderName(line)) {
      continuation = false;
    } else if (!firstLine && isFoldBlank(line[0])) {
      continuation = true;
    } else {
      partUngets(line, length);
      break;
    }
    if (continuation) {
      headerLength += length;
    } else {
      headerLength = length;
      if (++headerCount > kMaxHeaderCount) {
        throw VIMXStreamCorruptException();
      }
    }
    if (headerLength > kMaxHeaderLineLength) {
      throw VIMXStreamCorruptException();
    }
    end += length;
    firstLine = false;
    lineOpen = mHeaders[end - 1] != '\n';
    lastEndedCrLf = !lineOpen && mHeaders[end - 2] == '\r';
    if (room - length < kHeaderMinRoom) {
      mHeaders.resize(mHeaders.size() + kHeaderBufferStep);
    }
  }
  mHeaders[end] = '\0';
  findHeaderValues(values);
}

void Mime_XOP::findHeaderValues(HeaderValues& values) {
  values = HeaderValues();
  for (char* cursor = std::strchr(mHeaders.data(), '\n'); cursor != nullptr; cursor = std::strchr(cursor + 1, '\n')) {
    char* name = cursor + 1;
    if (hasName(name, kContentTypeHeader)) {
      values.contentType = skipWhitespace(name + sizeof(kContentTypeHeader) - 1);
    } else if (hasName(name, kTransferEncodingHeader)) {
      values.transferEncoding = parseEncoding(name + sizeof(kTransferEncodingHeader) - 1);
    } else if (hasName(name, kContentMd5Header)) {
      values.contentMd5 = skipWhitespace(name + sizeof(kContentMd5Header) - 1);
    } else if (hasName(name, kContentIdHeader)) {
      values.contentId = skipWhitespace(name + sizeof(kContentIdHeader) - 1);
    } else if (hasName(name, kSubjectHeader)) {
      values.subject = skipWhitespace(name + sizeof(kSubjectHeader) - 1);
    }
  }
}

char* Mime_XOP::skipWhitespace(char* cursor) {
  for (;;) {
    const char c = *cursor;
    if (c == '\0') {
      return nullptr;
    }
    if (c == '\n' && !isFoldBlank(cursor[1])) {
      return nullptr;
    }
    if (c == '(') {
      cursor = skipComment(cursor);
      if (cursor == nullptr) return nullptr;
    } else if (isWhite(c)) {
      ++cursor;
    } else {
      return cursor;
    }
  }
}

Mime_XOP::encoding Mime_XOP::parseEncoding(char* value) {
  const char* cursor = skipWhitespace(value);
  if (cursor != nullptr && kq_strncasecmp(cursor, kBase64, kBase64Length) == 0 &&
      (isWhite(cursor[kBase64Length]) || cursor[kBase64Length] == '(')) {
    return encodingBase64;
  }
  return encodingNone;
}

char** Mime_XOP::parseContent(char** contentType) {
  const char* value = *contentType;
  size_t length = 0;
  while (value[length] != '\0' && !(value[length] == '\n' && !isFoldBlank(value[length + 1]))) ++length;
  if (mContentType.size() < length + 1) {
    mContentType.resize(length + 1 < kMinContentTypeCopy ? kMinContentTypeCopy : length + 1);
  }
  std::memcpy(mContentType.data(), value, length);
  mContentType[length] = '\0';
  *contentType = mContentType.data();
  mParams.clear();

  // The type, joined up around blanks and comments, ends at the ";".
  char* read = mContentType.data();
  char* write = read;
  for (;;) {
    const char c = *read;
    if (c == ';') {
      *write = '\0';
      ++read;
      break;
    }
    if (c == '(' || isWhite(c)) {
      read = skipWhitespace(read);
      if (read == nullptr) {
        *write = '\0';
        return nullptr;
      }
      continue;
    }
    if (c == '\0') {
      *write = '\0';
      return nullptr;
    }
    *write++ = c;
    ++read;
  }

  for (;;) {
    read = skipWhitespace(read);
    if (read == nullptr) break;
    mParams.push_back(read);
    while (*read != '\0' && *read != ';') {
      if (*read == '"') {
        read = skipQuoted(read);
      } else if (*read == '(') {
        read = blankComment(read);
      } else {
        ++read;
      }
    }
    if (*read != ';') break;
    *read++ = '\0';
  }
  if (mParams.empty()) {
    return nullptr;
  }
  mParams.push_back(nullptr);
  return mParams.data();
}
