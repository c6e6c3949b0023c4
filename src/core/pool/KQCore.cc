/*
 * Holds the process-wide settings of the core and checks each one before handing it on. Most
 * setters refuse a value outside its range with a logged KQOutOfBoundsException, then forward it
 * to ClusterCloud, the ConnectionManager singleton, the read or write blob transactions, KQStreams
 * or KQUtils. The remaining settings live in this class's own atomics, so reading and writing them
 * needs no lock. Application name and version share sAppRegLock. cleanUp removes the connection
 * manager and transaction factory singletons.
 */
#include "KQCore.h"

#include "ClusterCloud.h"
#include "ConnectionManager.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQUtils.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"
#include "ZADReadBlobTransaction.h"
#include "ZADWriteBlobTransaction.h"
#include "kqos.h"

// Defaults: reading invalid XML is allowed and connection pooling is on. Test mode, the XAM flag,
// original tag blob writes and cached input start off.
std::atomic<unsigned char> KQCore::sAllowReadOfInvalidXML{1};
std::atomic<unsigned char> KQCore::sUseConnectionPooling{1};
std::atomic<unsigned char> KQCore::sTestModeEnabled{0};
std::atomic<unsigned char> KQCore::sUsingXAM{0};
std::atomic<unsigned char> KQCore::sOrigTagBlobWrite{0};
std::atomic<unsigned char> KQCore::sCachedInputIsEnabled{0};
// The UDP settings start at their kDefault constants and accept any value from 0 upward.
std::atomic<int> KQCore::UDPTimeoutInMilliseconds{KQCore::kDefaultUDPTimeoutInMilliseconds};
std::atomic<int> KQCore::UDPRetries{KQCore::kDefaultUDPRetries};
std::atomic<int> KQCore::UDPRetryTimeoutInMilliseconds{KQCore::kDefaultUDPRetryTimeoutInMilliseconds};
KQStringBuffer KQCore::sApplicationName;
KQStringBuffer KQCore::sApplicationVersion;
KQMutex KQCore::sAppRegLock;

namespace {

// What GetComponentVersion reports for kComponentUnversioned.
const char kUnversioned[] = "---";
const char kTestModeLine[] = "**** TEST MODE ENABLED : Not for commerical use! ****";

// Raises the refusal of value: message null leaves the code's standard text,
// setter null adds no trace line ("<setter>(<value>)" otherwise).
[[noreturn]] void refuse(int value, const char* message, const char* setter, const char* file, long line) {
  // KQThrowLogged records the file and line it is given. When called through checkRange, these are
  // checkRange's own, not the setter's.
  KQOutOfBoundsException failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  if (setter != nullptr) {
    failure.addTrace("%s(%s)", setter, KQStringConversion::toString(value));
  }
  KQThrowLogged(failure, file, line);
}

// Refuses a value outside low..high.
void checkRange(int value, int low, int high, const char* message, const char* setter) {
  // Both bounds are inclusive. Example: SetRetryCount(-1) is below 0 and raises "retrycount out of
  // bounds" with the trace "KQCore.SetRetryCount(-1)".
  if (value < low || value > high) {
    refuse(value, message, setter, __FILE__, __LINE__);
  }
}

void checkStrategy(int strategy) {
  // Every multicluster strategy setter shares this range and message and adds no setter trace
  // line.
  checkRange(strategy, 0, KQCore::kMaxMulticlusterStrategy, "invalid multicluster strategy", nullptr);
}

void checkClusters(int clusters) {
  // As checkStrategy, for the multicluster cluster indicators.
  checkRange(clusters, 0, KQCore::kMaxMulticlusterClusters, "invalid multicluster cluster indicator", nullptr);
}

}  // namespace

int KQCore::GetRetryCount() { return ClusterCloud::GetNumberOfRetries(); }

void KQCore::SetRetryCount(int count) {
  // 0 is accepted; ClusterCloud keeps the count, and GetRetryCount reads it back from there.
  checkRange(count, 0, kMaxRetryCount, "retrycount out of bounds", "KQCore.SetRetryCount");
  ClusterCloud::SetNumberOfRetries(count);
}

int KQCore::GetRetrySleep() { return ClusterCloud::GetRetryInterval(); }

