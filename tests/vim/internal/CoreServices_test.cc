// What the VIM reaches of the core directly: every flat function and every
// class member it calls, and the fields it reads or sets. Each address below
// becomes a reference the linker must resolve against libKQCore (and the
// streams, XML and utilities libraries), so a name that is no longer exported
// or no longer public fails the build of this program; the types the VIM
// relies on are pinned beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipIDAPI.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQMonitorAPI.h"
#include "KQObjectGuid.h"
#include "KQOptionAPI.h"
#include "KQPool.h"
#include "KQPoolAPI.h"
#include "KQQueryAPI.h"
#include "KQRetentionClassAPI.h"
#include "KQStreamAPI.h"
#include "KQStreamInfo.h"
#include "KQStreams.h"
#include "KQTag.h"
#include "KQTagAttributeAPI.h"
#include "KQTimeAPI.h"
#include "KQTransactionContext.h"
#include "KQXMLTag.h"
#include "QueryExpression.h"

namespace {

// Ties one checked name to its result. The name is the string literal made by the macro, so the
// entry owns no memory. The flag is fixed when the entry is built and is only read afterwards by
// coreServicesUnresolved.
struct CoreServiceEntry {
  const char* name;
  bool resolved;
};

// True when the pointer (to a function, member function or data member) is
// not all zero bytes. The empty asm makes the bytes escape, so the compiler
// cannot fold the answer and must emit the reference.
template <typename Pointer>
bool coreServiceResolved(Pointer pointer) {
  // Sized by the pointer type itself, so a member function pointer, which can be wider than an
  // ordinary pointer, is checked over its whole representation.
  unsigned char bytes[sizeof(Pointer)];
  // Copying the raw representation lets one byte test serve function, member function and data
  // member pointers alike, without any pointer conversion.
  std::memcpy(bytes, &pointer, sizeof(Pointer));
  // The "r"(bytes) input hands the array's address to the asm, and the "memory" clobber says the
  // asm may read through it, so the memcpy above cannot be dropped and the bytes really come from
  // the address taken.
  asm volatile("" : : "r"(bytes) : "memory");
  // Stops at the first non-zero byte; one is enough to count the pointer as resolved.
  for (unsigned char byte : bytes) {
    if (byte != 0) return true;
  }
  // Every byte was zero, so the entry is recorded as unresolved and its name appears in the test's
  // failure output.
  return false;
}

// The # operator turns the argument into its text exactly as written, so
// KQ_CORE_SERVICE(KQPool::Open) yields the name "KQPool::Open" and checks &KQPool::Open. A bare
// &name only compiles when the name has a single target, which is why overloaded names use the
// next macro.
#define KQ_CORE_SERVICE(name) \
  CoreServiceEntry { #name, coreServiceResolved(&name) }
// The static_cast picks one overload out of the set by its full signature. Each overload checked
// this way becomes its own entry, but all of them carry the same printed name.
#define KQ_CORE_SERVICE_AS(name, type) \
  CoreServiceEntry { #name, coreServiceResolved(static_cast<type>(&name)) }

// Builds a fresh list on each call, evaluating every check while the initializer list is
// constructed, in the order the headers are listed. The four entries at the end name overloaded
// functions, and each signature is pinned separately.
std::vector<CoreServiceEntry> coreServiceFunctions() {
  return {
      // KQClipIDAPI.h
      KQ_CORE_SERVICE(_KQClipID_GetCanonicalFormat),
      KQ_CORE_SERVICE(_KQClipID_GetStringFormat),
      KQ_CORE_SERVICE(valid_content_address),
      // KQClipMetadataAPI.h
      KQ_CORE_SERVICE(_KQClip_DeleteMutableAttribute),
      KQ_CORE_SERVICE(_KQClip_EnableEBRWithClass),
      KQ_CORE_SERVICE(_KQClip_EnableEBRWithPeriod),
      KQ_CORE_SERVICE(_KQClip_GetCreationDate),
      KQ_CORE_SERVICE(_KQClip_GetDescriptionAttribute),
      KQ_CORE_SERVICE(_KQClip_GetDescriptionAttributeIndex),
      KQ_CORE_SERVICE(_KQClip_GetEBRClassName),
      KQ_CORE_SERVICE(_KQClip_GetEBREventTime),
      KQ_CORE_SERVICE(_KQClip_GetEBRPeriod),
      KQ_CORE_SERVICE(_KQClip_GetMutableAttribute),
      KQ_CORE_SERVICE(_KQClip_GetName),
      KQ_CORE_SERVICE(_KQClip_GetNumDescriptionAttributes),
      KQ_CORE_SERVICE(_KQClip_GetRetentionClassName),
      KQ_CORE_SERVICE(_KQClip_GetRetentionHold),
      KQ_CORE_SERVICE(_KQClip_GetRetentionPeriod),
      KQ_CORE_SERVICE(_KQClip_IsEBREnabled),
      KQ_CORE_SERVICE(_KQClip_RemoveDescriptionAttribute),
      KQ_CORE_SERVICE(_KQClip_RemoveRetentionClass),
      KQ_CORE_SERVICE(_KQClip_SetDescriptionAttribute),
      KQ_CORE_SERVICE(_KQClip_SetMutableAttribute),
      KQ_CORE_SERVICE(_KQClip_SetName),
      KQ_CORE_SERVICE(_KQClip_SetRetentionClass),
      KQ_CORE_SERVICE(_KQClip_SetRetentionHold),
      KQ_CORE_SERVICE(_KQClip_SetRetentionPeriod),
      KQ_CORE_SERVICE(_KQClip_TriggerEBREvent),
      KQ_CORE_SERVICE(_KQClip_TriggerEBREventWithClass),
      KQ_CORE_SERVICE(_KQClip_TriggerEBREventWithPeriod),
      KQ_CORE_SERVICE(_KQClip_UpdateRetentionClass),
      KQ_CORE_SERVICE(_KQClip_ValidateRetentionClass),
      // KQClipTagAPI.h
      KQ_CORE_SERVICE(_KQClip_Close),
      KQ_CORE_SERVICE(_KQClip_Create),
      KQ_CORE_SERVICE(_KQClip_Delete),
      KQ_CORE_SERVICE(_KQClip_Exists),
      KQ_CORE_SERVICE(_KQClip_FetchNext),
      KQ_CORE_SERVICE(_KQClip_GetClipID),
      KQ_CORE_SERVICE(_KQClip_GetNumBlobs),
      KQ_CORE_SERVICE(_KQClip_GetNumTags),
      KQ_CORE_SERVICE(_KQClip_GetPoolRef),
      KQ_CORE_SERVICE(_KQClip_GetTopTag),
      KQ_CORE_SERVICE(_KQClip_GetTotalSize),
      KQ_CORE_SERVICE(_KQClip_IsModified),
      KQ_CORE_SERVICE(_KQClip_Migrate),
      KQ_CORE_SERVICE(_KQClip_Open),
      KQ_CORE_SERVICE(_KQClip_Purge),
      KQ_CORE_SERVICE(_KQClip_RawOpen),
      KQ_CORE_SERVICE(_KQClip_RawRead),
      KQ_CORE_SERVICE(_KQTag_BlobExists),
      KQ_CORE_SERVICE(_KQTag_BlobPurge),
      KQ_CORE_SERVICE(_KQTag_BlobRead),
      KQ_CORE_SERVICE(_KQTag_BlobReadPartial),
      KQ_CORE_SERVICE(_KQTag_BlobWrite),
      KQ_CORE_SERVICE(_KQTag_BlobWritePartial),
      KQ_CORE_SERVICE(_KQTag_Close),
      KQ_CORE_SERVICE(_KQTag_Copy),
      KQ_CORE_SERVICE(_KQTag_Create),
      KQ_CORE_SERVICE(_KQTag_Delete),
      KQ_CORE_SERVICE(_KQTag_GetBlobSize),
      KQ_CORE_SERVICE(_KQTag_GetClipRef),
      KQ_CORE_SERVICE(_KQTag_GetFirstChild),
      KQ_CORE_SERVICE(_KQTag_GetParent),
      KQ_CORE_SERVICE(_KQTag_GetPrevSibling),
      KQ_CORE_SERVICE(_KQTag_GetSibling),
      KQ_CORE_SERVICE(_KQTag_Migrate),
      // KQMonitorAPI.h
      KQ_CORE_SERVICE(_KQEventCallback_Close),
      KQ_CORE_SERVICE(_KQEventCallback_RegisterForAllEvents),
      KQ_CORE_SERVICE(_KQMonitor_Close),
      KQ_CORE_SERVICE(_KQMonitor_GetAllStatistics),
      KQ_CORE_SERVICE(_KQMonitor_GetAllStatisticsStream),
      KQ_CORE_SERVICE(_KQMonitor_GetDiscovery),
      KQ_CORE_SERVICE(_KQMonitor_GetDiscoveryStream),
      KQ_CORE_SERVICE(_KQMonitor_Open),
      // KQOptionAPI.h
      KQ_CORE_SERVICE(AddEnvironmentGlobalOptions),
      KQ_CORE_SERVICE(AddEnvironmentPoolOptions),
      KQ_CORE_SERVICE(LogEnvironmentGlobalOptions),
      KQ_CORE_SERVICE(LogEnvironmentPoolOptions),
      KQ_CORE_SERVICE(_KQPool_GetGlobalOption),
      KQ_CORE_SERVICE(_KQPool_GetIntOption),
      KQ_CORE_SERVICE(_KQPool_InternalSetGlobalOption),
      KQ_CORE_SERVICE(_KQPool_InternalSetIntOption),
      KQ_CORE_SERVICE(_KQPool_SetGlobalOption),
      KQ_CORE_SERVICE(_KQPool_SetIntOption),
      KQ_CORE_SERVICE(__KQPool_RegisterApplication),
      // KQPoolAPI.h
      KQ_CORE_SERVICE(_KQPoolClip_GetIndexAttribute),
      KQ_CORE_SERVICE(_KQPoolClip_SetAttribute),
      KQ_CORE_SERVICE(_KQPool_Authenticate),
      KQ_CORE_SERVICE(_KQPool_Close),
      KQ_CORE_SERVICE(_KQPool_GetCapability),
      KQ_CORE_SERVICE(_KQPool_GetCapabilityHelper),
      KQ_CORE_SERVICE(_KQPool_GetClipID),
      KQ_CORE_SERVICE(_KQPool_GetClusterTime),
      KQ_CORE_SERVICE(_KQPool_GetComponentVersion),
      KQ_CORE_SERVICE(_KQPool_GetLastError),
      KQ_CORE_SERVICE(_KQPool_GetLastErrorInfo),
      KQ_CORE_SERVICE(_KQPool_SetClipID),
      KQ_CORE_SERVICE(_KQPool_SetLastError),
      // KQQueryAPI.h
      KQ_CORE_SERVICE(_KQPoolQuery_Close),
      KQ_CORE_SERVICE(_KQPoolQuery_FetchResult),
      KQ_CORE_SERVICE(_KQPoolQuery_GetPoolRef),
      KQ_CORE_SERVICE(_KQPoolQuery_Open),
      KQ_CORE_SERVICE(_KQQueryExpression_Close),
      KQ_CORE_SERVICE(_KQQueryExpression_Create),
      KQ_CORE_SERVICE(_KQQueryExpression_DeselectField),
      KQ_CORE_SERVICE(_KQQueryExpression_GetEndTime),
      KQ_CORE_SERVICE(_KQQueryExpression_GetStartTime),
      KQ_CORE_SERVICE(_KQQueryExpression_GetType),
      KQ_CORE_SERVICE(_KQQueryExpression_IsFieldSelected),
      KQ_CORE_SERVICE(_KQQueryExpression_SelectField),
      KQ_CORE_SERVICE(_KQQueryExpression_SetEndTime),
      KQ_CORE_SERVICE(_KQQueryExpression_SetStartTime),
      KQ_CORE_SERVICE(_KQQueryExpression_SetType),
      KQ_CORE_SERVICE(_KQQueryResult_Close),
      KQ_CORE_SERVICE(_KQQueryResult_GetClipID),
      KQ_CORE_SERVICE(_KQQueryResult_GetField),
      KQ_CORE_SERVICE(_KQQueryResult_GetResultCode),
      KQ_CORE_SERVICE(_KQQueryResult_GetTimestamp),
      KQ_CORE_SERVICE(_KQQueryResult_GetType),
      KQ_CORE_SERVICE(_KQQuery_Close),
      KQ_CORE_SERVICE(_KQQuery_FetchResult),
      KQ_CORE_SERVICE(_KQQuery_GetPoolRef),
      KQ_CORE_SERVICE(_KQQuery_Open),
      // KQRetentionClassAPI.h
      KQ_CORE_SERVICE(_KQPool_GetRetentionClassContext),
      KQ_CORE_SERVICE(_KQRetentionClassContext_Close),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetFirstClass),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetLastClass),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetNamedClass),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetNextClass),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetNumClasses),
      KQ_CORE_SERVICE(_KQRetentionClassContext_GetPreviousClass),
      KQ_CORE_SERVICE(_KQRetentionClass_Close),
      KQ_CORE_SERVICE(_KQRetentionClass_GetName),
      KQ_CORE_SERVICE(_KQRetentionClass_GetPeriod),
      // KQStreamAPI.h
      KQ_CORE_SERVICE(_KQLogState_Delete),
      KQ_CORE_SERVICE(_KQLogState_GetAppendMode),
      KQ_CORE_SERVICE(_KQLogState_GetDisableCallback),
      KQ_CORE_SERVICE(_KQLogState_GetLogFilter),
      KQ_CORE_SERVICE(_KQLogState_GetLogFormat),
      KQ_CORE_SERVICE(_KQLogState_GetLogLevel),
      KQ_CORE_SERVICE(_KQLogState_GetLogPath),
      KQ_CORE_SERVICE(_KQLogState_GetMaxLogSize),
      KQ_CORE_SERVICE(_KQLogState_GetMaxOverflows),
      KQ_CORE_SERVICE(_KQLogState_GetPollInterval),
      KQ_CORE_SERVICE(_KQLogState_Save),
      KQ_CORE_SERVICE(_KQLogState_SetAppendMode),
      KQ_CORE_SERVICE(_KQLogState_SetDisableCallback),
      KQ_CORE_SERVICE(_KQLogState_SetLogFilter),
      KQ_CORE_SERVICE(_KQLogState_SetLogFormat),
      KQ_CORE_SERVICE(_KQLogState_SetLogLevel),
      KQ_CORE_SERVICE(_KQLogState_SetLogPath),
      KQ_CORE_SERVICE(_KQLogState_SetMaxLogSize),
      KQ_CORE_SERVICE(_KQLogState_SetMaxOverflows),
      KQ_CORE_SERVICE(_KQLogState_SetPollInterval),
      KQ_CORE_SERVICE(_KQLogging_CreateLogState),
      KQ_CORE_SERVICE(_KQLogging_Log),
      KQ_CORE_SERVICE(_KQLogging_OpenLogState),
      KQ_CORE_SERVICE(_KQLogging_RegisterCallback),
      KQ_CORE_SERVICE(_KQLogging_Start),
      KQ_CORE_SERVICE(_KQLogging_Stop),
      KQ_CORE_SERVICE(_KQStream_Close),
      KQ_CORE_SERVICE(_KQStream_Complete),
      KQ_CORE_SERVICE(_KQStream_CreateBufferForInput),
      KQ_CORE_SERVICE(_KQStream_CreateBufferForOutput),
      KQ_CORE_SERVICE(_KQStream_CreateFileForInput),
      KQ_CORE_SERVICE(_KQStream_CreateFileForOutput),
      KQ_CORE_SERVICE(_KQStream_CreateGenericStream),
      KQ_CORE_SERVICE(_KQStream_CreatePartialFileForInput),
      KQ_CORE_SERVICE(_KQStream_CreatePartialFileForOutput),
      KQ_CORE_SERVICE(_KQStream_CreateStreamArray),
      KQ_CORE_SERVICE(_KQStream_CreateTemporaryFile),
      KQ_CORE_SERVICE(_KQStream_CreateToNull),
      KQ_CORE_SERVICE(_KQStream_CreateToStdio),
      KQ_CORE_SERVICE(_KQStream_CreateWithFile),
      KQ_CORE_SERVICE(_KQStream_GetInfo),
      KQ_CORE_SERVICE(_KQStream_PrepareBuffer),
      KQ_CORE_SERVICE(_KQStream_ResetMark),
      KQ_CORE_SERVICE(_KQStream_SetMark),
      // KQTagAttributeAPI.h
      KQ_CORE_SERVICE(_KQTag_GetBoolAttribute),
      KQ_CORE_SERVICE(_KQTag_GetIndexAttribute),
      KQ_CORE_SERVICE(_KQTag_GetLongAttribute),
      KQ_CORE_SERVICE(_KQTag_GetNumAttributes),
      KQ_CORE_SERVICE(_KQTag_GetStringAttribute),
      KQ_CORE_SERVICE(_KQTag_GetTagName),
      KQ_CORE_SERVICE(_KQTag_RemoveAttribute),
      KQ_CORE_SERVICE(_KQTag_SetBoolAttribute),
      KQ_CORE_SERVICE(_KQTag_SetLongAttribute),
      KQ_CORE_SERVICE(_KQTag_SetStringAttribute),
      // KQTimeAPI.h
      KQ_CORE_SERVICE(_KQTime_MillisecondsToString),
      KQ_CORE_SERVICE(_KQTime_SecondsToString),
      KQ_CORE_SERVICE(_KQTime_StringToMilliseconds),
      KQ_CORE_SERVICE(_KQTime_StringToSeconds),
    KQ_CORE_SERVICE_AS(_KQPool_Open, KQPool* (*)(const char*, unsigned char)),
    KQ_CORE_SERVICE_AS(_KQPool_Open, KQPool* (*)(const char*)),
    KQ_CORE_SERVICE_AS(_KQClip_Write, void (*)(KQClip*, char*, unsigned char)),
    KQ_CORE_SERVICE_AS(_KQClip_Write, void (*)(KQClip*, char*)),
  };
}

