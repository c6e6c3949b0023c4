// The query job: submission, the query thread, flushing results.
#include "KVL_OrvalaQueryJob.h"

#include <string.h>

#include <new>

#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_IndirectionObject.h"
#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "KVL_XSet.h"
#include "KVL_XStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "VIM_Exceptions.h"
#include "VIM_Thread.h"

const char KVL_OrvalaQueryJob::kThreadName[] = "QUERY_PROCESS_Thread";
const char KVL_OrvalaQueryJob::kCommandField[] = "xam.job.query.command";
const char KVL_OrvalaQueryJob::kResultsField[] = "xam.job.query.results";
const char KVL_OrvalaQueryJob::kResultsCountField[] = "xam.job.query.results.count";
const char KVL_OrvalaQueryJob::kResultsMimeType[] = "application/vnd.snia.query.xuid_list";
const char KVL_OrvalaQueryJob::kCommandMimeType[] = "text/plain";
const char KVL_OrvalaQueryJob::kPermissionError[] = "xam.job.query::insufficient_permission";
const char KVL_OrvalaQueryJob::kUnspecifiedCommandError[] = "org.snia.xam.query::unspecified_command";
const char KVL_OrvalaQueryJob::kIncompleteError[] = "KQ_QUERY_RESULT_CODE_INCOMPLETE";
const char KVL_OrvalaQueryJob::kCompleteError[] = "KQ_QUERY_RESULT_CODE_COMPLETE";
const char KVL_OrvalaQueryJob::kAbortError[] = "KQ_QUERY_RESULT_CODE_ABORT";
const char KVL_OrvalaQueryJob::kResultError[] = "KQ_QUERY_RESULT_CODE_ERROR";

namespace {

std::atomic<int> sRunningThreads{0};

// The standard "type" values of a result in the core's test mode.
const char kStandardClipType[] = "Standard";
const char kForeignXUIDField[] = "foreign.xuid";

// An XStream instance made by the XSet for the job; closed on every path,
// abandoned first when the close fails.
class StJobXStream {
public:
  explicit StJobXStream(int64_t handle) : mStream(reinterpret_cast<KVL_XStream_Instance*>(handle)) {}
  ~StJobXStream() { close(); }
  KVL_XStream_Instance* get() const { return mStream; }
  // Raises the close's failure after abandoning and closing.
  void closeOrRaise() {
    KVL_XStream_Instance* stream = mStream;
    mStream = nullptr;
    try {
      stream->close();
    } catch (const VIM_Exception&) {
      abandonAndClose(stream);
      throw;
    }
  }
  void close() noexcept {
    KVL_XStream_Instance* stream = mStream;
    mStream = nullptr;
    if (stream == nullptr) {
      return;
    }
    try {
      stream->close();
    } catch (...) {
      abandonAndClose(stream);
    }
  }

  StJobXStream(const StJobXStream&) = delete;
  StJobXStream& operator=(const StJobXStream&) = delete;

private:
  static void abandonAndClose(KVL_XStream_Instance* stream) noexcept {
    try {
      stream->abandon();
    } catch (...) {
    }
    try {
      stream->close();
    } catch (const VIM_Exception& e) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] A result stream did not close (status %d)", e.getStatus());
    } catch (...) {
    }
  }
  KVL_XStream_Instance* mStream;
};

// A query result, closed on every path.
class StQueryResult {
public:
  explicit StQueryResult(KQQueryResult* result) : mResult(result) {}
  ~StQueryResult() {
    if (mResult == nullptr) {
      return;
    }
    try {
      KQAPI_Access::KQQueryResult_Close(mResult);
    } catch (const VIM_Exception& e) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] A query result did not close (status %d)", e.getStatus());
    } catch (...) {
      // Dropped: a destructor raises nothing.
    }
  }
  KQQueryResult* get() const { return mResult; }

  StQueryResult(const StQueryResult&) = delete;
  StQueryResult& operator=(const StQueryResult&) = delete;

private:
  KQQueryResult* mResult;
};

}  // namespace

// ---- construction ----

