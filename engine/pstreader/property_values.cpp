/*
 * Turns the property nodes of one message, attachment or recipient row into typed values, files
 * and display text. A node carries its value either in memory or in a value file, and the code
 * that needs the whole value handles both, while the fixed-size getters look at the in-memory
 * bytes alone. Compressed RTF is unpacked to a file and kept if the result looks like RTF.
 * Property records for the agent are written after store ids are translated through the
 * named-property map, which therefore has to be built first. Missing or wrongly sized values
 * mostly give zero, false or empty text instead of an error.
 */
#include "engine/pstreader/property_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "engine/pstreader/pst_parser.h"
#include "platform/core/fd_io.h"
#include "platform/mapi/file_time.h"

namespace pstreader {

namespace {

// An empty file counts as success with empty output, so callers that need content test for
// emptiness themselves.
bool ReadFileBytes(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The file is created readable by its owner alone, since it holds message content. A failed write
// removes the partial file, and the result of close counts too because it can report a late write
// error.
bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (!mm::WriteAll(fd, data, size)) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    return ::close(fd) == 0;
}

}  // namespace

// The second byte is matched against a fixed set of values. 0x00 is in it because a UTF-16LE value
// stores the marker character as 01 00, so there the zero is the marker's high byte and the length
// character after it is not examined.
bool HasSubjectPrefix(const uint8_t* b, size_t size) {
    if (size <= 1 || b[0] != 0x01) return false;
    switch (b[1]) {
        case 0x00:
        case 0x01:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x10:
        case 0x14:
        case 0x1A: return true;
        default: return false;
    }
}

// A value file takes precedence over the in-memory bytes. True can still come with empty output
// when the node exists but holds nothing.
bool GetRawValue(const PROPERTY_LIST& list, uint16_t id, Bytes& out) {
    out.clear();
    const PROPERTY_NODE* p = list.Find(id);
    if (!p) return false;
    if (!p->valueFile.empty()) return ReadFileBytes(p->valueFile, out);
    out = p->data;
    return true;
}

std::string GetCStringValue(const PROPERTY_LIST& list, uint16_t id, bool strip) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || (p->type != 0x001F && p->type != 0x001E)) return {};
    Bytes bytes;
    if (!GetRawValue(list, id, bytes) || bytes.empty()) return {};
    size_t skip = 0;
    // The prefix is two characters, marker and length: four bytes in UTF-16, two in an 8-bit
    // string. For example, 01 00 05 00 followed by "RE: Hi" in UTF-16 yields "RE: Hi".
    if (strip && HasSubjectPrefix(bytes.data(), bytes.size())) skip = p->type == 0x001F ? 4 : 2;
    // A value made up of the prefix alone has no text left.
    if (skip >= bytes.size()) return {};
    return PropertyText(p->type, bytes.data() + skip, bytes.size() - skip);
}

// Zero stands for missing, for any size other than four bytes and for a stored zero; a caller that
// must tell them apart has to look at the node.
int32_t GetLongValue(const PROPERTY_LIST& list, uint16_t id) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || p->data.size() != 4) return 0;
    return int32_t(mm::Get32(p->data.data()));
}

uint64_t GetFileTimeValue(const PROPERTY_LIST& list, uint16_t id) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p) return 0;
    if (p->data.size() == 8) return mm::Get64(p->data.data());
    // A four-byte value is widened with zero high bits, so it is never negative or sign-extended.
    if (p->data.size() == 4) return mm::Get32(p->data.data());
    return 0;
}

bool GetBoolValue(const PROPERTY_LIST& list, uint16_t id) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || (p->data.size() != 1 && p->data.size() != 4)) return false;
    // The first byte decides for both accepted sizes. The size test above also guarantees that
    // this byte exists.
    return p->data[0] != 0;
}