// Taking &Class::member compiles only when the member exists and is accessible from this file, so
// a member that is not public breaks the build before any test runs. For a non-static data member
// such as KQClip::mModified the pointer is an offset rather than an address, so that entry checks
// existence and access, not an export.
std::vector<CoreServiceEntry> coreServiceMembers() {
  return {
      // Streams
      KQ_CORE_SERVICE(KQBasicGenericStream::read),
      KQ_CORE_SERVICE(KQBasicGenericStream::write),
      KQ_CORE_SERVICE(KQBasicGenericStream::reset),
      KQ_CORE_SERVICE(KQBasicGenericStream::SetReadable),
      KQ_CORE_SERVICE(KQBasicGenericStream::calcID),
      KQ_CORE_SERVICE(KQBasicGenericStream::isAtEOF),
      KQ_CORE_SERVICE(KQBasicGenericStream::isStrictMode),
      KQ_CORE_SERVICE(KQBasicGenericStream::setStrictMode),
      KQ_CORE_SERVICE(KQBasicGenericStream::GetInfo),
      KQ_CORE_SERVICE(KQStreams::createTempStream),
      KQ_CORE_SERVICE(KQObjectGuid::GetCA),
      KQ_CORE_SERVICE(KQStreamInfo::mStreamPos),
      // Cluster layer
      KQ_CORE_SERVICE(ClusterCloud::GetClusterTime),
      KQ_CORE_SERVICE(ClusterCloud::GetPoolIDForWrite),
      KQ_CORE_SERVICE(ClusterInformation::GetCapability),
      KQ_CORE_SERVICE(ClusterInformation::getCapacity),
      KQ_CORE_SERVICE(ClusterInformation::getFreeSpace),
      KQ_CORE_SERVICE(ClusterInformation::getClusterID),
      KQ_CORE_SERVICE(ClusterInformation::getClusterName),
      KQ_CORE_SERVICE(ClusterInformation::getPoolVersion),
      KQ_CORE_SERVICE(ClusterInformation::getReplicaAddresses),
      KQ_CORE_SERVICE_AS(ClusterInformation::operator=,
                         ClusterInformation& (ClusterInformation::*)(const ClusterInformation&)),
      KQ_CORE_SERVICE(KQTransactionContext::getSegmentSizeOverride),
      KQ_CORE_SERVICE(KQTransactionContext::getClipRoundTripPacket),
      // Process-wide settings and errors
      KQ_CORE_SERVICE(KQCore::SetApplicationName),
      KQ_CORE_SERVICE(KQCore::SetApplicationVersion),
      KQ_CORE_SERVICE(KQCore::GetApplicationName),
      KQ_CORE_SERVICE(KQCore::GetApplicationVersion),
      KQ_CORE_SERVICE(KQCore::isTestModeEnabled),
      KQ_CORE_SERVICE(KQCore::setTestMode),
      KQ_CORE_SERVICE(KQError::SetError),
      // Pools
      KQ_CORE_SERVICE(KQPool::Open),
      KQ_CORE_SERVICE(KQPool::Close),
      KQ_CORE_SERVICE(KQPool::authenticate),
      KQ_CORE_SERVICE(KQPool::GetClusterCloud),
      KQ_CORE_SERVICE(KQPool::getFixedRetentionMinimum),
      KQ_CORE_SERVICE(KQPool::getFixedRetentionMaximum),
      KQ_CORE_SERVICE(KQPool::getVariableRetentionMinimum),
      KQ_CORE_SERVICE(KQPool::getVariableRetentionMaximum),
      KQ_CORE_SERVICE(KQPool::getMinMaxSupported),
      KQ_CORE_SERVICE(KQPool::GetPoolInfo),
      KQ_CORE_SERVICE(KQPool::getRetentionDefault),
      KQ_CORE_SERVICE(KQPool::GetTimeout),
      KQ_CORE_SERVICE(KQPool::getUser),
      KQ_CORE_SERVICE(KQPool::initializeComplianceValues),
      KQ_CORE_SERVICE(KQPool::isAuthenticated),
      KQ_CORE_SERVICE(KQPool::updateClusterInfo),
      KQ_CORE_SERVICE(KQPool::getUseCount),
      KQ_CORE_SERVICE(KQPool::resetUseCount),
      // Clips
      KQ_CORE_SERVICE(KQClip::Create),
      KQ_CORE_SERVICE(KQClip::Close),
      KQ_CORE_SERVICE(KQClip::Exists),
      KQ_CORE_SERVICE(KQClip::RawRead),
      KQ_CORE_SERVICE(KQClip::SetMutableAttribute),
      KQ_CORE_SERVICE(KQClip::DeleteMutableAttribute),
      KQ_CORE_SERVICE(KQClip::GetMutableAttribute),
      KQ_CORE_SERVICE(KQClip::getPendingMutableMetadata),
      KQ_CORE_SERVICE(KQClip::removeMutableMetadataItem),
      KQ_CORE_SERVICE(KQClip::copyCurrentMutableMetadata),
      KQ_CORE_SERVICE(KQClip::GetRetentionHold),
      KQ_CORE_SERVICE(KQClip::SetRetentionPeriod),
      KQ_CORE_SERVICE(KQClip::cacheStandardMetadata),
      KQ_CORE_SERVICE(KQClip::clearMetaData),
      KQ_CORE_SERVICE_AS(KQClip::GetMetaData, void (KQClip::*)(KQBasicStringBuffer&, KQBasicStringBuffer&)),
      KQ_CORE_SERVICE_AS(KQClip::GetMetaData, void (KQClip::*)(int, KQBasicStringBuffer&, KQBasicStringBuffer&)),
      KQ_CORE_SERVICE_AS(KQClip::SetMetaAttribute, void (KQClip::*)(const char*, const char*, const char*)),
      KQ_CORE_SERVICE(KQClip::GetCreationDate),
      KQ_CORE_SERVICE(KQClip::setCreationTime),
      KQ_CORE_SERVICE(KQClip::setModificationTime),
      KQ_CORE_SERVICE(KQClip::getResidencyTimeString),
      KQ_CORE_SERVICE(KQClip::GetContext),
      KQ_CORE_SERVICE(KQClip::GetImportGuid),
      KQ_CORE_SERVICE(KQClip::SetImportGuid),
      KQ_CORE_SERVICE(KQClip::setSpecialDiscriminator),
      KQ_CORE_SERVICE(KQClip::clearSpecialDiscriminator),
      KQ_CORE_SERVICE(KQClip::SetKVLMetaReady),
      KQ_CORE_SERVICE(KQClip::IsKVLMetaReady),
      KQ_CORE_SERVICE(KQClip::SetExternalMetaReady),
      KQ_CORE_SERVICE(KQClip::IsExternalMetaReady),
      KQ_CORE_SERVICE(KQClip::getUseCount),
      KQ_CORE_SERVICE(KQClip::resetUseCount),
      KQ_CORE_SERVICE(KQClip::mModified),
      KQ_CORE_SERVICE(KQClip::mVerifyMutableMetadata),
      KQ_CORE_SERVICE(KQClip::mSuppressTestModeItem),
      KQ_CORE_SERVICE(KQClipContext::setGDFModifiedTimeStamp),
      KQ_CORE_SERVICE(KQClipContext::mXSetClipRole),
      // Tags
      KQ_CORE_SERVICE(KQTag::BlobWrite),
      KQ_CORE_SERVICE_AS(KQTag::BlobRead, void (KQTag::*)(KQBasicGenericStream&, long, long, int)),
      KQ_CORE_SERVICE(KQTag::GetBlobSize),
      KQ_CORE_SERVICE(KQTag::Close),
      KQ_CORE_SERVICE(KQTag::GetContext),
      KQ_CORE_SERVICE(KQTag::GetIndexAttribute),
      KQ_CORE_SERVICE_AS(KQTag::getNumVclipBlobTags, int (KQTag::*)(unsigned char)),
      KQ_CORE_SERVICE(KQTag::GetTagName),
      KQ_CORE_SERVICE(KQTag::SetTagName),
      KQ_CORE_SERVICE(KQTag::getVclipBlobInfo),
      KQ_CORE_SERVICE(KQTag::lockWrite),
      KQ_CORE_SERVICE(KQTag::unlockWrite),
      KQ_CORE_SERVICE(KQXMLTag::SetImportGuid),
      // Queries
      KQ_CORE_SERVICE(QueryExpression::SelectField),
  };
}

