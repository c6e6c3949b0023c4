// Java Native Interface entry points of the class cpx_module.CPX_module: a
// Java tool reads and edits profiles through them. References travel as Java
// strings that the object itself converts (string2ref, ref2string); failures
// become java.lang.Exception. Java callers serialise their calls.
#include <jni.h>

#include <cstring>

#include "CPX_api.h"
#include "CPX_module.h"

namespace {

// Version, address, user name and secret are read into buffers of this size.
const size_t kAnswerSize = 256;

const char kExceptionClass[] = "java/lang/Exception";
const char kStringClass[] = "java/lang/String";
const char kStringToReference[] = "string2ref";
const char kStringToReferenceSignature[] = "(Ljava/lang/String;)J";
const char kReferenceToString[] = "ref2string";
const char kReferenceToStringSignature[] = "(J)Ljava/lang/String;";

const char kPoolNameRequired[] = "PoolName is required";

// A Java string's UTF-8 characters for the length of a call. failed() tells
// a string whose characters could not be had from one that was null.
class StUTFChars {
public:
  StUTFChars(JNIEnv* env, jstring text)
      : mEnv(env), mText(text), mChars(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~StUTFChars() {
    if (mChars) mEnv->ReleaseStringUTFChars(mText, mChars);
  }
  StUTFChars(const StUTFChars&) = delete;
  StUTFChars& operator=(const StUTFChars&) = delete;

  const char* get() const { return mChars; }
  bool failed() const { return mText && !mChars; }

private:
  JNIEnv* mEnv;
  jstring mText;
  const char* mChars;
};

// The key of a cluster address: type "cluster" with the address as id, or
// the default key when no address is given.
class ClusterKey {
public:
  ClusterKey(JNIEnv* env, jstring address) : mAddress(env, address) {}
  const char* type() const { return mAddress.get() ? CPX_KEY_TYPE_CLUSTER : nullptr; }
  const char* id() const { return mAddress.get(); }
  bool failed() const { return mAddress.failed(); }

private:
  StUTFChars mAddress;
};

// Replaces any pending Java exception by a java.lang.Exception with message;
// without that class nothing is thrown.
void throwFailure(JNIEnv* env, const char* message) {
  env->ExceptionClear();
  jclass exceptionClass = env->FindClass(kExceptionClass);
  if (!exceptionClass) {
    env->ExceptionClear();
    return;
  }
  env->ThrowNew(exceptionClass, message);
  env->DeleteLocalRef(exceptionClass);
}

jmethodID findMethod(JNIEnv* env, jobject self, const char* name, const char* signature) {
  jclass selfClass = env->GetObjectClass(self);
  jmethodID method = env->GetMethodID(selfClass, name, signature);
  env->DeleteLocalRef(selfClass);
  if (!method) env->ExceptionClear();
  return method;
}

// 0, which names no profile, for a null text or when the object cannot
// convert it.
long toReference(JNIEnv* env, jobject self, jstring text) {
  if (!text) return 0;
  jmethodID method = findMethod(env, self, kStringToReference, kStringToReferenceSignature);
  if (!method) return 0;
  const jlong reference = env->CallLongMethod(self, method, text);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return 0;
  }
  return static_cast<long>(reference);
}

jstring toReferenceText(JNIEnv* env, jobject self, long reference) {
  jmethodID method = findMethod(env, self, kReferenceToString, kReferenceToStringSignature);
  if (!method) return nullptr;
  return static_cast<jstring>(env->CallObjectMethod(self, method, static_cast<jlong>(reference)));
}

typedef int (CPX_module::*OpenOperation)(const char*, long*);

jstring openProfile(JNIEnv* env, jobject self, jstring poolName, OpenOperation operation, const char* failure) {
  if (!poolName) {
    throwFailure(env, kPoolNameRequired);
    return nullptr;
  }
  StUTFChars connection(env, poolName);
  long reference = 0;
  const int status = connection.failed() ? CPX_STATUS_FAILED : (module.*operation)(connection.get(), &reference);
  if (status != CPX_STATUS_OK) {
    throwFailure(env, failure);
    return nullptr;
  }
  return toReferenceText(env, self, reference);
}

typedef int (CPX_module::*TextQuery)(long, char*, size_t*) const;

jstring queryText(JNIEnv* env, jobject self, jstring referenceText, TextQuery query, const char* failure) {
  char answer[kAnswerSize];
  size_t length = sizeof(answer);
  const int status = (module.*query)(toReference(env, self, referenceText), answer, &length);
  if (status != CPX_STATUS_OK) {
    throwFailure(env, failure);
    return nullptr;
  }
  return env->NewStringUTF(answer);
}

void operate(JNIEnv* env, int status, const char* failure) {
  if (status != CPX_STATUS_OK) throwFailure(env, failure);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_cpx_1module_CPX_1module_CPX_1Initialize(JNIEnv* env, jobject self, jstring poolName) {
  return openProfile(env, self, poolName, &CPX_module::loadProfile, "Unable to load profile");
}

JNIEXPORT jstring JNICALL Java_cpx_1module_CPX_1module_CPX_1Create(JNIEnv* env, jobject self, jstring poolName) {
  return openProfile(env, self, poolName, &CPX_module::createProfile, "Unable to create profile");
}

JNIEXPORT jstring JNICALL Java_cpx_1module_CPX_1module_CPX_1GetVersion(JNIEnv* env, jobject self, jstring reference) {
  return queryText(env, self, reference, &CPX_module::getVersion, "Unable to get CPX version");
}

JNIEXPORT jstring JNICALL Java_cpx_1module_CPX_1module_CPX_1GetAddress(JNIEnv* env, jobject self, jstring reference) {
  return queryText(env, self, reference, &CPX_module::getAddress, "Unable to get address");
}

JNIEXPORT jobjectArray JNICALL Java_cpx_1module_CPX_1module_CPX_1GetAccessInfo(JNIEnv* env, jobject self,
                                                                               jstring reference,
                                                                               jstring clusterAddress) {
  const char* const failure = "Unable to get access info";
  const long profile = toReference(env, self, reference);
  ClusterKey key(env, clusterAddress);
  char name[kAnswerSize];
  size_t nameLength = sizeof(name);
  // One byte beyond the answer buffer: a secret of the full size still gets
  // its terminating NUL.
  char secret[kAnswerSize + 1];
  size_t secretLength = kAnswerSize;
  int status = key.failed() ? CPX_STATUS_FAILED : module.getUserName(profile, key.type(), key.id(), name, &nameLength);
  if (status == CPX_STATUS_OK) {
    status = module.getCredential(profile, key.type(), key.id(), CPX_CLUSTER_SECRET_ID, secret, &secretLength);
  }
  if (status != CPX_STATUS_OK) {
    throwFailure(env, failure);
    return nullptr;
  }
  // The Java text of the secret ends at its first NUL.
  secret[secretLength] = '\0';

  jclass stringClass = env->FindClass(kStringClass);
  if (!stringClass) return nullptr;
  jstring empty = env->NewStringUTF("");
  if (!empty) return nullptr;
  jobjectArray answer = env->NewObjectArray(2, stringClass, empty);
  if (!answer) return nullptr;
  jstring nameText = env->NewStringUTF(name);
  if (!nameText) return nullptr;
  env->SetObjectArrayElement(answer, 0, nameText);
  jstring secretText = env->NewStringUTF(secret);
  if (!secretText) return nullptr;
  env->SetObjectArrayElement(answer, 1, secretText);
  return answer;
}

JNIEXPORT void JNICALL Java_cpx_1module_CPX_1module_CPX_1SetAccessInfo(JNIEnv* env, jobject self, jstring reference,
                                                                       jstring userName, jstring secret,
                                                                       jstring clusterAddress) {
  const long profile = toReference(env, self, reference);
  ClusterKey key(env, clusterAddress);
  StUTFChars name(env, userName);
  StUTFChars password(env, secret);
  int status = key.failed() || name.failed() || password.failed()
                   ? CPX_STATUS_FAILED
                   : module.addUserName(profile, key.type(), key.id(), name.get());
  if (status == CPX_STATUS_OK) {
    // The secret's own bytes: a terminating NUL stored with it would make
    // the key one byte longer than the secret.
    const char* bytes = password.get();
    status = module.addCredential(profile, key.type(), key.id(), CPX_CLUSTER_SECRET_ID,
                                  reinterpret_cast<const unsigned char*>(bytes), bytes ? strlen(bytes) : 0);
  }
  operate(env, status, "Unable to set access info");
}

JNIEXPORT void JNICALL Java_cpx_1module_CPX_1module_CPX_1DeleteAccessInfo(JNIEnv* env, jobject self, jstring reference,
                                                                          jstring clusterAddress) {
  const long profile = toReference(env, self, reference);
  ClusterKey key(env, clusterAddress);
  const int status = key.failed() ? CPX_STATUS_FAILED : module.deleteAccessInfo(profile, key.type(), key.id());
  operate(env, status, "Unable to delete access info");
}

JNIEXPORT void JNICALL Java_cpx_1module_CPX_1module_CPX_1Update(JNIEnv* env, jobject self, jstring reference) {
  operate(env, module.updateProfile(toReference(env, self, reference)), "Unable to update");
}

JNIEXPORT void JNICALL Java_cpx_1module_CPX_1module_CPX_1Delete(JNIEnv* env, jobject self, jstring reference) {
  operate(env, module.deleteProfile(toReference(env, self, reference)), "Unable to delete");
}

JNIEXPORT void JNICALL Java_cpx_1module_CPX_1module_CPX_1Close(JNIEnv* env, jobject self, jstring reference) {
  operate(env, module.closeProfile(toReference(env, self, reference)), "Unable to close");
}

}  // extern "C"
