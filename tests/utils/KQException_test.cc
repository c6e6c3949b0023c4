/*
 * Checks the KQException hierarchy against a table of every leaf type, with its error code, branch
 * base class, error class and retry answer, for both a freshly built object and a copy of one.
 * Further cases cover the message, transaction ID and trace an exception carries, its copy and
 * assignment rules, its text form, and out-of-memory handling through the installed new-handler.
 * The last case throws and catches exceptions across a separately loaded library. Strings the API
 * hands out are released through adoptText, and text forms are taken through textForm, so each
 * case compares plain std::string values.
 */
#include "KQException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "SelfAssignment.h"
#include "kqos.h"

namespace {

// Takes a C string that the caller must release with kq_free.
std::string adoptText(char* text) {
  // A null result becomes "<null>" so that an unexpected null shows up as a readable mismatch,
  // since building a std::string from a null pointer is not allowed.
  std::string result = text != nullptr ? text : "<null>";
  // The text has already been copied into result, so it can be released before returning.
  kq_free(text);
  return result;
}

// The default separator "<" is the one the expected trace strings in these cases are written with,
// e.g. "first<second".
std::string traceText(const KQException& e, const char* separator = "<") {
  return adoptText(e.GetTraceString(separator));
}

// Runs toString into a local buffer and copies the text out, so the returned string does not
// depend on out, which ends with this function.
std::string textForm(const KQException& e) {
  KQStringBuffer out;
  e.toString(out);
  return out.toStringConst();
}

// Which base class a leaf type must derive from; isInBranch checks it, and freshClass and
// copiedClass turn it into the expected error class.
enum Branch { kApplication, kOS, kClientDirect, kNetwork, kServer };

// One row per leaf exception type; a failing row is named by name in the test output.
struct LeafRow {
  const char* name;
  int code;
  Branch branch;
  // The expected isRetryable answer for both the fresh object and the copy.
  bool retryable;
  // A fresh object, and a copy of one (the way a named object is thrown).
  std::function<KQException*()> make;
  // Builds the object through its copy constructor, which gives the copy a different error class
  // for application, OS and client branches.
  std::function<KQException*()> makeCopy;
};

// Both factories pass 7 to the constructor, which the table test then expects back from
// getSystemError.
template <class T>
LeafRow row(const char* name, int code, Branch branch, bool retryable) {
  return LeafRow{name,
                 code,
                 branch,
                 retryable,
                 [] { return new T(7); },
                 [] {
                   // A named local forces the copy constructor to run in the next line, so no
                   // elision can hide the copy path.
                   T original(7);
                   return new T(original);
                 }};
}

// Rows are grouped by branch rather than sorted by code; the codes fall between -10001 and -10222.
std::vector<LeafRow> leafTable() {
  return {
      row<KQInvalidNameException>("InvalidName", -10001, kApplication, false),
      row<KQUnknownOptionException>("UnknownOption", -10002, kApplication, false),
      row<KQParameterException>("Parameter", -10006, kApplication, false),
      row<KQPathNotFoundException>("PathNotFound", -10007, kApplication, false),
      row<KQNotSupportedException>("NotSupported", -10012, kApplication, false),
      row<KQTagNotFoundException>("TagNotFound", -10017, kApplication, false),
      row<KQAttrNotFoundException>("AttrNotFound", -10018, kApplication, false),
      row<KQWrongReferenceException>("WrongReference", -10019, kApplication, false),
      row<KQTagTreeException>("TagTree", -10022, kApplication, false),
      row<KQNotDirectoryException>("NotDirectory", -10023, kApplication, false),
      row<KQUnexpectedTagException>("UnexpectedTag", -10024, kApplication, false),
      row<KQTagReadOnlyException>("TagReadOnly", -10025, kApplication, false),
      row<KQOutOfBoundsException>("OutOfBounds", -10026, kApplication, false),
      row<KQFileSystemException>("FileSystem", -10027, kApplication, false),
      row<KQStackDepthException>("StackDepth", -10029, kApplication, false),
      row<KQTagHasNoDataException>("TagHasNoData", -10030, kApplication, false),
      row<KQMultiBlobException>("MultiBlob", -10032, kApplication, false),
      row<KQClipClosedException>("ClipClosed", -10038, kApplication, false),
      row<KQPoolClosedException>("PoolClosed", -10039, kApplication, false),
      row<KQDuplicateSeqIdException>("DuplicateSeqId", -10043, kApplication, false),
      row<KQStreamValidationException>("StreamValidation", -10044, kApplication, false),
      row<KQStreamMismatchException>("StreamMismatch", -10045, kApplication, false),
      row<KQMarkRequiredException>("MarkRequired", -10201, kApplication, false),
      row<KQQueryClosedException>("QueryClosed", -10202, kApplication, false),
      row<KQWrongStreamException>("WrongStream", -10203, kApplication, false),
      row<KQNotAllowedException>("NotAllowed", -10204, kApplication, false),
      row<KQSDKInternalException>("SDKInternal", -10205, kApplication, false),
      row<KQInUseException>("InUse", -10207, kApplication, false),
      row<KQNotYetOpenException>("NotYetOpen", -10208, kApplication, false),
      row<KQStreamException>("Stream", -10209, kApplication, false),
      row<KQTagClosedException>("TagClosed", -10210, kApplication, false),
      row<KQThreadException>("Thread", -10211, kApplication, false),
      row<KQProbeLimitExpiredException>("ProbeLimitExpired", -10212, kApplication, false),
      row<KQProfileClipIDWriteException>("ProfileClipIDWrite", -10213, kApplication, false),
      row<KQInvalidXMLException>("InvalidXML", -10214, kApplication, false),
      row<KQLogCallbackException>("LogCallback", -10216, kApplication, false),
      row<KQMigrationException>("Migration", -10217, kClientDirect, true),
      row<KQCollocationException>("Collocation", -10218, kClientDirect, false),
      row<KQRedirectedException>("Redirected", -10219, kClientDirect, true),
      row<KQInvalidRedirectException>("InvalidRedirect", -10220, kClientDirect, false),
      row<KQFederationVersionException>("FederationVersion", -10221, kClientDirect, false),
      row<KQInvalidFederationException>("InvalidFederation", -10222, kClientDirect, false),
      row<KQOutOfMemException>("OutOfMem", -10206, kOS, false),
      row<KQNotSendRequestException>("NotSendRequest", -10003, kNetwork, true),
      row<KQNotReceiveReplyException>("NotReceiveReply", -10004, kNetwork, true),
      row<KQNotReceiveAckException>("NotReceiveAck", -10013, kNetwork, true),
      row<KQNoPoolException>("NoPool", -10020, kNetwork, false),
      row<KQNoSocketAvailException>("NoSocketAvail", -10034, kNetwork, true),
      row<KQSocketException>("Socket", -10101, kNetwork, true),
      row<KQNoAccessNodeException>("NoAccessNode", -10103, kNetwork, true),
      row<KQServerErrorException>("ServerError", -10005, kServer, true),
      row<KQDuplicateFileException>("DuplicateFile", -10010, kServer, false),
      row<KQFileNotStoredException>("FileNotStored", -10014, kServer, true),
      row<KQClipNotFoundException>("ClipNotFound", -10021, kServer, true),
      row<KQVersionException>("Version", -10031, kServer, false),
      row<KQProtocolException>("Protocol", -10033, kServer, false),
      row<KQBloblIDMismatchException>("BloblIDMismatch", -10036, kServer, false),
      row<KQBlobBusyException>("BlobBusy", -10040, kServer, true),
      row<KQServerNotReadyException>("ServerNotReady", -10041, kServer, true),
      row<KQServerFullException>("ServerFull", -10042, kServer, true),
      row<KQPacketDataException>("PacketData", -10102, kServer, true),
      row<KQRequiredPacketFieldMissingException>("RequiredPacketFieldMissing", -10152, kServer, false),
      row<KQAuthFailedException>("AuthFailed", -10153, kServer, false),
      row<KQUnknownAuthSchemeException>("UnknownAuthScheme", -10154, kServer, false),
      row<KQUnknownAuthProtocolException>("UnknownAuthProtocol", -10155, kServer, false),
      row<KQTransactionFailedException>("TransactionFailed", -10156, kServer, true),
      row<KQProfileClipIDNotFoundException>("ProfileClipIDNotFound", -10157, kServer, false),
      row<KQAdvancedRetentionDisabledException>("AdvancedRetentionDisabled", -10158, kServer, false),
      row<KQNonEBRClipException>("NonEBRClip", -10159, kServer, false),
      row<KQEBROverrideException>("EBROverride", -10160, kServer, false),
      row<KQNoEBREventException>("NoEBREvent", -10161, kServer, false),
      row<KQRetentionOutOfBoundsException>("RetentionOutOfBounds", -10162, kServer, false),
      row<KQRetentionHoldCountExceededException>("RetentionHoldCountExceeded", -10163, kServer, false),
      row<KQMetadataMismatchException>("MetadataMismatch", -10164, kServer, false),
      row<KQMetadataConstraintException>("MetadataConstraint", -10165, kServer, false),
      row<KQMetadataConcurrencyException>("MetadataConcurrency", -10166, kServer, false),
      row<KQRetentionVetoException>("RetentionVeto", -10167, kServer, false),
      row<KQHoldVetoException>("HoldVeto", -10168, kServer, false),
  };
}

// Confirms, through dynamic_cast, that the object derives from the base class of its row's branch.
bool isInBranch(KQException* e, Branch branch) {
  switch (branch) {
    case kApplication:
      return dynamic_cast<KQApplicationException*>(e) != nullptr;
    case kOS:
      return dynamic_cast<KQOSException*>(e) != nullptr;
    case kClientDirect:
      // The extra casts keep a kClientDirect row from passing when the object is an application or
      // OS exception, so those rows must be client exceptions outside both other branches.
      return dynamic_cast<KQClientException*>(e) != nullptr && dynamic_cast<KQApplicationException*>(e) == nullptr &&
             dynamic_cast<KQOSException*>(e) == nullptr;
    case kNetwork:
      return dynamic_cast<KQNetworkException*>(e) != nullptr;
    case kServer:
      return dynamic_cast<KQServerException*>(e) != nullptr;
  }
  return false;
}

// Expected getErrorClass of a newly constructed leaf: 1 for network, 2 for server, 0 for every
// other branch.
int freshClass(Branch branch) { return branch == kNetwork ? 1 : branch == kServer ? 2 : 0; }

// Expected getErrorClass of a copy: network and server keep 1 and 2, while application, OS and
// client copies report 3, e.g. a KQParameterException goes from 0 to 3.
int copiedClass(Branch branch) { return branch == kNetwork ? 1 : branch == kServer ? 2 : 3; }

}  // namespace

