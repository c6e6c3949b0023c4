// The exported functions of the XSet family.
#include "KVL_FieldIterator.h"
#include "KVL_XSet.h"
#include "KVL_XStream_Instance.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_NewHandles.h"
#include "VIM_XAsyncStart.h"
#include "VIM_XIteratorEntries.h"

namespace {

// Every handle in this file is resolved in this family only. An XStream, XIterator or XAsync
// handle is a different number, so it answers 1005 rather than reaching the wrong object.
const VIM_HandleFamily kXSet = VIM_HandleFamily::XSet;

// The XSet behind a resolved handle, for the operations of the class beyond
// VIM_Interface.
KVL_XSet& xsetBehind(VIM_Interface& object) {
  // An XSet is registered with VIM_Interface as its view. dynamic_cast reaches the KVL_XSet behind
  // it for operations that interface lacks, and a view of another class raises 1005 just like a
  // handle that never resolved.
  KVL_XSet* xset = dynamic_cast<KVL_XSet*>(&object);
  if (xset == nullptr) {
    throw VIMInvalidHandleException();
  }
  return *xset;
}

}  // namespace

// Each function below hands its handle and a lambda to vimCall, and the lambda receives the
// resolved object as VIM_Interface. __func__ supplies the exported name as the entry name.
int VIM_XSet_Abandon(int64_t xset) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.abandon(); });
}

// binding and policy go to the interface exactly as the application passed them; nothing here
// checks the policy text, null included.
int VIM_XSet_ApplyAccessPolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyAccessPolicy(binding, policy); });
}

int VIM_XSet_ApplyAutoDeletePolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyAutoDeletePolicy(binding, policy); });
}

int VIM_XSet_ApplyBaseRetentionPolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyBaseRetentionPolicy(binding, policy); });
}

int VIM_XSet_ApplyManagementPolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyManagementPolicy(binding, policy); });
}

// Retention-scoped policies name the retention first, then binding and policy, in the same order
// the interface method takes them.
int VIM_XSet_ApplyRetentionDurationPolicy(int64_t xset, const char* retention, unsigned char binding,
                                          const char* policy) {
  return vimCall(__func__, kXSet, xset,
                 [&](VIM_Interface& o) { o.applyRetentionDurationPolicy(retention, binding, policy); });
}

int VIM_XSet_ApplyRetentionEnabledPolicy(int64_t xset, const char* retention, unsigned char binding,
                                         const char* policy) {
  return vimCall(__func__, kXSet, xset,
                 [&](VIM_Interface& o) { o.applyRetentionEnabledPolicy(retention, binding, policy); });
}

int VIM_XSet_ApplyShredPolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyShredPolicy(binding, policy); });
}

int VIM_XSet_ApplyStoragePolicy(int64_t xset, unsigned char binding, const char* policy) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.applyStoragePolicy(binding, policy); });
}

// The XAsync is made, registered and pinned before commit runs, so a callback that fires before
// this returns already has a valid handle. xset travels as the raw number. Any failure in commit
// ends the XAsync and leaves xasyncOut unwritten.
int VIM_XSet_AsyncCommit(int64_t xset, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  return vimStartXAsync(__func__, xopid, callback, xasyncOut, [&](KVL_XAsync& xasync) { xasync.commit(xset); });
}

// Same start path as AsyncCommit. name and mode are captured by reference and read by
// openXSetXStream while the start runs.
int VIM_XSet_AsyncOpenXStream(int64_t xset, const char* name, const char* mode, int64_t xopid,
                              VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.openXSetXStream(xset, name, mode); });
}

int VIM_XSet_Close(int64_t xset) {
  return vimEntry(__func__, [&] {
    // Handle 0 is accepted as a close of nothing and answers 0 without touching the registry.
    if (xset == 0) {
      return;
    }
    // The pin holds the object across close(). If close() retires the XSet, the registry leaves
    // deletion to the pin's destructor instead of freeing the object under the call.
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXSet), xset);
    pin.get<VIM_Interface>()->close();
  });
}

