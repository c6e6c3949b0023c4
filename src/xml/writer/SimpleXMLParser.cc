#include "SimpleXMLParser.h"

#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "kqos.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) {
    ++p;
  }
  return p;
}

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The value of attrName in the attribute list that starts at p (just after
// the element name), as a pointer into the text and a length; false when the
// element ends first or the list cannot be read. Only whole attribute names
// count: a name never matches inside another name or inside a value.
bool findAttribute(const char* p, const char* attrName, const char** value, int* length) {
  size_t wantedLength = kq_strlen(attrName);
  for (;;) {
    p = skipBlanks(p);
    if (*p == '\0' || *p == '>' || *p == '/') {
      return false;
    }
    const char* name = p;
    while (*p != '\0' && !isBlank(*p) && *p != '=' && *p != '>' && *p != '/') {
      ++p;
    }
    size_t nameLength = static_cast<size_t>(p - name);
    p = skipBlanks(p);
    if (*p != '=') {
      // A name without a value: nothing to return for it.
      continue;
    }
    p = skipBlanks(p + 1);
    char quote = *p;
    if (quote != '"' && quote != '\'') {
      return false;
    }
    const char* start = p + 1;
    const char* end = kq_strchr(start, quote);
    if (end == nullptr) {
      return false;
    }
    if (nameLength == wantedLength && kq_strncmp(name, attrName, nameLength) == 0) {
      *value = start;
      *length = static_cast<int>(end - start);
      return true;
    }
    p = end + 1;
  }
}

}  // namespace

SimpleXMLParser::SimpleXMLParser(const char* xml, int length) : mData(nullptr) { SetData(xml, length); }

SimpleXMLParser::SimpleXMLParser(const SimpleXMLParser& other) : mData(nullptr) { SetData(other.mData, -1); }

SimpleXMLParser& SimpleXMLParser::operator=(const SimpleXMLParser& other) {
  if (this != &other) {
    SetData(other.mData, -1);
  }
  return *this;
}

SimpleXMLParser::~SimpleXMLParser() { kq_free(mData); }

void SimpleXMLParser::SetData(const char* xml, int length) {
  kq_free(mData);
  mData = nullptr;
  if (xml == nullptr) {
    return;
  }
  size_t size = length < 0 ? kq_strlen(xml) : static_cast<size_t>(length);
  char* copy = static_cast<char*>(kq_malloc(size + 1));
  if (copy == nullptr) {
    throw KQOutOfMemException(0);
  }
  kq_memcpy(copy, xml, size);
  copy[size] = '\0';
  mData = copy;
}

bool SimpleXMLParser::GetAttributeValue(const char* tagName, const char* attrName, const char* defaultValue,
                                        KQBasicStringBuffer& out) {
  if (tagName == nullptr || attrName == nullptr || kq_strlen(tagName) > static_cast<size_t>(kMaxTagNameLength)) {
    KQSDKInternalException failure(0);
    failure.addTrace("SimpleXMLParser::GetAttributeValue(%s,%s,%s,-)", orNull(tagName), orNull(attrName),
                     orNull(defaultValue));
    throw failure;
  }
  if (mData != nullptr) {
    // "<" + name + " " + NUL
    char pattern[kMaxTagNameLength + 3];
    pattern[0] = '<';
    kq_strcpy(pattern + 1, tagName);
    kq_strcat(pattern, " ");
    const char* element = kq_strstr(mData, pattern);
    const char* value = nullptr;
    int length = 0;
    if (element != nullptr && findAttribute(element + kq_strlen(pattern), attrName, &value, &length)) {
      out.strncpy(value, length);
      return true;
    }
  }
  if (defaultValue != nullptr) {
    out.strcpy(defaultValue);
    return true;
  }
  return false;
}
