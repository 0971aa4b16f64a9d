#include "platform/core/log_writer.h"

#include <atomic>

namespace mm {

namespace {
std::atomic<LogWriter> g_writer{nullptr};
}

void SetLogWriter(LogWriter writer) { g_writer.store(writer); }

int WriteLog(uint32_t type, const std::string& message, int sourceLine, const char* function) {
    LogWriter writer = g_writer.load();
    return writer ? writer(type, message.c_str(), sourceLine, function) : -1;
}

}  // namespace mm
