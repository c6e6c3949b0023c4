// The credential-module harnesses ask for answers as the module's callers
// do: into a buffer of a usual size, and once more into one of the size the
// module named when that was too small.
#ifndef CPXANSWERS_H
#define CPXANSWERS_H

#include <stddef.h>

#include <memory>

#include "CPX_api.h"

namespace fuzz {

// Large enough for most answers.
const size_t kCpxAnswerSize = 64;

// ask(buffer, &length) returns a CPX_STATUS_* value.
template <class Ask>
void askTwice(Ask ask) {
  char buffer[kCpxAnswerSize];
  size_t length = sizeof buffer;
  if (ask(buffer, &length) == CPX_STATUS_BUFFER_TOO_SMALL) {
    std::unique_ptr<char[]> larger(new char[length]);
    ask(larger.get(), &length);
  }
}

}  // namespace fuzz

#endif
