// The archive reader against packages written by Python's zipfile and Info-ZIP's zip, each
// entry compared with what unzip extracts, and against damaged and hostile packages.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "olm/zip_archive.h"
#include "platform/core/little_endian.h"
#include "olm_test_util.h"
#include "tests/common/heap_in_use.h"

using olm::ZipArchive;
using olm::ZipEntry;
using namespace olmtest;

namespace {

std::string ReadEntry(const ZipArchive& zip, const ZipEntry& e, std::string* error) {
    std::string out;
    if (!zip.ReadEntry(
            e,
            [&](const char* d, size_t n) {
                out.append(d, n);
                return true;
            },
            error))
        return "<failed>";
    return out;
}

const ZipEntry* ByName(const ZipArchive& zip, const std::string& suffix) {
    for (const ZipEntry& e : zip.Entries())
        if (e.name.size() >= suffix.size() && e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &e;
    return nullptr;
}

}  // namespace

class ZipVariants : public ::testing::TestWithParam<const char*> {};

// Stored and deflated entries, data descriptors, ZIP64 records and a local header across the
// 64 KB mark: every entry comes out as unzip extracts it.
TEST_P(ZipVariants, EveryEntryMatchesUnzip) {
    std::string path = Fixture(GetParam());
    ASSERT_FALSE(path.empty());
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(path, &error)) << error;
    EXPECT_TRUE(zip.Problems().empty()) << zip.Problems().front();
    std::string listing = CommandOutput("unzip -Z1 " + ShellQuote(path));
    size_t lines = 0;
    for (char c : listing) lines += c == '\n';
    ASSERT_EQ(zip.Entries().size(), lines);
    for (const ZipEntry& e : zip.Entries()) {
        std::string expected = CommandOutput("unzip -p " + ShellQuote(path) + " " + ShellQuote(std::string(e.name)));
        EXPECT_EQ(ReadEntry(zip, e, &error), expected) << e.name << ": " << error;
        EXPECT_EQ(zip.FindByHeaderOffset(e.headerOffset), &e);
    }
}

INSTANTIATE_TEST_SUITE_P(Packings, ZipVariants, ::testing::Values("standard", "descriptors", "zip64", "boundary"));

// An export interrupted before its central directory was written: every entry is found from
// its local header (sizes in the header, in a data descriptor, or in ZIP64 fields) and reads
// back as unzip extracts it from the whole archive.
TEST(ZipArchive, ArchiveCutAtItsDirectoryListsEveryEntry) {
    for (const char* base : {"standard", "descriptors", "zip64"}) {
        SCOPED_TRACE(base);
        std::string whole = Fixture(base), cut = Fixture(std::string("cut-") + base);
        ASSERT_FALSE(whole.empty());
        ASSERT_FALSE(cut.empty());
        ZipArchive zip;
        std::string error;
        ASSERT_TRUE(zip.Open(cut, &error)) << error;
        std::string listing = CommandOutput("unzip -Z1 " + ShellQuote(whole));
        std::vector<std::string> names;
        for (size_t a = 0, b; (b = listing.find('\n', a)) != std::string::npos; a = b + 1)
            names.push_back(listing.substr(a, b - a));
        ASSERT_EQ(names.size(), 11u);
        ASSERT_EQ(zip.Entries().size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const ZipEntry& e = zip.Entries()[i];
            EXPECT_EQ(e.name, names[i]);
            std::string expected = CommandOutput("unzip -p " + ShellQuote(whole) + " " +
                                                 ShellQuote(std::string(e.name)));
            EXPECT_EQ(ReadEntry(zip, e, &error), expected) << e.name << ": " << error;
            EXPECT_EQ(zip.FindByHeaderOffset(e.headerOffset), &e);
        }
        std::string problems;
        for (const std::string& p : zip.Problems()) problems += p + "\n";
        EXPECT_NE(problems.find("11 entries were read from their local headers"), std::string::npos) << problems;
    }
}