std::shared_ptr<KVL_OrvalaJob> KVL_OrvalaQueryJob::make(KVL_XSet* xset) {
  return std::make_shared<KVL_OrvalaQueryJob>(xset);
}

KVL_OrvalaQueryJob::KVL_OrvalaQueryJob(KVL_XSet* xset)
    : KVL_OrvalaJob(xset), mPool(xset != nullptr ? xset->getPool() : nullptr) {
  if (mPool == nullptr) {
    return;
  }
  try {
    const int timeout = KQAPI_Access::KQPool_GetIntOption(mPool, "timeout");
    mFlushInterval = timeout > kFlushMarginMillis - 1 ? timeout - kFlushMarginMillis : 0;
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP,
                     "[KVL_OrvalaQueryJob] No pool timeout read (status %d): results are written as they come",
                     e.getStatus());
    mFlushInterval = 0;
  }
}

KVL_OrvalaQueryJob::~KVL_OrvalaQueryJob() {
  // The thread has let itself go, or a halt joined it; this joins one that
  // could not be let go.
  mThread.reset();
  closePoolQuery();
  releaseXSystem();
}

int KVL_OrvalaQueryJob::runningThreads() { return sRunningThreads.load(); }

// ---- submission ----

void KVL_OrvalaQueryJob::submit() {
  KVL_XSet* xset = getXSet();
  if (xset == nullptr) {
    throw VIMInvalidParamException();
  }
  mPool = xset->getPool();
  KQStringBuffer capability(KQAPI_Access::sCapability_KQ_CLIPENUMERATION);
  KQStringBuffer attribute(KQAPI_Access::sCapability_ATTR_KQ_ALLOWED);
  KQStringBuffer allowed("");
  KQAPI_Access::KQPool_GetCapability(mPool, capability, attribute, allowed);
  if (strcmp(allowed.toStringConst(), "true") != 0) {
    setError("%s", kPermissionError);
    throw VIMJobInsufficientPermissionsException();
  }
  try {
    const std::string command = extractQueryCommand();
    KVL_OrvalaQueryTokenizer::createQueryExpression(command.c_str(), mQueries);
    setStatus(kStatusStarting);
    prepareResultFields();
    startThread();
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] Error in submit : %s", e.getMessage());
    setError("%s", e.getMessage());
    setStatus(kStatusComplete);
    throw;
  }
}

std::string KVL_OrvalaQueryJob::extractQueryCommand() {
  KVL_XSet* xset = getXSet();
  std::string command;
  try {
    char mimeType[KVL_FieldContainer::kTextSize] = {};
    xset->getFieldTypeHelper(kCommandField, mimeType);
    if (strcmp(mimeType, kCommandMimeType) != 0) {
      throw VIMInvalidMimeTypeException();
    }
    int64_t handle = 0;
    xset->openXStreamHelper(kCommandField, KVL_XStream::READ_ONLY_MODE, &handle, false);
    StJobXStream stream(handle);
    const int64_t length = stream.get()->getSize();
    command.assign(static_cast<size_t>(length), '\0');
    // Whatever was read before a failure stands, the rest stays zero.
    try {
      int64_t done = 0;
      while (done < length) {
        const int64_t count = stream.get()->read(&command[static_cast<size_t>(done)], length - done);
        if (count <= 0) {
          break;
        }
        done += count;
      }
      stream.closeOrRaise();
    } catch (const VIM_Exception& e) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The command was not read whole (status %d)",
                       e.getStatus());
    }
  } catch (const VIM_Exception&) {
    VIMInvalidJobCmdException refused;
    refused.setMessage("%s", kUnspecifiedCommandError);
    throw refused;
  } catch (const std::bad_alloc&) {
    VIMInvalidJobCmdException refused;
    refused.setMessage("%s", kUnspecifiedCommandError);
    throw refused;
  }
  // The text ends at its first NUL, as a C string would.
  command.resize(strlen(command.c_str()));
  return command;
}

