// Compound file writer and reader: streams on both sides of the mini stream
// cutoff, files large enough to need extra FAT index sectors, name rules, and
// damaged files that must give an error instead of a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/cfb/cfb.h"
#include "platform/cfb/cfb_format.h"
#include "platform/core/little_endian.h"
#include "tests/msg/samples.h"

using namespace msgtest;
using mm::Get32;
using mm::Put32;

namespace {

std::string AsString(const mapi::Binary& b) { return std::string(b.begin(), b.end()); }

std::string WriteToMemory(cfb::Writer& w, std::string* error = nullptr) {
    std::string out;
    std::string err;
    bool ok = w.Write(
        [&](const void* p, size_t n) {
            out.append(static_cast<const char*>(p), n);
            return true;
        },
        &err);
    if (error) *error = err;
    return ok ? out : std::string();
}

// Opens `image` and reads every stream of every storage; returns false at the
// first error. Used on damaged images: what matters is that it returns.
bool ReadEverything(const std::string& image, std::string* error) {
    auto r = cfb::Reader::OpenMemory(image, error);
    if (!r) return false;
    std::vector<uint32_t> todo = {0};
    while (!todo.empty()) {
        uint32_t s = todo.back();
        todo.pop_back();
        for (uint32_t c : r->Children(s)) {
            if (r->Get(c).type == cfb::EntryType::Storage) {
                todo.push_back(c);
            } else {
                std::string data;
                if (!r->ReadStream(c, &data, error)) return false;
            }
        }
    }
    return true;
}

// A small file with a regular stream, mini streams and a nested storage.
std::string SampleImage() {
    cfb::Writer w;
    auto s = w.AddStorage(cfb::Writer::kRoot, "inner");
    w.AddStream(cfb::Writer::kRoot, "big", AsString(Pattern(9000, 1)));
    w.AddStream(cfb::Writer::kRoot, "small", "hello");
    w.AddStream(s, "deep", AsString(Pattern(300, 2)));
    return WriteToMemory(w);
}

uint32_t HeaderField(const std::string& img, size_t off) { return Get32(reinterpret_cast<const uint8_t*>(&img[off])); }
void SetHeaderField(std::string& img, size_t off, uint32_t v) { Put32(reinterpret_cast<uint8_t*>(&img[off]), v); }
size_t SectorOffset(uint32_t sect) { return (size_t(sect) + 1) * 512; }
// Offset of the FAT entry for `sect` (the sample's FAT fits in one sector).
size_t FatEntryOffset(const std::string& img, uint32_t sect) { return SectorOffset(HeaderField(img, 76)) + 4 * sect; }

}  // namespace

TEST(CompoundFile, StreamsOfEverySizeReadBackExactly) {
    // Sizes around the mini sector, the mini stream cutoff and the sector size.
    const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 200000};
    cfb::Writer w;
    auto sub = w.AddStorage(cfb::Writer::kRoot, "Sub");
    auto subsub = w.AddStorage(sub, "SubSub");
    std::vector<std::pair<std::string, cfb::Writer::NodeId>> where;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto parent = i % 3 == 0 ? cfb::Writer::kRoot : i % 3 == 1 ? sub : subsub;
        std::string name = "s" + std::to_string(sizes[i]);
        w.AddStream(parent, name, AsString(Pattern(sizes[i], uint32_t(i))));
    }
    std::string err;
    std::string image = WriteToMemory(w, &err);
    ASSERT_FALSE(image.empty()) << err;
    ASSERT_EQ(image.size() % 512, 0u);

    auto r = cfb::Reader::OpenMemory(image, &err);
    ASSERT_TRUE(r) << err;
    auto rsub = r->Find(0, "sub");  // names match regardless of case
    ASSERT_TRUE(rsub);
    auto rsubsub = r->Find(*rsub, "SUBSUB");
    ASSERT_TRUE(rsubsub);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        uint32_t parent = i % 3 == 0 ? 0 : i % 3 == 1 ? *rsub : *rsubsub;
        auto id = r->Find(parent, "s" + std::to_string(sizes[i]));
        ASSERT_TRUE(id) << sizes[i];
        EXPECT_EQ(r->Get(*id).size, sizes[i]);
        std::string data;
        ASSERT_TRUE(r->ReadStream(*id, &data, &err)) << err;
        EXPECT_EQ(data, AsString(Pattern(sizes[i], uint32_t(i)))) << "size " << sizes[i];
    }
}

