// Fuzz target: the import of an internet message into an item (MIME structure, headers,
// charsets, bodies, attachments, attached messages), and the item written as an item file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/items/import_eml.h"
#include "platform/msg/msg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mapi::Message item;
    std::string error;
    bool cut = false;
    if (!items::TryImportEml(std::string_view(reinterpret_cast<const char*>(data), size), item, &error, &cut)) return 0;
    (void)msg::WriteMsgToMemory(item, &error);
    return 0;
}
