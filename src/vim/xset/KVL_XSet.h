/*
 * KVL_XSet: the object behind an XSet handle. An XSet is stored as two
 * clips of the core: the binding clip, which always exists and whose id
 * becomes the XSet's XUID, and the nonbinding clip, made on first need,
 * which holds the fields that may change without changing the XUID.
 *
 * Storage layout: a field named N is the tag N directly under the top tag
 * of one of the two clips (never both), with the attributes "read-only"
 * (bool), "type" (the MIME type), "size" (long) and "value" (typed; absent
 * on an XStream, whose bytes are the tag's blob, and for an empty text). Each clip carries the
 * standard item "type" ("xam.binding" / "xam.nonbinding"); the nonbinding
 * clip "version.counter" and "prev.clip"; the binding clip the mutable
 * history lists "xam.history.clipid" and "xam.history.datetime" (newest
 * first, joined by "|", at most sMaxHistoryRetained entries each). Names
 * beginning with kHiddenFieldPrefix are stored like any field but never
 * enter a field-name cache, nor do the lookups of listed fields find them.
 *
 * One class over several units: KVL_XSet.cc (construction of a new XSet,
 * state, clips, the clip write, cache), KVL_XSetLifecycle.cc (opening by
 * XUID, plain clip id or alias, copy, abandon, close, delete, access, field
 * enumeration, the marks of export and import streams), KVL_XSetJobs.cc (job submission and the attached job),
 * KVL_XSetFieldTags.cc (tag lookup through the field-tag index,
 * KVL_XSetFieldTagIndex.h, and the typed tag layout),
 * KVL_XSetFields.cc (the field operations of an XSet handle),
 * KVL_XSetHistory.cc (version counter, history lists, previous-clip chain,
 * the nonbinding write), KVL_XSetPolicies.cc (the policy operations, holds,
 * the retention test, the XSet's times, mutable attributes that keep their
 * previous value), KVL_XSetCommit.cc (the commit). Its computed fields are
 * sets of their own (KVL_XSet_SyntheticFieldMap.h).
 *
 * Raises VIM exceptions (VIM_Exceptions.h); core failures arrive converted
 * through KQAPI_Access.
 *
 * Ownership: ended only by retire() (VIM_HandleObject). It owns its context,
 * its policy manager, both clips (closed by the destructor, nonbinding first), its XUIDs, its
 * field-tag index (let go before the clips), its computed-field map and its attached job; the
 * XSystem, the pool and the clip users (KVL_XSetClipUser.h) are not owned.
 *
 * Thread-safety: the field-container mutex (Lock) serialises the operations
 * of one XSet and guards the clips' tag walks, the attached job and the
 * list of clip users (the field-tag index has a lock of its own). The commit holds it for its
 * whole run, its cluster traffic included (the writes, the hold check, the
 * imported XSet's open, the alias), so the helpers it calls
 * (writeNonbindingClipUpdate, writeClip, the history and policy steps) run
 * with it held. Hold and release hold it across their write of the binding
 * clip too: two writes of that clip must not overlap, or the one taken
 * before the other's hold change could reach the cluster after it and drop
 * a hold reported applied; readers of ".xset.hold" wait for the write. The commit takes the commit mutex once its checks are done
 * and holds it until the dirty state is reset, across its policy steps,
 * both clip writes and the alias; each partial write of one of the XSet's
 * XStreams holds it too. So a write lands wholly before the commit reads
 * the dirty state or wholly after it was reset, and never loses its dirty
 * mark to the reset; nothing done while it is held takes the container
 * mutex. The dirty flags of the context are atomic: a stream write sets
 * them without the container mutex that a field operation reads them with,
 * and leaves the imported XUID to the next holder of the container mutex
 * (KVL_XSet_Context::settleStreamChanges; the commit settles at its start).
 * Lock order: the container mutex, then the commit mutex; a job's leaf
 * lock is never held while either is taken, and its close gate is waited
 * at without them (KVL_OrvalaJob.h); an alias clip's lock
 * (KVL_KeyAssociation.h) is innermost.
 * Beside this XSet's own mutexes, only that alias clip's lock is held
 * across cluster traffic, and only for that alias clip's own. Both
 * mutexes are taken only through scoped guards (Lock, StCriticalSection),
 * so every exit releases them. The helpers below take no lock unless they
 * say so.
 */
#ifndef KVL_XSET_H
#define KVL_XSET_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ArrayTemplate.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KVL_FieldContainer.h"
#include "KVL_FieldNameCache.h"
#include "KVL_IndirectionTarget.h"
#include "KVL_XSetFieldTagIndex.h"
#include "KVL_XSet_Context.h"
#include "KVL_XSet_PolicyManager.h"
#include "KVL_XSet_SyntheticFieldMap.h"
#include "KVL_XUID.h"
#include "VIM_HandleObject.h"

class KQClip;
class KQHashMap;
class KQPool;
class KQTag;
class KVL_OrvalaJob;
class KVL_SyntheticField;
class KVL_XSetClipUser;
class KVL_XStream_Instance;
class KVL_XSystem;
struct VClip_Blob_Info_t;

class KVL_XSet : public KVL_FieldContainer, public KVL_IndirectionTarget, public VIM_HandleObject {
public:
  static const int kType = KVL_FieldContainer::kXSetObject;
  // A writer's claim of a field (see "XStream writers" below).
  class XStreamWriterClaim;

  // Access modes, compared with case.
  static const char READ_ONLY_MODE_STR[];     // "readonly"
  static const char RESTRICTED_MODE_STR[];    // "restricted"
  static const char UNRESTRICTED_MODE_STR[];  // "unrestricted"

  // Core clip names.
  static const char BINDING_CLIP_NAME[];     // "KVL Orvala Binding XSet Clip"
  static const char NONBINDING_CLIP_NAME[];  // "KVL Orvala Nonbinding XSet Clip"

  // The binding clip's mutable history lists and their parts.
  static const char sHistoryClipIDEntry[];    // "xam.history.clipid"
  static const char sHistoryDatetimeEntry[];  // "xam.history.datetime"
  static const char sHistoryListDelimiter[];  // "|"
  static const char sNullAttribValue[];       // "NULL": no clip
  // The binding clip's item naming the pool it was written to.
  static const char sModificationPoolIDBinding[];  // "modification.poolid"
  static const int sMaxHistoryRetained = 20;
  // The longest previous-clip chain walked; a longer one is cut there.
  static const int kMaxPreviousClipsWalked = 64;

  // Standard descriptor items (section kStandardSection) and their values.
  static const char kClipTypeItem[];        // "type"
  static const char kBindingClipType[];     // "xam.binding"
  static const char kNonbindingClipType[];  // "xam.nonbinding"
  static const char kAliasClipType[];       // "xam.alias"
  static const char kVersionCounterItem[];  // "version.counter"
  static const char kPreviousClipItem[];    // "prev.clip"
  static const char kStandardSection[];     // "meta"
  // Fields whose names begin so are never listed.
  static const char kHiddenFieldPrefix[];  // ".vnd.kvlorvala.hidden."
  // A tag name is read into a name slot and one byte more, so that a stored
  // name longer than any field name never reads as equal to one.
  static constexpr int kTagNameBufferSize = KVL_FieldNameCache::kNameSlotSize + 1;
  // Whether name is a hidden field's: stored like any field, never listed.
  static bool isHiddenFieldName(const char* name);
  // Attributes of a field tag.
  static const char kReadOnlyAttribute[];  // "read-only"
  static const char kTypeAttribute[];      // "type"
  static const char kSizeAttribute[];      // "size"
  static const char kValueAttribute[];     // "value"

  // The size of a clip id buffer: 64 characters and a NUL.
  static constexpr int kClipIDSize = KVL_XSet_Context::kClipIDSize;
  // The size of a datetime text buffer.
  static constexpr int kDatetimeSize = KVL_XSet_Context::kDatetimeSize;

