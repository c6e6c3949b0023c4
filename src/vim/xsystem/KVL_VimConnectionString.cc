/*
 * processVimCxnString checks the length and splits the text after the first '?' into raw elements.
 * credentialsOf normalizes each element and records the first of every credential kind.
 * rebuiltQuery turns that record into a comma-joined query, which goes back after the address
 * part, or replaces the '?' with nothing when it is empty.
 */
#include "KVL_VimConnectionString.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "VIM_Exceptions.h"

namespace {

const char kQueryStart = '?';
const char kXamSeparator = '&';
const char kCoreSeparator = ',';
const char kNameKey[] = "name=";
const char kSecretKey[] = "secret=";
const char kB64SecretKey[] = "b64secret=";
const char kPathKey[] = "path=";
// The XAM form of a profile-file path; matched in any case.
const char kZuvKey[] = "zuv=";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSeparator(char c) { return c == kXamSeparator || c == kCoreSeparator; }

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// One element of the query with its key part free of blanks; the value (what
// follows the key's "=", without the blanks around it) is kept byte for byte.
std::string withoutBlanksInKey(const std::string& element) {
  const size_t equals = element.find('=');
  if (equals == std::string::npos) {
    return element;
  }
  std::string key;
  // The loop includes equals so the '=' stays in the key; for example, trimmed 'na me = x' becomes
  // 'name=x'.
  for (size_t i = 0; i <= equals; ++i) {
    if (!isBlank(element[i])) key += element[i];
  }
  return key + trimmed(element.substr(equals + 1));
}

// compare clamps the count to the text's end, so a text shorter than key simply compares unequal.
bool startsWith(const std::string& text, const char* key) { return text.compare(0, strlen(key), key) == 0; }

// The query's credentials, each the first of its kind.
struct VimCredentials {
  std::string name;
  std::string secret;
  std::string b64secret;
  std::string path;  // the value alone
  bool hasName = false;
  bool hasSecret = false;
  bool hasB64Secret = false;
  bool hasPath = false;
  bool pathIsBare = false;  // given as "zuv=" or without a key
};

void take(bool& has, std::string& slot, const std::string& element) {
  if (!has) {
    has = true;
    slot = element;
  }
}

VimCredentials credentialsOf(const std::vector<std::string>& elements) {
  VimCredentials found;
  const size_t zuvLength = strlen(kZuvKey);
  for (const std::string& raw : elements) {
    const std::string element = withoutBlanksInKey(trimmed(raw));
    if (startsWith(element, kNameKey)) {
      take(found.hasName, found.name, element);
    } else if (startsWith(element, kSecretKey)) {
      take(found.hasSecret, found.secret, element);
    } else if (startsWith(element, kB64SecretKey)) {
      take(found.hasB64Secret, found.b64secret, element);
    } else if (startsWith(element, kPathKey)) {
      if (!found.hasPath) {
        found.hasPath = true;
        // Unlike name and secret, which keep their key, path stores only its value because
        // rebuiltQuery adds the key back.
        found.path = element.substr(strlen(kPathKey));
      }
    } else if (element.size() >= zuvLength && strncasecmp(element.c_str(), kZuvKey, zuvLength) == 0) {
      if (!found.hasPath) {
        found.hasPath = true;
        found.pathIsBare = true;
        found.path = element.substr(zuvLength);
      }
    } else if (elements.size() == 1 && element.find('=') == std::string::npos && !element.empty()) {
      found.hasPath = true;
      found.pathIsBare = true;
      found.path = element;
    }
  }
  return found;
}

std::string rebuiltQuery(const VimCredentials& found) {
  std::vector<std::string> kept;
  // Credentials are kept only as a pair, with secret preferred over b64secret; a name or a secret
  // alone is dropped.
  if (found.hasName && (found.hasSecret || found.hasB64Secret)) {
    kept.push_back(found.name);
    kept.push_back(found.hasSecret ? found.secret : found.b64secret);
  }
  if (found.hasPath) {
    // A bare path stays bare only as the sole element; after credentials it becomes 'path=/p'.
    kept.push_back(kept.empty() && found.pathIsBare ? found.path : kPathKey + found.path);
  }
  std::string query;
  for (const std::string& element : kept) {
    if (!query.empty()) query += kCoreSeparator;
    query += element;
  }
  return query;
}

}  // namespace

std::string processVimCxnString(const char* connection) {
  // strnlen stops at the bound, so a text of 512 bytes or more is refused.
  if (connection == nullptr || strnlen(connection, kVimConnectionStringSize) >= kVimConnectionStringSize) {
    throw VIMInvalidParamException();
  }
  const std::string text(connection);
  const size_t question = text.find(kQueryStart);
  if (question == std::string::npos || question + 1 == text.size()) {
    return text;
  }
  std::vector<std::string> elements;
  std::string current;
  for (size_t i = question + 1; i < text.size(); ++i) {
    if (isSeparator(text[i])) {
      elements.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  // The last element is pushed after the loop, so the query 'a&&b' gives three elements, the
  // middle one empty.
  elements.push_back(current);
  const std::string query = rebuiltQuery(credentialsOf(elements));
  // For example, 'host?foo=1' keeps nothing and becomes 'host'.
  return query.empty() ? text.substr(0, question) : text.substr(0, question + 1) + query;
}