// SCOPED_TRACE names the row in any failure message, because a single loop runs every leaf type
// through the same checks.
TEST(KQExceptionTest, EveryLeafHasItsCodeBranchClassAndRetryAnswer) {
  for (const LeafRow& r : leafTable()) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<KQException> fresh(r.make());
    std::unique_ptr<KQException> copy(r.makeCopy());
    EXPECT_EQ(r.code, fresh->getErrorCode());
    EXPECT_EQ(7, fresh->getSystemError());
    EXPECT_EQ(freshClass(r.branch), fresh->getErrorClass());
    EXPECT_EQ(copiedClass(r.branch), copy->getErrorClass());
    EXPECT_EQ(r.code, copy->getErrorCode());
    EXPECT_EQ(7, copy->getSystemError());
    EXPECT_TRUE(isInBranch(fresh.get(), r.branch));
    EXPECT_EQ(r.retryable, fresh->isRetryable());
    EXPECT_EQ(r.retryable, copy->isRetryable());
    EXPECT_EQ(nullptr, fresh->GetMessageString());
    EXPECT_EQ(nullptr, fresh->GetTransIDString());
    // An exception with no trace lines reports the fixed text "No trace available" rather than
    // null or an empty string.
    EXPECT_EQ("No trace available", traceText(*fresh));
  }
}

