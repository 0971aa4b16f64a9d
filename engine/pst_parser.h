// CHalcinePstParser: the per-source object of a save. The save driver builds one for
// each source that has a checked folder, fills its settings, runs one route and
// destroys it before the next source. Everything one source's save needs lives here:
// the folders to save, the settings, the item record for the agent, the agent
// client, the open MBOX output, the route sessions and the counters of what was and
// was not saved.
//
// Files: the object and its settings (pst_parser.cpp), the folder walk and target
// folders (folder_walk.cpp), the message save (message_save.cpp), the item save
// through the agent (agent_item_save.cpp), the direct item save and the MBOX writer
// (direct_item_save.cpp), PST split and store names (store_split.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/agent_client.h"
#include "engine/save_job.h"
#include "engine/save_records.h"
#include "engine/save_services.h"
#include "engine/save_settings.h"
#include "engine/virtual_link_list.h"
#include "mailbox/reader_interfaces.h"
#include "platform/core/file_read_watch.h"

class CMboxReader;

namespace pstreader {
struct PARSED_ITEM;
}

class CHalcinePstParser : public IMessageSaver {
public:
    // `workFolder`: the folder for temporary files; empty: a private folder of this
    // parser under the temporary base, made on first use and removed with the parser.
    CHalcinePstParser(const std::string& workFolder, SAVE_SERVICES* services);
    ~CHalcinePstParser() override;
    CHalcinePstParser(const CHalcinePstParser&) = delete;
    CHalcinePstParser& operator=(const CHalcinePstParser&) = delete;

    // ---- route selectors ----
    void SaveFolders(bool route, bool storeFlag, bool option, const std::string& destination, int oeFolder,
                     int splitIndex, const std::string& prefix);
    void SaveToImapServer(const std::string& login, const std::string& password, const std::string& host, int port);
    void SaveThroughAgent(bool openStore, const std::string& destination);

    // ---- folder walk ----
    bool HasCheckedFolder() const;
    void CollectCheckedFolders(TreeNode start);
    void SaveDirect(bool storeFlag);
    void SaveCheckedFolders();
    // The target folder path of a folder ("\"-separated, ending with "\") and its components.
    std::string MapTargetFolderPath(TreeNode node, std::vector<std::string>& components) const;
    // Creates the target folder below the destination, sets the target sub-folder and,
    // for MBOX output, opens the folder's MBOX file. False (reported) when it cannot.
    // Tells that a folder's target (WHAT) cannot be created for REASON; the same reason as the
    // folder before is not repeated.
    void FolderNotMade(const std::string& folderText, const std::string& what, const std::string& reason);
    bool CreateTargetFolderPath(const std::string& targetPath, const std::string& folderText);
    std::string GetFolderName(TreeNode node) const;
    uint32_t GetFolderItemCount(TreeNode node) const;
    bool ReadSourceItems(TreeNode node);
    // Selected-items mode (the services carry a selection): the target folders of the
    // chosen rows, then each row saved on its own.
    void CreateSelectedItemFolders();
    void SaveSelectedItems();
    void SaveSelectedItem(const std::string& source, int64_t start, int64_t end, int64_t extra);

    // Sets up the target of one folder for the route in force (a mailbox of the server, a
    // folder of the agent's store, a folder on disk with its MBOX file, an Outlook Express
    // folder). Skip: the folder is not saved (reported); EndSource: nothing more of the
    // source can be saved.
    enum class TargetFolder { Open, Skip, EndSource };
    TargetFolder OpenTargetFolder(const std::string& target, const std::vector<std::string>& components,
                                  const std::string& folderText, const std::string& containerClass, TreeNode node);
    // True when PATH is a PST or OST store (its header starts with "!BDN").
    static bool IsStoreSource(const std::string& path);
    // Saves every folder of the store m_strSourcePath through the route in force: the store
    // reader turns each message into a message file, which goes the way a mailbox's does.
    void SaveStoreFolders();

    // ---- message save (the reader's save hook) ----
    void SaveMessage(CMboxReader& reader, const std::string& emlPath, bool& kept) override;

