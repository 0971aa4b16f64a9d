// Opening a store and reading its header.
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/pstreader/pst_parser.h"
#include "engine/pstreader/store_scan.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/header.h"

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
        lastError_ = pst::Error::Io("Unable to open sorce file");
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
    namespace hdr = pst::ndb::hdr;
    wVer_ = mm::Get16(h + hdr::wVer);
    Variant v = pst::ndb::FormatOfVersion(wVer_);
    // Only a PST or OST store is read: the header starts with "!BDN" and its checksums
    // match (dwCRCPartial; a Unicode header also has dwCRCFull). Anything else is
    // refused, not read as an empty store.
    const bool ansi = v == Variant::Ansi;
    const uint64_t headerSize = ansi ? hdr::cbAnsi : hdr::cbUnicode;
    std::string refusal;
    if (fileSize_ < headerSize || std::memcmp(h + hdr::dwMagic, hdr::kMagic, 4) != 0)
        refusal = "not a PST or OST store (no \"!BDN\" header)";
    else if (pst::ndb::ComputeCrc(h + hdr::wMagicClient, hdr::cbCRCPartial) != mm::Get32(h + hdr::dwCRCPartial) ||
             (!ansi && pst::ndb::ComputeCrc(h + hdr::wMagicClient, hdr::cbCRCFull) != mm::Get32(h + hdr::dwCRCFull)))
        refusal = "not a PST or OST store (the header checksum does not match)";
    if (!refusal.empty()) {
        file_.Close();
        lastError_ = pst::Error::Damaged(refusal);
        return false;
    }
    SetVariant(v);
    // ROOT.ibFileEof and the ib of ROOT.BREFNBT and ROOT.BREFBBT.
    const uint8_t* root = h + (ansi ? hdr::rootAnsi : hdr::root);
    const pst::ndb::RootLayout& r = ansi ? pst::ndb::kRootAnsi : pst::ndb::kRootUnicode;
    const size_t cbBid = LayoutOf(v).cbBid;
    fileEof_ = ReadBid(root + r.ibFileEof, v);
    nbtRoot_ = ReadBid(root + r.BREFNBT + cbBid, v);
    bbtRoot_ = ReadBid(root + r.BREFBBT + cbBid, v);
    headerCrypt_ = h[ansi ? hdr::bCryptMethodAnsi : hdr::bCryptMethod];
    SetCryptMethod(headerCrypt_);
    scan.SetSource(&file_, variant_);
    ResetView();
    return true;
}

std::string CHalcinePstParser::CutShortText() const { return view_.CutShortText(); }

void CHalcinePstParser::SetVariant(Variant v) {
    variant_ = v;
    scan.SetVariant(v);
    view_.SetFormat(v);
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
