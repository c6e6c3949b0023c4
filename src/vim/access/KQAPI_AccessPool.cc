/*
 * Opens, closes and queries connection pools, and registers the application's name and version.
 * Each public call runs inside Frame::converted, with start and end log lines around a checked
 * core call. Opening applies the environment's pool options right after the core opens the pool,
 * and closes the pool again if that step fails. Global options, opening and the application texts
 * go through Frame::withOptions; per-pool options and queries do not. The pool information record
 * is assembled in a local copy and written to the caller only after every field has been read.
 */
#include <errno.h>

#include "ClusterInformation.h"
#include "KQAPI_AccessFrame.h"
#include "KQAPI_AccessUnits.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQOptionAPI.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "VIMOrvalaException.h"
#include "VIM_Intercept_Router.h"

namespace {

using Frame = KQAPI_AccessFrame;

// The pool's own environment options, and their log lines. A failure here
// must not leave the new pool behind: the caller receives no pool.
void poolApplyEnvironment(KQPool* pool) {
  // Only KQException is caught; the pool is closed and the first exception is rethrown, so
  // KQPool_Open hands back no pool.
  try {
    AddEnvironmentPoolOptions(pool);
    // Option values are logged only when debug logging is on, and only after the pool options were
    // added.
    if (KQLogging::isDebugLogging()) {
      LogEnvironmentGlobalOptions();
      LogEnvironmentPoolOptions(pool);
    }
  } catch (KQException&) {
    try {
      VIM_Intercept_Router::KQPool_Close(pool);
    } catch (KQException&) {
      // The failure that is reported is the first one.
    }
    // A bare throw keeps the original exception's type and message.
    throw;
  }
}

// The application's registration: class methods of the core, which fail
// only by throwing; the caller's text is quoted with its '%' kept.
void poolSetApplicationText(const char* operation, const char* text, void (*set)(const char*)) {
  // set and get are the KQCore class methods passed in by the four registration rows at the end;
  // the operation name labels both log lines.
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(\"%s\")", operation,
                     Frame::logText(text));
    }
    Frame::withOptions([&] { set(text); });
    Frame::logEnd(operation);
  });
}

void poolGetApplicationText(const char* operation, KQStringBuffer& text, void (*get)(KQBasicStringBuffer&)) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(-)", operation);
    }
    // get writes straight into the caller's buffer.
    Frame::withOptions([&] { get(text); });
    Frame::logEnd(operation);
  });
}

}  // namespace

KQPool* KQAPI_Access::KQPool_Open(const char* connection) {
  return Frame::converted([&] {
    // A connection string may carry a secret: the line shows it masked.
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_Open(\"%s\")",
                     connection != nullptr ? KQStringConversion::toMaskedString(connection) : "null");
    }
    KQPool* pool = Frame::withOptions(
        [&] { return Frame::checked([&] { return VIM_Intercept_Router::KQPool_Open(connection); }); });
    // Reached only after a successful open; if this throws, the pool has already been closed
    // inside it and is never returned.
    poolApplyEnvironment(pool);
    Frame::logEnd("KQPool_Open");
    return pool;
  });
}

void KQAPI_Access::KQPool_Close(KQPool* pool) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_Close(%p)",
                     static_cast<void*>(pool));
    }
    // A null pool skips the core call but still writes both log lines.
    if (pool != nullptr) Frame::checked([&] { VIM_Intercept_Router::KQPool_Close(pool); });
    Frame::logEnd("KQPool_Close");
  });
}

void KQAPI_Access::KQPool_Authenticate(KQPool* pool, const char* user, const char* password) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      // User and password are never logged; both appear as dashes.
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_Authenticate(%p,-,-)",
                     static_cast<void*>(pool));
    }
    // The core leaves the last error alone on success: the frame's clear
    // before the call keeps an earlier failure from reading as this one's.
    Frame::checked([&] { _KQPool_Authenticate(pool, user, password); });
    Frame::logEnd("KQPool_Authenticate");
  });
}