// Throwing a named object copies it into the exception object, so the handler sees the copy's
// class 3, not the original's 0.
TEST(KQExceptionTest, ThrowingANamedObjectGivesTheCopyItsBranchClass) {
  KQParameterException original(0);
  EXPECT_EQ(0, original.getErrorClass());
  try {
    throw original;
  } catch (KQException& caught) {
    EXPECT_EQ(-10006, caught.getErrorCode());
    EXPECT_EQ(0, caught.getSystemError());
    EXPECT_EQ(3, caught.getErrorClass());
  }
  // Thrown directly, the object keeps the class its constructor set.
  try {
    // A prvalue operand initialises the exception object directly, so no copy constructor runs and
    // the class stays 0.
    throw KQParameterException(0);
  } catch (KQException& caught) {
    EXPECT_EQ(0, caught.getErrorClass());
  }
}

// A generic exception takes its error code from the argument and reports -1 as its system error;
// the network and server roots report code -1 and differ only in their retry answer.
TEST(KQExceptionTest, RootAndGenericConstruction) {
  KQGenericException generic(-12345);
  EXPECT_EQ(-12345, generic.getErrorCode());
  EXPECT_EQ(-1, generic.getSystemError());
  EXPECT_EQ(0, generic.getErrorClass());
  EXPECT_FALSE(generic.isRetryable());

  KQNetworkException network(4);
  EXPECT_EQ(-1, network.getErrorCode());
  EXPECT_TRUE(network.isRetryable());
  KQServerException server(4);
  EXPECT_EQ(-1, server.getErrorCode());
  EXPECT_FALSE(server.isRetryable());
}

