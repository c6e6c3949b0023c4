/*
 * What the stream kinds share about their failures. Private to libKQStreams.
 */
#ifndef STREAMFAILURE_H
#define STREAMFAILURE_H

// System error of failed allocations.
const int kStreamNoMemory = 12;

#endif
