// Collects what the libraries log while it lives: logging runs at every
// level and component into a callback, and stops when the capture ends.
// One capture at a time (the callback is process-wide).
#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <string>
#include <vector>

#include "KQLogging.h"
#include "KQLoggingState.h"

class LogCapture {
public:
  // By default every level and component; narrower settings show what a
  // line's own level and component let through.
  explicit LogCapture(KQLogging::verbosity_level_t level = KQLogging::LEVEL_DBG_PLUS,
                      KQLogging::component_t components = KQLogging::ALL) {
    lines().clear();
    KQLoggingState state;
    state.setLevel(level);
    state.setComponents(components);
    state.setPollIntervalInMins(-1);
    KQLogging::RegisterCallback(record);
    KQLogging::Start(&state);
  }
  ~LogCapture() { stop(); }

  // Stops logging; the lines stay readable.
  void stop() {
    KQLogging::Stop();
    KQLogging::RegisterCallback(nullptr);
  }

  // Every line so far, oldest first.
  const std::vector<std::string>& all() const { return lines(); }
  // The lines that begin with prefix.
  std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }
  // Whether any line contains text.
  bool contains(const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> sLines;
    return sLines;
  }
  static int record(char* text) {
    lines().push_back(text);
    return 0;
  }
};

#endif
