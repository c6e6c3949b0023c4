/*
 * Writes an XSet as a MIME Multipart/Related export package with an XOP XML part, or prepares the
 * buffers for reading one in. On export each read() drives a state machine: the handler for each
 * state appends text to mText, and exportAddElement copies that text into the caller's window
 * (mCallerCursor to mCallerEnd). The only exception is XStream data, which is copied straight into
 * that window. The package runs in this order: header, policies, properties, XStream elements,
 * table of contents, data parts, closing boundary. mPosition counts every byte delivered, and the
 * table of contents uses it to compute part offsets. Work is serialised by mStateLock. A failure
 * during generation is remembered and thrown again by every later read. close succeeds only once
 * the package is complete or the caller has abandoned the stream.
 */
#include "KVL_XSet_XOPStream.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <string_view>
#include <system_error>

#include "KQAPI_Access.h"
#include "KQBase64.h"
#include "KQLogging.h"
#include "KVL_XOPLog.h"
#include "KVL_FieldIterator.h"
#include "KVL_XSet.h"
#include "KVL_XStream.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"
#include "VIM_WallClock.h"

const char KVL_XSet_XOPStream::EXPORT_STREAM_NAME[] = "KVL_Export_Stream";
const char KVL_XSet_XOPStream::EXPORT_STREAM_MIME_TYPE[] = "application/xop+xml";
const char KVL_XSet_XOPStream::sBindingClipIdFieldName[] = ".vnd.kvlorvala.hidden.binding.clipid";
const char KVL_XSet_XOPStream::CID_PREFIX[] = "cid:";
const char KVL_XSet_XOPStream::kXamExportNamespace[] = "http://www.snia.org/xam/2008/canonicalxset";
const char KVL_XSet_XOPStream::kXopIncludeNamespace[] = "http://www.w3.org/2004/08/xop/include";
const char KVL_XSet_XOPStream::kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char KVL_XSet_XOPStream::kVendorAnnotationNamespace[] = "http://www.kvlorvala.com/xam/2008/kvlannotations";
// The boundary is kBoundaryStart, then the wall-clock seconds, then kBoundaryEnd (see
// initialize_export_buffers).
const char KVL_XSet_XOPStream::kBoundaryStart[] = "___KVL_XOP_BOUNDARY_START___";
const char KVL_XSet_XOPStream::kBoundaryEnd[] = "___KVL_XOP_BOUNDARY_END___";
// Both are XSystem boolean fields read at construction. The first turns on the vendor namespace
// and the seqno and blob annotations; the second base64-encodes the data parts.
const char KVL_XSet_XOPStream::kVendorDataSwitch[] = ".vnd.kvlorvala.create.kvl.specific.data";
const char KVL_XSet_XOPStream::kBase64Switch[] = ".vnd.kvlorvala.use.base64.for.stream.export";

namespace {

using Self = KVL_XSet_XOPStream;

// The fixed pieces of the package.
const char XOP_PACKAGE_POLICIES_START[] = "\n<policies>\n";
const char XOP_PACKAGE_POLICIES_END[] = "</policies>\n";
const char XOP_PACKAGE_XSET_START[] = "\n<xset>\n<properties>\n";
// Closes the properties element and opens the xstreams element in one piece.
const char PROPERTIES_CLOSE_TAG[] = "</properties>\n<xstreams>\n";
const char XOP_PACKAGE_TEMPLATE_END[] = "</xstreams>\n</xset>\n</xsets>\n";
const char kPolicyClose[] = "  </policy>\n";
const char kAnnotationClose[] = "\n    </kvlannotations:kvlannotation>";
const char kXStreamClose[] = "\n  </xstream>\n";
const char kTrueFlag[] = "true";
const char kFalseFlag[] = "false";
// The fields described as policies: names that begin with the first and
// hold the second.
const char kPolicyFieldPrefix[] = ".xset";
// isPolicyField takes a field as a policy only if its name starts with kPolicyFieldPrefix and
// contains this part anywhere.
const char kPolicyNamePart[] = ".policy";
// The import skips the policy's "list" field name's first part: ".xset".
const size_t kXSetPrefixLength = sizeof kPolicyFieldPrefix - 1;
// The length attribute of the properties inside a policy.
const char kPolicyIntLength[] = "8";
const char kPolicyBooleanLength[] = "1";
// getDuration turns a retention class's period from seconds into milliseconds with this factor.
const int64_t kMillisPerSecond = 1000;
// A base64 step encodes at most this many characters for the caller (a
// multiple of 4), however large the caller's buffer: the scratch buffers
// stay bounded and the encoder's int lengths hold.
const int64_t kMaxBase64Step = 4 << 20;
// A double's shortest text that reads back to the same bits.
const int kDoubleDigits = 17;
// 17 significant digits, a sign, a point and an exponent fit well inside 64 characters.
const size_t kDoubleTextSize = 64;
// The Content-ID of the table of contents part.
// The core's internal error, for states the export never takes.
const int kXOPInternalError = -10205;

// Used for the readOnly and binding attributes and for boolean values.
const char* flagText(bool flag) { return flag ? kTrueFlag : kFalseFlag; }

// A substring test; the policy code uses it to classify names by the words they contain.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// text as it stands in XML, in an attribute (double- or single-quoted) or
// as element text: the five reserved characters as entities, and line
// breaks and tabs as character references, which a parser's normalisation
// of attribute values and line ends leaves as they are.
void appendEscaped(std::string& out, std::string_view text) {
  // For example a<"b" becomes a&lt;&quot;b&quot;. Every other byte, UTF-8 included, is copied
  // unchanged.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
        break;
    }
  }
}

// A blank, the attribute's name, "=" and the escaped value in double quotes.
void appendAttribute(std::string& out, const char* name, std::string_view value) {
  // For example name "type" and value a&b give: type="a&amp;b", with a leading blank.
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value);
  out += '"';
}

