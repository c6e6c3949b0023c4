/*
 * Linkage of the stand-in XAM library: built with hidden visibility, it
 * exports what its headers mark with XAM_API.
 */
#ifndef XAMEXPORT_H
#define XAMEXPORT_H

#define XAM_API __attribute__((visibility("default")))

#endif
