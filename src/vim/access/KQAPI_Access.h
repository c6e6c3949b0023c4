/*
 * The one door from the VIM's XAM objects to the storage core. Every
 * operation logs "[KQAPI_Access] Start"/"End" lines (verbosity log, component
 * API, formatted only when that is on), calls the core through the intercept
 * router (or, for a few, a core function or class method directly), checks
 * the calling thread's last core error, and turns every core failure, thrown
 * or recorded, into a VIM exception carrying a XAM status. Callers receive a
 * result or a VIM exception, never a core exception. A converted failure
 * stays the thread's last core error (a XAM status carries no text: that is
 * where an application reads the core's cause); each check clears it before
 * its call, so an earlier failure never reads as a later call's.
 *
 * Units: retention periods are milliseconds here and whole seconds in the
 * core (rounded up on the way in; -1 and -2 and other markers unchanged).
 * Text-out calls ask the core for UTF-8 bytes.
 *
 * Thread-safety: thread-safe; no lock of its own. The last error it checks
 * is the calling thread's.
 */
#ifndef KQAPI_ACCESS_H
#define KQAPI_ACCESS_H

#include <vector>

#include "KQPoolInfo.h"
#include "VIM_RoutedOperations.h"

class KQException;
class KQHashMap;
class KQStringBuffer;
struct VClip_Blob_Info_t;

class KQAPI_Access {
 public:
  // Capability names and attribute names for KQPool_GetCapability.
  static const char* const sCapability_KQ_READ;
  static const char* const sCapability_KQ_WRITE;
  static const char* const sCapability_KQ_DELETE;
  static const char* const sCapability_KQ_PURGE;
  static const char* const sCapability_KQ_EXIST;
  static const char* const sCapability_KQ_CLIPENUMERATION;
  static const char* const sCapability_KQ_RETENTION;
  static const char* const sCapability_KQ_RETENTION_HOLD;
  static const char* const sCapability_KQ_BLOBNAMING;
  static const char* const sCapability_KQ_MONITOR;
  static const char* const sCapability_KQ_DELETIONLOGGING;
  static const char* const sCapability_KQ_PRIVILEGEDDELETE;
  static const char* const sCapability_KQ_POOL_POOLMAPPINGS;
  static const char* const sCapability_KQ_COMPLIANCE;
  static const char* const sCapability_ATTR_KQ_ALLOWED;
  static const char* const sCapability_ATTR_KQ_SUPPORTED;
  static const char* const sCapability_ATTR_KQ_UNSUPPORTED;
  static const char* const sCapability_ATTR_KQ_DUPLICATEDETECTION;
  static const char* const sCapability_ATTR_KQ_DEFAULT;
  static const char* const sCapability_ATTR_KQ_SUPPORTED_SCHEMES;
  static const char* const sCapability_ATTR_KQ_MD5;
  static const char* const sCapability_ATTR_KQ_MG;
  static const char* const sCapability_ATTR_KQ_POOLS;
  static const char* const sCapability_ATTR_KQ_PROFILES;
  static const char* const sCapability_ATTR_KQ_MODE;
  static const char* const sCapability_ATTR_KQ_EVENT_BASED_RETENTION;
  static const char* const sCapability_ATTR_KQ_FIXED_RETENTION_MIN;
  static const char* const sCapability_ATTR_KQ_FIXED_RETENTION_MAX;
  static const char* const sCapability_ATTR_KQ_VARIABLE_RETENTION_MIN;
  static const char* const sCapability_ATTR_KQ_VARIABLE_RETENTION_MAX;
  static const char* const sCapability_ATTR_KQ_RETENTION_DEFAULT;
  static const char* const sCapability_ATTR_KQ_RETENTION_HOLD;
  static const char* const sCapability_ATTR_KQ_RETENTION_MIN_MAX;
  static const char* const sCapability_ATTR_KQ_VALUE;

  static constexpr int kCapabilityValueSize = 512;
  static constexpr int kTimeTextSize = 1024;
  static constexpr int kLogPathSize = 512;

  // Does nothing; kept so that start-up code has one place to call.
  static void initKQAPI();