// The attributes every policy, property and XStream element carries.
void appendFieldAttributes(std::string& out, std::string_view name, std::string_view type, bool readOnly,
                           bool binding, std::string_view length) {
  // The attributes always come in this order: name, type, readOnly, binding, length.
  appendAttribute(out, "name", name);
  appendAttribute(out, "type", type);
  appendAttribute(out, "readOnly", flagText(readOnly));
  appendAttribute(out, "binding", flagText(binding));
  appendAttribute(out, "length", length);
}

// A whole property element (XML_PROPERTY_ELEMENT).
std::string propertyElement(std::string_view name, std::string_view type, bool readOnly, bool binding,
                            std::string_view length, std::string_view annotation, std::string_view value) {
  // The annotation goes in unescaped: it is either empty or annotationText's ready-made seqno
  // attribute. Only the value is escaped.
  std::string out = "    <property";
  appendFieldAttributes(out, name, type, readOnly, binding, length);
  out += ' ';
  out += annotation;
  out += " >\n      <value>";
  appendEscaped(out, value);
  out += "</value>\n    </property>\n";
  return out;
}

// General format with 17 significant digits, printf %.17g style. For example 0.5 gives "0.5" and
// 0.1 gives "0.10000000000000001".
std::string doubleText(double value) {
  char text[kDoubleTextSize];
  const std::to_chars_result made =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, kDoubleDigits);
  // to_chars reports an error only when the text does not fit the buffer; that is reported as an
  // invalid parameter.
  if (made.ec != std::errc()) {
    throw VIMInvalidParamException();
  }
  return std::string(text, made.ptr);
}

using XOPClassList = StKQHandle<KQRetentionClassContext, &KQAPI_Access::KQRetentionClassContext_Close>;
using XOPClass = StKQHandle<KQRetentionClass, &KQAPI_Access::KQRetentionClass_Close>;

}  // namespace

// ---- construction and ending ----

KVL_XSet_XOPStream::KVL_XSet_XOPStream(KVL_XSet* xset, bool exportFlag)
    : KVL_XStream_Instance(xset, xset != nullptr ? xset->getIndirection() : nullptr, exportFlag, 0),
      mXSet(xset),
      mExportFlag(exportFlag),
      mState(kStart) {
  // Begun before the try block. Every failure below undoes it with endXOPStream(false) before the
  // exception leaves the constructor.
  mXSet->beginXOPStream(exportFlag);
  try {
    // This XStream object only answers getName and getSize for the package stream; it holds no
    // data.
    mNameField.reset(new KVL_XStream(nullptr, nullptr, EXPORT_STREAM_NAME, EXPORT_STREAM_MIME_TYPE, false, false,
                                     true));
    // An import stream needs only its input buffers; the vendor and base64 switches matter only to
    // export.
    if (!exportFlag) {
      initialize_import_buffers();
      return;
    }
    KVL_XSystem* xsystem = mXSet->getXSystem();
    // Both switches are read before the header is built, because the header's namespaces depend on
    // mVendorData.
    xsystem->getBoolean(kVendorDataSwitch, &mVendorData);
    xsystem->getBoolean(kBase64Switch, &mBase64);
    initialize_export_buffers();
  } catch (const std::bad_alloc&) {
    mXSet->endXOPStream(false);
    xopFail<VIMOutOfMemoryException>(exportFlag ? "initializeBuffers" : "initializeImportBuffers");
  } catch (...) {
    mXSet->endXOPStream(false);
    throw;
  }
}

// Factory that returns a new stream the caller owns; export or import is chosen by the flag.
KVL_XStream_Instance* KVL_XSet_XOPStream::make(KVL_XSet* xset, bool exportStream) {
  return new KVL_XSet_XOPStream(xset, exportStream);
}

// Freeing the buffers also runs the deleters of the open XStream and the field iterator.
KVL_XSet_XOPStream::~KVL_XSet_XOPStream() { freeBuffersIfAny(); }

// Deleter of mOpenXStream: it closes the exported XStream. It is noexcept, so a close failure is
// only logged.
void KVL_XSet_XOPStream::OpenXStreamCloser::operator()(KVL_XStream_Instance* stream) const noexcept {
  try {
    stream->close();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_XOPStream] An exported XStream was not closed (status %d)", e.getStatus());
  } catch (...) {
    // Nothing to report it with; the export's own outcome stands.
  }
}

// Deleter of the field iterators: it retires them instead of deleting them.
void KVL_XSet_XOPStream::IteratorRetire::operator()(KVL_FieldIterator* iterator) const noexcept {
  iterator->retire();
}

// Drops all generation state. Resetting mIterator and mOpenXStream retires the iterator and closes
// the XStream through their deleters. Called from close and from the destructor.
void KVL_XSet_XOPStream::freeBuffersIfAny() noexcept {
  mPolicies.clear();
  mXStreams.clear();
  mIterator.reset();
  mOpenXStream.reset();
  mText.clear();
  mTextDelivered = 0;
  mBlobs.clear();
  mHaveBlobList = false;
  mBlobListFetched = false;
  mBase64SpillOverSize = 0;
  mBoundaryCarry.clear();
  mMime.reset();
  mInput.clear();
  mInput.shrink_to_fit();
  mReadOffset = 0;
  mFill = 0;
  mTempStream.reset();
  mDescriptions.clear();
}

void KVL_XSet_XOPStream::assertNotCorrupted() {
  // A stream the caller abandoned no longer counts as corrupt here, so it can still be closed.
  if (mCorrupt.load() && !mAbandonedByCaller.load()) {
    throw VIMXStreamCorruptException();
  }
  KVL_XStream_Instance::assertNotCorrupted();
}

void KVL_XSet_XOPStream::assertClosableWithoutLock() {
  assertNotClosedWithoutLock();
  if (mCorrupt.load() && !mAbandonedByCaller.load()) {
    throw VIMXStreamCorruptException();
  }
  KVL_XStream_Instance::assertClosableWithoutLock();
}

// The flag is set after the base abandon succeeds; close then ends the stream without requiring a
// complete package.
void KVL_XSet_XOPStream::abandon() {
  KVL_XStream_Instance::abandon();
  mAbandonedByCaller.store(true);
}