  // A new XSet in mode: binding clip made (type "xam.binding"), no
  // nonbinding clip, never committed, counted on the XSystem. Raises the
  // mode's 1009, VIMAuthRequiredException (1026) for an XSystem without a
  // pool, and a failure of the clip's creation; what was made is released
  // then.
  KVL_XSet(KVL_XSystem* xsystem, const char* mode);
  // An existing XSet, by an XUID of this system, by a plain clip id, or by a
  // foreign XUID through its alias clip; with copy, one that its first
  // commit writes as a new XSet, with the cluster's time as its clips'
  // creation time (KVL_XSetLifecycle.cc). A clip that is no XSet clip (one
  // written by plain core calls) is converted into a new binding clip, and
  // the XSet is dirty in its binding part unless opened "readonly". Raises
  // the mode's 1009, 1026 for an XSystem without a pool; 1029 for a text
  // that is neither an XUID nor a clip id, and for a clip id whose clip is
  // missing or a nonbinding clip; 1030 for an XUID whose clip is missing or
  // a nonbinding clip and that has no alias (or whose alias names no valid
  // XUID); a failure of the clips' reads or of the conversion. What was
  // opened is closed again then, nothing is written and the XSystem counts
  // no XSet.
  KVL_XSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode, bool copy);
  // Lets its job go without waiting for it (KVL_OrvalaJob::detachFromXSet:
  // a job's thread still waiting for the cluster ends on its own); closes the
  // nonbinding clip, then the binding clip (a refusal is logged), and
  // uncounts the XSet at the XSystem.
  ~KVL_XSet() override;

  // ---- state ----
  KVL_XSet_Context* getContext() const { return mContext.get(); }
  // Never null once constructed; owned by the XSet.
  KVL_XSet_PolicyManager* getPolicyManager() const { return mPolicyManager.get(); }
  KVL_XSystem* getXSystem() const { return mXSystem; }
  KQPool* getPool() const { return mPool; }
  // The binding clip's id as last written or opened; sNullAttribValue before.
  const char* getBindingClipID() const { return mBindingClipID; }
  // The nonbinding clip's id as last written or opened; sNullAttribValue
  // before.
  const char* getNonbindingClipID() const { return mNonbindingClipID; }
  // The XUID, when held and the binding part is not dirty or an imported
  // XUID is pending; else null. Not owned by the caller.
  KVL_XUID* getXUIDObject() const;
  // Committed at least once.
  bool isResident() const;
  // Whether the XSet holds an XUID at all, whatever its dirty state.
  bool holdsXUID() const { return mXUID != nullptr; }
  // The XSet's XUID becomes xuid: the one an import carries (the computed
  // field ".xset.xuid"). No lock: the caller holds the container mutex.
  void setXUIDObject(const KVL_XUID& xuid);
  KQMutex* getCommitMutexPtr() { return &mCommitMutex; }
  // The XSystem's flags while it is reachable; unreachable: not abandoned,
  // corrupted.
  bool isXSystemAbandoned() const;
  bool isXSystemCorrupted() const;
  // The XSet's own abandoned flag (the context reads and sets it).
  bool isAbandonedFlagSet() const { return mAbandoned.load(); }

  int getType() const override { return kType; }
  const char* getTypeString() const override { return "KVL_XSet"; }
  // 1020 when abandoned, else the XSystem's check.
  void assertNotAbandoned() override;
  // 1020 when abandoned and not closed, 1023 when corrupt, else the
  // XSystem's check.
  void assertNotCorrupted() override;
  void destroyObject() override;

  // ---- clips ----
  // The binding clip for true; for false the nonbinding clip, made on first
  // call (type "xam.nonbinding", the binding clip's return packet and
  // metadata-ready flags; id "NULL" until written). Not owned by the caller.
  KQClip* getClipByBinding(bool binding);
  bool hasNonBindingClip() const { return mNonbindingClip != nullptr; }
  // Fills each given map (null ones are skipped) with the clip's standard,
  // profile and custom descriptor items. A null clip fills nothing.
  void getMetaData(KQClip* clip, KQHashMap* standard, KQHashMap* profile, KQHashMap* custom);
  void getBindingMetaData(KQHashMap* standard, KQHashMap* profile, KQHashMap* custom);
  void getNonbindingMetaData(KQHashMap* standard, KQHashMap* profile, KQHashMap* custom);
  // On the binding clip and, when it exists, the nonbinding clip.
  void setKVLMetaReady(bool ready);
  void setExternalMetaReady(bool ready);
  // Whether clip is an XSet clip by its standard "type" item: binding and
  // nonbinding clips always, alias clips only when alias is given. Both
  // flags (when given) are cleared first. A failing read answers false.
  bool isXamClip(KQClip* clip, bool* binding, bool* alias);
  // The clip's "prev.clip" item; one too long for a clip id names no clip
  // (sNullAttribValue, logged at verbosity 1).
  void getPreviousClipID(KQClip* clip, char (&clipID)[kClipIDSize]);

  // ---- field tags (KVL_XSetFieldTags.cc) ----
  // The tag of the field name in the clip, by a walk of its tags, or null
  // (also for a null clip). The caller closes the tag.
  KQTag* findTag(KQClip* clip, const char* name);
  // The binding clip first, then the nonbinding clip, through the
  // field-tag index (a walk of the clips where it cannot tell); *binding
  // (when given) tells which held it, false also when neither did. The
  // caller closes the tag.
  KQTag* findTag(const char* name, bool* binding);
  // Null at once for a hidden name, else findTag.
  KQTag* findTagWithCaching(const char* name, bool* binding);
  // Under the container mutex: the core's records of the blob elements of
  // the field tag name (KQAPI_Access::KQTag_GetVclipBlobInfo), in order.
  // False, with records empty, when neither clip holds the field.
  bool getFieldBlobInfo(const char* name, std::vector<VClip_Blob_Info_t>& records);
  // Under the container mutex: the id the next blob written to the field
  // name is stored under (KQAPI_Access::KQTag_SetImportGuid; "" clears it).
  // 1013 when neither clip holds the field.
  void setFieldImportGuid(const char* name, const char* guid);
  // Takes the container mutex: the non-hidden tag names of both clips that
  // begin with the cache's prefix.
  void cache(KVL_FieldNameCache* cache) override;
  // Moves the field tag to target. On return the source tag is gone
  // (deleted and closed) and target holds it. On a raise the source tag is
  // still open and the caller closes it; the target is as it was, unless
  // the copy could not be taken out again either (that is logged).
  void moveTag(KQTag* tag, KQClip* target);
  // The field name's tag left its clip for a copy at the end of the tags of
  // the clip of toBinding (a move, or an XStream's truncated copy of its
  // tag): the field-tag index follows.
  void fieldTagMoved(const char* name, bool toBinding);
  // Field tags under the top tag of the binding or nonbinding clip (the
  // nonbinding clip made when needed), with the layout above; cached looks
  // the name up as the listed fields are (findTagWithCaching), which only a
  // hidden name tells apart. 1015 for a name present in either clip, 1003
  // for a name of 512 bytes or more or without a top tag; a half-made tag
  // is deleted before the status passes on.
  void createBooleanTagHelper(const char* name, bool binding, bool value, bool cached);
  void createIntTagHelper(const char* name, bool binding, int64_t value, bool cached);
  void createDoubleTagHelper(const char* name, bool binding, double value, bool cached);
  void createXUIDTagHelper(const char* name, bool binding, const char* xuidText, bool cached);
  void createStringTagHelper(const char* name, bool binding, const char* value, bool cached);
  // size: the field's "size", the value's length when negative.
  void createDatetimeTagHelper(const char* name, bool binding, const char* value, bool cached, int64_t size = -1);
  void createXStreamTagHelper(const char* name, bool binding, const char* mimeType, bool cached);
  // Sets "value" and "size" (the only size update of any kind).
  void setStringTagHelper(KQTag* tag, const char* value);
  // The "value" of a string or datetime field tag. The core stores no empty
  // attribute value: an empty text is a tag without "value", which reads
  // back as the empty text.
  static void setTextValue(KQTag* tag, const char* value);
  static void readTextValue(KQTag* tag, char (&out)[kTextSize]);
  // The blob size when the tag has blob children, else "size"; 0 when
  // either read fails.
  int64_t getFieldLengthHelper(KQTag* tag);
  // 1003 for a null name or one of kTextSize bytes or more: no name slot
  // holds it, so no field of the XSet can carry it.
  static void assertFieldNameFits(const char* name);
  // The tag's text attribute into out, terminated. A field holds a text of
  // at most kMaxTextValueBytes bytes; a longer stored text (another writer's)
  // is refused with 1032, never handed back cut.
  static void readTextAttribute(KQTag* tag, const char* attribute, char (&out)[kTextSize]);

  // ---- field operations (KVL_XSetFields.cc) ----
  // VIM_Interface's field operations on the XSet's field tags. Each starts
  // with the corrupt and abandoned checks and refuses a name no slot holds
  // (1003); a name a computed-field set claims is answered by that set, any
  // other is a field tag looked up as listed fields are. A change
  // marks the part that holds the field dirty; nothing reaches the cluster
  // before the commit, but an XStream's writes. The container mutex is held
  // for each operation, never while an XStream is made on a tag.
  //
  // Refusals, each before anything changes: 1034 while an import stream is
  // open (an export stream too, but for value reads and queries), 1009 for a
  // change the mode forbids (read-only mode; a binding field of an XSet that
  // has an XUID in restricted mode; either move in restricted mode but that
  // of a field already nonbinding), 1043 for a create, a set or an XStream
  // opened for writing while the XSet is on hold, 1014 for a set or an
  // XStream opened for writing on a read-only field, 1015 for a create of a
  // name either clip holds, 1013 for a missing field, 1006 for a value of
  // another type or an XStream of a simple type, 1007 for an unknown XStream
  // mode. A string or datetime value longer than kMaxTextValueBytes is cut
  // there on a character boundary, as every field of this system holds it
  // (a longer one another writer stored is refused when read, 1032);
  // an XUID value is the 80-byte binary form (1003 when it is no XUID) and
  // is stored in its text form. Deletion, read-only-state changes and moves
  // do not consult the hold nor the field's read-only state.
  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;
  void setFieldReadOnlyState(const char* name, bool readOnly) override;
  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  // True for any field under kQueryResultsFieldPrefix.
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void deleteField(const char* name) override;
  void createBoolean(const char* name, bool binding, bool value) override;
  void createInt(const char* name, bool binding, int64_t value) override;
  void createDouble(const char* name, bool binding, double value) override;
  void createXUID(const char* name, bool binding, const char* value) override;
  void createString(const char* name, bool binding, const char* value) override;
  void createDatetime(const char* name, bool binding, const char* value) override;
  void setBoolean(const char* name, bool value) override;
  void setInt(const char* name, int64_t value) override;
  void setDouble(const char* name, double value) override;
  void setXUID(const char* name, const char* value) override;
  void setString(const char* name, const char* value) override;
  void setDatetime(const char* name, const char* value) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getDouble(const char* name, double* value) override;
  void getXUID(const char* name, char* value) override;
  void getString(const char* name, char* value) override;
  void getDatetime(const char* name, char* value) override;
  // Creates the field and opens it "writeonly"; *xstream is the new
  // KVL_XStream_Instance, which the caller registers or closes. The MIME
  // type is checked first (1003 null or too long for a slot, 1006 a simple
  // type); an open that fails takes the new field out again.
  void createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) override;
  // *xstream as createXStream's. "writeonly" drops the stream's earlier
  // bytes.
  void openXStream(const char* name, const char* mode, int64_t* xstream) override;
  // The computed field's type, or the tag's "type"; 1013 when missing. No
  // lock: the caller holds the container mutex.
  void getFieldTypeHelper(const char* name, char* mimeType) override;

  // The helpers other parts of the XSet (the policy manager, import, the
  // query job) call without the public checks. Those without a lock flag
  // take the container mutex as their comment says; with one, only when it
  // is set. A caller that holds the mutex passes false.
  // Export stream 1034, read-only or restricted mode 1009; takes the mutex.
  virtual void setFieldAsBindingHelper(const char* name);
  // Export stream 1034, read-only mode 1009; takes the mutex.
  virtual void setFieldAsNonbindingHelper(const char* name);
  // Export stream 1034, read-only mode 1009; takes the mutex.
  virtual void setFieldReadOnlyStateHelper(const char* name, bool readOnly);
  // assertAllowedToCreateField, then the creation; take the mutex (int and
  // string: when lock is set).
  virtual void createBooleanHelper(const char* name, bool binding, bool value);
  virtual void createIntHelper(const char* name, bool binding, int64_t value, bool lock);
  virtual void createDoubleHelper(const char* name, bool binding, double value);
  // value: the 80-byte binary XUID.
  virtual void createXUIDHelper(const char* name, bool binding, const char* value);
  virtual void createStringHelper(const char* name, bool binding, const char* value, bool lock);
  virtual void createDatetimeHelper(const char* name, bool binding, const char* value);
  // As createDatetimeHelper, with "size" the length an export package
  // recorded: a set keeps the length given at creation, and an import
  // rebuilds the field as it was stored. A length no datetime field records
  // (below 0 or above the longest text) gives the value's length.
  void createImportedDatetimeHelper(const char* name, bool binding, const char* value, int64_t length);
  // The type check and the set, without the mode, hold and read-only
  // checks; no lock.
  virtual void setIntHelper(const char* name, int64_t value);
  // The type check and the read; no lock.
  virtual void getStringHelper(const char* name, char* value);
  // As createXStream after its state checks.
  virtual void createXStreamHelper(const char* name, bool binding, const char* mimeType, int64_t* xstream, bool lock);
  // The type check (1013, 1006), then the computed field's XStream, or the
  // stream on the field's tag, made after the mutex is released. A write
  // mode claims the field first (claimXStreamWriter). Without lock (the
  // caller holds the container mutex) nothing waits: a field another writer
  // holds is 1016, and the stream made is closed by the caller while it
  // still holds the mutex.
  virtual void openXStreamHelper(const char* name, const char* mode, int64_t* xstream, bool lock);

  // Whether a field's value may change, in this order: 1034 while an import
  // or export stream is open, 1009 for a binding field of an XSet with an
  // XUID in restricted mode, 1009 in read-only mode, 1043 while on hold,
  // 1014 for a read-only field. A missing field counts as nonbinding and
  // writable. The caller holds the container mutex.
  void assertAllowedToModifyField(const char* name);
  // Which clip holds the field (a computed field's own answer); 1013 when
  // missing. No lock.
  void getFieldBindingHelper(const char* name, bool* binding);
  // The moves without their checks or lock: a field already in the target
  // part stays; restricted mode refuses a binding field's move to
  // nonbinding (1009).
  void setFieldAsBindingHelperWithoutLock(const char* name);
  void setFieldAsNonbindingHelperWithoutLock(const char* name);
  // The same on the field's tag alone, never on a computed field: 1013
  // without a tag; a move marks the binding part dirty.
  void setFieldAsBindingTagHelper(const char* name);
  void setFieldAsNonbindingTagHelper(const char* name);
  // Which clip holds the field's tag; 1013 without one. No lock. This and
  // the two below find hidden names too (findTag): some computed fields
  // keep their values in hidden fields.
  void getFieldBindingTagHelper(const char* name, bool* binding);
  // The boolean "value" of the field's tag, read or written (the part that
  // holds it marked dirty); 1013 without a tag, 1006 for a tag of another
  // type. No lock.
  void getBooleanTagHelper(const char* name, bool* value);
  void setBooleanTag(const char* name, bool value);
  // A boolean set without the type, mode, hold and read-only checks: the
  // computed field's setter (its caller marks), else setBooleanTag. No lock.
  void setBooleanHelper(const char* name, bool value);
  // Makes the XSet's XStream on tag, the field's tag in the clip binding
  // names, for mode: "readonly", "appendonly", or "writeonly" (whose earlier
  // bytes are dropped); 1007 for any other mode. Takes tag and claim (the
  // field's, for a writer) in every case: a failure closes the tag (or the
  // stream made on it) and gives the claim back. *xstream as createXStream's.
  // Called without the container mutex, or with it held and containerHeld.
  void openXStreamOnTag(KQTag* tag, bool binding, const char* mode, int64_t* xstream, XStreamWriterClaim claim,
                        bool containerHeld);
  // Fields under this prefix (the query job's results) are read-only.
  static const char kQueryResultsFieldPrefix[];  // "xam.job.query.results"

  // ---- XStream writers (KVL_XSetXStreamWriters.cc) ----
  // One writer per field at a time, kept by the VIM itself, whatever thread
  // writes or closes the stream: the core's write lock of a tag belongs to
  // the thread that takes it, so a writing stream holds it only within one
  // of its calls, innermost, where the claim keeps it uncontended. A
  // write-mode opening claims the field first and looks the field's tag up
  // only then, so that the tag it gets is the field's current one (an
  // earlier writer's truncation replaces the tag); its stream holds the
  // claim until it gives the tag back. The claims' mutex is a leaf: taken
  // under any lock of the XSet, it is held for no call out (but the wait of
  // a claim, which holds no other lock).
  //
  // A held claim of a field: given back when it goes, by release(), or when
  // the XSet is abandoned and the stream that holds it detaches. Movable, not
  // copyable. The XSet outlives it (the stream that holds it is a counted
  // child); forget() drops it without touching an XSet that is no longer
  // reachable.
  class XStreamWriterClaim {
  public:
    XStreamWriterClaim() = default;
    XStreamWriterClaim(XStreamWriterClaim&& other) noexcept;
    XStreamWriterClaim& operator=(XStreamWriterClaim&& other) noexcept;
    ~XStreamWriterClaim() { release(); }
    XStreamWriterClaim(const XStreamWriterClaim&) = delete;
    XStreamWriterClaim& operator=(const XStreamWriterClaim&) = delete;

    bool held() const { return mXSet != nullptr; }
    // The claimed field's name; "" when not held.
    const std::string& name() const { return mName; }
    // The claiming thread's token (xstreamWriterToken).
    uint64_t holder() const { return mHolder; }
    void release() noexcept;
    void forget() noexcept { mXSet = nullptr; }

  private:
    friend class KVL_XSet;
    KVL_XSet* mXSet = nullptr;
    std::string mName;
    uint64_t mHolder = 0;
  };
  // The calling thread's token as a claim holder: never that of another
  // thread of the process's life, unlike a thread id, which the system
  // reuses once a thread is joined (asynchronous operations run on
  // short-lived worker threads).
  static uint64_t xstreamWriterToken() noexcept;
  // Claims name for the calling thread, waiting while another thread holds
  // a claim on it: the caller holds no lock of the XSet. 1003 for a null
  // name; 1016 when this thread holds the claim already, or when it runs an
  // asynchronous operation (VIM_Thread::StAsyncOperation: a halt joins it,
  // possibly from the thread that would give the claim back), which never
  // waits; 1020 when the XSet is abandoned, before the wait or during it
  // (abandon wakes the waits).
  XStreamWriterClaim claimXStreamWriter(const char* name);
  // The claim for a caller that holds the container mutex: it never waits,
  // so a claim held by any thread is 1016; else as claimXStreamWriter.
  XStreamWriterClaim claimXStreamWriterWithoutWait(const char* name);
  // The claims held on name (0 or 1), and the threads waiting for one.
  int countXStreamWriters(const char* name) const;
  int countXStreamWriterWaits(const char* name) const;
  // Wakes the waits of claims, which then find the XSet abandoned; called
  // by abandon once its flag is set.
  void wakeXStreamWriterWaits() noexcept;
  // 1016 while an XStream of the XSet is open on name for reading or
  // writing: deleting or moving the field's tag would leave the stream on a
  // tag no clip holds. The caller holds the container mutex.
  void assertNoXStreamOpen(const char* name) const;
  // Adds a stream made for a caller that holds the container mutex to the
  // clip users (1020 once abandoned), and takes it out again; see
  // attachClipUser.
  void attachClipUserWithoutLock(KVL_XSetClipUser* user);
  void detachClipUserWithoutLock(KVL_XSetClipUser* user) noexcept;
  // Runs step with the container mutex, then the commit mutex held (or the
  // commit mutex only, for a caller that holds the container mutex): the
  // truncation of an XStream changes the clip's tag tree, which lookups
  // walk under the container mutex, and must not meet a clip write.
  void runWithXStreamTruncationLocks(bool containerHeld, const std::function<void()>& step);
  // A partial write of one of the XSet's XStreams failed on the field name
  // of the binding or nonbinding clip: what the cluster holds of that field
  // is unknown, so no commit may store the XSet until the field is
  // truncated (its tag replaced when it holds anything) or deleted, which
  // clears the mark.
  void markXStreamWriteFailed(bool binding, const char* name);
  void clearXStreamWriteFailed(const char* name) noexcept;
  // Whether any field's mark remains.
  bool hasFailedXStreamWrite() const;

  // ---- version, history, previous clips (KVL_XSetHistory.cc) ----
  // Advances the clip's standard "version.counter" ("1" when missing,
  // unreadable or not a 32-bit number; the value after 2147483647 is 1).
  void updateVersionCounter(KQClip* clip);
  // Records the nonbinding clip id and the cluster time first in the
  // binding clip's history lists. Nothing is stored when the lists would
  // end unequal (-10205).
  void updateNonbindingHistoryLists();
  // Appends the nonbinding clip id and its predecessors by "prev.clip", at
  // most kMaxPreviousClipsWalked of them; a chain that returns to an id
  // seen raises -10205 (the ids appended so far stay).
  void getHistoryList(ArrayTemplate<KQStringBuffer>& list);
  // The pool's cluster time as a XAM datetime.
  void getClusterTimeInDatetimeFormat(char (&datetime)[kDatetimeSize]);
  // Writes the nonbinding clip, when the XSet has one (none is made), as a
  // dirty commit does: modified mark, version counter, "prev.clip" cleared
  // unless the XSet keeps its XUID (after an import: the imported XSet's
  // nonbinding clip), the clip write, history lists. Called by the commit,
  // with the container mutex and the commit mutex held.
  void writeNonbindingClipUpdate();

  // ---- lifecycle (KVL_XSetLifecycle.cc) ----
  // 1020 when already abandoned. Otherwise from now on every operation but
  // close raises 1020: each clip user gives its tags back (after a write
  // in flight) and open children no longer hold back the close. The clips'
  // counts of tags in use stay true; nothing is written.
  void abandon() override;
  // Unless abandoned, the corrupt checks; 1034 while XStreams or iterators
  // of the XSet are open (the XSet is left as it was). Then the XSet is
  // closed: retired at once, or, with children still counted (after
  // abandon, or an asynchronous operation pending), collected when the last
  // one goes and corrupt (1023) until then. With a job attached, the close
  // first waits at the job's gate for the result its thread has in hand
  // (never for a fetch), holding no lock of the XSet; the job's thread
  // never touches a closed XSet. A second close while one is deciding is
  // 1034.
  void close() override;
  // The XSystem's deleteXSet(xuid) stays reachable beside the XSet's own.
  using VIM_Interface::deleteXSet;
  // Deletes the binding clip, then the alias of the XSet's XUID (or the
  // mapping clip), then closes the XSet. 1034 while an import or export
  // stream, or any XStream or iterator of the XSet, is open (as close
  // answers), 1009 unless "unrestricted", 1042 when the XSet is
  // retained and the cluster's compliance mode is not "basic", 1043 while
  // it is on hold; nothing is deleted then. A binding clip already gone is
  // no failure. A failure of a deletion is passed on (the cluster's refusal
  // as 1043 while on hold) and leaves the XSet open and usable; deleting
  // again retries what is left.
  void deleteXSet();
  // Deletes the alias clips kept for xuid in every delete pool; a pool
  // without one is skipped, any other failure passes on
  // (KVL_KeyAssociation::deleteAliases).
  static void deleteAliasesOf(KVL_XSystem* xsystem, const KVL_XUID& xuid);
  // Whether the authenticated identity holds every group of the low 32
  // bits of mask; 1003 when none of them is at or above 0x00800000.
  void access(int64_t mask, bool* granted);
  // The binding clip named by xuid's alias clip, opened; its id into
  // bindingClipID and the alias clip's id into the mapping clip id. 1030
  // without an alias, for one that names no valid XUID or a clip that is
  // no binding XSet clip, and for a failure saying something on the way is
  // missing or malformed; a failure to reach the cluster passes on as it
  // came. Both ids are as they were on a raise. The caller closes the clip.
  KQClip* openMappedClip(const KVL_XUID& xuid, char (&bindingClipID)[kClipIDSize]);
  // 1034 while an import or export stream is open, else the container's.
  void openFieldIterator(const char* prefix, int64_t* iterator) override;
  // Whether a field iterator over the name would list it, at the cost of a
  // lookup however many fields the XSet has; false on any failure.
  bool containsField(const char* name);

  // ---- export and import streams (KVL_XSetLifecycle.cc) ----
  // The stream that writes the XSet's export package (exportStream) or
  // reads a package into the XSet. Its class lies in a layer above this one
  // and is reached through the maker that layer's user installs (the entry
  // layer, as for query jobs); null until then. The stream made is the
  // caller's, who registers or closes it.
  using XOPStreamMaker = KVL_XStream_Instance* (*)(KVL_XSet* xset, bool exportStream);
  static void setXOPStreamMaker(XOPStreamMaker maker);
  // After the state checks: 1034 while any XStream or iterator of the XSet
  // is open, then beginXOPStream's refusals; 1032 without a maker. *xstream
  // is the new stream's KVL_XStream_Instance.
  void openExportXStream(int64_t* xstream) override;
  // The same for the stream that reads a package into this new, unchanged
  // XSet (beginXOPStream's refusals: 1034, 1009).
  void openImportXStream(int64_t* xstream) override;
  // Their common steps; exportStream picks the stream made.
  void openXOPStream(int64_t* xstream, bool exportStream);
  // For a new export or import stream, under the container mutex: 1034
  // while either stream is open, 1009 unless the XSet is in the state the
  // stream needs (export: committed and unchanged; import: new and
  // unchanged); then the stream is marked open, which holds back changes,
  // commits, jobs, iterators and a second stream until endXOPStream.
  void beginXOPStream(bool exportStream);
  // The stream ended: both marks cleared under the container mutex. With
  // corrupt (a stream closed before its end) the XSet is corrupt from now
  // on: every operation but abandon and an abandoned close answers 1023.
  void endXOPStream(bool corrupt);
  // What a completed import leaves: the XUID the package carried (a copy;
  // null drops it), which the commit stores the XSet under or maps by an
  // alias. Takes the container mutex.
  void setImportedXUID(const KVL_XUID* xuid);
  bool hasImportedXUID() const { return mImportedXUID != nullptr; }
  // An imported policy value of that kind could not be applied here: the
  // commit is refused (1048) until the flags are cleared by a commit or the
  // close. Set by the import only, under the import stream.
  void markImportedPolicyValueInvalid(bool retention, bool autoDelete, bool shred);
  // Adds user to the clip users (KVL_XSetClipUser.h); 1020 once the XSet is
  // abandoned. Removing one that is not listed does nothing.
  void attachClipUser(KVL_XSetClipUser* user);
  void detachClipUser(KVL_XSetClipUser* user);

  // ---- jobs (KVL_XSetJobs.cc) ----
  // Submits the job the string field kJobCommandField names. 1034 while an
  // import or export stream is open, 1041 while the attached job is
  // active; a finished job is replaced. A missing command, or one other
  // than kQueryJobCommand, attaches a completed job with the error
  // kNotAJobError and raises 1035. A query job is made by the maker the
  // entry layer installs (KVL_OrvalaJob::setQueryJobMaker), attached and
  // submitted; without a maker 1032, no job attached. 1034 while a close
  // is deciding.
  void submitJob() override;
  // After the state checks, halts the attached job when it is active; the
  // halt holds the job, so a submission that replaces it meanwhile does
  // not end it under the halt.
  void haltJob() override;
  // The job of the last submission, or null; taken under the container
  // mutex. What the XSet's job fields report.
  std::shared_ptr<KVL_OrvalaJob> getAttachedJob() const;
  // Under the container mutex: the int field name set to count, made as a
  // nonbinding field when missing, without the mode and read-only checks
  // (the query job's result count, read-only to the application).
  void setQueryResultsCount(const char* name, int64_t count);
  // Read without a lock: the caller holds the container mutex, or no
  // submission runs at the same time.
  KVL_OrvalaJob* getAttachedJobWithoutLock() const { return mJob.get(); }
  bool isJobAttached() const;
  bool isJobRunning() const;
  bool isJobErrorSet() const;
  bool isQueryJobAttached() const;
  static const char kJobCommandField[];  // "org.snia.xam.job.command"
  static const char kQueryJobCommand[];  // "xam.job.query"
  static const char kNotAJobError[];     // "org.snia.xam::not_a_job"

  // ---- commit (KVL_XSetCommit.cc) ----
  // Stores the XSet's changes and answers its XUID (80 bytes into xuid).
  // Refused before anything is written: 1003 for a null xuid, the corrupt
  // and abandoned checks, 1024 while a field whose XStream write failed
  // was neither truncated nor deleted since, 1034 while an import or export
  // stream is open, 1048 while an imported policy value is invalid, 1009 in
  // read-only mode, 1041 while its job runs (unless the XSystem reports job
  // commit support), the common-pool check, 1043 after an import when a
  // clip it would write again is on hold, and 1009 for an XSet bound for
  // the restricted path without an XUID. A failure after a write leaves the
  // clips written so far stored and the XSet dirty; xuid is written only on
  // success. After an import whose XUID is no XUID of this system for the
  // imported binding clip, the commit maps it by an alias to the XUID made
  // and answers it; 1023, after both writes, when imported content was
  // stored under another id and the XSystem validates imports
  // (setXuidMappingIfNeeded), which leaves the XSet corrupt.
  void commit(char* xuid) override;

