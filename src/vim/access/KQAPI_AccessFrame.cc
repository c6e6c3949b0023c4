#include "KQAPI_AccessFrame.h"

#include <limits.h>

#include <atomic>
#include <memory>

#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQOptionAPI.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_InterceptLocation.h"
#include "VIM_Intercept_Router.h"
#include "VIM_Utils.h"
#include "kq_os.h"

const char* const KQAPI_Access::sCapability_KQ_READ = "read";
const char* const KQAPI_Access::sCapability_KQ_WRITE = "write";
const char* const KQAPI_Access::sCapability_KQ_DELETE = "delete";
const char* const KQAPI_Access::sCapability_KQ_PURGE = "purge";
const char* const KQAPI_Access::sCapability_KQ_EXIST = "exist";
const char* const KQAPI_Access::sCapability_KQ_CLIPENUMERATION = "clip-enumeration";
const char* const KQAPI_Access::sCapability_KQ_RETENTION = "retention";
const char* const KQAPI_Access::sCapability_KQ_RETENTION_HOLD = "retention-hold";
const char* const KQAPI_Access::sCapability_KQ_BLOBNAMING = "blobnaming";
const char* const KQAPI_Access::sCapability_KQ_MONITOR = "monitor";
const char* const KQAPI_Access::sCapability_KQ_DELETIONLOGGING = "deletionlogging";
const char* const KQAPI_Access::sCapability_KQ_PRIVILEGEDDELETE = "privileged-delete";
const char* const KQAPI_Access::sCapability_KQ_POOL_POOLMAPPINGS = "poolmappings";
const char* const KQAPI_Access::sCapability_KQ_COMPLIANCE = "compliance";
const char* const KQAPI_Access::sCapability_ATTR_KQ_ALLOWED = "allowed";
const char* const KQAPI_Access::sCapability_ATTR_KQ_SUPPORTED = "supported";
const char* const KQAPI_Access::sCapability_ATTR_KQ_UNSUPPORTED = "unsupported";
const char* const KQAPI_Access::sCapability_ATTR_KQ_DUPLICATEDETECTION = "duplicate-detection";
const char* const KQAPI_Access::sCapability_ATTR_KQ_DEFAULT = "default";
const char* const KQAPI_Access::sCapability_ATTR_KQ_SUPPORTED_SCHEMES = "supported-schemes";
const char* const KQAPI_Access::sCapability_ATTR_KQ_MD5 = "MD5";
const char* const KQAPI_Access::sCapability_ATTR_KQ_MG = "MG";
const char* const KQAPI_Access::sCapability_ATTR_KQ_POOLS = "pools";
const char* const KQAPI_Access::sCapability_ATTR_KQ_PROFILES = "profiles";
const char* const KQAPI_Access::sCapability_ATTR_KQ_MODE = "mode";
const char* const KQAPI_Access::sCapability_ATTR_KQ_EVENT_BASED_RETENTION = "ebr";
const char* const KQAPI_Access::sCapability_ATTR_KQ_FIXED_RETENTION_MIN = "fixedminimum";
const char* const KQAPI_Access::sCapability_ATTR_KQ_FIXED_RETENTION_MAX = "fixedmaximum";
const char* const KQAPI_Access::sCapability_ATTR_KQ_VARIABLE_RETENTION_MIN = "variableminimum";
const char* const KQAPI_Access::sCapability_ATTR_KQ_VARIABLE_RETENTION_MAX = "variablemaximum";
const char* const KQAPI_Access::sCapability_ATTR_KQ_RETENTION_DEFAULT = "default";
const char* const KQAPI_Access::sCapability_ATTR_KQ_RETENTION_HOLD = "retention-hold";
const char* const KQAPI_Access::sCapability_ATTR_KQ_RETENTION_MIN_MAX = "min-max";
const char* const KQAPI_Access::sCapability_ATTR_KQ_VALUE = "value";

namespace {

// Set by the first call that applies the global options, whatever the search
// for an intercept library found: a library installed later is not seen
// until the process starts again.
std::atomic<bool> sLoadedInterceptLibrary{false};

const char kNullText[] = "null";

// The first core failure converted since the thread's VIM entry began, and
// the status it became: what the entry's failure is about, whatever core
// calls its clean-up makes afterwards.
struct HeldCoreFailure {
  std::unique_ptr<KQGenericException> failure;
  int status = 0;
};
thread_local HeldCoreFailure tHeldCoreFailure;

// The core's tables take a 16-bit code; a wider one would read another
// code's texts.
const char* accessCoreText(const char* (*table)(short), int code) {
  const char* text = nullptr;
  if (code >= SHRT_MIN && code <= SHRT_MAX) text = table(static_cast<short>(code));
  return text != nullptr ? text : VIMOrvalaException::kMissingCoreText;
}

void accessLogConversion(int code) {
  try {
    if (KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::APP)) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KQAPI_Access] EXCEPTION: %s",
                     accessCoreText(&KQError::GetMessageString, code));
    }
    if (KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::APP)) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KQAPI_Access] EXCEPTION: %i (%s)", code,
                     accessCoreText(&KQError::GetErrorString, code));
    }
  } catch (KQException&) {
    // The failure being converted matters more than its log lines.
  }
}

}  // namespace