    // ---- item savers: true when the item was written ----
    // The agent's item record of an item read from a store (kind, dates, texts, icon, importance).
    void TakeStoreItemDetails(const pstreader::PARSED_ITEM& item);
    bool SaveItemThroughAgent(const std::string& emlPath, const std::string& targetText);
    // The store route takes the next message straight into the free working folder's
    // "EmlFile.Eml"; the other routes take the reader's temporary file.
    std::string NextMessageCopyTarget() override;
    bool SaveItemDirect(const std::string& emlPath);
    bool AppendToMbox(const std::string& emlPath);
    // Writes the agent's item file for the current item; false (and no item file left)
    // when it cannot be written.
    bool WriteItemFile();
    // What the item file of the current item holds.
    std::string ItemFileBytes();

    // ---- PST split and store names ----
    // After an answer: the next part of the store is started when this one reached the split
    // size (the items in flight answered first).
    void SplitStoreIfFull();
    // The split size in bytes; 0 when the store is not split.
    int64_t SplitLimit() const;
    // Whether the store is sure not to reach the split size with the items in flight stored:
    // only then may the next item go before their answers, so that a part ends at the same
    // item as when each item waits for the answer of the one before.
    bool RoomBeforeSplit() const;
    std::string GetTargetStoreName() const;
    std::string GetFolderContainerClass(TreeNode node) const;

    // ---- the agent's replies (the window's reply handler calls these) ----
    void SetStoreSize(uint64_t size) { m_nStoreSize = size; }
    uint64_t StoreSize() const { return m_nStoreSize; }

    // The working folder for temporary files ("/"-terminated), made when missing.
    std::string WorkFolder();

    // ---- members the driver sets ----
    SAVE_SERVICES* m_pServices = nullptr;
    ISaveFolderTree* m_pTree = nullptr;
    TreeNode m_hSourceRoot = 0;
    std::string m_strSourcePath;
    int m_nOutputType = 0;
    int m_nSaveAsCode = SAVE_AS_MSG;
    std::string m_strMailClient;
    const CDlgSaving2Data* m_pFilterPage = nullptr;
    std::string m_strImapProvider;

    // ---- state ----
    FOLDER_TABLE m_folders;
    SAVE_SETTINGS m_settings;
    ITEM_DETAILS m_itemDetails;
    C1TobrinOutlookComunicator m_agent;
    std::string m_strTargetSubFolder;  // below the destination, "/"-terminated
    int m_nFolderItem = 0;             // number of the last item of the current folder
    uint32_t m_nFolderItemCount = 0;
    int m_nSelectionCount = 0;
    long m_nMessagesSeen = 0;  // messages the readers handed over, before any filter
    std::string m_strAgentTargetFolder;
    TreeNode m_hAgentTargetNode = 0;
    uint64_t m_nStoreSize = 0;
    std::string m_strCurrentFolder;  // folder being saved, for log lines
    bool m_bAgentRunning = false;
    // How the agent of this source was started, for a restart: with the store (the
    // destination) or with its default store, and how often it was started again.
    bool m_bAgentStarted = false;
    bool m_bAgentOpenStore = false;
    std::string m_strAgentDestination;
    int m_nAgentRestarts = 0;
    std::unique_ptr<IImapSession> m_pImap;
    std::unique_ptr<IOutlookExpressStore> m_pOEStore;

    // ---- results ----
    int m_nSaved = 0;
    int m_nFailed = 0;
    std::vector<std::string> m_listProblems;

