/*
 * ParseRefusal: thrown from inside a parse (parser and handler callbacks) to
 * stop a document that must not be read on: an internal DTD subset, an
 * external entity, nesting beyond KQXMLTag::kMaxDepth. The parser library
 * passes it through after cleaning up its scanner; the reader reports it as
 * a fatal XML error. Private to libKQXML.
 */
#ifndef PARSEREFUSAL_H
#define PARSEREFUSAL_H

struct ParseRefusal {
  // A static text naming what was refused.
  const char* reason;
};

#endif