void KVL_OrvalaQueryJob::prepareResultFields() {
  KVL_XSet* xset = getXSet();
  try {
    xset->createIntHelper(kResultsCountField, false, 0, false);
  } catch (const VIMFieldExistsException&) {
    xset->setIntHelper(kResultsCountField, 0);
  }
  int64_t handle = 0;
  try {
    xset->createXStreamHelper(kResultsField, false, kResultsMimeType, &handle, false);
  } catch (const VIMFieldExistsException&) {
    // "writeonly" drops the results of an earlier run.
    xset->openXStreamHelper(kResultsField, KVL_XStream::WRITE_ONLY_MODE, &handle, false);
  }
  StJobXStream stream(handle);
  stream.closeOrRaise();
}

void KVL_OrvalaQueryJob::startThread() {
  std::unique_ptr<std::shared_ptr<KVL_OrvalaQueryJob>> self;
  try {
    self.reset(new std::shared_ptr<KVL_OrvalaQueryJob>(shared_from_this()));
    mThread.reset(new VIM_Thread(&KVL_OrvalaQueryJob::threadMain, self.get(), kThreadName));
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
  mXSystemHold = getXSet()->getXSystem()->getIndirection();
  mXSystemHold->addXAsyncInstance();
  ++sRunningThreads;
  const int started = mThread->run();
  if (started != 0) {
    --sRunningThreads;
    releaseXSystem();
    mThread.reset();
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_OrvalaQueryJob] No query thread (error %d)", started);
    VIMOutOfMemoryException refused;
    refused.setMessage("The query thread could not be started (error %d)", started);
    throw refused;
  }
  // The thread owns its reference from here.
  self.release();
}

void KVL_OrvalaQueryJob::releaseXSystem() noexcept {
  std::shared_ptr<KVL_IndirectionObject> hold = std::move(mXSystemHold);
  if (!hold) {
    return;
  }
  try {
    // May end an XSystem closed meanwhile, on this thread.
    hold->removeXAsyncInstance();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_OrvalaQueryJob] Letting the XSystem go failed (status %d)", e.getStatus());
  } catch (...) {
    // Dropped: the hold is gone either way.
  }
}

// ---- halt and detach ----

void KVL_OrvalaQueryJob::halt() {
  mHalt.store(true);
  if (mThread) {
    const int joined = mThread->join();
    if (joined != 0) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The query thread was not joined (error %d)", joined);
    }
  }
  setStatus(kStatusHalted);
}

void KVL_OrvalaQueryJob::detachFromXSet() {
  mHalt.store(true);
  KVL_OrvalaJob::detachFromXSet();
}

// ---- the thread ----

void* KVL_OrvalaQueryJob::threadMain(void* job) {
  std::unique_ptr<std::shared_ptr<KVL_OrvalaQueryJob>> self(static_cast<std::shared_ptr<KVL_OrvalaQueryJob>*>(job));
  KVL_OrvalaQueryJob& query = **self;
  try {
    query.processQueryResults();
  } catch (...) {
    // Nothing ends the process from here (a bad_alloc in the last steps):
    // the job still ends below.
  }
  // Its status (in finish) was the last the XSet saw of this thread; it is
  // set after every use of the XSet and of the XSystem.
  query.endStatus();
  // Its work is done: the thread lets itself go rather than wait for the
  // job's end, which never comes while its XSet stays open (an XSet under
  // an abandoned XSystem cannot be closed until it is abandoned itself). A
  // halt already waiting joins it instead.
  query.mThread->detach();
  // The last act: the job may end here, with its VIM_Thread, on this thread.
  self.reset();
  --sRunningThreads;
  return nullptr;
}

int64_t KVL_OrvalaQueryJob::clusterTimeNow() const {
  return mPool != nullptr ? KQAPI_Access::KQPool_GetClusterTimeMillis(mPool) : 0;
}

void KVL_OrvalaQueryJob::closePoolQuery() noexcept {
  KQPoolQuery* query = mPoolQuery;
  mPoolQuery = nullptr;
  if (query == nullptr) {
    return;
  }
  try {
    KQAPI_Access::KQPoolQuery_Close(query);
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The pool query did not close (status %d)", e.getStatus());
  } catch (...) {
    // Dropped: the close is the pool query's last use either way.
  }
}

