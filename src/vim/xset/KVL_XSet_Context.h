/*
 * KVL_XSet_Context: the state record of one open XSet. It answers what the
 * XSet's operations and its commit ask before they touch the clips: dirty
 * (and whether the binding part changed, which needs a new XUID), the access
 * mode, never committed or resident, import or export stream open, the GUID
 * (the clip id whose discriminator the XSet's clips share), whether both
 * clips will be written to the same pool, and, under a nonbinding reference
 * time, which version of the nonbinding clip is to be opened. It decides
 * nothing about writing.
 *
 * The fields are public: the XSet's constructors, its commit, import and
 * export set them. The abandoned and corrupt marks are flags of the XSet
 * itself, which the record reads and sets.
 *
 * Raises: VIMInvalidXSetModeException (1009) for a refused mode,
 * VIMOperationNotAllowedException (1033) for clips bound for different
 * pools. A missing or invalid reference time never fails.
 *
 * Ownership: made by the XSet's constructor and deleted by the XSet; owner
 * is not owned.
 *
 * Thread-safety: external synchronization required. The record has no lock;
 * it is used by the thread that works on its XSet, under the XSet's locks.
 * Only dirty, bindingDirty and unsettledBindingChange are atomic: a write of
 * one of the XSet's XStreams sets them (markChangedByStream) under the
 * commit mutex alone, while field operations and the commit read and mark
 * them under the container mutex. The XSet's imported XUID and the clips'
 * metadata-ready flags change only under the container mutex: a stream's
 * binding change reaches them when the next holder of that mutex settles
 * it (settleStreamChanges; markDirty settles too).
 */
#ifndef KVL_XSET_CONTEXT_H
#define KVL_XSET_CONTEXT_H

#include <stdint.h>

#include <atomic>

#include "KVL_XUID.h"

class KQStringBuffer;
class KVL_SmartStringArray;
class KVL_XSet;

class KVL_XSet_Context {
public:
  // The size of referenceTime and of every datetime text compared here.
  static constexpr int kDatetimeSize = 512;
  // The size of guid and of every clip id buffer: 64 characters and a NUL.
  static constexpr int kClipIDSize = 65;

  // Clean, never committed (notResident set), no mode applied yet.
  explicit KVL_XSet_Context(KVL_XSet* owner);
  ~KVL_XSet_Context();

  // Applies the access mode (the XSet's READ_ONLY_MODE_STR,
  // RESTRICTED_MODE_STR, UNRESTRICTED_MODE_STR, compared with case). 1009
  // with an empty message while an import or export stream is open, for any
  // other text (null included) and for "readonly" with copy; 1009 "Must be
  // readonly in reference time mode." for another mode while the XSystem
  // carries a valid reference time. With copy the XSet is marked dirty in
  // both parts and never committed.
  void setMode(const char* mode, bool copy);
  // A change in a binding field also drops a pending imported XUID (and the
  // clips' standard-metadata-ready flag); a nonbinding change never clears
  // bindingDirty. The caller holds the container mutex; the marks of the
  // XSet's XStreams are settled too.
  void markDirty(bool binding);
  // The change a write of one of the XSet's XStreams made, under the commit
  // mutex alone: atomic marks only. A binding change leaves the imported
  // XUID to be dropped by the next settleStreamChanges.
  void markChangedByStream(bool binding);
  // Under the container mutex: drops the imported XUID (and the
  // metadata-ready flag) when an XStream changed a binding field since the
  // last settling, as markDirty(true) would have.
  void settleStreamChanges();
  // The XSet holds an imported XUID that no binding change has dropped,
  // settled or not yet. Under the container mutex.
  bool importedXUIDStands() const;
  // The dirty marks and how many changes were marked so far, for a caller
  // that may have to take its own change back.
  struct DirtyMarks {
    bool dirty;
    bool bindingDirty;
    uint64_t changes;
  };
  DirtyMarks dirtyMarks() const;
  // Takes back the marks of the one change made since saved was read: they
  // return to saved unless anything else was marked meanwhile (then they
  // stay: a mark too many costs a write, one too few loses a change). A
  // dropped imported XUID stays dropped. The caller holds the container
  // mutex and the commit mutex, under which the XStreams mark.
  void takeBackChange(const DirtyMarks& saved);
  // After a successful dirty commit: clean and resident.
  void resetDirtyState();
  // False when clean; else bindingDirty for binding, its negation otherwise.
  bool isDirtyForBinding(bool binding) const;
  // "Has an XUID" means the owner's getXUIDObject() answers an object.
  bool inCleanNoXUIDState() const;
  bool inCleanXUIDState() const;
  bool inDirtyXUIDState() const;
  bool inDirtyNoXUIDState() const;