private:
  // The commit's steps; all run with the container mutex held.
  // 1009 in read-only mode, 1041 while a job runs and the XSystem does not
  // report job commit support, then the context's common-pool check.
  void assertCommitAllowed();
  // The paths of a dirty XSet: the nonbinding clip, then the restricted or
  // unrestricted path; the dirty state is reset only when they succeed. An
  // XSet bound for the restricted path without an XUID is refused (1009)
  // before anything is written.
  void dirtyCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize]);
  // Rewrites the binding clip only when a nonbinding clip exists; answers
  // the XUID the XSet has, never a new one. The XSet holds an XUID.
  void dirtyRestrictedCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize]);
  // Writes the binding clip and makes the XUID anew from its id; an XSet
  // with only nonbinding changes whose binding clip kept its id keeps its
  // XUID (also a foreign one it was opened by). A failure puts the
  // nonbinding clip id back to savedNonbindingClipID.
  void dirtyUnrestrictedCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize], bool restrictedNonbinding,
                                     const char (&savedNonbindingClipID)[kClipIDSize]);
  // With an imported XUID only: 1043 when a clip stored under the import
  // GUID of the binding or nonbinding clip, which the commit would write
  // again, is on hold. Reads and opens only.
  void assertNotOnHold();
  // Whether the imported XUID's clip id is importGuid, not empty: the
  // imported XUID is this system's XUID of the imported binding clip. Needs
  // an imported XUID.
  bool importedXUIDNames(const char* importGuid) const;
  // Sets the binding clip's "foreign.xuid" to the imported XUID's text
  // unless that XUID names the imported binding clip; a failure is logged.
  void recordForeignXUID();
  // After the binding write of an imported XSet: 1023, the XSet marked
  // corrupt, when the XUID names the imported binding clip, the clip was
  // stored under another id and the XSystem validates imports; when the
  // XUID does not name it, the alias
  // from the imported XUID to the new one, and the imported XUID becomes
  // the XSet's XUID.
  void setXuidMappingIfNeeded();
  // With an imported XUID: its XSet, opened read-only when the cluster holds
  // it, gives its nonbinding clip id ("NULL" for none) as clip's
  // "prev.clip". Any failure only leaves "prev.clip" as it was.
  void linkImportedPreviousClip(KQClip* clip);