  // ---- frame ----
  // Throws the VIM exception for the core code (logged first); never returns.
  [[noreturn]] static void convertErrorCode(int code);
  // Keeps e as the thread's last core error, then converts its code.
  [[noreturn]] static void throwConvertedException(KQException& e);
  // Keeps e as throwConvertedException does and throws 1018
  // (VIMFileSystemException): for a core failure the caller knows to be one
  // of the system's files (a temporary file that could not be made), whose
  // core code alone passes to the application as itself.
  [[noreturn]] static void throwFileSystemFailure(KQException& e);
  // A VIM entry's frame: begins forgets the core failure an earlier entry of
  // the thread converted; an entry that ends with the status that the first
  // core failure converted since then became leaves that failure as the
  // thread's last core error again, since the clean-up that follows a
  // failure calls the core, and each call clears it.
  static void beginEntry() noexcept;
  static void endEntryWithStatus(int status) noexcept;
  // Throws the converted VIM exception when the thread's last core error is set.
  static void assertNoKQError();
  // Clears the thread's last core error, so that a check after a call that
  // does not clear it on success sees only that call's failure.
  static void clearKQError();
  // Applies the environment's global options; the first call in the process
  // also loads an intercept library found beside the VIM.
  static void processLegacyGlobalOptions();

  // ---- pools ----
  static KQPool* KQPool_Open(const char* connection);
  static void KQPool_Close(KQPool* pool);
  static void KQPool_Authenticate(KQPool* pool, const char* user, const char* password);
  static void KQPool_SetClipID(KQPool* pool, const char* clipID);
  static void KQPool_GetClipID(KQPool* pool, char (&clipID)[65]);
  static KQRetentionClassContext* KQPool_GetRetentionClassContext(KQPool* pool);
  static void KQPool_GetCapability(KQPool* pool, KQStringBuffer& name, KQStringBuffer& attribute,
                                   KQStringBuffer& value);
  static void KQPool_GetClusterTime(KQPool* pool, char* buffer, int* ioLength);
  static int KQPool_GetIntOption(KQPool* pool, const char* name);
  static void KQPool_SetIntOption(KQPool* pool, const char* name, int value);
  static int KQPool_GetGlobalOption(const char* name);
  static void KQPool_SetGlobalOption(const char* name, int value);
  static void KQPool_GetPoolInfoStructure(KQPool* pool, KQPoolInfo* info);
  static void KQPool_RegisterApplicationName(const char* name);
  static void KQPool_RegisterApplicationVersion(const char* version);
  static void KQPool_GetRegisteredApplicationName(KQStringBuffer& name);
  static void KQPool_GetRegisteredApplicationVersion(KQStringBuffer& version);
  // The pool's retention limits (KQPoolInfo.h), as read when it was opened.
  static void KQPool_GetRetentionLimits(KQPool* pool, KQRetentionLimits& limits);
  // The primary cluster's clock in milliseconds since 1970: the time its
  // last answer reported plus the local time since; the local clock while it
  // reported none.
  static int64_t KQPool_GetClusterTimeMillis(KQPool* pool);

