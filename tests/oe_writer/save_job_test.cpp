// A fixture tree saved to an Outlook Express store through bench/save_job: undbx (normal
// mode) finds in each folder's file exactly the messages the EML target writes for that
// folder, byte for byte; the folder tree is the source tree; a second save adds to it.
#include <gtest/gtest.h>

#include <map>

#include "engine/oe_store.h"
#include "platform/dbx/store.h"
#include "tests/engine/job_fixture.h"

using namespace enginetest;
using mm::dbx::Store;

namespace {

std::string Quote(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int Shell(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Sorted contents of the .eml files directly in a folder.
std::vector<std::string> Emls(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".eml") out.push_back(ReadFile(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// Folder path (names joined with "\") below `from` -> message file name, for every folder.
void Walk(Store& store, uint32_t from, const std::string& prefix, std::map<std::string, std::string>& out) {
    for (const auto& f : store.SubFolders(from)) {
        std::string path = prefix.empty() ? f.name : prefix + "\\" + f.name;
        out[path] = f.fileName;
        Walk(store, f.id, path, out);
    }
}

void WalkIds(Store& store, uint32_t from, const std::string& prefix, std::map<std::string, uint32_t>& out) {
    for (const auto& f : store.SubFolders(from)) {
        std::string path = prefix.empty() ? f.name : prefix + "\\" + f.name;
        out[path] = f.id;
        WalkIds(store, f.id, path, out);
    }
}

// Relative folder ("a\b") -> sorted messages, for every folder of an EML target holding messages.
std::map<std::string, std::vector<std::string>> EmlTree(const fs::path& root) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory()) continue;
        auto emls = Emls(e.path());
        if (emls.empty()) continue;
        std::string rel = fs::relative(e.path(), root).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        out[rel] = emls;
    }
    return out;
}

std::vector<std::string> Twice(const std::vector<std::string>& v) {
    std::vector<std::string> out(v);
    out.insert(out.end(), v.begin(), v.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(OESaveJob, UndbxFindsEachFoldersMessagesAsTheEmlTargetWritesThem) {
    TempDir dir("oesavejob");
    MakeTree(dir.path / "src");
    const fs::path store = dir.path / "store";
    const std::string dbxJob = std::string(SAVE_JOB_PROGRAM) + " --type dbx --dest 'Local Folders' --oe-store " +
                               Quote(store) + " --oe-folder 1 " + Quote(dir.path / "src");
    ASSERT_EQ(Shell(dbxJob + " > " + Quote(dir.path / "dbx.txt") + " 2>&1"), 0) << ReadFile(dir.path / "dbx.txt");
    EXPECT_NE(ReadFile(dir.path / "dbx.txt").find("ending: Data has been saved in Outlook Express."),
              std::string::npos);
    ASSERT_EQ(Shell(std::string(SAVE_JOB_PROGRAM) + " --type eml --dest " + Quote(dir.path / "eml") + " " +
                    Quote(dir.path / "src") + " > /dev/null 2>&1"),
              0);
    // The EML target puts the source's own folder first; the store holds the paths below it.
    auto eml = EmlTree(dir.path / "eml" / "src");
    ASSERT_GE(eml.size(), 4u);

    std::map<std::string, std::string> files;
    {
        Store reader;
        ASSERT_TRUE(reader.Open(mm::dbx::StoreSettings{store}));
        Walk(reader, Store::kLocalFoldersId, "", files);
        // Our reader: every EML folder is a store folder with the same messages, unread.
        std::map<std::string, uint32_t> ids;
        WalkIds(reader, Store::kLocalFoldersId, "", ids);
        for (const auto& [path, messages] : eml) {
            ASSERT_TRUE(ids.count(path)) << path;
            auto folder = reader.OpenFolder(ids[path], false);
            ASSERT_TRUE(folder);
            std::vector<mm::dbx::MessageRecord> records;
            ASSERT_TRUE(folder->List(records));
            std::vector<std::string> texts;
            for (const auto& r : records) {
                EXPECT_FALSE(r.read);
                std::string t;
                ASSERT_TRUE(folder->ReadText(r, t));
                texts.push_back(t);
            }
            std::sort(texts.begin(), texts.end());
            EXPECT_EQ(texts, messages) << path;
        }
    }
    const fs::path out = dir.path / "undbx";
    ASSERT_EQ(Shell("undbx -v 1 " + Quote(store) + " " + Quote(out) + " > /dev/null 2>&1"), 0);
    size_t foldersWithMessages = 0;
    for (const auto& [path, fileName] : files) {
        SCOPED_TRACE(path);
        const fs::path undbxFolder = out / fs::path(fileName).stem();
        auto it = eml.find(path);
        if (it == eml.end()) {
            EXPECT_TRUE(Emls(undbxFolder).empty());
            continue;
        }
        ++foldersWithMessages;
        EXPECT_EQ(Emls(undbxFolder), it->second);
    }
    EXPECT_EQ(foldersWithMessages, eml.size());

    // The layout reader sees the same tree: names, parents and message files.
    ASSERT_EQ(
        Shell("python3 " + Quote(DBX_LAYOUT_SCRIPT) + " " + Quote(store) + " > " + Quote(dir.path / "layout.txt")), 0);
    const std::string layout = ReadFile(dir.path / "layout.txt");
    {
        Store reader;
        ASSERT_TRUE(reader.Open(mm::dbx::StoreSettings{store}));
        for (uint32_t id = 2; id < 64; ++id) {
            mm::dbx::FolderInfo info;
            if (!reader.GetFolder(id, info)) continue;
            std::string line = "folder " + std::to_string(info.id) + " " + std::to_string(info.parent) + " " +
                               info.name + " " + info.fileName + "\n";
            EXPECT_NE(layout.find(line), std::string::npos) << line;
        }
    }

    // A second save into the same store adds to every folder and loses nothing.
    ASSERT_EQ(Shell(dbxJob + " > /dev/null 2>&1"), 0);
    fs::remove_all(out);
    ASSERT_EQ(Shell("undbx -v 1 " + Quote(store) + " " + Quote(out) + " > /dev/null 2>&1"), 0);
    std::map<std::string, std::string> again;
    {
        Store reader;
        ASSERT_TRUE(reader.Open(mm::dbx::StoreSettings{store}));
        Walk(reader, Store::kLocalFoldersId, "", again);
    }
    EXPECT_EQ(again, files);  // the same folders, none made twice
    ASSERT_EQ(
        Shell("python3 " + Quote(DBX_LAYOUT_SCRIPT) + " " + Quote(store) + " > " + Quote(dir.path / "layout2.txt")), 0);
    const std::string layout2 = ReadFile(dir.path / "layout2.txt");
    for (const auto& [path, messages] : eml) {
        EXPECT_EQ(Emls(out / fs::path(files[path]).stem()), Twice(messages)) << path;
        std::string count = "count " + files[path] + " " + std::to_string(2 * messages.size()) + " " +
                            std::to_string(2 * messages.size()) + "\n";
        EXPECT_NE(layout2.find(count), std::string::npos) << count;
    }
}
