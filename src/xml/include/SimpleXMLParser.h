/*
 * SimpleXMLParser: reads one attribute of the first element with a given
 * name straight from raw XML text, without an XML parser. Meant for small,
 * flat documents such as a cluster's capability document.
 *
 * Ownership: the parser keeps its own copy of the text.
 *
 * Thread-safety: none; one thread uses a parser object at a time.
 */
#ifndef SIMPLEXMLPARSER_H
#define SIMPLEXMLPARSER_H

#include "KQXMLExport.h"

class KQBasicStringBuffer;

class KQXML_API SimpleXMLParser {
public:
  // Longest element name GetAttributeValue accepts.
  static constexpr int kMaxTagNameLength = 63;

  // length bytes of xml (negative: up to its NUL); null gives no text.
  SimpleXMLParser(const char* xml, int length);
  SimpleXMLParser(const SimpleXMLParser& other);
  SimpleXMLParser& operator=(const SimpleXMLParser& other);
  ~SimpleXMLParser();

  // Replaces the text as the constructor takes it.
  void SetData(const char* xml, int length);
  // Whether the parser holds a text of at least one character.
  bool hasText() const { return mData != nullptr && mData[0] != '\0'; }

  // The value of the attribute named exactly attrName in the first element
  // "<tagName ...>": true with out set to it. When there is no such element,
  // attribute or quoted value: true with out = defaultValue, or false with
  // out untouched when defaultValue is null. Null names, or a tagName longer
  // than kMaxTagNameLength, throw KQSDKInternalException.
  bool GetAttributeValue(const char* tagName, const char* attrName, const char* defaultValue, KQBasicStringBuffer& out);

private:
  char* mData;
};

#endif
