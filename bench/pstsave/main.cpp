// pstsave: saves every folder of a PST/OST store through the save engine's routes,
// read by the store reader's message side, and prints its figures.
//
//   pstsave STORE --type TYPE --dest DIR [--agent PATH] [--limit N] [--name STORE_NAME]
//         [--oe-store DIR] [--oe-folder ID] [--imap-host H --imap-port P --imap-login L]
//
// TYPE: eml|pst|mbox|msg|txt|rtf|html|mhtml|pdf|doc|docx|dbx|imap.
// eml: every folder becomes a folder on disk below DIR (as the checked-folder walk
//      makes them) and every message "N.eml" in it (the direct route);
// pst: the Outlook agent opens a new store in DIR, selects each folder in it and
//      writes every message there (the agent route).
// For these two, --limit N stops after N messages, and the last lines give the counts,
// the time, the peak memory and whether the reader's private folder was empty after
// every message. Every other type runs the save engine's job over the store as the
// Save command does (the store's folders read by the store reader): mbox files below
// DIR; msg, txt, rtf, html, mhtml files through the agent, pdf, doc and docx through the
// agent and the bridge library of the program folder; dbx into the Outlook Express store
// DIR of --oe-store (folder --oe-folder, default 1); imap to the server of the --imap
// options (password from the environment variable MM_IMAP_PASSWORD).
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/bridge_msg_converter.h"
#include "engine/imap_upload.h"
#include "engine/oe_store.h"
#include "engine/pst_parser.h"
#include "engine/save_driver.h"
#include "engine/source_tree.h"
#include "platform/core/settings.h"
#include "engine/pstreader/memory_folder_tree.h"
#include "engine/pstreader/message_reader.h"
#include "platform/core/text_case.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: pstsave STORE --type eml|pst|mbox|msg|txt|rtf|html|mhtml|pdf|doc|docx|dbx|imap --dest DIR "
                 "[--agent PATH] [--limit N] [--name NAME] [--oe-store DIR] [--oe-folder ID] [--imap-host H "
                 "--imap-port P --imap-login L]\n");
    return 2;
}

int OutputTypeOf(const std::string& t) {
    static const std::map<std::string, int> kTypes = {
        {"mbox", OUTPUT_MBOX}, {"msg", OUTPUT_MSG},     {"txt", OUTPUT_TXT},  {"rtf", OUTPUT_RTF},
        {"html", OUTPUT_HTML}, {"mhtml", OUTPUT_MHTML}, {"pdf", OUTPUT_PDF},  {"doc", OUTPUT_DOC},
        {"docx", OUTPUT_DOCX}, {"dbx", OUTPUT_DBX},     {"imap", OUTPUT_IMAP}};
    auto it = kTypes.find(t);
    return it == kTypes.end() ? 0 : it->second;
}

struct NoStop : IMessagePump {
    bool PumpMessages() override { return false; }
};

// Every type but eml and pst: the save engine's job over the store, as the Save command runs it.
int SaveThroughJob(const std::string& store, int type, const std::string& dest, const std::string& agentProgram,
                   const mm::dbx::StoreSettings& oe, int oeFolder, const CDlgImapSettingsData& imapPage) {
    auto start = std::chrono::steady_clock::now();
    SAVE_PAGES pages(type, dest);
    pages.imap = imapPage;
    pages.p3.m_nOEFolderId = oeFolder;
    if (const char* password = std::getenv("MM_IMAP_PASSWORD")) pages.imap.m_strPassword = password;

    CSourceTree tree;
    tree.AddSource(fs::absolute(store).lexically_normal().string());
    NoStop pump;
    SAVE_SERVICES services;
    services.m_strAgentProgram = agentProgram;
    services.m_pTree = &tree;
    services.m_listSourceRoots = tree.Roots();
    services.m_pPump = &pump;
    services.m_log = [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); };
    services.m_showMessage = [](const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); };
    CBridgeMsgConverter converter(g_pstBridge);
    if (type == OUTPUT_PDF || type == OUTPUT_DOC || type == OUTPUT_DOCX) {
        if (!g_pstBridge.Load()) std::fprintf(stderr, "bridge: %s\n", g_pstBridge.LastError().c_str());
        services.m_pConverter = &converter;
    }
    services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(oe);
    services.m_makeImapSession = [] { return CImapUploadSession::FromSettings(mm::UserSettings()); };

    SAVE_JOB job = pages.Job();
    SAVE_ENDING ending = RunSaveJob(job, services);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("ending: %s\n", ending.Text().c_str());
    std::printf("items saved: %d\n", ending.m_nSaved);
    std::printf("items failed: %d\n", ending.m_nFailed);
    for (const auto& p : ending.m_listProblems) std::printf("problem: %s\n", p.c_str());
    std::printf("time: %.2f s\n", secs);
    std::printf("peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    return ending.m_nFailed == 0 && ending.m_listProblems.empty() && !ending.SavedNothing() ? 0 : 1;
}

