// Fuzz target: the heuristic block decoder (encodings, inflation of 4 KB-page
// blocks with the inflated size their trailer claims) and data trees.
#include "tests/pstreader/fuzz/fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    pstreader::CHalcinePstParser p;
    bool k4 = data[0] & 1;
    p.SetVariant(k4              ? pstreader::Variant::Unicode4k
                 : (data[0] & 2) ? pstreader::Variant::Ansi
                                 : pstreader::Variant::Unicode);
    uint32_t inflated = mm::Get16(data + 1);
    pstreader::Bytes block(data + 3, data + size);
    p.DecodeBlock(block, 0x1234 + data[0], inflated);
    // The same bytes as blocks of a small store: a data tree over them.
    auto blocks = pstfuzz::SplitBlocks(data + 3, size - 3);
    if (blocks.empty()) return 0;
    pstreader::CHalcinePstParser q;
    if (!pstfuzz::OpenBytes(q, pstfuzz::MakeStore(blocks, k4))) return 0;
    for (uint64_t bid : {4ull, 6ull, 8ull, 10ull}) {
        pstreader::NodeData nd;
        q.ReadNodeData(bid, nd);
        int fd = memfd_create("out", MFD_CLOEXEC);
        q.ReadDataTreeToFile(bid, fd);
        close(fd);
    }
    return 0;
}
