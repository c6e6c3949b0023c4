/*
 * Options by name and from the environment, and the application's
 * registration, as flat functions of the core.
 *
 * Global options set the process-wide settings of KQCore by name (compared
 * without regard to case): "retrycount", "retrysleep", "maxconnections",
 * "clusternonavailtime", "nodeselection", "writepacketsize",
 * "probetimelimit", "attributelimit", "embedding_threshold", "openstrategy",
 * "multicluster_<op>_strategy" and "multicluster_<op>_clusters" (op = read,
 * write, delete, exists, query), and the options named after their
 * environment variables, "KQ_OPTION_DISABLE_ATTRIBUTE_DECODING" to
 * "KQ_OPTION_CONNECTION_POOLING" and "ORVALA_VIM_TEST_MODE"; besides them
 * "disablecapabilitycheck" (does nothing, reads 0) and "cleanup" (drops the
 * shared connection manager and transaction factory; cannot be read). Pool
 * options set values of one pool: "buffersize", "timeout",
 * "multiclusterfailover", "collisionavoidance", "prefetchsize"; with a null
 * pool the pool functions work on the global option of that name.
 *
 * An option set with fromOverride (as the environment's _OVERRIDE variables
 * do) is pinned: later settings of it are ignored without error.
 *
 * The option functions raise KQParameterException "Option name is NULL",
 * KQUnknownOptionException for a name they do not know (global reads:
 * "Unknown option: '<name>'") and the setters' own refusals, each with one
 * trace line of the function; success clears the calling thread's last
 * error.
 *
 * Environment: AddEnvironmentGlobalOptions applies the variables KQ_OPTION_*
 * (then their _OVERRIDE forms, which pin) once per process, loads the outside
 * digest libraries by their platform names and registers KQ_OPTION_APP_NAME
 * with KQ_OPTION_APP_VER; AddEnvironmentPoolOptions applies the pool
 * variables to one pool on every call. A value is a decimal number of 32
 * bits; TRUE and FALSE (any case) are 1 and 0; the global pass also takes ON
 * and OFF and the symbolic names KQ_NO_STRATEGY, KQ_FAILOVER_STRATEGY,
 * KQ_REPLICATION_STRATEGY, KQ_PRIMARY_ONLY,
 * KQ_PRIMARY_AND_PRIMARY_REPLICA_CLUSTER_ONLY, KQ_NO_REPLICA_CLUSTERS,
 * KQ_ALL_CLUSTERS, KQ_NORMAL_OPEN and KQ_LAZY_OPEN (exact case). Other texts
 * are skipped; values out of range or refused are logged as failed and
 * skipped. The passes never fail and leave the last error as the
 * registration left it. The Log* functions write every option's value to
 * the debug log.
 *
 * Thread-safety: any thread may call them. The global environment pass is
 * serialised by its own mutex; a thread that enters it again from inside
 * the pass (through a log callback) returns at once. Option settings rely on
 * the locking of the settings themselves.
 */
#ifndef KQOPTIONAPI_H
#define KQOPTIONAPI_H

#include "KQCoreExport.h"

class KQPool;

// What the environment passes do with their tables.
enum PROCESS_ENV_OPTIONS : int { KQ_ENV_OPTIONS_APPLY = 0, KQ_ENV_OPTIONS_LOG = 1 };

KQCORE_API void _KQPool_InternalSetGlobalOption(const char* name, int value, unsigned char fromOverride);
KQCORE_API void _KQPool_SetGlobalOption(const char* name, int value);
KQCORE_API int _KQPool_GetGlobalOption(const char* name);

KQCORE_API void _KQPool_InternalSetIntOption(const KQPool* pool, const char* name, int value,
                                             unsigned char fromOverride);
KQCORE_API void _KQPool_SetIntOption(const KQPool* pool, const char* name, int value);
KQCORE_API int _KQPool_GetIntOption(const KQPool* pool, const char* name);

KQCORE_API void AddEnvironmentGlobalOptions();
KQCORE_API void LogEnvironmentGlobalOptions();
KQCORE_API void AddEnvironmentPoolOptions(const KQPool* pool);
KQCORE_API void LogEnvironmentPoolOptions(const KQPool* pool);

// Any other what raises KQUnknownOptionException.
KQCORE_API void _ProcessEnvironmentGlobalOptions(PROCESS_ENV_OPTIONS what);
KQCORE_API void _ProcessEnvironmentPoolOptions(const KQPool* pool, PROCESS_ENV_OPTIONS what);

// A table is a flat list of strings, each environment variable's name
// followed by its option name; a count is the number of strings.
KQCORE_API void _AddEnvironmentGlobalOptions(const char** plain, unsigned plainCount, const char** pinning,
                                             unsigned pinningCount);
KQCORE_API void _LogEnvironmentGlobalOptions(const char** table, unsigned count);
KQCORE_API void _AddEnvironmentPoolOptions(const KQPool* pool, const char** plain, unsigned plainCount,
                                           const char** pinning, unsigned pinningCount);
KQCORE_API void _LogEnvironmentPoolOptions(const KQPool* pool, const char** table, unsigned count);

// Registers the application's name (KQParameterException "Application name
// string is NULL" / "Application name string is invalid" for a null or
// empty one) and, when one is given, its version. A failure is traced,
// becomes the thread's last error and is thrown on; success leaves the last
// error as it was.
KQCORE_API void __KQPool_RegisterApplication(const char* name, const char* version);
// The same for texts in Latin-1; success clears the last error.
KQCORE_API void _KQPool_RegisterApplication(const char* name, const char* version);

#endif