// Closing an export ends the XSet's XOP stream. It succeeds only after the caller read to the end
// or abandoned the stream. Otherwise the stream is marked corrupt and the corrupt failure is
// thrown, and the base close is not reached.
void KVL_XSet_XOPStream::close() {
  StXOPTrace trace("close");
  assertClosable();
  if (!mExportFlag) {
    closeImport();
    return;
  }
  bool ends = false;
  {
    // Buffers are freed and the state decided under the lock. The XSet is told, and any exception
    // thrown, only after the lock is released.
    StCriticalSection guard(&mStateLock);
    ends = mAbandonedByCaller.load() || packageComplete();
    freeBuffersIfAny();
    if (!ends) {
      mCorrupt.store(true);
    }
  }
  mXSet->endXOPStream(!ends);
  if (!ends) {
    xopFail<VIMXStreamCorruptException>("close");
  }
  KVL_XStream_Instance::close();
}

// After this, getName returns null and getSize returns 0.
void KVL_XSet_XOPStream::closeDerivedObjectActions() { mNameField.reset(); }

// A package is produced strictly forward, so seek always fails. The checks before it decide which
// failure the caller sees first.
void KVL_XSet_XOPStream::seek(int64_t, int32_t, bool) {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
  xopFail<VIMOperationNotAllowedException>("seek");
}


const char* KVL_XSet_XOPStream::getName() {
  StCriticalSection guard(&mStateLock);
  return mNameField != nullptr ? mNameField->getName() : nullptr;
}

int64_t KVL_XSet_XOPStream::getSize() {
  StCriticalSection guard(&mStateLock);
  return mNameField != nullptr ? mNameField->getSize() : 0;
}

// ---- reading ----

int64_t KVL_XSet_XOPStream::read(char* data, int64_t length) {
  // Order of refusals: closed, corrupt, abandoned, import mode, bad parameters, wrong mode,
  // earlier generation failure.
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
  if (!mExportFlag) {
    xopFail<VIMInvalidStreamModeException>("read - mode");
  }
  if (length <= 0 || data == nullptr) {
    xopFail<VIMInvalidParamException>("read - parameter");
  }
  assertReadOnlyMode();
  // Once generation failed, the package can no longer be continued correctly, so every later read
  // throws the same failure.
  if (mGenerationFailure) {
    throw *mGenerationFailure;
  }
  // After the package's last byte has been returned, each further read returns -1.
  if (mEof) {
    return -1;
  }
  const int64_t before = mPosition;
  // The state handlers write only between these two pointers. They are cleared on every path out,
  // so no pointer into the caller's buffer remains.
  mCallerCursor = data;
  mCallerEnd = data + length;
  try {
    processExportState();
  } catch (const std::bad_alloc&) {
    // An allocation failure is recorded under the out-of-memory status, so later reads report that
    // status too.
    mCallerCursor = mCallerEnd = nullptr;
    mGenerationFailure.emplace(VIMOutOfMemoryException::kStatus);
    xopFail<VIMOutOfMemoryException>("processExport");
  } catch (const VIM_Exception& e) {
    mCallerCursor = mCallerEnd = nullptr;
    mGenerationFailure.emplace(e);
    throw;
  } catch (...) {
    mCallerCursor = mCallerEnd = nullptr;
    mGenerationFailure.emplace(VIMUnknownErrorException::kStatus);
    throw;
  }
  mCallerCursor = mCallerEnd = nullptr;
  // The bytes delivered by this call: a full buffer, or fewer only at the package's end.
  return mPosition - before;
}

// mPosition moves with every delivered byte; the table of contents offsets depend on it being
// exact.
void KVL_XSet_XOPStream::advanceCaller(int64_t count) {
  mCallerCursor += count;
  mPosition += count;
}

// Copies as much pending text as fits. For example 100 pending characters and 40 bytes of room
// deliver 40 and leave mTextDelivered at 40 for the next read. Once all the text is delivered,
// mText is emptied so the next state starts fresh.
void KVL_XSet_XOPStream::exportAddElement() {
  if (!textPending()) {
    return;
  }
  const int64_t count = std::min<int64_t>(callerRoom(), static_cast<int64_t>(mText.size() - mTextDelivered));
  if (count <= 0) {
    return;
  }
  memcpy(mCallerCursor, mText.data() + mTextDelivered, static_cast<size_t>(count));
  advanceCaller(count);
  mTextDelivered += static_cast<size_t>(count);
  if (!textPending()) {
    mText.clear();
    mTextDelivered = 0;
  }
}

// Each turn either adds text, moves on within its state, or fills the
// caller's buffer, so the loop ends with the buffer full or the package
// done.
void KVL_XSet_XOPStream::processExportState() {
  // A state handler runs only once all earlier text has been delivered, so mText is empty whenever
  // a handler starts.
  for (;;) {
    exportAddElement();
    if (textPending() || callerRoom() == 0 || mEof) {
      return;
    }
    switch (mState) {
      // kStart produces nothing; the header was already queued by initialize_export_buffers.
      case kStart:
        mState = kPolicies;
        break;
      case kPolicies:
        createXMLPolicies();
        break;
      case kPropertiesStart:
        startPropertyWalk();
        break;
      case kProperties:
        fillInPropertyBuffer();
        break;
      case kXStreams:
        fillInStreamsBuffer();
        break;
      case kToc:
        createToc();
        break;
      case kParts:
        createStreamParts();
        break;
      // A boundary followed by "--" closes the multipart package.
      case kClosing:
        mText += "\n--";
        mText += mBoundary;
        mText += "--\n";
        mState = kDone;
        break;
      // mEof makes the loop return. This read returns what it delivered, and the next read returns
      // -1.
      case kDone:
        mEof = true;
        break;
      default:
        throw VIMOrvalaException(kXOPInternalError);
    }
  }
}

// ---- the header ----

