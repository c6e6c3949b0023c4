/*
 * KVL_XSet_XOPStream: the XStream that carries an XSet's canonical export
 * package, a MIME multipart/related document: an XML part that describes
 * the XSet (policies, properties, XStreams with XOP includes), a table of
 * contents, and one part per XStream with its bytes. Made by the XSet
 * (KVL_XSet::openExportXStream) for a committed, unchanged XSet.
 *
 * Export: the package is generated while the application reads, nothing
 * ahead: a read runs the state machine below until the caller's buffer is
 * full or the package ends. At most one XML element waits in the text
 * buffer; XStream bytes go from the XSet's XStream straight into the
 * caller's buffer (binary) or through two scratch buffers the size of the
 * caller's free space (base64). Reads of any size give the same bytes. After
 * the last byte a read answers 0 once when the previous read filled its
 * buffer exactly, then -1, and leaves the buffer alone.
 *
 * Every line ends with a line feed alone. Names, types and values are
 * escaped wherever they stand in XML (attributes, element text, the
 * single-quoted include reference), line breaks and tabs as character
 * references so that a parser's normalisation keeps them. An XStream's name
 * and type also stand in MIME headers: an XStream whose name or type holds a
 * CR or LF, whose name begins with a blank, a tab or "(" (which a MIME
 * reader skips in a Content-ID), or whose name is "<TOC>" or the XML part's
 * Content-ID (its part would pass for theirs) is refused (1003) when the
 * property walk meets it, before anything of that XStream is written. So is
 * a field whose name, type or value holds a control character other than
 * tab, LF and CR, which XML cannot carry at all. A table-of-contents line
 * is always 511 bytes: a name too long for it is cut there (on a character
 * boundary), the XUID and the offset stay whole.
 *
 * Import: the same class made with its export flag false reads a package
 * into a new, unchanged XSet as the application writes it, in writes of any
 * size (KVL_XSet_XOPStreamImport.cc). The MIME framing is read by a
 * Mime_XOP, to which the stream hands its buffered input; the last
 * kImportReserve bytes stay unread until more come or the close, so that no
 * delimiter is seen in halves, and a header block (or the package header
 * with its preamble) is read only once it is buffered whole. The XML part is
 * collected in a temporary stream, up to kMaxDescriptionBytes, and parsed
 * whole; each data part is collected likewise, then written into its XStream
 * one blob segment at a time. What the package says is checked before it is
 * trusted: a segment is stored under the address the package records for it
 * only after its bytes were digested and found to have that address, the
 * clips' descriptors are checked against their recorded ids before any hold
 * of the package is put on the XSet (recorded on its binding clip, which the
 * first commit writes with them), the clips' recorded ids, which their
 * commit stores them under, must be clip ids as the core writes them, and
 * the segments of an XStream are bounded by its count of blob annotations.
 * Any failure of the package, of the XML or of the core while a write or
 * the close reads it marks the stream and the XSet corrupt (1024; 1023 for
 * the XSet from then on), but the refusals the import makes itself with
 * another status (1003 for a package that asks for what this system
 * refuses, 1002), and a temporary file the system would not make, which
 * fails with 1018 (a TMPDIR that names no directory: the core's last error
 * names it) and marks them corrupt as well. Bytes after the package's final
 * delimiter are dropped, the write answering 0; a package whose input ends
 * before that delimiter, wherever it was cut, is refused.
 *
 * States of the export: 1 Start, 10 Policies, 11 PropertiesStart,
 * 12 Properties, 13 XStreams, 14 Toc, 15 Parts, 16 Closing, 17 Done; the
 * values 2 to 9 are the import's.
 *
 * Close: after the package's last byte the stream ends; before it, while
 * generated text is still undelivered, or after a read failed (which ends
 * the package, see read), the close fails with 1024 and marks
 * the stream and the XSet corrupt (1023 from then on); the stream then stays
 * until it is abandoned and closed again. Either way the XSet's export mark
 * is cleared. seek answers 1033.
 *
 * Ownership: the stream owns its name field, its records, its text, the
 * field iterator of the property walk and the XSet's XStream it copies from;
 * the XSet is not owned, and outlives the stream, which counts as its open
 * child. Ended only by retire(), as every XStream instance.
 *
 * Thread-safety: thread-safe as every XStream instance: the instance's state
 * lock is held for the whole of each read, seek and close, so calls on one
 * stream are serialised. Under it the stream calls the XSet's field
 * operations (its container mutex), the XSystem's, and the XStream it
 * copies from (that stream's own lock); none of them calls back into this
 * stream.
 */
