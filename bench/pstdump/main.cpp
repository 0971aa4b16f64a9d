// pstdump: prints what the store reader finds in a PST/OST/NST file.
//
//   pstdump FILE --header            variant, encryption, B-tree roots
//   pstdump FILE --folders           the folder tree (NID, parent, item count, name, class)
//   pstdump FILE --recover           the folder tree after the lost/deleted item search
//   pstdump FILE --props NID[:SUB]   the properties of a node (or of one of its subnodes)
//   pstdump FILE --table NID[:SUB]   the rows of a node's table context
//   pstdump FILE --messages NID      the message nodes of a folder (NID, data and subnode block ids)
//   pstdump FILE --compare           timings: folder load against pffinfo, the
//                                    search against one plain read of the file
//
// Property lines: tag, type, the value bytes in hex, and for text its value;
// named properties (0x8000 and above) show their set and LID or name.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/pst_parser.h"

using namespace pstreader;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: pstdump FILE [--header | --folders | --recover | --props NID[:SUB] | --table NID[:SUB] | "
                 "--messages NID | --compare]\n");
    return 2;
}

bool ParseNid(const char* text, uint64_t& nid, uint64_t& sub) {
    char* end = nullptr;
    nid = std::strtoull(text, &end, 0);
    sub = 0;
    if (end == text) return false;
    if (*end == ':') {
        const char* s = end + 1;
        sub = std::strtoull(s, &end, 0);
        if (end == s) return false;
    }
    return *end == 0;
}

std::string Hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

std::string Quoted(const std::string& t) {
    std::string s = "\"";
    for (char c : t) {
        if (c == '"' || c == '\\') s.push_back('\\');
        if (c == '\n') s += "\\n";
        else if (c == '\r') s += "\\r";
        else s.push_back(c);
    }
    return s + "\"";
}

void PrintProps(CHalcinePstParser& p, const PROPERTY_LIST& props, const char* indent) {
    for (const auto& n : props.items) {
        Bytes v = props.ValueBytes(n);
        std::printf("%s0x%04x 0x%04x", indent, n.id, n.type);
        if (n.id >= 0x8000) {
            if (const NamedProperty* np = p.FindNamed(n.id)) {
                if (np->isString) std::printf(" %s:%s", np->guid.c_str(), Quoted(np->name).c_str());
                else std::printf(" %s:0x%04x", np->guid.c_str(), np->lid);
            } else {
                std::printf(" unnamed");
            }
        }
        std::printf(" %s", Hex(v).c_str());
        if (n.type == 0x001F || n.type == 0x001E)
            std::printf(" %s", Quoted(PropertyText(n.type, v.data(), v.size())).c_str());
        std::printf("\n");
    }
}

