#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

// Placeholder body: replaced by the XSet's commit.
void KVL_XSet::commit(char*) { throw VIMInvalidHandleException(); }