void KQAPI_Access::KQPool_SetClipID(KQPool* pool, const char* clipID) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_SetClipID(%p, %s)",
                     static_cast<void*>(pool), Frame::asIsText(clipID));
    }
    Frame::checked([&] { VIM_Intercept_Router::KQPool_SetClipID(pool, clipID); });
    Frame::logEnd("KQPool_SetClipID");
  });
}

// clipID is a reference to a 65-byte array, so callers cannot pass a buffer of any other size.
void KQAPI_Access::KQPool_GetClipID(KQPool* pool, char (&clipID)[65]) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetClipID(%p, -)",
                     static_cast<void*>(pool));
    }
    Frame::checked([&] { VIM_Intercept_Router::KQPool_GetClipID(pool, clipID); });
    Frame::logEnd("KQPool_GetClipID");
  });
}

KQRetentionClassContext* KQAPI_Access::KQPool_GetRetentionClassContext(KQPool* pool) {
  return Frame::converted([&] {
    Frame::logStart("KQPool_GetRetentionClassContext");
    KQRetentionClassContext* context = nullptr;
    // A null pool returns null without reaching the core.
    if (pool != nullptr) {
      context = Frame::checked([&] { return VIM_Intercept_Router::KQPool_GetRetentionClassContext(pool); });
    }
    Frame::logEnd("KQPool_GetRetentionClassContext");
    return context;
  });
}

void KQAPI_Access::KQPool_GetCapability(KQPool* pool, KQStringBuffer& name, KQStringBuffer& attribute,
                                        KQStringBuffer& value) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetCapability(\"%s\")",
                     Frame::nullText(name.toStringConst()));
    }
    // The buffer starts zeroed, and length tells the core its full size.
    char buffer[kCapabilityValueSize] = {};
    int length = kCapabilityValueSize;
    Frame::checked([&] {
      VIM_Intercept_Router::KQPool_GetCapability(pool, name.toStringConst(), attribute.toStringConst(), buffer,
                                                 &length);
    });
    // Forced terminator: even if the core fills every byte, strcpy stops inside the buffer; a
    // value of full length loses its last byte.
    buffer[kCapabilityValueSize - 1] = '\0';
    value.strcpy(buffer);
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQPool_GetCapability -> (\"%s\", \"%s\")",
                     Frame::nullText(name.toStringConst()), buffer);
    }
  });
}

void KQAPI_Access::KQPool_GetClusterTime(KQPool* pool, char* buffer, int* ioLength) {
  Frame::converted([&] {
    Frame::logStart("KQPool_GetClusterTime");
    // Without a length there is no buffer size; the core refuses size 0.
    const int size = ioLength != nullptr ? *ioLength : 0;
    Frame::checked([&] { VIM_Intercept_Router::KQPool_GetClusterTime(pool, size, buffer, ioLength, KQ_RETURN_UTF8); });
    Frame::logEnd("KQPool_GetClusterTime");
  });
}

int KQAPI_Access::KQPool_GetIntOption(KQPool* pool, const char* name) {
  return Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetIntOption(\"%s\")",
                     Frame::nullText(name));
    }
    // Per-pool options go to the core without withOptions, unlike the global options below.
    const int value = Frame::checked([&] { return VIM_Intercept_Router::KQPool_GetIntOption(pool, name); });
    Frame::logEnd("KQPool_GetIntOption");
    return value;
  });
}

void KQAPI_Access::KQPool_SetIntOption(KQPool* pool, const char* name, int value) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_SetIntOption(\"%s\", %i)",
                     Frame::nullText(name), value);
    }
    Frame::checked([&] { VIM_Intercept_Router::KQPool_SetIntOption(pool, name, value); });
    Frame::logEnd("KQPool_SetIntOption");
  });
}

int KQAPI_Access::KQPool_GetGlobalOption(const char* name) {
  return Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetGlobalOption(\"%s\")",
                     Frame::nullText(name));
    }
    // Global options run inside withOptions, as opening the pool and the logging rows do.
    const int value = Frame::withOptions(
        [&] { return Frame::checked([&] { return VIM_Intercept_Router::KQPool_GetGlobalOption(name); }); });
    Frame::logEnd("KQPool_GetGlobalOption");
    return value;
  });
}

