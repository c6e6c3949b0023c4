// The exported functions of the XSystem family.
#include <memory>

#include "KQLogging.h"
#include "KVL_FieldIterator.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_NewHandles.h"
#include "VIM_Status.h"
#include "VIM_XAsyncStart.h"
#include "VIM_XIteratorEntries.h"

namespace {

// Every XSystem handle is resolved in this family; the XSets, XStreams and iterators these entries
// make are registered in their own families.
const VIM_HandleFamily kXSystem = VIM_HandleFamily::XSystem;

// The XSystem behind a pinned handle, for the operations of the class
// beyond VIM_Interface.
KVL_XSystem& pinnedXSystem(const VIM_HandlePin& pin) {
  // An object behind the handle that is not a KVL_XSystem casts to null and is refused as an
  // invalid handle, so only a KVL_XSystem reaches connect or the XSet makers.
  KVL_XSystem* xsystem = dynamic_cast<KVL_XSystem*>(pin.get<VIM_Interface>());
  if (xsystem == nullptr) {
    throw VIMInvalidHandleException();
  }
  return *xsystem;
}

// An operation of the XSystem that makes an XSet: a null out pointer is
// refused with 1003 before the XSystem makes (and counts) one; the new XSet
// is registered before its handle is written.
template <class Make>
int vimNewXSet(const char* entry, int64_t xsystem, int64_t* xsetOut, Make&& make) {
  return vimEntry(entry, [&] {
    // The handle is pinned before the null check, so an unresolved handle is reported ahead of a
    // null xsetOut.
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
    if (xsetOut == nullptr) {
      throw VIMInvalidParamException();
    }
    int64_t made = 0;
    // make writes the raw address of the new XSet into made; only the handle from vimRegisterNew
    // reaches xsetOut, never the raw value.
    make(pinnedXSystem(pin), &made);
    *xsetOut = vimRegisterNew<VIM_Interface>(VIM_HandleFamily::XSet, made);
  });
}

}  // namespace

int VIM_XSystem_Abandon(int64_t xsystem) {
  // vimCall resolves the handle in the XSystem family and runs the lambda on the interface behind
  // it; its result is what the entry returns.
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.abandon(); });
}

// Once the handle resolves, a failure is reported with its status and the
// flag cleared, never as a refusal alone.
int VIM_XSystem_AccessXSet(int64_t xsystem, const char* xuid, int64_t accessMask, unsigned char* allowedOut) {
  return vimEntry(__func__, [&] {
    // allowedOut is cleared only after the handle resolves: an unresolved handle leaves it
    // untouched, but a throw from accessXSet leaves 0.
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
    *allowedOut = 0;
    bool allowed = false;
    pin.get<VIM_Interface>()->accessXSet(xuid, accessMask, &allowed);
    *allowedOut = allowed ? 1 : 0;
  });
}

int VIM_XSystem_AsyncCopyXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t xopid,
                              VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  // This entry does not resolve the XSystem handle; it passes the handle as given to the XAsync's
  // copyXSet, along with xuid and mode.
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.copyXSet(xsystem, xuid, mode); });
}

int VIM_XSystem_AsyncOpenXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t xopid,
                              VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  // As with the copy, the handle is passed on unresolved and the XAsync opens the XSet.
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.openXSet(xsystem, xuid, mode); });
}

int VIM_XSystem_AsyncOpenXStream(int64_t xsystem, const char* name, const char* mode, int64_t xopid,
                                 VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  // The XAsync opens an XStream of the XSystem itself, by name, not a field of an XSet.
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.openXSystemXStream(xsystem, name, mode); });
}

int VIM_XSystem_Authenticate(int64_t xsystem, const char* input, int64_t inputLength, int64_t* responseOut) {
  return vimEntry(__func__, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
    int64_t made = 0;
    // authenticate's status is returned from the lambda, not thrown, so a reply XStream is still
    // registered and handed out together with that status.
    const int status = pin.get<VIM_Interface>()->authenticate(input, inputLength, &made);
    // The reply XStream is registered before it is handed out.
    *responseOut = made != 0 ? vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made) : 0;
    return status;
  });
}

int VIM_XSystem_Close(int64_t xsystem) {
  return vimEntry(__func__, [&] {
    // A zero handle is accepted and nothing is done; any other value must resolve in the XSystem
    // family.
    if (xsystem == 0) {
      return;
    }
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
    pin.get<VIM_Interface>()->close();
  });
}

int VIM_XSystem_Connect(int64_t xsystem, const char* connection) {
  return vimEntry(__func__, [&] {
    try {
      // The pin is inside the try, so a failure to resolve the handle also passes through these
      // handlers.
      VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
      pinnedXSystem(pin).connect(connection);
    } catch (const VIMAuthFailedException&) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[VIM API] Failed to authenticate to cluster during connect!");
      // The rethrow leaves the status to vimEntry; the handler only adds a log line.
      throw;
    } catch (const VIM_Exception&) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Failed to connect to cluster!");
      throw;
    }
    // Reached only when no exception left the try, so success is logged only after connect
    // returns.
    KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "[VIM API] Successfully connected to cluster");
  });
}

