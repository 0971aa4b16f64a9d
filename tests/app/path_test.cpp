#include <gtest/gtest.h>

#include <sys/time.h>

#include "app/path.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

TEST(CPathOperations, TableOfCases) {
    struct Case {
        const char* text;
        bool folder;
        bool arguments;
        bool setResult;
        const char* directory;
        const char* name;
        const char* extension;
        const char* nameWithExtension;
        bool relative;
        const char* full;
        const char* argumentText;
        int directoryParts;
    } cases[] = {
        {"/home/u/mail/inbox.mbox", false, false, true, "/home/u/mail/", "inbox", "mbox", "inbox.mbox", false,
         "/home/u/mail/inbox.mbox", "", 3},
        {"/home/u/archive.tar.gz", false, false, true, "/home/u/", "archive.tar", "gz", "archive.tar.gz", false,
         "/home/u/archive.tar.gz", "", 2},
        {"mail/Sent", false, false, true, "mail/", "Sent", "", "Sent", true, "mail/Sent", "", 1},
        {"Sent", false, false, true, "", "Sent", "", "Sent", true, "Sent", "", 0},
        {"/home/u/.profile", false, false, true, "/home/u/", "", "profile", ".profile", false, "/home/u/.profile", "",
         2},
        {"/home/u/mail", true, false, true, "/home/u/mail/", "", "", "", false, "/home/u/mail/", "", 3},
        {"/home/u/mail/", true, false, true, "/home/u/mail/", "", "", "", false, "/home/u/mail/", "", 3},
        {"\"/opt/Mail Migrator/MailMigrator\"", false, false, true, "/opt/Mail Migrator/", "MailMigrator", "",
         "MailMigrator", false, "/opt/Mail Migrator/MailMigrator", "", 2},
        {"\"/opt/Mail Migrator/tool.bin\" -o \"/tmp/out dir\" /v", false, true, true, "/opt/Mail Migrator/", "tool",
         "bin", "tool.bin", false, "/opt/Mail Migrator/tool.bin -o \"/tmp/out dir\" /v", "-o \"/tmp/out dir\" /v", 2},
        {"/usr/bin/tool   /verysilent  ", false, true, true, "/usr/bin/", "tool", "", "tool", false,
         "/usr/bin/tool /verysilent  ", "/verysilent  ", 2},
        {"\"\"", false, false, false, "", "", "", "", false, "", "", 0},
        {"", false, false, false, "", "", "", "", false, "", "", 0},
    };
    for (const auto& c : cases) {
        CPath path;
        EXPECT_EQ(path.Set(c.text, c.folder, c.arguments), c.setResult) << c.text;
        EXPECT_EQ(path.Directory(), c.directory) << c.text;
        EXPECT_EQ(path.FileName(), c.name) << c.text;
        EXPECT_EQ(path.Extension(), c.extension) << c.text;
        EXPECT_EQ(path.FileNameWithExtension(), c.nameWithExtension) << c.text;
        EXPECT_EQ(path.IsRelative(), c.relative) << c.text;
        EXPECT_EQ(path.FullPath(true), c.full) << c.text;
        EXPECT_EQ(path.ArgumentText(), c.argumentText) << c.text;
        EXPECT_EQ(path.DirectoryPartCount(), c.directoryParts) << c.text;
        EXPECT_EQ(path.Drive(), "") << c.text;
        EXPECT_EQ(path.SourceText(), c.text);
        EXPECT_EQ(path.FullPath(false, true), c.text);
    }
    CPath parts("/home/u/mail/inbox.mbox");
    EXPECT_EQ(parts.DirectoryPart(0), "home");
    EXPECT_EQ(parts.DirectoryPart(2), "mail");
    EXPECT_EQ(parts.DirectoryPart(3), "");
    EXPECT_EQ(parts.DirectoryPart(-1), "");
    EXPECT_TRUE(parts.IsAbsolute());
    EXPECT_FALSE(CPath("mail/x").IsAbsolute());
}

TEST(CPathOperations, SeparatorsAtTheEnd) {
    struct Case {
        const char* text;
        bool forward;
        const char* added;
        const char* removed;
    } cases[] = {
        {"C:\\data", false, "C:\\data\\", "C:\\data"},
        {"C:\\data", true, "C:\\data/", "C:\\data"},
        {"C:\\data/", false, "C:\\data/", "C:\\data"},
        {"C:\\data\\", true, "C:\\data\\", "C:\\data"},
        {"/home/u", true, "/home/u/", "/home/u"},
        {"/", true, "/", ""},
        {"", true, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPath::AddBackslash(c.text, c.forward), c.added) << c.text;
        EXPECT_EQ(CPath::RemoveBackslash(c.text), c.removed) << c.text;
    }
}

