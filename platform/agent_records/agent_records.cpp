/*
 * Turns the agent's requests and replies into fixed-size byte arrays and back, and works out from
 * a commit log which write requests reached a store. Each Encode starts from a zeroed array and
 * puts its fields at fixed offsets, and the matching Decode reads the same offsets, so a layout
 * change has to be made in both. The Decode functions take a bare pointer and check no length; the
 * caller must supply kSize bytes. Commit records also carry a check value, which the log reader
 * uses to find where the usable part of the log ends.
 */
#include "platform/agent_records/agent_records.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/core/guid.h"
#include "platform/core/little_endian.h"
#include "platform/core/temp_base.h"
#include "platform/core/utf16.h"

namespace agentrec {

// The length is counted after conversion, because UTF-8 bytes and UTF-16 units differ. A 520-byte
// field holds 260 units, so 259 units of text pass ((259 + 1) * 2 = 520) and 260 do not. A
// character outside the basic plane takes two units.
bool FitsUtf16Field(const std::string& text, size_t fieldBytes) {
    return (mm::Utf8ToUtf16(text).size() + 1) * 2 <= fieldBytes;
}

// The sizes are in bytes and must stay equal to those in Encode and Decode, or a text could pass
// here and still be cut.
bool AGENT_OPEN_STORE_REQUEST::Fits() const {
    return FitsUtf16Field(targetFolder, 520) && FitsUtf16Field(storeFileName, 520) && FitsUtf16Field(reserved1, 1000) &&
           FitsUtf16Field(reserved2, 1000);
}

std::array<uint8_t, AGENT_OPEN_STORE_REQUEST::kSize> AGENT_OPEN_STORE_REQUEST::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::EncodeUtf16Field(targetFolder, b.data(), 520);
    mm::EncodeUtf16Field(storeFileName, b.data() + 520, 520);
    mm::EncodeUtf16Field(reserved1, b.data() + 1040, 1000);
    mm::EncodeUtf16Field(reserved2, b.data() + 2040, 1000);
    // The byte after the flag is not written and stays zero from the initialisation, so the
    // padding has a fixed value.
    b[3040] = flag;
    return b;
}

AGENT_OPEN_STORE_REQUEST AGENT_OPEN_STORE_REQUEST::Decode(const uint8_t* b) {
    AGENT_OPEN_STORE_REQUEST r;
    r.targetFolder = mm::DecodeUtf16Field(b, 520);
    r.storeFileName = mm::DecodeUtf16Field(b + 520, 520);
    r.reserved1 = mm::DecodeUtf16Field(b + 1040, 1000);
    r.reserved2 = mm::DecodeUtf16Field(b + 2040, 1000);
    r.flag = b[3040];
    return r;
}

bool AGENT_SELECT_FOLDER_REQUEST::Fits() const { return FitsUtf16Field(folderPath, 10000); }

std::array<uint8_t, AGENT_SELECT_FOLDER_REQUEST::kSize> AGENT_SELECT_FOLDER_REQUEST::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::EncodeUtf16Field(folderPath, b.data(), 10000);
    // The cast keeps the bit pattern, so a negative kind comes back unchanged through the int32_t
    // cast in Decode.
    mm::Put32(b.data() + 10000, uint32_t(kind));
    return b;
}

AGENT_SELECT_FOLDER_REQUEST AGENT_SELECT_FOLDER_REQUEST::Decode(const uint8_t* b) {
    AGENT_SELECT_FOLDER_REQUEST r;
    r.folderPath = mm::DecodeUtf16Field(b, 10000);
    r.kind = int32_t(mm::Get32(b + 10000));
    return r;
}

bool AGENT_WRITE_ITEM_REQUEST::Fits() const {
    return FitsUtf16Field(workingFolder, 600) && FitsUtf16Field(target, 600);
}

std::array<uint8_t, AGENT_WRITE_ITEM_REQUEST::kSize> AGENT_WRITE_ITEM_REQUEST::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::EncodeUtf16Field(workingFolder, b.data(), 600);
    mm::EncodeUtf16Field(target, b.data() + 600, 600);
    mm::Put32(b.data() + 1200, uint32_t(saveAsCode));
    return b;
}

AGENT_WRITE_ITEM_REQUEST AGENT_WRITE_ITEM_REQUEST::Decode(const uint8_t* b) {
    AGENT_WRITE_ITEM_REQUEST r;
    r.workingFolder = mm::DecodeUtf16Field(b, 600);
    r.target = mm::DecodeUtf16Field(b + 600, 600);
    r.saveAsCode = int32_t(mm::Get32(b + 1200));
    return r;
}

// The two fields end at byte 1200; the last four bytes of the record stay zero.
std::array<uint8_t, AGENT_STORE_OPENED_REPLY::kSize> AGENT_STORE_OPENED_REPLY::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::EncodeUtf16Field(pstPath, b.data(), 600);
    mm::EncodeUtf16Field(displayName, b.data() + 600, 600);
    return b;
}