// One byte of a stored entry's data changed: that entry is passed over for its CRC, the walk
// goes on past it and every other entry is read.
TEST(ZipArchive, LocalHeaderScanPassesOverADamagedEntryAndGoesOn) {
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("cut-bad-data"), &error)) << error;
    EXPECT_EQ(zip.Entries().size(), 10u);
    EXPECT_EQ(ByName(zip, "message_00003.xml"), nullptr);
    ASSERT_EQ(zip.PassedOver().size(), 1u);
    const olm::ZipPassedOver& p = zip.PassedOver()[0];
    EXPECT_NE(p.name.find("message_00003.xml"), std::string::npos) << p.name;
    EXPECT_NE(p.reason.find("CRC-32"), std::string::npos) << p.reason;
    const ZipEntry* next = ByName(zip, "message_00004.xml");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(p.end, next->headerOffset);
}

namespace {

std::string Bytes(const std::string& path) { return ReadFile(path); }

struct Expected {
    const char* name;   // suffix of the entry's name; "" for bytes no header names
    const char* begin;  // "0", "prefix", "end" or "hdr:SUFFIX" (the header of that entry, moved by the prefix)
    const char* end;
};

struct Damage {
    const char* label;
    size_t prefix;                  // bytes put in front of the archive
    bool keepDirectory;             // otherwise the archive ends where its central directory began
    bool breakFirstHeader;          // the first local header's 30 fixed bytes zeroed
    const char* flipIn;             // one byte flipped in the middle of this entry's data
    const char* cutIn;              // the file ends in the middle of this entry's data
    std::vector<const char*> lost;  // entries not listed
    std::vector<Expected> passed;   // PassedOver(), in order
};

}  // namespace

