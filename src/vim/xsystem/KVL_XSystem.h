/*
 * KVL_XSystem: the object behind an XSystem handle, the application's
 * connection to the storage cluster. It owns the core pool every XSet reaches
 * the cluster through, decides from the pool's capabilities which access
 * granules the user holds, and carries stored fields (identity, limits,
 * vendor switches, the application's own) and computed fields. It owns the
 * indirection through which its XSets, XStreams, field iterators and
 * asynchronous operations count themselves, and is the root of that tree
 * (its indirection has no parent).
 *
 * States: created unconnected (no pool; field operations work without the
 * authentication check), connected by connect(), authenticated when the
 * pool or a SASL exchange accepts the credentials; abandoned by abandon();
 * corrupted when a SASL exchange failed (1022 from then on, until abandoned
 * and closed).
 *
 * Ownership: made by VIM_CreateXSystem and ended only by retire()
 * (VIM_HandleObject): by close() when no child is counted, else by the
 * indirection when the last child of a closed XSystem goes. It owns its pool
 * (closed by the destructor), the SASL mechanism in progress and its
 * computed-field map.
 *
 * Thread-safety: thread-safe. The XSystem mutex serialises SASL steps and
 * guards the mechanism; field operations take the container mutex; the
 * flags are atomic. Capability queries, clip and XSet work take no XSystem
 * lock (they wait on the network).
 */
#ifndef KVL_XSYSTEM_H
#define KVL_XSYSTEM_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KQMutex.h"
#include "KVL_FieldContainer.h"
#include "KVL_IndirectionObject.h"
#include "KVL_IndirectionTarget.h"
#include "VIM_HandleObject.h"

class KQPool;
class KVL_SASL_Mechanism;
class KVL_XSetFactory;

class KVL_XSystem : public KVL_FieldContainer, public KVL_IndirectionTarget, public VIM_HandleObject {
public:
  static const int kType = KVL_FieldContainer::kXSystemObject;

  // Access granules: the bits of an access mask.
  static const int64_t kGranuleRead = 0x80000000LL;
  static const int64_t kGranuleWriteApplication = 0x40000000LL;
  static const int64_t kGranuleWriteSystem = 0x20000000LL;
  static const int64_t kGranuleCreate = 0x10000000LL;
  static const int64_t kGranuleDelete = 0x08000000LL;
  static const int64_t kGranuleHold = 0x04000000LL;
  static const int64_t kGranuleRetentionEvent = 0x02000000LL;
  static const int64_t kGranuleJob = 0x01000000LL;
  static const int64_t kGranuleJobCommit = 0x00800000LL;
  static const int64_t kAllGranules = 0xFF800000LL;

  // A retention class name is listed cut to this many bytes, so that
  // ".xsystem.retention.duration.policy.list", a dot and the name fit in a
  // 512-byte field name.
  static const int kPolicyNameBytes = 472;

  // The XSystem field whose datetime makes XSets read the nonbinding state
  // of that time (reference time mode).
  static const char sNonbindingReferenceTimeFieldName[];

  // Unconnected. Throws VIMOutOfMemoryException when its indirection cannot
  // be made.
  KVL_XSystem();
  ~KVL_XSystem() override;

  // ---- connection and authentication ----
  using VIM_Interface::connect;
  // Opens the pool with the rewritten connection string (see
  // processVimCxnString); when the pool is authenticated, the stored fields
  // and the identity fields are made. Pool-open failures pass on.
  virtual void connect(const char* connection);
  // One SASL step: 0 done, 1027 more data needed (*reply is the reply
  // XStream), any other status failed (the XSystem is corrupted from then
  // on).
  int authenticate(const char* data, int64_t length, int64_t* reply) override;
  // Not authenticated: false. Else the AND of the granules whose bits are
  // set in mask (bits outside the table ignored; none of them: false). A
  // failing capability query counts as not granted, except that of
  // "clip-enumeration" for "job", which passes on.
  bool isAuthorizedFor(int64_t mask);
  // Appends the names of the pool's retention classes, in the pool's order,
  // each cut to kPolicyNameBytes. A failure ends the list where it stands.
  void buildActivePolicyList(std::vector<std::string>& list);
  // Creates the stored identity, limit and vendor fields once.
  void generateXSystemFields();
  // Sets the two identity fields, read-only, from the mechanism.
  void generateAuthFields(KVL_SASL_Mechanism* mechanism);

  // Not owned by the caller; null before connect.
  KQPool* getPool() const { return mPool.load(); }
  bool isAuthenticated() const { return mAuthenticated.load(); }
  // Whether assertNotCorrupted raises 1022 (corrupted or failed
  // authentication), whatever the abandoned state.
  bool isCorrupted() const;
  // Whether assertNotAbandoned raises 1019.
  bool isAbandoned() const { return mAbandonedFlag.load(); }