  // ---- clips ----
  static KQClip* KQClip_Create(KQPool* pool, const char* name);
  static KQClip* KQClip_Open(KQPool* pool, const char* clipID);
  static KQClip* KQClip_RawOpen(KQPool* pool, const char* clipID, KQBasicGenericStream* stream);
  static void KQClip_Close(KQClip* clip);
  static void KQClip_Write(KQClip* clip, char* clipIDOut, unsigned char flag);
  static void KQClip_Delete(KQPool* pool, const char* clipID);
  static bool KQClip_Exists(KQPool* pool, const char* clipID);
  // Whether clipID is a clip id as the core writes it and a cluster takes
  // it: 27 to 64 characters of 0-9 and A-V, 'e' at character 13. The text
  // alone is checked; null is no clip id.
  static bool KQClipID_IsWellFormed(const char* clipID);
  static KQTag* KQClip_FetchNext(KQClip* clip);
  static KQTag* KQClip_GetTopTag(KQClip* clip);
  static void KQClip_SetDescriptionAttribute(KQClip* clip, const char* name, const char* value);
  static void KQClip_RemoveDescriptionAttribute(KQClip* clip, const char* name);
  static int KQClip_GetNumDescriptionAttributes(KQClip* clip);
  static void KQClip_GetDescriptionAttribute(KQClip* clip, const char* name, KQStringBuffer& value);
  // As KQClip_GetDescriptionAttribute, but false (value untouched) for an
  // item the clip does not hold, without raising; other failures as there.
  static bool KQClip_FindDescriptionAttribute(KQClip* clip, const char* name, KQStringBuffer& value);
  static void KQClip_GetDescriptionAttributeIndex(KQClip* clip, int index, KQStringBuffer& name,
                                                  KQStringBuffer& value);
  static void KQClip_SetMetaAttribute(KQClip* clip, const char* name, const char* value, const char* section);
  static void KQClip_RemoveMetaAttribute(KQClip* clip, const char* name, const char* section);
  static void KQClip_SetMutableAttribute(KQClip* clip, const char* name, const char* value);
  static void KQClip_GetMutableAttribute(KQClip* clip, const char* name, int size, char* buffer, int* ioLength);
  static void KQClip_DeleteMutableAttribute(KQClip* clip, const char* name);
  static void KQClip_SetMutableAttributeDirect(KQClip* clip, const char* name, const char* value);
  static void KQClip_GetMutableAttributeDirect(KQClip* clip, const char* name, KQStringBuffer& value);
  static void KQClip_DeleteMutableAttributeDirect(KQClip* clip, const char* name);
  // Forgets the mutable item locally, a pending change or removal of it
  // included: the next write sends nothing for it, so a clip written
  // unchanged keeps the value the cluster holds, and a new clip (its
  // descriptor changed) is stored without the item.
  static void KQClip_ForgetMutableAttribute(KQClip* clip, const char* name);
  // The clip's "creation.date" description item ("" when it has none).
  static void KQClip_GetCreationDate(KQClip* clip, KQStringBuffer& date);
  // Sets that item, which the clip's next write stores (direct: the core's
  // clip member); a null time is the empty text.
  static void KQClip_SetCreationTime(KQClip* clip, const char* time);
  // The "modification.date" item, likewise (direct).
  static void KQClip_SetModificationTime(KQClip* clip, const char* time);
  // Drops the clip's standard, profile and custom description items (direct),
  // so that an import restores them as they were exported.
  static void KQClip_ClearMetaData(KQClip* clip);
  // The clip's descriptor as the cluster would store it, written into stream.
  static void KQClip_RawRead(KQClip* clip, KQBasicGenericStream* stream);
  static void KQClip_SetRetentionPeriod(KQClip* clip, long long milliseconds);
  static long long KQClip_GetRetentionPeriod(KQClip* clip);
  static void KQClip_SetRetentionClass(KQClip* clip, KQRetentionClass* retentionClass);
  static void KQClip_RemoveRetentionClass(KQClip* clip);
  static void KQClip_UpdateRetentionClass(KQClip* clip, const char* className);
  static void KQClip_GetRetentionClassName(KQClip* clip, int size, char* buffer, int* ioLength);
  static bool KQClip_ValidateRetentionClass(KQRetentionClassContext* context, KQClip* clip);
  static void KQClip_EnableEBRWithPeriod(KQClip* clip, long long milliseconds);
  static void KQClip_EnableEBRWithClass(KQClip* clip, KQRetentionClass* retentionClass);
  static void KQClip_TriggerEBREvent(KQClip* clip);
  static void KQClip_TriggerEBREventWithPeriod(KQClip* clip, long long milliseconds);
  static void KQClip_TriggerEBREventWithClass(KQClip* clip, KQRetentionClass* retentionClass);
  static long long KQClip_GetEBRPeriod(KQClip* clip);
  static bool KQClip_IsEBREnabled(KQClip* clip);
  static void KQClip_GetEBRClassName(KQClip* clip, int size, char* buffer, int* ioLength);
  static void KQClip_GetEBREventTime(KQClip* clip, int size, char* buffer, int* ioLength);
  static void KQClip_SetRetentionHold(KQClip* clip, unsigned char hold, const char* holdID);
  static bool KQClip_GetRetentionHold(KQClip* clip);

  // ---- what an XSet's commit needs after an import ----
  // The clip id an import carried for the clip ("" when none): the core's
  // next write of the clip stores it under that id's discriminator. The
  // setter refuses (invalid parameter) a text that is no clip or blob id,
  // keeping the one before.
  static void KQClip_GetImportGuid(KQClip* clip, KQStringBuffer& guid);
  static void KQClip_SetImportGuid(KQClip* clip, const char* guid);