// Each receiver gives the same answer for a given argument: true for the non-retryable ones and
// false only for the retryable ServerError.
TEST(KQExceptionTest, HasLowerSeverityDependsOnTheArgumentOnly) {
  KQServerErrorException retryable(0);
  KQDuplicateFileException notRetryable(0);
  KQNoPoolException noPool(0);
  // Carries ServerError's code, yet as an argument it gets the non-retryable answer, so the result
  // does not follow the code alone.
  KQGenericException generic(-10005);
  std::vector<KQException*> receivers = {&retryable, &notRetryable, &noPool, &generic};
  for (KQException* receiver : receivers) {
    EXPECT_TRUE(receiver->hasLowerSeverity(notRetryable));
    EXPECT_TRUE(receiver->hasLowerSeverity(noPool));
    EXPECT_TRUE(receiver->hasLowerSeverity(generic));
    EXPECT_FALSE(receiver->hasLowerSeverity(retryable));
  }
}

TEST(KQExceptionTest, ServerExceptionBuiltFromAnyExceptionKeepsItsCode) {
  KQParameterException parameter(3);
  parameter.SetMessage("bad %s", "argument");
  parameter.addTrace("f(%d)", 1);
  // Converting to KQServerException keeps the source's code, system error, message and trace, and
  // sets class 2.
  KQServerException fromParameter(parameter);
  EXPECT_EQ(-10006, fromParameter.getErrorCode());
  EXPECT_EQ(3, fromParameter.getSystemError());
  EXPECT_EQ(2, fromParameter.getErrorClass());
  EXPECT_EQ("bad argument", adoptText(fromParameter.GetMessageString()));
  EXPECT_EQ("f(1)", traceText(fromParameter));
  EXPECT_FALSE(fromParameter.isRetryable());

  // The retry answer follows the copied code.
  KQGenericException busy(-10040);
  // A generic -10040, which is BlobBusy's code, becomes retryable once wrapped as a server
  // exception.
  EXPECT_TRUE(KQServerException(busy).isRetryable());

  KQNotSendRequestException network(0);
  // The leaf built from another exception reports the source's code -10003, not its own -10153.
  KQAuthFailedException auth(network);
  EXPECT_EQ(-10003, auth.getErrorCode());
  EXPECT_EQ(2, auth.getErrorClass());
}