// The widths the VIM's records and buffers are built on.
static_assert(sizeof(KQStreamInfo::mStreamPos) == 8, "stream positions are 64-bit");
// sizeof on a member named through its class is an unevaluated use, so no record is built. The
// numbers are byte widths: md5 is 256, size, offset and enc are 64 each, and embedded is 1.
// Changing any of these widths in the core's header stops this program from compiling.
static_assert(sizeof(VClip_Blob_Info_t::md5) == 256 && sizeof(VClip_Blob_Info_t::size) == 64 &&
                  sizeof(VClip_Blob_Info_t::offset) == 64 && sizeof(VClip_Blob_Info_t::enc) == 64 &&
                  sizeof(VClip_Blob_Info_t::embedded) == 1,
              "blob information record");
// The default-constructed object sits inside decltype, so it is never built, but its constructor
// must still be accessible. The test demands exactly KQLong, so a return type that is merely the
// same width fails too.
static_assert(std::is_same<decltype(ClusterInformation().getCapacity()), KQLong>::value &&
                  std::is_same<decltype(ClusterInformation().getFreeSpace()), KQLong>::value,
              "cluster capacity and free space are 64-bit");
// The match covers the exact member pointer type, const included. Dropping const or changing the
// return type makes it fail, even where a call would still compile.
static_assert(std::is_same<decltype(&KQPool::getUseCount), KQLong (KQPool::*)() const>::value, "pool use count");

