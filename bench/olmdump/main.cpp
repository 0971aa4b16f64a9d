// olmdump ARCHIVE [--tree | --items FOLDER | --extract ENTRY]
//
// Reads an Outlook for Mac archive with the converter and prints its folder tree (labels,
// images, check marks, entry counts), the parsed record of every item of one folder
// ("Accounts\x\Inbox" or "Accounts/x/Inbox"), or the bytes of one entry (its name as the
// archive lists it) on standard output. Entries that were passed over are listed on
// standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "olm/archive_converter.h"
#include "olm/item_dump.h"
#include "olm/memory_tree.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: olmdump ARCHIVE [--tree | --items FOLDER | --extract ENTRY]\n");
    return 2;
}

class StderrLog : public IOlmLog {
public:
    void Write(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string archive = argv[1];
    std::string mode = argc >= 3 ? argv[2] : "--tree";
    if ((mode == "--items" || mode == "--extract") && argc < 4) return Usage();
    if (mode != "--tree" && mode != "--items" && mode != "--extract") return Usage();

    COlmArchiveConverter converter("", "");
    StderrLog log;
    converter.m_pLog = &log;
    COlmMemoryTree tree;
    if (!converter.OpenArchiveFile(archive)) {
        std::fprintf(stderr, "olmdump: %s\n", converter.LastError().c_str());
        return 1;
    }
    if (mode == "--extract") {
        for (const olm::ZipEntry& e : converter.Archive().Entries()) {
            if (e.name != argv[3]) continue;
            std::string error;
            bool ok = converter.Archive().ReadEntry(
                e, [](const char* data, size_t n) { return std::fwrite(data, 1, n, stdout) == n; }, &error);
            std::fflush(stdout);
            if (!ok) {
                std::fprintf(stderr, "olmdump: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        std::fprintf(stderr, "olmdump: no entry named \"%s\"\n", argv[3]);
        return 1;
    }
    if (!converter.ReadArchive(0, &tree, true)) {
        std::fprintf(stderr, "olmdump: %s\n", converter.LastError().c_str());
        return 1;
    }
    if (mode == "--tree") {
        std::fputs(olm::DumpTree(converter, tree).c_str(), stdout);
        return 0;
    }
    OlmNode node = olm::FindTreePath(tree, argv[3]);
    GetFolderItemInfo* info = node ? converter.FindFolderInfo(node) : nullptr;
    if (info == nullptr) {
        std::fprintf(stderr, "olmdump: no folder \"%s\" with entries\n", argv[3]);
        return 1;
    }
    for (size_t i = 0; i < info->entryReferences.size(); ++i) {
        if (info->attachmentFlags[i] != 0) continue;
        const olm::ZipEntry* listed = converter.Archive().FindByHeaderOffset(uint64_t(info->entryReferences[i]));
        std::printf("entry %s\n", listed ? std::string(listed->name).c_str() : "");
        std::string path = converter.ExtractEntryAtHeader(converter.ItemFolder(), info->entryReferences[i]);
        if (path.empty()) continue;
        converter.m_parser.ResetMailFields();
        converter.m_parser.m_nItemKind = OLM_KIND_MAIL;
        if (converter.m_parser.ParseItemFile(path)) std::fputs(olm::DumpParsedItem(converter.m_parser).c_str(), stdout);
        else std::printf("  (not an XML item file)\n");
        ::unlink(path.c_str());
    }
    return 0;
}
