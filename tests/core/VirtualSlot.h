// The slot of a virtual function in its class's virtual table, for tests of
// interfaces whose slot order other code relies on. Under the Itanium C++
// ABI (g++ and clang on Linux) a pointer to a virtual member function holds
// 1 plus the slot's byte offset; a non-virtual function gives -1.
#ifndef CORE_TESTS_VIRTUALSLOT_H
#define CORE_TESTS_VIRTUALSLOT_H

#include <stddef.h>
#include <string.h>

template <class Member>
long virtualSlot(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t), "Itanium member function pointer");
  ptrdiff_t words[2];
  memcpy(words, &member, sizeof words);
  if ((words[0] & 1) == 0) {
    return -1;
  }
  return static_cast<long>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

#endif