// Damage an archive without a usable central directory meets: bytes in front, a destroyed first
// header, a flipped byte in one entry's data, a cut in the middle, and all four at once. Every
// intact entry is listed at its moved offset and reads back as unzip extracts it from the
// undamaged archive; the lost entries and bytes are named with their ranges.
TEST(ZipArchive, ResynchronisingWalkListsEveryIntactEntry) {
    const std::vector<Damage> table = {
        {"4000 bytes in front, directory kept", 4000, true, false, nullptr, nullptr, {}, {{"", "0", "prefix"}}},
        {"4000 bytes in front", 4000, false, false, nullptr, nullptr, {}, {{"", "0", "prefix"}}},
        {"damaged first header", 0, false, true, nullptr, nullptr, {"message_00001.xml"}, {{"", "0", "hdr:notes.txt"}}},
        {"one flipped byte in message 3",
         0,
         false,
         false,
         "message_00003.xml",
         nullptr,
         {"message_00003.xml"},
         {{"message_00003.xml", "hdr:message_00003.xml", "hdr:message_00004.xml"}}},
        {"one flipped byte in message 2",
         0,
         false,
         false,
         "message_00002.xml",
         nullptr,
         {"message_00002.xml"},
         {{"message_00002.xml", "hdr:message_00002.xml", "hdr:message_00003.xml"}}},
        {"cut in the middle",
         0,
         false,
         false,
         nullptr,
         "message_00004.xml",
         {"message_00004.xml", "message_00005.xml", "contacts.xml", "calendar.xml", "tasks.xml", "notes.xml"},
         {{"message_00004.xml", "hdr:message_00004.xml", "end"}}},
        {"all four",
         4000,
         false,
         true,
         "message_00003.xml",
         "message_00004.xml",
         {"message_00001.xml", "message_00003.xml", "message_00004.xml", "message_00005.xml", "contacts.xml",
          "calendar.xml", "tasks.xml", "notes.xml"},
         {{"", "0", "hdr:notes.txt"},
          {"message_00003.xml", "hdr:message_00003.xml", "hdr:message_00004.xml"},
          {"message_00004.xml", "hdr:message_00004.xml", "end"}}},
    };
    auto endsWith = [](const std::string& s, const std::string& suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    for (const char* base : {"standard", "descriptors"}) {
        const std::string whole = Fixture(base);
        ASSERT_FALSE(whole.empty());
        ZipArchive intact;
        std::string error;
        ASSERT_TRUE(intact.Open(whole, &error)) << error;
        ASSERT_EQ(intact.Entries().size(), 11u);
        std::map<std::string, std::string> unzipped;
        for (const ZipEntry& e : intact.Entries())
            unzipped[std::string(e.name)] = CommandOutput("unzip -p " + ShellQuote(whole) + " " +
                                                          ShellQuote(std::string(e.name)));
        const std::string original = Bytes(whole);
        const size_t directory = mm::Get32(original.data() + original.rfind(std::string("PK\x05\x06", 4)) + 16);
        auto entry = [&](const std::string& suffix) -> const ZipEntry& {
            const ZipEntry* e = ByName(intact, suffix);
            EXPECT_NE(e, nullptr) << suffix;
            return e ? *e : intact.Entries().front();
        };

        for (const Damage& d : table) {
            SCOPED_TRACE(std::string(base) + ": " + d.label);
            std::string data = d.keepDirectory ? original : original.substr(0, directory);
            if (d.breakFirstHeader) std::fill_n(data.begin() + long(intact.Entries().front().headerOffset), 30, '\0');
            if (d.flipIn) {
                const ZipEntry& e = entry(d.flipIn);
                data[e.dataOffset + e.compressedSize / 2] ^= 0x20;
            }
            if (d.cutIn) {
                const ZipEntry& e = entry(d.cutIn);
                data.resize(e.dataOffset + e.compressedSize / 2);
            }
            std::string prefix;
            for (uint32_t x = 12345; prefix.size() < d.prefix;) {
                x = x * 1103515245u + 12345u;
                prefix += char(x >> 16);
            }
            data = prefix + data;
            const std::string path = (TestFolder() / (std::string(base) + "-damaged.zip")).string();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << data;

            ZipArchive zip;
            ASSERT_TRUE(zip.Open(path, &error)) << error;
            std::vector<std::string> expectedNames;
            for (const ZipEntry& e : intact.Entries()) {
                bool lost = false;
                for (const char* l : d.lost) lost |= endsWith(std::string(e.name), l);
                if (!lost) expectedNames.emplace_back(e.name);
            }
            std::vector<std::string> names;
            for (const ZipEntry& e : zip.Entries()) {
                names.emplace_back(e.name);
                EXPECT_EQ(e.headerOffset, d.prefix + entry(std::string(e.name)).headerOffset) << e.name;
                EXPECT_EQ(zip.FindByHeaderOffset(e.headerOffset), &e);
                EXPECT_EQ(ReadEntry(zip, e, &error), unzipped[std::string(e.name)]) << e.name << ": " << error;
            }
            EXPECT_EQ(names, expectedNames);

            auto offset = [&](const std::string& where) -> uint64_t {
                if (where == "0") return 0;
                if (where == "prefix") return d.prefix;
                if (where == "end") return data.size();
                return d.prefix + entry(where.substr(4)).headerOffset;
            };
            std::string figures;
            for (const olm::ZipPassedOver& p : zip.PassedOver())
                figures += " [" + std::to_string(p.begin) + ", " + std::to_string(p.end) + ") \"" + p.name + "\" " +
                           p.reason + ";";
            ASSERT_EQ(zip.PassedOver().size(), d.passed.size()) << figures;
            for (size_t i = 0; i < d.passed.size(); ++i) {
                const olm::ZipPassedOver& p = zip.PassedOver()[i];
                EXPECT_TRUE(endsWith(p.name, d.passed[i].name)) << p.name;
                EXPECT_EQ(*d.passed[i].name == 0, p.name.empty()) << p.name;
                EXPECT_EQ(p.begin, offset(d.passed[i].begin)) << figures;
                EXPECT_EQ(p.end, offset(d.passed[i].end)) << figures;
                EXPECT_FALSE(p.reason.empty());
            }
            std::printf("%s, %s: %zu bytes, %zu of 11 entries listed; passed over:%s\n", base, d.label, data.size(),
                        zip.Entries().size(), figures.c_str());
        }
    }
}

// The list of entries costs each name once, end to end, and a few dozen bytes beside it, whether
// it comes from the directory or from a walk of the local headers, so an archive of hundreds of
// thousands of mails is listed in bounded memory; every entry is still found by its offset.
TEST(ZipArchive, TheEntryListKeepsEachNameOnceAndLittleBesideIt) {
    if (!mm::test::kHeapCountsWork) GTEST_SKIP() << "no heap counts under the address sanitizer";
    constexpr size_t kMails = 4000;
    const std::string whole = Fixture("many Listed " + std::to_string(kMails));
    ASSERT_FALSE(whole.empty());
    const std::string bytes = Bytes(whole);
    const std::string cut = (TestFolder() / "many-cut.zip").string();
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        << bytes.substr(0, mm::Get32(bytes.data() + bytes.rfind(std::string("PK\x05\x06", 4)) + 16));
    for (const std::string& path : {whole, cut}) {
        SCOPED_TRACE(path);
        const size_t before = mallinfo2().uordblks;
        auto zip = std::make_unique<ZipArchive>();
        std::string error;
        ASSERT_TRUE(zip->Open(path, &error)) << error;
        const size_t kept = mallinfo2().uordblks - before - sizeof(ZipArchive);
        ASSERT_EQ(zip->Entries().size(), kMails);
        size_t names = 0;
        for (const ZipEntry& e : zip->Entries()) {
            names += e.name.size();
            ASSERT_EQ(zip->FindByHeaderOffset(e.headerOffset), &e) << e.name;
        }
        EXPECT_LT(kept, names + 64 * kMails + (64 << 10))
            << kept << " bytes kept for " << kMails << " entries with " << names << " bytes of names";
        EXPECT_EQ(zip->Problems().empty(), path == whole);
    }
}

TEST(ZipArchive, TheBoundaryFixtureHasAHeaderAcrossTheBlockEdge) {
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("boundary"), &error)) << error;
    bool across = false;
    for (const ZipEntry& e : zip.Entries()) across |= e.headerOffset < 65536 && e.headerOffset + 30 > 65536;
    EXPECT_TRUE(across);
}

