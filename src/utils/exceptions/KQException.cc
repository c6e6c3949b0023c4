// The exception tree: the root's storage and text forms, the branches' error
// classes and retry answers, the leaves' codes, and the out-of-memory
// new-handler installed while the library is loaded.
#include "KQException.h"

#include <errno.h>
#include <stdarg.h>

#include <memory>
#include <new>

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTraceSeparator.h"
#include "kqos.h"

namespace {

const int kOutOfMemoryCode = -10206;
const int kSDKInternalCode = -10205;
const int kMigrationCode = -10217;
const char kNoTraceText[] = "No trace available";
// Room for one " name=<32-bit number>\n" line of the text form.
const int kNumberLineSize = 48;

// Server codes worth another attempt: the server failed transiently or the
// object may be found elsewhere.
const int kRetryableServerCodes[] = {
    -10005,  // server error
    -10014,  // blob not stored / not found
    -10021,  // clip not found
    -10040,  // blob busy
    -10041,  // server not ready
    -10042,  // server full
    -10102,  // packet data
    -10156,  // transaction failed
};

const char* textOrNull(const char* text) { return text != nullptr ? text : "NULL"; }

// The last component of a source path, as log lines show it.
const char* shortFileName(const char* file) {
  if (file == nullptr) {
    return "NULL";
  }
  const char* cut = kq_strrchr(file, '/');
  if (cut == nullptr) {
    cut = kq_strrchr(file, '\'');
  }
  return cut != nullptr ? cut + 1 : file;
}

// Copies a buffer for storage inside an exception; null when the copy cannot
// be made (copying an exception never fails, it drops what it cannot copy).
KQBasicStringBuffer* copyOrNull(const KQBasicStringBuffer* source) {
  if (source == nullptr) {
    return nullptr;
  }
  try {
    return new KQBasicStringBuffer(*source);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// ---- KQException -----------------------------------------------------------

KQException::KQException(int sysError)
    : mTrace(nullptr),
      mMessage(nullptr),
      mTransID(nullptr),
      mErrorCode(kUnspecifiedErrorCode),
      mSysError(sysError),
      mErrorClass(kErrorClassNone) {}

// Every constructor below starts with no message, trace or transaction id. The class passed here
// stays fixed for the object's life: copyFrom never changes it.
KQException::KQException(int sysError, int errorCode, int errorClass)
    : mTrace(nullptr),
      mMessage(nullptr),
      mTransID(nullptr),
      mErrorCode(errorCode),
      mSysError(sysError),
      mErrorClass(errorClass) {}

// The class comes from the source here, and copyFrom copies the rest. The branch copy constructors
// then stamp their own class over it: KQClientException, KQNetworkException and KQServerException.
KQException::KQException(const KQException& other)
    : mTrace(nullptr),
      mMessage(nullptr),
      mTransID(nullptr),
      mErrorCode(0),
      mSysError(0),
      mErrorClass(other.mErrorClass) {
  copyFrom(other);
}

// The assigned-to object keeps its own error class, because copyFrom leaves mErrorClass alone.
// Only the code, system error, message, transaction id and trace come from the source.
KQException& KQException::operator=(const KQException& other) {
  if (this != &other) {
    copyFrom(other);
  }
  return *this;
}

KQException::~KQException() { releaseAll(); }

// mTrace is a null-terminated array from kq_malloc, and each line in it is a separate new'd
// buffer. Every pointer is reset to null, so a later call, or the destructor after copyFrom, finds
// nothing left to free.
void KQException::releaseAll() {
  if (mTrace != nullptr) {
    for (KQBasicStringBuffer** line = mTrace; *line != nullptr; ++line) {
      delete *line;
    }
    kq_free(mTrace);
    mTrace = nullptr;
  }
  delete mMessage;
  mMessage = nullptr;
  delete mTransID;
  mTransID = nullptr;
}

// Copying never throws. A message, id or trace line whose copy fails is dropped. For example, if
// one of three lines fails, the two copies that worked are packed into slots 0 and 1 and followed
// by the null.
void KQException::copyFrom(const KQException& other) {
  releaseAll();
  mErrorCode = 0;
  mSysError = 0;

  mMessage = copyOrNull(other.mMessage);
  mTransID = copyOrNull(other.mTransID);
  mSysError = other.mSysError;
  mErrorCode = other.mErrorCode;

  // With no trace lines in the source, mTrace stays null, the state GetTrace reports as
  // kNoTraceText.
  int count = other.traceCount();
  if (count == 0) {
    return;
  }
  mTrace = static_cast<KQBasicStringBuffer**>(kq_malloc((count + 1) * sizeof(KQBasicStringBuffer*)));
  if (mTrace == nullptr) {
    return;
  }
  int copied = 0;
  for (int i = 0; i < count; ++i) {
    KQBasicStringBuffer* line = copyOrNull(other.mTrace[i]);
    if (line != nullptr) {
      mTrace[copied++] = line;
    }
  }
  mTrace[copied] = nullptr;
  // An array holding only the terminator is freed. That keeps the rule that a non-null mTrace has
  // at least one line.
  if (copied == 0) {
    kq_free(mTrace);
    mTrace = nullptr;
  }
}

// Counts the entries before the null terminator. A null mTrace counts as zero lines.
int KQException::traceCount() const {
  int count = 0;
  if (mTrace != nullptr) {
    while (mTrace[count] != nullptr) {
      ++count;
    }
  }
  return count;
}

// The line is built from the printf-style arguments. If building it throws, the throw is swallowed
// so the exception being decorated is still the one that propagates. va_end runs on both paths.
void KQException::addTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    addTrace(new KQBasicStringBuffer(format, args));
  } catch (...) {
    // A trace line is worth less than the failure it decorates.
  }
  va_end(args);
}

// Takes ownership of line. Each call reallocates the array one slot longer. With two lines, four
// slots are allocated: the old lines in 0 and 1, the new one in 2, and the null in 3. If
// allocation fails, the line is deleted and the trace is left unchanged.
void KQException::addTrace(KQBasicStringBuffer* line) {
  if (line == nullptr) {
    return;
  }
  int count = traceCount();
  KQBasicStringBuffer** grown =
      static_cast<KQBasicStringBuffer**>(kq_malloc((count + 2) * sizeof(KQBasicStringBuffer*)));
  if (grown == nullptr) {
    delete line;
    return;
  }
  for (int i = 0; i < count; ++i) {
    grown[i] = mTrace[i];
  }
  grown[count] = line;
  grown[count + 1] = nullptr;
  kq_free(mTrace);
  mTrace = grown;
}

// Takes ownership of message. Passing the current buffer again is ignored, because deleting it
// first would leave mMessage dangling.
void KQException::SetMessage(KQBasicStringBuffer* message) {
  if (message == mMessage) {
    return;
  }
  delete mMessage;
  mMessage = message;
}

// An empty buffer clears the message instead of storing empty text. GetMessageString then returns
// null, and KQError::SetError falls back to the table message.
void KQException::SetMessage(KQBasicStringBuffer& message) {
  if (message.isEmpty()) {
    SetMessage(static_cast<KQBasicStringBuffer*>(nullptr));
  } else {
    SetMessage(new KQBasicStringBuffer(message));
  }
}

// va_end must run before a construction failure is rethrown, so the catch ends the list itself. On
// success the new buffer is handed to SetMessage(KQBasicStringBuffer*), which owns it from then
// on.
void KQException::SetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  KQBasicStringBuffer* message = nullptr;
  try {
    message = new KQBasicStringBuffer(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  SetMessage(message);
}

// The copy is made before the old id is deleted. If the copy throws, the exception keeps its
// previous id.
void KQException::SetTransID(const KQBasicStringBuffer& id) {
  KQBasicStringBuffer* copy = new KQBasicStringBuffer(id);
  delete mTransID;
  mTransID = copy;
}

bool KQException::isRetryable() const { return false; }

// Looks only at other. A failure compared with a non-retryable one always ranks lower, whatever it
// is itself. For example, a retryable KQSocketException compared with a KQParameterException ranks
// lower, and so does another KQParameterException.
bool KQException::hasLowerSeverity(const KQException& other) const { return !other.isRetryable(); }

// Returns a new copy for the caller to own, or null when no message was set.
KQStringBuffer* KQException::GetMessage() const {
  return mMessage != nullptr ? new KQStringBuffer(*mMessage) : nullptr;
}

char* KQException::GetMessageString() const { return mMessage != nullptr ? mMessage->toString() : nullptr; }

char* KQException::GetTransIDString() const { return mTransID != nullptr ? mTransID->toString() : nullptr; }

// The separator goes between lines, not after the last one: lines "a" and "b" with separator "|"
// give "a|b". The unique_ptr frees the buffer if a strcat throws part way.
KQStringBuffer* KQException::GetTrace(const char* separator) const {
  std::unique_ptr<KQStringBuffer> text(new KQStringBuffer());
  if (mTrace == nullptr) {
    text->strcpy(kNoTraceText);
  } else {
    for (int i = 0; mTrace[i] != nullptr; ++i) {
      if (i > 0) {
        text->strcat(separator);
      }
      text->strcat(mTrace[i]->toStringConst());
    }
  }
  return text.release();
}

// The text is taken out of the buffer built by GetTrace, and the buffer object itself is deleted
// by the unique_ptr. KQError::SetError frees the returned text with kq_free.
char* KQException::GetTraceString(const char* separator) const {
  std::unique_ptr<KQStringBuffer> text(GetTrace(separator));
  return text->release(0);
}

// Writes a block of lines: "Exception", " error=<code>", " syserror=<number>", " message=<text>",
// " trace=<lines joined by kTraceSeparator>", and " transid=<id>" only when an id is set. A
// missing message leaves " message=" with nothing after it.
void KQException::toString(KQBasicStringBuffer& out) const {
  char line[kNumberLineSize];
  out.strcpy("Exception\n");
  kq_snprintf(line, sizeof(line), " error=%ld\n", static_cast<long>(mErrorCode));
  out.strcat(line);
  kq_snprintf(line, sizeof(line), " syserror=%ld\n", static_cast<long>(mSysError));
  out.strcat(line);
  out.strcat(" message=");
  if (mMessage != nullptr) {
    out.strcat(mMessage->toStringConst());
  }
  out.strcat("\n trace=");
  std::unique_ptr<KQStringBuffer> trace(GetTrace(kTraceSeparator));
  out.strcat(trace->toStringConst());
  if (mTransID != nullptr) {
    out.strcat("\n transid=");
    out.strcat(mTransID->toStringConst());
  }
  out.strcat("\n");
}

void KQException::print() const {
  KQStringBuffer text;
  toString(text);
  // The text goes in as an argument, so a '%' in a message or host name is printed as is.
  kq_printf("%s", text.toStringConst());
}

// Does nothing unless debug logging is on. The out-of-memory case logs a fixed line without
// calling toString, which would need to allocate. Other texts have their '%' doubled because the
// log writer formats the line a second time. A failure while formatting is logged as a short line
// instead.
void KQException::log(const char* file, long line) const {
  try {
    if (!KQLogging::isDebugLogging()) {
      return;
    }
    const char* name = shortFileName(file);
    if (mErrorCode == kOutOfMemoryCode) {
      KQLogging::Debug(KQLogging::EXCEPTION, "In '%s' at line %ld: Out of memory", name, line);
      return;
    }
    try {
      KQStringBuffer text;
      toString(text);
      const char* safeText = KQStringConversion::removePercent(text.toStringConst());
      KQLogging::Debug(KQLogging::EXCEPTION, "In '%s' at line %ld: %s", name, line, safeText);
    } catch (...) {
      KQLogging::Debug(KQLogging::EXCEPTION, "In '%s' at line %ld: Error formatting exception", name, line);
    }
  } catch (...) {
    // Logging is a side show: it must never replace the failure being thrown.
  }
}

// ---- Generic ---------------------------------------------------------------

KQGenericException::KQGenericException(int errorCode) : KQException(-1, errorCode, kErrorClassNone) {}
// Built with system error -1 and no error class.
KQGenericException::~KQGenericException() {}
KQGenericException& KQGenericException::operator=(const KQException& other) {
  KQException::operator=(other);
  return *this;
}

// ---- Branches --------------------------------------------------------------

KQClientException::KQClientException(int sysError) : KQException(sysError) {}
KQClientException::KQClientException(int sysError, int errorCode) : KQException(sysError, errorCode, kErrorClassNone) {}
KQClientException::KQClientException(const KQClientException& other) : KQException(other) {
  // A copy reports the client class, while the constructors above pass kErrorClassNone.
  setErrorClassValue(kErrorClassClient);
}
KQClientException& KQClientException::operator=(const KQClientException& other) {
  KQException::operator=(other);
  return *this;
}
KQClientException::~KQClientException() {}

KQApplicationException::KQApplicationException(int sysError) : KQClientException(sysError) {}
KQApplicationException::KQApplicationException(int sysError, int errorCode) : KQClientException(sysError, errorCode) {}
KQApplicationException::~KQApplicationException() {}

KQOSException::KQOSException(int sysError) : KQClientException(sysError) {}
KQOSException::KQOSException(int sysError, int errorCode) : KQClientException(sysError, errorCode) {}
KQOSException::~KQOSException() {}

KQNetworkException::KQNetworkException(int sysError)
    : KQException(sysError, kUnspecifiedErrorCode, kErrorClassNetwork) {}
KQNetworkException::KQNetworkException(int sysError, int errorCode)
    : KQException(sysError, errorCode, kErrorClassNetwork) {}
KQNetworkException::KQNetworkException(const KQNetworkException& other) : KQException(other) {
  setErrorClassValue(kErrorClassNetwork);
}
KQNetworkException& KQNetworkException::operator=(const KQNetworkException& other) {
  KQException::operator=(other);
  return *this;
}
KQNetworkException::~KQNetworkException() {}
// Every network failure answers yes unless a leaf overrides it, as KQNoPoolException does below.
bool KQNetworkException::isRetryable() const { return true; }

KQServerException::KQServerException(int sysError) : KQException(sysError, kUnspecifiedErrorCode, kErrorClassServer) {}
KQServerException::KQServerException(int sysError, int errorCode)
    : KQException(sysError, errorCode, kErrorClassServer) {}
KQServerException::KQServerException(const KQServerException& other) : KQException(other) {
  setErrorClassValue(kErrorClassServer);
}
KQServerException::KQServerException(const KQException& other) : KQException(other) {
  setErrorClassValue(kErrorClassServer);
}
KQServerException& KQServerException::operator=(const KQServerException& other) {
  KQException::operator=(other);
  return *this;
}
KQServerException::~KQServerException() {}
// A linear scan of kRetryableServerCodes. KQBlobBusyException (-10040) answers true, while
// KQAuthFailedException (-10153) answers false.
bool KQServerException::isRetryable() const {
  for (int code : kRetryableServerCodes) {
    if (getErrorCode() == code) {
      return true;
    }
  }
  return false;
}

// ---- Leaves ----------------------------------------------------------------

#define KQ_DEFINE_EXCEPTION(Name, Base, code)        \
  Name::Name(int sysError) : Base(sysError, code) {} \
  Name::~Name() {}

// Each leaf passes its system error and fixed code to its branch, which sets the error class. For
// example, KQSocketException(errno) carries code -10101 and the network class, so it is retryable.
// Application leaves reach KQException through KQClientException's two-argument constructor, which
// passes kErrorClassNone.
KQ_DEFINE_EXCEPTION(KQInvalidNameException, KQApplicationException, -10001)
KQ_DEFINE_EXCEPTION(KQUnknownOptionException, KQApplicationException, -10002)
KQ_DEFINE_EXCEPTION(KQParameterException, KQApplicationException, -10006)
KQ_DEFINE_EXCEPTION(KQPathNotFoundException, KQApplicationException, -10007)
KQ_DEFINE_EXCEPTION(KQNotSupportedException, KQApplicationException, -10012)
KQ_DEFINE_EXCEPTION(KQTagNotFoundException, KQApplicationException, -10017)
KQ_DEFINE_EXCEPTION(KQAttrNotFoundException, KQApplicationException, -10018)
KQ_DEFINE_EXCEPTION(KQWrongReferenceException, KQApplicationException, -10019)
KQ_DEFINE_EXCEPTION(KQTagTreeException, KQApplicationException, -10022)
KQ_DEFINE_EXCEPTION(KQNotDirectoryException, KQApplicationException, -10023)
KQ_DEFINE_EXCEPTION(KQUnexpectedTagException, KQApplicationException, -10024)
KQ_DEFINE_EXCEPTION(KQTagReadOnlyException, KQApplicationException, -10025)
KQ_DEFINE_EXCEPTION(KQOutOfBoundsException, KQApplicationException, -10026)
KQ_DEFINE_EXCEPTION(KQFileSystemException, KQApplicationException, -10027)
KQ_DEFINE_EXCEPTION(KQStackDepthException, KQApplicationException, -10029)
KQ_DEFINE_EXCEPTION(KQTagHasNoDataException, KQApplicationException, -10030)
KQ_DEFINE_EXCEPTION(KQMultiBlobException, KQApplicationException, -10032)
KQ_DEFINE_EXCEPTION(KQClipClosedException, KQApplicationException, -10038)
KQ_DEFINE_EXCEPTION(KQPoolClosedException, KQApplicationException, -10039)
KQ_DEFINE_EXCEPTION(KQDuplicateSeqIdException, KQApplicationException, -10043)
KQ_DEFINE_EXCEPTION(KQStreamValidationException, KQApplicationException, -10044)
KQ_DEFINE_EXCEPTION(KQStreamMismatchException, KQApplicationException, -10045)
KQ_DEFINE_EXCEPTION(KQMarkRequiredException, KQApplicationException, -10201)
KQ_DEFINE_EXCEPTION(KQQueryClosedException, KQApplicationException, -10202)
KQ_DEFINE_EXCEPTION(KQWrongStreamException, KQApplicationException, -10203)
KQ_DEFINE_EXCEPTION(KQNotAllowedException, KQApplicationException, -10204)
KQ_DEFINE_EXCEPTION(KQSDKInternalException, KQApplicationException, kSDKInternalCode)
KQ_DEFINE_EXCEPTION(KQInUseException, KQApplicationException, -10207)
KQ_DEFINE_EXCEPTION(KQNotYetOpenException, KQApplicationException, -10208)
KQ_DEFINE_EXCEPTION(KQStreamException, KQApplicationException, -10209)
KQ_DEFINE_EXCEPTION(KQTagClosedException, KQApplicationException, -10210)
KQ_DEFINE_EXCEPTION(KQThreadException, KQApplicationException, -10211)
KQ_DEFINE_EXCEPTION(KQProbeLimitExpiredException, KQApplicationException, -10212)
KQ_DEFINE_EXCEPTION(KQProfileClipIDWriteException, KQApplicationException, -10213)
KQ_DEFINE_EXCEPTION(KQInvalidXMLException, KQApplicationException, -10214)
KQ_DEFINE_EXCEPTION(KQLogCallbackException, KQApplicationException, -10216)

KQ_DEFINE_EXCEPTION(KQCollocationException, KQClientException, -10218)
KQ_DEFINE_EXCEPTION(KQRedirectedException, KQClientException, -10219)
KQ_DEFINE_EXCEPTION(KQInvalidRedirectException, KQClientException, -10220)
KQ_DEFINE_EXCEPTION(KQFederationVersionException, KQClientException, -10221)
KQ_DEFINE_EXCEPTION(KQInvalidFederationException, KQClientException, -10222)

KQ_DEFINE_EXCEPTION(KQOutOfMemException, KQOSException, kOutOfMemoryCode)

KQ_DEFINE_EXCEPTION(KQNotSendRequestException, KQNetworkException, -10003)
KQ_DEFINE_EXCEPTION(KQNotReceiveReplyException, KQNetworkException, -10004)
KQ_DEFINE_EXCEPTION(KQNotReceiveAckException, KQNetworkException, -10013)
KQ_DEFINE_EXCEPTION(KQNoPoolException, KQNetworkException, -10020)
KQ_DEFINE_EXCEPTION(KQNoSocketAvailException, KQNetworkException, -10034)
KQ_DEFINE_EXCEPTION(KQSocketException, KQNetworkException, -10101)
KQ_DEFINE_EXCEPTION(KQNoAccessNodeException, KQNetworkException, -10103)

KQ_DEFINE_EXCEPTION(KQServerErrorException, KQServerException, -10005)
KQ_DEFINE_EXCEPTION(KQDuplicateFileException, KQServerException, -10010)
KQ_DEFINE_EXCEPTION(KQFileNotStoredException, KQServerException, -10014)
KQ_DEFINE_EXCEPTION(KQClipNotFoundException, KQServerException, -10021)
KQ_DEFINE_EXCEPTION(KQVersionException, KQServerException, -10031)
KQ_DEFINE_EXCEPTION(KQProtocolException, KQServerException, -10033)
KQ_DEFINE_EXCEPTION(KQBloblIDMismatchException, KQServerException, -10036)
KQ_DEFINE_EXCEPTION(KQBlobBusyException, KQServerException, -10040)
KQ_DEFINE_EXCEPTION(KQServerNotReadyException, KQServerException, -10041)
KQ_DEFINE_EXCEPTION(KQServerFullException, KQServerException, -10042)
KQ_DEFINE_EXCEPTION(KQPacketDataException, KQServerException, -10102)
KQ_DEFINE_EXCEPTION(KQRequiredPacketFieldMissingException, KQServerException, -10152)
KQ_DEFINE_EXCEPTION(KQAuthFailedException, KQServerException, -10153)
KQ_DEFINE_EXCEPTION(KQUnknownAuthSchemeException, KQServerException, -10154)
KQ_DEFINE_EXCEPTION(KQUnknownAuthProtocolException, KQServerException, -10155)
KQ_DEFINE_EXCEPTION(KQTransactionFailedException, KQServerException, -10156)
KQ_DEFINE_EXCEPTION(KQProfileClipIDNotFoundException, KQServerException, -10157)
KQ_DEFINE_EXCEPTION(KQAdvancedRetentionDisabledException, KQServerException, -10158)
KQ_DEFINE_EXCEPTION(KQNonEBRClipException, KQServerException, -10159)
KQ_DEFINE_EXCEPTION(KQEBROverrideException, KQServerException, -10160)
KQ_DEFINE_EXCEPTION(KQNoEBREventException, KQServerException, -10161)
KQ_DEFINE_EXCEPTION(KQRetentionOutOfBoundsException, KQServerException, -10162)
KQ_DEFINE_EXCEPTION(KQRetentionHoldCountExceededException, KQServerException, -10163)
KQ_DEFINE_EXCEPTION(KQMetadataMismatchException, KQServerException, -10164)
KQ_DEFINE_EXCEPTION(KQMetadataConstraintException, KQServerException, -10165)
KQ_DEFINE_EXCEPTION(KQMetadataConcurrencyException, KQServerException, -10166)
KQ_DEFINE_EXCEPTION(KQRetentionVetoException, KQServerException, -10167)
KQ_DEFINE_EXCEPTION(KQHoldVetoException, KQServerException, -10168)

#undef KQ_DEFINE_EXCEPTION

// ---- Leaves with behaviour of their own ------------------------------------

bool KQNoPoolException::isRetryable() const { return false; }
// Unlike the other client failures, a redirect is worth another attempt.
bool KQRedirectedException::isRetryable() const { return true; }
bool KQCollocationException::isRetryable() const { return false; }

// mRetryable starts at 1, so a migration failure is retryable as built.
KQMigrationException::KQMigrationException(int sysError) : KQClientException(sysError, kMigrationCode), mRetryable(1) {}
KQMigrationException::~KQMigrationException() {}
bool KQMigrationException::isRetryable() const { return mRetryable != 0; }

// Wraps another failure as a server one. The source's code, message and trace are copied, so
// wrapping a KQSocketException yields code -10101 with the server class.
KQAuthFailedException::KQAuthFailedException(const KQException& other) : KQServerException(other) {}

// The log call is guarded so that a logging failure cannot hide the assertion. textOrNull keeps a
// null file or condition from reaching %s.
void KQSDKInternalException::Throw(const char* file, long line, const char* condition) {
  try {
    KQLogging::Debug("unexpected exception in '%s' at line %ld because not '%s'", textOrNull(file), line,
                     textOrNull(condition));
  } catch (...) {
    // The assertion itself is what the caller must see.
  }
  KQSDKInternalException failure(0);
  // The condition text becomes the message, so KQError reports the failed condition rather than
  // the table text.
  failure.SetMessage(new KQBasicStringBuffer(textOrNull(condition)));
  throw failure;
}

// An out-of-memory exception ignores every message, trace and id, so decorating it while memory is
// short allocates nothing. Buffers handed over by pointer are still deleted, to keep the ownership
// rule of the base methods.
void KQOutOfMemException::addTrace(const char*, ...) {}
void KQOutOfMemException::addTrace(KQBasicStringBuffer* line) { delete line; }
void KQOutOfMemException::SetMessage(KQBasicStringBuffer* message) { delete message; }
void KQOutOfMemException::SetMessage(KQBasicStringBuffer&) {}
void KQOutOfMemException::SetMessage(const char*, ...) {}
void KQOutOfMemException::SetTransID(const KQBasicStringBuffer&) {}

// ---- The new-handler -------------------------------------------------------

void _KQOutOfMem() {
  // The object is built with every text pointer null, so throwing it needs no heap buffer for its
  // texts.
  KQOutOfMemException failure(ENOMEM);
  throw failure;
}

namespace {

// Installs the new-handler for the library's lifetime and gives the process
// back the handler it had before.
class OutOfMemHandlerInstaller {
public:
  // std::set_new_handler returns the handler it replaces. operator new calls the installed handler
  // when an allocation fails. Because this handler throws, a failed new surfaces as
  // KQOutOfMemException instead of std::bad_alloc.
  OutOfMemHandlerInstaller() : mPrevious(std::set_new_handler(_KQOutOfMem)) {}
  // Restores the previous handler when this static is destroyed at unload, so the process no
  // longer calls into the library's code.
  ~OutOfMemHandlerInstaller() { std::set_new_handler(mPrevious); }

private:
  std::new_handler mPrevious;
};

// A namespace-scope static: the handler is installed during static initialisation and removed
// during static destruction.
OutOfMemHandlerInstaller sOutOfMemHandler;

}  // namespace
