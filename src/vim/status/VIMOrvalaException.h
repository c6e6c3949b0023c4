/*
 * A failure that carries a core error code instead of a XAM status: the
 * status the application sees is the negative code itself. The message is
 * the core's symbolic name, " : ", and the core's English message for the
 * code. A code the core's tables do not name, or do not describe (the
 * retired codes, codes outside the tables), shows kMissingCoreText in
 * that place.
 *
 * Thread-safety: as VIM_Exception.
 */
#ifndef VIMORVALAEXCEPTION_H
#define VIMORVALAEXCEPTION_H

#include "VIM_Exception.h"

class VIMOrvalaException : public VIM_Exception {
public:
  static const char kMissingCoreText[];

  explicit VIMOrvalaException(int coreCode) noexcept;
};

// The cluster refused a change of mutable metadata that another client made
// at the same time.
class VIMMutableMetadataConcurrencyException : public VIMOrvalaException {
public:
  static constexpr int kStatus = -10166;

  VIMMutableMetadataConcurrencyException() noexcept : VIMOrvalaException(kStatus) {}
};

#endif
