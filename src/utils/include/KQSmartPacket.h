/*
 * KQSmartPacket: the tagged-field container in which every message between
 * the client and a cluster travels, and the nested values inside messages
 * (string lists, 64-bit integer lists, name/value maps).
 *
 * The packet is always kept in wire form: a 12-byte head (marker 19690904,
 * length of what follows the first 8 bytes, magic "KSQ2") and the fields back
 * to back. A field is a 16-bit code, a one-byte type, a 24-bit value length
 * and the value; all integers are big-endian. Codes are unique within one
 * packet level, and code -1 is reserved (it ends a scan).
 *
 * Received bytes are not trusted: every field head and value length is
 * checked against the end of the packet when the field is reached, and a
 * field that runs past the end is reported as KQPacketDataException.
 *
 * Ownership: the packet owns its buffer. Pointers handed out by GetData and
 * toBytes point into it and are valid until the packet changes. Texts and
 * arrays the readers return belong to the caller; each reader says how they
 * are released.
 *
 * Thread-safety: none. A packet belongs to one thread at a time; even the
 * readers move the packet's field cursor.
 */
#ifndef KQSMARTPACKET_H
#define KQSMARTPACKET_H

#include "KQLong.h"
#include "KQUtilsExport.h"

#include <wchar.h>

class KQBasicStringBuffer;
class KQStringBuffer;
class KQHashMap;
template <class T>
class ArrayTemplate;

// The four magic characters "KSQ2" (no terminator follows them on the wire).
extern KQUTILS_API const char* const SP_MAGIC;

class KQUTILS_API KQSmartPacket {
public:
  // Field types as they appear on the wire.
  enum FieldType {
    kTypeInvalid = 0,
    kTypeInteger = 1,
    kTypeString = 2,
    kTypeByteArray = 3,
    kTypeStringArray = 4,
    kTypeStringMatrix = 5,
    kTypePacket = 6,
    kTypeLong = 7,
    kTypeBoolean = 8,
    kTypePacketArray = 9,
    kTypeShort = 10
  };

  static constexpr int kPacketMarker = 19690904;
  // A peer may send this where a packet marker is expected.
  static constexpr int kEOFMarker = 19610007;
  // Marker, length and magic.
  static constexpr int kHeadSize = 12;
  // Bytes of the head before the magic; not carried by nested packets.
  static constexpr int kMarkerAndLengthSize = 8;
  static constexpr int kFieldHeadSize = 6;
  // Largest value the 24-bit length field can describe.
  static constexpr int kMaxValueLength = 16777215;
  // Ends a scan; never a valid code.
  static constexpr short kNoCode = -1;

  // No buffer until the first store or fromBytes.
  KQSmartPacket();
  // The copy has its own buffer and no current field; a copy of a packet
  // without buffer is the 12-byte empty packet.
  KQSmartPacket(const KQSmartPacket& other);
  KQSmartPacket& operator=(const KQSmartPacket& other);

  // Base rendering of one field's name: "fieldcode=<code>", cut to size - 1
  // bytes (terminator included). Returns buffer.
  virtual char* GetFieldName(long code, char* buffer, unsigned size);
  // Appends the text line of one field, the one under the cursor with this
  // code and type.
  virtual void toString(KQStringBuffer& text, int code, int type);
  // Writes the length field and hands out the buffer and its used length.
  // The packet keeps ownership; a packet without buffer first becomes the
  // 12-byte empty packet.
  virtual void toBytes(void** data, int* length);
  virtual ~KQSmartPacket();

  // Frees the buffer (capacity and used length become 0).
  void deleteMemory();
  // With a buffer: zeroes it and leaves the empty packet in it.
  void resetMemory();

  // Stores append one field; the code must not be present yet. A refused
  // store leaves the packet as it was.
  // Type 1, 4 bytes.
  void store(short code, int value);
  // Type 1, the value widened to 4 bytes.
  void store(short code, unsigned char value);
  // asBool != 0: type 8, one byte (1 when value != 0); else type 1.
  void store(short code, int value, int asBool);
  // Type 7, 8 bytes.
  void store(short code, KQLong value);
  // Type 2, the bytes up to the terminator.
  void store(short code, const char* text);
  void store(short code, const KQBasicStringBuffer* text);
  // Type 3, length bytes (0 to kMaxValueLength).
  void store(short code, const unsigned char* data, int length);
  // Type 3 holding the inner packet from its magic on.
  void store(short code, const KQSmartPacket& inner);
  // Two string arrays: the map's names under nameCode, its values under
  // valueCode, entries in the map's order.
  void store(short nameCode, short valueCode, const KQHashMap* map);
  // String array of the C strings; an empty array stores nothing.
  void store(short code, const ArrayTemplate<char>* strings);
  // String array of the pieces of text between separators (empty pieces
  // included).
  void store(short code, const KQBasicStringBuffer* text, char separator);

  // Each Set deletes the field (for maps, both fields) when present, then
  // stores.
  void Set(short code, int value);
  void Set(short code, KQLong value);
  void Set(short code, const char* text);
  void Set(short code, const KQBasicStringBuffer* text);
  void Set(short code, const unsigned char* data, int length);
  void Set(short code, const KQSmartPacket& inner);
  void Set(short nameCode, short valueCode, const KQHashMap* map);
  void Set(short code, const KQBasicStringBuffer* text, char separator);