void KVL_XSet_XOPStream::initialize_export_buffers() {
  StXOPTrace trace("initialize_export_buffers");
  // The boundary is chosen once. For example seconds 42 give kBoundaryStart + "42" + kBoundaryEnd.
  // A fixed wall-clock source makes it repeatable.
  if (mBoundary.empty()) {
    mBoundary = kBoundaryStart;
    mBoundary += std::to_string(VIM_WallClock::nowSeconds());
    mBoundary += kBoundaryEnd;
  }
  // The header is queued only when nothing has been delivered yet.
  if (mPosition == 0) {
    std::string& h = mText;
    h.clear();
    // Multipart header: boundary, XOP root type, the start part's Content-ID and its start-info.
    h += "Content-Type: Multipart/Related;boundary=\"" + mBoundary + "\";\n";
    h += std::string("type=\"") + EXPORT_STREAM_MIME_TYPE + "\";\n";
    h += std::string("start=\"") + kStartContentId + "\";\n";
    h += "start-info=\"text/xml\"\n";
    h += "Content-Description: KVL XSet Export Package \n";
    h += "\n";
    // The first boundary opens the XML root part, named by kStartContentId.
    h += "--" + mBoundary + "\n";
    h += "Content-Type: application/xop+xml; charset=UTF-8; type=\"text/xml\"\n";
    h += "Content-Transfer-Encoding: 8bit\n";
    h += std::string("Content-ID: ") + kStartContentId + "\n";
    h += "\n";
    h += std::string("<xsets xmlns=\"") + kXamExportNamespace + "\"\n";
    h += std::string("xmlns:xop=\"") + kXopIncludeNamespace + "\"\n";
    // The vendor annotation namespace and its schema location appear only when vendor data is on,
    // as do the annotations that use them.
    if (mVendorData) {
      h += std::string("xmlns:kvlannotations=\"") + kVendorAnnotationNamespace + "\"\n";
    }
    h += std::string("xmlns:xsi=\"") + kSchemaInstanceNamespace + "\"\n";
    h += std::string("xsi:schemaLocation=\"") + kXamExportNamespace + " XAMCanonicalXSetDefinition.xsd \n";
    h += std::string(kXopIncludeNamespace) + " " + kXopIncludeNamespace + " \n";
    if (mVendorData) {
      h += std::string(kVendorAnnotationNamespace) + " kvlannotations.xsd";
    }
    h += " \">\n";
    h += "<version>1.0.0</version>\n";
    mTextDelivered = 0;
  }
  // processExportState moves from kStart to kPolicies on its first turn.
  mState = kStart;
}

// ---- policies ----

void KVL_XSet_XOPStream::createXMLPolicies() {
  // Spreads over several turns: the first collects the policies and opens the policies element,
  // then each turn writes one policy, and the last closes the policies element and opens the xset
  // and properties elements.
  StXOPTrace trace("createXMLPolicies");
  if (!mPoliciesOpened) {
    createPoliciesArray();
    mText += XOP_PACKAGE_POLICIES_START;
    mCounter = 0;
    mPoliciesOpened = true;
    return;
  }
  if (mCounter < static_cast<int64_t>(mPolicies.size())) {
    mText += policyElement(*mPolicies[static_cast<size_t>(mCounter)]);
    ++mCounter;
    return;
  }
  mText += XOP_PACKAGE_POLICIES_END;
  mText += XOP_PACKAGE_XSET_START;
  mCounter = 0;
  // The policy records are no longer needed once written; mCounter starts again at 0 as the
  // property seqno.
  mPolicies.clear();
  mState = kPropertiesStart;
}

// Walks the fields under kPolicyFieldPrefix and records each policy field's name, type and value.
// The list is built locally and moved into mPolicies only at the end, so a failure leaves
// mPolicies as it was. The iterator is retired on every path.
void KVL_XSet_XOPStream::createPoliciesArray() {
  StXOPTrace trace("createPoliciesArray");
  std::vector<std::unique_ptr<KVL_Policy_Struct>> policies;
  std::unique_ptr<KVL_FieldIterator, IteratorRetire> iterator(new KVL_FieldIterator(mXSet, kPolicyFieldPrefix));
  char name[KVL_FieldNameCache::kNameSlotSize] = {};
  // The walk ends when the iterator gives an empty name.
  for (iterator->getNext(name); name[0] != '\0'; iterator->getNext(name)) {
    if (!isPolicyField(name)) {
      continue;
    }
    char type[VIM_Interface::kTextSize] = {};
    mXSet->getFieldType(name, type);
    if (strcmp(type, kXamMimeString) != 0) {
      // A policy field must be a string; its value is the policy's name.
      xopFail<VIMInvalidParamException>("createPoliciesArray");
    }
    char value[VIM_Interface::kTextSize] = {};
    mXSet->getString(name, value);
    std::unique_ptr<KVL_Policy_Struct> policy(new KVL_Policy_Struct());
    policy->name = name;
    policy->type = type;
    policy->value = value;
    policies.push_back(std::move(policy));
  }
  mPolicies = std::move(policies);
}

// For example ".xset.retention.base.duration.policy" qualifies; ".xset.retention.base" does not,
// because it lacks ".policy".
bool KVL_XSet_XOPStream::isPolicyField(const char* name) {
  return strncmp(name, kPolicyFieldPrefix, strlen(kPolicyFieldPrefix)) == 0 && strstr(name, kPolicyNamePart) != nullptr;
}

// The XSystem lists the policies of each kind under its own field.
std::string KVL_XSet_XOPStream::policyKind(const std::string& name) {
  // "enabled" is tested before "duration", so a name containing both counts as enabled. For
  // example ".xset.retention.base.duration.policy" gives ".retention.duration.policy". Other names
  // lose their ".xset" prefix: ".xset.management.policy" gives ".management.policy".
  if (contains(name, "enabled")) {
    return ".retention.enabled.policy";
  }
  if (contains(name, "duration")) {
    return ".retention.duration.policy";
  }
  return name.substr(std::min(kXSetPrefixLength, name.size()));
}

