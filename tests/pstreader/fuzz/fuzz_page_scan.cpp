// Fuzz target: a whole store file: header, both B-trees, the folder load and
// the search for lost and deleted items (page scan, block trailers, orphan
// folders).
#include "engine/pstreader/memory_folder_tree.h"
#include "tests/pstreader/fuzz/fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 564) pstfuzz::SealHeader(file);  // the reader refuses a header that fails its checks
    pstreader::CHalcinePstParser p;
    if (!pstfuzz::OpenBytes(p, file)) return 0;
    pstreader::MemoryFolderTree tree;
    auto root = tree.InsertNode(pstreader::kTreeRoot, "store", 0, false);
    p.LoadStoreFolders(&tree, root, true, "");
    p.EnumerateFolderMessages(0x8042, [](uint64_t, uint64_t, uint64_t) {});
    // The scan of every variant over the same bytes.
    for (auto v : {pstreader::Variant::Ansi, pstreader::Variant::Unicode, pstreader::Variant::Unicode4k}) {
        p.scan.SetVariant(v);
        p.scan.ScanChunk(data, size, 0);
    }
    return 0;
}
