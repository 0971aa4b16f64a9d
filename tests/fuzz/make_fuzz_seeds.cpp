// Writes the seed corpus of every fuzz target from what our own writers and the test
// fixtures make:
//
//   make_fuzz_seeds OUT SOURCE_DIR STORE...
//
// OUT gets one folder per target. STORE... are whole store files (the fixture stores and
// the sample store our writer makes, see tests/fuzz/make_seeds.sh): each gives the page
// scan a seed, a scan snapshot, and its blocks, heaps, tables and subnode trees in the
// input forms of the block-level targets. SOURCE_DIR is the checkout: its test messages
// are imported into item files and stored in an Outlook Express store.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/pst_parser.h"
#include "platform/core/little_endian.h"
#include "platform/dbx/store.h"
#include "platform/items/import_eml.h"
#include "platform/msg/msg_file.h"
#include "tests/msg/samples.h"
#include "tests/pstreader/sample_store.h"

namespace fs = std::filesystem;

namespace {

int g_written = 0;

void WriteSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    ++g_written;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

void PutBlock(std::string& out, const pstreader::Bytes& b) {
    size_t n = std::min<size_t>(b.size(), 8999);
    mm::Append16(out, uint16_t(n));
    out.append(reinterpret_cast<const char*>(b.data()), n);
}

// Replaces every little-endian 64-bit occurrence of `from` in `b` by `to`.
void ReplaceId(pstreader::Bytes& b, uint64_t from, uint64_t to) {
    for (size_t at = 0; at + 8 <= b.size(); ++at) {
        if (mm::Get64(b.data() + at) != from) continue;
        mm::Put64(b.data() + at, to);
        at += 7;
    }
}

// The block-level seeds of one store: raw blocks, property and table contexts and
// subnode trees of the store object, its folders, their tables and messages.
void StoreSeeds(const fs::path& out, const std::string& store, const std::string& tag) {
    pstreader::CHalcinePstParser p;
    if (!p.OpenSourceStore(store)) {
        std::fprintf(stderr, "make_fuzz_seeds: %s: %s\n", store.c_str(), p.LastError().c_str());
        return;
    }
    const bool ansi = p.IsAnsiStore();
    const bool k4 = p.Is4kStore();
    std::vector<uint64_t> propertyNodes = {0x21}, tableNodes;
    std::vector<uint64_t> nids, dataBids, subBids, parents;
    p.CollectFolderNodes(nids, dataBids, subBids, parents);
    for (uint64_t nid : nids) {
        propertyNodes.push_back(nid);
        tableNodes.push_back((nid & ~0x1full) | 0x0d);  // hierarchy table
        tableNodes.push_back((nid & ~0x1full) | 0x0e);  // contents table
        int messages = 0;
        p.EnumerateFolderMessages(nid, [&](uint64_t, uint64_t messageNid, uint64_t) {
            if (messages++ < 3) propertyNodes.push_back(messageNid);
        });
    }
    int n = 0;
    auto seedsOf = [&](uint64_t nid, bool table) {
        uint64_t dataBid = 0, subBid = 0;
        if (!p.FindNode(nid, dataBid, subBid)) return;
        std::string name = tag + "-" + std::to_string(nid);
        pstreader::Bytes raw;
        uint32_t inflated = 0;
        if (p.ReadStoredBlock(dataBid, raw, &inflated)) {
            std::string s;
            s.push_back(char(k4 ? 1 : ansi ? 2 : 0));
            mm::Append16(s, uint16_t(inflated));
            s.append(reinterpret_cast<const char*>(raw.data()), raw.size());
            WriteSeed(out / "fuzz_block_decode", name, s);
        }
        pstreader::NodeData nd;
        if (p.ReadNodeData(dataBid, nd) && !nd.empty()) {
            std::string s(1, char((ansi ? 1 : 0) | (k4 ? 2 : 0)));
            for (const auto& b : nd.blocks) PutBlock(s, b);
            WriteSeed(out / (table ? "fuzz_table_context" : "fuzz_heap_on_node"), name, s);
        }
        // The subnode tree with its data blocks renumbered as the target's small store
        // numbers its blocks, so that the tree's entries point at the blocks that follow it.
        if (subBid != 0 && !ansi && n++ < 24) {
            pstreader::Bytes sl;
            pstreader::LOCAL_DESCRIPTORS ld;
            if (!p.ReadStoredBlock(subBid, sl) || !p.GetLocalDiscripterArray(subBid, ld)) return;
            std::vector<pstreader::Bytes> blocks = {sl};
            for (size_t i = 0; i < ld.size() && blocks.size() < 14; ++i) {
                pstreader::Bytes b;
                if (!p.ReadStoredBlock(ld.dataBids[i], b)) continue;
                uint64_t bid = 4 * (blocks.size() + 1) | ((!b.empty() && (b[0] == 1 || b[0] == 2)) ? 2 : 0);
                ReplaceId(blocks[0], ld.dataBids[i], bid);
                blocks.push_back(b);
            }
            std::string s(1, char(k4 ? 1 : 0));
            for (const auto& b : blocks) PutBlock(s, b);
            WriteSeed(out / "fuzz_local_descriptors", name, s);
        }
    };
    for (uint64_t nid : propertyNodes) seedsOf(nid, false);
    for (uint64_t nid : tableNodes) seedsOf(nid, true);

    // A scan snapshot of the store, after the search for lost and deleted items.
    pstreader::CHalcinePstParser q;
    if (q.OpenSourceStore(store)) {
        pstreader::MemoryFolderTree tree;
        auto root = tree.InsertNode(pstreader::kTreeRoot, "store", 0, false);
        q.LoadStoreFolders(&tree, root, true, "");
        fs::create_directories(out / "fuzz_snapshot");
        q.SaveSnapshot((out / "fuzz_snapshot" / (tag + ".qvsonp")).string());
        ++g_written;
    }
}

std::vector<fs::path> TestMessages(const fs::path& source) {
    std::vector<fs::path> all;
    for (const char* folder : {"tests/data/eml", "tests/data/items"})
        for (const auto& e : fs::directory_iterator(source / folder))
            if (e.is_regular_file() && fs::file_size(e.path()) < 4096) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    return all;
}

// Item files our writer makes: the samples of the item-file tests and the test messages
// imported.
void MsgSeeds(const fs::path& out, const std::vector<fs::path>& messages) {
    std::string error;
    if (auto b = msg::WriteMsgToMemory(msgtest::PlainMessage(), &error))
        WriteSeed(out / "fuzz_msg_reader", "plain.msg", *b);
    if (auto b = msg::WriteMsgToMemory(msgtest::FullMessage(), &error))
        WriteSeed(out / "fuzz_msg_reader", "full.msg", *b);
    for (const auto& m : messages)
        if (auto b = msg::WriteMsgToMemory(items::ImportEml(ReadWhole(m)), &error))
            WriteSeed(out / "fuzz_msg_reader", m.stem().string() + ".msg", *b);
}

// An Outlook Express store our writer makes, holding the test messages. The store
// target's input is one byte telling which file it replaces (0 the Inbox's message
// file, 1 Folders.dbx) and the file's bytes.
void OeSeeds(const fs::path& out, const std::vector<fs::path>& messages) {
    fs::path folder = out / "oe-store.tmp";
    fs::remove_all(folder);
    mm::dbx::StoreSettings settings;
    settings.folder = folder;
    {
        mm::dbx::Store store;
        if (!store.Open(settings)) {
            std::fprintf(stderr, "make_fuzz_seeds: Outlook Express store: %s\n", store.LastError().c_str());
            return;
        }
        uint32_t inbox = store.FindFolder(mm::dbx::Store::kLocalFoldersId, "Inbox");
        auto f = store.OpenFolder(inbox, true);
        if (!f) return;
        for (size_t i = 0; i < messages.size() && i < 4; ++i) {
            std::string text = ReadWhole(messages[i]);
            uint32_t id = 0;
            if (f->Begin() != mm::dbx::MessageFile::Status::Ok ||
                f->Write(text.data(), text.size()) != mm::dbx::MessageFile::Status::Ok ||
                f->Commit(id) != mm::dbx::MessageFile::Status::Ok)
                return;
            if (i == 0) f->SetRead(id, true);
        }
        f->Close();
        auto e = store.OpenFolder(store.FindFolder(mm::dbx::Store::kLocalFoldersId, "Drafts"), true);
        if (e) e->Close();
    }
    WriteSeed(out / "fuzz_oe_store", "inbox", std::string(1, '\0') + ReadWhole(folder / "Inbox.dbx"));
    WriteSeed(out / "fuzz_oe_store", "empty-folder", std::string(1, '\0') + ReadWhole(folder / "Drafts.dbx"));
    WriteSeed(out / "fuzz_oe_store", "folders", std::string(1, '\1') + ReadWhole(folder / "Folders.dbx"));
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUT SOURCE_DIR [STORE...]\n");
        return 2;
    }
    fs::path out = argv[1], source = argv[2];
    // Our writer's sample store (permutative encoding, with a lost folder) joins the given stores.
    std::string sample = (out / "fuzz_page_scan" / "sample.pst").string();
    fs::create_directories(out / "fuzz_page_scan");
    pstreadertest::SampleOptions o;
    o.encoding = 1;
    o.lostFolder = true;
    std::string error;
    if (!pstreadertest::WriteSampleStore(sample, o, &error)) {
        std::fprintf(stderr, "make_fuzz_seeds: sample store: %s\n", error.c_str());
        return 1;
    }
    StoreSeeds(out, sample, "sample");
    for (int i = 3; i < argc; ++i) StoreSeeds(out, argv[i], fs::path(argv[i]).stem().string());
    auto messages = TestMessages(source);
    MsgSeeds(out, messages);
    OeSeeds(out, messages);
    for (const auto& m : messages) WriteSeed(out / "fuzz_eml_import", m.filename().string(), ReadWhole(m));
    std::printf("make_fuzz_seeds: %d seeds in %s\n", g_written, out.string().c_str());
    return 0;
}