// The XUID output is sized by kXUIDSize, the fixed XUID length that the XAsync getter also copies
// whole.
int VIM_XSet_Commit(int64_t xset, char* xuidOut) {
  return vimGetBytes<VIM_Interface::kXUIDSize>(__func__, kXSet, xset, xuidOut,
                                               [&](VIM_Interface& o, char* v) { o.commit(v); });
}

// Any failure behind a resolved handle answers "not contained".
int VIM_XSet_ContainsField(int64_t xset, const char* name, unsigned char* containsOut) {
  // containsField exists on KVL_XSet only, hence xsetBehind; the bool is set by assignment in the
  // lambda rather than through an out-parameter of the method.
  return vimGetFlag(__func__, kXSet, xset, containsOut,
                    [&](VIM_Interface& o, bool* v) { *v = xsetBehind(o).containsField(name); });
}

// value stays an unsigned char on the way in; createBoolean decides what it means.
int VIM_XSet_CreateBoolean(int64_t xset, const char* name, unsigned char binding, unsigned char value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createBoolean(name, binding, value); });
}

// The datetime is given as text, the same form GetDatetime hands back in a kTextSize buffer.
int VIM_XSet_CreateDatetime(int64_t xset, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createDatetime(name, binding, value); });
}

int VIM_XSet_CreateDouble(int64_t xset, const char* name, unsigned char binding, double value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createDouble(name, binding, value); });
}

int VIM_XSet_CreateInt(int64_t xset, const char* name, unsigned char binding, int64_t value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createInt(name, binding, value); });
}

// Unlike the other creators, this one takes no field name, and binding comes before the retention
// text.
int VIM_XSet_CreateRetention(int64_t xset, unsigned char binding, const char* retention) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createRetention(binding, retention); });
}

int VIM_XSet_CreateString(int64_t xset, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createString(name, binding, value); });
}

// The new XStream is registered before it is handed out.
int VIM_XSet_CreateXStream(int64_t xset, const char* name, unsigned char binding, const char* mimeType,
                           int64_t* xstreamOut) {
  return vimGet(__func__, kXSet, xset, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    // made stays 0 unless createXStream hands up an address. vimRegisterNew then refuses 0 with
    // 1002, or registers the stream under a fresh XStream handle. If registration fails, the
    // stream is closed unregistered, so xstream is written only for a registered stream.
    int64_t made = 0;
    o.createXStream(name, binding, mimeType, &made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSet_CreateXUID(int64_t xset, const char* name, unsigned char binding, const char* value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.createXUID(name, binding, value); });
}

// deleteField receives the name as given; how a missing field answers is up to it.
int VIM_XSet_DeleteField(int64_t xset, const char* name) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.deleteField(name); });
}

// The getter fills a bool while the caller passed an unsigned char; vimGetFlag stands between the
// two, as for every flag getter below.
int VIM_XSet_GetActualAutoDelete(int64_t xset, unsigned char* flagOut) {
  return vimGetFlag(__func__, kXSet, xset, flagOut, [&](VIM_Interface& o, bool* v) { o.getActualAutoDelete(v); });
}

// durationOut is int64_t, the same width that SetBaseRetention and SetRetentionDuration take in.
int VIM_XSet_GetActualRetentionDuration(int64_t xset, const char* retention, int64_t* durationOut) {
  return vimGet(__func__, kXSet, xset, durationOut,
                [&](VIM_Interface& o, int64_t* v) { o.getActualRetentionDuration(retention, v); });
}

int VIM_XSet_GetActualRetentionEnabled(int64_t xset, const char* retention, unsigned char* enabledOut) {
  return vimGetFlag(__func__, kXSet, xset, enabledOut,
                    [&](VIM_Interface& o, bool* v) { o.getActualRetentionEnabled(retention, v); });
}