void KVL_OrvalaQueryJob::processQueryResults() {
  setStatus(kStatusRunning);
  try {
    {
      StXSetWork work(*this);
      if (!work.entered()) {
        mHalt.store(true);
      } else {
        getXSet()->setFieldReadOnlyState(KVL_XSet::kJobCommandField, true);
        getXSet()->setFieldReadOnlyState(kCommandField, true);
      }
    }
    for (const std::unique_ptr<KVL_OrvalaQueryObject>& query : mQueries) {
      if (halted()) {
        break;
      }
      if (!query) {
        throw VIMInvalidParamException();
      }
      if (query->matchesNothing()) {
        // A time range that ends before it starts: no results, and nothing
        // asked of the cluster (the core refuses such a range).
        continue;
      }
      mPoolQuery = KQAPI_Access::KQPoolQuery_Open(mPool, query->getQueryExpression());
      bool finished = false;
      bool nextQuery = false;
      int progressInARow = 0;
      while (!halted() && !finished && !nextQuery) {
        // Outside the gate: a close or the XSet's end never waits for this.
        StQueryResult result(KQAPI_Access::KQPoolQuery_FetchResult(mPoolQuery, kFetchTimeoutMillis));
        const int code = KQAPI_Access::KQQueryResult_GetResultCode(result.get());
        progressInARow = code == kResultProgress ? progressInARow + 1 : 0;
        switch (code) {
          case kResultClip:
            intervalCheck();
            processQueryResult(result.get(), *query, false);
            break;
          case kResultIncomplete:
            KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob::processQueryResults] Incomplete result %d", code);
            ++mIncompletes;
            intervalCheck();
            if (mIncompletes == kMaxIncompleteResults) {
              setError("%s", kIncompleteError);
              KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob::processQueryResults] had enough incompletes %d",
                               static_cast<int>(kMaxIncompleteResults));
              finished = true;
            }
            break;
          case kResultComplete:
            setError("%s", kCompleteError);
            finished = true;
            break;
          case kResultEnd:
            // Flushes what is pending and closes the pool query.
            processQueryResult(result.get(), *query, true);
            nextQuery = true;
            break;
          case kResultAbort:
            KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob::processQueryResults] Abort result %d", code);
            setError("%s", kAbortError);
            finished = true;
            break;
          case kResultProgress:
            KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob::processQueryResults] Progress result %d", code);
            if (progressInARow >= kMaxProgressResultsInARow) {
              // A cluster that only ever reports progress is taken as stuck.
              setError("%s", kResultError);
              finished = true;
              break;
            }
            intervalCheck();
            break;
          default:
            KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob::processQueryResults] Error result %d", code);
            setError("%s", kResultError);
            finished = true;
            break;
        }
      }
      if (finished) {
        break;
      }
    }
  } catch (const VIM_Exception& e) {
    setError("%s", e.getMessage());
  } catch (...) {
    // Any other failure ends the job without an error text.
  }
  finish();
}

void KVL_OrvalaQueryJob::finish() {
  closePoolQuery();
  if (!halted()) {
    StXSetWork work(*this);
    if (work.entered()) {
      for (const char* field : {KVL_XSet::kJobCommandField, kCommandField}) {
        try {
          getXSet()->setFieldReadOnlyState(field, false);
        } catch (...) {
          KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] %s stays read-only", field);
        }
      }
    }
  }
  // Still held while the XSet was used above; the XSet holds the XSystem
  // from here on for as long as it matters to the job.
  releaseXSystem();
}

void KVL_OrvalaQueryJob::endStatus() noexcept {
  closePoolQuery();
  releaseXSystem();
  if (!halted()) {
    setStatus(kStatusComplete);
  }
  try {
    KQLogging::Debug(KQLogging::APP,
                     "[KVL_OrvalaQueryJob::processQueryResults] Exiting Query Thread (%lld written, %lld skipped)",
                     static_cast<long long>(mTotalResults.load()), static_cast<long long>(mSkipped.load()));
  } catch (...) {
  }
}