#ifndef KVL_XSET_XOPSTREAM_H
#define KVL_XSET_XOPSTREAM_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVL_FieldNameCache.h"
#include "KVL_XOPRecords.h"
#include "KVL_XStream_Instance.h"
#include "Mime_XOP.h"
#include "VIM_Exception.h"
#include "VIM_Utils.h"

class KQBasicGenericStream;
class KQClip;
class KQException;
class KQXMLTag;
class KVL_FieldIterator;
class KVL_XSet;
class KVL_XStream;

class KVL_XSet_XOPStream : public KVL_XStream_Instance, private Mime_XOP::Owner {
public:
  static const char EXPORT_STREAM_NAME[];       // "KVL_Export_Stream"
  static const char EXPORT_STREAM_MIME_TYPE[];  // "application/xop+xml"
  static const char sBindingClipIdFieldName[];  // ".vnd.kvlorvala.hidden.binding.clipid"
  static const char CID_PREFIX[];               // "cid:"

  // The documents the package refers to, as the package writes them.
  static const char kXamExportNamespace[];
  static const char kXopIncludeNamespace[];
  static const char kSchemaInstanceNamespace[];
  static const char kVendorAnnotationNamespace[];
  // The Content-ID of the XML part, with its angle brackets.
  static constexpr const char* kStartContentId = VIM_Utils::kPackageStartContentId;
  // The Content-ID of the table-of-contents part, which an import skips.
  static constexpr const char* kTocContentId = VIM_Utils::kPackageTocContentId;
  // The boundary: the start text, the wall clock's seconds, the end text.
  static const char kBoundaryStart[];  // "___KVL_XOP_BOUNDARY_START___"
  static const char kBoundaryEnd[];    // "___KVL_XOP_BOUNDARY_END___"
  // The XSystem's switches, read once when the stream is made.
  static const char kVendorDataSwitch[];  // ".vnd.kvlorvala.create.kvl.specific.data"
  static const char kBase64Switch[];      // ".vnd.kvlorvala.use.base64.for.stream.export"
  // Every table-of-contents line: 510 characters and a line feed.
  static constexpr size_t kTocLineSize = 511;

  // Unconsumed input kept back while writes still come.
  static constexpr int64_t kImportReserve = 2048;
  // A header block is read once its end is buffered, or once this much is
  // buffered (more than the MIME reader takes for one block, so that it
  // then fails on its own caps); the package header and its preamble once
  // they are buffered whole, or once kMaxPackageHeaderBytes are.
  static constexpr int64_t kHeaderBlockReach =
      static_cast<int64_t>(Mime_XOP::kMaxHeaderCount * Mime_XOP::kMaxHeaderLineLength + 2 * Mime_XOP::kInitialWindowSize);
  static constexpr int64_t kMaxPackageHeaderBytes = 1 << 20;
  // The longest description part an import takes (1 GiB), since it is
  // parsed whole, in memory: the description of an XSet whose two clips
  // both hold the most tags a commit writes (2^20) as fields of 512 bytes
  // each. A longer one refuses the package as soon as it is collected.
  static constexpr int64_t kMaxDescriptionBytes = int64_t{1} << 30;
  // The XSystem's switch that refuses a clip whose descriptor does not have
  // the id the package recorded.
  static const char kValidateMD5OnImportField[];  // ".vnd.kvlorvala.validate.md5.on.import"