    // Reports what the agent left out of an item it wrote (its note on the last request), when
    // anything.
    void ReportItemNote(int item, const std::string& folder);
    // Records a failed item (counted, logged with folder and item number).
    void ItemFailed(const std::string& reason);
    void ItemFailed(const std::string& reason, int item, const std::string& folder);
    // An item sent to the agent whose answer is still to come: the agent stores it while
    // the reader cuts out the next message. Collected (counted as saved or failed) before
    // a request of another kind, at the end of each folder and before the agent is closed.
    struct ITEM_IN_FLIGHT {
        bool active = false;
        int item = 0;
        std::string folder;
        std::string workFolder;       // where its "EmlFile.Eml" lies until the answer
        size_t workIndex = SIZE_MAX;  // that folder's number (see FreeWorkFolder)
        std::string itemFile;         // the item file it was sent with, for a resend
        uint64_t request = 0;         // its write request's number with the agent it was sent to
        // A per-item file's item: the file the agent writes and the save-as code; empty for
        // an item of the store.
        std::string target;
        int saveAsCode = SAVE_AS_MSG;
        bool sendFailed = false;    // a send of it failed once (the agent was gone)
        uint64_t messageBytes = 0;  // the size of its message there (store route)
        // An upload's item: the EML the agent writes, sent to the server after the answer,
        // and the item's subject.
        std::string uploadFile;
        std::string subject;
    };
    // On the store route the next item goes to the agent as soon as the agent has read the
    // item file of the one before (one working folder each), so that the agent reads and
    // converts it while it stores that one. Oldest first.
    std::deque<ITEM_IN_FLIGHT> m_itemsInFlight;
    // Store items whose message is handed over in their working folder but whose request
    // waits for the agent to read the item file of the item before: the reader cuts out the
    // next messages meanwhile. Oldest first; sent in this order.
    std::deque<ITEM_IN_FLIGHT> m_itemsToSend;
    // Sends the waiting items: with `wait`, every one (waiting for the agent's reads as
    // needed); else those that can go now without waiting.
    void SendWaitingItems(bool wait);
    // Sends one item now, after the checks (counted as failed when it cannot be sent).
    void SendItem(ITEM_IN_FLIGHT it);
    // Whether an item is waiting to be sent or in flight.
    bool ItemsPending() const { return !m_itemsInFlight.empty() || !m_itemsToSend.empty(); }
    // Sends every waiting item and collects every item in flight.
    void CollectItemInFlight();
    // Collects every item sent so far (items waiting to be sent stay).
    void CollectSentItems();
    // Collects the oldest item in flight. When the agent is gone without its answer, the items
    // it stored all the same count as saved (its record of them says which), and the items sent
    // after it that it did not store are sent again to the agent started anew.
    void CollectOldestItem();
    void ResendItemsInFlight();
    // True once the agent has read the item file of the newest item in flight; false when
    // that cannot be known or its answer came first.
    bool ItemFileTaken();
    // Without waiting: 1 when the agent has read that item file, 0 when not yet, -1 when that
    // cannot be known (the items then go one at a time).
    int ItemFileTakenNow();
    bool SendAheadAllowed() const;
    // A message sent to the mail server whose answer is still to come: the server stores it
    // while the next message is read and made ready. Collected just before the next upload,
    // at the end of each folder and before the session is closed.
    ITEM_IN_FLIGHT m_uploadInFlight;
    void CollectUploadInFlight();
    // Sends one message file to the server (the answer is collected later); false when it
    // failed at once (counted).
    bool StartUpload(const std::string& emlPath, const std::string& subject, int item, const std::string& folder);
    // The upload route's item save for mail: the agent makes the EML while the message before
    // goes to the server and the next one is cut out.
    bool UploadItemThroughAgent(const std::string& emlPath);
    // The store route's item save: hands the message over and sends the write request. With a
    // TARGET, the item the agent writes as a file of its own there (with save-as CODE).
    bool StoreItemThroughAgent(const std::string& emlPath, const std::string& target = {}, int code = SAVE_AS_MSG);
    // Whether per-item files through the agent go ahead as the store's items do.
    bool FileItemsGoAhead();
    // The working folder for the item whose message is at EMLPATH (and its number in INDEX):
    // the one NextMessageCopyTarget gave for it, else a free one.
    std::string WorkFolderOfNextItem(const std::string& emlPath, size_t& index);
    std::string m_strHandedWork;  // the working folder NextMessageCopyTarget gave last
    size_t m_nHandedWorkIndex = 0;
    // Starts the agent again when it died or stopped answering (a request timed out), at most
    // a few times for one source: a PST goes on in a new part, as a split does, and item files
    // go on in their folders. True when an agent runs.
    bool RestartAgentIfGone();
    // Whether the agent of this source may still be started again.
    bool AgentRestartLeft() const;
    // Before a write request: working folder made, message handed over, agent running, item
    // file written; false (the item counted as failed) otherwise.
    bool ReadyToSendToAgent(const std::string& work, bool handed, const std::string& agentEml);
    // Agent running (started again when gone) and the item file written with `itemFile`;
    // false (counted as failed for item `item` of `folder`) otherwise.
    bool AgentReadyWithItemFile(const std::string& itemFile, int item, const std::string& folder);
    // The message is in its working folder (counted as failed for the current item when not).
    bool HandedOver(const std::string& work, bool handed, const std::string& agentEml);
    // The current item, its message in working folder WORK (number WORKINDEX).
    ITEM_IN_FLIGHT CurrentItem(const std::string& work, size_t workIndex);
    // Records the current item as the newest one whose write request is in flight.
    void MarkItemInFlight(const std::string& work, size_t workIndex);
    // Records a problem of a folder or of the source (reported in the ending and logged).
    void Problem(const std::string& text);
    // Asks the stop callback; true when the user asked to stop.
    bool StopRequested();
    // A poll for a wait of `timeoutMs`: pumps, true on stop or when the time is up.
    WaitPoll MakePoll(int timeoutMs);
    // The same for a wait whose work is already done by the other side (an answer still to
    // be read): a stop ends it only after a grace of about a second.
    WaitPoll MakeGracePoll(int timeoutMs);
    bool m_bStopped = false;
    // When not empty, every message of the checked folders fails for this reason (the server
    // of an upload could not be reached): each is counted, none is written.
    std::string m_strFailEveryItem;
    // Why no item of the folder being saved can be saved (its target could not be made);
    // each one is then counted as failed with this reason. Empty when the folder is open.
    std::string m_strFolderFailure;
    std::string m_strLastFolderError;  // why the last folder's target could not be made

