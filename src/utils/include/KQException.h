/*
 * The exception tree of the libraries. Every failure travels as a KQException:
 * a negative error code (see KQError for names and texts), the system error,
 * an optional message, the trace lines that each layer adds on the way out, an
 * optional transaction id and an error class (network, server or client).
 * isRetryable() and hasLowerSeverity() drive the cluster cloud's retry loop.
 *
 * Usage: construct, decorate (SetMessage, SetTransID), throw the named object
 * (a copy is thrown, and copying gives the copy its branch's error class);
 * each layer that sees it adds a trace line and rethrows.
 *
 * KQOutOfMemException never allocates after construction: all its
 * decorations are ignored. KQSDKInternalException::Throw is the libraries'
 * assertion.
 *
 * Texts handed out by the Get* functions belong to the caller: string buffers
 * are deleted, C strings are released with kq_free.
 *
 * Thread-safety: an exception object is used by one thread at a time.
 */
#ifndef KQEXCEPTION_H
#define KQEXCEPTION_H

#include "KQUtilsExport.h"

class KQBasicStringBuffer;
class KQStringBuffer;

class KQUTILS_API KQException {
public:
  // Origin of a failure, kept in every exception.
  enum ErrorClass { kErrorClassNone = 0, kErrorClassNetwork = 1, kErrorClassServer = 2, kErrorClassClient = 3 };
  // Error code of an exception built without a specific code.
  static const int kUnspecifiedErrorCode = -1;

  // Code -1, the given system error, class none.
  explicit KQException(int sysError);
  // Takes the other's error class and deep-copies everything else.
  KQException(const KQException& other);
  // Deep-copies message, trace, transaction id, code and system error; the
  // target keeps its own error class.
  KQException& operator=(const KQException& other);
  virtual ~KQException() = 0;

  // Appends one printf-style trace line. Never fails: a line that cannot be
  // built or stored is dropped.
  virtual void addTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Takes ownership of message (null clears the message).
  virtual void SetMessage(KQBasicStringBuffer* message);
  // Stores a copy; an empty buffer clears the message.
  virtual void SetMessage(KQBasicStringBuffer& message);
  // printf-style; a text that may contain '%' is passed as "%s".
  virtual void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Stores a copy, replacing any earlier id.
  virtual void SetTransID(const KQBasicStringBuffer& id);
  virtual bool isRetryable() const;
  // True exactly when other is not retryable; this exception is not consulted.
  virtual bool hasLowerSeverity(const KQException& other) const;

  // Appends a line that the exception then owns; null is ignored. Never fails.
  void addTrace(KQBasicStringBuffer* line);

  int getErrorCode() const { return mErrorCode; }
  int getSystemError() const { return mSysError; }
  int getErrorClass() const { return mErrorClass; }

  // New buffer (caller deletes) with a copy of the message, or null.
  KQStringBuffer* GetMessage() const;
  // New C strings (caller releases with kq_free), or null when absent.
  char* GetMessageString() const;
  char* GetTransIDString() const;
  // All trace lines, oldest first, joined by separator; "No trace available"
  // without lines. The buffer / C string belongs to the caller.
  KQStringBuffer* GetTrace(const char* separator) const;
  char* GetTraceString(const char* separator) const;

  // Replaces out's content with the text form:
  // "Exception\n error=..\n syserror=..\n message=..\n trace=..[\n transid=..]\n".
  void toString(KQBasicStringBuffer& out) const;
  // Writes the text form to standard output.
  void print() const;
  // Writes the exception to the debug log (component EXCEPTION, level
  // debug) with a source position. Never throws. To log and throw, use
  // KQ_THROW_LOGGED (below).
  void log(const char* file, long line) const;

protected:
  KQException(int sysError, int errorCode, int errorClass);

  void setErrorCodeValue(int code) { mErrorCode = code; }
  void setErrorClassValue(int errorClass) { mErrorClass = errorClass; }

private:
  void releaseAll();
  void copyFrom(const KQException& other);
  int traceCount() const;

  // Owned lines, oldest first, ended by a null entry; null while empty.
  // The array comes from kq_malloc.
  KQBasicStringBuffer** mTrace;
  KQBasicStringBuffer* mMessage;
  KQBasicStringBuffer* mTransID;
  int mErrorCode;
  int mSysError;
  int mErrorClass;
};

// Carries any error code where no typed class fits (system error -1).
class KQUTILS_API KQGenericException : public KQException {
public:
  explicit KQGenericException(int errorCode);
  virtual ~KQGenericException();
  // Takes over any exception's code, system error, message, trace and
  // transaction id; keeps its own error class.
  KQGenericException& operator=(const KQException& other);
};

// ---- Client side -----------------------------------------------------------