// The returned path need not be `target`: a value already in a file is handed back where it lies,
// without a copy. A caller that deletes or renames the result would then be touching the node's
// own value file.
std::string WriteValueToFile(const PROPERTY_LIST& list, uint16_t id, const std::string& target, uint64_t& size,
                             bool& isUnicode) {
    size = 0;
    isUnicode = false;
    const PROPERTY_NODE* p = list.Find(id);
    if (!p) return {};
    isUnicode = p->type == 0x001F;
    if (!p->valueFile.empty()) {
        std::ifstream in(p->valueFile, std::ios::binary | std::ios::ate);
        if (!in) return {};
        size = uint64_t(in.tellg());
        return p->valueFile;
    }
    if (p->data.empty()) return {};
    if (!WriteFileBytes(target, p->data.data(), p->data.size())) return {};
    size = p->data.size();
    return target;
}

std::string FileTimeText(uint64_t ticks) {
    // -2208988800 is 1 January 1900, 00:00 UTC, in Unix seconds; a zero or tiny tick count is
    // stopped here.
    if (ticks < mapi::FileTime::FromUnix(-2208988800LL).ticks) return {};  // before 1900
    int64_t secs = mapi::FileTime{ticks}.ToUnix();
    std::time_t t = std::time_t(secs);
    std::tm tm{};
    // The local year is tested again, which drops all of 1900: the first accepted local year is
    // 1901.
    if (!localtime_r(&t, &tm) || tm.tm_year + 1900 <= 1900) return {};
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a %m/%d/%Y %H:%M %p", &tm);
    return std::string(buf, n);
}

std::string GetDateText(const PROPERTY_LIST& list, uint16_t id, bool raw) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || p->data.size() != 8) return {};
    uint64_t ticks = mm::Get64(p->data.data());
    // The text is built even when raw ticks are wanted, so both forms accept exactly the same
    // dates.
    std::string text = FileTimeText(ticks);
    if (text.empty()) return {};
    return raw ? std::to_string(int64_t(ticks)) : text;
}

// ---- compressed RTF

bool DecompressRtfBytes(const uint8_t* data, size_t size, std::string& out) {
    out.clear();
    // Both formats start with a 16-byte header of four little-endian fields; the last one, at
    // offset 12, is not checked here.
    if (!data || size < 16) return false;
    uint32_t compSize = mm::Get32(data);
    uint32_t rawSize = mm::Get32(data + 4);
    uint32_t magic = mm::Get32(data + 8);
    if (magic == 0x414C454D) {  // "MELA": stored
        size_t n = size - 16;
        // The smaller of the declared and the available length wins, so a wrong raw size cannot
        // read past the input.
        if (rawSize < n) n = rawSize;
        out.assign(reinterpret_cast<const char*>(data + 16), n);
        return true;
    }
    if (magic != 0x75465A4C) return false;  // "LZFu"
    // The dictionary starts with this fixed text, which early references in a stream point into.
    // Changing a single character or its length would garble every body that uses it.
    static const char kPrebuf[] =
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
        "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
        "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
    uint8_t dict[4096];
    const size_t preLen = sizeof(kPrebuf) - 1;  // 207
    std::memset(dict, 0, sizeof dict);
    std::memcpy(dict, kPrebuf, preLen);
    // Writing starts right after the preset text, at position 207. The counter keeps growing and
    // is masked with 0xFFF at each use, which makes the 4096 bytes a ring.
    size_t write = preLen;
    // compSize counts the bytes after its own field: the input ends at 4 + compSize.
    size_t end = size;
    // Widened before the addition so that a huge compSize does not wrap around in 32 bits. The
    // actual buffer size remains the upper limit.
    if (size_t(compSize) + 4 < end) end = size_t(compSize) + 4;
    size_t pos = 16;
    // rawSize is a hint for the allocation and does not limit the output. At 64 MB or more nothing
    // is reserved, so a damaged header cannot demand a huge block up front.
    out.reserve(rawSize < (64u << 20) ? rawSize : 0);
    while (pos < end) {
        uint8_t control = data[pos++];
        // Control bits are used from the lowest up, one per item: a set bit means a two-byte
        // reference, a clear bit one literal byte.
        for (int bit = 0; bit < 8 && pos < end; ++bit) {
            if (control & (1u << bit)) {
                // A reference cut off by the end of the input ends decoding, and the text gained
                // so far still counts as success.
                if (pos + 1 >= end) return true;
                // References are big-endian, unlike the header: 12 bits of offset, then 4 bits of
                // length less two. Bytes 0A 53 give offset 0xA5 (165) and length 3 + 2 = 5.
                uint16_t ref = uint16_t(data[pos] << 8 | data[pos + 1]);
                pos += 2;
                size_t offset = ref >> 4;
                size_t length = (ref & 0x0F) + 2;
                // A reference to the current write position marks the end. Directly after the
                // preset text that would be 0C F0, offset 207.
                if (offset == (write & 0xFFF)) return true;  // end of stream
                // Copied byte by byte because source and destination may overlap: with an offset
                // one behind the write position and length 5, the last byte is repeated five
                // times. A block copy would break this.
                for (size_t i = 0; i < length; ++i) {
                    uint8_t c = dict[(offset + i) & 0xFFF];
                    dict[write & 0xFFF] = c;
                    ++write;
                    out.push_back(char(c));
                }
            } else {
                uint8_t c = data[pos++];
                dict[write & 0xFFF] = c;
                ++write;
                out.push_back(char(c));
            }
        }
    }
    return true;
}