  // States; 2 to 9 belong to the import.
  enum State : int {
    kPackageHeaders = 1,
    kDescriptionHeaders = 2,
    kDescription = 3,
    kDescriptionBase64 = 4,
    kSkipPart = 5,
    kNextPart = 6,
    kPartBinary = 7,
    kPartBase64 = 8,
    kEnd = 9,
    kStart = 1,
    kPolicies = 10,
    kPropertiesStart = 11,
    kProperties = 12,
    kXStreams = 13,
    kToc = 14,
    kParts = 15,
    kClosing = 16,
    kDone = 17,
  };

  // The stream of xset: for export, the boundary (VIM_WallClock) and the
  // package header are made, the two switches read from the XSystem (their
  // failures pass on), and the XSet marks its export stream open
  // (KVL_XSet::beginXOPStream: 1034, 1009).
  // For import, the XSet marks its import stream open (1034, 1009); 1002
  // when the buffers cannot be had. Nothing is left counted on a raise.
  KVL_XSet_XOPStream(KVL_XSet* xset, bool exportFlag);
  // KVL_XSet::XOPStreamMaker.
  static KVL_XStream_Instance* make(KVL_XSet* xset, bool exportStream);

  // Export: 0 once the package was read to its end, else 1024 and corrupt.
  // Import: completes the import (the rest of the buffered input, the
  // properties after the last data part, the clips' recorded ids and their
  // check, the retention groups, then the holds); 1024 and corrupt for a
  // package not read to its final delimiter or failing any of that, 1018
  // and corrupt for a temporary file the system would not make. An
  // abandoned stream ends without a check or an import; an abandoned import
  // that had begun to fill the XSet leaves it corrupt (1023).
  void close() override;
  void closeDerivedObjectActions() override;
  void abandon() override;
  // 1033 after the corrupt and abandoned checks.
  void seek(int64_t offset, int32_t whence, bool checkReadMode) override;
  // An export stream: 1007. Import: 1003 for a length of 0 (or below) or a
  // null buffer; the bytes are read as far as they go (see the top); length,
  // or 0 once the package's end was read.
  int64_t write(const char* data, int64_t length) override;
  // The next bytes of the package, see the top. 1003 for a length of 0 (or
  // below) and for a null buffer, in any state; 1007 on an import stream. A
  // refused field, an XStream holding the boundary text (binary packages),
  // one whose bytes end before its recorded length, and the failures of
  // the XSet's and the XSystem's operations end the read with their status.
  // Such a failure ends the package: the bytes the failed read had already
  // placed are lost to the caller, so every later read raises the same
  // status again and the package never completes (a close then fails as
  // one before the end).
  int64_t read(char* data, int64_t length) override;
  // "KVL_Export_Stream" and 0 (null once closed).
  const char* getName() override;
  int64_t getSize() override;
  // 1024 once an early close marked the stream corrupt, then as every
  // XStream.
  void assertNotCorrupted() override;

  // The boundary of this package.
  const std::string& getBoundary() const { return mBoundary; }

protected:
  ~KVL_XSet_XOPStream() override;
  void assertClosableWithoutLock() override;

private:
  // Closes (or, on a failure path, gives up) a temporary stream.
  struct TempStreamCloser {
    void operator()(KQBasicGenericStream* stream) const noexcept;
  };
  using TempStream = std::unique_ptr<KQBasicGenericStream, TempStreamCloser>;
  struct OpenXStreamCloser {
    void operator()(KVL_XStream_Instance* stream) const noexcept;
  };
  struct IteratorRetire {
    void operator()(KVL_FieldIterator* iterator) const noexcept;
  };

  // ---- export: delivery ----
  void initialize_export_buffers();
  void processExportState();
  // Copies what fits of the undelivered text to the caller.
  void exportAddElement();
  bool textPending() const { return mTextDelivered < mText.size(); }
  int64_t callerRoom() const { return mCallerEnd - mCallerCursor; }
  // Moves count bytes already placed at the caller's cursor into the
  // package: cursor and position advance.
  void advanceCaller(int64_t count);

