/*
 * KQLong: the signed 64-bit integer of the system's interfaces.
 */
#ifndef KQLONG_H
#define KQLONG_H

typedef long long KQLong;

#endif
