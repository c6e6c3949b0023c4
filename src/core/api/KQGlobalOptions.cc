/*
 * Keeps the table of global options, each with an option name, a plain and a pinning environment
 * variable, and a setter and getter into KQCore. set and get find a name without regard to case
 * and index both the table and an array of atomic override flags. Once a flag is 1, later sets of
 * that option are ignored. addEnvironment runs the environment pass once per instance: it takes a
 * mutex, records the running instance in a thread-local so the same thread can re-enter without
 * blocking, applies the plain and pinning tables through KQEnvironmentOptions, then offers the
 * digest libraries and registers the application.
 */
#include "KQGlobalOptions.h"

#include "KQAPIFrame.h"
#include "KQCore.h"
#include "KQEnvironmentOptions.h"
#include "KQMD5_Router.h"
#include "KQOptionAPI.h"
#include "KQSHA256_Router.h"
#include "KQStringBuffer.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Accepted by set and ignored; get returns 0 for it. It is not in the option table, so it has no
// environment variables.
const char kDisableCapabilityCheck[] = "disablecapabilitycheck";
// Setting this name runs KQCore::cleanUp; the value is ignored, and get treats the name as
// unknown.
const char kCleanup[] = "cleanup";
// Read after the option tables are applied; the version variable may be unset and is passed on as
// null.
const char kAppNameVariable[] = "KQ_OPTION_APP_NAME";
const char kAppVersionVariable[] = "KQ_OPTION_APP_VER";
// Base names that kq_adjustLibName turns into platform library names.
const char kMD5Library[] = "KQMD5_Lib";
const char kSHA256Library[] = "KQSHA256_Lib";

// How a setting takes an option's int value, and gives it back.
template <unsigned char (*Get)()>
int byteSetting() {
  return Get();
}
template <void (*Set)(unsigned char)>
void lowByte(int value) {
  Set(static_cast<unsigned char>(value));
}
template <void (*Set)(unsigned char)>
void nonZeroIsOne(int value) {
  Set(value != 0 ? 1 : 0);
}

// One option. set and get match name in any case; variable feeds the plain table and
// pinningVariable the pinning table, both mapped to name.
struct GlobalOption {
  const char* name;
  const char* variable;
  const char* pinningVariable;
  void (*set)(int);
  int (*get)();
};

