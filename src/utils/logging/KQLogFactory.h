/*
 * KQLogFactory: holds the logging options in force and the one log writer
 * they ask for (a KQLogTab or a KQLogXML), creating it on demand, replacing
 * it when the options change, and re-reading the log state file when the
 * facade polls it. It also keeps the application's callback.
 *
 * The facade owns the only factory (KQLogging::mLogFactory), built when the
 * library loads: its options come from "KQLogState.cfg" in the working
 * directory, else from the environment. The writer and the callback are
 * class-wide.
 *
 * Thread-safety: none of its own. Every call comes from the logging facade
 * while it holds KQLogging::mLoggerLock.
 */
#ifndef KQLOGFACTORY_H
#define KQLOGFACTORY_H

#include "KQLogging.h"
#include "KQUtilsExport.h"

class KQLogBasic;
class KQLoggingState;

class KQUTILS_API KQLogFactory {
public:
  // Reads the default options (KQLoggingState()).
  KQLogFactory();
  // Deletes the writer, which closes its file.
  ~KQLogFactory();

  // The current writer; without one, and when the options are enabled or a
  // callback is in force, creates it first (after reloading the options from
  // their state file when loadStateFile is set and one is named; a state
  // file that cannot be read is ignored). Null when there is none.
  KQLogBasic* GetInstance(unsigned char loadStateFile);
  // A new writer for state, or null when it cannot be built. The caller
  // deletes it.
  static KQLogBasic* CreateLogTab(KQLoggingState* state);
  static KQLogBasic* CreateLogXML(KQLoggingState* state);

  // Closes the current writer, takes state's options and creates the writer
  // they ask for. Throws KQOutOfMemException.
  void applyOptions(KQLoggingState* state);
  // Re-reads the state file named in the options and applies it to the
  // writer, which it may create, replace or close; state becomes
  // LOGGING_ON or LOGGING_OFF accordingly. Never throws.
  void pollLogStateFile(KQLogging::LoggingState& state);
  // Applies the environment's options to the current writer, if any.
  void UpdateConfig();
  // Deletes the current writer.
  void CloseLog();

  void setAppCallback(int (*callback)(char*)) { mAppCallback = callback; }
  int (*getAppCallback())(char*) { return mAppCallback; }
  // A callback is registered and the options do not disable callbacks.
  bool isAppCallbackMode() const;

  // The options in force; they belong to the factory.
  KQLoggingState* getLogState() { return mLogState; }

  KQLogFactory(const KQLogFactory&) = delete;
  KQLogFactory& operator=(const KQLogFactory&) = delete;

private:
  // The writer for the options' format; null for an unknown format.
  KQLogBasic* createWriter();

  KQLoggingState* mLogState;
  static KQLogBasic* mLogBasic;
  static int (*mAppCallback)(char*);
};

#endif
