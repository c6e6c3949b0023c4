/*
 * KQProperties: a named set of name=value settings (names compared ignoring
 * case) with a simple text file form; the log state file is one.
 *
 * File form: a header of three lines (34 '#', "# " and the set's name, 34
 * '#'), an empty line, then one "name=value" line per entry. On reading,
 * lines starting with '#' and empty lines are skipped, and a line may hold
 * several entries: name=value=name=value..., runs of '=' counting as one
 * separator. Inside a value, '=' is written as "=3D" and a line feed as
 * "=0A", so that any value reads back as it was stored; a value holding
 * neither is written unchanged. Names are written as they are: a name
 * holding '=' or a line feed, or starting with '#', does not survive a file.
 *
 * A stored value of "" or "<NULL>" (any case) counts as no value.
 *
 * Thread-safety: every operation may be called from any thread; the entries
 * are guarded by the set's own mutex, which is NOT recursive: a thread that
 * holds it through Lock() calls no other member until Unlock(). A value
 * handed out by getValue stays valid only until its entry is next changed,
 * removed, cleared or read from a file; a caller that shares the set with
 * writers copies it before they can run.
 */
#ifndef KQPROPERTIES_H
#define KQPROPERTIES_H

#include "KQHashMap.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQProperties {
public:
  // A null name stands for "KQProperties" in the file header. Throws
  // KQOutOfMemException when the name cannot be copied.
  explicit KQProperties(const char* name);
  ~KQProperties();

  int getSize();

  // The value of the entry named name, or null when there is none or its
  // value is "" or "<NULL>". The text belongs to the set.
  const char* getValue(const char* name);
  // -1 when getValue gives null; otherwise the value as a decimal KQLong
  // (KQParameterException "Not a valid KQLong value" for any other text).
  KQLong getLongValue(const char* name);

  // Replaces or adds the entry; a null value is stored as "<NULL>". True
  // when getValue(name) then equals value (false after storing "" or
  // "<NULL>", true after storing null).
  bool set(const char* name, const char* value);
  // Store the decimal text of the number.
  bool set(const char* name, int value);
  bool set(const char* name, KQLong value);
  // True when the name has no value afterwards.
  bool remove(const char* name);
  void clear();

  // The file text, or null when the set is empty. The caller frees it with
  // kq_free. Throws KQOutOfMemException.
  char* toString();
  // Replaces the file at path as a whole: the text goes to a new file beside
  // it that is renamed over it once on the disk, taking over its permission
  // bits; a device or a pipe is written in place. KQFileSystemException
  // (errno) when that file cannot be created, or the path is a directory or a
  // file the caller may not write; false, with the old file as it was, when
  // the text could not be written, synced or renamed.
  bool writeToFile(const char* path);
  // Replaces the entries by those of the file at path; KQFileSystemException
  // (errno) when it does not exist or cannot be opened.
  bool readFromFile(const char* path);

  void Lock();
  void Unlock();

  KQProperties(const KQProperties&) = delete;
  KQProperties& operator=(const KQProperties&) = delete;

private:
  // getValue for a caller that holds mMutex.
  const char* lookUp(const char* name) const;
  // Stores the entries of one line; line is changed in place. Runs with
  // mMutex held.
  void parseLine(char* line, char* end);

  KQHashMap mEntries;
  KQMutex mMutex;
  // From kq_malloc.
  char* mName;
};

#endif