public:

  // ---- policies (KVL_XSetPolicies.cc) ----
  // The nonbinding field that keeps a mutable attribute's previous value
  // is kPrevFieldPrefix followed by the attribute's name (a stored string
  // field of the nonbinding clip).
  static const char kPrevFieldPrefix[];  // "vnd.kvlorvala.hidden.prev."
  // Sets (or deletes) the mutable attribute name of clip (direct) and, when
  // it had a value before, keeps that value in the nonbinding clip's
  // previous-value field (made when missing; the nonbinding clip is made
  // when needed and marked dirty). The delete variant ignores its third
  // text. Takes no lock: the policy operations reach it on the thread that
  // works on the XSet, without the container mutex; the commit, with it held.
  void writeMutableFieldWithNonbindingPrevFieldUpdate(KQClip* clip, const char* name, const char* value);
  void deleteMutableFieldWithNonbindingPrevFieldUpdate(KQClip* clip, const char* name, const char* ignored);
  // After the abandoned and corrupt checks: the binding clip's creation
  // date as a XAM datetime.
  void getCreationTime(char (&datetime)[kDatetimeSize]);
  // The clip written last: the binding clip while there is no nonbinding
  // clip, else the nonbinding clip when its "modification.date" is the
  // later one (the binding clip on a tie or when neither can be read).
  KQClip* getLastAccessedClip();
  // That clip's "modification.date" in the core's form; 1003 without a
  // clip, a failing read passes on.
  void getOrvalaAccessTime(char (&datetime)[kDatetimeSize]);
  // XAM datetimes, each after the abandoned and corrupt checks; no lock.
  // The commit time: getOrvalaAccessTime's.
  void getCommitTime(char (&datetime)[kDatetimeSize]);
  // The binding clip's "modification.date"; 1013 unless the XSet is
  // resident or holds a standing imported XUID, or when it cannot be read.
  void getXUIDTime(char (&datetime)[kDatetimeSize]);
  // The context's residency time (KVL_XSet_Context::
  // getResidencyTimeInOrvalaFormat); 1013 unless resident.
  void getResidencyTime(char (&datetime)[kDatetimeSize]);
  // The later of the commit time and the residency time; the commit time
  // alone when there is no residency time to be had.
  void getAccessTime(char (&datetime)[kDatetimeSize]);
  // Whether policy values may be created or changed, in this order: 1034
  // while an export stream is open, 1009 in read-only mode, 1009 in
  // restricted mode for a binding target while the XSet has an XUID, 1043
  // while the XSet is on hold.
  void assertAllowedToCreateField(bool binding);
  // After the state checks: the policy manager's applyHold / releaseHold /
  // isRetained. Hold and release take the container mutex.
  void hold(const char* holdID);
  void release(const char* holdID);
  void isRetained(bool* retained);
  // The policy operations of an XSet handle: state checks, the create check,
  // the policy manager, then the dirty mark of the operation's binding where
  // the operation changes a value. They take no lock, as the manager takes
  // none: they run on the thread that works on the XSet (reading the pool's
  // retention classes may reach the cluster), and the commit calls the
  // manager with the container mutex already held.
  void applyManagementPolicy(bool binding, const char* policy) override;
  void applyAccessPolicy(bool binding, const char* policy) override;
  void resetManagementFields() override;
  void createRetention(bool binding, const char* retention) override;
  void setRetentionEnabledFlag(const char* retention, bool binding, bool enabled) override;
  void applyRetentionEnabledPolicy(const char* retention, bool binding, const char* policy) override;
  void setRetentionDuration(const char* retention, bool binding, int64_t duration) override;
  void applyRetentionDurationPolicy(const char* retention, bool binding, const char* policy) override;
  void setRetentionStarttime(const char* retention, bool binding) override;
  void setBaseRetention(bool binding, int64_t duration) override;
  void applyBaseRetentionPolicy(bool binding, const char* policy) override;
  void applyAutoDeletePolicy(bool binding, const char* policy) override;
  void setAutoDelete(bool binding, bool flag) override;
  void applyShredPolicy(bool binding, const char* policy) override;
  void setShred(bool binding, bool flag) override;
  void applyStoragePolicy(bool binding, const char* policy) override;
  // 1048 while an imported policy value of that kind is pending.
  void getActualRetentionDuration(const char* retention, int64_t* duration) override;
  void getActualRetentionEnabled(const char* retention, bool* enabled) override;
  void getActualAutoDelete(bool* flag) override;
  void getActualShred(bool* flag) override;
  // Access fields are not supported: 1032 after the state checks.
  virtual void resetAccessFields();
  // The two policy operations with an import form; importing skips the
  // manager's checks (the create check stays).
  virtual void applyRetentionDurationPolicyHelper(const char* retention, bool binding, const char* policy,
                                                  bool importing);
  virtual void applyBaseRetentionPolicyHelper(bool binding, const char* policy, bool importing);
  // Import only: the manager at once, without checks.
  void setRetentionStarttimeDuringImport(const char* retention, bool binding, const char* datetime);

  // ---- clips written by plain core calls (KVL_XSetLegacy.cc) ----
  // A clip that has no XSet "type" (a legacy clip) opens as an XSet through
  // a new binding clip that holds its content as binding fields; the legacy
  // clip is never changed. Each legacy tag becomes an XStream field with the
  // tag's blob, each tag attribute and custom metadata item a string field,
  // or an XStream field for a value longer than kMaxTextValueBytes (a string
  // field holds at most that and its terminator). Names, by hierarchy: a
  // tag T at depth 1 is sConvertedTagNamePrefix T, a child C of a tag
  // converted to P is P "." C, an attribute A of it P "." "attrib." A, a
  // custom item M "kvlorvala.meta.custom." M; every name made unique in the
  // new clip by a suffix "0002" to "ffff" and kept within a name slot under
  // sCompressedTagNamePrefix. As numbers (the XSystem's switch
  // sLegacyTagsAsNumbersField): custom items, then the tags in fetch order,
  // take the counter 1, 2, ... in lower-case hexadecimal, attributes their
  // index. The conversion runs inside the XSet's construction, before any
  // other thread can see it, and takes no lock.
  static const char sConvertedTagNamePrefix[];            // "kvlorvala."
  static const char sCompressedTagNamePrefix[];           // "kvlorvala.compressed."
  static const char sAttributeNamespaceExtension[];       // "attrib."
  static const char sCustomMetadataNamespaceExtension[];  // "meta.custom."
  static const char sLegacyTagsAsNumbersField[];          // ".vnd.kvlorvala.legacy.tags.as.numbers"
  // The standard item that keeps the legacy clip's "name".
  static const char sPreviousNameItem[];  // "name.prev"
  // renameTag's maximum lengths: no cut (a first pass), and the rebuild
  // pass, whose name is cut to kRebuiltNameBase bytes before its suffix.
  static constexpr int64_t kNoNameCut = -1;
  static constexpr int64_t kRebuildNameCut = kTextSize;
  static constexpr int kRebuiltNameBase = 507;
  // The suffixes a taken name is tried with: "0002" to "ffff".
  static constexpr int kFirstNameSuffix = 0x2;
  static constexpr int kLastNameSuffix = 0xFFFF;
  // The names one conversion gave in its new clip. That clip holds no other
  // names, so a name is free exactly when it is not given here, and the
  // clip's tags are never walked to find out. Each base remembers where its
  // last suffix search stopped (every suffix below is given), so that many
  // tags of one name do not search from "0002" again each time.
  class ConvertedNames {
  public:
    // base when it is free, else the first free of base + "0002" ... base +
    // "ffff"; 1003 when every one is given. Nothing is given yet.
    std::string firstFree(const std::string& base);
    void give(const std::string& name);
    // name is free again: its tag was deleted.
    void forget(const std::string& name);

  private:
    std::unordered_set<std::string> mGiven;
    std::unordered_map<std::string, int> mNextSuffix;
  };

