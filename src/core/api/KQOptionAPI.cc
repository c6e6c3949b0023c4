/*
 * Reads and writes integer options, either for the whole process through KQGlobalOptions or for
 * one pool through KQPoolOptions, and fills both from environment variables. A null pool in the
 * int-option entry points sends the call to the global options. Otherwise the name is mapped to a
 * pool option through KQPoolOptionTable. The environment entry points all go through
 * _ProcessEnvironment*Options, which either applies the plain and pinning tables or only logs the
 * plain table. Pool values applied from the environment go back through
 * _KQPool_InternalSetIntOption with their override flag. Registering an application converts the
 * caller's strings, then records the name and the optional version in KQCore.
 */
#include "KQOptionAPI.h"

#include "KQAPIFrame.h"
#include "KQCore.h"
#include "KQEnvironmentOptions.h"
#include "KQGlobalOptions.h"
#include "KQPoolOptionTable.h"
#include "KQStringConversion.h"
#include "StMalloc.h"

namespace {

// One shared environment pass for pool options, built on first use as a function-local static and
// reused by both the apply path and the log path.
const KQEnvironmentOptions& poolPass() {
  static const KQEnvironmentOptions sPass("pool", "Pool", KQEnvironmentOptions::kTrueFalse);
  return sPass;
}

// The pool option of that name; a name it does not know raises
// KQUnknownOptionException.
KQPoolOptions::Option poolOption(const char* name) {
  // Initialised so that option always holds a value before find runs; find overwrites it only when
  // a name matches.
  KQPoolOptions::Option option = KQPoolOptions::kBufferSize;
  if (!KQPoolOptionTable::find(name, option)) {
    KQAPIFrame::raise<KQUnknownOptionException>(nullptr);
  }
  return option;
}

// Only the apply and log actions pass, so any other value raises before a table is read.
void requireKnownWhat(PROCESS_ENV_OPTIONS what) {
  if (what != KQ_ENV_OPTIONS_APPLY && what != KQ_ENV_OPTIONS_LOG) {
    KQAPIFrame::raise<KQUnknownOptionException>(nullptr);
  }
}

}  // namespace

// The override flag goes straight to the global store; the public setter below always passes 0.
void _KQPool_InternalSetGlobalOption(const char* name, int value, unsigned char fromOverride) {
  KQGlobalOptions::process().set(name, value, fromOverride);
}

void _KQPool_SetGlobalOption(const char* name, int value) { KQGlobalOptions::process().set(name, value, 0); }

int _KQPool_GetGlobalOption(const char* name) { return KQGlobalOptions::process().get(name); }

// A null pool sets the process-wide option; otherwise the name is resolved to a pool option, which
// raises for an unknown name. A failure gets a trace line naming the public setter, with the pool
// shown as '-'.
void _KQPool_InternalSetIntOption(const KQPool* pool, const char* name, int value, unsigned char fromOverride) {
  KQAPIFrame::traced(
      [&] {
        KQGlobalOptions::requireName(name);
        if (pool == nullptr) {
          _KQPool_SetGlobalOption(name, value);
        } else {
          KQPoolOptions::set(pool, poolOption(name), value, fromOverride);
        }
      },
      [&](KQException& e) {
        e.addTrace("_KQPool_SetIntOption(-,%s,%s,%s)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(value),
                   KQAPIFrame::traceArg(fromOverride));
      });
}

void _KQPool_SetIntOption(const KQPool* pool, const char* name, int value) {
  _KQPool_InternalSetIntOption(pool, name, value, 0);
}

// Mirrors the setter: a null pool reads the global value, otherwise the value of the resolved pool
// option.
int _KQPool_GetIntOption(const KQPool* pool, const char* name) {
  return KQAPIFrame::traced(
      [&] {
        KQGlobalOptions::requireName(name);
        if (pool == nullptr) {
          return _KQPool_GetGlobalOption(name);
        }
        return KQPoolOptions::get(pool, poolOption(name));
      },
      [&](KQException& e) { e.addTrace("_KQPool_GetIntOption(-,%s)", KQAPIFrame::traceArg(name)); });
}

// These four wrappers only choose the target and the action; the work happens in
// _ProcessEnvironment*Options.
void AddEnvironmentGlobalOptions() { _ProcessEnvironmentGlobalOptions(KQ_ENV_OPTIONS_APPLY); }

void LogEnvironmentGlobalOptions() { _ProcessEnvironmentGlobalOptions(KQ_ENV_OPTIONS_LOG); }