int VIM_XSet_GetActualShred(int64_t xset, unsigned char* flagOut) {
  return vimGetFlag(__func__, kXSet, xset, flagOut, [&](VIM_Interface& o, bool* v) { o.getActualShred(v); });
}

int VIM_XSet_GetBoolean(int64_t xset, const char* name, unsigned char* valueOut) {
  return vimGetFlag(__func__, kXSet, xset, valueOut, [&](VIM_Interface& o, bool* v) { o.getBoolean(name, v); });
}

// Datetime, field type and string values all come back in buffers sized by kTextSize.
int VIM_XSet_GetDatetime(int64_t xset, const char* name, char* valueOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSet, xset, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getDatetime(name, v); });
}

int VIM_XSet_GetDouble(int64_t xset, const char* name, double* valueOut) {
  return vimGet(__func__, kXSet, xset, valueOut, [&](VIM_Interface& o, double* v) { o.getDouble(name, v); });
}

// The field's binding is read as a flag, through vimGetFlag like the Boolean getters.
int VIM_XSet_GetFieldBinding(int64_t xset, const char* name, unsigned char* bindingOut) {
  return vimGetFlag(__func__, kXSet, xset, bindingOut, [&](VIM_Interface& o, bool* v) { o.getFieldBinding(name, v); });
}

int VIM_XSet_GetFieldLength(int64_t xset, const char* name, int64_t* lengthOut) {
  return vimGet(__func__, kXSet, xset, lengthOut, [&](VIM_Interface& o, int64_t* v) { o.getFieldLength(name, v); });
}

int VIM_XSet_GetFieldReadOnly(int64_t xset, const char* name, unsigned char* readOnlyOut) {
  return vimGetFlag(__func__, kXSet, xset, readOnlyOut,
                    [&](VIM_Interface& o, bool* v) { o.getFieldReadOnly(name, v); });
}

int VIM_XSet_GetFieldType(int64_t xset, const char* name, char* mimeTypeOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSet, xset, mimeTypeOut,
                                               [&](VIM_Interface& o, char* v) { o.getFieldType(name, v); });
}

int VIM_XSet_GetInt(int64_t xset, const char* name, int64_t* valueOut) {
  return vimGet(__func__, kXSet, xset, valueOut, [&](VIM_Interface& o, int64_t* v) { o.getInt(name, v); });
}

int VIM_XSet_GetString(int64_t xset, const char* name, char* valueOut) {
  return vimGetBytes<VIM_Interface::kTextSize>(__func__, kXSet, xset, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getString(name, v); });
}

// This reads a named XUID field into kXUIDSize bytes, unlike Commit, whose XUID needs no field
// name.
int VIM_XSet_GetXUID(int64_t xset, const char* name, char* valueOut) {
  return vimGetBytes<VIM_Interface::kXUIDSize>(__func__, kXSet, xset, valueOut,
                                               [&](VIM_Interface& o, char* v) { o.getXUID(name, v); });
}

int VIM_XSet_HaltJob(int64_t xset) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.haltJob(); });
}

