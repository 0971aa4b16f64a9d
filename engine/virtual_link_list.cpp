#include "engine/virtual_link_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/fd_io.h"
#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/temp_base.h"

namespace {

// The bytes read at OFFSET (fewer where the file ends), -1 when a read fails.
int64_t ReadFull(int fd, uint8_t* data, size_t n, int64_t offset) {
    size_t done = mm::ReadAllAt(fd, data, n, off_t(offset));
    return done < n && errno != 0 ? -1 : int64_t(done);
}

}  // namespace

CHalcineVirtualLinkList::CHalcineVirtualLinkList(uint16_t elementSize, const std::string& name,
                                                 const std::string& folder)
    : m_writeBlock(kBlock), m_nElementSize(elementSize ? elementSize : 1), m_strName(name), m_readBlock(kBlock) {
    std::string base = folder;
    if (base.empty()) {
        std::filesystem::path p;
        if (mm::TryPrivateTempBase(p)) base = p.string();
    }
    if (base.empty()) return;
    // A fresh GUID name, created exclusively: an existing path is never taken over.
    for (int attempt = 0; attempt < 4 && m_fd < 0; ++attempt) {
        std::string path = mm::JoinPath(base, MakeUniqueName());
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_strFilePath = path;
        }
    }
}

CHalcineVirtualLinkList::~CHalcineVirtualLinkList() {
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_strFilePath.c_str());
    }
}

std::string CHalcineVirtualLinkList::MakeUniqueName() { return mm::NewGuidText(); }

int64_t CHalcineVirtualLinkList::FileBytes() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return st.st_size;
}

int CHalcineVirtualLinkList::Append(const void* element) {
    const int size = m_nElementSize;
    while (m_nWriteFill + size > kBlock) {
        if (m_fd < 0 || !mm::WriteAllAt(m_fd, m_writeBlock.data(), size_t(m_nWriteFill), FileBytes())) return 0;
        m_nWriteFill = 0;
    }
    ++m_nAppended;
    std::memcpy(m_writeBlock.data() + m_nWriteFill, element, size_t(size));
    m_nWriteFill += size;
    return size;
}

void CHalcineVirtualLinkList::Rewind() {
    m_nReadBlockSize = kBlock - kBlock % m_nElementSize;
    int64_t length = FileBytes();
    m_nBlocksInFile = m_nReadBlockSize ? length / m_nReadBlockSize : 0;
    m_nBlocksRead = 0;
    m_nReadPos = 0;
    m_nReadCount = 0;
    m_bEnd = false;
    m_bTailLoaded = false;
}

bool CHalcineVirtualLinkList::LoadNextBlock() {
    const int blockSize = kBlock - kBlock % m_nElementSize;
    int64_t length = FileBytes();
    if (m_nBlocksRead * blockSize < length) {
        int64_t got = ReadFull(m_fd, m_readBlock.data(), size_t(blockSize), m_nBlocksRead * blockSize);
        if (got <= 0) return false;
        m_nReadBlockSize = int(got - got % m_nElementSize);
        ++m_nBlocksRead;
        m_nReadPos = 0;
        return m_nReadBlockSize > 0;
    }
    if (m_bTailLoaded || m_nWriteFill == 0) return false;
    std::memcpy(m_readBlock.data(), m_writeBlock.data(), size_t(m_nWriteFill));
    m_nReadBlockSize = m_nWriteFill;
    m_nReadPos = 0;
    m_bTailLoaded = true;
    return true;
}

bool CHalcineVirtualLinkList::ReadNext(void* element) {
    if (m_bEnd) return false;
    if (m_nReadPos == 0 && !LoadNextBlock()) {
        m_bEnd = true;
        return false;
    }
    std::memcpy(element, m_readBlock.data() + m_nReadPos, m_nElementSize);
    m_nReadPos += m_nElementSize;
    ++m_nReadCount;
    if (m_nReadPos >= m_nReadBlockSize) {
        m_nReadPos = 0;
        if (m_bTailLoaded) m_bEnd = true;
    }
    return true;
}

bool CHalcineVirtualLinkList::FindInBlock(const void* element, const uint8_t* block, int bytes) const {
    for (int at = 0; at + m_nElementSize <= bytes; at += m_nElementSize)
        if (std::memcmp(block + at, element, m_nElementSize) == 0) return true;
    return false;
}

bool CHalcineVirtualLinkList::Contains(const void* element) {
    if (FindInBlock(element, m_writeBlock.data(), m_nWriteFill)) return true;
    int64_t length = FileBytes();
    const int blockSize = kBlock - kBlock % m_nElementSize;
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    for (int64_t off = 0; off < length; off += blockSize) {
        int64_t got = ReadFull(m_fd, block.data(), size_t(blockSize), off);
        if (got <= 0) break;
        if (FindInBlock(element, block.data(), int(got))) return true;
    }
    return false;
}

// ---- CHalcinePstParseSlow ----

CHalcinePstParseSlow::CHalcinePstParseSlow(const std::string& folder) : m_strFolder(folder) {
    CreateFolderNodeLists();
    CreateMessageNodeLists();
    CreateBlockLists();
}

CHalcinePstParseSlow::~CHalcinePstParseSlow() {
    m_knownPages.clear();
    m_blocks.clear();
    m_messageNodes.clear();
    m_folderNodes.clear();
}

static void MakeNodeLists(std::vector<std::unique_ptr<CHalcineVirtualLinkList>>& lists, const char* suffix,
                          const std::string& folder) {
    lists.clear();
    for (const char* name : {"SDNLListDId", "SDNLListFOII", "SDNLListFOIILD", "SDNLListPID"})
        lists.push_back(std::make_unique<CHalcineVirtualLinkList>(8, std::string(name) + suffix, folder));
    lists.push_back(std::make_unique<CHalcineVirtualLinkList>(1, std::string("SDNLID") + suffix, folder));
}

void CHalcinePstParseSlow::CreateFolderNodeLists() { MakeNodeLists(m_folderNodes, "", m_strFolder); }

void CHalcinePstParseSlow::CreateMessageNodeLists() { MakeNodeLists(m_messageNodes, "2", m_strFolder); }

void CHalcinePstParseSlow::CreateBlockLists() {
    m_blocks.clear();
    m_blocks.push_back(std::make_unique<CHalcineVirtualLinkList>(8, "SONListID", m_strFolder));
    m_blocks.push_back(std::make_unique<CHalcineVirtualLinkList>(8, "SONListFO", m_strFolder));
    m_blocks.push_back(std::make_unique<CHalcineVirtualLinkList>(2, "SONListS", m_strFolder));
}

void CHalcinePstParseSlow::RecreateBlockLists() { CreateBlockLists(); }

bool CHalcinePstParseSlow::FindBlockInScan(uint64_t blockId, uint64_t& offset, uint16_t& size) {
    for (auto& l : m_blocks) l->Rewind();
    uint64_t id = 0, off = 0;
    uint16_t sz = 0;
    while (m_blocks[0]->ReadNext(&id) && m_blocks[1]->ReadNext(&off) && m_blocks[2]->ReadNext(&sz)) {
        if (id == blockId) {
            offset = off;
            size = sz;
            return true;
        }
    }
    return false;
}

std::vector<std::string> CHalcinePstParseSlow::ListFiles() const {
    std::vector<std::string> out;
    for (const auto* group : {&m_folderNodes, &m_messageNodes, &m_blocks})
        for (const auto& l : *group)
            if (l->IsOpen()) out.push_back(l->FilePath());
    return out;
}