bool KQAPI_AccessFrame::apiLogOn() { return KQLogging::isDebugLogging(kLineLevel, kLineComponent); }

const char* KQAPI_AccessFrame::nullText(const char* text) { return text != nullptr ? text : kNullText; }

const char* KQAPI_AccessFrame::logText(const char* text) {
  return text != nullptr ? VIM_Utils::adjustPercentStringForLogging(text) : kNullText;
}

const char* KQAPI_AccessFrame::flagText(bool flag) { return flag ? "true" : "false"; }

const char* KQAPI_AccessFrame::asIsText(const char* text) { return text != nullptr ? text : "(null)"; }

void KQAPI_AccessFrame::logStart(const char* operation) {
  if (apiLogOn()) KQLogging::Log(kLineLevel, kLineComponent, "[KQAPI_Access] Start %s", operation);
}

void KQAPI_AccessFrame::logEnd(const char* operation) {
  if (apiLogOn()) KQLogging::Log(kLineLevel, kLineComponent, "[KQAPI_Access] End %s", operation);
}

void KQAPI_Access::initKQAPI() {}

void KQAPI_Access::convertErrorCode(int code) {
  accessLogConversion(code);
  switch (code) {
    case KQ_OBJECTINUSE_ERR:
      throw VIMObjectInUseException();
    case KQ_OUT_OF_MEMORY_ERR:
      throw VIMOutOfMemoryException();
    case KQ_OPERATION_NOT_ALLOWED:
      throw VIMOperationNotAllowedException();
    case KQ_HOLD_VETO_ERR:
      throw VIMXSetUnderHoldException();
    case KQ_RETENTION_VETO_ERR:
      throw VIMXSetUnderRetentionException();
    case KQ_METADATA_CONCURRENCY_ERR:
      throw VIMMutableMetadataConcurrencyException();
    case KQ_AUTHENTICATION_FAILED_ERR:
      throw VIMAuthFailedException();
    case KQ_CLIP_NOT_FOUND_ERR:
      throw VIMXSetInaccessibleException();
    case KQ_NO_POOL_ERR:
      throw VIMXSystemConnectFailedException();
    case KQ_ATTR_NOT_FOUND_ERR:
      throw VIMFieldNotFoundException();
    case KQ_OPERATION_NOT_SUPPORTED:
      throw VIMNotSupportedException();
    case KQ_PARAM_ERR:
      throw VIMInvalidParamException();
    default:
      // A status kept from the core reaches the application as it is, and 0
      // would read as success there: a failure without a negative code is
      // reported as unknown instead.
      if (code >= 0) throw VIMUnknownErrorException();
      throw VIMOrvalaException(code);
  }
}

namespace {

// A XAM status carries no text: the core's failure, its message included,
// stays the thread's last error, where the application can read why, also
// after the entry's clean-up (endEntryWithStatus) when the entry ends with
// `status`.
void keepCoreFailure(KQException& e, int status) {
  KQError::SetError(e);
  if (tHeldCoreFailure.failure) return;
  try {
    std::unique_ptr<KQGenericException> copy(new KQGenericException(0));
    *copy = e;
    tHeldCoreFailure.failure = std::move(copy);
    tHeldCoreFailure.status = status;
  } catch (...) {
    // Without memory for the copy the entry's clean-up may clear the
    // cause; the status is still the one to report.
  }
}

}  // namespace

void KQAPI_Access::throwConvertedException(KQException& e) {
  try {
    convertErrorCode(e.getErrorCode());
  } catch (const VIM_Exception& converted) {
    keepCoreFailure(e, converted.getStatus());
    throw;
  }
}

void KQAPI_Access::throwFileSystemFailure(KQException& e) {
  accessLogConversion(e.getErrorCode());
  keepCoreFailure(e, VIMFileSystemException::kStatus);
  throw VIMFileSystemException();
}

void KQAPI_Access::beginEntry() noexcept { tHeldCoreFailure.failure.reset(); }

void KQAPI_Access::endEntryWithStatus(int status) noexcept {
  if (status == 0 || !tHeldCoreFailure.failure || tHeldCoreFailure.status != status) return;
  try {
    KQError::SetError(*tHeldCoreFailure.failure);
  } catch (...) {
    // The status is reported either way; only its cause is lost.
  }
  tHeldCoreFailure.failure.reset();
}

void KQAPI_Access::assertNoKQError() {
  int code = 0;
  try {
    code = VIM_Intercept_Router::KQPool_GetLastError();
  } catch (KQException& e) {
    throwConvertedException(e);
  }
  if (code != 0) convertErrorCode(code);
}

void KQAPI_Access::clearKQError() { VIM_Intercept_Router::KQPool_SetLastError(0); }

void KQAPI_Access::processLegacyGlobalOptions() {
  AddEnvironmentGlobalOptions();
  if (sLoadedInterceptLibrary.exchange(true)) return;
  if (char* path = findInterceptBesideVim()) {
    VIM_Intercept_Router::setLibPath(path, 0);
    kq_free(path);
  }
}