class KQUTILS_API KQClientException : public KQException {
public:
  explicit KQClientException(int sysError);
  // The copy carries the client error class.
  KQClientException(const KQClientException& other);
  KQClientException& operator=(const KQClientException& other);
  virtual ~KQClientException();

protected:
  KQClientException(int sysError, int errorCode);
};

// Failures caused by how the application uses the libraries.
class KQUTILS_API KQApplicationException : public KQClientException {
public:
  explicit KQApplicationException(int sysError);
  virtual ~KQApplicationException();

protected:
  KQApplicationException(int sysError, int errorCode);
};

// Failures of the operating system.
class KQUTILS_API KQOSException : public KQClientException {
public:
  explicit KQOSException(int sysError);
  virtual ~KQOSException();

protected:
  KQOSException(int sysError, int errorCode);
};

// ---- Network ---------------------------------------------------------------

class KQUTILS_API KQNetworkException : public KQException {
public:
  explicit KQNetworkException(int sysError);
  // The copy carries the network error class.
  KQNetworkException(const KQNetworkException& other);
  KQNetworkException& operator=(const KQNetworkException& other);
  virtual ~KQNetworkException();
  virtual bool isRetryable() const;

protected:
  KQNetworkException(int sysError, int errorCode);
};

// ---- Server ----------------------------------------------------------------

class KQUTILS_API KQServerException : public KQException {
public:
  explicit KQServerException(int sysError);
  // The copy carries the server error class.
  KQServerException(const KQServerException& other);
  // Everything of other, its error code included, as a server exception.
  explicit KQServerException(const KQException& other);
  KQServerException& operator=(const KQServerException& other);
  virtual ~KQServerException();
  // True for the transient server codes (server error, not stored, clip not
  // found, blob busy, not ready, full, packet data, transaction failed).
  virtual bool isRetryable() const;

protected:
  KQServerException(int sysError, int errorCode);
};

// ---- Leaf classes ----------------------------------------------------------
// Each leaf is built from the system error and sets its own error code.

#define KQ_DECLARE_EXCEPTION(Name, Base) \
  class KQUTILS_API Name : public Base { \
  public:                                \
    explicit Name(int sysError);         \
    virtual ~Name();                     \
  }

// A leaf that answers the retry question differently from its branch.
#define KQ_DECLARE_EXCEPTION_RETRY(Name, Base) \
  class KQUTILS_API Name : public Base {       \
  public:                                      \
    explicit Name(int sysError);               \
    virtual ~Name();                           \
    virtual bool isRetryable() const;          \
  }

KQ_DECLARE_EXCEPTION(KQInvalidNameException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQUnknownOptionException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQParameterException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQPathNotFoundException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQNotSupportedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQTagNotFoundException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQAttrNotFoundException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQWrongReferenceException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQTagTreeException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQNotDirectoryException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQUnexpectedTagException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQTagReadOnlyException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQOutOfBoundsException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQFileSystemException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQStackDepthException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQTagHasNoDataException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQMultiBlobException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQClipClosedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQPoolClosedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQDuplicateSeqIdException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQStreamValidationException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQStreamMismatchException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQMarkRequiredException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQQueryClosedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQWrongStreamException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQNotAllowedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQInUseException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQNotYetOpenException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQStreamException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQTagClosedException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQThreadException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQProbeLimitExpiredException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQProfileClipIDWriteException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQInvalidXMLException, KQApplicationException);
KQ_DECLARE_EXCEPTION(KQLogCallbackException, KQApplicationException);

KQ_DECLARE_EXCEPTION_RETRY(KQCollocationException, KQClientException);
KQ_DECLARE_EXCEPTION_RETRY(KQRedirectedException, KQClientException);
KQ_DECLARE_EXCEPTION(KQInvalidRedirectException, KQClientException);
KQ_DECLARE_EXCEPTION(KQFederationVersionException, KQClientException);
KQ_DECLARE_EXCEPTION(KQInvalidFederationException, KQClientException);

KQ_DECLARE_EXCEPTION(KQNotSendRequestException, KQNetworkException);
KQ_DECLARE_EXCEPTION(KQNotReceiveReplyException, KQNetworkException);
KQ_DECLARE_EXCEPTION(KQNotReceiveAckException, KQNetworkException);
KQ_DECLARE_EXCEPTION_RETRY(KQNoPoolException, KQNetworkException);
KQ_DECLARE_EXCEPTION(KQNoSocketAvailException, KQNetworkException);
KQ_DECLARE_EXCEPTION(KQSocketException, KQNetworkException);
KQ_DECLARE_EXCEPTION(KQNoAccessNodeException, KQNetworkException);

