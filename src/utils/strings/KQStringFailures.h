/*
 * Private to the string units: the failure texts they share.
 */
#ifndef KQSTRINGFAILURES_H
#define KQSTRINGFAILURES_H

// The failed condition reported when a read-only view is asked to change.
const char kReadOnlyViewCondition[] = "!readOnly";

#endif