std::string KVL_XSet_XOPStream::policyElement(const KVL_Policy_Struct& policy) {
  const std::string& name = policy.name;
  // For example policy value "gold" on a duration policy gives
  // ".xsystem.retention.duration.policy.list.gold". The XSystem's string under that field is the
  // local name, listed.
  std::string list = ".xsystem" + policyKind(name) + ".list." + policy.value;
  char listed[VIM_Interface::kTextSize] = {};
  mXSet->getXSystem()->getString(list.c_str(), listed);
  const std::string listedText = listed;

  // The kind words are tested on the name without its ".xset" prefix.
  const bool management = contains(name, ".management.policy");
  const std::string kindName = name.substr(std::min(kXSetPrefixLength, name.size()));
  const bool duration = contains(kindName, ".duration");
  const bool retention = contains(kindName, ".retention");
  const bool enabled = contains(kindName, ".enabled");
  const bool autodelete = contains(kindName, ".autodelete");
  const bool shred = contains(kindName, ".shred");
  const bool storage = contains(kindName, ".storage");
  if (management) {
    // A management policy's element is named after the list field of the local name, not after the
    // policy's own value.
    list = ".xsystem.management.policy.list." + listedText;
  } else if (!(retention || enabled || autodelete || shred || storage || duration)) {
    // Any other policy must carry at least one known kind word in its name.
    xopFail<VIMInvalidParamException>("createXMLPolicies");
  }
  std::string out = "  <policy";
  // The policy element is a read-only, non-binding string. Its length is the local name's byte
  // count.
  appendFieldAttributes(out, list, kXamMimeString, true, false, std::to_string(listedText.size()));
  out += " >\n    <value>";
  appendEscaped(out, listedText);
  out += "</value>\n";
  if (!management) {
    // Inner property: a retention duration policy gets the class's period in milliseconds; an
    // enabled policy gets "true"; autodelete, shred and storage policies get "false". Any other
    // retention policy gets none.
    if (duration && retention) {
      out += propertyElement(name, kXamMimeInt, true, false, kPolicyIntLength, "", getDuration(listed));
    } else if (enabled) {
      out += propertyElement(name, kXamMimeBoolean, true, false, kPolicyBooleanLength, "", kTrueFlag);
    } else if (autodelete || shred || storage) {
      out += propertyElement(name, kXamMimeBoolean, true, false, kPolicyBooleanLength, "", kFalseFlag);
    }
  }
  out += kPolicyClose;
  return out;
}

// Finds the retention class with this name in the XSet's pool. If the context or the class is
// missing, the text is empty. Both handles are closed by StKQHandle.
std::string KVL_XSet_XOPStream::getDuration(const char* className) {
  StXOPTrace trace("getDuration");
  XOPClassList classes(KQAPI_Access::KQPool_GetRetentionClassContext(mXSet->getPool()));
  if (classes.get() == nullptr) {
    return std::string();
  }
  XOPClass found(KQAPI_Access::KQRetentionClassContext_GetNamedClass(classes.get(), className));
  if (found.get() == nullptr) {
    return std::string();
  }
  const int64_t seconds = KQAPI_Access::KQRetentionClass_GetPeriod(found.get());
  // The core's markers (infinite, default) are no seconds: kept as they are.
  if (seconds <= 0) {
    return std::to_string(seconds);
  }
  // For example 3600 seconds give "3600000". A product past INT64_MAX is capped at INT64_MAX.
  int64_t millis = 0;
  return std::to_string(__builtin_mul_overflow(seconds, kMillisPerSecond, &millis) ? INT64_MAX : millis);
}

// ---- properties ----

void KVL_XSet_XOPStream::startPropertyWalk() {
  // An empty prefix walks every field. The first name is loaded now, and mCounter gives each field
  // its place in the walk.
  StXOPTrace trace("processExport");
  mIterator.reset(new KVL_FieldIterator(mXSet, ""));
  mIterator->getNext(mCurrentFieldName);
  mCounter = 0;
  mState = kProperties;
}

// With blanks on both sides; for example seqNo 3 gives ` kvlannotations:seqno="3" `. Without
// vendor data it is empty.
std::string KVL_XSet_XOPStream::annotationText(int64_t seqNo) const {
  if (!mVendorData) {
    return std::string();
  }
  return " kvlannotations:seqno=\"" + std::to_string(seqNo) + "\" ";
}

