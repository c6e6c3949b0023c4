/* The OS portability layer: every service of the system's OS layer. */
#ifndef KQOS_H
#define KQOS_H

#include "kq_os.h"
#include "kq_threads.h"
#include "kq_uuid.h"
#include "kq_md5.h"

#endif
