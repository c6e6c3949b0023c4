#include "KVL_XSystem.h"

#include "VIM_Exceptions.h"
#include "VIM_Status.h"

static_assert(VIM_Status::kXamTextSize == VIM_Interface::kTextSize, "one size of XAM texts");

KVL_XSystem::KVL_XSystem() : KVL_FieldContainer(kType) {
  mIndirection = KVL_IndirectionObject::create(this, nullptr);
}

KVL_XSystem::~KVL_XSystem() { mIndirection->releaseParent(); }

bool KVL_XSystem::getErrorToken(int status, char* token) {
  return VIM_Status::getToken(status, reinterpret_cast<char(*)[VIM_Interface::kTextSize]>(token));
}

void KVL_XSystem::abandon() { mIndirection->resetInstanceCountBlockingClose(); }

void KVL_XSystem::close() {
  assertNotCorrupted();
  mIndirection->assertNoOpenInstancesBlockingClose();
  if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
    retire();
  } else {
    mIndirection->triggerParentGarbageCollection();
  }
}

void KVL_XSystem::connect(const char*) { throw VIMInvalidHandleException(); }

void KVL_XSystem::copyXSet(const char*, const char*, int64_t*) { throw VIMInvalidHandleException(); }

// An XSystem is neither abandoned in the sense of refusing its operations
// nor corrupt until its connection exists; both checks come with it.
void KVL_XSystem::assertNotAbandoned() {}

void KVL_XSystem::assertNotCorrupted() {}

void KVL_XSystem::destroyObject() { retire(); }