TEST(CompoundFile, ChildrenComeInDirectoryOrder) {
    cfb::Writer w;
    for (const char* n : {"bb", "a", "AB", "c", "aaa", "Z"}) w.AddStream(cfb::Writer::kRoot, n, "x");
    std::string err;
    auto r = cfb::Reader::OpenMemory(WriteToMemory(w), &err);
    ASSERT_TRUE(r) << err;
    std::vector<std::string> names;
    for (uint32_t c : r->Children(0)) names.push_back(r->Get(c).name);
    // Shorter names first, then upper-cased comparison.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "Z", "AB", "bb", "aaa"}));
}

TEST(CompoundFile, LargeFileWithExtraFatIndexSectors) {
    // 12 MB needs more FAT sectors than the header's 109 index slots hold.
    TempDir dir;
    mapi::Binary big = Pattern(12 << 20, 5);
    cfb::Writer w;
    w.AddStreamView(cfb::Writer::kRoot, "big", big.data(), big.size());
    w.AddStream(cfb::Writer::kRoot, "tiny", "t");
    std::string err;
    std::string path = dir.File("big.cfb");
    ASSERT_TRUE(w.WriteFile(path, &err)) << err;
    std::string image = ReadFile(path);
    EXPECT_GT(HeaderField(image, 44), 109u);  // FAT sectors
    EXPECT_GE(HeaderField(image, 72), 1u);    // DIFAT sectors
    auto r = cfb::Reader::OpenFile(path, &err);
    ASSERT_TRUE(r) << err;
    mapi::Binary back;
    ASSERT_TRUE(r->ReadStream(*r->Find(0, "big"), &back, &err)) << err;
    EXPECT_TRUE(back == big);
}

TEST(CompoundFile, BadNamesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
    } cases[] = {
        {"longer than 31", {std::string(32, 'x')}},
        {"reserved character", {"a/b"}},
        {"reserved character", {"a!b"}},
        {"empty", {""}},
        {"duplicate", {"Same", "sAME"}},
    };
    for (const auto& c : cases) {
        cfb::Writer w;
        for (const auto& n : c.names) w.AddStream(cfb::Writer::kRoot, n, "x");
        std::string err;
        EXPECT_TRUE(WriteToMemory(w, &err).empty()) << c.what;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
    }
    cfb::Writer ok;
    ok.AddStream(cfb::Writer::kRoot, std::string(31, 'x'), "x");  // the longest name allowed
    EXPECT_FALSE(WriteToMemory(ok).empty());
}

TEST(CompoundFile, FailedWriteLeavesOldFileAndNoLeftovers) {
    TempDir dir;
    std::string path = dir.File("out.cfb");
    { std::ofstream(path) << "old contents"; }
    cfb::Writer bad;
    bad.AddStream(cfb::Writer::kRoot, "a:b", "x");
    std::string err;
    EXPECT_FALSE(bad.WriteFile(path, &err));
    EXPECT_EQ(ReadFile(path), "old contents");
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 1u);

    cfb::Writer w;
    w.AddStream(cfb::Writer::kRoot, "a", "x");
    EXPECT_FALSE(w.WriteFile(dir.File("missing-folder/out.cfb"), &err));
    EXPECT_FALSE(err.empty());
}

