/*
 * KQCore: the single place through which the core library's process-wide
 * settings are read and changed. Each setter checks its bounds and stores the
 * value where the consuming component reads it (the cluster cloud, the
 * connection manager, the blob write and read transactions, the utilities
 * and streams libraries) or in KQCore itself. It also holds the registered
 * application name and version, the test mode, whether the pool built last
 * is for XAM use, the component versions and the clean-up step that drops
 * the shared singletons. Static members only; never instantiated.
 *
 * A refused value raises KQOutOfBoundsException (unless said otherwise) with
 * the setter's message and one trace line naming the setter and the value,
 * logged where it is raised; nothing is stored then. Getters never fail.
 *
 * Thread-safety: thread-safe. The settings are atomic words; the application
 * name and version are guarded by sAppRegLock.
 */
#ifndef KQCORE_H
#define KQCORE_H

#include <atomic>

#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"

class KQCORE_API KQCore {
public:
  // The SDK version reported to callers, written into clips and sent at
  // application registration.
  static constexpr const char* kSDKVersion = "4.0.710";
  // Bytes GetVersionDLL writes at most (the version and its terminator).
  static constexpr int kVersionDLLSize = 8;
  // Component numbers of GetComponentVersion.
  static constexpr int kComponentAPILibrary = 1;
  static constexpr int kComponentUnversioned = 3;

  // Bounds of the settings.
  static constexpr int kMaxRetryCount = 99;
  static constexpr int kMaxRetrySleep = 100000;
  static constexpr int kMaxConnectionsLimit = 999;
  static constexpr int kMaxClusterNonAvailTime = 36000;
  static constexpr int kMaxNodeSelection = 1;
  static constexpr int kMinWritePacketSize = 1024;
  static constexpr int kMaxWritePacketSize = 1048576;
  static constexpr int kMinProbeTimeLimit = 3;
  static constexpr int kMaxProbeTimeLimit = 60;
  static constexpr int kMaxAttribLimit = 1048576;
  static constexpr int kMaxOpenStrategy = 1;
  static constexpr int kMaxMulticlusterStrategy = 2;
  static constexpr int kMaxMulticlusterClusters = 3;
  static constexpr int kMaxModeSwitch = 1;

  // Initial values of KQCore's own settings.
  static constexpr int kDefaultUDPTimeoutInMilliseconds = 1000;
  static constexpr int kDefaultUDPRetries = 1;
  static constexpr int kDefaultUDPRetryTimeoutInMilliseconds = 4000;

  // Retries of the cloud's retry loop, 0..99.
  static int GetRetryCount();
  static void SetRetryCount(int count);
  // Milliseconds between retries, 0..100000 (the growing default sleep
  // cannot be set back).
  static int GetRetrySleep();
  static void SetRetrySleep(int milliseconds);
  // Open-socket limit of the connection manager, 0..999; both create the
  // manager when there is none.
  static int GetMaxConnections();
  static void SetMaxConnections(int limit);
  // Seconds, 0..36000.
  static int GetClusterNonAvailTime();
  static void SetClusterNonAvailTime(int seconds);
  // 0 least loaded, 1 first eligible.
  static int GetNodeSelection();
  static void SetNodeSelection(int selection);
  // Bytes of one export data packet, 1024..1048576.
  static int GetWritePacketSize();
  static void SetWritePacketSize(int bytes);
  // Seconds, 3..60.
  static int GetProbeTimeLimit();
  static void SetProbeTimeLimit(int seconds);
  // Bytes, 0..1048576.
  static int GetAttribLimit();
  static void SetAttribLimit(int bytes);
  // Bytes, 0..the attribute limit at the time of the call.
  static int GetEmbeddedDataThreshold();
  static void SetEmbeddedDataThreshold(int bytes);
  // 0 normal, 1 lazy.
  static int GetOpenStrategy();
  static void SetOpenStrategy(int strategy);

  // Strategies 0..2 and cluster indicators 0..3; the cloud refuses the
  // failover strategy (1) for writes and deletes without a message. Refusals
  // here carry no trace line.
  static int GetMulticlusterReadStrategy();
  static void SetMulticlusterReadStrategy(int strategy);
  static int GetMulticlusterWriteStrategy();
  static void SetMulticlusterWriteStrategy(int strategy);
  static int GetMulticlusterDeleteStrategy();
  static void SetMulticlusterDeleteStrategy(int strategy);
  static int GetMulticlusterExistsStrategy();
  static void SetMulticlusterExistsStrategy(int strategy);
  static int GetMulticlusterQueryStrategy();
  static void SetMulticlusterQueryStrategy(int strategy);
  static int GetMulticlusterReadClusters();
  static void SetMulticlusterReadClusters(int clusters);
  static int GetMulticlusterWriteClusters();
  static void SetMulticlusterWriteClusters(int clusters);
  static int GetMulticlusterDeleteClusters();
  static void SetMulticlusterDeleteClusters(int clusters);
  static int GetMulticlusterExistsClusters();
  static void SetMulticlusterExistsClusters(int clusters);
  static int GetMulticlusterQueryClusters();
  static void SetMulticlusterQueryClusters(int clusters);

