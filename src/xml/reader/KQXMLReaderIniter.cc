/*
 * Double-checked initialisation: an acquire load returns at once once the instance exists;
 * otherwise the mutex serialises callers, the check repeats, and the instance is published with
 * release only after its constructor has initialised the library. A throwing constructor leaves
 * mInstance null, so a later call tries again.
 */
#include "KQXMLReaderIniter.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "KQXMLReaderEOFException.h"
#include "StCriticalSection.h"

std::atomic<KQXMLReaderIniter*> KQXMLReaderIniter::mInstance(nullptr);
KQMutex KQXMLReaderIniter::mMutex;

void KQXMLReaderIniter::initialize() {
  if (mInstance.load(std::memory_order_acquire) != nullptr) return;
  StCriticalSection guard(&mMutex);
  if (mInstance.load(std::memory_order_relaxed) != nullptr) return;
  mInstance.store(new KQXMLReaderIniter(), std::memory_order_release);
}

KQXMLReaderIniter::KQXMLReaderIniter() {
  try {
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale);
  } catch (const xercesc::XMLException& failure) {
    KQXMLReaderEOFException e(static_cast<int>(failure.getCode()));
    e.addTrace("KQXMLReaderIniter::initialize()");
    KQ_THROW_LOGGED(e);
  }
}