bool DecompressRtf(const uint8_t* data, size_t size, const std::string& rtfPath) {
    std::string text;
    if (!DecompressRtfBytes(data, size, text)) return false;
    return WriteFileBytes(rtfPath, text.data(), text.size());
}

bool IsRtfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string head(65536, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    // Decompression accepts damaged streams, so this test on content is what separates a usable
    // body from noise.
    if (head.find("rtf") == std::string::npos) return false;
    size_t open = 0, close = 0;
    for (char c : head) {
        if (c == '{') ++open;
        if (c == '}') ++close;
    }
    // Either brace count is enough, as a file cut at 64 KB may have opened many groups and closed
    // few.
    return open > 5 || close > 5;
}

bool WriteRtfBody(const PROPERTY_LIST& list, uint16_t id, const std::string& rtfPath) {
    const PROPERTY_NODE* p = list.Find(id);
    if (!p || p->type != 0x0102) return false;
    Bytes bytes;
    if (!GetRawValue(list, id, bytes) || bytes.empty()) return false;
    if (!DecompressRtf(bytes.data(), bytes.size(), rtfPath)) return false;
    if (IsRtfFile(rtfPath)) return true;
    ::unlink(rtfPath.c_str());
    return false;
}

// ---- named-property map and the property file

NAMED_PROPERTY_MAP NAMED_PROPERTY_MAP::FromNamedProperties(const std::vector<NamedProperty>& named) {
    // The three vectors run in parallel, and one index describes one entry across all of them;
    // they must grow together. String-named entries have no LID and are skipped.
    NAMED_PROPERTY_MAP map;
    for (const auto& n : named) {
        if (n.isString) continue;
        map.lids.push_back(n.lid);
        map.ids.push_back(n.propertyId);
        map.sets.push_back(n.guid);
    }
    return map;
}

// `name` is left untouched when nothing matches, so callers pass an empty string and read an empty
// result as "not mapped". The LID is cut to its low 16 bits.
uint16_t NAMED_PROPERTY_MAP::FindById(uint16_t storeId, std::string& name) const {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == storeId) {
            name = sets[i];
            return uint16_t(lids[i]);
        }
    return storeId;
}

