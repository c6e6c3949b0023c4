// What the embedded clusters of this process have done so far: the traffic
// counts (testcluster/TrafficCounts.h) of the copy of the test cluster
// inside the local-cluster emulation library, which keeps its symbols to
// itself and hands the counts out through an entry of its own.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "testcluster/TrafficCounts.h"

namespace testsupport {

// The emulation library's entry, and the end of its file's name.
constexpr char kEmbeddedTrafficEntry[] = "QDNLib_Qdn_TrafficCounts";
constexpr char kEmbeddedLibraryFile[] = "/libQDN_Cluster64.so";

// The counts so far; all 0 while the library is not loaded (no embedded
// cluster has been started).
inline testcluster::TrafficCounts embeddedTraffic() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const size_t length = std::strlen(info->dlpi_name);
        const size_t suffix = sizeof kEmbeddedLibraryFile - 1;
        if (length < suffix || std::strcmp(info->dlpi_name + length - suffix, kEmbeddedLibraryFile) != 0) return 0;
        *static_cast<std::string*>(found) = info->dlpi_name;
        return 1;
      },
      &path);
  testcluster::TrafficCounts counts;
  if (path.empty()) return counts;
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return counts;
  using Entry = void (*)(testcluster::TrafficCounts*);
  if (Entry entry = reinterpret_cast<Entry>(dlsym(library, kEmbeddedTrafficEntry))) entry(&counts);
  dlclose(library);
  return counts;
}

}  // namespace testsupport