KQ_DECLARE_EXCEPTION(KQServerErrorException, KQServerException);
KQ_DECLARE_EXCEPTION(KQDuplicateFileException, KQServerException);
KQ_DECLARE_EXCEPTION(KQFileNotStoredException, KQServerException);
KQ_DECLARE_EXCEPTION(KQClipNotFoundException, KQServerException);
KQ_DECLARE_EXCEPTION(KQVersionException, KQServerException);
KQ_DECLARE_EXCEPTION(KQProtocolException, KQServerException);
KQ_DECLARE_EXCEPTION(KQBloblIDMismatchException, KQServerException);
KQ_DECLARE_EXCEPTION(KQBlobBusyException, KQServerException);
KQ_DECLARE_EXCEPTION(KQServerNotReadyException, KQServerException);
KQ_DECLARE_EXCEPTION(KQServerFullException, KQServerException);
KQ_DECLARE_EXCEPTION(KQPacketDataException, KQServerException);
KQ_DECLARE_EXCEPTION(KQRequiredPacketFieldMissingException, KQServerException);
KQ_DECLARE_EXCEPTION(KQUnknownAuthSchemeException, KQServerException);
KQ_DECLARE_EXCEPTION(KQUnknownAuthProtocolException, KQServerException);
KQ_DECLARE_EXCEPTION(KQTransactionFailedException, KQServerException);
KQ_DECLARE_EXCEPTION(KQProfileClipIDNotFoundException, KQServerException);
KQ_DECLARE_EXCEPTION(KQAdvancedRetentionDisabledException, KQServerException);
KQ_DECLARE_EXCEPTION(KQNonEBRClipException, KQServerException);
KQ_DECLARE_EXCEPTION(KQEBROverrideException, KQServerException);
KQ_DECLARE_EXCEPTION(KQNoEBREventException, KQServerException);
KQ_DECLARE_EXCEPTION(KQRetentionOutOfBoundsException, KQServerException);
KQ_DECLARE_EXCEPTION(KQRetentionHoldCountExceededException, KQServerException);
KQ_DECLARE_EXCEPTION(KQMetadataMismatchException, KQServerException);
KQ_DECLARE_EXCEPTION(KQMetadataConstraintException, KQServerException);
KQ_DECLARE_EXCEPTION(KQMetadataConcurrencyException, KQServerException);
KQ_DECLARE_EXCEPTION(KQRetentionVetoException, KQServerException);
KQ_DECLARE_EXCEPTION(KQHoldVetoException, KQServerException);

#undef KQ_DECLARE_EXCEPTION
#undef KQ_DECLARE_EXCEPTION_RETRY

// ---- Leaves with behaviour of their own ------------------------------------

// The libraries' assertion failure (code -10205).
class KQUTILS_API KQSDKInternalException : public KQApplicationException {
public:
  explicit KQSDKInternalException(int sysError);
  virtual ~KQSDKInternalException();

  // Logs the failed condition with its source position and throws a
  // KQSDKInternalException whose message is the condition text.
  [[noreturn]] static void Throw(const char* file, long line, const char* condition);
};

// A write error during migration; retryable unless told otherwise.
class KQUTILS_API KQMigrationException : public KQClientException {
public:
  explicit KQMigrationException(int sysError);
  virtual ~KQMigrationException();
  virtual bool isRetryable() const;

  void setRetryable(unsigned char retryable) { mRetryable = retryable; }
  void setErrorCode(int code) { setErrorCodeValue(code); }

private:
  unsigned char mRetryable;
};

// Raised by a failed allocation (code -10206). It carries no message, trace
// or transaction id and never allocates once built: every decoration is
// ignored (a buffer handed to SetMessage is deleted).
class KQUTILS_API KQOutOfMemException : public KQOSException {
public:
  explicit KQOutOfMemException(int sysError);
  virtual ~KQOutOfMemException();

  virtual void addTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Deletes the line.
  void addTrace(KQBasicStringBuffer* line);
  virtual void SetMessage(KQBasicStringBuffer* message);
  virtual void SetMessage(KQBasicStringBuffer& message);
  virtual void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void SetTransID(const KQBasicStringBuffer& id);
};

// Authentication refused by the server; can also wrap any other exception.
class KQUTILS_API KQAuthFailedException : public KQServerException {
public:
  explicit KQAuthFailedException(int sysError);
  // Everything of other, its error code included, with the server class.
  explicit KQAuthFailedException(const KQException& other);
  virtual ~KQAuthFailedException();
};

// How the libraries raise an exception: failure is written to the debug log
// with the thrower's source position, then a copy of it is thrown (which gives
// it its branch's error class). Raise at the current line with
// KQ_THROW_LOGGED(failure); call KQThrowLogged itself only from a helper that
// reports its caller's position.
template <class E>
[[noreturn]] void KQThrowLogged(const E& failure, const char* file, long line) {
  failure.log(file, line);
  throw failure;
}

// failure is a built exception, named or temporary.
#define KQ_THROW_LOGGED(failure) KQThrowLogged(failure, __FILE__, __LINE__)

// The process-wide new-handler that the library installs while it is loaded:
// throws a KQOutOfMemException with system error ENOMEM.
KQUTILS_API void _KQOutOfMem();

#endif
