// Opening a store and reading its header.
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/pstreader/pst_parser.h"
#include "engine/pstreader/store_scan.h"

namespace pstreader {

CHalcinePstParser::CHalcinePstParser() = default;
CHalcinePstParser::~CHalcinePstParser() = default;

size_t NodeData::TotalSize() const {
    size_t n = 0;
    for (const auto& b : blocks) n += b.size();
    return n;
}

Bytes NodeData::Joined() const {
    Bytes out;
    out.reserve(TotalSize());
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

bool CHalcinePstParser::OpenSourceStore(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Another program writing the store holds it exclusively; so do we while reading.
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        sourcePath_ = path;
        file_.Close();
        lastError_ = "Unable to open sorce file";
        return false;
    }
    return OpenSourceDescriptor(fd, path);
}

bool CHalcinePstParser::OpenSourceDescriptor(int fd, const std::string& path) {
    sourcePath_ = path;
    file_.Attach(fd);
    int64_t len = file_.GetLength();
    fileSize_ = len > 0 ? uint64_t(len) : 0;
    uint8_t h[4096];
    std::memset(h, 0, sizeof h);
    file_.ReadAt(0, h, sizeof h);
    wVer_ = ReadU16(h + 10);
    Variant v = Variant::Ansi;
    if (wVer_ == 21 || wVer_ == 23) v = Variant::Unicode;
    else if (wVer_ >= 35) v = Variant::Unicode4k;
    // Only a PST or OST store is read: the header starts with "!BDN" and its checksums
    // match (the partial one over 471 bytes from offset 8; a Unicode header also has the
    // full one over 516 bytes at offset 524). Anything else is refused, not read as an
    // empty store.
    const uint64_t headerSize = v == Variant::Ansi ? 512 : 564;
    std::string refusal;
    if (fileSize_ < headerSize || std::memcmp(h, "!BDN", 4) != 0)
        refusal = "not a PST or OST store (no \"!BDN\" header)";
    else if (PstCrc32(0, h + 8, 471) != ReadU32(h + 4) ||
             (v != Variant::Ansi && PstCrc32(0, h + 8, 516) != ReadU32(h + 524)))
        refusal = "not a PST or OST store (the header checksum does not match)";
    if (!refusal.empty()) {
        file_.Close();
        lastError_ = refusal;
        return false;
    }
    SetVariant(v);
    // The root's end of file: offset 168 (ANSI, 4 bytes) or 184 (Unicode, 8 bytes).
    fileEof_ = v == Variant::Ansi ? ReadU32(h + 168) : ReadU64(h + 184);
    if (v == Variant::Ansi) {
        headerCrypt_ = h[461];
        nbtRoot_ = ReadU32(h + 188);
        bbtRoot_ = ReadU32(h + 196);
    } else {
        headerCrypt_ = h[513];
        nbtRoot_ = ReadU64(h + 224);
        bbtRoot_ = ReadU64(h + 240);
    }
    SetCryptMethod(headerCrypt_);
    scan.SetSource(&file_, variant_);
    return true;
}

std::string CHalcinePstParser::CutShortText() const {
    return "the store is cut short (" + std::to_string(fileSize_) + " of " + std::to_string(fileEof_) + " bytes)";
}

void CHalcinePstParser::SetVariant(Variant v) {
    variant_ = v;
    scan.SetVariant(v);
}

void CHalcinePstParser::SetCryptMethod(int fallback) {
    const uint64_t* v = votes_;
    if (v[0] > v[1] && v[0] > v[2]) cryptMethod_ = 0;
    else if (v[1] > v[0] && v[1] > v[2]) cryptMethod_ = 1;
    else if (v[2] > v[0] && v[2] > v[1]) cryptMethod_ = 2;
    else cryptMethod_ = fallback;
}

void CHalcinePstParser::SetStop(StopPoll stop) {
    stop_ = stop;
    scan.SetStop(std::move(stop));
}

void CHalcinePstParser::SetProgress(IStoreProgress* progress) {
    progress_ = progress;
    scan.SetProgress(progress);
}

bool CHalcinePstParser::StopRequested() { return stop_ && stop_(); }

void CHalcinePstParser::Status(const std::string& t) {
    if (progress_) progress_->SetStatusText(t);
}
void CHalcinePstParser::Step(const std::string& t) {
    if (progress_) progress_->SetStepText(t);
}
void CHalcinePstParser::Detail(const std::string& t) {
    if (progress_) progress_->SetDetailText(t);
}
void CHalcinePstParser::Progress(int pct) {
    if (progress_) progress_->SetProgress(pct);
}

}  // namespace pstreader