// Handles one field per turn. A simple type becomes a property element; any other type is recorded
// for an xstream element written later.
void KVL_XSet_XOPStream::fillInPropertyBuffer() {
  // At the end of the walk: the iterator is retired, the binding clip id is added, and the
  // properties element is closed.
  if (mCurrentFieldName[0] == '\0') {
    mIterator.reset();
    fillInNonIteratorPropertyBuffer();
    mText += PROPERTIES_CLOSE_TAG;
    mState = kXStreams;
    return;
  }
  const char* name = mCurrentFieldName;
  const bool traced = KQLogging::isDebugLogging(KQLogging::LEVEL_DBG1, KQLogging::APP);
  if (traced) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_XOPStream] Begin fillInPropertyBuffer (%s)",
                   VIM_Utils::adjustPercentStringForLogging(name));
  }
  char type[VIM_Interface::kTextSize] = {};
  bool readOnly = false;
  bool binding = false;
  int64_t length = 0;
  // The attributes are read for every field, XStreams included, because XStreams need them for
  // their records.
  mXSet->getFieldType(name, type);
  mXSet->getFieldReadOnly(name, &readOnly);
  mXSet->getFieldBinding(name, &binding);
  mXSet->getFieldLength(name, &length);

  char text[VIM_Interface::kTextSize] = {};
  std::string value;
  bool property = true;
  // The six simple types are turned into text; any other type is treated as an XStream.
  if (strcmp(type, kXamMimeBoolean) == 0) {
    bool flag = false;
    mXSet->getBoolean(name, &flag);
    value = flagText(flag);
  } else if (strcmp(type, kXamMimeInt) == 0) {
    int64_t number = 0;
    mXSet->getInt(name, &number);
    value = std::to_string(number);
  } else if (strcmp(type, kXamMimeDouble) == 0) {
    double real = 0;
    mXSet->getDouble(name, &real);
    value = doubleText(real);
  } else if (strcmp(type, kXamMimeXUID) == 0) {
    char bytes[KVL_XUID::kXUIDSize] = {};
    mXSet->getXUID(name, bytes);
    // The text covers the value's checked length, never what its own
    // length byte claims beyond it (1003 for a value that is no XUID).
    char xuidText[KVL_XUID::kTextBufferSize] = {};
    KVL_XUID(bytes, false).toString(xuidText);
    value = xuidText;
  } else if (strcmp(type, kXamMimeDatetime) == 0) {
    mXSet->getDatetime(name, text);
    value = text;
  } else if (strcmp(type, kXamMimeString) == 0) {
    mXSet->getString(name, text);
    value = text;
  } else {
    property = false;
  }

  // A field stored before its entry refused such text still opens, and its
  // export is refused rather than written as a package that would not
  // import back the same.
  if (VIM_Utils::holdsControlCharacter(name) || VIM_Utils::holdsControlCharacter(type) ||
      VIM_Utils::holdsControlCharacter(value)) {
    xopFail<VIMInvalidParamException>("fillInPropertyBuffer");
  }
  if (property) {
    mText = propertyElement(name, type, readOnly, binding, std::to_string(length), annotationText(mCounter), value);
  } else {
    // An XStream's name becomes its part's Content-ID and its type goes on the Content-Type line
    // (partHeader), so neither may break a header line.
    if (VIM_Utils::breaksContentId(name) || VIM_Utils::breaksHeaderLine(type)) {
      xopFail<VIMInvalidParamException>("fillInPropertyBuffer");
    }
    try {
      std::unique_ptr<KVL_Field_Description_t> description(new KVL_Field_Description_t());
      description->readOnly = readOnly;
      description->binding = binding;
      description->type = type;
      description->name = name;
      description->length = length;
      // seqNo keeps the field's place in the walk for the xstream element's annotation, which is
      // written after all properties.
      description->seqNo = mCounter;
      mXStreams.push_back(std::move(description));
    } catch (const std::bad_alloc&) {
      xopFail<VIMOutOfMemoryException>("fillInPropertyBuffer");
    }
  }
  if (traced) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet_XOPStream] End fillInPropertyBuffer   (%s)",
                   VIM_Utils::adjustPercentStringForLogging(name));
  }
  // mCounter advances for XStreams too, so every seqno is the field's place in the one walk.
  mIterator->getNext(mCurrentFieldName);
  ++mCounter;
}

void KVL_XSet_XOPStream::fillInNonIteratorPropertyBuffer() {
  StXOPTrace trace("fillInNonIteratorPropertyBuffer");
  // An empty clip id adds no property.
  const std::string clipID = mXSet->getBindingClipID();
  if (clipID.empty()) {
    return;
  }
  // Written as a read-only, binding string property named sBindingClipIdFieldName.
  mText += propertyElement(sBindingClipIdFieldName, kXamMimeString, true, true, std::to_string(clipID.size()),
                           annotationText(mCounter), clipID);
  // Only the annotations use the counter, so it advances only when they are written.
  if (mVendorData) {
    ++mCounter;
  }
}

// ---- XStream elements ----

void KVL_XSet_XOPStream::getBlobAttributes(const KVL_Field_Description_t& description) {
  // Fetches the XStream's blob records for its annotations. A failure is logged at debug level and
  // treated as having no list, so the export goes on.
  StXOPTrace trace("getBlobAttributes");
  mBlobs.clear();
  mHaveBlobList = false;
  // Only the annotations use the records.
  if (description.length == 0 || !mVendorData) {
    return;
  }
  try {
    mHaveBlobList = mXSet->getFieldBlobInfo(description.name.c_str(), mBlobs);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet_XOPStream] No blob records of \"%s\" (status %d)",
                   VIM_Utils::adjustPercentStringForLogging(description.name.c_str()), e.getStatus());
    mBlobs.clear();
    mHaveBlobList = false;
  }
}

// One chunk per turn: the element's opening with its first blob line, then
// one blob line per turn, the last with the element's end.
void KVL_XSet_XOPStream::fillInStreamsBuffer() {
  // Handles one XStream record per turn, or several turns when it has blob records. After the last
  // record it closes the XML part and turns to the table of contents.
  StXOPTrace trace("fillInStreamsBuffer");
  if (mXStreamIndex >= mXStreams.size()) {
    mText += XOP_PACKAGE_TEMPLATE_END;
    mXStreamIndex = 0;
    mTocOffset = 0;
    mState = kToc;
    return;
  }
  const KVL_Field_Description_t& description = *mXStreams[mXStreamIndex];
  std::string chunk;
  // The record's first turn opens its element, with an include that points at the part whose
  // Content-ID is the XStream's name.
  if (!mBlobListFetched) {
    getBlobAttributes(description);
    mBlobListFetched = true;
    mBlobIndex = 0;
    chunk += "  <xstream";
    appendFieldAttributes(chunk, description.name, description.type, description.readOnly, description.binding,
                          std::to_string(description.length));
    chunk += ' ';
    chunk += annotationText(description.seqNo);
    // The href is single-quoted; appendEscaped turns apostrophes in the name into entities.
    chunk += " >\n    <xop:Include href='";
    chunk += CID_PREFIX;
    appendEscaped(chunk, description.name);
    chunk += "' />";
    if (mVendorData) {
      // The embedded flag comes from the first blob record only.
      const bool embedded = mHaveBlobList && !mBlobs.empty() && mBlobs.front().embedded != 0;
      chunk += "\n    <kvlannotations:kvlannotation";
      appendAttribute(chunk, "kvlannotations:embedded", flagText(embedded));
      chunk += " >";
    }
  }
  if (mBlobIndex < mBlobs.size()) {
    const VClip_Blob_Info_t& blob = mBlobs[mBlobIndex];
    // A record with an empty md5 writes nothing, but it still uses up its turn.
    if (mVendorData && blob.md5[0] != '\0') {
      chunk += "\n      <kvlannotations:kvlblobannotation";
      appendAttribute(chunk, "kvlannotations:blobguid", blob.md5);
      appendAttribute(chunk, "kvlannotations:offset", blob.offset);
      appendAttribute(chunk, "kvlannotations:length", blob.size);
      chunk += " />";
    }
    ++mBlobIndex;
  } else if (!mHaveBlobList && mVendorData) {
    chunk += "\n      <kvlannotations:kvlblobannotation";
    appendAttribute(chunk, "kvlannotations:blobguid", "");
    appendAttribute(chunk, "kvlannotations:offset", "0");
    appendAttribute(chunk, "kvlannotations:length", "0");
    chunk += " />";
  }
  // Once the records are used up, or there were none, the element is closed and the next XStream
  // starts on the next turn.
  if (mBlobIndex >= mBlobs.size()) {
    if (mVendorData) {
      chunk += kAnnotationClose;
    }
    chunk += kXStreamClose;
    ++mXStreamIndex;
    mBlobs.clear();
    mHaveBlobList = false;
    mBlobListFetched = false;
  }
  mText += chunk;
}

