/*
 * CPX_profile: one credential profile, made from one cluster string: its
 * address, the inline user name and secret of the profile data, and the keys
 * (default key and typed keys with user names and credentials) read from and
 * written to its profile file.
 *
 * All members answer with a CPX_STATUS_* value and never throw; memory comes
 * from kq_malloc so that its exhaustion is a status. Not thread-safe: the
 * module's callers serialise every call.
 */
#ifndef CPX_PROFILE_H
#define CPX_PROFILE_H

#include <cstddef>

// Keys of the profile data after "?", shared with the connection-string
// splitter.
inline constexpr char profile_separator[] = "?";
inline constexpr char profile_element_separator[] = ",";
inline constexpr char profile_element_id1[] = "name=";
inline constexpr char profile_element_id2[] = "secret=";
inline constexpr char profile_element_id3[] = "path=";
inline constexpr char profile_element_id4[] = "b64secret=";

inline constexpr char versionString[] = "3.2.98";

// One key of a profile. Every pointer is owned by the key (kq_malloc).
struct section_t {
  char* type;
  char* id;
  char* name;
  size_t credentialCount;
  char** credentialIds;
  unsigned char** credentialData;  // not terminated; NULL for an emptied entry
  size_t* credentialSizes;
};

// Decodes length characters of base 64 into out, which must hold
// (length + 3) / 4 * 3 bytes; characters outside the alphabet are skipped.
void base64_decode(const char* text, size_t length, unsigned char* out, size_t* outLength);

class CPX_profile {
public:
  // Makes a profile from a cluster string: *profile is NULL unless the status
  // is CPX_STATUS_OK. The caller owns the profile (delete).
  static int make(long reference, const char* connection, CPX_profile** profile);
  ~CPX_profile();

  CPX_profile(const CPX_profile&) = delete;
  CPX_profile& operator=(const CPX_profile&) = delete;

  long reference() const { return mReference; }

  // Reads the credentials: the inline ones, or the profile file.
  int load();

  int getVersion(char* buffer, size_t* length) const;
  int getAddress(char* buffer, size_t* length) const;
  int getUserName(const char* type, const char* id, char* buffer, size_t* length) const;
  int getCredential(const char* type, const char* id, const char* credentialId, char* buffer, size_t* length) const;

  int setUserName(const char* type, const char* id, const char* name);
  int setCredential(const char* type, const char* id, const char* credentialId, const unsigned char* data, size_t size);
  int deleteAccessInfo(const char* type, const char* id);

  // Writes the profile file: a new owner-only file beside it that then
  // replaces it, so a failed write leaves the old file whole.
  int update() const;
  int remove() const;

private:
  explicit CPX_profile(long reference);

  int parsePath(const char* text);
  int parsePathElement(const char* text, size_t length);
  int getSectionIndex(const char* type, const char* id) const;
  // The default key when type or id is NULL, else the key of that type and
  // id; NULL when there is none.
  section_t* findSection(const char* type, const char* id);
  const section_t* findSection(const char* type, const char* id) const;

  int scan(const char* text, size_t size);
  int readCredentials(const char* begin, const char* end, const char* type, const char* id);
  // The file's text in kq_malloc'd *text (caller frees); false when memory ran out.
  bool render(char** text, size_t* size) const;

  long mReference;
  char* mConnection;
  char* mAddress;
  char* mPath;
  char* mName;
  unsigned char* mSecret;  // binary, mSecretSize bytes and a NUL
  size_t mSecretSize;
  section_t mDefaultKey;
  size_t mKeyCount;
  size_t mKeyCapacity;
  section_t* mKeys;
};

#endif