void KQAPI_Access::KQPool_SetGlobalOption(const char* name, int value) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_SetGlobalOption(\"%s\", %i)",
                     Frame::nullText(name), value);
    }
    Frame::withOptions(
        [&] { Frame::checked([&] { VIM_Intercept_Router::KQPool_SetGlobalOption(name, value); }); });
    Frame::logEnd("KQPool_SetGlobalOption");
  });
}

// The record is filled whole or not at all: a cluster id that does not fit
// would name another cluster, so it is refused rather than cut.
void KQAPI_Access::KQPool_GetPoolInfoStructure(KQPool* pool, KQPoolInfo* info) {
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetPoolInfo(%p, %p)",
                     static_cast<void*>(pool), static_cast<void*>(info));
    }
    // The two null checks throw different types: a wrong reference for the pool, a parameter
    // failure for the record.
    if (pool == nullptr) {
      KQWrongReferenceException failure(0);
      failure.SetMessage("Pool reference is NULL");
      KQ_THROW_LOGGED(failure);
    }
    if (info == nullptr) {
      KQParameterException failure(0);
      failure.SetMessage("Pool information pointer is NULL");
      KQ_THROW_LOGGED(failure);
    }
    // The error state is cleared before the pool is read and checked by assertNoKQError once all
    // fields are filled.
    clearKQError();
    ClusterInformation cluster = pool->GetPoolInfo(-1);
    // filled starts value-initialised, and only version comes from the caller's record, so every
    // other field the caller had set is replaced.
    KQPoolInfo filled{};
    filled.version = info->version;
    filled.capacity = static_cast<int64_t>(cluster.getCapacity());
    filled.freeSpace = static_cast<int64_t>(cluster.getFreeSpace());
    if (!KQAPI_AccessUnits::copyWhole(filled.clusterID, sizeof(filled.clusterID),
                                      cluster.getClusterID().toStringConst())) {
      // Thrown before the caller's record is touched, so on this failure info keeps its old
      // contents.
      throw VIMOrvalaException(KQ_OUT_OF_BOUNDS_ERR);
    }
    // Name and version are cut to fit rather than refused, unlike the cluster id.
    KQAPI_AccessUnits::copyCut(filled.clusterName, sizeof(filled.clusterName),
                               cluster.getClusterName().toStringConst());
    KQAPI_AccessUnits::copyCut(filled.clusterVersion, sizeof(filled.clusterVersion),
                               cluster.getPoolVersion().toStringConst());
    // StMalloc holds the text that toString returns; a null result is reported as out of memory
    // with ENOMEM.
    StMalloc replicas(cluster.getReplicaAddresses().toString());
    if (replicas.Get() == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
    KQAPI_AccessUnits::copyCut(filled.replicaAddresses, sizeof(filled.replicaAddresses),
                               static_cast<const char*>(replicas.Get()));
    assertNoKQError();
    *info = filled;
    // The end line is written only after the record has been stored.
    Frame::logEnd("KQPool_GetPoolInfo");
  });
}

void KQAPI_Access::KQPool_RegisterApplicationName(const char* name) {
  // Each registration row only names its operation and the KQCore method that does the work.
  poolSetApplicationText("KQPool_RegisterApplicationName", name, &KQCore::SetApplicationName);
}

void KQAPI_Access::KQPool_RegisterApplicationVersion(const char* version) {
  poolSetApplicationText("KQPool_RegisterApplicationVersion", version, &KQCore::SetApplicationVersion);
}

void KQAPI_Access::KQPool_GetRegisteredApplicationName(KQStringBuffer& name) {
  poolGetApplicationText("KQPool_GetRegisteredApplicationName", name, &KQCore::GetApplicationName);
}

void KQAPI_Access::KQPool_GetRegisteredApplicationVersion(KQStringBuffer& version) {
  poolGetApplicationText("KQPool_GetRegisteredApplicationVersion", version, &KQCore::GetApplicationVersion);
}