void PrintTree(const MemoryFolderTree& tree, const CHalcinePstParser& p, TreeNode node, int depth) {
    for (TreeNode c : tree.Children(node)) {
        const FolderRow* row = nullptr;
        for (const auto& r : p.folderTable)
            if (r.node == c) row = &r;
        const auto* n = tree.Get(c);
        if (row)
            std::printf("%*s0x%" PRIx64 " parent=0x%" PRIx64 " items=%u image=%d%s %s class=%s\n", depth * 2, "",
                        row->nid, row->parentNid, row->itemCount, n->image, n->bold ? " bold" : "",
                        Quoted(row->name).c_str(), Quoted(row->containerClass).c_str());
        else std::printf("%*s%s\n", depth * 2, "", Quoted(n->text).c_str());
        PrintTree(tree, p, c, depth + 1);
    }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int Compare(const std::string& path) {
    auto t0 = std::chrono::steady_clock::now();
    size_t folders = 0;
    long rss1;
    {
        CHalcinePstParser p;
        if (!p.OpenSourceStore(path)) return std::fprintf(stderr, "pstdump: %s\n", p.LastError().c_str()), 1;
        MemoryFolderTree tree;
        TreeNode root = tree.InsertNode(kTreeRoot, path, 0, false);
        p.LoadBTreeFolders(&tree, root);
        folders = p.folderTable.size();
        rss1 = PeakRssKb();
    }
    double load = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("pffinfo", "pffinfo", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double pff = Seconds(t0);
    bool pffOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    t0 = std::chrono::steady_clock::now();
    {
        int fd = open(path.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 20);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
    }
    double plain = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    size_t recovered = 0;
    {
        CHalcinePstParser p;
        p.OpenSourceStore(path);
        MemoryFolderTree tree;
        TreeNode root = tree.InsertNode(kTreeRoot, path, 0, false);
        p.LoadStoreFolders(&tree, root, true, "");
        recovered = p.folderTable.size();
    }
    double recover = Seconds(t0);
    long rss2 = PeakRssKb();
    std::printf("store: %s\n", path.c_str());
    std::printf("folder load: %.3f s (%zu folders), peak memory %ld KB\n", load, folders, rss1);
    std::printf("pffinfo:     %.3f s%s\n", pff, pffOk ? "" : " (failed)");
    std::printf("ratio folder load / pffinfo: %.2f\n", pff > 0 ? load / pff : 0.0);
    std::printf("plain read:  %.3f s\n", plain);
    std::printf("recovery search: %.3f s (%zu folders), peak memory %ld KB\n", recover, recovered, rss2);
    std::printf("ratio search / plain read: %.2f\n", plain > 0 ? recover / plain : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string path = argv[1];
    std::string mode = argc > 2 ? argv[2] : "--folders";
    if (mode == "--compare") return Compare(path);
    CHalcinePstParser p;
    if (!p.OpenSourceStore(path)) {
        std::fprintf(stderr, "pstdump: %s: %s\n", path.c_str(), p.LastError().c_str());
        return 1;
    }
    if (mode == "--header") {
        static const char* variants[] = {"ANSI", "Unicode", "Unicode 4K"};
        static const char* crypts[] = {"none", "permutative", "cyclic"};
        int c = p.HeaderCryptMethod();
        std::printf("variant: %s (wVer %u)\n", variants[int(p.GetVariant())], p.HeaderVersion());
        std::printf("encryption: %d (%s)\n", c, c >= 0 && c <= 2 ? crypts[c] : "unknown");
        std::printf("nbt root: 0x%" PRIx64 "\n", p.NbtRoot());
        std::printf("bbt root: 0x%" PRIx64 "\n", p.BbtRoot());
        std::printf("file size: %" PRIu64 "\n", p.FileSize());
        return 0;
    }
    if (mode == "--folders" || mode == "--recover") {
        MemoryFolderTree tree;
        TreeNode root = tree.InsertNode(kTreeRoot, path, 0, false);
        if (mode == "--folders") p.LoadBTreeFolders(&tree, root);
        else p.LoadStoreFolders(&tree, root, true, "");
        PrintTree(tree, p, root, 0);
        if (mode == "--recover") {
            // Messages the search found for each orphan folder.
            for (const auto& r : p.folderTable) {
                if (!r.flag || r.parentNid != 1) continue;
                uint64_t count = 0, nid, data, sub, parent;
                uint8_t flag;
                p.scan.messages.Rewind();
                std::vector<uint64_t> seen;
                while (p.scan.messages.ReadNext(nid, data, sub, parent, flag))
                    if (parent == r.nid && std::find(seen.begin(), seen.end(), nid) == seen.end()) {
                        seen.push_back(nid);
                        ++count;
                    }
                std::printf("orphan 0x%" PRIx64 " %s messages=%" PRIu64 "\n", r.nid, Quoted(r.name).c_str(), count);
            }
        }
        if (!p.LastError().empty()) std::fprintf(stderr, "pstdump: last error: %s\n", p.LastError().c_str());
        if (p.CutShort()) std::fprintf(stderr, "pstdump: %s: %s\n", path.c_str(), p.CutShortText().c_str());
        // Folders that could not be read end in failure, except where damage is what is looked for.
        return mode == "--folders" && (p.CutShort() || !p.LastError().empty()) ? 1 : 0;
    }
    if (mode == "--messages" && argc > 3) {
        uint64_t nid, sub;
        if (!ParseNid(argv[3], nid, sub)) return Usage();
        p.EnumerateFolderMessages(nid, [](uint64_t data, uint64_t msg, uint64_t subBid) {
            std::printf("0x%" PRIx64 " data=0x%" PRIx64 " sub=0x%" PRIx64 "\n", msg, data, subBid);
        });
        return 0;
    }
    if ((mode == "--props" || mode == "--table") && argc > 3) {
        uint64_t nid, sub;
        if (!ParseNid(argv[3], nid, sub)) return Usage();
        p.LoadNamedPropertyMap();
        p.readAttachmentData = true;
        if (mode == "--props") {
            PROPERTY_LIST props;
            if (!p.ReadNodeProperties(nid, sub, props)) {
                std::fprintf(stderr, "pstdump: %s\n", p.LastError().c_str());
                return 1;
            }
            PrintProps(p, props, "");
            return 0;
        }
        std::vector<PROPERTY_LIST> rows;
        std::vector<uint32_t> cols;
        if (!p.ReadNodeTable(nid, sub, rows, &cols)) {
            std::fprintf(stderr, "pstdump: %s\n", p.LastError().c_str());
            return 1;
        }
        std::printf("columns:");
        for (uint32_t c : cols) std::printf(" 0x%08x", c);
        std::printf("\nrows: %zu\n", rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            std::printf("row %zu\n", i);
            PrintProps(p, rows[i], "  ");
        }
        return 0;
    }
    return Usage();
}
