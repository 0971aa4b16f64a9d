/*
 * Converts one MSG file through a function pointer taken from the bridge, refusing a null pointer
 * or an unlisted format code before a thread starts; error is written only on failure.
 */
#include "engine/bridge_msg_converter.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/core/settings.h"
#include "platform/items/office.h"

std::string CBridgeMsgConverter::StartProblem() {
    return items::OfficeConverter::StartProblem(mm::UserSettings().GetProfileString("Office", "Program"));
}

bool CBridgeMsgConverter::ConvertMsgToOtherFormat(const std::string& msgPath, const std::string& targetPath,
                                                  int formatCode, const WaitPoll& poll, std::string& error) {
    PFN_ConvertMsgToOtherFormat convert = m_bridge.ConvertMsgToOtherFormat();
    if (!convert) {
        error = "the PstBridge library is not loaded";
        return false;
    }
    if (formatCode != PSTBRIDGE_CONVERT_PDF && formatCode != PSTBRIDGE_CONVERT_DOC &&
        formatCode != PSTBRIDGE_CONVERT_DOCX) {
        error = "unknown document format " + std::to_string(formatCode);
        return false;
    }
    // The lambda holds its own copies of the paths, and the task hands its result, or an
    // exception, to the future.
    std::packaged_task<bool()> task([convert, msgPath, formatCode, targetPath] {
        return convert(msgPath.c_str(), formatCode, targetPath.c_str());
    });
    std::future<bool> result = task.get_future();
    std::thread worker(std::move(task));
    bool stopAsked = false;
    // A conversion that ends within the first 50 ms is never polled.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (poll && poll()) stopAsked = true;  // keeps pumping; the conversion ends on its own
    }
    // Must come before get(), which can rethrow: destroying a joinable thread ends the program.
    worker.join();
    // Success wins even when a stop was asked.
    if (result.get()) return true;
    error = stopAsked ? "the conversion was stopped or took too long"
                      : "the office could not convert the item (damaged MSG, unwritable target, or the office failed)";
    return false;
}
