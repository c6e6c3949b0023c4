/*
 * KQLogXML: the log writer of the XML format. The file is one document with
 * the root element SDKLog; each message is an element named after its level,
 * with the process and thread ids, the time and the component as attributes
 * and the message text in a CDATA section:
 *
 *   \n<debug procID=".." tID=".." msec=".." usec=".." comp="NET"><![CDATA[\ntext\n]]></debug>\n
 *
 * A log entry line of the API layer (level log, component API, text starting
 * "Start <name>") makes <name> the calling thread's API name, which later
 * elements of that thread carry as the API attribute. A "]]>" in the text
 * ends the CDATA section and opens a new one, so the document stays
 * well-formed; the API attribute is escaped likewise.
 *
 * The XML writer never appends: APPEND is turned into CREATE by the options.
 *
 * Thread-safety: none of its own; used under KQLogging::mLoggerLock only. The
 * API name is per thread (a thread key); a thread's name is freed when the
 * thread ends.
 */
#ifndef KQLOGXML_H
#define KQLOGXML_H

#include "KQLogBasic.h"
#include "kq_threads.h"

class KQUTILS_API KQLogXML : public KQLogBasic {
public:
  // Settings from state; opens the file when state names one. Throws
  // KQFileSystemException when it cannot be opened, KQOutOfMemException.
  explicit KQLogXML(KQLoggingState* state);
  ~KQLogXML() override;

  void update(_logOptions options) override;

  // The thread key's destructor: frees a thread's API name.
  static void DestroyMem(void* name);

protected:
  void logEvent(KQLogging::verbosity_level_t level, KQLogging::component_t component, const char* format,
                va_list args) override;
  void postOpenEvent() override;
  void preCloseEvent() override;

private:
  // Makes text (from the API layer's entry line) the thread's API name.
  void storeApiName(const char* text);
  // Writes text into a CDATA section, splitting it at every "]]>".
  void writeCData(const char* text);

  kq_key_t mApiNameKey;
  bool mHasApiNameKey;
};

#endif
