// The archive reader against packages written by Python's zipfile and Info-ZIP's zip, each
// entry compared with what unzip extracts, and against damaged and hostile packages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "olm/zip_archive.h"
#include "olm_test_util.h"

using olm::ZipArchive;
using olm::ZipEntry;
using namespace olmtest;

namespace {

std::string ReadEntry(const ZipArchive& zip, const ZipEntry& e, std::string* error)
{
    std::string out;
    if (!zip.ReadEntry(e, [&](const char* d, size_t n) { out.append(d, n); return true; }, error))
        return "<failed>";
    return out;
}

const ZipEntry* ByName(const ZipArchive& zip, const std::string& suffix)
{
    for (const ZipEntry& e : zip.Entries())
        if (e.name.size() >= suffix.size() && e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &e;
    return nullptr;
}

}  // namespace

class ZipVariants : public ::testing::TestWithParam<const char*> {};

// Stored and deflated entries, data descriptors, ZIP64 records and a local header across the
// 64 KB mark: every entry comes out as unzip extracts it.
TEST_P(ZipVariants, EveryEntryMatchesUnzip)
{
    std::string path = Fixture(GetParam());
    ASSERT_FALSE(path.empty());
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(path, &error)) << error;
    EXPECT_TRUE(zip.Problems().empty()) << zip.Problems().front();
    std::string listing = CommandOutput("unzip -Z1 " + ShellQuote(path));
    size_t lines = 0;
    for (char c : listing)
        lines += c == '\n';
    ASSERT_EQ(zip.Entries().size(), lines);
    for (const ZipEntry& e : zip.Entries()) {
        std::string expected = CommandOutput("unzip -p " + ShellQuote(path) + " " + ShellQuote(e.name));
        EXPECT_EQ(ReadEntry(zip, e, &error), expected) << e.name << ": " << error;
        EXPECT_EQ(zip.FindByHeaderOffset(e.headerOffset), &e);
    }
}

INSTANTIATE_TEST_SUITE_P(Packings, ZipVariants,
                         ::testing::Values("standard", "descriptors", "zip64", "boundary"));

// An export interrupted before its central directory was written: every entry is found from
// its local header (sizes in the header, in a data descriptor, or in ZIP64 fields) and reads
// back as unzip extracts it from the whole archive.
TEST(ZipArchive, ArchiveCutAtItsDirectoryListsEveryEntry)
{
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
            std::string expected = CommandOutput("unzip -p " + ShellQuote(whole) + " " + ShellQuote(e.name));
            EXPECT_EQ(ReadEntry(zip, e, &error), expected) << e.name << ": " << error;
            EXPECT_EQ(zip.FindByHeaderOffset(e.headerOffset), &e);
        }
        std::string problems;
        for (const std::string& p : zip.Problems())
            problems += p + "\n";
        EXPECT_NE(problems.find("11 entries were read from their local headers"), std::string::npos) << problems;
    }
}

// The walk stops at the first entry whose data fails its CRC check; the entries before it stay.
TEST(ZipArchive, LocalHeaderScanStopsAtTheFirstDamagedEntry)
{
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("cut-bad-data"), &error)) << error;
    ASSERT_EQ(zip.Entries().size(), 4u);
    EXPECT_NE(zip.Entries().back().name.find("message_00002.xml"), std::string::npos);
    ASSERT_FALSE(zip.Problems().empty());
    const std::string& last = zip.Problems().back();
    EXPECT_NE(last.find("stopped"), std::string::npos) << last;
    EXPECT_NE(last.find("message_00003.xml"), std::string::npos) << last;
    EXPECT_NE(last.find("CRC-32"), std::string::npos) << last;
}

TEST(ZipArchive, TheBoundaryFixtureHasAHeaderAcrossTheBlockEdge)
{
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("boundary"), &error)) << error;
    bool across = false;
    for (const ZipEntry& e : zip.Entries())
        across |= e.headerOffset < 65536 && e.headerOffset + 30 > 65536;
    EXPECT_TRUE(across);
}

TEST(ZipArchive, ExtractToWritesTheExactBytesAndRemovesAFailedFile)
{
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("standard"), &error)) << error;
    const ZipEntry* docx = ByName(zip, "report.docx");
    ASSERT_NE(docx, nullptr);
    EXPECT_EQ(docx->method, 0);  // the nested package is stored
    std::string target = (TestFolder() / "docx").string();
    ASSERT_TRUE(zip.ExtractTo(*docx, target, &error)) << error;
    EXPECT_EQ(ReadFile(target), CommandOutput("unzip -p " + ShellQuote(Fixture("standard")) + " " + ShellQuote(docx->name)));

    ZipArchive bad;
    ASSERT_TRUE(bad.Open(Fixture("bad-crc"), &error)) << error;
    const ZipEntry* e = ByName(bad, "message_00004.xml");
    ASSERT_NE(e, nullptr);
    std::string failed = (TestFolder() / "bad").string();
    EXPECT_FALSE(bad.ExtractTo(*e, failed, &error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(failed));
}

TEST(ZipArchive, UnsafeNamesAreLeftOutAndTheRestIsRead)
{
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(Fixture("hostile-names"), &error)) << error;
    ASSERT_EQ(zip.Entries().size(), 2u);
    for (const ZipEntry& e : zip.Entries())
        EXPECT_TRUE(olm::IsSafeEntryName(e.name, nullptr)) << e.name;
    EXPECT_EQ(zip.Problems().size(), 4u);
}

TEST(ZipArchive, NameRules)
{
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
    for (const Case& c : cases)
        EXPECT_EQ(olm::IsSafeEntryName(c.name, nullptr), c.safe) << c.name;
}

TEST(ZipArchive, DamagedPackages)
{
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
        ASSERT_FALSE(zip.Problems().empty());
        EXPECT_NE(zip.Problems().back().find("stopped"), std::string::npos) << zip.Problems().back();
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
TEST(ZipArchive, ZipBombsAreRefusedInBoundedMemory)
{
    std::string path = Fixture("bomb");
    ASSERT_FALSE(path.empty());
    ZipArchive zip;
    std::string error;
    ASSERT_TRUE(zip.Open(path, &error)) << error;
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    size_t written = 0;
    auto count = [&](const char*, size_t n) { written += n; return true; };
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
