/*
 * Fills an iterator's name snapshot from its container when it is built, and counts the iterator
 * on the container's indirection until it is destroyed. Each walk call first has the indirection
 * check the object, then reads the snapshot under the cursor lock. holds() answers one membership
 * question through a short-lived iterator.
 */
#include "KVL_FieldIterator.h"

#include <stdint.h>
#include <string.h>

#include <memory>

#include "KVL_FieldContainer.h"
#include "StCriticalSection.h"
#include "KVL_IndirectionObject.h"
#include "VIM_Exceptions.h"
#include "VIM_Interface.h"

KVL_FieldIterator::KVL_FieldIterator(KVL_FieldContainer* container, const char* prefix)
    : mSnapshot(new KVL_FieldNameCache(prefix)), mCursor(0), mIndirection(container->getIndirection()) {
  container->cache(mSnapshot.get());
  // Counted last. A throw from the snapshot or from cache() leaves the constructor before this
  // point, and no destructor runs to take a count back.
  mIndirection->addXIteratorInstance();
}

KVL_FieldIterator::~KVL_FieldIterator() { mIndirection->removeXIteratorInstance(); }

void KVL_FieldIterator::assertParentUsable() {
  mIndirection->assertParentNotCorrupted();
  mIndirection->assertParentNotAbandoned();
}

void KVL_FieldIterator::hasNext(bool& result) {
  assertParentUsable();
  StCriticalSection guard(&mCursorLock);
  result = mCursor < mSnapshot->getCount();
}

void KVL_FieldIterator::getNext(char (&name)[KVL_FieldNameCache::kNameSlotSize]) {
  assertParentUsable();
  StCriticalSection guard(&mCursorLock);
  if (mCursor >= mSnapshot->getCount()) {
    name[0] = '\0';
    return;
  }
  // Every slot holds its terminator.
  strcpy(name, mSnapshot->getName(mCursor));
  ++mCursor;
}

bool KVL_FieldIterator::containsField(const char* name) {
  assertParentUsable();
  return mSnapshot->containsField(name);
}

bool KVL_FieldIterator::holds(VIM_Interface& owner, const char* name) {
  int64_t handle = 0;
  owner.openFieldIterator(name, &handle);
  if (handle == 0) {
    throw VIMOutOfMemoryException();
  }
  const std::unique_ptr<KVL_FieldIterator, void (*)(KVL_FieldIterator*)> iterator(
      reinterpret_cast<KVL_FieldIterator*>(static_cast<intptr_t>(handle)),
      [](KVL_FieldIterator* probe) { probe->retire(); });
  // The prefix is name itself, so the snapshot holds name and the longer names that begin with it;
  // the exact match decides.
  return iterator->containsField(name);
}