  // ---- lifecycle ----
  // The token of status (VIM_Status); whether the status is known.
  bool getErrorToken(int status, char* token) override;
  // 1019 when already abandoned. From now on open children no longer hold
  // back a close; the pool's count of objects in use stays true.
  void abandon() override;
  // Refused with 1034 while XSets, XStreams or iterators are open (unless
  // abandoned), with 1022 when corrupted and not abandoned. Retires the
  // object at once when nothing is counted on it, else leaves that to the
  // last child. The caller must not use the object afterwards except
  // through a handle pin it holds.
  void close() override;

  // ---- XSet operations by XUID (80 binary bytes) ----
  // How this XSystem makes XSets; set once, before the XSystem is handed
  // out, and not owned. Without one, creating, opening and copying answer
  // 1005, and the operations by XUID work on the clip the XUID names (a
  // foreign XUID answers 1029).
  void setXSetFactory(KVL_XSetFactory* factory) { mXSetFactory = factory; }
  // After the checks of every XSet operation (not corrupted, authenticated,
  // not abandoned): an XUID of this system's XSets or a foreign XUID goes
  // through a temporary XSet of the factory. So do the access and retention
  // tests of a plain clip id and of an XUID of a clip that is no XSet (by
  // the XSet's rules, on the clip converted in memory), and the delete of
  // such an XUID; the delete of a plain clip id, and holds and releases of
  // both, work on the clip itself. 1003 for a null XUID, 1029 for a value
  // that is neither a clip id nor an XUID.
  void deleteXSet(const char* xuid) override;
  void holdXSet(const char* xuid, const char* holdId) override;
  void releaseXSet(const char* xuid, const char* holdId) override;
  // *granted is false when the call fails: a failure to reach the XSet
  // passes on with its status, never as access refused.
  void accessXSet(const char* xuid, int64_t mask, bool* granted) override;
  // *retained is false when the call fails.
  void isXSetRetained(const char* xuid, bool* retained) override;
  void getXSetAccessTime(const char* xuid, char* datetime) override;
  // The new XSet (its VIM_Interface view's address), counted on
  // this XSystem; the caller registers it or retires it.
  void createXSet(const char* mode, int64_t* xset) override;
  // Any value goes to the XSet, which tells what it names.
  void openXSet(const char* xuid, const char* mode, int64_t* xset) override;
  // 1029 for a plain clip id and an XUID of a clip that is no XSet.
  virtual void copyXSet(const char* xuid, const char* mode, int64_t* xset);

  // ---- field operations with the XSystem's checks ----
  void openFieldIterator(const char* prefix, int64_t* iterator) override;
  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;
  void setFieldReadOnlyState(const char* name, bool readOnly) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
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
  // The container's findDatetime, with the checks of getDatetime.
  bool findDatetime(const char* name, char* value);
  void createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) override;
  void openXStream(const char* name, const char* mode, int64_t* xstream) override;

  int getType() const override { return kType; }
  const char* getTypeString() const override { return "KVL_XSystem"; }
  void assertNotAbandoned() override;
  void assertNotCorrupted() override;
  void destroyObject() override;

private:
  // 1026 when connected and not authenticated.
  void assertAuthenticated() const;
  // The checks of a changing field operation and of every XSet operation:
  // not corrupted, auth, not abandoned.
  void assertChangeable();
  // 1033 for a binding field.
  static void refuseBinding(bool binding);
  // Sets or clears the retention hold holdId on the clip, written back.
  void legacyHold(const char* clipId, const char* holdId, bool hold);
  // Whether the clip is under a hold or a retention period still running.
  bool isClipRetained(const char* clipId);
  // The pool of an XSet operation; 1026 before connect.
  KQPool* requirePool() const;
  // The identity fields, read-only.
  void setIdentityFields(const char* authentication, const char* authorization);
  // Whether the capability's attribute reads as expected; a failing read
  // passes on.
  bool capabilityIs(const char* name, const char* attribute, const char* expected);

  // Deletes a mechanism where its class is complete.
  struct MechanismDeleter {
    void operator()(KVL_SASL_Mechanism* mechanism) const noexcept;
  };

  // The factory is required: 1005 without one.
  KVL_XSetFactory& requireXSetFactory() const;

  // Owned; closed by the destructor. Null before connect.
  std::atomic<KQPool*> mPool;
  // Not owned; null when none is installed.
  KVL_XSetFactory* mXSetFactory;
  // Guarded by mXSystemMutex: the SASL exchange in progress; null when none.
  std::unique_ptr<KVL_SASL_Mechanism, MechanismDeleter> mMechanism;
  std::atomic<bool> mAuthenticated;
  std::atomic<bool> mAuthFailed;
  std::atomic<bool> mClosed;
  std::atomic<bool> mFieldsGenerated;
  std::atomic<bool> mAbandonedFlag;
  // Taken by authenticate for the whole SASL step.
  KQMutex mXSystemMutex;
};

#endif
