#include <gtest/gtest.h>

#include <fstream>

#include "app/ini_file.h"
#include "app/prompt.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {
struct RecordingPrompt : IPrompt {
    std::vector<std::string> texts;
    std::vector<PromptIcon> icons;
    PromptResult Show(const std::string& text, const std::string&, PromptButtons, PromptIcon icon) override {
        texts.push_back(text);
        icons.push_back(icon);
        return PromptResult::Ok;
    }
};
struct ScopedPrompt {
    explicit ScopedPrompt(IPrompt* p) { SetPrompt(p); }
    ~ScopedPrompt() { SetPrompt(nullptr); }
};
}  // namespace

TEST(IniFile, ReadsTheClassicLayout) {
    CIniFile ini;
    ini.LoadText(
        "orphan=before any section\n"
        "  [Main]  \r\n"
        "key = value  \n"
        "\n"
        "=no name\n"
        "no equals sign\n"
        "path=C:\\x=y\n"
        "KEY=second\n"
        "[ Other ]\n"
        "[main]\n"
        "late=1\n"
        "[broken\n"
        "x]=2\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Main", "Other"}));
    CIniFile::CIniSection* main = ini.GetSection("MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->KeyNames(), (std::vector<std::string>{"key", "path", "late", "x]"}));
    EXPECT_EQ(ini.GetValue("main", "KEY"), "second");  // one key per name; the later line sets it
    EXPECT_EQ(ini.GetValue("Main", "path"), "C:\\x=y");
    EXPECT_EQ(ini.GetValue("Main", "x]"), "2");
    EXPECT_EQ(ini.GetValue("Main", "missing"), "");
    EXPECT_EQ(ini.GetValue("Nowhere", "key"), "");
    EXPECT_EQ(ini.GetSection("other")->Keys().size(), 0u);

    CIniFile spaced;
    spaced.LoadText("[Main]\nkey = value  \n");
    EXPECT_EQ(spaced.GetValue("Main", "key"), " value");  // text after "=" to the trimmed end
}

TEST(IniFile, EditsKeepNamesUniqueAndOrderStable) {
    CIniFile ini;
    ini.LoadText("[A]\none=1\ntwo=2\n[B]\n[prefix.x]\n[PREFIX.y]\n[new.y]\n");
    ini.SetValue("C", "three", "3");
    EXPECT_EQ(ini.SectionNames().back(), "C");  // a new section goes to the end

    CIniFile::CIniSection* a = ini.GetSection("a");
    EXPECT_FALSE(a->RenameKey("one", "TWO"));  // clash: nothing changes
    EXPECT_EQ(a->KeyNames(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(a->RenameKey("one", "ONE"));  // its own name in another case
    EXPECT_TRUE(a->RenameKey("two", "deux"));
    EXPECT_EQ(a->KeyNames(), (std::vector<std::string>{"ONE", "deux"}));
    EXPECT_EQ(ini.GetValue("A", "deux"), "2");
    EXPECT_EQ(a->AddKey("one"), a->GetKey("ONE"));

    EXPECT_FALSE(ini.RenameSection("A", "b"));
    EXPECT_FALSE(ini.RenameSection("missing", "Z"));
    EXPECT_TRUE(ini.RenameSection("B", "Bee"));
    EXPECT_EQ(ini.AddSection("bee"), ini.GetSection("Bee"));

    // Prefix renames: "prefix.x" -> "new.x"; "PREFIX.y" would clash with "new.y" and stays.
    EXPECT_EQ(ini.RenameSectionsWithPrefix("Prefix.", "new."), 1);
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"A", "Bee", "new.x", "PREFIX.y", "new.y", "C"}));

    EXPECT_TRUE(a->RemoveKey("one"));
    EXPECT_FALSE(a->RemoveKey("one"));
    EXPECT_TRUE(ini.RemoveSection("bee"));
    EXPECT_EQ(ini.GetSection("Bee"), nullptr);
}

TEST(IniFile, BinaryValues) {
    CIniFile ini;
    ini.SetBinary("Data", "blob", {1, 255, 0, 42});
    EXPECT_EQ(ini.GetValue("Data", "blob"), "001:255:000:042");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ini.GetBinary("Data", "blob", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 255, 0, 42}));
    ini.SetBinary("Data", "empty", {});
    ASSERT_TRUE(ini.GetBinary("Data", "empty", bytes));
    EXPECT_TRUE(bytes.empty());
    for (const char* bad : {"1:2", "256", "001:", "abc", "001;002"}) {
        ini.SetValue("Data", "bad", bad);
        EXPECT_FALSE(ini.GetBinary("Data", "bad", bytes)) << bad;
    }
}

