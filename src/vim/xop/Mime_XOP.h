/*
 * Mime_XOP: reads the MIME framing of an export package while the import
 * stream receives it in writes of any size. It takes bytes from its owner
 * through a small window, recognises the delimiter lines of one or more
 * nested boundaries, parses a header block (Content-Type with its
 * parameters, Content-Transfer-Encoding, Content-ID) and copies a part's
 * body into a stream. Every read stops at the end of the current part or
 * when the owner holds too little input; the next call goes on where the
 * last one stopped, so no part is ever held in memory.
 *
 * The reader decodes nothing: it names the transfer encoding a part
 * declares ("base64" in any case as encodingBase64, anything else as
 * encodingNone) and hands the body's bytes over as they stand. A body never
 * holds the line feed in front of its delimiter; a carriage return in front
 * of that line feed stays in the body. A boundary longer than
 * kMaxBoundaryLength is matched by its first kMaxBoundaryLength characters.
 * It writes no log lines: its owner logs and marks corruption.
 *
 * The end of the owner's input is not an error: it ends every open part
 * (the outermost boundary stays pending, every further read ends at once),
 * and the caller decides whether the package was complete
 * (finalDelimiterRead).
 *
 * Statuses (VIM exceptions, empty message):
 *   1002 VIMOutOfMemoryException     the window, a buffer or a table cannot grow
 *   1003 VIMInvalidParamException    a header block without Content-Type, a
 *                                    multipart without a "boundary" parameter
 *   1024 VIMXStreamCorruptException  a header longer than kMaxHeaderLineLength
 *                                    or a block of more than kMaxHeaderCount headers
 *
 * Ownership: the owner is not owned and must outlive the reader. Texts that
 * mimeParserStart and getParam hand out point into the reader's buffers and
 * stay valid until the next header block, or the next lookup, replaces them.
 *
 * Thread-safety: external synchronisation required; each reader belongs to
 * one import stream, which calls it one call at a time.
 */
#ifndef MIME_XOP_H
#define MIME_XOP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class KQBasicGenericStream;

class Mime_XOP {
public:
  // What the reader needs of the stream that supplies its bytes.
  class Owner {
  public:
    // Copies up to n bytes of the unconsumed input into `into`; the count
    // copied, 0 when nothing is left.
    virtual int64_t streamRead(void* into, int64_t n) = 0;
    // True when the owner holds too little input to go on safely (fewer
    // unconsumed bytes than a delimiter line can need) and more will come.
    virtual bool needToRefill() = 0;

  protected:
    ~Owner() = default;
  };

  // A part's declared transfer encoding.
  enum encoding { encodingNone = 0, encodingBase64 = 1 };

  // partReadBoundary: another part follows, or the multipart has ended.
  static constexpr int kAnotherPart = 0;
  static constexpr int kMultipartEnded = 1;
  // fromEncodingNone: the part is complete, or paused for more input.
  static constexpr int kPartComplete = 0;
  static constexpr int kNeedMoreInput = 1;

  // The window's first size; it grows only when text is put back.
  static constexpr size_t kInitialWindowSize = 1024;
  // Boundaries are kept (and matched) to this many characters.
  static constexpr size_t kMaxBoundaryLength = 70;
  // Bytes handed to the target stream per write.
  static constexpr size_t kBodyChunkSize = 16384;
  // A header with its folded continuation lines, line ends included, may
  // not be longer, and a header block may not hold more headers: a peer
  // cannot make a block grow without end.
  static constexpr size_t kMaxHeaderLineLength = 4096;
  static constexpr size_t kMaxHeaderCount = 64;

  // Throws 1002 when the window cannot be allocated.
  explicit Mime_XOP(Owner* owner);
  ~Mime_XOP();

  // Reads one header block. Throws 1003 without a Content-Type header.
  // Sets contentType to the Content-Type's type (with blanks and comments
  // taken out), transferEncoding to the declared transfer encoding and
  // contentId to the Content-ID's value or null; the Content-ID runs to the
  // end of the block, so a caller takes it from a part whose Content-ID
  // stands last.
  // Returns the Content-Type's parameters as a null-terminated list, or null
  // when it has none.
  char** mimeParserStart(char** contentType, encoding* transferEncoding, char** contentId);
  // Registers the "boundary" parameter of parameters as the innermost
  // boundary and skips the preamble up to its first delimiter; 0. Throws
  // 1003 without a "boundary" parameter.
  int mimeParseMultipart(char** parameters);
  // Reads the delimiter line at which the last part stopped: kAnotherPart,
  // or kMultipartEnded at a close delimiter, an enclosing boundary's
  // delimiter or the end of the input.
  int partReadBoundary();
  // Whether the outermost multipart ended at its close delimiter; false
  // while it is open and when the input ended first, so that a caller
  // tells a whole multipart from one cut short.
  bool finalDelimiterRead() const { return mFinalDelimiterRead; }
  // Copies the current part's body into target (only its write is used,
  // and its result is not examined): kPartComplete at the end of the part,
  // kNeedMoreInput when it paused because the owner asked for more input.
  int fromEncodingNone(KQBasicGenericStream* target);

  // The value of the parameter name in a list that mimeParserStart
  // returned, names compared without regard to case; null for a null list,
  // a missing parameter, one without "=" or with an unterminated quote.
  // The text is the reader's and is overwritten by the next lookup.
  const char* getParam(char** parameters, const char* name);

  Mime_XOP(const Mime_XOP&) = delete;
  Mime_XOP& operator=(const Mime_XOP&) = delete;

private:
  // The values a header block gives.
  struct HeaderValues {
    char* subject = nullptr;
    char* contentType = nullptr;
    encoding transferEncoding = encodingNone;
    char* contentMd5 = nullptr;
    char* contentId = nullptr;
  };

  // A byte, or kEndOfPart.
  int partGetc();
  int partFill();
  // At most n bytes from the owner; 0 when it has none.
  size_t readFromOwner(unsigned char* into, size_t n);
  bool pendingBoundary();
  bool delimiterPending() const { return mPendingBoundary < mBoundaries.size(); }
  // Reads at most n - 1 bytes up to and including a line feed into buffer
  // and terminates it; the length read, 0 when nothing was (the part ended).
  size_t partGets(char* buffer, size_t n);
  void partUngets(const char* text, size_t length);
  void ignoreMessage();
  void partAddBoundary(const char* boundary);
  void dropInnermostBoundary();
  void parseHeaders(HeaderValues& values);
  void growHeaderBuffer(size_t extra);
  void findHeaderValues(HeaderValues& values);
  static char* skipWhitespace(char* cursor);
  static encoding parseEncoding(char* value);
  char** parseContent(char** contentType);

  Owner* mOwner;
  std::vector<char> mHeaders;
  std::string mParamValue;
  std::vector<char*> mParams;
  std::vector<char> mContentType;
  std::vector<unsigned char> mWindow;
  // Index of the next unread byte in the window, and the unread bytes from
  // there on.
  size_t mCursor;
  size_t mAvailable;
  // Registered boundaries, outermost first, each cut to kMaxBoundaryLength.
  std::vector<std::string> mBoundaries;
  // Index of the boundary whose delimiter stands at the cursor; the count
  // of boundaries when none does.
  size_t mPendingBoundary;
  bool mFinalDelimiterRead = false;
  std::vector<char> mBodyChunk;
};

#endif
