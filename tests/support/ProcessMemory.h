// The resident memory of a process, as Linux reports it in /proc: what the
// peak-memory benchmarks read of their own around a large transfer, and what
// a test or benchmark reads of a program it started (ChildProgram.h), with
// its threads.
#ifndef PROCESSMEMORY_H
#define PROCESSMEMORY_H

#include <fstream>
#include <string>

// The number of a line of /proc/<process>/status ("VmRSS" and "VmHWM" in
// KiB, "Threads"); -1 when missing.
inline long statusNumber(const std::string& process, const std::string& field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB; -1 when missing.
inline long statusKiB(const std::string& field) { return statusNumber("self", field); }

// Makes the peak resident size (VmHWM) the present one.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

#endif