TEST(IniFile, LineBreaksInNamesAndValuesAreRefused) {
    CIniFile ini;
    ini.SetValue("Main", "path", "/home/user");
    // written raw, each of these would start a new section or key on the next load
    EXPECT_FALSE(ini.SetValue("Main", "path", "x\n[Injected]\nkey=value"));
    EXPECT_FALSE(ini.SetValue("Main", "path", "x\rkey2=value"));
    EXPECT_FALSE(ini.SetValue("Main", "a\nb", "v"));
    EXPECT_FALSE(ini.SetValue("Ma\r\nin", "k", "v"));
    EXPECT_FALSE(ini.SetBinary("New\nSection", "k", {1}));
    EXPECT_EQ(ini.AddSection("Other\n[x]"), nullptr);
    EXPECT_EQ(ini.GetSection("Main")->AddKey("k\nj"), nullptr);
    EXPECT_FALSE(ini.GetSection("Main")->GetKey("path")->SetValue("a\nb"));
    EXPECT_FALSE(ini.RenameSection("Main", "M\nain"));
    EXPECT_FALSE(ini.GetSection("Main")->RenameKey("path", "pa\rth"));
    EXPECT_EQ(ini.GetValue("Main", "path"), "/home/user");  // nothing changed

    CIniFile again;
    again.LoadText(ini.ToText());
    EXPECT_EQ(again.SectionNames(), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(again.GetSection("Main")->KeyNames(), (std::vector<std::string>{"path"}));
    EXPECT_TRUE(ini.SetValue("Main", "path", "back\\slash and tab\tstay"));
}

TEST(IniFile, SaveAndLoadRoundTrip) {
    mmtest::ScopedTempFolder tmp;
    const std::string path = tmp / "settings.ini";
    CIniFile ini;
    ASSERT_TRUE(ini.Create(path));
    ini.SetValue("Zeta", "k1", "v1");
    ini.SetValue("alpha", "K2", " spaced value");
    ini.SetBinary("alpha", "bin", {7, 8});
    ini.SetValue("Zeta", "k0", "=starts with equals");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(mmtest::ReadFile(path),
              "[Zeta]\nk1=v1\nk0==starts with equals\n[alpha]\nK2= spaced value\nbin=007:008\n");

    CIniFile again;
    ASSERT_TRUE(again.OpenReadOnly(path));
    EXPECT_EQ(again.ToText(), ini.ToText());
    EXPECT_EQ(again.GetValue("ALPHA", "k2"), " spaced value");
}

TEST(IniFile, SavingReplacesTheFileAtomically) {
    mmtest::ScopedTempFolder tmp;
    const std::string path = tmp / "app.ini";
    mmtest::WriteFile(path, "[Old]\nkey=old\n");
    std::ifstream heldOpen(path, std::ios::binary);  // a reader in the middle of the old file

    CIniFile ini;
    ASSERT_TRUE(ini.OpenReadWrite(path));
    ini.SetValue("New", "key", std::string(100000, 'n'));
    ASSERT_TRUE(ini.Save());
    std::stringstream old;
    old << heldOpen.rdbuf();
    EXPECT_EQ(old.str(), "[Old]\nkey=old\n");  // the old file was replaced whole, not rewritten
    EXPECT_EQ(mmtest::ReadFile(path), "[Old]\nkey=old\n[New]\nkey=" + std::string(100000, 'n') + "\n");
    size_t entries = 0;
    for (auto it = fs::directory_iterator(tmp.Path()); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // A failed save leaves the file as it was.
    ini.SetValue("New", "key", "changed");
    EXPECT_FALSE(ini.Save(tmp / "missing-folder/app.ini"));
    EXPECT_NE(mmtest::ReadFile(path).find(std::string(100000, 'n')), std::string::npos);

    // Saving to another path writes there and leaves the open file alone.
    ASSERT_TRUE(ini.Save(tmp / "copy.ini"));
    EXPECT_NE(mmtest::ReadFile(tmp / "copy.ini").find("key=changed"), std::string::npos);
    EXPECT_EQ(mmtest::ReadFile(path).find("key=changed"), std::string::npos);
}

TEST(IniFile, ReadOnlyAndMissingFiles) {
    mmtest::ScopedTempFolder tmp;
    const std::string path = tmp / "ro.ini";
    mmtest::WriteFile(path, "[S]\nk=v\n");
    CIniFile ro;
    ASSERT_TRUE(ro.OpenReadOnly(path));
    ro.SetValue("S", "k", "changed");
    EXPECT_FALSE(ro.Save());
    EXPECT_EQ(mmtest::ReadFile(path), "[S]\nk=v\n");

    RecordingPrompt prompt;
    ScopedPrompt scoped(&prompt);
    CIniFile missing;
    EXPECT_FALSE(missing.OpenReadOnly(tmp / "absent.ini"));
    EXPECT_FALSE(missing.OpenReadWrite(tmp / "absent.ini"));
    ASSERT_EQ(prompt.texts.size(), 2u);
    EXPECT_EQ(prompt.texts[0], "Missing configuration setting file please re-install the software.");
    EXPECT_EQ(prompt.icons[0], PromptIcon::Error);
    EXPECT_TRUE(missing.SectionNames().empty());
    EXPECT_FALSE(fs::exists(tmp / "absent.ini"));

    CIniFile created;
    EXPECT_FALSE(created.Create(tmp / "missing-folder/new.ini"));
}