void AddEnvironmentPoolOptions(const KQPool* pool) { _ProcessEnvironmentPoolOptions(pool, KQ_ENV_OPTIONS_APPLY); }

void LogEnvironmentPoolOptions(const KQPool* pool) { _ProcessEnvironmentPoolOptions(pool, KQ_ENV_OPTIONS_LOG); }

void _ProcessEnvironmentGlobalOptions(PROCESS_ENV_OPTIONS what) {
  // Checked first, so an unknown action raises instead of falling into the log branch.
  requireKnownWhat(what);
  if (what == KQ_ENV_OPTIONS_APPLY) {
    // Applying passes both the plain and the pinning table, kTableSize strings each, while logging
    // passes only the plain one.
    _AddEnvironmentGlobalOptions(KQGlobalOptions::plainTable(), KQGlobalOptions::kTableSize,
                                 KQGlobalOptions::pinningTable(), KQGlobalOptions::kTableSize);
  } else {
    _LogEnvironmentGlobalOptions(KQGlobalOptions::plainTable(), KQGlobalOptions::kTableSize);
  }
}

void _ProcessEnvironmentPoolOptions(const KQPool* pool, PROCESS_ENV_OPTIONS what) {
  requireKnownWhat(what);
  if (what == KQ_ENV_OPTIONS_APPLY) {
    _AddEnvironmentPoolOptions(pool, KQPoolOptionTable::plainTable(), KQPoolOptionTable::kTableSize,
                               KQPoolOptionTable::pinningTable(), KQPoolOptionTable::kTableSize);
  } else {
    _LogEnvironmentPoolOptions(pool, KQPoolOptionTable::plainTable(), KQPoolOptionTable::kTableSize);
  }
}

void _AddEnvironmentGlobalOptions(const char** plain, unsigned plainCount, const char** pinning,
                                  unsigned pinningCount) {
  KQGlobalOptions::process().addEnvironment(plain, plainCount, pinning, pinningCount);
}

void _LogEnvironmentGlobalOptions(const char** table, unsigned count) {
  KQGlobalOptions::process().logEnvironment(table, count);
}

void _AddEnvironmentPoolOptions(const KQPool* pool, const char** plain, unsigned plainCount, const char** pinning,
                                unsigned pinningCount) {
  // Each value the pass finds is set through _KQPool_InternalSetIntOption with its override flag,
  // so a null pool sets global options instead.
  KQAPIFrame::swallowed([&] {
    poolPass().apply(plain, plainCount, pinning, pinningCount,
                     [pool](const char* option, int value, unsigned char fromOverride) {
                       _KQPool_InternalSetIntOption(pool, option, value, fromOverride);
                     });
  });
}

void _LogEnvironmentPoolOptions(const KQPool* pool, const char** table, unsigned count) {
  // Logging reads each current value through the public getter, so a null pool logs the global
  // values.
  poolPass().log(table, count, [pool](const char* option) { return _KQPool_GetIntOption(pool, option); });
}

// The name must be non-null and non-empty. The version is optional, and a null or empty version is
// simply not recorded.
void __KQPool_RegisterApplication(const char* name, const char* version) {
  KQAPIFrame::recordedRethrow(
      [&] {
        if (name == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Application name string is NULL");
        }
        if (name[0] == 0) {
          KQAPIFrame::raise<KQParameterException>("Application name string is invalid");
        }
        KQCore::SetApplicationName(name);
        if (version != nullptr && version[0] != 0) {
          KQCore::SetApplicationVersion(version);
        }
      },
      [](KQException& e) { e.addTrace("__KQPool_RegisterApplication(-,-)"); });
}

void _KQPool_RegisterApplication(const char* name, const char* version) {
  KQAPIFrame::recordedRethrow(
      [&] {
        // A null input stays null, so __KQPool_RegisterApplication reports it. StMalloc owns each
        // converted copy and frees it on every exit.
        StMalloc convertedName(name != nullptr ? KQStringConversion::convert_from_char(name, 0) : nullptr);
        StMalloc convertedVersion(version != nullptr ? KQStringConversion::convert_from_char(version, 0) : nullptr);
        __KQPool_RegisterApplication(static_cast<const char*>(convertedName.Get()),
                                     static_cast<const char*>(convertedVersion.Get()));
      },
      [](KQException& e) { e.addTrace("_KQPool_RegisterApplication(-,-)"); });
  KQError::ClearError();
}
