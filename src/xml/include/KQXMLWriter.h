/*
 * KQXMLWriter: writes a KQXMLTag tree as XML text into a stream: the XML
 * declaration once per writer, then one line per start, end or empty-element
 * tag, no indentation. Attribute values are escaped so that a reader gets
 * back every character (line breaks and tabs included); element texts are
 * not written. Names are written in their stored (XML-safe) form: a tag name
 * stored as base32 gets the name-encoding attribute, and an attribute name
 * that is not a valid XML name (by the fifth edition of XML 1.0, as the
 * reader's parser reads names) is written as its KQBase32 text.
 *
 * Trees of any depth are written without recursion.
 *
 * Ownership: the stream stays the caller's and must outlive the writer.
 * Stream errors leave as the stream's exceptions.
 *
 * Thread-safety: none; a writer and its stream are used by one thread.
 */
#ifndef KQXMLWRITER_H
#define KQXMLWRITER_H

#include "KQBasicStringBuffer.h"
#include "KQXMLExport.h"
#include "KQXMLTagPtr.h"

class KQBasicGenericStream;
class KQXMLTag;

class KQXML_API KQXMLWriter {
public:
  explicit KQXMLWriter(KQBasicGenericStream* stream) : mStream(stream), mHeaderWritten(0), mLevel(0) {}

  // includeSelf 0 writes the children of tag (leaving out a reader's
  // pseudo-root), 1 writes tag itself with its subtree. Returns 0.
  long writeTagTree(KQXMLTagPtr& tag, unsigned char includeSelf);
  // One element with its whole subtree.
  void doWriteTagTree(KQXMLTagPtr& tag);
  // A start tag, or with empty 1 an empty-element tag (the declaration
  // first, when this writer has not written it yet).
  void writeTag(KQXMLTagPtr& tag, unsigned char empty);
  void writeStartTag(KQXMLTagPtr& tag);
  void writeEndTag(KQXMLTagPtr& tag);
  // value with the five XML special characters as entities, and line
  // feeds, carriage returns and tabs as character references.
  void writeTagValue(const char* value);
  void writeHeader();
  void write(const char* text);
  void writeln(const char* text);
  // Two blanks per level (none for a negative level) into buffer, which
  // must hold 2 * level + 1 chars; returns buffer ("" for a null buffer).
  static const char* GetIndentBuffer(short level, char* buffer);
  // Appends text to out as the writer writes attribute values (see
  // writeTagValue).
  static void appendEscaped(KQBasicStringBuffer& out, const char* text);
  // Whether an attribute value in tag or its subtree is one that a reader
  // at its default settings refuses however it is written
  // (KQClassifyXMLText): the whole document would be unreadable.
  static bool holdsUnreadableValue(KQXMLTag& tag);

private:
  void writeTag(KQXMLTag& tag, unsigned char empty);
  void writeEndTag(KQXMLTag& tag);
  void writeAttributeName(const char* name);
  void writeBytes(const char* data, int length);

  KQBasicGenericStream* mStream;
  unsigned char mHeaderWritten;
  short mLevel;
};

#endif