  void markAbandoned(bool abandoned);
  void markCorrupt(bool corrupt);
  // The XSet's flag, or else its XSystem's (an XSystem no longer reachable
  // counts as corrupted).
  bool isAbandoned() const;
  bool isCorrupt() const;

  void setGuid(const char (&clipID)[kClipIDSize]);
  void clearGuid();
  bool hasGuid() const;
  // With a GUID stored: writes the clip-type digit of type into the stored
  // GUID itself (KVL_XUID::setClipType's rule: only an id longer than 38
  // characters has one), then copies it to out. Without one, out is left as
  // it is.
  void getGuid(KVL_ClipType type, char (&out)[kClipIDSize]);
  // The id has at least kRawWriteMinLength characters (counted within
  // kClipIDSize bytes) and bit kRawWriteBit of its character kRawWriteIndex
  // is clear. Null is false.
  static bool usingRawWriteBehavior(const char* clipID);
  // The binding clip's residency time as the cluster last reported it, in
  // the core's time text; when it reported none, the XSet's XUID time in
  // that form (KVL_XSet::getXUIDTime, whose refusals pass on). No lock.
  void getResidencyTimeInOrvalaFormat(KQStringBuffer& out);
  // Milliseconds of a XAM datetime, by way of the core's time text; a
  // conversion failure passes on.
  static long long millisecondsOf(const char (&datetime)[kDatetimeSize]);

  // Refuses (1033 "Clips would end up in different pools!", after a log
  // line at verbosity 1 naming the check) a commit whose two clips would be
  // written to different pools; nothing is changed then. Lookup failures
  // read as an empty pool id.
  void assertCommonPoolForWrite();
  // Re-reads the XSystem's reference time field. A missing field leaves
  // referenceTime empty and referenceTimeMode as it was.
  void refreshNonbindingReferenceTime();
  // The nonbinding clip id to open: the history entry the reference time
  // selects, else the active one; "NULL" when there is none. History lists
  // of unequal length are damage: logged at verbosity 1, the active id is
  // used, so an index always lies inside the list.
  void selectNonbindingClipID(char (&out)[kClipIDSize]);
  // The first history entry of the binding clip, "NULL" when the list is
  // empty or cannot be read.
  void getActiveNonbindingClipID(char (&out)[kClipIDSize]);
  // The index of the entry at or after the reference time (as XAM texts)
  // nearest to it in time, the earlier one on a tie; entries that are not
  // valid datetimes are skipped. -1 when there is none or no reference time.
  int selectReferenceTimeIndex(KVL_SmartStringArray& datetimes);

  KVL_XSet* owner;
  std::atomic<bool> dirty;
  std::atomic<bool> bindingDirty;
  // A binding field changed since the last settling (set by an XStream's
  // write; markDirty sets and settles it at once).
  std::atomic<bool> unsettledBindingChange;
  // Counts every markDirty and markChangedByStream.
  std::atomic<uint64_t> changesMarked;
  bool readOnly;
  bool restricted;
  bool notResident;
  bool importStreamOpen;
  bool exportStreamOpen;
  char referenceTime[kDatetimeSize];
  bool referenceTimeMode;
  char guid[kClipIDSize];

  KVL_XSet_Context(const KVL_XSet_Context&) = delete;
  KVL_XSet_Context& operator=(const KVL_XSet_Context&) = delete;
};

#endif
