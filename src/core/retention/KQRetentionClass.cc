/*
 * Holds a retention class's name and interval text, both copied by the copy constructor.
 */
#include "KQRetentionClass.h"

KQRetentionClass::KQRetentionClass(const char* name, const char* interval) : mName(name), mInterval(interval) {}

KQRetentionClass::KQRetentionClass(const KQRetentionClass& other) : mName(other.mName), mInterval(other.mInterval) {}

KQRetentionClass::~KQRetentionClass() {}
