// One run's use of a directory store (a process, or one store of a process,
// from open to close), so that opening the store checks it whole only when
// a run before may have ended without closing it: a crash, a kill or a
// power cut, any of which can leave a change half done (StoreRecovery.h).
//
// Each run that opens the store makes a file of its own in DIR/runs/,
// synced there before the store serves, and holds an exclusive lock (flock)
// on it while the store is open; a clean close removes it. The kernel drops
// a run's lock however the run ends, so a file whose lock can be taken
// belongs to a run that ended without closing; after a power cut every file
// left is such a one. A store without DIR/runs/, made before runs were
// recorded, is checked once likewise, and so is one that an earlier version
// used since, as its index tells (requireCheck). Opens take turns (a lock on
// DIR/runs itself, held from the run's start until checked(), through the
// check when one is due), so that a run opening while another checks the
// store waits for the check; runs already open go on meanwhile.
//
// The objects a run writes are made in DIR/tmp/ under names that begin with
// its file's name and a '-', so that a check removes the leftovers of the
// runs that ended and never an object another run is writing.
//
// Thread-safety: external synchronization required (its store's).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testcluster {

class StoreRun {
public:
  // Registers a run of the store in `root`, which exists; waits while
  // another run opens the store, and holds the others back until checked().
  // Throws StoreError when the runs cannot be read or this one cannot be
  // recorded durably.
  explicit StoreRun(const std::string& root);
  // Without close, the run's file stays, as a run that ended without
  // closing leaves it; the locks go.
  ~StoreRun();
  StoreRun(const StoreRun&) = delete;
  StoreRun& operator=(const StoreRun&) = delete;

  // Whether the store must be checked whole before it serves: a run before
  // may have ended without closing it.
  bool mustCheckStore() const { return mMustCheck; }
  // The store must be checked whole whatever the runs say: a run of a
  // version that records none used it since.
  void requireCheck() { mMustCheck = true; }
  // What the run's temporary objects are named with: the name, '-', then
  // anything.
  const std::string& name() const { return mName; }
  // Whether a temporary object of that name may belong to a run that is
  // still open (this one included).
  bool mayBeWritten(const std::string& temporaryName) const;
  // The store was checked (or needed no check): the files of the runs that
  // ended go, and other runs may open the store.
  void checked();
  // A clean end: every change of the run is finished and durable. The run's
  // file goes; the run is over.
  void close();

private:
  const std::string mDirectory;  // DIR/runs
  std::string mName;
  int mFile = -1;     // this run's file, locked while open
  int mOpening = -1;  // DIR/runs, locked while this run opens
  bool mMustCheck = false;
  std::set<std::string> mOpenRuns;  // the names of the other runs open, this one's included
  std::vector<std::string> mEnded;  // the files of the runs that ended without closing
};

}  // namespace testcluster
