/*
 * VIM_EntryFrame: the frame every exported VIM function runs its work in, so
 * that no exception crosses the C boundary and every failure reaches the XAM
 * library as a status.
 *
 * vimEntry(name, body): writes "[VIM API] <name>" (verbosity 3, component
 * API) when that is logged, then runs body, which returns the status of the
 * call (or nothing for 0). What body raises becomes:
 *   VIM_Exception (any subclass)                 its status
 *   KQOutOfMemException, std::bad_alloc          1002 (out of memory)
 *   any other KQException, std::exception, ...   1001 (unknown error)
 * and the last two kinds also write one error line under APP naming the
 * function. A failure converted from the core's stays the thread's last core
 * error when the function returns (KQAPI_Access::endEntryWithStatus), for
 * the application to read why. A thread's cancellation (abi::__forced_unwind) still unwinds:
 * that is the one exception that leaves, which is why the frame is not
 * declared noexcept.
 *
 * Outputs: body writes the caller's out-parameters only after the
 * operation succeeded, from locals.
 *
 * Thread-safety: keeps no state; any thread may use it.
 */
#ifndef VIM_ENTRYFRAME_H
#define VIM_ENTRYFRAME_H

#include <cxxabi.h>

#include <exception>
#include <new>
#include <type_traits>

#include "KQException.h"
#include "VIM_Exceptions.h"

// Writes "[VIM API] <name>" at verbosity 3 under API when that is logged.
void vimLogEntryLine(const char* name);
// One error line under APP for a failure that is not a VIM exception;
// codeOrZero is a core error code, 0 when there is none. Raises nothing
// but a thread's cancellation.
void vimLogUnexpectedFailure(const char* name, const char* description, int codeOrZero);

// Around the body: the entry's start and end as the access layer keeps
// them (the core failure the entry's status stands for). Raise nothing.
void vimBeginEntry() noexcept;
void vimEndEntry(int status) noexcept;

// Whether the frame writes the function's entry line.
enum class VIM_EntryLine { kWrite, kOmit };

template <class Body>
int vimEntryStatus(const char* name, VIM_EntryLine line, Body&& body) {
  try {
    if (line == VIM_EntryLine::kWrite) {
      vimLogEntryLine(name);
    }
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return 0;
    } else {
      return body();
    }
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  } catch (const KQOutOfMemException&) {
    vimLogUnexpectedFailure(name, "out of memory", 0);
    return VIMOutOfMemoryException::kStatus;
  } catch (const std::bad_alloc&) {
    vimLogUnexpectedFailure(name, "out of memory", 0);
    return VIMOutOfMemoryException::kStatus;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const KQException& e) {
    vimLogUnexpectedFailure(name, "core error", e.getErrorCode());
    return VIMUnknownErrorException::kStatus;
  } catch (const std::exception&) {
    vimLogUnexpectedFailure(name, "C++ exception", 0);
    return VIMUnknownErrorException::kStatus;
  } catch (...) {
    vimLogUnexpectedFailure(name, "unknown exception", 0);
    return VIMUnknownErrorException::kStatus;
  }
}

template <class Body>
int vimEntryFrame(const char* name, VIM_EntryLine line, Body&& body) {
  vimBeginEntry();
  const int status = vimEntryStatus(name, line, static_cast<Body&&>(body));
  vimEndEntry(status);
  return status;
}

template <class Body>
int vimEntry(const char* name, Body&& body) {
  return vimEntryFrame(name, VIM_EntryLine::kWrite, static_cast<Body&&>(body));
}

#endif