  // ---- clip state kept beside the descriptor ----
  // Members of the core's clip, its context and its tags, which the core's
  // API does not reach. A null clip or tag fails as the core's API fails for
  // one (wrong reference). They take no lock: the clip's own thread uses them.
  // Whether the clip has changes a write stores (a write clears it).
  static bool KQClip_IsModified(KQClip* clip);
  static void KQClip_SetModified(KQClip* clip, bool modified);
  // Set: the write leaves the counts and sizes (KVL) or the modification date
  // (external) of the description to the caller.
  static bool KQClip_IsKVLMetaReady(KQClip* clip);
  static void KQClip_SetKVLMetaReady(KQClip* clip, bool ready);
  static bool KQClip_IsExternalMetaReady(KQClip* clip);
  static void KQClip_SetExternalMetaReady(KQClip* clip, bool ready);
  // Set: the next write asks the cluster to check the mutable attributes'
  // stamps.
  static void KQClip_SetVerifyMutableMetadata(KQClip* clip, bool verify);
  // The clip's kind as the write sends it ("1", "2", "3"; empty: none sent).
  static void KQClip_GetClipKindText(KQClip* clip, KQStringBuffer& text);
  static void KQClip_SetClipKindText(KQClip* clip, const char* text);
  // The time stamp the next write stores as the descriptor's modification
  // date (empty: the cluster's time, which the write then keeps here). Null
  // empties it.
  static void KQClip_GetDescriptorModifiedStamp(KQClip* clip, KQStringBuffer& stamp);
  static void KQClip_SetDescriptorModifiedStamp(KQClip* clip, const char* stamp);
  // Keeps the discriminator of clipID (the characters after its content
  // address) for the clip's next writes; the text is cut at 64 characters
  // in place. An id without one is refused (invalid parameter).
  static void KQClip_SetSpecialDiscriminator(KQClip* clip, char (&clipID)[65]);
  static void KQClip_ClearSpecialDiscriminator(KQClip* clip);
  // The residency time the cluster's last answer reported for the clip,
  // as the core's time text; "" when no answer reported one.
  static void KQClip_GetResidencyTimeDirect(KQClip* clip, KQStringBuffer& text);
  // to's clip round-trip packet becomes a copy of from's.
  static void KQClip_CopyRoundTripPacket(KQClip* from, KQClip* to);
  // The pool id of the cluster the clip's next write goes to (asks the
  // cluster when its information was never read).
  static void KQClip_GetPoolIDForWrite(KQClip* clip, KQStringBuffer& poolID);
  // What alias clips need. The content address of the next length bytes of
  // an input stream (all that remain when negative), computed as a clip's,
  // into address (27 characters and a NUL); on success the stream's
  // position is kept.
  static void KQStream_CalcClipID(KQBasicGenericStream* stream, long long length, char (&address)[65]);
  // The pool id the pool's cloud would write to (its cluster's information
  // read first when never read), asked with a transaction context of its own.
  static void KQPool_GetPoolIDForWrite(KQPool* pool, KQStringBuffer& poolID);
  // Set: the clip's writes add no test-mode marker item to its descriptor,
  // so that a descriptor written from a template stays the template.
  static void KQClip_SetTestModeExempt(KQClip* clip, bool exempt);
  // Adds the description items of each section to its map (standard,
  // profile, custom); a null map is skipped.
  static void KQClip_CacheMetadata(KQClip* clip, KQHashMap* standard, KQHashMap* profile, KQHashMap* custom);
  // The number of blob elements among the tag's children.
  static int KQTag_GetNumVclipBlobTags(KQTag* tag);

  // ---- what the conversion of a clip written by plain core calls needs (direct) ----
  // Members of the core's tag and clip, which its API does not reach. They
  // take no lock beyond the clip's data mutex where the core takes it.
  // The tag's name, whole (the API's form reads into a buffer of a size).
  static void KQTag_GetTagNameDirect(KQTag* tag, KQStringBuffer& name);
  // Renames the tag's element; a name the core does not take as a tag name
  // (a reserved one, or none) is refused.
  static void KQTag_SetTagNameDirect(KQTag* tag, const char* name);
  // Whether the tag's element has any child node: blob data or a child tag.
  // Reads the element without the clip's data mutex: for a clip that no
  // other thread uses (a clip just opened, before anything else sees it).
  static bool KQTag_HasChildNode(KQTag* tag);
  // to's current mutable items become a copy of from's (names, values and
  // stamps), and count as changed for to's next write.
  static void KQClip_CopyCurrentMutableMetadata(KQClip* from, KQClip* to);

