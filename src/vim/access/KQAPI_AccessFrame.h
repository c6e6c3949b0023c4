/*
 * The frame every KQAPI_Access operation runs in, shared by its units so that
 * the clear / call / check / convert order is written once.
 *
 * checked(call): for calls through the router and direct core functions:
 *   clears the thread's last core error, calls, checks the last error, and
 *   converts a thrown KQException; VIM exceptions pass through.
 * converted(call): for core class methods, which fail only by throwing:
 *   converts a thrown KQException and checks nothing after the call.
 * withOptions(call): for the operations that can come before any pool is
 *   open: applies the environment's global options (and, once per process,
 *   looks for the intercept library) before call, so that a last error the
 *   options leave behind is cleared by the frame inside call, not reported.
 *
 * Start and end lines are written by each operation with its own literal
 * format, guarded by apiLogOn(), so nothing is formatted while logging is off.
 *
 * Thread-safety: as KQAPI_Access.
 */
#ifndef KQAPI_ACCESSFRAME_H
#define KQAPI_ACCESSFRAME_H

#include <type_traits>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"

class KQAPI_AccessFrame {
 public:
  // Where start and end lines go: verbosity log, component API.
  static constexpr KQLogging::verbosity_level_t kLineLevel = KQLogging::LEVEL_LOG;
  static constexpr KQLogging::component_t kLineComponent = KQLogging::API;

  // Whether start and end lines are written.
  static bool apiLogOn();
  // A text argument as a start line shows it: "null" for none.
  static const char* nullText(const char* text);
  // The same with every '%' doubled, for texts a caller chose freely.
  static const char* logText(const char* text);
  static const char* flagText(bool flag);
  // A text a row shows "itself": the C library's rendering of a null "%s".
  static const char* asIsText(const char* text);
  // The start and end lines of rows that show no argument or result.
  static void logStart(const char* operation);
  static void logEnd(const char* operation);

  // The handle a row calls a core class method on. A null one is answered
  // as the core's API answers it: a wrong reference with nullMessage,
  // converted like any core failure.
  template <class Handle>
  static Handle& handle(Handle* object, const char* nullMessage) {
    if (object == nullptr) {
      KQWrongReferenceException failure(0);
      failure.SetMessage("%s", nullMessage);
      KQ_THROW_LOGGED(failure);
    }
    return *object;
  }

  template <class Call>
  static auto checked(Call&& call) -> decltype(call()) {
    try {
      KQAPI_Access::clearKQError();
      if constexpr (std::is_void_v<decltype(call())>) {
        call();
        KQAPI_Access::assertNoKQError();
      } else {
        auto result = call();
        KQAPI_Access::assertNoKQError();
        return result;
      }
    } catch (KQException& e) {
      KQAPI_Access::throwConvertedException(e);
    }
  }

  template <class Call>
  static auto converted(Call&& call) -> decltype(call()) {
    try {
      return call();
    } catch (KQException& e) {
      KQAPI_Access::throwConvertedException(e);
    }
  }

  template <class Call>
  static auto withOptions(Call&& call) -> decltype(call()) {
    converted([] { KQAPI_Access::processLegacyGlobalOptions(); });
    return call();
  }

  KQAPI_AccessFrame() = delete;
};

#endif