// After assignment the target keeps its own class 0 while taking the source's code, system error,
// message, trace and transaction ID, and the target's stale message and trace are dropped.
TEST(KQExceptionTest, AssignmentCopiesEverythingButTheErrorClass) {
  KQServerFullException server(28);
  server.SetMessage("full");
  server.addTrace("first");
  server.addTrace("second");
  server.SetTransID(KQBasicStringBuffer("tx-1"));

  KQGenericException worst(-1);
  worst.SetMessage("stale");
  worst.addTrace("stale trace");
  worst = server;
  EXPECT_EQ(-10042, worst.getErrorCode());
  EXPECT_EQ(28, worst.getSystemError());
  EXPECT_EQ(0, worst.getErrorClass());
  EXPECT_EQ("full", adoptText(worst.GetMessageString()));
  EXPECT_EQ("first<second", traceText(worst));
  EXPECT_EQ("tx-1", adoptText(worst.GetTransIDString()));

  // Assigning to itself must leave both trace lines in place.
  testsupport::assignToItself(worst);  // keeps everything
  EXPECT_EQ("first<second", traceText(worst));
}

// Changing and then destroying the original after the copy leaves the copy with the values it held
// at copy time.
TEST(KQExceptionTest, CopiesAreDeepAndIndependent) {
  std::unique_ptr<KQParameterException> original(new KQParameterException(0));
  original->SetMessage("m");
  original->addTrace("one");
  original->SetTransID(KQBasicStringBuffer("t"));
  KQParameterException copy(*original);
  original->addTrace("two");
  original->SetMessage("changed");
  original.reset();
  EXPECT_EQ("m", adoptText(copy.GetMessageString()));
  EXPECT_EQ("one", traceText(copy));
  EXPECT_EQ("t", adoptText(copy.GetTransIDString()));
}

// Trace lines are formatted printf-style when added and joined oldest first with the given
// separator.
TEST(KQExceptionTest, TraceLinesAreJoinedOldestFirst) {
  KQParameterException e(0);
  EXPECT_EQ("No trace available", traceText(e));
  e.addTrace("A::f(%s)", "-");
  e.addTrace("B::g(%d,%s)", 2, "x");
  EXPECT_EQ("A::f(-)<B::g(2,x)", traceText(e));
  EXPECT_EQ("A::f(-) | B::g(2,x)", traceText(e, " | "));
  // GetTrace returns a buffer that the caller owns and deletes.
  std::unique_ptr<KQStringBuffer> trace(e.GetTrace("\n"));
  EXPECT_STREQ("A::f(-)\nB::g(2,x)", trace->toStringConst());

  // A null buffer adds no line; a non-null one is appended and owned by the exception.
  e.addTrace(static_cast<KQBasicStringBuffer*>(nullptr));
  e.addTrace(new KQBasicStringBuffer("C"));
  EXPECT_EQ("A::f(-)<B::g(2,x)<C", traceText(e));
}

// Before any SetMessage, GetMessage returns null; a returned buffer is owned by the caller.
TEST(KQExceptionTest, MessageOperations) {
  KQParameterException e(0);
  EXPECT_EQ(nullptr, e.GetMessage());
  e.SetMessage("value %d out of %s", 5, "range");
  std::unique_ptr<KQStringBuffer> message(e.GetMessage());
  ASSERT_NE(nullptr, message);
  EXPECT_STREQ("value 5 out of range", message->toStringConst());

  KQBasicStringBuffer replacement("other");
  e.SetMessage(replacement);
  EXPECT_EQ("other", adoptText(e.GetMessageString()));

  // Setting an empty buffer clears the message, so GetMessageString returns null again.
  KQBasicStringBuffer empty;
  e.SetMessage(empty);
  EXPECT_EQ(nullptr, e.GetMessageString());

  // The pointer overload takes ownership, and a null pointer clears the message.
  e.SetMessage(new KQBasicStringBuffer("owned"));
  EXPECT_EQ("owned", adoptText(e.GetMessageString()));
  e.SetMessage(static_cast<KQBasicStringBuffer*>(nullptr));
  EXPECT_EQ(nullptr, e.GetMessageString());

  // A second SetTransID replaces the first rather than appending to it.
  e.SetTransID(KQBasicStringBuffer("first"));
  e.SetTransID(KQBasicStringBuffer("second"));
  EXPECT_EQ("second", adoptText(e.GetTransIDString()));
}

