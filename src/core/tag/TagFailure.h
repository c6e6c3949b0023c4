// The failures the tag code raises itself: an exception of class E with
// system error 0 and, when given, a fixed message, logged where it is
// thrown. Private to src/core/tag.
#ifndef CORE_TAG_TAGFAILURE_H
#define CORE_TAG_TAGFAILURE_H

#include "KQException.h"

namespace tagfailure {

template <class E>
[[noreturn]] void raise(const char* message = nullptr) {
  E failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQ_THROW_LOGGED(failure);
}

}  // namespace tagfailure

#endif
