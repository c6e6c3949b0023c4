// Assigning a value to itself, as the tests of copyable classes do on
// purpose: through a reference, so that compilers that warn about an
// assignment of a variable to itself (clang) take it as meant.
#ifndef SELFASSIGNMENT_H
#define SELFASSIGNMENT_H

namespace testsupport {

template <class T>
void assignToItself(T& value) {
  T& same = value;
  value = same;
}

}  // namespace testsupport

#endif