// Milliseconds from 0 to kMaxRetrySleep inclusive, kept by ClusterCloud.
void KQCore::SetRetrySleep(int milliseconds) {
  checkRange(milliseconds, 0, kMaxRetrySleep, "retrysleep out of bounds", "KQCore.SetRetrySleep");
  ClusterCloud::SetRetryInterval(milliseconds);
}

int KQCore::GetMaxConnections() { return ConnectionManager::GetInstance()->getMaxConnections(); }

void KQCore::SetMaxConnections(int limit) {
  // Stored in the ConnectionManager singleton that is current at the call, not in this class.
  checkRange(limit, 0, kMaxConnectionsLimit, "maxconnections out of bounds", "KQCore.SetMaxConnections");
  ConnectionManager::GetInstance()->setMaxConnections(limit);
}

int KQCore::GetClusterNonAvailTime() { return ClusterCloud::GetClusterNonAvailTime(); }

void KQCore::SetClusterNonAvailTime(int seconds) {
  checkRange(seconds, 0, kMaxClusterNonAvailTime, "inSleepSecs out of bounds", "KQCore.SetClusterNonAvailTime");
  ClusterCloud::SetClusterNonAvailTime(seconds);
}

int KQCore::GetNodeSelection() { return ClusterCloud::GetNodeSelection(); }

void KQCore::SetNodeSelection(int selection) {
  // Selections 0 to kMaxNodeSelection are accepted; what each one means is up to ClusterCloud.
  checkRange(selection, 0, kMaxNodeSelection, "wrong node selection", "KQCore.setNodeSelection");
  ClusterCloud::SetNodeSelection(selection);
}

int KQCore::GetWritePacketSize() { return ZADWriteBlobTransaction::sWritePacketSize.load(); }

// The lower bound is kMinWritePacketSize rather than 0. The value goes into
// ZADWriteBlobTransaction's atomic, which GetWritePacketSize reads directly.
void KQCore::SetWritePacketSize(int bytes) {
  checkRange(bytes, kMinWritePacketSize, kMaxWritePacketSize, "write packet size out of bounds",
             "KQCore.SetWritePacketSize");
  ZADWriteBlobTransaction::sWritePacketSize.store(bytes);
}

int KQCore::GetProbeTimeLimit() { return ClusterCloud::GetProbeTimeLimit(); }

void KQCore::SetProbeTimeLimit(int seconds) {
  // Also bounded below by a constant of its own, kMinProbeTimeLimit.
  checkRange(seconds, kMinProbeTimeLimit, kMaxProbeTimeLimit, "probe limit out of bounds", "KQCore.SetProbeTimeLimit");
  ClusterCloud::SetProbeTimeLimit(seconds);
}

int KQCore::GetAttribLimit() { return ClusterCloud::GetAttribLimit(); }

void KQCore::SetAttribLimit(int bytes) {
  checkRange(bytes, 0, kMaxAttribLimit, "Attribute Limit must be between 0 and 1048576", "KQCore::SetAttribLimit");
  ClusterCloud::SetAttribLimit(bytes);
}

int KQCore::GetEmbeddedDataThreshold() { return ClusterCloud::GetEmbeddedDataThreshold(); }

// A later change of the attribute limit is not compared with the threshold:
// what is embedded is capped by the smaller of the two.
void KQCore::SetEmbeddedDataThreshold(int bytes) {
  const char* setter = "KQCore.SetEmbeddedDataThreshold";
  // The limit is read once, and the two checks raise different messages. Example: with a limit of
  // 1024, a value of 2048 fails the first check, whose message names 1024. A value of -5 passes
  // that check but fails checkRange's lower bound of 0.
  int limit = GetAttribLimit();
  if (bytes > limit) {
    KQOutOfBoundsException failure(0);
    failure.SetMessage("Cannot set threshold greater than attribute size limit of %s bytes.",
                       KQStringConversion::toString(limit));
    failure.addTrace("%s(%s)", setter, KQStringConversion::toString(bytes));
    KQ_THROW_LOGGED(failure);
  }
  checkRange(bytes, 0, limit, "Cannot set threshold less than attribute size of 0 bytes.", setter);
  ClusterCloud::SetEmbeddedDataThreshold(bytes);
}

