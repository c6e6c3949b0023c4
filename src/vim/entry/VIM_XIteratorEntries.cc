// The exported functions of the XIterator family. A handle of 0 answers 0
// and leaves every output alone. The field iterator class comes with the
// field container; until then nothing is registered in the family.
#include "VIM_API.h"
#include "VIM_EntryCalls.h"

namespace {

const VIM_HandleFamily kXIterator = VIM_HandleFamily::XIterator;

}  // namespace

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

int VIM_XIterator_HasNext(int64_t iterator, unsigned char*) {
  return vimEntry(__func__, [&] {
    if (iterator != 0) {
      vimNotBuiltYet(kXIterator, iterator);
    }
  });
}

int VIM_XIterator_Next(int64_t iterator, char*) {
  return vimEntry(__func__, [&] {
    if (iterator != 0) {
      vimNotBuiltYet(kXIterator, iterator);
    }
  });
}