void KVL_OrvalaQueryJob::intervalCheck() {
  if (mLastFlushTime <= 0 || mPending.empty() || halted()) {
    return;
  }
  if (clusterTimeNow() - mLastFlushTime <= mFlushInterval) {
    return;
  }
  StXSetWork work(*this);
  if (!work.entered()) {
    mHalt.store(true);
    return;
  }
  try {
    flushResults();
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] A timed flush failed (status %d)", e.getStatus());
    if (mResultsBroken) {
      throw;
    }
  }
}

// ---- one result ----

KVL_OrvalaQueryJob::ResultKind KVL_OrvalaQueryJob::classifyClipID(const char* clipID) {
  if (clipID == nullptr || strnlen(clipID, KVL_XUID::kClipIDBufferSize) > KVL_XUID::kMaxClipIDLength) {
    return ResultKind::kSkipped;
  }
  switch (KVL_XUID::getClipType(clipID)) {
    case KVL_ClipType::kPlainClip:
    case KVL_ClipType::kTypedPlainClip:
      return ResultKind::kPlainClip;
    case KVL_ClipType::kBindingClip:
      return ResultKind::kBindingClip;
    default:
      return ResultKind::kSkipped;
  }
}

void KVL_OrvalaQueryJob::countSkipped(const char* why, size_t length) {
  ++mSkipped;
  KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] Result skipped: %s (%zu bytes)", why, length);
}

void KVL_OrvalaQueryJob::processQueryResult(KQQueryResult* result, const KVL_OrvalaQueryObject& query,
                                            bool endOfResults) {
  if (halted()) {
    return;
  }
  StXSetWork work(*this);
  if (!work.entered()) {
    mHalt.store(true);
    return;
  }
  char clipID[kWireClipIDSize] = {};
  if (result != nullptr && !endOfResults) {
    KQAPI_Access::KQQueryResult_GetClipID(result, clipID);
    clipID[kWireClipIDSize - 1] = '\0';
  }
  const size_t length = strlen(clipID);
  if (endOfResults) {
    // Only the end code ends a query's results.
  } else if (length == 0) {
    // The core leaves the id empty when it could not read it (one longer
    // than its id class holds).
    countSkipped("no usable clip id", length);
  } else if (length > static_cast<size_t>(KVL_XUID::kMaxClipIDLength)) {
    countSkipped("a clip id too long", length);
  } else if (length > 0) {
    ResultKind kind = ResultKind::kSkipped;
    if (KQCore::isTestModeEnabled()) {
      char type[kTypeFieldSize] = {};
      int size = kTypeFieldSize;
      try {
        KQAPI_Access::KQQueryResult_GetField(result, KVL_XSet::kClipTypeItem, type, &size);
      } catch (const VIM_Exception&) {
        type[0] = '\0';
      }
      type[kTypeFieldSize - 1] = '\0';
      kind = strcmp(type, kStandardClipType) == 0            ? ResultKind::kPlainClip
             : strcmp(type, KVL_XSet::kBindingClipType) == 0 ? ResultKind::kBindingClip
                                                             : ResultKind::kSkipped;
    } else {
      kind = classifyClipID(clipID);
    }
    if (kind != ResultKind::kSkipped) {
      std::unique_ptr<KVL_XUID> reported;
      if (decide(result, clipID, kind, query, reported)) {
        mPending.push_back(*reported);
      }
    }
  }
  const bool end = endOfResults;
  if (end || mPending.size() > kMaxPendingResults || clusterTimeNow() - mLastFlushTime > mFlushInterval) {
    if (!halted()) {
      flushResults();
    }
  }
  if (end) {
    closePoolQuery();
  }
}

