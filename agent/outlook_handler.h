// The agent's PST writer: the store session, the target folder, and the writing of items.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/item_file.h"
#include "agent/outlook_objects.h"

namespace items {
class OfficeConverter;
}

namespace agent {

// The text after the last path separator, upper-cased, with every ".PST" removed.
std::string GetStoreDisplayName(const std::string& path);
// The first free store name for PATH: PATH itself when nothing of that name (letter case aside)
// exists there, else the upper-cased file name with "(n)" (n = 1, 2, ...) before its last ".PST",
// in the same folder (whose name is kept as it is).
std::string FreeStorePath(const std::string& path);
// Lotus Notes folder names ("($Inbox)", ...) as Outlook folder names.
std::string MapLotusFolderName(const std::string& name);
// The container class of a folder kind: 2 IPF.TASK, 3 IPF.CONTACT, 4 IPF.Appointment,
// 5 IPF.StickyNote, 6 IPF.Journal, anything else IPF.NOTE.
std::string FolderClassForKind(int32_t kind);
// Levels of a folder path: each level name is followed by a backslash.
int CountPathLevels(const std::string& path);
std::string GetPathLevel(const std::string& path, int index);

// One record of the extra-property file.
struct AGENT_PROPERTY_RECORD {
    uint16_t id = 0;
    uint16_t type = 0;
    std::string name;  // property-set text; empty when the file says "FAKE"
    std::vector<uint8_t> data;
};
// An extra-property file's records, from its bytes; reading stops at the first truncated record.
std::vector<AGENT_PROPERTY_RECORD> ParsePropertyFile(const std::string& bytes);
// Sets one raw property on the item as its type says; zero, negative, empty and excluded
// values set nothing. Never throws.
void SetPropertyByType(mapi::PropTag tag, uint16_t type, const std::vector<uint8_t>& data, outlook::RDOMail& item);

// What a write request takes from the exchange files, read before the request's turn: the
// next request's files are read and its message converted while the one before is stored.
struct PREPARED_WRITE {
    std::vector<AGENT_PROPERTY_RECORD> properties;
    AGENT_ITEM_RECORD record;
    // A mail item's message, read from the working folder; empty for the other kinds, which
    // read theirs in turn.
    std::unique_ptr<outlook::RDOMail::ImportedEml> eml;
    std::string emlError;  // why a mail item's message could not be read
    std::string emlPath;   // a mail item's message still to be read (see ConvertMessage)
    uint64_t emlSize = 0;  // what of it a conversion holds in memory (a large message stays in its file)
};

class CTobrinOutlookHandler {
public:
    explicit CTobrinOutlookHandler(std::filesystem::path exchangeFolder);
    ~CTobrinOutlookHandler();

    // Fields set from outside.
    int32_t saveAsCode = 0;
    bool utilitiesAvailable = false;

    // The session: 1 when a store is open. An empty path opens the default (scratch) store.
    int CreateOrOpenStore(const std::string& path);
    bool OpenStoreWithRedemption(const std::string& path, bool firstPass);
    void CloseSession();
    // Logs on to PROFILE after closing the session; false (the reason kept) when it fails.
    bool LogonProfile(const std::string& profile);

    // Walks (and creates) the folder path below the top of the store; the last level becomes
    // CURRENT_TARGET. 1 on success; 0 when a level cannot be created, and CURRENT_TARGET is then
    // emptied so that no item falls into the folder selected before.
    int SelectFolder(const std::string& path, outlook::RDOFolder& currentTarget, int32_t kind, uint8_t flag);
    outlook::RDOFolders OpenFolderPath(const std::string& path, outlook::RDOFolders folders, int32_t kind);
    bool FolderExists(const std::string& name, outlook::RDOFolders folders);
    outlook::RDOFolders FindFolder(outlook::RDOFolders folders, const std::string& name);
    outlook::RDOFolders CreateFolder(const std::string& name, outlook::RDOFolders folders, const std::string& cls);

