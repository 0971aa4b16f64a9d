#include "engine/pstreader/virtual_link_list.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/fd_io.h"
#include "platform/core/guid.h"
#include "platform/core/temp_base.h"

namespace pstreader {

CHalcineVirtualLinkList::CHalcineVirtualLinkList(uint16_t elementSize, const std::string& name)
    : elementSize_(elementSize ? elementSize : 1), name_(name) {}

bool CHalcineVirtualLinkList::OpenFile() {
    if (openTried_) return fd_ >= 0;
    openTried_ = true;
    std::filesystem::path base;
    if (!mm::TryPrivateTempBase(base)) return false;
    path_ = (base / mm::NewGuidText()).string();
    if (path_.size() > 259) path_ = (base / (name_ + ".htw")).string();
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

CHalcineVirtualLinkList::~CHalcineVirtualLinkList() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

size_t CHalcineVirtualLinkList::Append(const void* element) {
    if (writeBlock_.empty()) writeBlock_.resize(kBlockSize);
    while (writeFill_ + elementSize_ > kBlockSize) {
        if (OpenFile() && mm::WriteAllAt(fd_, writeBlock_.data(), writeFill_, off_t(fileLength_)))
            fileLength_ += writeFill_;
        writeFill_ = 0;
    }
    ++appended_;
    std::memcpy(writeBlock_.data() + writeFill_, element, elementSize_);
    writeFill_ += elementSize_;
    return elementSize_;
}

void CHalcineVirtualLinkList::Rewind() {
    readBlockSize_ = kBlockSize - kBlockSize % elementSize_;
    blocksRead_ = 0;
    readPos_ = 0;
    endReached_ = false;
    tailLoaded_ = false;
}

bool CHalcineVirtualLinkList::LoadNextBlock() {
    if (readBlock_.empty()) readBlock_.resize(kBlockSize);
    size_t whole = kBlockSize - kBlockSize % elementSize_;
    if (!tailLoaded_ && blocksRead_ * whole < fileLength_ && fd_ >= 0) {
        size_t got = mm::ReadAllAt(fd_, readBlock_.data(), whole, off_t(blocksRead_ * whole));
        ++blocksRead_;
        readBlockSize_ = got - got % elementSize_;
        if (readBlockSize_) return true;
    }
    if (tailLoaded_ || writeFill_ == 0) return false;
    std::memcpy(readBlock_.data(), writeBlock_.data(), writeFill_);
    readBlockSize_ = writeFill_;
    readPos_ = 0;
    tailLoaded_ = true;
    return true;
}

bool CHalcineVirtualLinkList::ReadNext(void* element) {
    if (endReached_) return false;
    if (readPos_ == 0 && !LoadNextBlock()) {
        endReached_ = true;
        return false;
    }
    std::memcpy(element, readBlock_.data() + readPos_, elementSize_);
    readPos_ += elementSize_;
    if (readPos_ >= readBlockSize_) {
        readPos_ = 0;
        if (tailLoaded_) endReached_ = true;
    }
    return true;
}

bool CHalcineVirtualLinkList::FindInBlock(const void* element, const uint8_t* block, size_t bytes) const {
    for (size_t at = 0; at + elementSize_ <= bytes; at += elementSize_)
        if (std::memcmp(block + at, element, elementSize_) == 0) return true;
    return false;
}

bool CHalcineVirtualLinkList::Contains(const void* element) {
    if (FindInBlock(element, writeBlock_.data(), writeFill_)) return true;
    if (fileLength_ == 0 || fd_ < 0) return false;
    size_t whole = kBlockSize - kBlockSize % elementSize_;
    std::vector<uint8_t> buf(whole);
    for (uint64_t at = 0; at < fileLength_; at += whole) {
        size_t got = mm::ReadAllAt(fd_, buf.data(), whole, off_t(at));
        if (FindInBlock(element, buf.data(), got - got % elementSize_)) return true;
        if (got < whole) break;
    }
    return false;
}

}  // namespace pstreader