TEST(KQExceptionTest, TextForm) {
  KQNotSendRequestException bare(0);
  // The message line stays present but empty when no message is set, and the transid line appears
  // only once a transaction ID is set.
  EXPECT_EQ("Exception\n error=-10003\n syserror=0\n message=\n trace=No trace available\n", textForm(bare));

  KQNotSendRequestException full(104);
  full.SetMessage("connection reset");
  full.addTrace("one");
  full.addTrace("two");
  full.SetTransID(KQBasicStringBuffer("abc"));
  EXPECT_EQ("Exception\n error=-10003\n syserror=104\n message=connection reset\n trace=one<two\n transid=abc\n",
            textForm(full));

  // The text replaces whatever the buffer held.
  KQStringBuffer out("previous content");
  // A find result of 0 means the text starts at the front of the buffer instead of following
  // "previous content".
  bare.toString(out);
  EXPECT_EQ(0, std::string(out.toStringConst()).find("Exception\n"));
}

TEST(KQExceptionTest, PrintWritesTheTextForm) {
  KQParameterException e(1);
  // The format turns %% into a single %, so print must write the stored message without formatting
  // it a second time to match textForm.
  e.SetMessage("100%% sure");
  testing::internal::CaptureStdout();
  e.print();
  // Flushes stdout before the capture ends so print's buffered output is included.
  fflush(stdout);
  EXPECT_EQ(textForm(e), testing::internal::GetCapturedStdout());
}

// Migration starts retryable; the flag can be switched off, a copy keeps the switched-off flag,
// and setErrorCode changes the reported code.
TEST(KQExceptionTest, MigrationRetryFlagAndCode) {
  KQMigrationException e(0);
  EXPECT_TRUE(e.isRetryable());
  e.setRetryable(0);
  EXPECT_FALSE(e.isRetryable());
  KQMigrationException copy(e);
  EXPECT_FALSE(copy.isRetryable());
  e.setRetryable(1);
  e.setErrorCode(-10005);
  EXPECT_TRUE(e.isRetryable());
  EXPECT_EQ(-10005, e.getErrorCode());
}

// An out-of-memory exception ignores messages, trace lines and transaction IDs by every overload,
// even through a KQException reference, and its copy carries none of them either.
TEST(KQExceptionTest, OutOfMemoryCarriesNothing) {
  KQOutOfMemException oom(12);
  KQException& e = oom;
  e.addTrace("line %d", 1);
  e.SetMessage("text");
  KQBasicStringBuffer message("text");
  e.SetMessage(message);
  e.SetMessage(new KQBasicStringBuffer("owned"));  // deleted, not kept
  e.SetTransID(KQBasicStringBuffer("tx"));
  oom.addTrace(new KQBasicStringBuffer("line"));  // deleted, not kept
  EXPECT_EQ(nullptr, e.GetMessageString());
  EXPECT_EQ(nullptr, e.GetTransIDString());
  EXPECT_EQ("No trace available", traceText(e));

  KQOutOfMemException copy(oom);
  EXPECT_EQ(-10206, copy.getErrorCode());
  EXPECT_EQ(12, copy.getSystemError());
  EXPECT_EQ(3, copy.getErrorClass());
  EXPECT_EQ(nullptr, copy.GetMessageString());
}

// Throw must not return: it raises a KQSDKInternalException whose message is the condition text
// alone, without the file or line.
TEST(KQExceptionTest, InternalAssertionThrowsTheConditionAsMessage) {
  try {
    KQSDKInternalException::Throw("/some/dir/file.cc", 42, "mElemCnt>pIndex");
    FAIL() << "Throw returned";
  } catch (KQSDKInternalException& e) {
    EXPECT_EQ(-10205, e.getErrorCode());
    EXPECT_EQ(0, e.getSystemError());
    // Class 3 is the copied-object class, matching a named object that was thrown.
    EXPECT_EQ(3, e.getErrorClass());
    EXPECT_EQ("mElemCnt>pIndex", adoptText(e.GetMessageString()));
  }
}