TEST(ZipArchive, ExtractToWritesTheExactBytesAndRemovesAFailedFile) {
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("standard"), &error)) << error;
    const ZipEntry* docx = ByName(zip, "report.docx");
    ASSERT_NE(docx, nullptr);
    EXPECT_EQ(docx->method, 0);  // the nested package is stored
    std::string target = (TestFolder() / "docx").string();
    ASSERT_TRUE(zip.ExtractTo(*docx, target, &error)) << error;
    EXPECT_EQ(ReadFile(target),
              CommandOutput("unzip -p " + ShellQuote(Fixture("standard")) + " " + ShellQuote(std::string(docx->name))));

    ZipArchive bad;
    ASSERT_TRUE(bad.Open(Fixture("bad-crc"), &error)) << error;
    const ZipEntry* e = ByName(bad, "message_00004.xml");
    ASSERT_NE(e, nullptr);
    std::string failed = (TestFolder() / "bad").string();
    EXPECT_FALSE(bad.ExtractTo(*e, failed, &error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(failed));
}

TEST(ZipArchive, UnsafeNamesAreLeftOutAndTheRestIsRead) {
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("hostile-names"), &error)) << error;
    ASSERT_EQ(zip.Entries().size(), 2u);
    for (const ZipEntry& e : zip.Entries()) EXPECT_TRUE(olm::IsSafeEntryName(e.name, nullptr)) << e.name;
    EXPECT_EQ(zip.Problems().size(), 4u);
}