  // ---- tags and blobs ----
  static KQTag* KQTag_Create(KQTag* parent, const char* name);
  static void KQTag_Close(KQTag* tag);
  static void KQTag_Delete(KQTag* tag);
  static KQTag* KQTag_Copy(KQTag* tag, KQTag* newParent, int options);
  static KQTag* KQTag_GetSibling(KQTag* tag);
  static KQTag* KQTag_GetPrevSibling(KQTag* tag);
  static KQTag* KQTag_GetParent(KQTag* tag);
  static KQTag* KQTag_GetFirstChild(KQTag* tag);
  static void KQTag_GetTagName(KQTag* tag, int size, char* buffer, int* ioLength);
  static void KQTag_GetStringAttribute(KQTag* tag, const char* name, int size, char* buffer, int* ioLength);
  static long long KQTag_GetLongAttribute(KQTag* tag, const char* name);
  static bool KQTag_GetBoolAttribute(KQTag* tag, const char* name);
  static double KQTag_GetDoubleAttribute(KQTag* tag, const char* name);
  static void KQTag_SetStringAttribute(KQTag* tag, const char* name, const char* value);
  static void KQTag_SetLongAttribute(KQTag* tag, const char* name, long long value);
  static void KQTag_SetBoolAttribute(KQTag* tag, const char* name, unsigned char value);
  static void KQTag_SetDoubleAttribute(KQTag* tag, const char* name, double value);
  static void KQTag_RemoveAttribute(KQTag* tag, const char* name);
  static int KQTag_GetNumAttributes(KQTag* tag);
  static void KQTag_GetIndexAttribute(KQTag* tag, int index, KQStringBuffer& name, KQStringBuffer& value);
  static long long KQTag_GetBlobSize(KQTag* tag);
  // Both answer the number of bytes the core moved through the stream.
  static long long KQTag_BlobReadPartial(KQTag* tag, KQBasicGenericStream* stream, long long offset,
                                         long long length);
  static long long KQTag_BlobWritePartial(KQTag* tag, KQBasicGenericStream* stream, long long sequenceID);

  // ---- what an XSet's XStream needs beside the API (direct) ----
  // The write lock of the tag's element. Taking it marks the element open
  // for partial writes (it stays so after the unlock); a close of the tag
  // while it is held links what the writes left held, marks the element
  // closed and releases it, while a close without it only lets the handle
  // go. A thread that holds it already is refused with 1016; another thread
  // waits until it is released. The unlock must come from the thread that
  // locked.
  static void KQTag_LockWrite(KQTag* tag);
  static void KQTag_UnlockWrite(KQTag* tag);
  // The segment size the tag's transaction context asks for;
  // kNoSegmentSizeOverride (or any value not above 0) asks for none.
  static constexpr int kNoSegmentSizeOverride = -1;
  static int KQTag_GetSegmentSizeOverride(KQTag* tag);
  // Whether the tag's element holds what partial writes left unlinked
  // (held back, or in an open write), which a clip write would link, or
  // lost bytes when a write failed, which makes a clip write refuse: the
  // element has content its blob size does not show.
  static bool KQTag_HoldsUnlinkedWrites(KQTag* tag);
  // Cleared on a stream given up part-way, so that its close releases it
  // without checking its byte count.
  static void KQStream_SetStrictMode(KQBasicGenericStream* stream, bool strict);

  // ---- what an XSet XStream's read check needs (direct) ----
  // One blob element of a tag: its byte count, and the content address its
  // id gives (the address's characters and a NUL), empty when the id is no
  // address of the element's bytes.
  static constexpr int kBlobAddressSize = 28;
  struct BlobElement {
    long long size;
    char address[kBlobAddressSize];
  };
  // The tag's blob elements in their order; none without blob data.
  static void KQTag_GetBlobElements(KQTag* tag, std::vector<BlobElement>& elements);
  // The core's records of the same elements (address, size, offset,
  // encoding, embedded), each text terminated; none without blob data.
  static void KQTag_GetVclipBlobInfo(KQTag* tag, std::vector<VClip_Blob_Info_t>& records);
  // The id under which the tag's next written blob is stored, unchecked by
  // the core (an import names the id the exporting system gave those
  // bytes); null or "" clears it, so the core computes the id again.
  static void KQTag_SetImportGuid(KQTag* tag, const char* guid);
  // A digest of bytes in the form of a blob element's address, computed as
  // the core computes it; past its first MiB the digest runs on a thread
  // beside the caller, whose buffer is free again when Update returns. The
  // context is the caller's until it is finished or discarded.
  static void* KQDigest_Start();
  static void KQDigest_Update(void* digest, const char* data, long long length);
  // The address of the bytes taken; ends the context on every path.
  static void KQDigest_Finish(void* digest, char (&address)[kBlobAddressSize]);
  static void KQDigest_Discard(void* digest) noexcept;

