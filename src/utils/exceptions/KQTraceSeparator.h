/*
 * The separator between the lines of an exception's trace when the trace is
 * written as one text (the exception's text form, a thread's last error).
 * Internal to libKQUtils.
 */
#ifndef KQTRACESEPARATOR_H
#define KQTRACESEPARATOR_H

inline constexpr char kTraceSeparator[] = "<";

#endif
