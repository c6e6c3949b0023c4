/*
 * Linkage of libKQXML: built with hidden visibility; classes and functions
 * for other libraries and applications are marked KQXML_API.
 */
#ifndef KQXMLEXPORT_H
#define KQXMLEXPORT_H

#define KQXML_API __attribute__((visibility("default")))

#endif