// ---- table of contents ----

std::string KVL_XSet_XOPStream::partHeader(const KVL_Field_Description_t& description) const {
  // Both openNextXStream and createToc use this header. Its size must match exactly what is
  // written, because the offsets are built from it.
  std::string header = "\n--" + mBoundary + "\nContent-Type: " + description.type;
  header += mBase64 ? "\nContent-Transfer-Encoding: base64" : "\nContent-Transfer-Encoding: binary";
  header += "\nContent-ID: " + description.name + "\n\n";
  return header;
}

int64_t KVL_XSet_XOPStream::packagedDataLength(int64_t length) const {
  // For example 10 bytes give 16 base64 characters (4 * 12 / 3), or 10 in binary.
  return mBase64 ? 4 * ((length + 2) / 3) : length;
}

// "Offset of <XUID>:<name>: <offset>" padded with blanks to 510 characters
// and a line feed. A name that would not leave the line its XUID and
// offset is cut, on a UTF-8 character boundary.
std::string KVL_XSet_XOPStream::tocLine(const std::string& xuidText, const std::string& name, int64_t offset) const {
  // The text is padded or cut to kTocLineSize - 1, then a line feed is added, so each line is
  // exactly kTocLineSize bytes. createToc's offsets count on that.
  const size_t textSize = kTocLineSize - 1;
  const std::string head = "Offset of " + xuidText + ":";
  const std::string tail = ": " + std::to_string(offset);
  const size_t room = head.size() + tail.size() < textSize ? textSize - head.size() - tail.size() : 0;
  size_t kept = std::min(name.size(), room);
  if (kept < name.size()) {
    // Steps back over UTF-8 continuation bytes. For example "aé" (61 C3 A9) with room 2 finds A9
    // at index 2 and keeps only "a".
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
      --kept;
    }
  }
  std::string line = head + name.substr(0, kept) + tail;
  line.resize(textSize, ' ');
  line += '\n';
  return line;
}

// Writes one table line per turn, then resets the index for the data parts.
void KVL_XSet_XOPStream::createToc() {
  StXOPTrace trace("createToc");
  if (mXStreamIndex >= mXStreams.size()) {
    mXStreamIndex = 0;
    mState = kParts;
    return;
  }
  // All earlier text has been delivered, so mPosition is where this header begins. The first
  // part's offset is that position plus this header plus every table line.
  if (mXStreamIndex == 0) {
    const std::string header =
        "\n--" + mBoundary +
        "\nContent-Type: text/text\nContent-Transfer-Encoding: text\nContent-ID: " + kTocContentId + "\n\n";
    // Where the first data part's header begins: after this header and
    // every line of the table.
    mTocOffset = mPosition + static_cast<int64_t>(header.size()) +
                 static_cast<int64_t>(kTocLineSize * mXStreams.size());
    mText += header;
  } else {
    const KVL_Field_Description_t& previous = *mXStreams[mXStreamIndex - 1];
    // Each later offset adds the previous part's header and its data length. For example a
    // 100-byte header and 10 binary bytes move the offset on by 110.
    mTocOffset += static_cast<int64_t>(partHeader(previous).size()) + packagedDataLength(previous.length);
  }
  std::string xuidText;
  // Without an XUID object, the line's XUID text is empty.
  if (const KVL_XUID* xuid = mXSet->getXUIDObject()) {
    char text[KVL_XUID::kTextBufferSize] = {};
    xuid->toString(text);
    xuidText = text;
  }
  mText += tocLine(xuidText, mXStreams[mXStreamIndex]->name, mTocOffset);
  ++mXStreamIndex;
}

// ---- data parts ----

// One step per turn: spilled base64 characters, the next part's header, a
// run of data into the caller's buffer, or the end of an XStream.
void KVL_XSet_XOPStream::createStreamParts() {
  // Spilled base64 characters go out first. Otherwise the next XStream is opened, or data is
  // copied, or a finished XStream is closed, or the package moves to its closing state.
  StXOPTrace trace("createStreamParts");
  if (mBase64SpillOverSize > 0) {
    const int count = static_cast<int>(std::min<int64_t>(callerRoom(), mBase64SpillOverSize));
    memcpy(mCallerCursor, mBase64Spill, static_cast<size_t>(count));
    advanceCaller(count);
    memmove(mBase64Spill, mBase64Spill + count, static_cast<size_t>(mBase64SpillOverSize - count));
    mBase64SpillOverSize -= count;
    return;
  }
  if (mOpenXStream == nullptr) {
    if (mXStreamIndex >= mXStreams.size()) {
      mState = kClosing;
      return;
    }
    openNextXStream();
    return;
  }
  // The remaining count is never negative when the recorded length was valid; a negative count is
  // refused.
  if (mRemaining < 0) {
    xopFail<VIMInvalidParamException>("createStreamParts");
  }
  if (mRemaining > 0) {
    if (mBase64) {
      copyBase64Data();
    } else {
      copyBinaryData();
    }
    return;
  }
  // The reset closes the finished XStream through OpenXStreamCloser; the next turn opens the next
  // one.
  mOpenXStream.reset();
}