int KQCore::GetOpenStrategy() { return ClusterCloud::GetOpenStrategy(); }

void KQCore::SetOpenStrategy(int strategy) {
  // Strategies 0 to kMaxOpenStrategy are accepted; anything else raises "open strategy does not
  // exist".
  checkRange(strategy, 0, kMaxOpenStrategy, "open strategy does not exist", "KQCore.SetOpenStrategy");
  ClusterCloud::SetOpenStrategy(strategy);
}

int KQCore::GetMulticlusterReadStrategy() { return ClusterCloud::GetMulticlusterReadStrategy(); }

void KQCore::SetMulticlusterReadStrategy(int strategy) {
  checkStrategy(strategy);
  ClusterCloud::SetMulticlusterReadStrategy(strategy);
}

int KQCore::GetMulticlusterWriteStrategy() { return ClusterCloud::GetMulticlusterWriteStrategy(); }

void KQCore::SetMulticlusterWriteStrategy(int strategy) {
  checkStrategy(strategy);
  ClusterCloud::SetMulticlusterWriteStrategy(strategy);
}

int KQCore::GetMulticlusterDeleteStrategy() { return ClusterCloud::GetMulticlusterDeleteStrategy(); }

void KQCore::SetMulticlusterDeleteStrategy(int strategy) {
  checkStrategy(strategy);
  ClusterCloud::SetMulticlusterDeleteStrategy(strategy);
}

int KQCore::GetMulticlusterExistsStrategy() { return ClusterCloud::GetMulticlusterExistsStrategy(); }

void KQCore::SetMulticlusterExistsStrategy(int strategy) {
  checkStrategy(strategy);
  ClusterCloud::SetMulticlusterExistsStrategy(strategy);
}

int KQCore::GetMulticlusterQueryStrategy() { return ClusterCloud::GetMulticlusterQueryStrategy(); }

void KQCore::SetMulticlusterQueryStrategy(int strategy) {
  checkStrategy(strategy);
  ClusterCloud::SetMulticlusterQueryStrategy(strategy);
}

int KQCore::GetMulticlusterReadClusters() { return ClusterCloud::GetMulticlusterReadClusters(); }

void KQCore::SetMulticlusterReadClusters(int clusters) {
  checkClusters(clusters);
  ClusterCloud::SetMulticlusterReadClusters(clusters);
}

int KQCore::GetMulticlusterWriteClusters() { return ClusterCloud::GetMulticlusterWriteClusters(); }

void KQCore::SetMulticlusterWriteClusters(int clusters) {
  checkClusters(clusters);
  ClusterCloud::SetMulticlusterWriteClusters(clusters);
}

int KQCore::GetMulticlusterDeleteClusters() { return ClusterCloud::GetMulticlusterDeleteClusters(); }

void KQCore::SetMulticlusterDeleteClusters(int clusters) {
  checkClusters(clusters);
  ClusterCloud::SetMulticlusterDeleteClusters(clusters);
}

int KQCore::GetMulticlusterExistsClusters() { return ClusterCloud::GetMulticlusterExistsClusters(); }

void KQCore::SetMulticlusterExistsClusters(int clusters) {
  checkClusters(clusters);
  ClusterCloud::SetMulticlusterExistsClusters(clusters);
}

int KQCore::GetMulticlusterQueryClusters() { return ClusterCloud::GetMulticlusterQueryClusters(); }

void KQCore::SetMulticlusterQueryClusters(int clusters) {
  checkClusters(clusters);
  ClusterCloud::SetMulticlusterQueryClusters(clusters);
}

int KQCore::GetUDPTimeoutInMilliseconds() { return UDPTimeoutInMilliseconds.load(); }

void KQCore::SetUDPTimeoutInMilliseconds(int milliseconds) {
  // No upper bound: 0 and any positive value are stored as given.
  if (milliseconds < 0) {
    refuse(milliseconds, "Cannot set timeout less than 0 milliseconds.", "KQCore.SetUDPTimeoutInMilliseconds", __FILE__,
           __LINE__);
  }
  UDPTimeoutInMilliseconds.store(milliseconds);
}

int KQCore::GetUDPRetries() { return UDPRetries.load(); }