  // ---- export: generators, one element or step per call ----
  void createXMLPolicies();
  void createPoliciesArray();
  std::string policyElement(const KVL_Policy_Struct& policy);
  // The kind K of a policy field under which the XSystem lists its
  // policies (".xsystem" K ".list." name).
  static std::string policyKind(const std::string& name);
  // Whether the export describes the field as a policy: its name begins
  // with ".xset" and holds ".policy".
  static bool isPolicyField(const char* name);
  // The pool's retention class named className as milliseconds text;
  // empty without such a class.
  std::string getDuration(const char* className);
  void startPropertyWalk();
  void fillInPropertyBuffer();
  void fillInNonIteratorPropertyBuffer();
  void fillInStreamsBuffer();
  // The blob records of the XStream named name, or none (held false).
  void getBlobAttributes(const KVL_Field_Description_t& description);
  void createToc();
  void createStreamParts();
  void openNextXStream();
  void copyBinaryData();
  void copyBase64Data();
  void checkStreamForBoundaryMarker(const char* data, int64_t count);
  // n bytes of the open XStream into data; 1003 when it ends before.
  void readOpenXStream(char* data, int64_t count);

  // ---- text pieces ----
  std::string annotationText(int64_t seqNo) const;
  std::string partHeader(const KVL_Field_Description_t& description) const;
  int64_t packagedDataLength(int64_t length) const;
  std::string tocLine(const std::string& xuidText, const std::string& name, int64_t offset) const;

  // ---- import (KVL_XSet_XOPStreamImport.cc) ----
  void initialize_import_buffers();
  void closeImport();
  int64_t streamRead(void* into, int64_t n) override;
  bool needToRefill() override;
  int64_t unconsumed() const { return mFill - mReadOffset; }
  // Runs the states as far as the buffered input allows.
  void processImportState();
  // Whether the state's header reading may run now (see the top).
  bool packageHeaderBuffered();
  bool headerBlockBuffered();
  void readPackageHeader();
  // A new temporary stream to collect a part in; fails with 1003 after
  // failureLog's line when none can be made.
  static TempStream openTempStream(const char* failureLog);
  void readDescriptionHeaders();
  void collectDescription();
  void collectSkippedPart();
  void readNextPart();
  void collectXStreamPart();
  void writeXStreamSegments(KVL_Field_Description_t& description, KQBasicGenericStream& raw);
  // Marks stream and XSet corrupt and fails with 1024 after the log line.
  [[noreturn]] void failCorrupt(const char* where);
  // A failure of the file system (a temporary file that could not be made)
  // is the system's, not the package's: it passes converted (1018), and
  // the core's failure, which names the directory, stays the thread's last
  // error. Any other failure returns.
  static void passFileSystemFailure(KQException& failure);
  void markCorrupt();
  // The description XML.
  void parseDescriptionXML(KQBasicGenericStream& stream);
  static bool isTagName(KQXMLTag* tag, const char* name);
  void assertName(KQXMLTag* tag, const char* name);
  static KQXMLTag* firstChildNamed(KQXMLTag* parent, const char* name);
  bool getBoolean(const char* value);
  void addPolicyDescription(KQXMLTag* policy);
  void matchPolicies();
  void addPropertyFieldDescription(KQXMLTag* property);
  void importXStreamDescription(KQXMLTag* xstream);
  void placeDescription(std::unique_ptr<KVL_Field_Description_t> description, bool bySequence);
  bool hasNonBindingData() const;
  void importMeta();
  // The properties of the descriptions from mCounter up to end.
  void importPropertiesUpTo(size_t end);
  void importProperty(KVL_Field_Description_t& description);
  // 1003 unless the export could describe the field as a policy, as it
  // describes every policy field of the XSet.
  void assertDescribableAsPolicy(const KVL_Field_Description_t& description);
  bool importManagementProperty(KVL_Field_Description_t& description);
  // The policy record for value and name; its local value and the
  // exported value R.
  void getPolicyValue(const std::string& value, const std::string& name, std::string& localValue,
                      std::string& exported);
  void importRetentionProperty(size_t index);
  static std::string getRetentionId(const std::string& name);
  void importHoldProperty(KVL_Field_Description_t& description);
  void setBlobGUID(const std::string& name, const char* guid);
  // Whether clip's descriptor has the address its import GUID names; the
  // XSystem's switch decides what a mismatch does.
  void verifyMD5OnClip(KQClip* clip);
  // Close step: everything after the last part (see close()).
  void completeImportSteps();
  // Ends a failed import: 1024, or cause itself when it is a failure of
  // the file system (1018).
  [[noreturn]] void finishImportFailure(const char* where, const VIM_Exception* cause = nullptr);

