// Job submission on an XSet and the questions about its attached job.
#include <string.h>

#include <memory>

#include "KQLogging.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

const char KVL_XSet::kJobCommandField[] = "org.snia.xam.job.command";
const char KVL_XSet::kQueryJobCommand[] = "xam.job.query";
const char KVL_XSet::kNotAJobError[] = "org.snia.xam::not_a_job";

namespace {

// Shuts the gate of the job a submission replaces, once the container mutex
// is let go (declared before the lock, it runs after the lock's release).
// An inactive job's thread has left the gate for good; this keeps it so
// even for a thread that would still come back.
class StReplacedJob {
public:
  StReplacedJob() = default;
  ~StReplacedJob() {
    if (mJob) {
      mJob->detachFromXSet();
    }
  }
  void take(std::shared_ptr<KVL_OrvalaJob>& job) { mJob = std::move(job); }

  StReplacedJob(const StReplacedJob&) = delete;
  StReplacedJob& operator=(const StReplacedJob&) = delete;

private:
  std::shared_ptr<KVL_OrvalaJob> mJob;
};

}  // namespace

void KVL_XSet::submitJob() {
  assertNotAbandoned();
  assertNotCorrupted();
  // Read before the container mutex is taken: the string read takes it
  // itself. What a refusal below leaves unused was only read.
  char command[kTextSize] = {};
  bool commandRead = true;
  try {
    getString(kJobCommandField, command);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] No job command read (status %d)", e.getStatus());
    commandRead = false;
  }
  StReplacedJob replaced;
  Lock lock(mMutex);
  if (mContext->importStreamOpen || mContext->exportStreamOpen || mCloseUnderway) {
    throw VIMObjectInUseException();
  }
  if (mJob) {
    if (mJob->isActive()) {
      throw VIMJobIsRunningException();
    }
    replaced.take(mJob);
    mJob.reset();
  }
  if (!commandRead || strcmp(command, kQueryJobCommand) != 0) {
    std::shared_ptr<KVL_OrvalaJob> job(new KVL_OrvalaJob(this));
    job->setError("%s", kNotAJobError);
    job->setStatus(KVL_OrvalaJob::kStatusComplete);
    mJob = std::move(job);
    throw VIMNotAJobException();
  }
  const KVL_OrvalaJob::QueryJobMaker maker = KVL_OrvalaJob::getQueryJobMaker();
  if (maker == nullptr) {
    throw VIMNotSupportedException();
  }
  // Attached before it is submitted: a failed submission leaves the job,
  // its status and error, for the job fields to report.
  mJob = maker(this);
  mJob->submit();
}

void KVL_XSet::haltJob() {
  assertNotAbandoned();
  assertNotCorrupted();
  // Taken under the container mutex; halted outside it, as a job's thread
  // works through the XSet's operations, which take it, and the halt waits
  // for that thread. The reference keeps the job whole should a submission
  // replace it meanwhile.
  std::shared_ptr<KVL_OrvalaJob> active;
  {
    Lock lock(mMutex);
    if (mJob && mJob->isActive()) {
      active = mJob;
    }
  }
  if (active) {
    active->halt();
  }
}

std::shared_ptr<KVL_OrvalaJob> KVL_XSet::getAttachedJob() const {
  Lock lock(mMutex);
  return mJob;
}

void KVL_XSet::setQueryResultsCount(const char* name, int64_t count) {
  Lock lock(mMutex);
  try {
    setIntHelper(name, count);
  } catch (const VIMFieldNotFoundException&) {
    createIntHelper(name, false, count, false);
  }
}

bool KVL_XSet::isJobAttached() const { return mJob != nullptr; }

bool KVL_XSet::isJobRunning() const { return mJob != nullptr && mJob->isActive(); }

bool KVL_XSet::isJobErrorSet() const { return mJob != nullptr && mJob->hasError(); }

bool KVL_XSet::isQueryJobAttached() const {
  return mJob != nullptr && strcmp(mJob->getType(), KVL_OrvalaJob::sQueryType) == 0;
}
