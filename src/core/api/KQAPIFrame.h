/*
 * KQAPIFrame: the frame that every flat _KQ* function of the core follows,
 * kept in one place so that the functions themselves hold only their checks,
 * the object operation and their trace format.
 *
 * Shape of a function: checks (handles, then input texts, then the output
 * parameters of a text getter, then option words and ranges), conversions,
 * the operation, copying results out, clearing the calling thread's last
 * error, return. A failure leaves as an exception of the KQException tree;
 * the last error is then the caller's business except in the variants that
 * record it. The variants:
 *   A traced           on failure a trace line (and whatever else the
 *                      function undoes) is added and the same exception
 *                      object is thrown on;
 *   B untraced         exceptions pass unchanged;
 *   C tolerantClose    a null handle is ignored;
 *   E recorded         Start/End debug lines around the work; a failure is
 *                      traced, stored as the last error and swallowed;
 *   F recordedRethrow  a failure is traced, stored as the last error and
 *                      thrown on; success does not clear;
 *   G swallowed        every exception is dropped.
 * The forwarders with no checks at all are B without checks.
 *
 * Checks raise with system error 0 and the given text (none: the code's
 * standard text), logged with the caller's source position.
 *
 * Trace arguments: traceArg turns an argument into the text a trace line
 * shows (texts with any secret masked, since a text argument can be a
 * connection string; numbers in decimal; flags "true"/"false"; an in/out
 * length as the value it points to, "NULL" for none). The texts live in
 * KQStringConversion's ring: use them at once.
 *
 * Thread-safety: keeps no state; any thread may use it. The last error is
 * per thread.
 */
#ifndef KQAPIFRAME_H
#define KQAPIFRAME_H

#include <cxxabi.h>

#include <type_traits>
#include <utility>

#include "KQAPITypes.h"
#include "KQCoreExport.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"

class KQCORE_API KQAPIFrame {
public:
  // ---- Checks ----------------------------------------------------------

  // Raises E with message (null: the code's standard text), logged with the
  // caller's position.
  template <class E>
  [[noreturn]] static void raise(const char* message, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE()) {
    E failure(0);
    if (message != nullptr) {
      failure.SetMessage("%s", message);
    }
    KQThrowLogged(failure, file, line);
  }
  // The same without the debug-log line.
  template <class E>
  [[noreturn]] static void raiseUnlogged(const char* message) {
    E failure(0);
    if (message != nullptr) {
      failure.SetMessage("%s", message);
    }
    throw failure;
  }

  // A null handle raises KQWrongReferenceException with text.
  static void requireHandle(const void* handle, const char* text, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE());
  // A null text raises KQParameterException nullText, an empty one emptyText.
  static void requireText(const char* text, const char* nullText, const char* emptyText,
                          const char* file = __builtin_FILE(), int line = __builtin_LINE());
  // A text to be stored as an attribute or item: empty raises
  // KQParameterException emptyText, longer than the attribute limit (in
  // bytes; the limit itself is accepted) KQOutOfBoundsException tooLongText.
  static void requireWithinAttribLimit(const char* text, const char* emptyText, const char* tooLongText,
                                       const char* file = __builtin_FILE(), int line = __builtin_LINE());
  // The output parameters of a text getter, what naming the delivered text
  // ("tag name"): a null length pointer, then a negative length value or
  // size, then a null buffer raise KQParameterException with the texts
  // "Unable to read buffer size for storing <what> - size pointer is NULL",
  // "Buffer size for storing <what> is invalid" and
  // "Buffer for storing <what> is NULL".
  static void requireTextOut(int size, const char* buffer, const int* ioLen, const char* what,
                             const char* file = __builtin_FILE(), int line = __builtin_LINE());
  // The same checks for a getter whose texts do not follow that pattern
  // (a null text: the code's standard text).
  static void requireTextOutWithTexts(int size, const char* buffer, const int* ioLen, const char* lengthPointerText,
                                      const char* sizeText, const char* bufferText, const char* file = __builtin_FILE(),
                                      int line = __builtin_LINE());

  // ---- Text out --------------------------------------------------------