bool FolderIsEmpty(const std::string& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

class EngineSink : public pstreader::IParsedMessageSink {
public:
    EngineSink(::CHalcinePstParser& engine, pstreader::CParsedMessageReader& reader, bool agent)
        : engine_(engine), reader_(reader), agent_(agent) {}
    bool ThroughAgent() const override { return agent_; }
    void SaveItem(const std::string& emlPath, const pstreader::PARSED_ITEM& item) override {
        engine_.TakeStoreItemDetails(item);
        engine_.m_nFolderItem = reader_.folderItem;
        bool ok;
        if (agent_) {
            // The agent reads the reader's files of this item (its body, its attachments): they stay
            // until the agent has answered, so the request is finished here and not pipelined.
            const int failedBefore = engine_.m_nFailed;
            ok = engine_.SaveItemThroughAgent(emlPath, {});
            engine_.CollectItemInFlight();
            ok = ok && engine_.m_nFailed == failedBefore;
        } else {
            ok = engine_.SaveItemDirect(emlPath);
        }
        ok ? ++saved : ++failed;
        // what the reader's folder holds while the route runs is removed right after
        pendingCheck = true;
    }
    bool SaveAttachedAsMsg(const std::string& emlPath, const pstreader::PARSED_ITEM& item,
                           const std::string& msgPath) override {
        engine_.TakeStoreItemDetails(item);
        return engine_.SaveItemThroughAgent(emlPath, msgPath);
    }
    void ItemUnreadable() override { ++failed; }
    int saved = 0, failed = 0;
    bool pendingCheck = false;

private:
    ::CHalcinePstParser& engine_;
    pstreader::CParsedMessageReader& reader_;
    bool agent_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string store = argv[1], type, dest, agentProgram, storeName;
    long limit = -1;
    mm::dbx::StoreSettings oe = mm::dbx::StoreSettingsFrom(mm::UserSettings());
    int oeFolder = 1;
    CDlgImapSettingsData imap;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--type") type = next();
        else if (a == "--dest") dest = next();
        else if (a == "--agent") agentProgram = next();
        else if (a == "--limit") limit = std::atol(next().c_str());
        else if (a == "--name") storeName = next();
        else if (a == "--oe-store") oe.folder = next();
        else if (a == "--oe-folder") oeFolder = std::atoi(next().c_str());
        else if (a == "--imap-host") imap.m_strHost = next();
        else if (a == "--imap-port") imap.m_nPort = std::atoi(next().c_str());
        else if (a == "--imap-login") imap.m_strLogin = next();
        else return Usage();
    }
    if (type != "eml" && type != "pst") {
        const int output = OutputTypeOf(type);
        if (!output || dest.empty()) return Usage();
        {
            // A file that is not a store is refused before any target is made.
            pstreader::CHalcinePstParser check;
            if (!check.OpenSourceStore(store)) {
                std::fprintf(stderr, "pstsave: %s: %s\n", store.c_str(), check.LastError().c_str());
                return 1;
            }
        }
        return SaveThroughJob(store, output, dest, agentProgram, oe, oeFolder, imap);
    }
    if (dest.empty()) return Usage();
    auto start = std::chrono::steady_clock::now();

    pstreader::CHalcinePstParser parser;
    if (!parser.OpenSourceStore(store)) {
        std::fprintf(stderr, "pstsave: %s: %s\n", store.c_str(), parser.LastError().c_str());
        return 1;
    }
    pstreader::MemoryFolderTree tree;
    pstreader::TreeNode root = tree.InsertNode(pstreader::kTreeRoot, store, 0, false);
    parser.LoadBTreeFolders(&tree, root);
    parser.LoadNamedPropertyMap();

    // A destination that does not exist yet is made, as the Save command makes it.
    std::error_code made;
    fs::create_directories(dest, made);
    if (made || !fs::is_directory(dest)) {
        std::fprintf(stderr, "pstsave: cannot make the destination folder %s: %s\n", dest.c_str(),
                     made ? made.message().c_str() : "not a folder");
        return 1;
    }

    SAVE_SERVICES services;
    services.m_strAgentProgram = agentProgram;
    services.m_log = [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); };
    ::CHalcinePstParser engine({}, &services);
    engine.m_strSourcePath = store;
    engine.m_settings.m_strDestination = (fs::absolute(dest).string() + "/");
    bool agent = type == "pst";
    if (agent) {
        engine.m_nOutputType = OUTPUT_PST;
        engine.m_settings.m_bRoute = true;
        engine.m_settings.m_bStore = true;
        engine.m_nSaveAsCode = SAVE_AS_MSG;
        if (storeName.empty()) storeName = fs::path(store).stem().string();
        if (!engine.m_agent.StartAgent(engine.m_settings.m_strDestination, storeName, {}, {}, {}, {}, 0)) {
            std::fprintf(stderr, "pstsave: the agent could not be started: %s\n", engine.m_agent.LastError().c_str());
            return 1;
        }
    } else {
        engine.m_nOutputType = OUTPUT_EML;
    }

    std::string propertyFile = agent ? engine.m_agent.ExchangeFolder() + "11comtextjj.tProp" : std::string();
    pstreader::CParsedMessageReader reader(parser, propertyFile);
    if (reader.WorkFolder().empty()) {
        std::fprintf(stderr, "pstsave: no private working folder\n");
        return 1;
    }
    std::string workFolder = reader.WorkFolder();
    EngineSink sink(engine, reader, agent);
    reader.SetSink(&sink);
    reader.sourcePath = store;

    long messages = 0;
    bool alwaysEmpty = true;
    for (const pstreader::FolderRow& row : parser.folderTable) {
        if (limit >= 0 && messages >= limit) break;
        if (row.node == pstreader::kTreeRoot || row.node == root) continue;
        // The folder's target path as the checked-folder walk maps it: the source's file
        // name, then the folder names below the store's top folder, "\"-separated.
        std::string target;
        for (pstreader::TreeNode n = row.node; n && n != root; n = tree.Parent(n)) {
            std::string upper = mm::AsciiUpper(tree.Text(n));
            if (upper == "IPM_SUBTREE" || upper == "TOP OF PERSONAL FOLDERS" || upper == "TOP OF OUTLOOK DATA FILE")
                break;
            target = SanitizeName(tree.Text(n)) + "\\" + target;
        }
        target = SanitizeName(SourceFileName(store)) + "\\" + target;
        if (agent) {
            if (!engine.m_agent.SelectFolder(target, GetAgentFolderKind(row.containerClass))) {
                std::fprintf(stderr, "pstsave: folder %s: %s\n", target.c_str(), engine.m_agent.LastError().c_str());
                continue;
            }
        } else if (!engine.CreateTargetFolderPath(target, row.name)) {
            continue;
        }
        reader.BeginFolder(row.itemCount, row.name, pstreader::GetFolderImageFromClass(row.containerClass));
        uint32_t found = 0;
        parser.EnumerateFolderMessages(row.nid, [&](uint64_t data, uint64_t nid, uint64_t sub) {
            if (limit >= 0 && messages >= limit) return;
            ++messages;
            ++found;
            reader.SaveParsedMessage(data, nid, sub, false);
            if (!FolderIsEmpty(workFolder)) alwaysEmpty = false;
        });
        // Messages of the folder's count that a cut-off index no longer reaches.
        if (parser.CutShort() && limit < 0 && found < row.itemCount) sink.failed += int(row.itemCount - found);
    }
    if (agent) engine.m_agent.CloseAgent();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("messages read: %ld\n", messages);
    std::printf("items saved: %d\n", sink.saved);
    std::printf("items failed: %d\n", sink.failed);
    if (parser.CutShort()) std::printf("problem: %s\n", parser.CutShortText().c_str());
    for (const auto& p : engine.m_listProblems) std::printf("problem: %s\n", p.c_str());
    std::printf("time: %.2f s\n", secs);
    std::printf("peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    std::printf("work folder empty after every message: %s\n", alwaysEmpty ? "yes" : "no");
    std::printf("work folder: %s\n", workFolder.c_str());
    return sink.failed == 0 && !parser.CutShort() ? 0 : 1;
}
