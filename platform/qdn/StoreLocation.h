/*
 * StoreLocation: where the embedded clusters of the process keep their
 * stores, as the environment says when a cluster starts.
 *
 *   QDN_CLUSTER_STORE=":memory:"   in memory, gone with the process;
 *   QDN_CLUSTER_STORE=<directory>  that directory (made when missing, its
 *                                  parent must exist);
 *   unset or empty                 $XDG_DATA_HOME/kqclient when XDG_DATA_HOME
 *                                  is an absolute path, else
 *                                  $HOME/.local/share/kqclient when HOME is
 *                                  one (missing directories on the way are
 *                                  made); neither: the store cannot be used,
 *                                  rather than keeping data in memory that
 *                                  the user expects to find again.
 *
 * The cluster of a name keeps its store in the subdirectory named after the
 * name, with every character but letters, digits, '-' and '_' written as
 * %XX. The store makes that directory and the missing ones above it as it
 * opens (testcluster/Store.h), each private to its owner (0700) and synced
 * into its parent before the store serves, so that a power cut loses none
 * of them; here the directory the environment names is only checked.
 *
 * The example programs mirror this rule (examples/ExampleHandles.h) to tell
 * the user where the store is; a change here changes them too.
 *
 * Thread-safety: thread-safe; reads the environment, which the caller must
 * not change at the same time.
 */
#ifndef STORELOCATION_H
#define STORELOCATION_H

#include <string>

namespace storelocation {

// The environment variable that names the store directory, and its value
// that keeps the store in memory.
constexpr const char* kStoreVariable = "QDN_CLUSTER_STORE";
constexpr const char* kInMemory = ":memory:";
// The default's parts: the base directory variables and what is put below.
constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kDataHomeBelowHome = "/.local/share";
constexpr const char* kStoreBelowDataHome = "/kqclient";

// The store directory of the cluster of name, for the store to make; empty
// for a store in memory. Throws testcluster::StoreError naming the path
// and the system's reason when the directory the environment names cannot
// be made or used, or the reason when the environment names no directory.
std::string storeDirectory(const std::string& name);

// The name as a file name: no '/', no "." or "..", nothing the shell or
// another system reads differently.
std::string storeName(const std::string& name);

}  // namespace storelocation

#endif
