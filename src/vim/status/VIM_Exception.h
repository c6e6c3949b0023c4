/*
 * The one failure type inside the VIM: a status for the application and a
 * message for the log. The exported functions catch it and return its
 * status; nothing else of it leaves the library. Raisers build the class of
 * their status (VIM_Exceptions.h), optionally set a message, and throw it by
 * value.
 *
 * Statuses: 0, a XAM status 1001 to 1048, or a negative core error code.
 *
 * Thread-safety: an exception object belongs to the thread that raised it
 * until it is caught.
 */
#ifndef VIM_EXCEPTION_H
#define VIM_EXCEPTION_H

class VIM_Exception {
public:
  static const int kMessageSize = 512;

  // An empty message.
  explicit VIM_Exception(int status) noexcept;

  // printf-style; the result is cut to kMessageSize - 1 characters. A
  // caller's text is passed as an argument of "%s", never as the format.
  void setMessage(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

  int getStatus() const noexcept { return mStatus; }
  const char* getMessage() const noexcept { return mMessage; }

private:
  char mMessage[kMessageSize];
  int mStatus;
};

#endif
