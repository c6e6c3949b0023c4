/*
 * KQAddressArray: a queue of cluster node addresses parsed from connection
 * strings ("host,host:port,primary=host,secondary=host"), each entry with a
 * 64-bit reference (the credential-profile reference the addresses came
 * from). The cluster layer uses it as its reserve and replica queues and pops
 * entries one at a time.
 *
 * An array built by the default constructor owns a record: a second array
 * that receives a copy of every address pushed or stored with the
 * also-record flag and is never popped. The record itself (built by the int
 * constructor) has no record.
 *
 * Only unresolvable addresses are dropped silently (the array keeps the
 * last one's text, so that a caller left without addresses can say why);
 * address texts that do not parse raise the exceptions of KQAddress, whose
 * message then names the address.
 *
 * Thread-safety: popAddressAndLongRef takes the array's mutex; every other
 * operation takes no lock, so the owner does not call them while another
 * thread may pop or read the same array.
 */
#ifndef KQADDRESSARRAY_H
#define KQADDRESSARRAY_H

#include "ArrayTemplate.h"
#include "KQAddress.h"
#include "KQLongObj.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQUtilsExport.h"

class KQBasicStringBuffer;

class KQUTILS_API KQAddressArray {
public:
  // Empty, with a record.
  KQAddressArray();
  // Empty, without a record; the argument is not used.
  explicit KQAddressArray(int withoutRecord);
  // Deep copies of the nodes, the references and the record's nodes (not the
  // record's references).
  KQAddressArray(const KQAddressArray& other);
  KQAddressArray& operator=(const KQAddressArray& other);
  virtual ~KQAddressArray();

  int getSize() const { return mNodes.size(); }
  // The node's text, or null for an index outside the array.
  const char* getConstAddress(int index) const;
  // Copies the node's text (through out's strcpy) and supported flag into
  // out; false for an index outside the array.
  bool getAddress(KQAddress& out, int index) const;
  // The record's texts at the indexes 0 .. getSize() - 1, joined by ",". A
  // new C string the caller frees with kq_free.
  char* toString() const;

  // Counts of the comma-separated items of a connection text.
  static int getNumAllNodes(const char* text);
  static int getNumPotentialPrimaryNodes(const char* text);
  static int getNumPotentialSecondaryNodes(const char* text);
  // Append the supported addresses of the text to out (which owns them);
  // the text of an address left out because its host is not known goes to
  // dropped when given.
  static void createAllNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                     KQBasicStringBuffer* dropped = nullptr);
  static void createPrimaryNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                         KQBasicStringBuffer* dropped = nullptr);
  static void createSecondaryNodeArrayFrom(const char* text, ArrayTemplate<KQAddress>& out,
                                           KQBasicStringBuffer* dropped = nullptr);

  // Replace the nodes by those of the text and append one reference for the
  // whole list (when it is not empty). alsoRecord replaces the record's
  // nodes the same way.
  void storeAllAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord);
  void storePrimaryAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord);
  void storeSecondaryAddresses(const KQBasicStringBuffer& text, long reference, bool alsoRecord);

  // Appends a copy of address with its reference when isAllowedTobeAdded;
  // returns 0 when nothing was added.
  int pushAddress(KQAddress& address, long reference, bool alsoRecord, KQAddress::AddressTypeEnum type);
  // Push the host of a "primary=host" or bare item / of a "secondary=host"
  // item; other items are ignored.
  void pushPrimaryAddress(const KQBasicStringBuffer& item, long reference, bool alsoRecord);
  void pushSecondaryAddress(const KQBasicStringBuffer& item, long reference, bool alsoRecord);
  // False for an unsupported address, or for one that the record holds at
  // an index whose reference equals reference.
  bool isAllowedTobeAdded(KQAddress& address, long reference);
  // The text of the last address a store or push left out because its host
  // is not known; empty when none was.
  const char* getLastDroppedAddress() const;

  // Takes the first node and its reference (0 when it has none); false,
  // leaving out untouched, when the array is empty.
  bool popAddressAndLongRef(KQAddress& out, long& reference);

private:
  typedef void (*CreateFunction)(const char*, ArrayTemplate<KQAddress>&, KQBasicStringBuffer*);
  typedef void (KQAddressArray::*StoreFunction)(const KQBasicStringBuffer&, long, bool);

  void store(CreateFunction create, StoreFunction recordStore, const KQBasicStringBuffer& text, long reference,
             bool alsoRecord);
  void copyFrom(const KQAddressArray& other);
  // Pushes the address of an item's text through pushAddress.
  void pushItem(const char* text, long reference, bool alsoRecord);

  ArrayTemplate<KQAddress> mNodes;
  KQAddressArray* mRecord;
  ArrayTemplate<KQLongObj> mReferences;
  KQStringBuffer mDropped;  // not copied: a copy has dropped nothing
  KQMutex mMutex;
};

#endif