  // Readers locate the first field with the code; a missing field throws
  // KQRequiredPacketFieldMissingException unless a default is given.
  bool GetExists(short code);
  // 0 when absent.
  int GetFieldType(short code);
  // Into the buffer; valid until the packet changes.
  unsigned char* GetData(short code);
  int GetDataLen(short code);
  // Types 1, 7 (low 32 bits), 8 (lowest bit) and 10 (sign-extended).
  int GetInt(short code);
  int GetInt(short code, int defaultValue);
  // Types 1 and 10 (sign-extended), 7, 8 (lowest bit).
  KQLong GetLong(short code);
  KQLong GetLong(short code, KQLong defaultValue);
  // Lowest bit of what GetInt reads.
  unsigned char GetBool(short code);
  // Lowest bit of the first value byte whatever the type, or defaultValue.
  unsigned char GetBool(short code, unsigned char defaultValue);
  // A type-2 value into out; another type leaves out unchanged.
  void GetString(short code, KQBasicStringBuffer& out);
  // Type 2 only: at most *size - 1 bytes and a terminator; *size becomes the
  // size that would hold the whole value. *size must be at least 1.
  void GetString(short code, char* buffer, int* size);
  // As above, converted with the C library's multibyte rules into at most
  // *size wide characters.
  void GetString(short code, wchar_t* buffer, int* size);
  // New block (caller frees with kq_free) of 4 x length + 4 bytes with the
  // value bytes and a terminator, whatever the type. The flag is not used.
  char* GetString(short code, unsigned char flag);
  // New buffer (caller deletes) with the value bytes, whatever the type.
  KQStringBuffer* GetString(short code);
  // Sets *length to the value length and returns it.
  int GetStringLen(short code, int* length);
  // Replaces out's content by the nested packet; returns its used length.
  // Its length field reads 0 until toBytes.
  int GetSmartPacket(short code, KQSmartPacket& out);
  // New array (release with delete[]) of count buffers, or null (count 0)
  // when the stored count is 0 or less.
  KQBasicStringBuffer* GetStrArray(short code, int& count);
  // New owning array of kq_malloc texts (release with
  // deleteStrArrayTemplate), or null (count 0) when the count is 0 or less.
  ArrayTemplate<char>* GetStrArray(short code, int& count, unsigned char flag);
  // New array (release with deleteLongArray), or null (count 0) when the
  // count is 0 or less.
  KQLong* GetLongArray(short code, int& count);

  // Null is ignored.
  static void deleteLongArray(KQLong* values);
  static void deleteStrArrayTemplate(ArrayTemplate<char>* strings);

  // The field must exist. Rewinds the cursor.
  void deleteField(short code);
  // Keeps the buffer; leaves the empty packet.
  void deleteAllFields();
  // Field walk in stored order: each returns the code reached, or -1 past the
  // last field.
  short fetchFirst();
  short fetchNext();
  // True when the code exists; the cursor then rests on the field.
  bool findField(short code);
  // Puts the cursor on the first field with the code (fails when missing).
  void setFetchCursor(short code);

  // Replaces the content by length bytes: a whole packet (starting with the
  // marker; its length field must match) or a packet without its first 8
  // bytes (starting with the magic).
  void fromBytes(const void* data, int length);
  // Throws KQPacketDataException unless the packet has a buffer and the magic.
  void checkMagic();
  bool IsEmpty() const;
  // The 4 big-endian bytes of kEOFMarker.
  static const unsigned char* GetEOFMarker();

  // New text of the whole packet (caller frees with kq_free). A field whose
  // rendering fails is written as its name and kUnreadableText, and a field
  // that cannot be found as the rest of the packet being unreadable, so the
  // rendering of a malformed packet fails only when memory runs out.
  char* toString();
  // Writes toString() to standard output.
  void print();

protected:
  // Buffer of the text rendering of one field's name (toString).
  static constexpr int kFieldNameSize = 64;
  // Room for a decimal int64 with sign and terminator.
  static constexpr int kNumberTextSize = 32;
  // Stands in a rendering for what could not be rendered.
  static const char kUnreadableText[];
  // Appends the line "  <what> unreadable".
  static void appendUnreadable(KQStringBuffer& text, const char* what);
  // Makes room for a value of n bytes after the used length (a first call
  // also writes the empty packet's head).
  void grow(int n);
  // Leaves no current field; the next fetchNext reads the first field.
  void rewind();
  // toBytes of this packet with a byte-array field of length bytes appended,
  // but without the value: *data and *headLength cover the packet up to and
  // including the field's head, the size field counting the value, which
  // the caller sends right after. The packet keeps its fields (the head is
  // written past the used length); the checks are those of store.
  void toBytesBeforeValue(short code, int length, void** data, int* headLength);

  static void putInt16(unsigned char* at, int value);
  static void putInt24(unsigned char* at, int value);
  static void putInt32(unsigned char* at, int value);
  static void putInt64(unsigned char* at, KQLong value);
  static int getInt16(const unsigned char* at);
  static int getUInt24(const unsigned char* at);
  static int getInt32(const unsigned char* at);
  static KQLong getInt64(const unsigned char* at);

  // From kq_malloc; null until the first field or fromBytes.
  unsigned char* mBuffer;
  int mCapacity;
  // Bytes in use, head included.
  int mUsedLen;
  // Field under the cursor; kNoCode for none.
  short mCurrentCode;
  short mCurrentType;
  int mValueOffset;
  int mValueLen;

private:
  // Appends one field after the duplicate, null and length checks.
  void storeField(short code, int type, const unsigned char* value, int length);
  void refuseDuplicate(short code);
  void removeIfPresent(short code);
  // Nested packet of a string or integer array and its checked count.
  int openArray(short code, KQSmartPacket& nested);
  void copyFrom(const KQSmartPacket& other);
  // Positions the cursor on the field whose head starts at offset.
  short readFieldAt(int offset);
};

#endif
