// The flat functions' parameter types are part of their names once
// mangled: a caller built against other types does not link. These pin the
// types as callers declare them.
#include <type_traits>

#include "KQClipIDAPI.h"
#include "KQOptionAPI.h"
#include "KQTimeAPI.h"

#define KQ_PIN_SIGNATURE(function, type) \
  static_assert(std::is_same<decltype(&function), type>::value, #function " changed its signature")

KQ_PIN_SIGNATURE(_KQClipID_GetStringFormat, void (*)(const unsigned char*, char*));
KQ_PIN_SIGNATURE(_KQClipID_GetCanonicalFormat, void (*)(const char*, unsigned char*));
KQ_PIN_SIGNATURE(valid_mutable_attribute, bool (*)(const char*, unsigned char));
KQ_PIN_SIGNATURE(_KQTime_MillisecondsToString, void (*)(long, int, char*, int*, RETURN_DATA_TYPE, int));
KQ_PIN_SIGNATURE(_KQTime_SecondsToString, void (*)(long, int, char*, int*, RETURN_DATA_TYPE, int));
KQ_PIN_SIGNATURE(_KQTime_StringToMilliseconds, long (*)(const char*));
KQ_PIN_SIGNATURE(_KQTime_StringToSeconds, long (*)(const char*));

KQ_PIN_SIGNATURE(_KQPool_InternalSetGlobalOption, void (*)(const char*, int, unsigned char));
KQ_PIN_SIGNATURE(_KQPool_SetGlobalOption, void (*)(const char*, int));
KQ_PIN_SIGNATURE(_KQPool_GetGlobalOption, int (*)(const char*));
KQ_PIN_SIGNATURE(_KQPool_InternalSetIntOption, void (*)(const KQPool*, const char*, int, unsigned char));
KQ_PIN_SIGNATURE(_KQPool_SetIntOption, void (*)(const KQPool*, const char*, int));
KQ_PIN_SIGNATURE(_KQPool_GetIntOption, int (*)(const KQPool*, const char*));
KQ_PIN_SIGNATURE(AddEnvironmentPoolOptions, void (*)(const KQPool*));
KQ_PIN_SIGNATURE(_ProcessEnvironmentGlobalOptions, void (*)(PROCESS_ENV_OPTIONS));
KQ_PIN_SIGNATURE(_AddEnvironmentGlobalOptions, void (*)(const char**, unsigned, const char**, unsigned));
KQ_PIN_SIGNATURE(_AddEnvironmentPoolOptions, void (*)(const KQPool*, const char**, unsigned, const char**, unsigned));
KQ_PIN_SIGNATURE(_LogEnvironmentPoolOptions, void (*)(const KQPool*, const char**, unsigned));
KQ_PIN_SIGNATURE(__KQPool_RegisterApplication, void (*)(const char*, const char*));
KQ_PIN_SIGNATURE(_KQPool_RegisterApplication, void (*)(const char*, const char*));