  // UDP probe timings, each 0 or more (milliseconds, count).
  static int GetUDPTimeoutInMilliseconds();
  static void SetUDPTimeoutInMilliseconds(int milliseconds);
  static int GetUDPRetries();
  static void SetUDPRetries(int retries);
  static int GetUDPRetryTimeoutInMilliseconds();
  static void SetUDPRetryTimeoutInMilliseconds(int milliseconds);

  // 1: the cluster computes the content address of writes (client streaming
  // off); 0 or 1, refused without a message otherwise.
  static int GetStreamingMode();
  static void SetStreamingMode(int mode);
  // 1: the cluster computes the content address of reads; 0 or 1.
  static int GetReadingCalcMode();
  static void SetReadingCalcMode(int mode);

  // Switches that take any value (non-zero is on where the type is int).
  static unsigned char isOrigTagBlobWrite();
  static void SetOrigTagBlobWrite(int on);
  static unsigned char GetCachedInputIsEnabled();
  static void SetCachedInputIsEnabled(unsigned char enabled);
  static unsigned char getConnectionPoolingValue();
  static void setConnectionPooling(unsigned char pooling);
  // Also sets the utilities library's switch.
  static unsigned char isReadOfInvalidXMLAllowed();
  static void SetAllowReadOfInvalidXML(int allow);
  // Held by the streams library.
  static unsigned char GetStreamStrictMode();
  static void SetStreamStrictMode(unsigned char strict);
  static unsigned char allowFileTruncation();
  static void setAllowFileTruncation(unsigned char allow);

  // Held by the utilities library; its range errors pass through.
  static int GetSocketOptionTCPNoDelay();
  static void SetSocketOptionTCPNoDelay(int value);
  static int GetSocketOptionDebugMode();
  static void SetSocketOptionDebugMode(int value);
  static int GetSocketOptionReceiveBufferSize();
  static void SetSocketOptionReceiveBufferSize(int value);
  static int GetSocketOptionSendBufferSize();
  static void SetSocketOptionSendBufferSize(int value);
  static int GetSocketOptionTCPMaxRT();
  static void SetSocketOptionTCPMaxRT(int value);
  static int GetSocketOptionTCPMaxSegSize();
  static void SetSocketOptionTCPMaxSegSize(int value);

  // Test mode counts as on for clip writes only while it is exactly 1.
  static unsigned char isTestModeEnabled();
  static void setTestMode(unsigned char mode);

  // Whether the pool built last is for XAM use: every pool construction
  // sets it from its own XAM flag.
  static unsigned char isUsingXAM();
  static void setUsingXAM(unsigned char xam);

  // A null text does nothing.
  static void SetApplicationName(const char* name);
  static void SetApplicationVersion(const char* version);
  // The registered name; while none is registered, the running program's
  // name, which then stays the registered name.
  static void GetApplicationName(KQBasicStringBuffer& out);
  static void GetApplicationVersion(KQBasicStringBuffer& out);

  // Writes the SDK version into out, which must hold kVersionDLLSize bytes;
  // at most that many are written (null writes nothing). The library name is
  // not looked at.
  static void GetVersionDLL(const char* library, char* out);
  // kComponentAPILibrary gives the SDK version, kComponentUnversioned "---";
  // any other number raises KQParameterException "Unknown component".
  static void GetComponentVersion(int component, KQBasicStringBuffer& out);

  // Drops the connection manager with its connections and then the
  // transaction factory; both are made afresh on their next use. Never fails.
  static void cleanUp();

  KQCore() = delete;

private:
  // Bytes of the program-name buffer.
  static constexpr int kAppNameSize = 256;
  // Bytes of the buffer GetComponentVersion reads the version into.
  static constexpr int kComponentVersionSize = 256;

  static std::atomic<unsigned char> sAllowReadOfInvalidXML;
  static std::atomic<unsigned char> sUseConnectionPooling;
  static std::atomic<unsigned char> sTestModeEnabled;
  static std::atomic<unsigned char> sUsingXAM;
  static std::atomic<unsigned char> sOrigTagBlobWrite;
  static std::atomic<unsigned char> sCachedInputIsEnabled;
  static std::atomic<int> UDPTimeoutInMilliseconds;
  static std::atomic<int> UDPRetries;
  static std::atomic<int> UDPRetryTimeoutInMilliseconds;
  static KQStringBuffer sApplicationName;
  static KQStringBuffer sApplicationVersion;
  static KQMutex sAppRegLock;
};

#endif
