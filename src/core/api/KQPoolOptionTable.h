/*
 * KQPoolOptionTable: the names of the pool options (compared without
 * regard to case) and their environment variables.
 *
 * Thread-safety: constant data; any thread may read it.
 */
#ifndef KQPOOLOPTIONTABLE_H
#define KQPOOLOPTIONTABLE_H

#include "KQCoreExport.h"
#include "KQPoolOptions.h"

class KQCORE_API KQPoolOptionTable {
public:
  // Strings in an environment table: a variable and an option per option.
  static constexpr unsigned kTableSize = 2 * KQPoolOptions::kOptionCount;

  // The option of that name; false when there is none.
  static bool find(const char* name, KQPoolOptions::Option& option);

  // The tables of the environment pass: the plain variables and their
  // _OVERRIDE forms (kTableSize strings each).
  static const char** plainTable();
  static const char** pinningTable();

  KQPoolOptionTable() = delete;
};

#endif