TEST(ZipArchive, NameRules) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"Accounts/a/com.microsoft.__Messages/Inbox/message_1.xml", true},
        {"a/b/", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\server\\share", false},
        {"C:/x.xml", false},
        {"a//b.xml", false},
        {"a/./b.xml", false},
        {"a/../../b.xml", false},
        {"..", false},
        {"a\\..\\b", false},
        {"a/b\n.xml", false},
        {"a/\xff.xml", false},
    };
    for (const Case& c : cases) EXPECT_EQ(olm::IsSafeEntryName(c.name, nullptr), c.safe) << c.name;
}

TEST(ZipArchive, DamagedPackages) {
    std::string error;
    {
        // Cut in half: no directory at all; the entries wholly in the first half are read
        // from their local headers, the walk ends at the one that is cut off.
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(Fixture("truncated"), &error)) << error;
        ASSERT_FALSE(zip.Entries().empty());
        EXPECT_LT(zip.Entries().size(), 11u);
        for (const ZipEntry& e : zip.Entries())
            EXPECT_NE(ReadEntry(zip, e, &error), "<failed>") << e.name << ": " << error;
        ASSERT_FALSE(zip.PassedOver().empty());
        EXPECT_EQ(zip.PassedOver().back().end, zip.FileSize());
    }
    {
        ZipArchive zip;  // an entry pointed at the first entry's header
        ASSERT_TRUE(zip.Open(Fixture("overlap"), &error)) << error;
        EXPECT_EQ(zip.Entries().size(), 10u);
        ASSERT_EQ(zip.Problems().size(), 1u);
        EXPECT_NE(zip.Problems()[0].find("overlaps"), std::string::npos);
    }
    {
        ZipArchive zip;  // a directory record whose size is half the real one
        ASSERT_TRUE(zip.Open(Fixture("lying-size"), &error)) << error;
        const ZipEntry* e = ByName(zip, "message_00002.xml");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ReadEntry(zip, *e, &error), "<failed>");
        EXPECT_NE(error.find("beyond its recorded size"), std::string::npos) << error;
        const ZipEntry* good = ByName(zip, "message_00001.xml");
        ASSERT_NE(good, nullptr);
        EXPECT_NE(ReadEntry(zip, *good, &error), "<failed>") << error;
    }
    {
        ZipArchive zip;
        std::string path = (TestFolder() / "not-a-zip").string();
        std::ofstream(path) << std::string(100, 'x');
        EXPECT_FALSE(zip.Open(path, &error));
        EXPECT_NE(error.find("not a zip archive"), std::string::npos) << error;
        EXPECT_FALSE(zip.Open((TestFolder() / "missing").string(), &error));
        EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    }
}

// An honest 1 GiB entry is refused by its expansion; one whose record says 1000 bytes stops
// at the 1000th byte. Neither costs more than a few blocks of memory.
TEST(ZipArchive, ZipBombsAreRefusedInBoundedMemory) {
    std::string path = Fixture("bomb");
    ASSERT_FALSE(path.empty());
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(path, &error)) << error;
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    size_t written = 0;
    auto count = [&](const char*, size_t n) {
        written += n;
        return true;
    };
    const ZipEntry* honest = ByName(zip, "message_00009.xml");
    ASSERT_NE(honest, nullptr);
    EXPECT_EQ(honest->uncompressedSize, 1ull << 30);
    EXPECT_FALSE(zip.ReadEntry(*honest, count, &error));
    EXPECT_NE(error.find("zip bomb"), std::string::npos) << error;
    EXPECT_EQ(written, 0u);
    const ZipEntry* lying = ByName(zip, "message_00008.xml");
    ASSERT_NE(lying, nullptr);
    EXPECT_FALSE(zip.ReadEntry(*lying, count, &error));
    EXPECT_NE(error.find("beyond its recorded size"), std::string::npos) << error;
    EXPECT_LE(written, 1000u);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);  // kilobytes
    const ZipEntry* small = ByName(zip, "message_00002.xml");
    ASSERT_NE(small, nullptr);
    EXPECT_NE(ReadEntry(zip, *small, &error), "<failed>") << error;
}