int VIM_XSet_OpenExportXStream(int64_t xset, int64_t* xstreamOut) {
  return vimGet(__func__, kXSet, xset, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    // Same registration path as CreateXStream: a 0 address answers 1002, and a stream that cannot
    // be registered is closed before the failure passes on.
    int64_t made = 0;
    o.openExportXStream(&made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSet_OpenFieldIterator(int64_t xset, const char* prefix, int64_t* iteratorOut) {
  return vimGet(__func__, kXSet, xset, iteratorOut, [&](VIM_Interface& o, int64_t* iterator) {
    // The iterator goes to the XIterator family. If registration fails, argument-dependent lookup
    // picks the KVL_FieldIterator overload of vimCloseUnregistered, which retires the iterator and
    // so deletes it at once.
    int64_t made = 0;
    o.openFieldIterator(prefix, &made);
    *iterator = vimRegisterNew<KVL_FieldIterator>(VIM_HandleFamily::XIterator, made);
  });
}

int VIM_XSet_OpenImportXStream(int64_t xset, int64_t* xstreamOut) {
  return vimGet(__func__, kXSet, xset, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    // Import and export streams differ only in which interface method makes them; both land in the
    // XStream family.
    int64_t made = 0;
    o.openImportXStream(&made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSet_OpenXStream(int64_t xset, const char* name, const char* mode, int64_t* xstreamOut) {
  return vimGet(__func__, kXSet, xset, xstreamOut, [&](VIM_Interface& o, int64_t* xstream) {
    // name and mode pass to openXStream unchanged; the stream handed up is registered exactly as
    // for CreateXStream.
    int64_t made = 0;
    o.openXStream(name, mode, &made);
    *xstream = vimRegisterNew<KVL_XStream_Instance>(VIM_HandleFamily::XStream, made);
  });
}

int VIM_XSet_ResetAccessFields(int64_t xset) {
  // resetAccessFields is a KVL_XSet method, so this goes through xsetBehind, while
  // ResetManagementFields below is on VIM_Interface.
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { xsetBehind(o).resetAccessFields(); });
}

int VIM_XSet_ResetManagementFields(int64_t xset) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.resetManagementFields(); });
}

int VIM_XSet_SetAutoDelete(int64_t xset, unsigned char binding, unsigned char flag) {
  // binding comes before the flag here, as in SetShred.
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setAutoDelete(binding, flag); });
}

// duration is passed on as given; no range is checked here.
int VIM_XSet_SetBaseRetention(int64_t xset, unsigned char binding, int64_t duration) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setBaseRetention(binding, duration); });
}

// Setters of a named field take no binding argument, unlike the creators above.
int VIM_XSet_SetBoolean(int64_t xset, const char* name, unsigned char value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setBoolean(name, value); });
}

int VIM_XSet_SetDatetime(int64_t xset, const char* name, const char* value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setDatetime(name, value); });
}

int VIM_XSet_SetDouble(int64_t xset, const char* name, double value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setDouble(name, value); });
}

int VIM_XSet_SetFieldAsBinding(int64_t xset, const char* name) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setFieldAsBinding(name); });
}

int VIM_XSet_SetFieldAsNonbinding(int64_t xset, const char* name) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setFieldAsNonbinding(name); });
}

int VIM_XSet_SetInt(int64_t xset, const char* name, int64_t value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setInt(name, value); });
}

// Retention setters take the retention name first, then binding, then the value.
int VIM_XSet_SetRetentionDuration(int64_t xset, const char* retention, unsigned char binding, int64_t duration) {
  return vimCall(__func__, kXSet, xset,
                 [&](VIM_Interface& o) { o.setRetentionDuration(retention, binding, duration); });
}

int VIM_XSet_SetRetentionEnabledFlag(int64_t xset, const char* retention, unsigned char binding,
                                     unsigned char enabled) {
  return vimCall(__func__, kXSet, xset,
                 [&](VIM_Interface& o) { o.setRetentionEnabledFlag(retention, binding, enabled); });
}

int VIM_XSet_SetRetentionStarttime(int64_t xset, const char* retention, unsigned char binding) {
  // Only the retention and binding are passed; the caller supplies no start time.
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setRetentionStarttime(retention, binding); });
}

int VIM_XSet_SetShred(int64_t xset, unsigned char binding, unsigned char flag) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setShred(binding, flag); });
}

int VIM_XSet_SetString(int64_t xset, const char* name, const char* value) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setString(name, value); });
}

int VIM_XSet_SetXUID(int64_t xset, const char* name, const char* value) {
  // value is passed on as text, unchanged, like the other string-valued setters.
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.setXUID(name, value); });
}

int VIM_XSet_SubmitJob(int64_t xset) {
  return vimCall(__func__, kXSet, xset, [&](VIM_Interface& o) { o.submitJob(); });
}
