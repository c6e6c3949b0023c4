// The XML log writer.
#include "KQLogXML.h"

#include <errno.h>

#include "KQException.h"
#include "KQLogShared.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

const unsigned long long kMicrosecondsPerSecond = 1000000ULL;

// The API layer's entry lines read "Start <name>...".
const char kApiEntryMark = 'S';
// Length of "Start ", which storeApiName skips to reach the name.
const size_t kApiEntryPrefixLength = 6;

const char kCDataEnd[] = "]]>";
// Three, the length of "]]>" without its NUL.
const size_t kCDataEndLength = sizeof(kCDataEnd) - 1;
// Written in place of the '>' of a "]]>" inside the text: ends the section
// after "]]" and carries the '>' in a new one.
const char kCDataSplit[] = "]]><![CDATA[";

// Characters that cannot stand inside a double-quoted attribute value.
struct AttributeEscape {
  char character;
  const char* entity;
};
const AttributeEscape kAttributeEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}};
// Bytes of the longest entity.
const size_t kLongestEntity = 6;

// Linear search of the four escapes; null for any character kept as it is, including the NUL.
const char* entityOf(char c) {
  for (const AttributeEscape& escape : kAttributeEscapes) {
    if (escape.character == c) {
      return escape.entity;
    }
  }
  return nullptr;
}

// text as an attribute value: the text itself when it needs no escape,
// else an escaped copy kept in holder. Null when memory runs out.
const char* attributeValue(const char* text, StMalloc& holder) {
  // Scans first, so a text needing no escape is returned without allocating.
  const char* p = text;
  while (*p != '\0' && entityOf(*p) == nullptr) {
    ++p;
  }
  if (*p == '\0') {
    return text;
  }
  // Worst case, every character becomes a six-byte entity: three characters need 19 bytes.
  char* out = static_cast<char*>(kq_malloc(kq_strlen(text) * kLongestEntity + 1));
  if (out == nullptr) {
    return nullptr;
  }
  // The copy is handed to holder before it is filled, and the result is read back from holder.
  holder.Set(out);
  for (p = text; *p != '\0'; ++p) {
    const char* entity = entityOf(*p);
    if (entity != nullptr) {
      const size_t length = kq_strlen(entity);
      kq_memcpy(out, entity, length);
      out += length;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  // "a<b" comes out as "a&lt;b".
  return static_cast<const char*>(holder.Get());
}

}  // namespace

KQLogXML::KQLogXML(KQLoggingState* state) : mApiNameKey(), mHasApiNameKey(false) {
  // Append is always 0: the XML writer never continues an existing document.
  takeSettings(state, 0);
  if (mPath != nullptr) {
    createLogFile(mPath, mAppend, mKeepExisting);
  }
  // Made after the file is opened; when creation fails, no element carries an API attribute and
  // storeApiName does nothing.
  mHasApiNameKey = kq_key_create(&mApiNameKey, DestroyMem) == 0;
}

KQLogXML::~KQLogXML() {
  if (mLogFile != nullptr) {
    // The closing root tag is written only when a file is open.
    preCloseEvent();
  }
  if (mHasApiNameKey) {
    // Deleting the key runs no destructors: free at least this thread's name.
    DestroyMem(kq_getspecific(mApiNameKey));
    kq_key_delete(mApiNameKey);
  }
}

void KQLogXML::DestroyMem(void* name) { kq_free(name); }

// As in the constructor, append stays 0.
void KQLogXML::update(_logOptions options) { takeSettings(options, 0); }

void KQLogXML::postOpenEvent() {
  logToFile(mLogFile, "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n");
  logToFile(mLogFile, "<SDKLog SDKVersion=\"%s\">\n", kSDKVersion);
}

void KQLogXML::preCloseEvent() { logToFile(mLogFile, "</SDKLog>\n"); }

void KQLogXML::storeApiName(const char* text) {
  if (!mHasApiNameKey) {
    return;
  }
  // The old name is freed and the slot cleared first, so a failing strdup or setspecific leaves
  // the thread with no name rather than a freed one.
  DestroyMem(kq_getspecific(mApiNameKey));
  kq_setspecific(mApiNameKey, nullptr);
  // "Start Open" gives "Open"; a text shorter than six characters gives an empty name.
  const char* name = kq_strlen(text) >= kApiEntryPrefixLength ? text + kApiEntryPrefixLength : "";
  char* copy = kq_strdup(name);
  if (copy != nullptr && kq_setspecific(mApiNameKey, copy) != 0) {
    kq_free(copy);
  }
}

void KQLogXML::writeCData(const char* text) {
  logToFile(mLogFile, "<![CDATA[\n");
  const char* rest = text;
  // For "a]]>b": pieceLength is 1 + 3 - 1 = 3, so "a]]" and the split text are written and rest
  // becomes ">b", giving "a]]]]><![CDATA[>b".
  for (const char* end = kq_strstr(rest, kCDataEnd); end != nullptr; end = kq_strstr(rest, kCDataEnd)) {
    // Up to and with the "]]"; the '>' opens the next piece.
    const int pieceLength = static_cast<int>(end - rest) + static_cast<int>(kCDataEndLength) - 1;
    logToFile(mLogFile, "%.*s%s", pieceLength, rest, kCDataSplit);
    rest = end + kCDataEndLength - 1;
  }
  logToFile(mLogFile, "%s", rest);
  logToFile(mLogFile, "\n]]>");
}

void KQLogXML::logEvent(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                        va_list args) {
  struct timeval now;
  getTimestamp(now);
  const int processId = static_cast<int>(kq_getpid());
  const int threadId = static_cast<int>(kq_thread_self());
  const char* componentName = getComponentString(component);
  const char* levelName = getVerbosityString(level);

  int length = 0;
  StMalloc text(allocateBuffer(format, args, length));
  const char* message = static_cast<const char*>(text.Get());

  // Read before storeApiName can free and replace this thread's name.
  const char* apiName = mHasApiNameKey ? static_cast<const char*>(kq_getspecific(mApiNameKey)) : nullptr;
  // An entry line sets the name for later elements; its own element carries no API attribute.
  if (level == KQLogging::LEVEL_LOG && component == KQLogging::API && message[0] == kApiEntryMark) {
    storeApiName(message);
    apiName = nullptr;
  }

  logToFile(mLogFile, "\n<%s", levelName);
  logToFile(mLogFile, " %s=\"%d\"", "procID", processId);
  logToFile(mLogFile, " %s=\"%d\"", "tID", threadId);
  logToFile(mLogFile, " %s=\"%d%.3d\"", "msec", static_cast<int>(now.tv_sec),
            static_cast<int>(now.tv_usec / kMicrosecondsPerMillisecond));
  // Whole microseconds: tv_sec 12 and tv_usec 45000 give 12045000.
  logToFile(mLogFile, " %s=\"%llu\"", "usec",
            static_cast<unsigned long long>(now.tv_sec) * kMicrosecondsPerSecond +
                static_cast<unsigned long long>(now.tv_usec));
  logToFile(mLogFile, " %s=\"%s\"", "comp", componentName);
  if (apiName != nullptr) {
    StMalloc escaped;
    // When escaping runs out of memory, the API attribute is left out but the element is still
    // written.
    const char* value = attributeValue(apiName, escaped);
    if (value != nullptr) {
      logToFile(mLogFile, " %s=\"%s\"", "API", value);
    }
  }
  logToFile(mLogFile, ">");
  // The message goes unescaped inside CDATA; only "]]>" needs splitting.
  writeCData(message);
  logToFile(mLogFile, "</%s>\n", levelName);
}
