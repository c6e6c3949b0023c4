/*
 * Exposes a pool's retention classes to C callers. Each entry point checks that its handle is not
 * null, then forwards to the retention class context or to one class. Most calls run through
 * onList inside an untraced frame. The name lookup and the name read run in traced frames, whose
 * handlers add the call and its readable arguments to a failing KQException. The close entry
 * points hand their handle to tolerantClose with a deleter that deletes the object.
 */
#include "KQRetentionClassAPI.h"

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQPool.h"
#include "KQRetentionClass.h"
#include "KQRetentionClassContext.h"
#include "KQStringConversion.h"

namespace {

const char kListIsNull[] = "Retention class context reference is NULL";
const char kClassIsNull[] = "Retention class reference is NULL";
const char kNamedClassIsNull[] = "Class reference is NULL";

// Runs one operation on a context that must be non-null. A null context fails with kListIsNull
// before the operation is called; otherwise the operation's result is returned unchanged.
template <class Operation>
auto onList(KQRetentionClassContext* classes, Operation operation) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(classes, kListIsNull);
    return operation(*classes);
  });
}

}  // namespace

KQRetentionClassContext* _KQPool_GetRetentionClassContext(KQPool* pool) {
  return KQAPIFrame::untraced([&] {
    // A null pool fails with kPoolIsNull before the pool is touched; otherwise the context comes
    // straight from the pool.
    KQAPIFrame::requireHandle(pool, kPoolIsNull);
    return pool->getRetClassContext();
  });
}

KQRetentionClass* _KQRetentionClassContext_GetFirstClass(KQRetentionClassContext* classes) {
  return onList(classes, [](KQRetentionClassContext& c) { return c.getFirstClass(); });
}

KQRetentionClass* _KQRetentionClassContext_GetLastClass(KQRetentionClassContext* classes) {
  return onList(classes, [](KQRetentionClassContext& c) { return c.getLastClass(); });
}

KQRetentionClass* _KQRetentionClassContext_GetNextClass(KQRetentionClassContext* classes) {
  return onList(classes, [](KQRetentionClassContext& c) { return c.getNextClass(); });
}

KQRetentionClass* _KQRetentionClassContext_GetPreviousClass(KQRetentionClassContext* classes) {
  return onList(classes, [](KQRetentionClassContext& c) { return c.getPreviousClass(); });
}

int _KQRetentionClassContext_GetNumClasses(KQRetentionClassContext* classes) {
  return onList(classes, [](KQRetentionClassContext& c) { return c.getNumClasses(); });
}

KQRetentionClass* _KQRetentionClassContext_GetNamedClass(KQRetentionClassContext* classes, const char* name) {
  return KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(classes, kListIsNull);
        // The name is passed to the context as given. In the trace the name is the only argument
        // shown; the context appears as '-'.
        return classes->getClass(name);
      },
      [&](KQException& e) { e.addTrace("_KQRetentionClassContext_GetNamedClass(-,%s)", KQAPIFrame::traceArg(name)); });
}

void _KQRetentionClassContext_Close(KQRetentionClassContext* classes) {
  KQAPIFrame::tolerantClose(classes, [](KQRetentionClassContext* c) { delete c; });
}

void _KQRetentionClass_GetName(KQRetentionClass* retentionClass, int size, char* name, int* ioLen,
                               RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(retentionClass, kNamedClassIsNull);
        // Size, buffer and length are checked before the class's name is read, so a bad output
        // argument fails without reading the class.
        KQAPIFrame::requireTextOut(size, name, ioLen, "class name");
        KQAPIFrame::deliverText(retentionClass->getName(), size, name, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQRetentionClass_GetName(-,%s,-,%s,-)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
      });
}

long _KQRetentionClass_GetPeriod(KQRetentionClass* retentionClass) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(retentionClass, kClassIsNull);
    // The interval is read as text, converted to a number, then narrowed to long for the C return
    // type.
    return static_cast<long>(KQStringConversion::stringToKQLong(retentionClass->getInterval().toStringConst(), 0));
  });
}

void _KQRetentionClass_Close(KQRetentionClass* retentionClass) {
  KQAPIFrame::tolerantClose(retentionClass, [](KQRetentionClass* c) { delete c; });
}