protected:
  // The new binding clip (the caller's from then on) named
  // BINDING_CLIP_NAME, "type" "xam.binding", holding legacy's tags,
  // attributes and metadata; legacy stays open, the caller's. 1003 for a
  // legacy clip without a top tag and for a name that no suffix makes
  // unique; a VIM failure while the fields are made passes on and nothing
  // is left open. A failure on one standard or profile item is logged and
  // skips only that item.
  KQClip* convertLegacyClip(KQClip* legacy);
  // The custom items, then every tag of legacy, as fields of clip.
  void convertTagsByHeirarchy(KQClip* legacy, KQClip* clip);
  void convertTagsAsNumbers(KQClip* legacy, KQClip* clip);
  // legacyTag and every tag below it, in document order, as fields of
  // clip named from prefix. legacyTag stays the caller's.
  void copyLegacyTagTreeToBindingClip(KQClip* clip, KQTag* legacyTag, const char* prefix);
  // legacyTag copied under parent with its blob data, not its child tags,
  // as an XStream field tag: its own attributes removed, "read-only" false,
  // "type" "application/octet-stream", "size" 0. The copy, open, is the
  // caller's.
  static KQTag* copyTagAsXStream(KQTag* legacyTag, KQTag* parent);
  static void deleteAttributes(KQTag* tag);
  // Each attribute of legacyTag as a field tag under parent (clip's top
  // tag) named prefix "attrib." and the attribute's name, or its index when
  // asNumbers. counter is not used.
  void copyTagAttribsAsFields(KQTag* legacyTag, KQClip* clip, KQTag* parent, const char* prefix, bool binding,
                              bool asNumbers, int64_t& counter);
  // Each custom item of source as a field tag of target named prefix
  // "meta.custom." and the item's name, or the counter's value (which then
  // advances) when asNumbers.
  void convertCustomMetadataToFields(KQClip* target, KQClip* source, const char* prefix, bool binding,
                                     bool asNumbers, int64_t& counter);
  // The standard items but "type" ("name" kept as sPreviousNameItem, a
  // positive "retention.period" cut by the time since legacy was made),
  // the current mutable items with the event time as the binding event
  // start time, and the profile items of legacy, onto clip.
  void copyStandardMetadata(KQClip* legacy, KQClip* clip);
  void copyMutableMetadata(KQClip* legacy, KQClip* clip);
  static void copyProfileMetadata(KQClip* legacy, KQClip* clip);
  // Names tag prefix followed by ownName (its current name when null),
  // unique in the new clip and at most kMaxTextValueBytes bytes (see
  // above); maxLength kNoNameCut or kRebuildNameCut. The name given, into
  // out when out is not null. Runs only inside convertLegacyClip, whose
  // names it asks (clip is not searched).
  void renameTag(KQClip* clip, KQTag* tag, const char* prefix, int64_t maxLength, KQStringBuffer* out,
                 const char* ownName = nullptr);

