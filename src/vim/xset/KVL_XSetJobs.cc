// Job submission on an XSet and the questions about its attached job.
#include <string.h>

#include "KQLogging.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"

const char KVL_XSet::kJobCommandField[] = "org.snia.xam.job.command";
const char KVL_XSet::kQueryJobCommand[] = "xam.job.query";
const char KVL_XSet::kNotAJobError[] = "org.snia.xam::not_a_job";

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
  Lock lock(mMutex);
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mJob) {
    if (mJob->isActive()) {
      throw VIMJobIsRunningException();
    }
    mJob.reset();
  }
  if (!commandRead || strcmp(command, kQueryJobCommand) != 0) {
    std::unique_ptr<KVL_OrvalaJob> job(new KVL_OrvalaJob(this));
    job->setError("%s", kNotAJobError);
    job->setStatus(KVL_OrvalaJob::kStatusComplete);
    mJob = std::move(job);
    throw VIMNotAJobException();
  }
  // Query jobs are not run by this system yet.
  throw VIMNotSupportedException();
}

void KVL_XSet::haltJob() {
  assertNotAbandoned();
  assertNotCorrupted();
  // Decided under the container mutex: a submission may delete a finished
  // job as soon as it is released. An active job is never replaced, so the
  // one kept here stays attached.
  KVL_OrvalaJob* active = nullptr;
  {
    Lock lock(mMutex);
    if (mJob && mJob->isActive()) {
      active = mJob.get();
    }
  }
  // Outside the container mutex: a job's thread works through the XSet's
  // operations, which take it, and the halt waits for that thread. A job
  // that finishes between the check and the halt may be replaced meanwhile:
  // keeping its halt safe then is the concern of the job that runs on a
  // thread of its own (the query job).
  if (active != nullptr) {
    active->halt();
  }
}

bool KVL_XSet::isJobAttached() const { return mJob != nullptr; }

bool KVL_XSet::isJobRunning() const { return mJob != nullptr && mJob->isActive(); }

bool KVL_XSet::isJobErrorSet() const { return mJob != nullptr && mJob->hasError(); }

bool KVL_XSet::isQueryJobAttached() const {
  return mJob != nullptr && strcmp(mJob->getType(), KVL_OrvalaJob::sQueryType) == 0;
}