    // The pump the reader is given: it asks the stop callback through this parser, so a
    // stop seen inside a folder read ends the whole source.
    class ReaderPump : public IMessagePump {
    public:
        explicit ReaderPump(CHalcinePstParser& parser) : m_parser(parser) {}
        bool PumpMessages() override { return m_parser.StopRequested(); }
        void SetProgressText(const std::string& text) override;

    private:
        CHalcinePstParser& m_parser;
    };
    ReaderPump m_readerPump{*this};

    // Items read from a store carry a property file in the agent's exchange folder, written as
    // each message is read: their per-item files go one at a time.
    bool m_bPropertyFilePerItem = false;

    // The file-backed lists of a store scan; none are made unless a scan uses them (the store
    // reader keeps its own).
    std::unique_ptr<CHalcinePstParseSlow> m_pScanLists;

private:
    void CloseMbox();
    bool OpenMbox(const std::string& path, bool append);
    // Opens the MBOX file named by OpenMbox on its first message; false with `err` set when it cannot be.
    bool MboxReady(int& err);
    void Log(const std::string& line);

    std::string m_strWorkSetting;    // given to the constructor
    std::string m_strOwnWorkFolder;  // made by this parser (removed by it)
    // More working folders of our own: the next messages are handed over in them while the
    // agent still reads those in flight from the others.
    static constexpr size_t kSpareWorkFolders = 95;
    static constexpr size_t kAheadWorkFolders = kSpareWorkFolders + 1;
    // The messages of the items waiting or in flight take at most about this many bytes
    // (more only for a single item).
    static constexpr uint64_t kAheadMessageBytes = 64 << 20;
    std::string m_strSpareWorkFolders[kSpareWorkFolders];
    std::string SpareWorkFolder(size_t index);
    // A working folder that no item waiting or in flight uses; when every folder is in use,
    // the waiting items are sent and the oldest item is collected.
    // INDEX, when given, receives the folder's number (0 the working folder, then the spares).
    std::string FreeWorkFolder(size_t* index = nullptr);
    int m_hItemFile = -1;  // the item file, kept open and overwritten in place
    size_t m_nItemFileSize = 0;
    std::string m_strItemFileBytes;     // what it holds now
    mm::FileReadWatch m_itemFileWatch;  // the agent's reads of it
    bool WriteItemFileBytes(const std::string& bytes);
    void CloseItemFile();
    std::string m_strExchangeFolder;  // the exchange folder of the open item file
    int m_hMbox = -1;
    std::string m_strMboxPath;
    bool m_bMboxAppend = false;
    // target path -> last item number used there, and the MBOX files opened in this
    // job: two folders that map to one target continue it.
    std::map<std::string, int> m_mapLastItem;
    std::map<std::string, bool> m_mapMboxOpened;
};

// The name of a file-system path for the per-source folder and the store name: the
// part after the last "/" (the whole text when it has none).
std::string SourceFileName(const std::string& sourcePath);

// The target folder path made safe for the file system: "/", ":", "*", "?", the
// double quote, "<", ">", "|" and control characters become "_"; "\" separates levels;
// a level "." or ".." becomes "_" or "__"; a level longer than 255 bytes is cut.
std::string SanitizeFolderPath(const std::string& path);
// One name (a folder or file name from mailbox data) made safe the same way; a "\"
// inside it becomes "_" as well.
std::string SanitizeName(const std::string& name);

// The agent folder kind of a container class.
int GetAgentFolderKind(const std::string& containerClass);