private:
  // A field tag under parent, named by renameTag from prefix and ownName
  // (any name: the tag is made under one of its own first), a string field
  // holding value, or, for more than kMaxTextValueBytes bytes, an XStream
  // field holding them. A failure deletes the tag.
  void createConvertedValueField(KQClip* clip, KQTag* parent, const std::string& prefix, const char* ownName,
                                 const char* value);
  // Step 1 to 5 of one legacy tag: its XStream copy and attribute fields.
  // True when legacyTag has child tags; childPrefix is then their prefix.
  bool copyLegacyTag(KQClip* clip, KQTag* legacyTag, const std::string& prefix, std::string& childPrefix);
  // The "retention.period" value to store on clip for legacy's period: a
  // positive one less the whole seconds from legacy's creation date to
  // clip's (the cluster's clock when clip has none).
  std::string rebasedRetentionPeriod(KQClip* legacy, KQClip* clip, const char* period);

protected:
  // Writes clip (the binding or nonbinding one); the caller holds the
  // commit mutex (raises the internal-error assertion otherwise), so that
  // what it decides about the dirty state covers the write. Verification of mutable metadata on, the clip-kind text set when empty,
  // the XSet's discriminator (GUID with kind's digit) on a modified clip,
  // the write, the kind check of the written id (-10204 outside the core's
  // test mode), and the GUID taken from the first raw-write id. clipID
  // receives the new id. A mutable-metadata concurrency failure marks the
  // XSet corrupt.
  void writeClip(KQClip* clip, char (&clipID)[kClipIDSize], KVL_ClipType kind, bool recordPrevious);
  // Adds the non-hidden tag names of the binding clip, then of the
  // nonbinding clip, then the computed fields' names, that begin with
  // cache's prefix. Takes no lock.
  void addClipFieldNames(KVL_FieldNameCache* cache);
  // -10204 unless the digit of clipID (KVL_XUID::getClipType) gives kind or
  // the core's test mode is on.
  static void assertClipType(const char* clipID, KVL_ClipType kind);

  // Not owned.
  KVL_XSystem* mXSystem;
  // The computed fields, made last by each constructor and installed as
  // the container's map once the XSet is whole; they go first.
  std::unique_ptr<KVL_XSet_SyntheticFieldMap> mComputedFields;
  KQPool* mPool = nullptr;
  std::unique_ptr<KVL_XSet_Context> mContext;
  // Made right after the pool is taken. It holds no clip of its own and
  // reaches the clips through its owner, so it may go after them.
  std::unique_ptr<KVL_XSet_PolicyManager> mPolicyManager;
  // Owned; closed through the call layer by the destructor. The binding
  // clip is never null once constructed; the nonbinding clip is null until
  // first needed.
  KQClip* mBindingClip = nullptr;
  KQClip* mNonbindingClip = nullptr;
  // sNullAttribValue until known; each clip write replaces its clip's id.
  char mBindingClipID[kClipIDSize] = {};
  char mNonbindingClipID[kClipIDSize] = {};
  char mMappingClipID[kClipIDSize] = {};
  // Null for a never-committed XSet.
  std::unique_ptr<KVL_XUID> mXUID;
  // Set by a completed import; null otherwise.
  std::unique_ptr<KVL_XUID> mImportedXUID;
  // Atomics, as mCorrupted: the children's checks read them through the
  // indirection, under its lock, not the container mutex.
  std::atomic<bool> mClosed{false};
  std::atomic<bool> mAbandoned{false};
  // Serialises clip writes (and XStream writes) of this XSet.
  KQMutex mCommitMutex;
  // Guarded by mXStreamWritersMutex (a leaf): the claimed fields and who
  // holds each, the waits for a claim by field, and the fields whose write
  // failed (binding, name).
  struct XStreamWriterRecord {
    std::string name;
    uint64_t holder;
  };
  std::vector<XStreamWriterRecord> mXStreamWriters;
  std::vector<std::string> mXStreamWriterWaits;
  std::vector<std::pair<bool, std::string>> mXStreamWriteFailures;
  mutable KQMutex mXStreamWritersMutex;
  // Signalled when a claim goes and when the XSet is abandoned.
  std::condition_variable_any mXStreamWriterReleased;
  // Records the claim of name for holder; the caller holds
  // mXStreamWritersMutex.
  XStreamWriterClaim recordXStreamWriterWithoutLock(const char* name, uint64_t holder);
  // Set by an import whose retention, auto-delete or shred policy value was
  // not applied; cleared by the next commit or close. While set, the actual
  // value of that kind is 1048.
  bool mRetentionPolicyValueInvalid = false;
  bool mAutoDeletePolicyValueInvalid = false;
  bool mShredPolicyValueInvalid = false;
  // Guarded by the container mutex; null until the first submission.
  // Shared: a halt holds the job it halts, and a job's thread holds its job
  // past the XSet's end (KVL_OrvalaJob.h).
  std::shared_ptr<KVL_OrvalaJob> mJob;
  // Guarded by the container mutex: a close is deciding, outside the mutex
  // while it waits at the job's gate; no job is submitted meanwhile.
  bool mCloseUnderway = false;
  // Guarded by the container mutex; emptied by abandon.
  std::vector<KVL_XSetClipUser*> mClipUsers;
  // A delete removed the binding clip (a later delete skips it).
  bool mBindingDeleted = false;
  // The names of the conversion that runs (convertLegacyClip's own), null
  // otherwise. Only the constructing thread sees it.
  ConvertedNames* mConvertedNames = nullptr;
  // Where the clips' field tags stand; forgotten before a clip is closed.
  KVL_XSetFieldTagIndex mFieldTags;

