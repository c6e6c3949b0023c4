// The exported functions of the XIterator family. A handle of 0 answers 0
// and leaves every output alone. A handle names the KVL_FieldIterator
// registered when the iterator was opened.
#include <cstring>

#include "KVL_FieldIterator.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_XIteratorEntries.h"

namespace {

const VIM_HandleFamily kXIterator = VIM_HandleFamily::XIterator;

}  // namespace

// Unregistered, retire() deletes it at once, and its destructor uncounts
// it on its owner.
void vimCloseUnregistered(KVL_FieldIterator* iterator) noexcept { iterator->retire(); }

int VIM_XIterator_Close(int64_t iterator) {
  return vimEntry(__func__, [&] {
    if (iterator == 0) {
      return;
    }
    // Ending the iterator is its close; its destructor uncounts it on its owner.
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXIterator), iterator);
    pin.owner()->retire();
  });
}

int VIM_XIterator_HasNext(int64_t iterator, unsigned char* resultOut) {
  return vimEntry(__func__, [&] {
    if (iterator == 0) {
      return;
    }
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXIterator), iterator);
    bool result = false;
    pin.get<KVL_FieldIterator>()->hasNext(result);
    *resultOut = result ? 1 : 0;
  });
}

int VIM_XIterator_Next(int64_t iterator, char* nameOut) {
  return vimEntry(__func__, [&] {
    if (iterator == 0) {
      return;
    }
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXIterator), iterator);
    char name[KVL_FieldNameCache::kNameSlotSize] = {};
    pin.get<KVL_FieldIterator>()->getNext(name);
    std::memcpy(nameOut, name, sizeof name);
  });
}
