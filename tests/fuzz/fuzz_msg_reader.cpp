// Fuzz target: the item file reader (compound file, property streams, recipients,
// attachments, embedded items, named properties), and the item read written again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/msg/msg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto item = msg::ReadMsgFromMemory(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (item) (void)msg::WriteMsgToMemory(*item, &error);
    return 0;
}