  // ---- streams ----
  static KQBasicGenericStream* KQStream_CreateTemporaryFile(unsigned long size);
  // The buffer is written by an output stream, so it is not const.
  static KQBasicGenericStream* KQStream_CreateBufferForOutput(char* buffer, unsigned long length);
  static KQBasicGenericStream* KQStream_CreateBufferForInput(char* buffer, unsigned long length);
  static KQStreamInfo* KQStream_GetInfo(KQBasicGenericStream* stream);
  static void KQStream_Close(KQBasicGenericStream* stream);

  // ---- retention classes ----
  static KQRetentionClass* KQRetentionClassContext_GetFirstClass(KQRetentionClassContext* context);
  static KQRetentionClass* KQRetentionClassContext_GetLastClass(KQRetentionClassContext* context);
  static KQRetentionClass* KQRetentionClassContext_GetNextClass(KQRetentionClassContext* context);
  static KQRetentionClass* KQRetentionClassContext_GetPreviousClass(KQRetentionClassContext* context);
  static KQRetentionClass* KQRetentionClassContext_GetNamedClass(KQRetentionClassContext* context,
                                                                 const char* name);
  static int KQRetentionClassContext_GetNumClasses(KQRetentionClassContext* context);
  static void KQRetentionClassContext_Close(KQRetentionClassContext* context);
  static void KQRetentionClass_GetName(KQRetentionClass* retentionClass, int size, char* buffer, int* ioLength);
  // The class period in seconds, as the core gives it.
  static long long KQRetentionClass_GetPeriod(KQRetentionClass* retentionClass);
  static void KQRetentionClass_Close(KQRetentionClass* retentionClass);

  // ---- query expressions, pool queries, results ----
  static QueryExpression* KQQueryExpression_Create();
  static void KQQueryExpression_Close(QueryExpression* expression);
  static void KQQueryExpression_SelectField(QueryExpression* expression, const char* name);
  static void KQQueryExpression_DeselectField(QueryExpression* expression, const char* name);
  static bool KQQueryExpression_IsFieldSelected(QueryExpression* expression, const char* name);
  static void KQQueryExpression_SetStartTime(QueryExpression* expression, long long time);
  static long long KQQueryExpression_GetStartTime(QueryExpression* expression);
  static void KQQueryExpression_SetEndTime(QueryExpression* expression, long long time);
  static long long KQQueryExpression_GetEndTime(QueryExpression* expression);
  static void KQQueryExpression_SetType(QueryExpression* expression, int type);
  static int KQQueryExpression_GetType(QueryExpression* expression);
  static KQPoolQuery* KQPoolQuery_Open(KQPool* pool, QueryExpression* expression);
  static KQQueryResult* KQPoolQuery_FetchResult(KQPoolQuery* query, int timeout);
  static void KQPoolQuery_Close(KQPoolQuery* query);
  static void KQQueryResult_GetClipID(KQQueryResult* result, char* buffer);
  static void KQQueryResult_GetField(KQQueryResult* result, const char* name, char* buffer, int* ioLength);
  static int KQQueryResult_GetType(KQQueryResult* result);
  static long long KQQueryResult_GetTimestamp(KQQueryResult* result);
  static int KQQueryResult_GetResultCode(KQQueryResult* result);
  static void KQQueryResult_Close(KQQueryResult* result);

  // ---- time texts ----
  static void KQTime_MillisecondsToString(long long milliseconds, KQStringBuffer& text);
  static long long KQTime_StringToMilliseconds(const char* text);

  // ---- core logging ----
  // Level or verbosity not above 0, or an empty path: nothing changes.
  static void KQLogging_Start(KQLogLevel level, KQLogLevel verbosity, char* path);
  static void KQLogging_Stop();
  // What core logging would be without the VIM's own settings. A default
  // path that does not fit kLogPathSize leaves all three empty.
  static void KQLogging_GetDefaults(char (&path)[kLogPathSize], long long& level, long long& verbosity);

  KQAPI_Access() = delete;
};

#endif
