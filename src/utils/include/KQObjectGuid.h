/*
 * KQObjectGuid: the identifier of a stored object as text. The first 27
 * characters are the content address (the base-32 digest text, see
 * KQMD5_Impl), any further characters a discriminator; character 13 tells
 * the kind: 'e' a clip, 'x' a blob, 'u' a dummy identifier (never stored).
 * Only the length and the kind character are checked, not the alphabet.
 * KQClipGuid and KQBlobGuid are its clip and blob forms.
 *
 * Thread-safety: an identifier is used by one thread at a time.
 */
#ifndef KQOBJECTGUID_H
#define KQOBJECTGUID_H

#include "KQUtilsExport.h"

class KQUTILS_API KQObjectGuid {
public:
  // Longest identifier text, and the content address's length.
  static constexpr int kMaxIDLength = 64;
  static constexpr int kCALength = 27;
  // Position of the kind character.
  static constexpr int kTypeCharPosition = 13;
  // The kind characters: a clip, a blob, a dummy identifier.
  static constexpr char kClipType = 'e';
  static constexpr char kBlobType = 'x';
  static constexpr char kDummyType = 'u';

  // Empty text and content address, method "MD5".
  KQObjectGuid();
  // SetID(id).
  explicit KQObjectGuid(const char* id);
  KQObjectGuid(const KQObjectGuid& other);
  KQObjectGuid& operator=(const KQObjectGuid& other);

  // The kind this class stands for: 'u' here, 'e' for clips, 'x' for blobs.
  virtual char GetTypeChar() const;
  // Character 13 is 'e'.
  virtual bool isClipID() const;
  // Character 13 is 'x' or 'u'.
  virtual bool isBlobID() const;
  virtual ~KQObjectGuid();

  // Takes id as the identifier. Throws KQParameterException, keeping the
  // previous value, for NULL, fewer than 27 or more than 64 characters, or a
  // character 13 other than 'e' or 'x'.
  void SetID(const char* id);
  // A new dummy identifier: an MD5 dummy content address with 'u' as kind.
  void SetDummyID();
  // Derives content address, discriminator offset and method from the text:
  // "MG" for a text longer than 27 characters, else "MD5".
  void format();

  const char* toString() const { return mID; }
  bool isEmpty() const { return mID[0] == 0; }
  // The content address, or NULL when it is empty.
  const char* GetCA() const;
  // The text after the content address, or NULL when there is none.
  const char* GetDiscriminator() const;
  const char* GetMethod() const { return mMethod; }

  bool operator==(const KQObjectGuid& other) const;
  bool operator!=(const KQObjectGuid& other) const { return !(*this == other); }

private:
  static const char* const mFormatArray[];

  const char* mMethod;
  char mID[kMaxIDLength + 1];
  char mCA[kCALength + 1];
  int mDiscriminatorOffset;
};

#endif