// In the order the environment pass applies them: the attribute limit, for
// one, before the embedded-data threshold it bounds.
const GlobalOption kOptions[KQGlobalOptions::kOptionCount] = {
    {"retrycount", "KQ_OPTION_RETRYCOUNT", "KQ_OPTION_RETRYCOUNT_OVERRIDE", KQCore::SetRetryCount,
     KQCore::GetRetryCount},
    {"retrysleep", "KQ_OPTION_RETRYSLEEP", "KQ_OPTION_RETRYSLEEP_OVERRIDE", KQCore::SetRetrySleep,
     KQCore::GetRetrySleep},
    {"maxconnections", "KQ_OPTION_MAXCONNECTIONS", "KQ_OPTION_MAXCONNECTIONS_OVERRIDE", KQCore::SetMaxConnections,
     KQCore::GetMaxConnections},
    {"clusternonavailtime", "KQ_OPTION_CLUSTER_NON_AVAIL_TIME", "KQ_OPTION_CLUSTER_NON_AVAIL_TIME_OVERRIDE",
     KQCore::SetClusterNonAvailTime, KQCore::GetClusterNonAvailTime},
    {"nodeselection", "KQ_OPTION_NODESELECTION", "KQ_OPTION_NODESELECTION_OVERRIDE", KQCore::SetNodeSelection,
     KQCore::GetNodeSelection},
    {"writepacketsize", "KQ_OPTION_WRITEPACKETSIZE", "KQ_OPTION_WRITEPACKETSIZE_OVERRIDE", KQCore::SetWritePacketSize,
     KQCore::GetWritePacketSize},
    {"probetimelimit", "KQ_OPTION_PROBE_LIMIT", "KQ_OPTION_PROBE_LIMIT_OVERRIDE", KQCore::SetProbeTimeLimit,
     KQCore::GetProbeTimeLimit},
    {"attributelimit", "KQ_OPTION_ATTRIBUTE_LIMIT", "KQ_OPTION_ATTRIBUTE_LIMIT_OVERRIDE", KQCore::SetAttribLimit,
     KQCore::GetAttribLimit},
    {"embedding_threshold", "KQ_OPTION_EMBEDDED_DATA_THRESHOLD", "KQ_OPTION_EMBEDDED_DATA_THRESHOLD_OVERRIDE",
     KQCore::SetEmbeddedDataThreshold, KQCore::GetEmbeddedDataThreshold},
    {"openstrategy", "KQ_OPTION_OPENSTRATEGY", "KQ_OPTION_OPENSTRATEGY_OVERRIDE", KQCore::SetOpenStrategy,
     KQCore::GetOpenStrategy},
    {"multicluster_read_strategy", "KQ_OPTION_MULTICLUSTER_READ_STRATEGY",
     "KQ_OPTION_MULTICLUSTER_READ_STRATEGY_OVERRIDE", KQCore::SetMulticlusterReadStrategy,
     KQCore::GetMulticlusterReadStrategy},
    {"multicluster_write_strategy", "KQ_OPTION_MULTICLUSTER_WRITE_STRATEGY",
     "KQ_OPTION_MULTICLUSTER_WRITE_STRATEGY_OVERRIDE", KQCore::SetMulticlusterWriteStrategy,
     KQCore::GetMulticlusterWriteStrategy},
    {"multicluster_delete_strategy", "KQ_OPTION_MULTICLUSTER_DELETE_STRATEGY",
     "KQ_OPTION_MULTICLUSTER_DELETE_STRATEGY_OVERRIDE", KQCore::SetMulticlusterDeleteStrategy,
     KQCore::GetMulticlusterDeleteStrategy},
    {"multicluster_exists_strategy", "KQ_OPTION_MULTICLUSTER_EXISTS_STRATEGY",
     "KQ_OPTION_MULTICLUSTER_EXISTS_STRATEGY_OVERRIDE", KQCore::SetMulticlusterExistsStrategy,
     KQCore::GetMulticlusterExistsStrategy},
    {"multicluster_query_strategy", "KQ_OPTION_MULTICLUSTER_QUERY_STRATEGY",
     "KQ_OPTION_MULTICLUSTER_QUERY_STRATEGY_OVERRIDE", KQCore::SetMulticlusterQueryStrategy,
     KQCore::GetMulticlusterQueryStrategy},
    {"multicluster_read_clusters", "KQ_OPTION_MULTICLUSTER_READ_CLUSTERS",
     "KQ_OPTION_MULTICLUSTER_READ_CLUSTERS_OVERRIDE", KQCore::SetMulticlusterReadClusters,
     KQCore::GetMulticlusterReadClusters},
    {"multicluster_write_clusters", "KQ_OPTION_MULTICLUSTER_WRITE_CLUSTERS",
     "KQ_OPTION_MULTICLUSTER_WRITE_CLUSTERS_OVERRIDE", KQCore::SetMulticlusterWriteClusters,
     KQCore::GetMulticlusterWriteClusters},
    {"multicluster_delete_clusters", "KQ_OPTION_MULTICLUSTER_DELETE_CLUSTERS",
     "KQ_OPTION_MULTICLUSTER_DELETE_CLUSTERS_OVERRIDE", KQCore::SetMulticlusterDeleteClusters,
     KQCore::GetMulticlusterDeleteClusters},
    {"multicluster_exists_clusters", "KQ_OPTION_MULTICLUSTER_EXISTS_CLUSTERS",
     "KQ_OPTION_MULTICLUSTER_EXISTS_CLUSTERS_OVERRIDE", KQCore::SetMulticlusterExistsClusters,
     KQCore::GetMulticlusterExistsClusters},
    {"multicluster_query_clusters", "KQ_OPTION_MULTICLUSTER_QUERY_CLUSTERS",
     "KQ_OPTION_MULTICLUSTER_QUERY_CLUSTERS_OVERRIDE", KQCore::SetMulticlusterQueryClusters,
     KQCore::GetMulticlusterQueryClusters},
    {"KQ_OPTION_DISABLE_ATTRIBUTE_DECODING", "KQ_OPTION_DISABLE_ATTRIBUTE_DECODING",
     "KQ_OPTION_DISABLE_ATTRIBUTE_DECODING_OVERRIDE", KQCore::SetAllowReadOfInvalidXML,
     byteSetting<KQCore::isReadOfInvalidXMLAllowed>},
    {"KQ_OPTION_UDP_TIMEOUT", "KQ_OPTION_UDP_TIMEOUT", "KQ_OPTION_UDP_TIMEOUT_OVERRIDE",
     KQCore::SetUDPTimeoutInMilliseconds, KQCore::GetUDPTimeoutInMilliseconds},
    {"KQ_OPTION_UDP_RETRIES", "KQ_OPTION_UDP_RETRIES", "KQ_OPTION_UDP_RETRIES_OVERRIDE", KQCore::SetUDPRetries,
     KQCore::GetUDPRetries},
    {"KQ_OPTION_UDP_RETRY_TIMEOUT", "KQ_OPTION_UDP_RETRY_TIMEOUT", "KQ_OPTION_UDP_RETRY_TIMEOUT_OVERRIDE",
     KQCore::SetUDPRetryTimeoutInMilliseconds, KQCore::GetUDPRetryTimeoutInMilliseconds},
    {"KQ_OPTION_ORIG_BLOBWRITE", "KQ_OPTION_ORIG_BLOBWRITE", "KQ_OPTION_ORIG_BLOBWRITE_OVERRIDE",
     KQCore::SetOrigTagBlobWrite, byteSetting<KQCore::isOrigTagBlobWrite>},
    {"KQ_OPTION_DISABLE_CLIENT_STREAMING", "KQ_OPTION_DISABLE_CLIENT_STREAMING",
     "KQ_OPTION_DISABLE_CLIENT_STREAMING_OVERRIDE", KQCore::SetStreamingMode, KQCore::GetStreamingMode},
    {"KQ_OPTION_SERVER_CALCID_READ", "KQ_OPTION_SERVER_CALCID_READ", "KQ_OPTION_SERVER_CALCID_READ_OVERRIDE",
     KQCore::SetReadingCalcMode, KQCore::GetReadingCalcMode},
    {"KQ_OPTION_SOCKET_DEBUG", "KQ_OPTION_SOCKET_DEBUG", "KQ_OPTION_SOCKET_DEBUG_OVERRIDE",
     KQCore::SetSocketOptionDebugMode, KQCore::GetSocketOptionDebugMode},
    {"KQ_OPTION_SOCKET_RCVBUF", "KQ_OPTION_SOCKET_RCVBUF", "KQ_OPTION_SOCKET_RCVBUF_OVERRIDE",
     KQCore::SetSocketOptionReceiveBufferSize, KQCore::GetSocketOptionReceiveBufferSize},
    {"KQ_OPTION_SOCKET_SNDBUF", "KQ_OPTION_SOCKET_SNDBUF", "KQ_OPTION_SOCKET_SNDBUF_OVERRIDE",
     KQCore::SetSocketOptionSendBufferSize, KQCore::GetSocketOptionSendBufferSize},
    {"KQ_OPTION_TCP_MAXRT", "KQ_OPTION_TCP_MAXRT", "KQ_OPTION_TCP_MAXRT_OVERRIDE", KQCore::SetSocketOptionTCPMaxRT,
     KQCore::GetSocketOptionTCPMaxRT},
    {"KQ_OPTION_TCP_NODELAY", "KQ_OPTION_TCP_NODELAY", "KQ_OPTION_TCP_NODELAY_OVERRIDE",
     KQCore::SetSocketOptionTCPNoDelay, KQCore::GetSocketOptionTCPNoDelay},
    {"KQ_OPTION_TCP_MAXSEGSIZE", "KQ_OPTION_TCP_MAXSEGSIZE", "KQ_OPTION_TCP_MAXSEGSIZE_OVERRIDE",
     KQCore::SetSocketOptionTCPMaxSegSize, KQCore::GetSocketOptionTCPMaxSegSize},
    {"KQ_OPTION_STREAM_STRICT_MODE", "KQ_OPTION_STREAM_STRICT_MODE", "KQ_OPTION_STREAM_STRICT_MODE_OVERRIDE",
     nonZeroIsOne<KQCore::SetStreamStrictMode>, byteSetting<KQCore::GetStreamStrictMode>},
    {"KQ_OPTION_FSTREAM_TRUNCATE", "KQ_OPTION_FSTREAM_TRUNCATE", "KQ_OPTION_FSTREAM_TRUNCATE_OVERRIDE",
     lowByte<KQCore::setAllowFileTruncation>, byteSetting<KQCore::allowFileTruncation>},
    {"KQ_OPTION_ENABLE_STREAM_CACHING", "KQ_OPTION_ENABLE_STREAM_CACHING", "KQ_OPTION_ENABLE_STREAM_CACHING_OVERRIDE",
     nonZeroIsOne<KQCore::SetCachedInputIsEnabled>, byteSetting<KQCore::GetCachedInputIsEnabled>},
    {"KQ_OPTION_CONNECTION_POOLING", "KQ_OPTION_CONNECTION_POOLING", "KQ_OPTION_CONNECTION_POOLING_OVERRIDE",
     lowByte<KQCore::setConnectionPooling>, byteSetting<KQCore::getConnectionPoolingValue>},
    {"ORVALA_VIM_TEST_MODE", "ORVALA_VIM_TEST_MODE", "ORVALA_VIM_TEST_MODE_OVERRIDE", lowByte<KQCore::setTestMode>,
     byteSetting<KQCore::isTestModeEnabled>},
};

