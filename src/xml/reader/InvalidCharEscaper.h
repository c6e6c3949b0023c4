/*
 * InvalidCharEscaper: lets the parser read characters that XML 1.0 forbids.
 * The parser library has no switch for that, so the document is handed to it
 * as XML 1.1 (its declaration's version rewritten, or a declaration put in
 * front), where C0 controls may stand as character references, and every such
 * control byte is written as one ("&#x1;"). The characters that XML 1.1 reads
 * differently from 1.0 (DEL, the C1 controls, NEL and LINE SEPARATOR) are
 * written as references too, so the parser reports every character of the
 * original text unchanged. Inside a CDATA section the section is closed
 * around the reference.
 *
 * Only documents in UTF-8 or ASCII are rewritten. Others (a declared
 * encoding other than those, UTF-16/32 or EBCDIC byte patterns, an XML
 * declaration that cannot be read) pass unchanged, so their forbidden
 * characters stay fatal errors. NUL, unpaired surrogates, U+FFFE and U+FFFF
 * cannot be carried by XML 1.1 either and stay fatal errors.
 *
 * Usage: feed() the document's bytes as they arrive, finish() at its end, and
 * take() what the parser is to see.
 *
 * Thread-safety: one thread at a time. Private to libKQXML.
 */
#ifndef INVALIDCHARESCAPER_H
#define INVALIDCHARESCAPER_H

#include <cstddef>
#include <vector>

class InvalidCharEscaper {
public:
  // The declaration put in front of a document that has none.
  static const char kInsertedDeclaration[];
  // An XML declaration that has not ended within this many bytes is left to
  // the parser.
  static const size_t kPrologueLimit = 1024;

  InvalidCharEscaper();

  void feed(const char* data, size_t length);
  // The document has ended.
  void finish();
  // Copies up to max bytes of the rewritten document to out; the count.
  size_t take(char* out, size_t max);
  bool hasPending() const { return mDelivered < mOut.size(); }

  InvalidCharEscaper(const InvalidCharEscaper&) = delete;
  InvalidCharEscaper& operator=(const InvalidCharEscaper&) = delete;

private:
  enum Phase { ePrologue, eEscaping, ePassingThrough };
  // Where in the markup the last byte written stands, as far as the form of
  // an escape depends on it.
  enum Markup { eText, eComment, eCData, ePI };

  // Decides from the bytes gathered so far how the document is handed on;
  // false while more bytes are needed to decide.
  bool decide(bool sourceEnded);
  void escape(const unsigned char* data, size_t length);
  void writeReference(unsigned int codePoint);
  // Writes the bytes of a started multi-byte sequence that did not turn out
  // to be one of those written as references.
  void flushHeld();
  void noteMarkup(unsigned char c);
  void append(const char* data, size_t length) { mOut.insert(mOut.end(), data, data + length); }
  bool outEndsWith(const char* text, size_t length) const;

  Phase mPhase;
  Markup mMarkup;
  // The document's first bytes while the phase is undecided.
  std::vector<char> mPrologue;
  // Lead bytes of a sequence that may have to become a reference.
  unsigned char mHeld[2];
  int mHeldCount;
  // The rewritten document; bytes before mDelivered are kept only as the
  // history the markup tests look back on.
  std::vector<char> mOut;
  size_t mDelivered;
};

#endif