TEST(CompoundFileDamage, BrokenImagesGiveErrors) {
    const std::string good = SampleImage();
    std::string err;
    ASSERT_TRUE(ReadEverything(good, &err)) << err;
    const uint32_t dirStart = HeaderField(good, 48);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }},
        {"header only half there", [](std::string& s) { s.resize(300); }},
        {"cut after the header", [](std::string& s) { s.resize(512); }},
        {"cut in the middle", [](std::string& s) { s.resize(s.size() / 2); }},
        {"last sector missing", [](std::string& s) { s.resize(s.size() - 512); }},
        {"wrong signature", [](std::string& s) { s[0] = 'X'; }},
        {"unknown sector size", [](std::string& s) { s[30] = 10; }},
        {"huge FAT sector count", [](std::string& s) { SetHeaderField(s, 44, 0x7FFFFFFF); }},
        {"huge DIFAT sector count", [](std::string& s) { SetHeaderField(s, 72, 0xFFFFFFF0); }},
        {"huge mini FAT sector count", [](std::string& s) { SetHeaderField(s, 64, 0x10000000); }},
        {"FAT sector outside the file", [](std::string& s) { SetHeaderField(s, 76, 0x00FFFFFF); }},
        {"directory outside the file", [](std::string& s) { SetHeaderField(s, 48, 0x00FFFFFF); }},
        {"directory chain loops",
         [dirStart](std::string& s) { SetHeaderField(s, FatEntryOffset(s, dirStart), dirStart); }},
        {"directory entry is its own sibling",
         [dirStart](std::string& s) {
             size_t root = SectorOffset(dirStart);
             uint32_t child = HeaderField(s, root + 76);
             SetHeaderField(s, root + 128 * child + 68, child);
         }},
        {"directory link out of range",
         [dirStart](std::string& s) { SetHeaderField(s, SectorOffset(dirStart) + 76, 5000); }},
        {"root entry missing", [dirStart](std::string& s) { s[SectorOffset(dirStart) + 66] = 0; }},
        {"big stream chain loops back", [](std::string& s) { SetHeaderField(s, FatEntryOffset(s, 0), 0); }},
        {"big stream chain leaves the file",
         [](std::string& s) { SetHeaderField(s, FatEntryOffset(s, 0), 0x00FFFFFF); }},
    };
    for (const auto& c : cases) {
        std::string img = good;
        c.damage(img);
        std::string why;
        EXPECT_FALSE(ReadEverything(img, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(CompoundFileDamage, OversizedStreamIsRefusedBeforeAllocating) {
    std::string img = SampleImage();
    auto r0 = cfb::Reader::OpenMemory(img, nullptr);
    ASSERT_TRUE(r0);
    uint32_t id = *r0->Find(0, "big");
    size_t entry = SectorOffset(HeaderField(img, 48)) + 128 * id;
    SetHeaderField(img, entry + 120, 0xFFFFFFF0);  // about 4 GB in a 12 KB file
    std::string err;
    auto r = cfb::Reader::OpenMemory(img, &err);
    ASSERT_TRUE(r) << err;
    std::string data;
    EXPECT_FALSE(r->ReadStream(id, &data, &err));
    EXPECT_NE(err.find("larger than the file"), std::string::npos) << err;
}

TEST(CompoundFileDamage, EveryFlippedStructureByteIsSurvived) {
    // Flip each byte of the header, the directory and the FAT in turn: the
    // reader may accept or refuse the result, but must always return.
    const std::string good = SampleImage();
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 512; ++i) offsets.push_back(i);
    for (size_t i = 0; i < 512; ++i) offsets.push_back(SectorOffset(HeaderField(good, 48)) + i);
    for (size_t i = 0; i < 512; ++i) offsets.push_back(SectorOffset(HeaderField(good, 76)) + i);
    for (size_t off : offsets) {
        for (uint8_t x : {0x01, 0x80, 0xFF}) {
            std::string img = good;
            img[off] = char(uint8_t(img[off]) ^ x);
            std::string err;
            ReadEverything(img, &err);
        }
    }
}

TEST(CompoundFile, RefusingSinkFailsTheWrite) {
    // A sink that stops taking bytes (a full disk) makes the write fail.
    for (size_t limit : {size_t(0), size_t(512), size_t(5000)}) {
        cfb::Writer w;
        w.AddStream(cfb::Writer::kRoot, "a", AsString(Pattern(20000, 1)));
        w.AddStream(cfb::Writer::kRoot, "b", "small");
        size_t taken = 0;
        std::string err;
        bool ok = w.Write(
            [&](const void*, size_t n) {
                if (taken + n > limit) return false;
                taken += n;
                return true;
            },
            &err);
        EXPECT_FALSE(ok) << limit;
        EXPECT_FALSE(err.empty());
    }
}

TEST(CompoundFile, SiblingTreesAreRedBlackTrees) {
    // Readers only follow the links, but writers that later change the file
    // rely on the tree rules: the top is black, no red node has a red child,
    // every path down has the same number of black nodes, and names are in
    // directory order.
    for (int n = 1; n <= 40; ++n) {
        cfb::Writer w;
        for (int i = 0; i < n; ++i) w.AddStream(cfb::Writer::kRoot, "s" + std::to_string(i * 7919 % 1000), "x");
        std::string img = WriteToMemory(w);
        ASSERT_FALSE(img.empty());
        size_t dir = SectorOffset(HeaderField(img, 48));
        auto color = [&](uint32_t e) { return uint8_t(img[dir + 128 * e + 67]); };
        auto link = [&](uint32_t e, int which) { return HeaderField(img, dir + 128 * e + 68 + 4 * which); };
        auto name = [&](uint32_t e) {
            std::u16string s;
            for (size_t k = 0; k + 1 < size_t(HeaderField(img, dir + 128 * e + 64) & 0xFFFF) / 2; ++k)
                s.push_back(char16_t(mm::Get16(&img[dir + 128 * e + 2 * k])));
            return s;
        };
        uint32_t top = link(0, 2);
        ASSERT_NE(top, 0xFFFFFFFFu);
        EXPECT_EQ(color(top), 1) << n;
        int count = 0;
        // Returns the black height, or -1 on a broken rule.
        std::function<int(uint32_t, const std::u16string*, const std::u16string*)> check =
            [&](uint32_t e, const std::u16string* lo, const std::u16string* hi) -> int {
            if (e == 0xFFFFFFFF) return 1;
            ++count;
            std::u16string nm = name(e);
            if (lo && cfb::format::CompareNames(*lo, nm) >= 0) return -1;
            if (hi && cfb::format::CompareNames(nm, *hi) >= 0) return -1;
            for (int side = 0; side < 2; ++side) {
                uint32_t c = link(e, side);
                if (color(e) == 0 && c != 0xFFFFFFFF && color(c) == 0) return -1;
            }
            int l = check(link(e, 0), lo, &nm), r = check(link(e, 1), &nm, hi);
            if (l < 0 || r < 0 || l != r) return -1;
            return l + (color(e) == 1 ? 1 : 0);
        };
        EXPECT_GT(check(top, nullptr, nullptr), 0) << n << " children";
        EXPECT_EQ(count, n);
    }
}

TEST(CompoundFile, ReadsVersion4FilesWith4096ByteSectors) {
    // Built by hand: sector 0 holds the FAT, sector 1 the directory, sectors 2
    // and 3 a 5000-byte stream.
    const size_t S = 4096;
    std::string img(S * 5, '\0');
    auto put32 = [&](size_t off, uint32_t v) { Put32(reinterpret_cast<uint8_t*>(&img[off]), v); };
    std::memcpy(&img[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    img[24] = 0x3E, img[26] = 4, img[28] = char(0xFE), img[29] = char(0xFF), img[30] = 12, img[32] = 6;
    put32(40, 1);           // directory sectors
    put32(44, 1);           // FAT sectors
    put32(48, 1);           // first directory sector
    put32(56, 4096);        // mini stream cutoff
    put32(60, 0xFFFFFFFE);  // no mini FAT
    put32(68, 0xFFFFFFFE);  // no DIFAT sectors
    put32(76, 0);
    for (int k = 1; k < 109; ++k) put32(76 + 4 * k, 0xFFFFFFFF);
    size_t fat = S * 1;
    for (size_t k = 0; k < S / 4; ++k) put32(fat + 4 * k, 0xFFFFFFFF);
    put32(fat + 0, 0xFFFFFFFD);
    put32(fat + 4, 0xFFFFFFFE);
    put32(fat + 8, 3);
    put32(fat + 12, 0xFFFFFFFE);
    size_t dir = S * 2;
    auto entry = [&](size_t e, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start,
                     uint32_t size) {
        size_t d = dir + 128 * e;
        for (size_t c = 0; c < name.size(); ++c) img[d + 2 * c] = char(name[c]);
        img[d + 64] = char((name.size() + 1) * 2);
        img[d + 66] = char(type);
        img[d + 67] = 1;
        put32(d + 68, 0xFFFFFFFF);
        put32(d + 72, 0xFFFFFFFF);
        put32(d + 76, child);
        put32(d + 116, start);
        put32(d + 120, size);
    };
    entry(0, u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(1, u"data", 2, 0xFFFFFFFF, 2, 5000);
    for (size_t e = 2; e < S / 128; ++e) {
        put32(dir + 128 * e + 68, 0xFFFFFFFF);
        put32(dir + 128 * e + 72, 0xFFFFFFFF);
        put32(dir + 128 * e + 76, 0xFFFFFFFF);
    }
    mapi::Binary payload = Pattern(5000, 6);
    std::memcpy(&img[S * 3], payload.data(), payload.size());

    std::string err;
    auto r = cfb::Reader::OpenMemory(img, &err);
    ASSERT_TRUE(r) << err;
    auto id = r->Find(0, "data");
    ASSERT_TRUE(id);
    std::string data;
    ASSERT_TRUE(r->ReadStream(*id, &data, &err)) << err;
    EXPECT_EQ(data, AsString(payload));
}