void KQCore::SetUDPRetries(int retries) {
  if (retries < 0) {
    refuse(retries, "Cannot set retries less than 0.", "KQCore.SetUDPRetries", __FILE__, __LINE__);
  }
  UDPRetries.store(retries);
}

int KQCore::GetUDPRetryTimeoutInMilliseconds() { return UDPRetryTimeoutInMilliseconds.load(); }

void KQCore::SetUDPRetryTimeoutInMilliseconds(int milliseconds) {
  if (milliseconds < 0) {
    refuse(milliseconds, "Cannot set timeout less than 0 milliseconds.", "KQCore.UDPRetryTimeoutInMilliseconds",
           __FILE__, __LINE__);
  }
  UDPRetryTimeoutInMilliseconds.store(milliseconds);
}

int KQCore::GetStreamingMode() { return ZADWriteBlobTransaction::sClientCalcModeDisabled.load(); }

void KQCore::SetStreamingMode(int mode) {
  // Any value in 0..kMaxModeSwitch is accepted, but only 1 is passed on as 1; every other accepted
  // value becomes 0. A null message leaves the exception's own text.
  checkRange(mode, 0, kMaxModeSwitch, nullptr, "KQCore.SetStreamingMode");
  ZADWriteBlobTransaction::SetStreamingMode(mode == 1 ? 1 : 0);
}

int KQCore::GetReadingCalcMode() { return ZADReadBlobTransaction::sReadingCalcMode.load(); }

void KQCore::SetReadingCalcMode(int mode) {
  // The same mapping as SetStreamingMode, for reads.
  checkRange(mode, 0, kMaxModeSwitch, nullptr, "KQCore.SetReadingCalcMode");
  ZADReadBlobTransaction::SetReadingCalcMode(mode == 1 ? 1 : 0);
}

unsigned char KQCore::isOrigTagBlobWrite() { return sOrigTagBlobWrite.load(); }

// Any non-zero value is stored as 1.
void KQCore::SetOrigTagBlobWrite(int on) { sOrigTagBlobWrite.store(on != 0 ? 1 : 0); }

unsigned char KQCore::GetCachedInputIsEnabled() { return sCachedInputIsEnabled.load(); }

// Stored as given, without mapping to 0 or 1, unlike SetOrigTagBlobWrite.
void KQCore::SetCachedInputIsEnabled(unsigned char enabled) { sCachedInputIsEnabled.store(enabled); }

unsigned char KQCore::getConnectionPoolingValue() { return sUseConnectionPooling.load(); }

void KQCore::setConnectionPooling(unsigned char pooling) { sUseConnectionPooling.store(pooling); }

unsigned char KQCore::isReadOfInvalidXMLAllowed() { return sAllowReadOfInvalidXML.load(); }

void KQCore::SetAllowReadOfInvalidXML(int allow) {
  // The flag, mapped to 0 or 1, is kept here and also handed to KQUtils.
  unsigned char allowed = allow != 0 ? 1 : 0;
  sAllowReadOfInvalidXML.store(allowed);
  KQUtils::SetAllowReadOfInvalidXML(allowed);
}

unsigned char KQCore::GetStreamStrictMode() { return KQStreams::getStreamStrictMode(); }

void KQCore::SetStreamStrictMode(unsigned char strict) { KQStreams::setStreamStrictMode(strict); }

unsigned char KQCore::allowFileTruncation() { return KQStreams::allowFileTruncation(); }

void KQCore::setAllowFileTruncation(unsigned char allow) { KQStreams::setAllowFileTruncation(allow); }

// The socket options are passed to KQUtils without range checks.
int KQCore::GetSocketOptionTCPNoDelay() { return KQUtils::GetSocketOptionTCPNoDelay(); }

void KQCore::SetSocketOptionTCPNoDelay(int value) { KQUtils::SetSocketOptionTCPNoDelay(value); }

int KQCore::GetSocketOptionDebugMode() { return KQUtils::GetSocketOptionDebugMode(); }

void KQCore::SetSocketOptionDebugMode(int value) { KQUtils::SetSocketOptionDebugMode(value); }

int KQCore::GetSocketOptionReceiveBufferSize() { return KQUtils::GetSocketOptionReceiveBufferSize(); }

void KQCore::SetSocketOptionReceiveBufferSize(int value) { KQUtils::SetSocketOptionReceiveBufferSize(value); }