// Keeps the names of the failed entries in list order. An empty result means every entry resolved,
// and an overload listed twice can appear twice.
std::vector<std::string> coreServicesUnresolved(const std::vector<CoreServiceEntry>& entries) {
  std::vector<std::string> unresolved;
  for (const CoreServiceEntry& entry : entries) {
    if (!entry.resolved) unresolved.push_back(entry.name);
  }
  return unresolved;
}

TEST(CoreServicesTest, EveryFlatFunctionTheVimCallsIsExported) {
  // Comparing against an empty vector, instead of checking a count, makes googletest print the
  // unresolved names themselves when the test fails.
  EXPECT_EQ(std::vector<std::string>(), coreServicesUnresolved(coreServiceFunctions()));
}

TEST(CoreServicesTest, EveryClassMemberTheVimCallsIsPublicAndExported) {
  // This check uses the same mechanism, but over the member list, whose entries can fail through
  // access as well as through export.
  EXPECT_EQ(std::vector<std::string>(), coreServicesUnresolved(coreServiceMembers()));
}

// The information record the VIM copies out of a pool and the transaction
// context it makes only to ask for the write pool: built, copied and
// destroyed through the core's own code.
TEST(CoreServicesTest, TheRecordsTheVimMakesItselfAreBuiltByTheCore) {
  // Both objects are default-constructed, so the core's constructor runs for each; the assignment
  // below then replaces copied's contents.
  ClusterInformation kept;
  ClusterInformation copied;
  kept.setCapacity(1234);
  kept.setFreeSpace(567);
  // Goes through the copy assignment operator that is pinned in the member list, so the copy
  // itself is the core's code.
  copied = kept;
  // Reading 1234 and 567 back from the copy shows that the assignment carried both 64-bit fields,
  // not just that it ran.
  EXPECT_EQ(1234, copied.getCapacity());
  EXPECT_EQ(567, copied.getFreeSpace());

  // No blob write recorded a segment size: -1, which the VIM (using only a
  // positive override) reads as none.
  KQTransactionContext context("DummyID");
  // Built with a placeholder id and used for nothing else, so no write has set an override and the
  // core's initial value -1 must come back.
  EXPECT_EQ(-1, context.getSegmentSizeOverride());
}

}  // namespace