    // Writes one item from the exchange files into FOLDER, or as the file TARGET. 1 or 0.
    // PREPARED: the request's files as PrepareWrite read them; null: they are read now.
    int WriteItem(const outlook::RDOFolder& folder, const std::string& workingFolder, const std::string& target,
                  PREPARED_WRITE* prepared = nullptr);
    // Reads what a write request takes from the exchange folder and the working folder, as
    // WriteItem would at its start (the extra-property file is taken away). Touches nothing of
    // the handler: runs on any thread.
    // EXCHANGE_FD (when not -1): the exchange folder, opened (O_PATH), whose files are then
    // opened by their names alone.
    static std::unique_ptr<PREPARED_WRITE> PrepareWrite(const std::filesystem::path& exchangeFolder,
                                                        const std::string& workingFolder, int exchangeFd = -1);
    // Reads and converts a prepared mail item's message (the longer part of preparing, which
    // may run on another thread than the file reads); nothing when it is done already.
    static void ConvertMessage(PREPARED_WRITE& prepared);
    int WriteMailItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                      const std::string& target);
    int WriteAppointmentItem(outlook::RDOItems& items, const std::string& workingFolder,
                             const AGENT_ITEM_RECORD& record, const std::string& target);
    int WriteTaskItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                      const std::string& target);
    int WriteJournalItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                         const std::string& target);
    int WriteNoteItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                      const std::string& target);
    // Contacts and, for the class "IPM.DistList" exactly, distribution lists. 0 when the item
    // cannot be created or saved.
    int WriteContactItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                         const std::string& target);
    // Every attachment whose name begins with "CONTACTPICTURE" becomes the contact's picture,
    // staged under a generated name in the exchange folder; the last one listed wins.
    void MoveContactPictures(outlook::RDOMail& item);

    // Attaches the files named in the attachment list file, one path a line, at the rendering
    // positions BASE + 1, BASE + 2, ...; a path that names no file is skipped.
    void AddAttachmentsFromList(outlook::RDOAttachments attachments, int32_t base);
    // Removes the first attachment when its name begins with "ATT0".
    static void RemoveAtt0Attachment(outlook::RDOMail& item);
    // The agent carries no resources to write out: no file is ever created. False.
    static bool WriteResourceToFile(const std::string& path, int32_t resource);

    // Mail profiles and their stores (the Exchange dialogs' building blocks). An unknown
    // profile, and every Exchange mailbox, answer 0; LastLogonError says why.
    int ListProfileStores(const std::string& profile, std::vector<std::string>& paths, std::vector<std::string>& names);
    int LogonProfileAndFindStore(const std::string& profile, const std::string& storeName,
                                 const std::string& storePath);
    int LogonExchangeMailbox(const std::string& mailbox, const std::string& server);
    const std::string& LastLogonError() const { return lastLogonError_; }
    // The word on the last item written: why it failed (WriteItem gave 0), or what was left out
    // of it (WriteItem gave 1); empty when there is nothing to say.
    const std::string& ItemNote() const { return itemNote_; }
    // The item written last is kept until it is taken here: its memory is given back elsewhere
    // (on the thread that read its message), not on the way to the next item.
    std::unique_ptr<outlook::RDOMail> TakeSpentItem() { return std::move(spent_); }

    // Fills the item from the message file and the record. False when the message file is
    // missing or cannot be imported.
    bool ImportEmlFile(const std::string& workingFolder, outlook::RDOMail& item, const AGENT_ITEM_RECORD& record);
    // Applies the extra-property records read for the current request.
    void ApplyPropertyFile(outlook::RDOMail& item);

    // PST stores opened from here on are written behind: an item's answer waits for
    // WhenStoreWritten while the next item is made.
    void SetWriteBehind(bool on) { session_->SetWriteBehind(on); }
    // DONE(ok, error) once every item saved so far is in the store's file (see
    // StoreBackend::WhenWritten); at once without an open store.
    void WhenStoreWritten(std::function<void(bool ok, const std::string& error)> done);
    const std::string& PstPath() const { return pstPath_; }
    const std::string& DisplayName() const { return displayName_; }
    const outlook::RDOStore& Store() const { return store_; }
    outlook::RDOSession& Session() { return *session_; }
    const std::filesystem::path& ExchangeFolder() const { return exchangeFolder_; }

private:
    std::filesystem::path exchangeFolder_;
    std::unique_ptr<outlook::RDOSession> session_;
    outlook::RDOStores stores_;
    outlook::RDOStore store_;
    outlook::RDOFolder currentFolder_;
    std::string pstPath_;
    std::string displayName_;
    std::vector<AGENT_PROPERTY_RECORD> properties_;  // of the request being handled
    PREPARED_WRITE* prepared_ = nullptr;             // of the request being handled
    std::unique_ptr<items::OfficeConverter> office_;
    std::string lastLogonError_;
    std::string itemNote_;

    // Keeps REASON as the item's note; 0.
    int Refuse(const std::string& reason);
    // Keeps the written ITEM until TakeSpentItem; 1.
    int Done(std::unique_ptr<outlook::RDOMail>& item);
    std::unique_ptr<outlook::RDOMail> spent_;

    // The save step of every kind but mail: into the folder, or as the target file.
    void PlainSave(outlook::RDOMail& item, const std::string& target);
    int WriteKindItem(outlook::RDOItems& items, const std::string& workingFolder, const AGENT_ITEM_RECORD& record,
                      const std::string& target, const char* cls, int blocks, bool propertiesFirst);
};

}  // namespace agent
