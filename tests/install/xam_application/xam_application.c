/*
 * A XAM application in C: it reaches the VIM through the stand-in XAM
 * library's table, connects to the embedded cluster and authenticates
 * anonymously, stores a text as the binding XStream of a new XSet and
 * commits it, asks the toolkit what kind of field that is, turns the XUID
 * into text and back, and reads the text from the XSet opened again by the
 * XUID the text gave. It prints what it saw; the first failure names its
 * step and status on standard error and ends the program with 1.
 */
#include <stdio.h>
#include <string.h>

#include "XamLibrary.h"
#include "xam_toolkit.h"

/* Leaves main with 1 when the call answers a status other than 0. */
#define XAM_APPLICATION_CHECK(step, call)                                 \
  do {                                                                    \
    const int status_ = (call);                                           \
    if (status_ != 0) {                                                   \
      fprintf(stderr, "xam_application: %s: status %d\n", step, status_); \
      return 1;                                                           \
    }                                                                     \
  } while (0)

static const char kCluster[] = "qdn";
static const char kAnonymous[] = "ANONYMOUS\0xam_application";
static const char kField[] = "application.text";
static const char kText[] = "stored by a C application";
static const unsigned char kBinding = 1;

int main(void) {
  const XamVimTable* vim = NULL;
  char message[XAM_MESSAGE_SIZE] = "";
  if (XAM_DefaultVim(&vim, message) != 0) {
    fprintf(stderr, "xam_application: %s\n", message);
    return 1;
  }

  int64_t xsystem = 0;
  int64_t reply = 0;
  XAM_APPLICATION_CHECK("creating the XSystem", vim->VIM_CreateXSystem(&xsystem));
  XAM_APPLICATION_CHECK("connecting", vim->VIM_XSystem_Connect(xsystem, kCluster));
  XAM_APPLICATION_CHECK("authenticating",
                        vim->VIM_XSystem_Authenticate(xsystem, kAnonymous, sizeof kAnonymous - 1, &reply));
  XAM_APPLICATION_CHECK("closing the answer", vim->VIM_XStream_Close(reply));

  int64_t xset = 0;
  int64_t xstream = 0;
  int64_t count = 0;
  XAM_APPLICATION_CHECK("creating the XSet", vim->VIM_XSystem_CreateXSet(xsystem, "unrestricted", &xset));
  XAM_APPLICATION_CHECK("creating the XStream",
                        vim->VIM_XSet_CreateXStream(xset, kField, kBinding, "text/plain", &xstream));
  XAM_APPLICATION_CHECK("writing", vim->VIM_XStream_Write(xstream, kText, (int64_t)strlen(kText), &count));
  XAM_APPLICATION_CHECK("closing the written XStream", vim->VIM_XStream_Close(xstream));
  unsigned char isXStream = 0;
  unsigned char isProperty = 1;
  XAM_APPLICATION_CHECK("asking for an XStream", XAMToolkit_IsXStreamField(xset, kField, &isXStream));
  XAM_APPLICATION_CHECK("asking for a property", XAMToolkit_IsPropertyField(xset, kField, &isProperty));
  printf("%s: XStream %d, property %d\n", kField, isXStream, isProperty);
  char xuid[XAMKIT_XUID_SIZE] = "";
  XAM_APPLICATION_CHECK("committing", vim->VIM_XSet_Commit(xset, xuid));
  XAM_APPLICATION_CHECK("closing the new XSet", vim->VIM_XSet_Close(xset));

  char text[XAMKIT_STRING_SIZE] = "";
  char again[XAMKIT_XUID_SIZE] = "";
  unsigned char valid = 0;
  XAM_APPLICATION_CHECK("writing the XUID as text", XAMToolkit_XUIDtoString(xuid, text));
  XAM_APPLICATION_CHECK("reading the XUID's text", XAMToolkit_StringtoXUID(text, again));
  XAM_APPLICATION_CHECK("checking the XUID", XAMToolkit_IsValidXUID(again, &valid));
  printf("XUID %s: valid %d, as committed %d\n", text, valid, memcmp(xuid, again, sizeof xuid) == 0);

  char read[sizeof kText] = "";
  XAM_APPLICATION_CHECK("opening the XSet", vim->VIM_XSystem_OpenXSet(xsystem, again, "readonly", &xset));
  XAM_APPLICATION_CHECK("opening the XStream", vim->VIM_XSet_OpenXStream(xset, kField, "readonly", &xstream));
  XAM_APPLICATION_CHECK("reading", vim->VIM_XStream_Read(xstream, read, (int64_t)sizeof read - 1, &count));
  printf("read %lld bytes: %s\n", (long long)count, read);
  XAM_APPLICATION_CHECK("closing the read XStream", vim->VIM_XStream_Close(xstream));
  XAM_APPLICATION_CHECK("closing the XSet", vim->VIM_XSet_Close(xset));
  XAM_APPLICATION_CHECK("closing the XSystem", vim->VIM_XSystem_Close(xsystem));
  return 0;
}
