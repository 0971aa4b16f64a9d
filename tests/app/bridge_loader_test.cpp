#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "platform/pstbridge/bridge_loader.h"
#include "platform/core/guid.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {
// The stand-in library answers 100 + slot from each export it has.
const std::set<size_t> kExported = {SLOT_CreatePstFile, SLOT_SetBody, SLOT_SaveItemInFolder,
                                    SLOT_ConvertMsgToOtherFormat, SLOT_GetToCCBCCFrom};

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}
}  // namespace

TEST(BridgeLoader, BindsAPrivateGuidNamedCopyAndDeletesItAfter) {
    mmtest::ScopedTempFolder tmp;
    const fs::path base = tmp.Path() / "base";
    fs::create_directory(base);
    CPstBridgeLoader loader;
    ASSERT_TRUE(loader.LoadFrom(MM_TEST_BRIDGE, base)) << loader.LastError();
    EXPECT_TRUE(loader.IsLoaded());

    // The copy: base/"PstBridge" + fresh GUID + ".so", the only file there.
    const fs::path copy = loader.CopyPath();
    EXPECT_EQ(copy.parent_path(), base);
    const std::string name = copy.filename().string();
    ASSERT_EQ(name.size(), 9u + 38u + 3u) << name;
    EXPECT_EQ(name.substr(0, 9), "PstBridge");
    EXPECT_TRUE(mm::IsGuidText(name.substr(9, 38))) << name;
    EXPECT_EQ(name.substr(47), ".so");
    EXPECT_EQ(FilesIn(base), std::vector<fs::path>{copy});
    EXPECT_EQ(mmtest::ReadFile(copy), mmtest::ReadFile(MM_TEST_BRIDGE));

    for (size_t slot = 0; slot < kPstBridgeExportCount; ++slot) {
        if (kExported.count(slot)) {
            ASSERT_TRUE(loader.IsExportResolved(slot)) << PSTBRIDGE_EXPORTS[slot];
            EXPECT_EQ(loader.Function<int (*)()>(slot)(), static_cast<int>(100 + slot)) << PSTBRIDGE_EXPORTS[slot];
        } else {
            EXPECT_FALSE(loader.IsExportResolved(slot)) << PSTBRIDGE_EXPORTS[slot];
        }
    }
    EXPECT_FALSE(loader.IsExportResolved(kPstBridgeExportCount));
    EXPECT_EQ(loader.Export(kPstBridgeExportCount), nullptr);

    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(FilesIn(base).empty());
    for (size_t slot = 0; slot < kPstBridgeExportCount; ++slot) EXPECT_FALSE(loader.IsExportResolved(slot));
}

TEST(BridgeLoader, EachLoadMakesItsOwnCopy) {
    mmtest::ScopedTempFolder tmp;
    CPstBridgeLoader first, second;
    ASSERT_TRUE(first.LoadFrom(MM_TEST_BRIDGE, tmp.Path()));
    ASSERT_TRUE(second.LoadFrom(MM_TEST_BRIDGE, tmp.Path()));
    EXPECT_NE(first.CopyPath(), second.CopyPath());
    EXPECT_EQ(FilesIn(tmp.Path()).size(), 2u);
    {
        CPstBridgeLoader scoped;  // the destructor unloads and deletes too
        ASSERT_TRUE(scoped.LoadFrom(MM_TEST_BRIDGE, tmp.Path()));
        EXPECT_EQ(FilesIn(tmp.Path()).size(), 3u);
    }
    EXPECT_EQ(FilesIn(tmp.Path()).size(), 2u);
    first.Unload();
    EXPECT_TRUE(second.IsExportResolved(SLOT_SetBody));
}

TEST(BridgeLoader, MissingLibraryLeavesEverySlotEmpty) {
    mmtest::ScopedTempFolder tmp;
    struct Case {
        const char* name;
        fs::path library;
    } cases[] = {
        {"missing file", tmp.Path() / "libPstBridge.so"},
        {"a folder", tmp.Path()},
        {"not a library", tmp.Path() / "garbage.so"},
    };
    mmtest::WriteFile(tmp.Path() / "garbage.so", "this is not an ELF file");
    const fs::path base = tmp.Path() / "base";
    fs::create_directory(base);
    for (const auto& c : cases) {
        CPstBridgeLoader loader;
        EXPECT_FALSE(loader.LoadFrom(c.library, base)) << c.name;
        EXPECT_FALSE(loader.IsLoaded()) << c.name;
        EXPECT_FALSE(loader.LastError().empty()) << c.name;
        for (size_t slot = 0; slot < kPstBridgeExportCount; ++slot) EXPECT_FALSE(loader.IsExportResolved(slot));
        loader.Unload();
        EXPECT_TRUE(FilesIn(base).empty()) << c.name;  // a failed copy leaves nothing behind
    }
    CPstBridgeLoader neverLoaded;
    EXPECT_EQ(neverLoaded.Function<int (*)()>(SLOT_ConvertMsgToOtherFormat), nullptr);
}

TEST(BridgeLoader, NeverLoadsOrDeletesAFileItDidNotWrite) {
    mmtest::ScopedTempFolder tmp;
    const std::string guid = mm::NewGuidText();
    const fs::path planted = tmp.Path() / ("PstBridge" + guid + ".so");
    fs::copy_file(MM_TEST_BRIDGE, planted);  // someone else's file under the copy's name

    CPstBridgeLoader loader;
    EXPECT_FALSE(loader.CopyBridgeToTemp(MM_TEST_BRIDGE, tmp.Path(), guid));
    EXPECT_EQ(loader.CopyPath(), planted.string());
    loader.Unload();
    EXPECT_TRUE(fs::exists(planted));

    // A symbolic link under the copy's name is not followed either.
    const std::string guid2 = mm::NewGuidText();
    const fs::path link = tmp.Path() / ("PstBridge" + guid2 + ".so");
    const fs::path target = tmp.Path() / "target";
    mmtest::WriteFile(target, "precious");
    fs::create_symlink(target, link);
    EXPECT_FALSE(loader.CopyBridgeToTemp(MM_TEST_BRIDGE, tmp.Path(), guid2));
    loader.Unload();
    EXPECT_EQ(mmtest::ReadFile(target), "precious");
    EXPECT_TRUE(fs::is_symlink(link));
}
