// Where the options by name meet a pool: the pool's setters and getters of
// its five options. Until KQPool is part of the library no pool can be
// opened, so no call can reach these.
#include "KQPoolOptions.h"

#include "KQException.h"

void KQPoolOptions::set(const KQPool*, Option, int, unsigned char) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "KQPool applies its options");
}

int KQPoolOptions::get(const KQPool*, Option) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "KQPool reads its options");
}