// The name serves as the prefix of a field iterator whose snapshot answers
// the question. The iterator is never handed out, and it is ended on every
// path, so it does not hold back the XSystem's close.
int VIM_XSystem_ContainsField(int64_t xsystem, const char* name, unsigned char* resultOut) {
  return vimGetFlag(__func__, kXSystem, xsystem, resultOut, [&](VIM_Interface& o, bool* contained) {
    // A null name is refused only after the handle has resolved, so an unresolved handle is
    // reported first.
    if (name == nullptr) {
      throw VIMInvalidParamException();
    }
    *contained = KVL_FieldIterator::holds(o, name);
  });
}

int VIM_XSystem_CopyXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t* xsetOut) {
  // Goes through vimNewXSet, so a null xsetOut is refused before the copy is made.
  return vimNewXSet(__func__, xsystem, xsetOut,
                    [&](KVL_XSystem& o, int64_t* made) { o.copyXSet(xuid, mode, made); });
}

int VIM_XSystem_CreateBoolean(int64_t xsystem, const char* name, unsigned char binding, unsigned char value) {
  // name, binding and value are passed through unchanged; checks on them happen in the interface.
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createBoolean(name, binding, value); });
}

int VIM_XSystem_CreateDatetime(int64_t xsystem, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createDatetime(name, binding, value); });
}

int VIM_XSystem_CreateDouble(int64_t xsystem, const char* name, unsigned char binding, double value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createDouble(name, binding, value); });
}

int VIM_XSystem_CreateInt(int64_t xsystem, const char* name, unsigned char binding, int64_t value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createInt(name, binding, value); });
}

int VIM_XSystem_CreateString(int64_t xsystem, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createString(name, binding, value); });
}

int VIM_XSystem_CreateXSet(int64_t xsystem, const char* mode, int64_t* xsetOut) {
  // createXSet takes only a mode; the new XSet is registered like the opened and copied ones.
  return vimNewXSet(__func__, xsystem, xsetOut, [&](KVL_XSystem& o, int64_t* made) { o.createXSet(mode, made); });
}

int VIM_XSystem_CreateXStream(int64_t xsystem, const char* name, unsigned char binding, const char* mimeType,
                              int64_t* xstreamOut) {
  // vimGet manages xstreamOut; the lambda writes the registered handle into the slot vimGet gives
  // it.
  return vimGet(__func__, kXSystem, xsystem, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    int64_t made = 0;
    o.createXStream(name, binding, mimeType, &made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSystem_CreateXUID(int64_t xsystem, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.createXUID(name, binding, value); });
}

int VIM_XSystem_DeleteField(int64_t xsystem, const char* name) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.deleteField(name); });
}

int VIM_XSystem_DeleteXSet(int64_t xsystem, const char* xuid) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.deleteXSet(xuid); });
}

int VIM_XSystem_GetBoolean(int64_t xsystem, const char* name, unsigned char* valueOut) {
  // vimGetFlag turns the interface's bool into the unsigned char the application receives.
  return vimGetFlag(__func__, kXSystem, xsystem, valueOut, [&](VIM_Interface& o, bool* v) { o.getBoolean(name, v); });
}

int VIM_XSystem_GetDatetime(int64_t xsystem, const char* name, char* valueOut) {
  // vimGetBytes is sized with kTextSize for the datetime text.
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSystem, xsystem, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getDatetime(name, v); });
}

int VIM_XSystem_GetDouble(int64_t xsystem, const char* name, double* valueOut) {
  return vimGet(__func__, kXSystem, xsystem, valueOut, [&](VIM_Interface& o, double* v) { o.getDouble(name, v); });
}

// Answers from the token table alone: no log line, and the handle is not
// used (a XAM library asks for tokens of failures of any XSystem, or none).
int VIM_XSystem_GetErrorToken(int64_t, int status, char* tokenOut) {
  // kOmit leaves out the entry's log line; the unnamed first parameter is never read.
  return vimEntryFrame(__func__, VIM_EntryLine::kOmit, [&] {
    // The token starts zeroed, so bytes the table does not fill are still zero.
    char token[VIM_Status::kXamTextSize] = {};
    const bool known = VIM_Status::getToken(status, &token);
    // All kXamTextSize bytes are copied, so tokenOut must hold that many; the lambda returns 1 for
    // a status the table knows and 0 for any other.
    std::memcpy(tokenOut, token, sizeof(token));
    return known ? 1 : 0;
  });
}

