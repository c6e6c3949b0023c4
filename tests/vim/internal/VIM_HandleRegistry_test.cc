// The live handles of one family: what resolves, what does not (a retired
// handle never again, whatever takes its object's memory), and who deletes
// an object that is retired while a call still holds it.
#include "VIM_HandleRegistry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "VIM_Exceptions.h"

namespace {

// Counts its deletions in a counter the test owns.
class RegistryTrackedObject : public VIM_HandleObject {
public:
  explicit RegistryTrackedObject(int* deletions) : mDeletions(deletions) {}
  ~RegistryTrackedObject() override { ++*mDeletions; }
  int value = 41;

private:
  int* mDeletions;
};

// A new object, registered in registry.
RegistryTrackedObject* registryAddTracked(VIM_HandleRegistry& registry, int* deletions) {
  auto* object = new RegistryTrackedObject(deletions);
  registry.add(object, object);
  return object;
}

// Every object of this class takes the same memory, as an allocator may
// give a new object the memory of the one just deleted. One lives at a time.
class RegistrySameMemoryObject : public VIM_HandleObject {
public:
  static constexpr size_t kMemorySize = 256;

  static void* operator new(size_t size) {
    alignas(std::max_align_t) static unsigned char sMemory[kMemorySize];
    if (size > sizeof sMemory) {
      throw std::bad_alloc();
    }
    return sMemory;
  }
  static void operator delete(void*) noexcept {}
};

int registryPinStatus(VIM_HandleRegistry& registry, int64_t handle) {
  try {
    VIM_HandlePin pin(registry, handle);
    return 0;
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
}

TEST(VIMHandleRegistryTest, AddedHandleResolvesToItsObjectUntilRetired) {
  VIM_HandleRegistry registry;
  int deletions = 0;
  RegistryTrackedObject* object = registryAddTracked(registry, &deletions);
  const int64_t handle = object->getHandle();
  {
    VIM_HandlePin pin(registry, handle);
    EXPECT_EQ(object, pin.get<RegistryTrackedObject>());
    EXPECT_EQ(41, pin.get<RegistryTrackedObject>()->value);
  }
  EXPECT_EQ(0, deletions);

  object->retire();
  EXPECT_EQ(1, deletions);
  EXPECT_FALSE(registry.contains(handle));
  EXPECT_EQ(1005, registryPinStatus(registry, handle));
}

TEST(VIMHandleRegistryTest, HandlesThatWereNeverAddedHereAnswerInvalidHandle) {
  VIM_HandleRegistry mine;
  VIM_HandleRegistry otherFamily;
  int deletions = 0;
  RegistryTrackedObject* object = registryAddTracked(otherFamily, &deletions);
  const int64_t handle = object->getHandle();
  int local = 0;
  const struct {
    const char* what;
    int64_t handle;
  } rows[] = {
      {"zero", 0},
      {"another family's live object", handle},
      {"an address nobody registered", static_cast<int64_t>(reinterpret_cast<intptr_t>(&local))},
      {"all ones", -1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(1005, registryPinStatus(mine, row.handle)) << row.what;
  }
  EXPECT_EQ(0, registryPinStatus(otherFamily, handle));
  object->retire();
  EXPECT_EQ(1, deletions);
}

TEST(VIMHandleRegistryTest, RetireWhilePinnedLeavesDeletionToTheLastPin) {
  VIM_HandleRegistry registry;
  int deletions = 0;
  RegistryTrackedObject* object = registryAddTracked(registry, &deletions);
  const int64_t handle = object->getHandle();

  auto outer = std::make_unique<VIM_HandlePin>(registry, handle);
  auto inner = std::make_unique<VIM_HandlePin>(registry, handle);
  object->retire();
  // The handle is gone for new calls, the object lives for the two running.
  EXPECT_EQ(1005, registryPinStatus(registry, handle));
  EXPECT_EQ(0, deletions);
  EXPECT_EQ(41, inner->get<RegistryTrackedObject>()->value);
  // A second retire (say, the object's collection racing its close) changes nothing.
  inner->get<RegistryTrackedObject>()->retire();
  inner.reset();
  EXPECT_EQ(0, deletions);
  outer.reset();
  EXPECT_EQ(1, deletions);
}

TEST(VIMHandleRegistryTest, AnObjectThatWasNeverRegisteredIsDeletedByRetire) {
  int deletions = 0;
  auto* object = new RegistryTrackedObject(&deletions);
  EXPECT_EQ(0, object->getHandle());
  object->retire();
  EXPECT_EQ(1, deletions);
}

TEST(VIMHandleRegistryTest, FamiliesAreSeparateProcessWideRegistries) {
  int deletions = 0;
  RegistryTrackedObject* object = registryAddTracked(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), &deletions);
  const int64_t handle = object->getHandle();
  const VIM_HandleFamily others[] = {VIM_HandleFamily::XSystem, VIM_HandleFamily::XStream, VIM_HandleFamily::XIterator,
                                     VIM_HandleFamily::XAsync};
  for (VIM_HandleFamily family : others) {
    EXPECT_EQ(1005, registryPinStatus(VIM_HandleRegistry::of(family), handle)) << static_cast<int>(family);
  }
  EXPECT_EQ(0, registryPinStatus(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), handle));
  object->retire();
  EXPECT_EQ(1, deletions);
  EXPECT_EQ(1005, registryPinStatus(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), handle));
}

TEST(VIMHandleRegistryTest, ARetiredHandleNeverResolvesAgainThoughANewObjectTakesItsMemory) {
  // A handle made of the memory would come back from the second round on.
  const int kRounds = 8;
  const VIM_HandleFamily families[] = {VIM_HandleFamily::XSystem, VIM_HandleFamily::XSet, VIM_HandleFamily::XStream,
                                       VIM_HandleFamily::XIterator, VIM_HandleFamily::XAsync};
  std::set<int64_t> given;
  for (VIM_HandleFamily family : families) {
    SCOPED_TRACE(static_cast<int>(family));
    VIM_HandleRegistry& registry = VIM_HandleRegistry::of(family);
    std::vector<int64_t> retired;
    for (int round = 0; round < kRounds; ++round) {
      auto* object = new RegistrySameMemoryObject();
      const int64_t handle = registry.add(object, object);
      EXPECT_NE(0, handle);
      EXPECT_TRUE(given.insert(handle).second) << "handle " << handle << " was given before";
      // While the new object lives where theirs lived.
      for (int64_t old : retired) {
        EXPECT_EQ(1005, registryPinStatus(registry, old)) << "handle " << old;
      }
      EXPECT_EQ(0, registryPinStatus(registry, handle));
      object->retire();
      retired.push_back(handle);
    }
  }
}

}  // namespace