void KVL_XSet_XOPStream::openNextXStream() {
  const KVL_Field_Description_t& description = *mXStreams[mXStreamIndex];
  if (description.length < 0) {
    xopFail<VIMInvalidParamException>("createStreamParts");
  }
  int64_t handle = 0;
  // The helper returns the opened stream as a handle. mOpenXStream owns it from here on and closes
  // it when reset.
  mXSet->openXStreamHelper(description.name.c_str(), KVL_XStream::READ_ONLY_MODE, &handle, true);
  mOpenXStream.reset(reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle)));
  ++mXStreamIndex;
  // The part header is queued as text, so it is delivered before any of the XStream's bytes.
  mText += partHeader(description);
  mRemaining = description.length;
  // Boundary matches are searched within one part only.
  mBoundaryCarry.clear();
}

// Reads exactly count bytes, possibly over several reads of the XStream.
void KVL_XSet_XOPStream::readOpenXStream(char* data, int64_t count) {
  int64_t got = 0;
  while (got < count) {
    const int64_t read = mOpenXStream->read(data + got, count - got);
    // Fewer bytes than the field's recorded length: the package would be
    // wrong, and nothing more will come.
    if (read <= 0) {
      xopFail<VIMInvalidParamException>("createStreamParts");
    }
    got += read;
  }
}

void KVL_XSet_XOPStream::copyBinaryData() {
  // Binary data is read straight into the caller's buffer and checked for the boundary before the
  // bytes are counted.
  while (callerRoom() > 0 && mRemaining > 0) {
    const int64_t count = std::min(callerRoom(), mRemaining);
    readOpenXStream(mCallerCursor, count);
    checkStreamForBoundaryMarker(mCallerCursor, count);
    advanceCaller(count);
    mRemaining -= count;
  }
}

// Every step but an XStream's last takes whole groups of three bytes, so
// that padding stands only at the end of the XStream's text.
void KVL_XSet_XOPStream::copyBase64Data() {
  // The step stops after any spill, so the spill goes out first on the next turn.
  while (mBase64SpillOverSize == 0 && callerRoom() > 0 && mRemaining > 0) {
    const int64_t room = std::min(callerRoom(), kMaxBase64Step);
    // For example 10 bytes of room take 9 bytes, which encode to 12 characters: 10 are placed and
    // 2 spill. 8 bytes of room take 6 bytes, which give exactly 8 characters. The spill stays
    // below 4.
    const int64_t count = std::min(mRemaining, 3 * ((room + 3) / 4));
    std::vector<char> raw;
    std::vector<char> encoded;
    try {
      raw.resize(static_cast<size_t>(count));
      encoded.resize(static_cast<size_t>(4 * ((count + 2) / 3)));
    } catch (const std::bad_alloc&) {
      xopFail<VIMOutOfMemoryException>("createStreamParts");
    }
    readOpenXStream(raw.data(), count);
    int encodedLength = 0;
    KQBase64::encode(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(count), encoded.data(),
                     &encodedLength);
    const int64_t placed = std::min<int64_t>(room, encodedLength);
    memcpy(mCallerCursor, encoded.data(), static_cast<size_t>(placed));
    advanceCaller(placed);
    const int64_t spill = encodedLength - placed;
    // The spill must fit mBase64Spill; otherwise an internal error is thrown.
    if (spill >= static_cast<int64_t>(sizeof mBase64Spill)) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream] mBase64SpillOverSize < 4");
      throw VIMOrvalaException(kXOPInternalError);
    }
    memcpy(mBase64Spill, encoded.data() + placed, static_cast<size_t>(spill));
    mBase64SpillOverSize = static_cast<int>(spill);
    mRemaining -= count;
  }
}

// The boundary text inside an XStream's bytes would end its part early.
// Bytes already delivered are kept (the last boundary length - 1 of them),
// so that a boundary split across two reads is found too.
void KVL_XSet_XOPStream::checkStreamForBoundaryMarker(const char* data, int64_t count) {
  // Keeps the last boundary-length-minus-one bytes. For example with boundary "XYZ", a read ending
  // "..XY" leaves the carry "XY", and a next read starting "Z" makes "XYZ" in the joined text.
  const size_t keep = mBoundary.size() - 1;
  if (mBoundaryCarry.size() > keep) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_XOPStream] mBoundaryCheckerLength <= vBoundaryMarkerLengthMinusOne && "
                   "mBoundaryCheckerLength >= 0");
    throw VIMOrvalaException(kXOPInternalError);
  }
  const std::string_view bytes(data, static_cast<size_t>(count));
  bool found = false;
  if (!mBoundaryCarry.empty()) {
    // Only a boundary that begins in the carry: one wholly in the new bytes
    // is found below.
    const std::string joined = mBoundaryCarry + std::string(bytes.substr(0, std::min(keep, bytes.size())));
    found = joined.find(mBoundary) != std::string::npos;
  }
  found = found || bytes.find(mBoundary) != std::string_view::npos;
  // The new carry is the tail of the carried and new bytes together, never longer than keep.
  if (bytes.size() >= keep) {
    mBoundaryCarry.assign(bytes.substr(bytes.size() - keep));
  } else {
    mBoundaryCarry.append(bytes);
    if (mBoundaryCarry.size() > keep) {
      mBoundaryCarry.erase(0, mBoundaryCarry.size() - keep);
    }
  }
  // This throws before advanceCaller runs, so the bytes are not counted in mPosition, and read
  // records the failure.
  if (found) {
    xopFail<VIMInvalidParamException>("checkStreamForBoundaryMarker");
  }
}