TEST(KQExceptionTest, NewHandlerThrowsOutOfMemory) {
  // The installed new-handler must be _KQOutOfMem, so a failing new reaches it instead of throwing
  // std::bad_alloc.
  EXPECT_EQ(&_KQOutOfMem, std::get_new_handler());
  try {
    _KQOutOfMem();
    FAIL() << "_KQOutOfMem returned";
  } catch (KQOutOfMemException& e) {
    EXPECT_EQ(-10206, e.getErrorCode());
    // The handler reports 12 as the system error.
    EXPECT_EQ(12, e.getSystemError());
    EXPECT_EQ(3, e.getErrorClass());
  }
}

// Only a real failed allocation shows the new-handler path end to end, as opposed to calling the
// handler directly above.
TEST(KQExceptionTest, FailedNewThrowsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator reports failed allocations itself";
#else
  // More than any address space can give, but below the allocator's hard
  // limit so that the new-handler is consulted.
  volatile size_t huge = static_cast<size_t>(1) << 62;
  // EXPECT_THROW requires exactly KQOutOfMemException; std::bad_alloc escaping here would fail the
  // case.
  EXPECT_THROW(
      {
        char* block = new char[huge];
        // Keeps the optimiser from eliding the allocation.
        asm volatile("" : : "r"(block) : "memory");
        delete[] block;
      },
      KQOutOfMemException);
#endif
}

// log must accept a path with directories, a bare file name or null, and an out-of-memory
// exception that has no message.
TEST(KQExceptionTest, LogNeverThrows) {
  KQParameterException e(0);
  e.SetMessage("50%% %s", "done");
  EXPECT_NO_THROW(e.log("/a/b/KQThing.cc", 10));
  EXPECT_NO_THROW(e.log("Plain.cc", 11));
  EXPECT_NO_THROW(e.log(nullptr, 12));
  KQOutOfMemException oom(12);
  EXPECT_NO_THROW(oom.log(__FILE__, __LINE__));
}

namespace {

// Closes a library opened with kq_dlopen.
struct LoadedLibrary {
  // Opening happens in the constructor; handle is null when loading fails, which the test reports
  // through kq_dlerror.
  explicit LoadedLibrary(const char* path) : handle(kq_dlopen(path)) {}
  ~LoadedLibrary() {
    // Only a successfully opened library is closed.
    if (handle != nullptr) {
      kq_dlclose(handle);
    }
  }
  void* handle;
};

}  // namespace

// An exception thrown inside the loaded library must be caught here by its base type and cast to
// its leaf type, so type identity has to hold across both libraries.
TEST(KQExceptionTest, CaughtByTypeAcrossLibraries) {
  LoadedLibrary thrower(KQ_THROWER_LIBRARY);
  ASSERT_NE(nullptr, thrower.handle) << kq_dlerror();
  // Both entry points are looked up by name and cast to their known signatures; a missing symbol
  // stops the case through the ASSERT checks below.
  auto throwParameter = reinterpret_cast<void (*)(int)>(kq_dlsym(thrower.handle, "kqtest_throw_parameter"));
  auto catchOutOfBounds = reinterpret_cast<int (*)()>(kq_dlsym(thrower.handle, "kqtest_catch_out_of_bounds"));
  ASSERT_NE(nullptr, throwParameter);
  ASSERT_NE(nullptr, catchOutOfBounds);

  bool caught = false;
  try {
    throwParameter(22);
  } catch (KQApplicationException& e) {
    caught = dynamic_cast<KQParameterException*>(&e) != nullptr;
    EXPECT_EQ(-10006, e.getErrorCode());
    EXPECT_EQ(22, e.getSystemError());
    // Class 3 shows the library threw a copy of a named object.
    EXPECT_EQ(3, e.getErrorClass());
    EXPECT_EQ("thrown by kqtest_thrower", adoptText(e.GetMessageString()));
    EXPECT_EQ("kqtest_throw_parameter(22)", traceText(e));
  }
  EXPECT_TRUE(caught);

  // The library catches an exception of its own internally and returns its code, which the test
  // expects to be OutOfBounds's -10026.
  EXPECT_EQ(-10026, catchOutOfBounds());
}
