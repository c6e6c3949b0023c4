/*
 * A test fixture preloaded (LD_PRELOAD) into a program that must ask no
 * name server: the C library's host-name lookups are replaced by one that
 * says on standard error which name was asked for and ends the process with
 * kLookupStatus at once, whatever the program would have made of the answer
 * (a refused lookup of "qdn" still reaches the embedded cluster, so only
 * ending the run shows it).
 *
 * Under AddressSanitizer the sanitizer's runtime is preloaded before it: the
 * runtime's getaddrinfo then calls this one as the C library's.
 *
 * Only the process it is preloaded into runs with it: it takes LD_PRELOAD
 * out of the environment as it is loaded, so that what that process starts
 * (the OS layer runs ps to learn the program's name) runs without it, and
 * without the sanitizer's runtime, in which a program that is not
 * instrumented, such as ps, hangs.
 */
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The status of a process that asked for a lookup: none of the programs
   ends with it on its own. */
enum { kLookupStatus = 86 };

__attribute__((noreturn)) static void failRun(const char* function, const char* name) {
  char line[512];
  const int length = snprintf(line, sizeof line, "FailOnNameLookup: %s(\"%s\") asked for a name lookup\n", function,
                              name != NULL ? name : "(null)");
  if (length > 0) {
    const size_t size = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
    /* Nothing is left to do should the write fail: the status says it. */
    ssize_t written = write(STDERR_FILENO, line, size);
    (void)written;
  }
  _exit(kLookupStatus);
}

__attribute__((constructor)) static void keepToThisProcess(void) { unsetenv("LD_PRELOAD"); }

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const struct addrinfo* hints, struct addrinfo** result) {
  (void)service;
  (void)hints;
  (void)result;
  failRun("getaddrinfo", node);
}

__attribute__((visibility("default"))) struct hostent* gethostbyname(const char* name) {
  failRun("gethostbyname", name);
}

__attribute__((visibility("default"))) struct hostent* gethostbyname2(const char* name, int family) {
  (void)family;
  failRun("gethostbyname2", name);
}

__attribute__((visibility("default"))) int gethostbyname_r(const char* name, struct hostent* entry, char* buffer,
                                                           size_t length, struct hostent** result, int* error) {
  (void)entry;
  (void)buffer;
  (void)length;
  (void)result;
  (void)error;
  failRun("gethostbyname_r", name);
}

__attribute__((visibility("default"))) int gethostbyname2_r(const char* name, int family, struct hostent* entry,
                                                            char* buffer, size_t length, struct hostent** result,
                                                            int* error) {
  (void)family;
  (void)entry;
  (void)buffer;
  (void)length;
  (void)result;
  (void)error;
  failRun("gethostbyname2_r", name);
}