  // Copies at most size - 1 bytes of text and a terminator into buffer (a
  // size of 0 writes nothing; the cut may fall inside a character), then
  // sets *ioLen to lengthInUnits(text, type). Arguments checked by
  // requireTextOut.
  static void deliverText(const KQBasicStringBuffer& text, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type);
  // The whole text's length plus one for a terminator, in type's unit.
  static int lengthInUnits(const KQBasicStringBuffer& text, RETURN_DATA_TYPE type);
  // The name and the value of a getter by index, each as deliverText does.
  static void deliverPair(const KQBasicStringBuffer& name, const KQBasicStringBuffer& value, int nameSize,
                          char* nameBuffer, int* nameLen, int valueSize, char* valueBuffer, int* valueLen,
                          RETURN_DATA_TYPE type);
  // A failing getter by index: the trace line format with the index, the
  // name size, the name length, the value size and the value length, and
  // both lengths zeroed.
  static void failIndexGetter(KQException& e, const char* format, int index, int nameSize, int* nameLen, int valueSize,
                              int* valueLen);
  // A failing getter reports no length: a non-null length pointer gets 0.
  static void zeroLength(int* ioLen) {
    if (ioLen != nullptr) {
      *ioLen = 0;
    }
  }

  // ---- Trace arguments -------------------------------------------------

  static const char* traceArg(const char* text);
  static const char* traceArg(int value);
  static const char* traceArg(long value);
  static const char* traceArg(unsigned char flag);
  static const char* traceArg(const int* ioLen);

  // ---- Variants --------------------------------------------------------

  // B: runs body, then clears the last error; exceptions pass unchanged.
  template <class Body>
  static auto untraced(Body&& body) -> decltype(body()) {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      KQError::ClearError();
    } else {
      auto result = body();
      KQError::ClearError();
      return result;
    }
  }

  // A: as untraced; an exception of the KQException tree is handed to
  // onFailure (which adds the trace line, zeroes output lengths, closes what
  // the call made) and then thrown on. Other exceptions pass untouched.
  template <class Body, class OnFailure>
  static auto traced(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
    try {
      return untraced(std::forward<Body>(body));
    } catch (KQException& e) {
      onFailure(e);
      throw;
    }
  }

  // C: a null handle is ignored, any other is handed to close; then clears.
  template <class Handle, class Close>
  static void tolerantClose(Handle* handle, Close&& close) {
    if (handle != nullptr) {
      close(handle);
    }
    KQError::ClearError();
  }

  // E: logs "Start " + format before body and "End " + format after it (at
  // LEVEL_LOG under API while debug logging is on; the texts pass through
  // removePercent). A failure gets the trace line format with texts, becomes
  // the thread's last error and is swallowed, without the End line. texts
  // are trace arguments (traceArg), taken before the work starts.
  template <class Body, class... Texts>
  static void recorded(const char* format, Body&& body, Texts... texts) {
    logStep("Start ", format, texts...);
    try {
      body();
      KQError::ClearError();
      logStep("End ", format, texts...);
    } catch (KQException& e) {
      e.addTrace(format, texts...);
      KQError::SetError(e);
    }
  }

  // F: a failure is handed to onFailure (the trace line), stored as the
  // thread's last error and thrown on. Success leaves the last error alone.
  template <class Body, class OnFailure>
  static auto recordedRethrow(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
    try {
      return body();
    } catch (KQException& e) {
      onFailure(e);
      KQError::SetError(e);
      throw;
    }
  }

  // G: every exception of body is dropped (a thread's cancellation still
  // unwinds).
  template <class Body>
  static void swallowed(Body&& body) {
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // Dropped by design: the caller goes on whatever happened.
    }
  }

  KQAPIFrame() = delete;

private:
  template <class... Texts>
  static void logStep(const char* word, const char* format, Texts... texts) {
    static_assert(sizeof...(Texts) > 0, "a recorded function names its arguments");
    if (KQLogging::isDebugLogging()) {
      KQStringBuffer line(word);
      line.strcat(format);
      KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::API, line.toStringConst(),
                     KQStringConversion::removePercent(texts)...);
    }
  }
};

#endif
