#include "KVL_XSystem.h"

#include "KVL_XSystem_SyntheticFieldMap.h"
#include "VIM_Exceptions.h"
#include "VIM_Status.h"

static_assert(VIM_Status::kXamTextSize == VIM_Interface::kTextSize, "one size of XAM texts");

// No mechanism exists before the SASL exchange is built.
void KVL_XSystem::MechanismDeleter::operator()(KVL_SASL_Mechanism*) const noexcept {}

KVL_XSystem::KVL_XSystem()
    : KVL_FieldContainer(kType),
      mPool(nullptr),
      mAuthenticated(false),
      mAuthFailed(false),
      mClosed(false),
      mFieldsGenerated(false),
      mAbandonedFlag(false) {
  std::unique_ptr<KVL_XSystem_SyntheticFieldMap> computedFields(new KVL_XSystem_SyntheticFieldMap(this));
  mIndirection = KVL_IndirectionObject::create(this, nullptr);
  mSyntheticFieldMap = computedFields.release();
}

KVL_XSystem::~KVL_XSystem() {
  // The computed fields read the pool: they go first.
  delete mSyntheticFieldMap;
  mSyntheticFieldMap = nullptr;
  mIndirection->releaseParent();
}

// ---- connection and authentication ----

void KVL_XSystem::connect(const char*) { throw VIMInvalidHandleException(); }

int KVL_XSystem::authenticate(const char*, int64_t, int64_t*) { throw VIMInvalidHandleException(); }

bool KVL_XSystem::isAuthorizedFor(int64_t) { return false; }

void KVL_XSystem::buildActivePolicyList(std::vector<std::string>&) {}

void KVL_XSystem::generateXSystemFields() {}

void KVL_XSystem::generateAuthFields(KVL_SASL_Mechanism*) {}

// ---- lifecycle ----

bool KVL_XSystem::getErrorToken(int status, char* token) {
  return VIM_Status::getToken(status, reinterpret_cast<char(*)[VIM_Interface::kTextSize]>(token));
}

void KVL_XSystem::abandon() {
  mIndirection->resetInstanceCountBlockingClose();
  mAbandonedFlag = true;
}

void KVL_XSystem::close() {
  mIndirection->assertNoOpenInstancesBlockingClose();
  mClosed = true;
  if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
    retire();
  } else {
    mIndirection->triggerParentGarbageCollection();
  }
}

void KVL_XSystem::assertNotAbandoned() {}

void KVL_XSystem::assertNotCorrupted() {}

void KVL_XSystem::destroyObject() { retire(); }

// ---- XSet operations ----

