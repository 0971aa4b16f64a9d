// Fuzz target: an Outlook for Mac archive: the zip reader (central directory, or the
// local headers when it is damaged; ZIP64, stored and deflated entries), the folder tree
// built from the entry names, every entry read, and every folder's items listed (the
// item parser over each XML item file, with its attachments resolved).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "olm/archive_converter.h"
#include "olm/memory_tree.h"
#include "platform/core/temp_base.h"

namespace {

class NullGrid : public IOlmItemGrid {
public:
    void AddRow(const OlmGridRow&, bool) override {}
};

class NullContacts : public IOlmContactGrid {
public:
    void AddImageTextRow(const std::string&) override {}
};

void Walk(COlmArchiveConverter& converter, const COlmMemoryTree& tree, OlmNode node, int& folders) {
    for (OlmNode child = tree.GetChildItem(node); child != 0 && folders < 64; child = tree.GetNextSiblingItem(child)) {
        ++folders;
        if (converter.FindFolderInfo(child) != nullptr) {
            NullGrid grid;
            converter.ProcessFolderEntries(child, &grid, 0, false, nullptr);
        }
        Walk(converter, tree, child, folders);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        (mm::PrivateTempBase() / ("fuzz-olm-" + std::to_string(getpid()) + ".olm")).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    {
        COlmArchiveConverter converter("", "");
        NullContacts contacts;
        converter.m_pContactGrid = &contacts;
        COlmMemoryTree tree;
        if (converter.OpenArchiveFile(path)) {
            const olm::ZipArchive& archive = converter.Archive();
            for (const olm::ZipEntry& e : archive.Entries()) {
                std::string error;
                archive.ReadEntry(
                    e, [](const char*, size_t) { return true; }, &error);
            }
            if (converter.ReadArchive(0, &tree, true)) {
                int folders = 0;
                Walk(converter, tree, 0, folders);
            }
        }
    }
    ::unlink(path.c_str());
    return 0;
}