AGENT_STORE_OPENED_REPLY AGENT_STORE_OPENED_REPLY::Decode(const uint8_t* b) {
    AGENT_STORE_OPENED_REPLY r;
    r.pstPath = mm::DecodeUtf16Field(b, 600);
    r.displayName = mm::DecodeUtf16Field(b + 600, 600);
    return r;
}

std::array<uint8_t, AGENT_ITEM_NOTE_REPLY::kSize> AGENT_ITEM_NOTE_REPLY::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::EncodeUtf16Field(text, b.data(), kSize);
    return b;
}

AGENT_ITEM_NOTE_REPLY AGENT_ITEM_NOTE_REPLY::Decode(const uint8_t* b) {
    AGENT_ITEM_NOTE_REPLY r;
    r.text = mm::DecodeUtf16Field(b, kSize);
    return r;
}

std::array<uint8_t, AGENT_STORE_SIZE_REPLY::kSize> AGENT_STORE_SIZE_REPLY::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::Put64(b.data(), size);
    return b;
}

AGENT_STORE_SIZE_REPLY AGENT_STORE_SIZE_REPLY::Decode(const uint8_t* b) {
    AGENT_STORE_SIZE_REPLY r;
    r.size = mm::Get64(b);
    return r;
}

bool AgentExchangeFolder(const std::string& title, std::filesystem::path& folder, std::string* error) {
    static const std::string kTag = "<GUID>";
    // The tag counts only at the very start of the title. Without it the text stays empty and goes
    // through the same GUID test as a malformed one.
    std::string guid = title.rfind(kTag, 0) == 0 ? title.substr(kTag.size()) : std::string();
    if (!mm::IsGuidText(guid)) {
        if (error) *error = "the agent's title \"" + title + "\" carries no GUID";
        return false;
    }
    std::filesystem::path base;
    if (!mm::TryPrivateTempBase(base, error)) return false;
    // Title text enters the path only after passing the GUID test. The caller's folder is assigned
    // on success alone; both failure returns leave it as it was.
    folder = base / ("Temp" + guid);
    return true;
}

std::string EncodeItemFileText(const std::string& utf8) { return mm::Utf8ToUtf16le(utf8); }

std::string DecodeItemFileText(const std::string& utf16le) {
    return mm::Utf16leToUtf8(reinterpret_cast<const uint8_t*>(utf16le.data()), utf16le.size());
}

namespace {

// Folds both halves of the request number, the commit count and a constant together. Request 5
// with commit 2 gives 5 ^ 0 ^ 2 = 7, so the check is 0xC0117EC0. Because of the constant, sixteen
// zero bytes do not pass as a record.
uint32_t CommitCheck(uint64_t request, uint32_t commit) {
    return uint32_t(request) ^ uint32_t(request >> 32) ^ commit ^ 0xC0117EC7u;
}

}  // namespace

std::array<uint8_t, AGENT_COMMIT_RECORD::kSize> AGENT_COMMIT_RECORD::Encode() const {
    std::array<uint8_t, kSize> b{};
    mm::Put64(b.data(), request);
    mm::Put32(b.data() + 8, commit);
    mm::Put32(b.data() + 12, CommitCheck(request, commit));
    return b;
}

// The output is filled before the check is compared, so its contents mean nothing when this
// returns false.
bool AGENT_COMMIT_RECORD::Decode(const uint8_t* bytes, AGENT_COMMIT_RECORD& out) {
    out.request = mm::Get64(bytes);
    out.commit = mm::Get32(bytes + 8);
    return mm::Get32(bytes + 12) == CommitCheck(out.request, out.commit);
}

// Take the request and commit pairs (1,1), (2,2), (3,2), (4,3) and a store at commit 2. Request 3
// replaces request 2, request 4 lies beyond the store's count, and the result is 1, 3.
std::vector<uint64_t> StoredWriteRequests(const std::string& commitFile, uint32_t storeCommits) {
    // commit count -> the request whose item it holds (the last record for it)
    std::map<uint32_t, uint64_t> byCommit;
    const auto* p = reinterpret_cast<const uint8_t*>(commitFile.data());
    // A tail shorter than a record is ignored: 40 bytes give records at 0 and 16, and the last 8
    // are dropped.
    for (size_t at = 0; at + AGENT_COMMIT_RECORD::kSize <= commitFile.size(); at += AGENT_COMMIT_RECORD::kSize) {
        AGENT_COMMIT_RECORD r;
        // Reading ends at the first bad record; what follows it is not used, even if it would
        // decode.
        if (!AGENT_COMMIT_RECORD::Decode(p + at, r)) break;
        byCommit[r.commit] = r.request;
    }
    std::vector<uint64_t> stored;
    // A record is appended before its item is stored, so its presence alone proves nothing. Only a
    // commit count the store has reached counts.
    for (const auto& [commit, request] : byCommit)
        if (commit <= storeCommits) stored.push_back(request);
    // The map yields requests by commit count, so they are sorted to give the promised order by
    // request number.
    std::sort(stored.begin(), stored.end());
    return stored;
}

}  // namespace agentrec