bool KVL_OrvalaQueryJob::decide(KQQueryResult* result, const char* clipID, ResultKind kind,
                                const KVL_OrvalaQueryObject& query, std::unique_ptr<KVL_XUID>& reported) {
  const bool xsetClip = kind == ResultKind::kBindingClip;
  KVL_XUID candidate(clipID, true);
  reported.reset(new KVL_XUID(candidate));
  if (xsetClip) {
    char foreign[kForeignXUIDFieldSize] = {};
    int size = kForeignXUIDFieldSize;
    try {
      KQAPI_Access::KQQueryResult_GetField(result, kForeignXUIDField, foreign, &size);
    } catch (const VIM_Exception&) {
      foreign[0] = '\0';
    }
    foreign[kForeignXUIDFieldSize - 1] = '\0';
    if (foreign[0] != '\0' && strcmp(foreign, KVL_OrvalaQueryJob::kNotAvailable) != 0) {
      try {
        char binary[KVL_XUID::kXUIDSize] = {};
        KVL_XUID::toBinaryXUIDFormat(foreign, binary);
        KVL_XUID stored(binary, false);
        // This system's own XUID stored in the clip is reported; the XSet
        // is opened through the clip's own. Another vendor's is both.
        reported.reset(new KVL_XUID(stored));
        if (!stored.isFromKVL()) {
          candidate = stored;
        }
      } catch (const VIM_Exception& e) {
        KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] A stored foreign XUID is unreadable (status %d)",
                         e.getStatus());
        return false;
      }
    }
  }
  if (!query.hasConditions()) {
    return true;
  }
  if (query.getLegacyQueryIndicator()) {
    try {
      return matchLegacyQueryClauses(result, xsetClip, query);
    } catch (const VIMFieldNotFoundException&) {
      // A custom field the XSet clip lacks in the cluster's answer: the
      // XSet itself decides.
    } catch (const OversizeEntry& oversize) {
      countSkipped("a legacy field value too long", oversize.length);
      return false;
    }
  }
  if (!xsetClip) {
    return false;
  }
  try {
    return matchQueryClauses(candidate, result, query);
  } catch (const VIMOutOfMemoryException&) {
    if (!halted()) {
      try {
        flushResults();
      } catch (const VIM_Exception& e) {
        KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The flush before giving up failed (status %d)",
                         e.getStatus());
      }
    }
    throw;
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The candidate was not matched (status %d)", e.getStatus());
    return false;
  }
}

// ---- writing results ----

int64_t KVL_OrvalaQueryJob::flushResults() {
  if (halted()) {
    return 0;
  }
  KVL_XSet* xset = getXSet();
  mLastFlushTime = clusterTimeNow();
  if (mPending.empty()) {
    return 0;
  }
  int64_t handle = 0;
  try {
    xset->openXStreamHelper(kResultsField, KVL_XStream::APPEND_ONLY_MODE, &handle, true);
  } catch (const VIMFieldNotFoundException&) {
    xset->createXStreamHelper(kResultsField, false, kResultsMimeType, &handle, true);
  }
  StJobXStream stream(handle);
  int64_t written = 0;
  try {
    for (const KVL_XUID& xuid : mPending) {
      char binary[KVL_XUID::kXUIDSize];
      xuid.getXUID(binary);
      if (stream.get()->write(binary, KVL_XUID::kXUIDSize) != KVL_XUID::kXUIDSize) {
        VIMFileSystemException failure;
        failure.setMessage("A result was written short");
        throw failure;
      }
      ++written;
    }
  } catch (...) {
    // Part of an XUID may stand at the end: the count names the whole ones,
    // and nothing more is appended after it (the failure ends the job).
    mResultsBroken = true;
    mTotalResults += written;
    try {
      const int64_t whole = stream.get()->getSize() / KVL_XUID::kXUIDSize;
      stream.close();
      xset->setQueryResultsCount(kResultsCountField, whole);
    } catch (...) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] The count after a failed write was not refreshed");
    }
    throw;
  }
  mPending.clear();
  mTotalResults += written;
  const int64_t count = stream.get()->getSize() / KVL_XUID::kXUIDSize;
  stream.closeOrRaise();
  if (count > 0) {
    xset->setQueryResultsCount(kResultsCountField, count);
  }
  return written;
}
