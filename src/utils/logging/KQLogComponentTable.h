// The component filter table of the logger: the names that KQ_LOGFILTER and
// the state file accept, the bits each stands for, and the names the writers
// print. Constant data; internal to libKQUtils.
#ifndef KQLOGCOMPONENTTABLE_H
#define KQLOGCOMPONENTTABLE_H

struct KQLogComponentName {
  const char* filterName;
  unsigned int bits;
  const char* displayName;
};

// In the order in which filter names are matched and listed.
extern const KQLogComponentName kKQLogComponentTable[];
extern const int kKQLogComponentCount;

#endif
