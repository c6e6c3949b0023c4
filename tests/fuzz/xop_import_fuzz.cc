// libFuzzer entry for the import stream: after four bytes that seed the
// piece sizes, the input is a package. A new XSet on the embedded cluster
// opens its import stream, the package is written in pieces of drawn sizes
// and the stream closed (abandoned and closed when that fails). Refusals
// are VIM_Exceptions and are expected. Findings besides crashes, leaks and
// sanitizer reports: a stream that goes on after a write failed (other
// than for want of memory), an XSet that a failed import leaves
// committable, an imported XSet that commits but does not come back:
// it does not open again, its export fails, the export's import fails, or
// that import commits under another XUID or with other fields, and a commit
// that does not end at once: one the core retried, or one that ran past
// kCommitBound. A refused commit is an expected answer, but never one the
// core tried again: a cluster that refuses what it can never take says so
// once, and an import that said yes to it has let damage through.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "KQCoreClock.h"
#include "KVL_FieldIterator.h"
#include "KVL_XSet.h"
#include "KVL_XSetMaker.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XStream_Instance.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "VIM_Exception.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

namespace {

// Pieces up to three times the stream's reserve.
const uint32_t kMaxPieceSize = 3 * static_cast<uint32_t>(KVL_XSet_XOPStream::kImportReserve);
const char kFuzzProfile[] = "importfuzz";
const char kFuzzSecret[] = "Imp0rtFuzz";
const char kFuzzCluster[] = "xopimportfuzz";
// The export is read in pieces of this size.
const size_t kExportReadSize = 16384;
// The longest a commit may take: a commit here ends in milliseconds, under
// the sanitizers too; a time-out of the core waits far longer.
const std::chrono::seconds kCommitBound{10};

// The core's clock for the run: the system's time, and the pauses the core
// asks for counted instead of waited. The core pauses only between the
// tries of a retried operation, so a pause during a commit is a retry, seen
// at once instead of after the pauses (1 + 2 + 4 + 8 + 16 s).
class PauseCountingClock : public KQCoreClock {
public:
  KQLong nowMillis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleepMillis(int) override { ++mPauses; }
  uint64_t pauses() const { return mPauses.load(); }

private:
  std::atomic<uint64_t> mPauses{0};
};

// Installed before the XSystem connects and never replaced: the core's
// threads may read it until the process ends.
PauseCountingClock& pauseClock() {
  static PauseCountingClock* const clock = [] {
    PauseCountingClock* made = new PauseCountingClock();
    KQCoreClock::Install(made);
    return made;
  }();
  return *clock;
}

uint32_t nextDraw(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

template <class Call>
int statusOf(Call call) {
  try {
    call();
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  return 0;
}

KVL_XSystem* sFuzzXSystem = nullptr;

// The XSystem's connections end before the process does, so that the
// embedded cluster's threads serving them end and leave nothing behind.
void retireFuzzXSystem() {
  sFuzzXSystem->retire();
  sFuzzXSystem = nullptr;
}

// One XSystem on the embedded cluster for the whole run.
KVL_XSystem* fuzzXSystem() {
  static KVL_XSystem* xsystem = [] {
    pauseClock();
    if (getenv("QDN_CLUSTER_STORE") == nullptr) {
      setenv("QDN_CLUSTER_STORE", ":memory:", 1);
    }
    setenv("QDN_CLUSTER_NAME", kFuzzCluster, 1);
    setenv("QDN_CLUSTER_PROFILES", (std::string(kFuzzProfile) + ":" + kFuzzSecret).c_str(), 1);
    KVL_XSet::setXOPStreamMaker(&KVL_XSet_XOPStream::make);
    KVL_XSystem* made = new KVL_XSystem();
    made->setXSetFactory(&KVL_XSetMaker::instance());
    made->connect((std::string(kFuzzCluster) + "?name=" + kFuzzProfile + "&secret=" + kFuzzSecret).c_str());
    sFuzzXSystem = made;
    atexit(&retireFuzzXSystem);
    return made;
  }();
  return xsystem;
}

struct IteratorRetire {
  void operator()(KVL_FieldIterator* iterator) const noexcept { iterator->retire(); }
};

// One field of the XSet as fieldsOf lists it.
std::string fieldLine(KVL_XSet* xset, const char* name) {
  char type[VIM_Interface::kTextSize] = {};
  bool binding = false;
  bool readOnly = false;
  int64_t length = 0;
  std::string value;
  const int status = statusOf([&] {
    xset->getFieldType(name, type);
    xset->getFieldBinding(name, &binding);
    xset->getFieldReadOnly(name, &readOnly);
    xset->getFieldLength(name, &length);
    char text[VIM_Interface::kTextSize] = {};
    if (strcmp(type, kXamMimeString) == 0) {
      xset->getString(name, text);
      value = text;
    } else if (strcmp(type, kXamMimeDatetime) == 0) {
      xset->getDatetime(name, text);
      value = text;
    } else if (strcmp(type, kXamMimeInt) == 0) {
      int64_t number = 0;
      xset->getInt(name, &number);
      value = std::to_string(number);
    } else if (strcmp(type, kXamMimeBoolean) == 0) {
      bool flag = false;
      xset->getBoolean(name, &flag);
      value = flag ? "true" : "false";
    } else if (strcmp(type, kXamMimeDouble) == 0) {
      double real = 0;
      xset->getDouble(name, &real);
      value = std::to_string(real);
    } else if (strcmp(type, kXamMimeXUID) == 0) {
      char xuid[KVL_XUID::kXUIDSize] = {};
      xset->getXUID(name, xuid);
      char xuidText[KVL_XUID::kTextBufferSize] = {};
      KVL_XUID(xuid, false).toString(xuidText);
      value = xuidText;
    }
  });
  return std::string(name) + " [" + type + "] " + (binding ? "binding " : "nonbinding ") +
         (readOnly ? "read-only " : "") + std::to_string(length) + " [" + value + "] " + std::to_string(status) + "\n";
}

KVL_XStream_Instance* streamOf(int64_t handle) { return reinterpret_cast<KVL_XStream_Instance*>(handle); }

KVL_XSet* newXSet() { return new KVL_XSet(fuzzXSystem(), KVL_XSet::UNRESTRICTED_MODE_STR); }

void endXSet(KVL_XSet* xset) {
  xset->abandon();
  xset->close();
}

// use on the stream, which it closes; the status, the stream abandoned and
// closed when use fails.
template <class Use>
int useStream(int64_t handle, Use use) {
  KVL_XStream_Instance* stream = streamOf(handle);
  const int status = statusOf([&] { use(*stream); });
  if (status != 0) {
    stream->abandon();
    stream->close();
  }
  return status;
}

// The XSet's export package read whole; its status.
int exportOf(KVL_XSet* xset, std::string& package) {
  int64_t handle = 0;
  const int status = statusOf([&] { xset->openExportXStream(&handle); });
  if (status != 0) {
    return status;
  }
  return useStream(handle, [&](KVL_XStream_Instance& stream) {
    char buffer[kExportReadSize];
    for (int64_t got = stream.read(buffer, sizeof buffer); got >= 0; got = stream.read(buffer, sizeof buffer)) {
      package.append(buffer, static_cast<size_t>(got));
    }
    stream.close();
  });
}

// The package written into the XSet's import stream in one write; the
// status of the write and the close.
int importWhole(KVL_XSet* xset, const std::string& package) {
  int64_t handle = 0;
  xset->openImportXStream(&handle);
  return useStream(handle, [&](KVL_XStream_Instance& stream) {
    stream.write(package.data(), static_cast<int64_t>(package.size()));
    stream.close();
  });
}

// The commit's status; a finding when the core retried it or it ran past
// kCommitBound, whatever it answered.
int commitOf(KVL_XSet* xset, std::string& xuid) {
  char bytes[KVL_XUID::kXUIDSize] = {};
  const uint64_t pausesBefore = pauseClock().pauses();
  const auto start = std::chrono::steady_clock::now();
  const int status = statusOf([&] { xset->commit(bytes); });
  if (std::chrono::steady_clock::now() - start > kCommitBound) {
    fuzz::finding("a commit ran past its bound");
  }
  if (pauseClock().pauses() != pausesBefore) {
    kq_fprintf(stderr, "the commit answered %d\n", status);
    fuzz::finding("the core retried a commit");
  }
  xuid.assign(bytes, sizeof bytes);
  return status;
}

// Every application field of the XSet (a name not starting with "."), one
// line each: name, type, binding, read-only state, length and the value of
// a simple type, and the status of its reads. The XSet's own fields follow
// its state (times, retention) and its binding clip, which the XUID
// already compares.
std::string fieldsOf(KVL_XSet* xset) {
  std::string all;
  const int status = statusOf([&] {
    std::unique_ptr<KVL_FieldIterator, IteratorRetire> iterator(new KVL_FieldIterator(xset, ""));
    for (bool more = true; iterator->hasNext(more), more;) {
      char name[KVL_FieldNameCache::kNameSlotSize] = {};
      iterator->getNext(name);
      if (name[0] != '.') {
        all += fieldLine(xset, name);
      }
    }
  });
  return all + "status " + std::to_string(status);
}

// A committed import exports, its export imports again, and that import
// commits under the same XUID with the same fields: the same XSet. The committed XSet is deleted
// again where nothing holds it, so the run's store does not grow.
void checkRoundTrip(KVL_XSet* imported) {
  std::string xuid;
  if (commitOf(imported, xuid) != 0) {
    return;
  }
  KVL_XSet* opened = nullptr;
  if (statusOf([&] {
        opened = new KVL_XSet(fuzzXSystem(), KVL_XUID(xuid.data(), false), KVL_XSet::READ_ONLY_MODE_STR, false);
      }) != 0) {
    fuzz::finding("an imported XSet was committed and does not open again");
  } else {
    opened->close();
  }
  std::string package;
  const int exported = exportOf(imported, package);
  if (exported == VIMOutOfMemoryException::kStatus) {
    return;
  }
  if (exported != 0) {
    fuzz::finding("a committed import does not export");
  }
  KVL_XSet* again = newXSet();
  const int reimported = importWhole(again, package);
  std::string againXuid;
  if (reimported == 0 && commitOf(again, againXuid) == 0) {
    if (againXuid != xuid) {
      fuzz::finding("the export of a committed import commits under another XUID");
    }
    const std::string importedFields = fieldsOf(imported);
    const std::string againFields = fieldsOf(again);
    if (againFields != importedFields) {
      kq_fprintf(stderr, "imported:\n%s\nimported again:\n%s\n", importedFields.c_str(), againFields.c_str());
      fuzz::finding("the export of a committed import imports other fields");
    }
  }
  endXSet(again);
  if (reimported != 0 && reimported != VIMOutOfMemoryException::kStatus) {
    fuzz::finding("the export of a committed import does not import");
  }
  statusOf([&] { fuzzXSystem()->deleteXSet(xuid.data()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  uint32_t state = input.takeUInt32() | 1;
  const std::string package = input.rest();
  KVL_XSet* xset = newXSet();
  int64_t handle = 0;
  xset->openImportXStream(&handle);
  KVL_XStream_Instance* stream = streamOf(handle);
  int status = 0;
  size_t at = 0;
  while (at < package.size() && status == 0) {
    const size_t piece = std::min<size_t>(1 + nextDraw(state) % kMaxPieceSize, package.size() - at);
    status = statusOf([&] { stream->write(package.data() + at, static_cast<int64_t>(piece)); });
    at += piece;
  }
  // A write refused for want of memory leaves the stream as it was, so the
  // same write may be tried again; every other failure ends the import.
  if (status != 0 && status != VIMOutOfMemoryException::kStatus && at < package.size()) {
    // Nothing of a failed import goes on.
    if (statusOf([&] { stream->write("x", 1); }) != VIMXStreamCorruptException::kStatus) {
      fuzz::finding("the import stream took a write after one failed");
    }
  }
  if (status == 0) {
    status = statusOf([&] { stream->close(); });
    if (status == 0) {
      checkRoundTrip(xset);
    }
  }
  if (status != 0) {
    stream->abandon();
    stream->close();
    // What a failed import left in the XSet is never stored.
    std::string xuid;
    if (status != VIMOutOfMemoryException::kStatus && commitOf(xset, xuid) != VIMXSetCorruptException::kStatus) {
      fuzz::finding("a failed import left its XSet committable");
    }
  }
  endXSet(xset);
  return 0;
}