void KVL_XSystem::deleteXSet(const char*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::holdXSet(const char*, const char*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::releaseXSet(const char*, const char*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::accessXSet(const char*, int64_t, bool*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::isXSetRetained(const char*, bool*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::getXSetAccessTime(const char*, char*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::createXSet(const char*, int64_t*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::openXSet(const char*, const char*, int64_t*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::copyXSet(const char*, const char*, int64_t*) { throw VIMInvalidHandleException(); }
void KVL_XSystem::legacyHold(const char*, const char*, bool) { throw VIMInvalidHandleException(); }

// ---- field operations ----

void KVL_XSystem::assertAuthenticated() const {
  if (mPool != nullptr && !mAuthenticated) {
    throw VIMAuthRequiredException();
  }
}

void KVL_XSystem::assertChangeable() {
  assertNotCorrupted();
  assertAuthenticated();
  assertNotCorrupted();
  assertNotAbandoned();
}

void KVL_XSystem::refuseBinding(bool binding) {
  if (binding) {
    throw VIMOperationNotAllowedException();
  }
}

#define KVL_XSYSTEM_READ(call) \
  assertNotCorrupted();        \
  assertNotAbandoned();        \
  KVL_FieldContainer::call

void KVL_XSystem::getBoolean(const char* name, bool* value) { KVL_XSYSTEM_READ(getBoolean(name, value)); }
void KVL_XSystem::getInt(const char* name, int64_t* value) { KVL_XSYSTEM_READ(getInt(name, value)); }
void KVL_XSystem::getDouble(const char* name, double* value) { KVL_XSYSTEM_READ(getDouble(name, value)); }
void KVL_XSystem::getXUID(const char* name, char* value) { KVL_XSYSTEM_READ(getXUID(name, value)); }
void KVL_XSystem::getString(const char* name, char* value) { KVL_XSYSTEM_READ(getString(name, value)); }
void KVL_XSystem::getDatetime(const char* name, char* value) { KVL_XSYSTEM_READ(getDatetime(name, value)); }
void KVL_XSystem::getFieldReadOnly(const char* name, bool* readOnly) {
  KVL_XSYSTEM_READ(getFieldReadOnly(name, readOnly));
}
void KVL_XSystem::getFieldType(const char* name, char* mimeType) { KVL_XSYSTEM_READ(getFieldType(name, mimeType)); }
void KVL_XSystem::openFieldIterator(const char* prefix, int64_t* iterator) {
  KVL_XSYSTEM_READ(openFieldIterator(prefix, iterator));
}
void KVL_XSystem::openXStream(const char* name, const char* mode, int64_t* xstream) {
  KVL_XSYSTEM_READ(openXStream(name, mode, xstream));
}

#undef KVL_XSYSTEM_READ

void KVL_XSystem::getFieldBinding(const char* name, bool* binding) {
  assertNotCorrupted();
  KVL_FieldContainer::getFieldBinding(name, binding);
}

void KVL_XSystem::getFieldLength(const char* name, int64_t* length) {
  assertNotCorrupted();
  KVL_FieldContainer::getFieldLength(name, length);
}

void KVL_XSystem::setBoolean(const char* name, bool value) {
  assertChangeable();
  KVL_FieldContainer::setBoolean(name, value);
}
void KVL_XSystem::setInt(const char* name, int64_t value) {
  assertChangeable();
  KVL_FieldContainer::setInt(name, value);
}
void KVL_XSystem::setDouble(const char* name, double value) {
  assertChangeable();
  KVL_FieldContainer::setDouble(name, value);
}
void KVL_XSystem::setXUID(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setXUID(name, value);
}
void KVL_XSystem::setString(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setString(name, value);
}
void KVL_XSystem::setDatetime(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setDatetime(name, value);
}
void KVL_XSystem::deleteField(const char* name) {
  assertChangeable();
  KVL_FieldContainer::deleteField(name);
}

void KVL_XSystem::createBoolean(const char* name, bool binding, bool value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createBoolean(name, false, value);
}
void KVL_XSystem::createInt(const char* name, bool binding, int64_t value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createInt(name, false, value);
}
void KVL_XSystem::createDouble(const char* name, bool binding, double value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createDouble(name, false, value);
}
void KVL_XSystem::createXUID(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createXUID(name, false, value);
}
void KVL_XSystem::createString(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createString(name, false, value);
}
void KVL_XSystem::createDatetime(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createDatetime(name, false, value);
}
void KVL_XSystem::createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createXStream(name, false, mimeType, xstream);
}

void KVL_XSystem::setFieldReadOnlyState(const char* name, bool readOnly) {
  assertNotCorrupted();
  assertAuthenticated();
  KVL_FieldContainer::setFieldReadOnlyState(name, readOnly);
}

void KVL_XSystem::setFieldAsNonbinding(const char* name) {
  assertNotCorrupted();
  assertAuthenticated();
  KVL_FieldContainer::setFieldAsNonbinding(name);
}

// An XSystem's fields never bind anything: they are not stored with XSets.
void KVL_XSystem::setFieldAsBinding(const char*) {
  assertNotCorrupted();
  assertAuthenticated();
  throw VIMOperationNotAllowedException();
}