  void freeBuffersIfAny() noexcept;
  // The package was read to its end: the last state, nothing undelivered
  // and no read failed on the way.
  bool packageComplete() const { return mState == kDone && !textPending() && !mGenerationFailure; }

  KVL_XSet* const mXSet;
  const bool mExportFlag;
  std::unique_ptr<KVL_XStream> mNameField;
  int mState;
  bool mVendorData = true;
  bool mBase64 = false;
  std::string mBoundary;

  // The generated text; the first mTextDelivered bytes went to the caller.
  std::string mText;
  size_t mTextDelivered = 0;
  // Where the current read places its next byte, and its buffer's end.
  char* mCallerCursor = nullptr;
  char* mCallerEnd = nullptr;

  // The next field's sequence number; the next policy's index while
  // policies are written.
  int64_t mCounter = 0;
  bool mPoliciesOpened = false;
  std::vector<std::unique_ptr<KVL_Policy_Struct>> mPolicies;
  std::unique_ptr<KVL_FieldIterator, IteratorRetire> mIterator;
  char mCurrentFieldName[KVL_FieldNameCache::kNameSlotSize] = {};
  // The XStreams the property walk met, in its order.
  std::vector<std::unique_ptr<KVL_Field_Description_t>> mXStreams;
  size_t mXStreamIndex = 0;

  // The blob records of the XStream being described.
  bool mHaveBlobList = false;
  bool mBlobListFetched = false;
  std::vector<VClip_Blob_Info_t> mBlobs;
  size_t mBlobIndex = 0;

  int64_t mTocOffset = 0;

  // The XStream whose bytes are being copied, and what remains of them.
  std::unique_ptr<KVL_XStream_Instance, OpenXStreamCloser> mOpenXStream;
  int64_t mRemaining = 0;
  // Base64 characters made for the caller that did not fit (at most 3).
  char mBase64Spill[4] = {};
  int mBase64SpillOverSize = 0;
  // The last (boundary length - 1) data bytes delivered of the XStream.
  std::string mBoundaryCarry;

  // ---- import ----
  std::unique_ptr<Mime_XOP> mMime;
  std::vector<char> mInput;
  int64_t mReadOffset = 0;
  int64_t mFill = 0;
  bool mClosing = false;
  // Unconsumed bytes already searched for a header block's end, without
  // finding one.
  int64_t mHeaderScanDone = 0;
  // In the next-part state: the delimiter was read, the headers were not.
  bool mPartBoundaryRead = false;
  // The description was read: from then on the import changes the XSet.
  bool mDescriptionRead = false;
  TempStream mTempStream;
  // One record per property and XStream of the package, in the exported
  // XSet's field order; the XStream whose data part is being read.
  std::vector<std::unique_ptr<KVL_Field_Description_t>> mDescriptions;
  int64_t mImportXStreamIndex = -1;
  std::vector<char> mImportedXUIDBytes;
  std::string mNonbindingClipID;
  std::string mBindingClipID;
  bool mVendorDataSeen = false;
  bool mHoldValue = false;
  bool mHoldApplied = false;
  bool mCreationDateSeen = false;
  bool mModificationDateSeen = false;
  bool mHasNonbindingData = false;
  // The clips whose import GUIDs the close set, to be checked.
  bool mBindingGuidSet = false;
  bool mNonbindingGuidSet = false;
  // The failure of the read that ended the package, raised again by every
  // later read.
  std::optional<VIM_Exception> mGenerationFailure;

  std::atomic<bool> mCorrupt{false};
  std::atomic<bool> mAbandonedByCaller{false};
};

#endif