int VIM_XSystem_GetFieldLength(int64_t xsystem, const char* name, int64_t* lengthOut) {
  // The length is the field's size in bytes, as the field or its synthetic owner reports it.
  return vimGet(__func__, kXSystem, xsystem, lengthOut,
                [&](VIM_Interface& o, int64_t* v) { o.getFieldLength(name, v); });
}

int VIM_XSystem_GetFieldReadOnly(int64_t xsystem, const char* name, unsigned char* readOnlyOut) {
  return vimGetFlag(__func__, kXSystem, xsystem, readOnlyOut,
                    [&](VIM_Interface& o, bool* v) { o.getFieldReadOnly(name, v); });
}

int VIM_XSystem_GetFieldType(int64_t xsystem, const char* name, char* mimeTypeOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSystem, xsystem, mimeTypeOut,
                                               [&](VIM_Interface& o, char* v) { o.getFieldType(name, v); });
}

int VIM_XSystem_GetInt(int64_t xsystem, const char* name, int64_t* valueOut) {
  return vimGet(__func__, kXSystem, xsystem, valueOut, [&](VIM_Interface& o, int64_t* v) { o.getInt(name, v); });
}

int VIM_XSystem_GetString(int64_t xsystem, const char* name, char* valueOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSystem, xsystem, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getString(name, v); });
}

int VIM_XSystem_GetXSetAccessTime(int64_t xsystem, const char* xuid, char* datetimeOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSystem, xsystem, datetimeOut,
                                               [&](VIM_Interface& o, char* v) { o.getXSetAccessTime(xuid, v); });
}

int VIM_XSystem_GetXUID(int64_t xsystem, const char* name, char* valueOut) {
  // XUIDs use kXUIDSize rather than the kTextSize used by the text getters.
  return vimGetBytes<VIM_Interface::kXUIDSize>(__func__, kXSystem, xsystem, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getXUID(name, v); });
}

int VIM_XSystem_HoldXSet(int64_t xsystem, const char* xuid, const char* holdId) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.holdXSet(xuid, holdId); });
}

int VIM_XSystem_IsXSetRetained(int64_t xsystem, const char* xuid, unsigned char* retainedOut) {
  return vimEntry(__func__, [&] {
    // Same order as AccessXSet: retainedOut is cleared once the handle resolves, and a throw from
    // isXSetRetained leaves it 0.
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSystem), xsystem);
    *retainedOut = 0;
    bool retained = false;
    pin.get<VIM_Interface>()->isXSetRetained(xuid, &retained);
    *retainedOut = retained ? 1 : 0;
  });
}

int VIM_XSystem_OpenFieldIterator(int64_t xsystem, const char* prefix, int64_t* iteratorOut) {
  return vimGet(__func__, kXSystem, xsystem, iteratorOut, [&](VIM_Interface& o, int64_t* iterator) {
    int64_t made = 0;
    // For a KVL_FieldContainer, made is the address of the new KVL_FieldIterator cast to int64;
    // here it becomes an XIterator handle.
    o.openFieldIterator(prefix, &made);
    *iterator = vimRegisterNew<KVL_FieldIterator>(VIM_HandleFamily::XIterator, made);
  });
}

int VIM_XSystem_OpenXSet(int64_t xsystem, const char* xuid, const char* mode, int64_t* xsetOut) {
  // An open XSet is registered in the XSet family, like the copied and created ones.
  return vimNewXSet(__func__, xsystem, xsetOut,
                    [&](KVL_XSystem& o, int64_t* made) { o.openXSet(xuid, mode, made); });
}

int VIM_XSystem_OpenXStream(int64_t xsystem, const char* name, const char* mode, int64_t* xstreamOut) {
  return vimGet(__func__, kXSystem, xsystem, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    int64_t made = 0;
    // mode is passed through unchecked; the interface refuses an XStream field it cannot open.
    o.openXStream(name, mode, &made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSystem_ReleaseXSet(int64_t xsystem, const char* xuid, const char* holdId) {
  // holdId names the hold to release, matching the one given to HoldXSet.
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.releaseXSet(xuid, holdId); });
}

int VIM_XSystem_SetBoolean(int64_t xsystem, const char* name, unsigned char value) {
  // The byte goes to the interface as given; the container stores any true value as 1.
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setBoolean(name, value); });
}

int VIM_XSystem_SetDatetime(int64_t xsystem, const char* name, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setDatetime(name, value); });
}

int VIM_XSystem_SetDouble(int64_t xsystem, const char* name, double value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setDouble(name, value); });
}

int VIM_XSystem_SetInt(int64_t xsystem, const char* name, int64_t value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setInt(name, value); });
}

int VIM_XSystem_SetString(int64_t xsystem, const char* name, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setString(name, value); });
}

int VIM_XSystem_SetXUID(int64_t xsystem, const char* name, const char* value) {
  return vimCall(__func__, kXSystem, xsystem, [&](VIM_Interface& o) { o.setXUID(name, value); });
}