// The option of that name (any case), or -1.
int findOption(const char* name) {
  // The returned index is also the index of the option's flag in mOverrideSet. name must not be
  // null; callers run requireName first.
  for (unsigned i = 0; i < KQGlobalOptions::kOptionCount; ++i) {
    if (kq_strcasecmp(name, kOptions[i].name) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

typedef KQEnvironmentTables<GlobalOption, KQGlobalOptions::kOptionCount> EnvironmentTables;

EnvironmentTables& environmentTables() {
  // Built on the first call, and C++11 makes that initialisation thread-safe. Its strings are the
  // literals of kOptions, shared by every instance.
  static EnvironmentTables sTables(kOptions);
  return sTables;
}

// The instance whose environment pass the calling thread is running.
thread_local const KQGlobalOptions* tPassRunning = nullptr;

// Sets tPassRunning for its lifetime and then restores the previous value, including when the pass
// throws. A pass of another instance nested on the same thread therefore leaves the outer mark in
// place.
class StPassRunning {
public:
  explicit StPassRunning(const KQGlobalOptions* options) : mOuter(tPassRunning) { tPassRunning = options; }
  ~StPassRunning() { tPassRunning = mOuter; }

private:
  const KQGlobalOptions* mOuter;
};

// Hands the platform name of an outside digest library to its router.
void offerDigestLibrary(const char* base, int (*load)(const char*)) {
  // When no name comes back nothing is offered; the router's return value is ignored.
  StMalloc name(kq_adjustLibName(base, nullptr));
  if (name.Get() != nullptr) {
    load(static_cast<const char*>(name.Get()));
  }
}

}  // namespace

KQGlobalOptions& KQGlobalOptions::process() {
  // Never destroyed: option calls stay valid while the process ends.
  static KQGlobalOptions* sProcess = new KQGlobalOptions();
  return *sProcess;
}

// Before C++20 a default-constructed std::atomic holds no defined value, so each flag is stored as
// 0 explicitly.
KQGlobalOptions::KQGlobalOptions() : mLoadedGlobals(false) {
  for (std::atomic<unsigned char>& flag : mOverrideSet) {
    flag.store(0);
  }
}

// kTableSize strings, variable and option name alternating, in kOptions order.
const char** KQGlobalOptions::plainTable() { return environmentTables().plain; }

const char** KQGlobalOptions::pinningTable() { return environmentTables().pinning; }

void KQGlobalOptions::requireName(const char* name) {
  if (name == nullptr) {
    KQAPIFrame::raise<KQParameterException>("Option name is NULL");
  }
}

// For example, the plain pass sets retrycount to 5 with flag 0. The pinning pass then sets 7 with
// fromOverride 1, so 7 lands and the flag becomes 1. A later set of 9 with fromOverride 0 is
// ignored. Unknown names raise KQUnknownOptionException, and the trace added below names the flat
// function.
void KQGlobalOptions::set(const char* name, int value, unsigned char fromOverride) {
  KQAPIFrame::traced(
      [&] {
        requireName(name);
        int option = findOption(name);
        if (option >= 0) {
          if (mOverrideSet[option].load() == 0) {
            kOptions[option].set(value);
          }
          // The flag is raised after the value is applied, so a pinning value itself still lands
          // unless the option was already pinned.
          if (fromOverride != 0) {
            mOverrideSet[option].store(1);
          }
        } else if (kq_strcasecmp(name, kCleanup) == 0) {
          KQCore::cleanUp();
        } else if (kq_strcasecmp(name, kDisableCapabilityCheck) != 0) {
          KQAPIFrame::raise<KQUnknownOptionException>(nullptr);
        }
      },
      [&](KQException& e) {
        e.addTrace("_KQPool_InternalSetGlobalOption(%s,%s,%s)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(value),
                   KQAPIFrame::traceArg(fromOverride));
      });
}

// Returns the getter's current value. The capability-check name reads as 0, and any other unknown
// name raises an exception whose message includes the name.
int KQGlobalOptions::get(const char* name) {
  return KQAPIFrame::traced(
      [&] {
        requireName(name);
        int option = findOption(name);
        if (option >= 0) {
          return kOptions[option].get();
        }
        if (kq_strcasecmp(name, kDisableCapabilityCheck) != 0) {
          KQStringBuffer message(0, "Unknown option: '%s'", name);
          KQAPIFrame::raise<KQUnknownOptionException>(message.toStringConst());
        }
        return 0;
      },
      [&](KQException& e) { e.addTrace("_KQPool_GetGlobalOption(%s)", KQAPIFrame::traceArg(name)); });
}

void KQGlobalOptions::addEnvironment(const char** plain, unsigned plainCount, const char** pinning,
                                     unsigned pinningCount) {
  KQAPIFrame::swallowed([&] {
    // Re-entered from inside the pass: the pass is on its way.
    if (mLoadedGlobals.load() || tPassRunning == this) {
      return;
    }
    StCriticalSection guard(&mLoadedMutex);
    // Checked again under the lock. A thread that waited on the mutex returns here only after
    // another thread's pass has finished.
    if (mLoadedGlobals.load()) {
      return;
    }
    StPassRunning running(this);
    applyEnvironment(plain, plainCount, pinning, pinningCount);
    // Stored only after the pass completes. If applyEnvironment throws, the flag stays false and a
    // later call runs the pass again.
    mLoadedGlobals.store(true);
  });
}

void KQGlobalOptions::applyEnvironment(const char** plain, unsigned plainCount, const char** pinning,
                                       unsigned pinningCount) {
  // kAllWords lets the environment use ON/OFF and the symbolic strategy names as well as
  // TRUE/FALSE and numbers.
  KQEnvironmentOptions pass("global", "Global", KQEnvironmentOptions::kAllWords);
  pass.apply(plain, plainCount, pinning, pinningCount,
             [this](const char* option, int value, unsigned char fromOverride) { set(option, value, fromOverride); });
  // The digest libraries are offered after the option tables are applied.
  offerDigestLibrary(kMD5Library, KQMD5_Router::setThirdPartyMd5Lib);
  offerDigestLibrary(kSHA256Library, KQSHA256_Router::setThirdPartySHA256Lib);
  const char* appName = kq_getenv(kAppNameVariable);
  if (appName != nullptr) {
    try {
      __KQPool_RegisterApplication(appName, kq_getenv(kAppVersionVariable));
    } catch (KQException&) {
      // The registration has recorded its failure as the last error.
    }
  }
}

void KQGlobalOptions::logEnvironment(const char** table, unsigned count) {
  KQEnvironmentOptions pass("global", "Global", KQEnvironmentOptions::kAllWords);
  // Reads through get, so a name in the caller's table that get does not know raises inside log
  // and is left out of the output.
  pass.log(table, count, [this](const char* option) { return get(option); });
}
