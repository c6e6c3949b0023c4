/*
 * Defines the exported byte that gates IsComplete's entry line; it starts set.
 */
#include "VIM_API.h"

unsigned char vLogAsyncIsComplete = 1;