namespace {

// Both helpers write the low byte first whatever the machine's byte order, which fixes the layout
// of the property file.
void Put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool SavePropertyToFIle(const PROPERTY_LIST& list, const std::string& path, const NAMED_PROPERTY_MAP& map) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    std::string record;
    for (const PROPERTY_NODE& node : list.items) {
        std::string name;
        uint16_t id = map.FindById(node.id, name);
        // Tested after the translation, so the comparison is with the mapped id and not the
        // store's own.
        if (id == 0x0E06) continue;
        // A named property the map cannot name would be applied under a store-local
        // id that means nothing elsewhere: it is left out.
        if (name.empty() && node.id >= 0x8000) continue;
        // Ordinary properties below 0x8000 have no set, so this filler takes the name field.
        if (name.empty()) name = "FAKE";
        Bytes fileBytes;
        const Bytes* value = &node.data;
        // In-memory bytes come first here and the value file is read when there are none; a
        // property with no bytes in either gets no record.
        if (node.data.empty()) {
            if (node.valueFile.empty() || !ReadFileBytes(node.valueFile, fileBytes) || fileBytes.empty()) continue;
            value = &fileBytes;
        }
        record.clear();
        Put16(record, id);
        Put16(record, node.type);
        // With the filler name, property 0x0037 of type 0x001F and a two-byte value becomes 37 00,
        // 1F 00, 04 00, "FAKE", 02 00 00 00 and the value: 16 bytes.
        Put16(record, uint16_t(name.size()));
        record += name;
        Put32(record, uint32_t(value->size()));
        // For mapped id 0x8102 an eight-byte in-memory value is replaced by eight zero bytes. The
        // length field already says 8, so the record layout stays intact.
        if (id == 0x8102 && node.valueFile.empty() && value->size() == 8) record.append(8, '\0');
        else record.append(reinterpret_cast<const char*>(value->data()), value->size());
        // After the first failed write nothing more is written, and the loop merely runs out.
        if (ok) ok = mm::WriteAll(fd, record.data(), record.size());
    }
    // close stands first in the expression so that the descriptor is released even when a write
    // has failed.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// ---- renderings

std::string GetTypeName(uint16_t type) {
    switch (type) {
        case 0x0000: return "Unspecified";
        case 0x0001: return "NULL";
        case 0x0002: return "Integer 16-bit signed";
        case 0x0003: return "Integer 32-bit signed";
        case 0x0004: return "Floating point single precision (32-bit)";
        case 0x0005: return "Floating point double precision (64-bit)";
        case 0x0006: return "Currency (64-bit)";
        case 0x0007: return "Application time (64-bit)";
        case 0x000A: return "Error value (32-bit)";
        case 0x000B: return "Boolean";
        case 0x000D: return "Embedded object";
        case 0x0014: return "Integer 64-bit signed";
        case 0x001E: return "Extended ASCII string";
        case 0x001F: return "UTF-16 Unicode string";
        case 0x0040: return "Windows Filetime (64-bit)";
        case 0x0048: return "GUID (128-bit)";
        case 0x00FB: return "Server identifier";
        case 0x00FD: return "Restriction";
        case 0x00FE: return "Rule actions";
        case 0x0102: return "Binary data";
        case 0x1002: return "Array of Integer 16-bit signed values";
        case 0x1003: return "Array of Integer 32-bit signed values";
        case 0x1004: return "Array of Floating point single precision (32-bit) values";
        case 0x1005: return "Array of Floating point double precision (64-bit) values";
        case 0x1006: return "Array of Currency (64-bit) values";
        case 0x1007: return "Array of Application time (64-bit) values";
        case 0x1014: return "Array of Integer 64-bit signed values";
        case 0x101E: return "Array of Extended ASCII string values";
        case 0x101F: return "Array of UTF-16 Unicode string values";
        case 0x1040: return "Array of Windows Filetime (64-bit) values";
        case 0x1048: return "Array of GUID (128-bit) values";
        case 0x1102: return "Array of Binary data values";
        default: return "Unknown";
    }
}

std::string GetHexDump(const PROPERTY_LIST& list, const PROPERTY_NODE& node) {
    (void)list;
    auto dump = [](const uint8_t* b, size_t n) {
        std::string out;
        char pair[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(pair, sizeof pair, "%.2X ", b[i]);
            out += pair;
            // Each byte takes three characters, and a line break follows every sixteenth.
            if ((i + 1) % 16 == 0) out += "\r\n";
        }
        return out;
    };
    std::string text = dump(node.data.data(), node.data.size());
    if (text.empty() && !node.valueFile.empty()) {
        Bytes bytes;
        // A value from a file is shown up to 1001 bytes, that is 62 full lines and 9 bytes more,
        // while in-memory values are dumped whole.
        if (ReadFileBytes(node.valueFile, bytes)) text = dump(bytes.data(), bytes.size() < 1001 ? bytes.size() : 1001);
    }
    return text;
}

std::string GetValueText(const PROPERTY_LIST& list, const PROPERTY_NODE& node) {
    const Bytes& d = node.data;
    char buf[64];
    switch (node.type) {
        case 0x0001: return "NULL";
        case 0x0002: return d.size() == 2 ? std::to_string(int16_t(mm::Get16(d.data()))) : "0";
        case 0x0003: return std::to_string(d.size() == 4 ? int32_t(mm::Get32(d.data())) : 0);
        case 0x0004: {
            float f = 0;
            if (d.size() == 4) std::memcpy(&f, d.data(), 4);
            std::snprintf(buf, sizeof buf, "%f", double(f));
            return buf;
        }
        case 0x0005: {
            double v = 0;
            if (d.size() == 8) std::memcpy(&v, d.data(), 8);
            std::snprintf(buf, sizeof buf, "%f", v);
            return buf;
        }
        case 0x0006:
        case 0x0014: {
            // Four-byte values are widened without sign. The stored integer is printed unscaled
            // with at least five places, so 42 becomes 00042.
            int64_t v = d.size() == 8 ? int64_t(mm::Get64(d.data())) : d.size() == 4 ? int64_t(mm::Get32(d.data())) : 0;
            std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(v));
            return buf;
        }
        case 0x0040: {
            if (d.size() != 8) return {};
            uint64_t ticks = mm::Get64(d.data());
            int64_t secs = mapi::FileTime{ticks}.ToUnix();
            std::time_t t = std::time_t(secs);
            std::tm tm{};
            if (!localtime_r(&t, &tm)) return {};
            // Local time in the date and time format of the current locale, unlike the fixed
            // pattern of FileTimeText.
            size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
            return std::string(buf, n);
        }
        case 0x0007: {
            if (d.size() != 8) return {};
            double days = 0;
            std::memcpy(&days, d.data(), 8);
            // Application time counts days from 30 December 1899, and 25569 of them lead to 1
            // January 1970. For 25570.5 this gives 1.5 * 86400 = 129600 seconds, noon on 2 January
            // 1970.
            double secs = (days - 25569.0) * 86400.0;
            if (secs < -1e12 || secs > 1e12) return {};
            std::time_t t = std::time_t(secs);
            std::tm tm{};
            // Converted without a time zone shift, so the stored clock time is shown as it is.
            if (!gmtime_r(&t, &tm)) return {};
            size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
            return std::string(buf, n);
        }
        case 0x000B: return (d.size() == 1 || d.size() == 4) && d[0] != 0 ? "TRUE" : "FALSE";
        case 0x001E:
        // Looks the value up by id again, so `list` has to be the one that holds `node`. A subject
        // prefix is kept in this view.
        case 0x001F: return GetCStringValue(list, node.id, false);
        case 0x0000:
        case 0x000A:
        case 0x000D:
        case 0x0048:
        case 0x00FB:
        case 0x00FD:
        case 0x00FE:
        case 0x0102:
        case 0x1002:
        case 0x1003:
        case 0x1004:
        case 0x1005:
        case 0x1006:
        case 0x1007:
        case 0x1014:
        case 0x101E:
        case 0x101F:
        case 0x1040:
        case 0x1048:
        case 0x1102: return GetHexDump(list, node);
        default: return {};
    }
}

// Tests characters, not address structure: an "@" is not required, "/O=ORG/CN=X" passes, a space
// fails, and empty text is accepted.
bool IsAddressText(const std::string& text) {
    static const char kExtra[] = "!$&*-=^`|~#%'+/\\?_{}@.";
    for (char c : text) {
        char l = char(std::tolower(static_cast<unsigned char>(c)));
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) continue;
        // strchr also finds the terminating zero of the list, so a zero byte in the text has to be
        // excluded first.
        if (l != '\0' && std::strchr(kExtra, l)) continue;
        return false;
    }
    return true;
}

}  // namespace pstreader