private:
  friend class KVL_XSet_Context;

  // The steps of the field operations (KVL_XSetFields.cc).
  // The state checks, then 1034 while an import stream is open.
  void assertFieldChangeStateChecks();
  // 1003 for a name no slot holds; then the computed-field set that claims
  // name, or null.
  KVL_SyntheticField* computedFieldOf(const char* name);
  // The field's tag as the listed fields are looked up
  // (findTagWithCaching); 1013 when missing. The caller closes it.
  KQTag* requireFieldTag(const char* name, bool* binding);
  // The same by findTag, which finds hidden names too: for the computed
  // fields, whose values some hidden fields keep.
  KQTag* requireFieldTagByWalk(const char* name, bool* binding);
  // 1006 unless the tag's "type" is type (letter case aside).
  static void assertTagType(KQTag* tag, const char* type);
  // The computed field's answer, true under kQueryResultsFieldPrefix, else
  // the tag's "read-only"; 1013 when missing. No lock.
  void getFieldReadOnlyHelper(const char* name, bool* readOnly);
  // 1009 for a binding field of a committed XSet in restricted mode.
  void assertBindingFieldChangeAllowed(bool binding) const;
  // A creation under the caller's lock: the computed field's setter (its
  // part is marked), else the tag helper.
  template <class Computed, class Stored>
  void createField(const char* name, Computed&& computed, Stored&& stored);
  // A set after the caller's checks: the type check, then the computed
  // field's setter or, in a mode that allows it, the tag write; the part
  // that holds the field is marked.
  template <class Computed, class Stored>
  void setFieldValue(const char* name, const char* type, Computed&& computed, Stored&& stored);
  // A read: the type check, then the computed field's getter or the tag.
  template <class Computed, class Stored>
  void getFieldValue(const char* name, const char* type, Computed&& computed, Stored&& stored);
  // openXStream's and openXStreamHelper's work: for a write mode the claim,
  // then (with the container mutex taken when lock is set) the modify
  // checks when checkChange is set, and the lookup.
  void openXStreamWithChecks(const char* name, const char* mode, int64_t* xstream, bool lock, bool checkChange);
  // Takes a field tag made by createXStreamHelper out again after its open
  // failed, and with it the dirty marks of its creation (before: read just
  // before it); a failure to do so is logged.
  void discardCreatedXStream(const char* name, const KVL_XSet_Context::DirtyMarks& before, bool lock) noexcept;

  // The steps of the open constructor: the binding clip by xuid (its own
  // clip, else its alias) or by plain clip id, then the nonbinding clip.
  void openBindingClip(const KVL_XUID& xuid);
  void openBindingClipByXUID(const KVL_XUID& xuid);
  void openBindingClipByClipID(const KVL_XUID& xuid);
  void openNonbindingClip();
  // Takes clip as the binding clip when it is a binding XSet clip (1030 for
  // a nonbinding one); a clip that is no XSet clip is converted, and the
  // binding clip is the conversion's new clip (KVL_XSetLegacy.cc).
  // The caller's guard closes what is not taken.
  void adoptOpenedClip(KQClip* clip, bool* taken, const char* convertingLog);
  // Closes the clips the open constructor opened, releases the
  // indirection; never throws.
  void undoOpen() noexcept;
  // The computed-field map of this XSet; 1002 when it cannot be made. The
  // constructors make it once the clips and the policy manager exist and
  // install it as their last step, so that no computed field meets an XSet
  // still being built.
  std::unique_ptr<KVL_XSet_SyntheticFieldMap> makeComputedFields();
  void installComputedFields(std::unique_ptr<KVL_XSet_SyntheticFieldMap> computed) noexcept;
  // The text form of xuid under which its alias is kept.
  static void aliasKeyOf(const KVL_XUID& xuid, char (&key)[KVL_XUID::kTextBufferSize]);
  // Neither "" nor sNullAttribValue.
  static bool namesClip(const char* clipID);
  // Whether a failure of the alias lookup says the XSet is not there.
  static bool isAbsenceStatus(int status);
  // The binding clip's delete; its absence (1030) is no failure.
  void deleteBindingClipUnlessGone();

  // Copies a clip id read from the clips into out. A text of kClipIDSize
  // characters or more is no clip id (cutting it would name another clip):
  // out becomes sNullAttribValue, and a line at verbosity 1 beginning with
  // logPrefix says so.
  static void takeStoredClipID(const char* text, char (&out)[kClipIDSize], const char* logPrefix);

  // The previous value old of the mutable attribute name into its field on
  // the nonbinding clip; marks the nonbinding part dirty.
  void keepPreviousMutableValue(const char* name, const char* old);
  // assertNotAbandoned, then assertNotCorrupted.
  void assertPolicyStateChecks();

  // Appends the ids reached from start by "prev.clip"; see getHistoryList.
  void walkPreviousClipChain(const char* start, ArrayTemplate<KQStringBuffer>& list);
};

// Ends an XSet that was never handed out (a temporary one the VIM opened
// for its own work) when the owning pointer goes.
struct KVL_XSetRetire {
  void operator()(KVL_XSet* xset) const noexcept { xset->retire(); }
};
using KVL_XSetTemporary = std::unique_ptr<KVL_XSet, KVL_XSetRetire>;

#endif