TEST(CPathOperations, AbsoluteAndRelativeForms) {
    struct Case {
        const char* path;
        bool folder;
        const char* base;
        const char* absolute;  // AbsoluteUnder(base)
        const char* relative;  // RelativeTo(base)
    } cases[] = {
        {"mail/../Sent/./a.eml", false, "/home/u", "/home/u/Sent/a.eml", ""},
        {"a.eml", false, "/home/u/", "/home/u/a.eml", ""},
        {"../../../../x", false, "/home/u", "", ""},  // climbs above the root
        {"a.eml", false, "", "", ""},
        {"/home/u/mail/Sent/a.eml", false, "/home/u", "", "mail/Sent/a.eml"},
        {"/home/u/mail", true, "/home/u/", "", "mail/"},
        {"/home/other/a.eml", false, "/home/u", "", "../other/a.eml"},
        {"/home/u/a.eml", false, "/home/u/mail/", "", "../a.eml"},
        {"/home/u/a.eml", false, "relative/base", "", ""},
    };
    for (const auto& c : cases) {
        CPath path(c.path, c.folder);
        EXPECT_EQ(path.AbsoluteUnder(c.base), c.absolute) << c.path << " under " << c.base;
        EXPECT_EQ(path.RelativeTo(c.base), c.relative) << c.path << " from " << c.base;
    }
}

TEST(CPathOperations, ArgumentsParsedEditedAndRebuilt) {
    CPath path("/usr/bin/tool -Out \"/tmp/a b\" /Quiet --level 3 loose", false, true);
    ASSERT_EQ(path.ArgumentCount(), 4);
    EXPECT_EQ(path.ArgumentName(0), "Out");
    EXPECT_EQ(path.ArgumentValue(0), "/tmp/a b");
    EXPECT_EQ(path.ArgumentName(1), "Quiet");
    EXPECT_EQ(path.ArgumentValue(1), "");
    EXPECT_EQ(path.ArgumentName(2), "level");  // "--level": dashes removed from the name
    EXPECT_EQ(path.ArgumentValue(2), "3");
    EXPECT_EQ(path.ArgumentName(3), "");
    EXPECT_EQ(path.ArgumentValue(3), "loose");
    EXPECT_EQ(path.ArgumentName(9), "");
    EXPECT_EQ(path.FindArgument("quiet"), 1);
    EXPECT_EQ(path.FindArgument("nothing"), -1);

    path.SetArgument("LEVEL", "4");   // existing: new value
    path.SetArgument("-new", "x y");  // missing: added with its flag
    EXPECT_EQ(path.ArgumentCount(), 5);
    EXPECT_EQ(path.ArgumentText(), " -Out \"/tmp/a b\" /Quiet -level 4 loose -new \"x y\"");
    EXPECT_TRUE(path.RemoveArgument(0));
    EXPECT_FALSE(path.RemoveArgument(7));
    EXPECT_EQ(path.ArgumentText(), " /Quiet -level 4 loose -new \"x y\"");
    EXPECT_EQ(path.FullPath(true), "/usr/bin/tool /Quiet -level 4 loose -new \"x y\"");

    CPath::CArgument argument;
    struct Case {
        const char* text;
        const char* name;
        char flag;
    } names[] = {{"/name", "name", '/'}, {"-n a me", "name", '-'}, {"/-both", "both", '-'}, {"plain", "plain", '/'}};
    for (const auto& c : names) {
        CPath::CArgument a;
        a.SetName(c.text);
        EXPECT_EQ(a.name, c.name) << c.text;
        EXPECT_EQ(a.flag, c.flag) << c.text;
    }
}

TEST(CPathOperations, OverlongTextIsCut) {
    std::string text = "/" + std::string(400, 'd') + "/file.txt";
    CPath path(text);
    EXPECT_EQ(path.SourceText(), text);
    EXPECT_LE(path.FullPath().size(), CPath::kMaxText);
}

TEST(CPathOperations, FileChecksAndInformation) {
    mmtest::ScopedTempFolder tmp;
    const std::string file = tmp / "data.bin";
    mmtest::WriteFile(file, std::string(5000, 'z'));
    struct timeval times[2] = {{1700000000, 0}, {1710000000, 0}};  // access, write
    ASSERT_EQ(::utimes(file.c_str(), times), 0);

    CPath path(file);
    EXPECT_TRUE(path.FileExists());
    EXPECT_TRUE(path.FolderExists());
    ASSERT_TRUE(path.FileSize().has_value());
    EXPECT_EQ(*path.FileSize(), 5000u);
    EXPECT_EQ(path.FileTime(1), time_t(1700000000));
    EXPECT_EQ(path.FileTime(2), time_t(1710000000));
    EXPECT_TRUE(path.FileTime(0).has_value());
    EXPECT_FALSE(path.FileTime(3).has_value());

    struct timeval old[2] = {{-100000, 0}, {-100000, 0}};  // 1969
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
    EXPECT_FALSE(path.FileTime(2).has_value());

    CPath missing(tmp / "nope.bin");
    EXPECT_FALSE(missing.FileExists());
    EXPECT_TRUE(missing.FolderExists());
    EXPECT_FALSE(missing.FileSize().has_value());
    EXPECT_FALSE(CPath(tmp.Path().string(), true).FileExists());  // no file name
    EXPECT_FALSE(CPath(tmp / "no-folder/x.txt").FolderExists());

    fs::create_directory_symlink(tmp.Path(), tmp.Path() / "link");
    EXPECT_EQ(CPath(tmp / "link/./data.bin").LongPath(), fs::canonical(file).string());
    EXPECT_EQ(CPath(tmp / "nope.bin").ShortPath(), tmp / "nope.bin");
}

TEST(CPathOperations, OwnProgramAndCommandLine) {
    CPath self(1);
    EXPECT_FALSE(self.FileName().empty());
    EXPECT_TRUE(self.FileExists());
    CPath commandLine(0);
    EXPECT_EQ(commandLine.FileNameWithExtension(), self.FileNameWithExtension());
}
