// The program's one diagnostic log, reachable from every layer: the log installs its writer
// here when the program links it; until then (and in programs without it) a line goes nowhere.
#pragma once

#include <cstdint>
#include <string>

namespace mm {

// Writes one line of TYPE (a LOG_TYPE bit) with the caller's source line and function name;
// 0 when written, -1 when not.
using LogWriter = int (*)(uint32_t type, const char* message, int sourceLine, const char* function);

void SetLogWriter(LogWriter writer);
int WriteLog(uint32_t type, const std::string& message, int sourceLine, const char* function);

}  // namespace mm