int KQCore::GetSocketOptionSendBufferSize() { return KQUtils::GetSocketOptionSendBufferSize(); }

void KQCore::SetSocketOptionSendBufferSize(int value) { KQUtils::SetSocketOptionSendBufferSize(value); }

int KQCore::GetSocketOptionTCPMaxRT() { return KQUtils::GetSocketOptionTCPMaxRT(); }

void KQCore::SetSocketOptionTCPMaxRT(int value) { KQUtils::SetSocketOptionTCPMaxRT(value); }

int KQCore::GetSocketOptionTCPMaxSegSize() { return KQUtils::GetSocketOptionTCPMaxSegSize(); }

void KQCore::SetSocketOptionTCPMaxSegSize(int value) { KQUtils::SetSocketOptionTCPMaxSegSize(value); }

unsigned char KQCore::isTestModeEnabled() { return sTestModeEnabled.load(); }

void KQCore::setTestMode(unsigned char mode) {
  sTestModeEnabled.store(mode);
  // The warning is logged only when debug logging is on at the moment test mode is switched on.
  // Switching test mode off logs nothing.
  if (mode != 0 && KQLogging::isDebugLogging()) {
    KQLogging::Log(KQLogging::LEVEL_NONE, KQLogging::ALL, "%s", kTestModeLine);
  }
}

unsigned char KQCore::isUsingXAM() { return sUsingXAM.load(); }

void KQCore::setUsingXAM(unsigned char xam) { sUsingXAM.store(xam); }

void KQCore::SetApplicationName(const char* name) {
  // A null name is ignored and the current one stays.
  if (name != nullptr) {
    StCriticalSection guard(&sAppRegLock);
    sApplicationName.strcpy(name);
  }
}

void KQCore::SetApplicationVersion(const char* version) {
  if (version != nullptr) {
    StCriticalSection guard(&sAppRegLock);
    sApplicationVersion.strcpy(version);
  }
}

void KQCore::GetApplicationName(KQBasicStringBuffer& out) {
  StCriticalSection guard(&sAppRegLock);
  // An empty name is filled from kq_GetAppName when that call returns non-zero. Once stored it is
  // kept, so later calls return it without asking again. A lookup that returns zero hands out the
  // empty name and is tried again on the next call.
  if (sApplicationName.isEmpty()) {
    char program[kAppNameSize];
    if (kq_GetAppName(program, sizeof program) != 0) {
      sApplicationName.strcpy(program);
    }
  }
  out.strcpy(sApplicationName);
}

void KQCore::GetApplicationVersion(KQBasicStringBuffer& out) {
  StCriticalSection guard(&sAppRegLock);
  // Unlike the name, an unset version is handed out empty; nothing fills it in.
  out.strcpy(sApplicationVersion);
}

// The first argument is not used. When out is not null, it receives kSDKVersion cut to
// kVersionDLLSize bytes by kq_snprintf.
void KQCore::GetVersionDLL(const char*, char* out) {
  if (out != nullptr) {
    kq_snprintf(out, kVersionDLLSize, "%s", kSDKVersion);
  }
}

void KQCore::GetComponentVersion(int component, KQBasicStringBuffer& out) {
  // Only the two known components are answered. Any other raises KQParameterException "Unknown
  // component", with the component number in the trace.
  if (component == kComponentAPILibrary) {
    char version[kComponentVersionSize];
    GetVersionDLL(nullptr, version);
    out.strcpy(version);
  } else if (component == kComponentUnversioned) {
    out.strcpy(kUnversioned);
  } else {
    KQParameterException failure(0);
    failure.SetMessage("Unknown component");
    failure.addTrace("KQCore.GetComponentVersion(%s)", KQStringConversion::toString(component));
    KQ_THROW_LOGGED(failure);
  }
}

void KQCore::cleanUp() {
  // The connection manager goes first and the transaction factory second. Each step's exception is
  // dropped, so the factory is removed even when removing the manager raises.
  try {
    ConnectionManager::SetInstance(nullptr);
  } catch (...) {
    // Clean-up goes on whatever a departing manager raises.
  }
  try {
    TransactionFactory::SetInstance(nullptr);
  } catch (...) {
    // As above.
  }
}
