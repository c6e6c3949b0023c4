// Test library that a program loads at run time, after libKQUtils: it drives
// the logger and the last-error record the way an application's own code
// would, through C entry points.
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQXMLCodec.h"
#include "kqos.h"

#define KQTEST_DRIVER_API extern "C" __attribute__((visibility("default")))

// Converts malformed UTF-8 strictly: the codec raises KQInvalidXMLException
// and logs it. Returns its error code, or 0 when nothing was thrown and 1
// when something else was.
KQTEST_DRIVER_API int kqtest_raise_codec_exception(void) {
  try {
    unsigned short* converted = KQConvertUTF8ToUTF16("bad \xff byte", -1, 1, 0);
    kq_free(converted);
    return 0;
  } catch (KQInvalidXMLException& e) {
    return e.getErrorCode();
  } catch (...) {
    return 1;
  }
}

KQTEST_DRIVER_API int kqtest_is_debug_logging(void) { return KQLogging::isDebugLogging() ? 1 : 0; }

// Records a parameter error as the calling thread's last error; returns the
// code that the record then holds (0 when there is no record).
KQTEST_DRIVER_API int kqtest_record_error(void) {
  KQParameterException failure(0);
  KQError::SetError(failure);
  const KQErrorInfo* info = KQError::GetErrorInfo();
  return info != nullptr ? info->errorCode : 0;
}
