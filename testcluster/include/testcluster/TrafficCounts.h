// What the clusters of this copy of the test cluster have done since the
// process started, for the tests and benchmarks that read the counts around
// an operation to see what it cost: the requests answered (an export's data
// packets apart: they carry one request's bytes), the stream connections
// accepted, the threads started (to serve connections, to sync a file, to
// digest, to wait), the syncs asked of the system (object files and
// their directories, and the clip index's database), and the clip index's
// work: the steps its statements took (SQLite's virtual machine
// operations, which grow with every row a statement visits, whatever plan
// SQLite picked and whatever its cache held) and the reads of its database
// files (the pages its cache lacked). A library that embeds a copy of its
// own (the embedded clusters) counts in its own copy.
//
// Thread-safety: thread-safe; the counts only grow.
#pragma once

#include <cstdint>

namespace testcluster {

struct TrafficCounts {
  uint64_t requests = 0;
  uint64_t connections = 0;
  uint64_t threads = 0;
  uint64_t syncs = 0;
  uint64_t indexSteps = 0;
  uint64_t indexReads = 0;
};

// The counts so far.
TrafficCounts trafficCounts();
// What happened between two readings.
TrafficCounts operator-(const TrafficCounts& later, const TrafficCounts& earlier);

// The sites that count; internal to the test cluster.
void countRequest();
void countConnection();
void countThread();
void countSync();
void countIndexSteps(uint64_t steps);
// The name of the database system layer that counts the syncs and the
// reads of the databases opened through it (the clip index's), registered
// on the first
// call; null where it could not be, and the default layer is used.
const char* countingDatabaseLayer();

}  // namespace testcluster
