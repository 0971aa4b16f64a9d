// What the save engine needs from the program around it, as small interfaces the
// window implements and tests fake: the folder tree with its check boxes, the message
// pump with the stop flag, progress texts, the log, the folder browser, and the three
// routes that other parts of the program provide (IMAP upload, Outlook Express store,
// MSG to PDF/DOC/DOCX conversion). Every route seam is optional: a route that is not
// wired in makes each of its items fail with a clear reason; nothing is lost silently.
//
// Waiting: a route implementation that waits (on a server, the office program, ...)
// calls the `poll` function it is given at least every 100 ms while it waits. `poll`
// pumps the window and returns true when the wait must end: the user asked to stop or
// the engine's time-out for that wait has passed. The route then gives up and returns
// a failure for the item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/selected_items.h"
#include "mailbox/reader_interfaces.h"

// The folder tree as the save engine sees it: the reader's tree plus check and bold
// state. Root nodes are the sources; a source's root text is its path.
class ISaveFolderTree : public IFolderTree {
public:
    virtual bool IsChecked(TreeNode node) const = 0;
    // Bold marks a source's own root node in the tree.
    virtual bool IsBold(TreeNode node) const = 0;
    TreeNode AddFolderPathToTree(const std::string&, TreeNode) override { return 0; }
};

// Returns true when the running wait must end (stop asked or time-out).
using WaitPoll = std::function<bool()>;

// MSG -> PDF (format 6), DOC (7), DOCX (8). The documents part of the program provides
// it (over the bridge); the engine keeps the MSG when the conversion fails.
class IMsgConverter {
public:
    virtual ~IMsgConverter() = default;
    // Writes `targetPath` from `msgPath`; true when the file was written in full.
    // `error` receives a short reason on failure.
    virtual bool ConvertMsgToOtherFormat(const std::string& msgPath, const std::string& targetPath, int formatCode,
                                         const WaitPoll& poll, std::string& error) = 0;
    // Why no conversion can run at all (the office program is missing, ...), "" when one can;
    // asked once before a job writes anything.
    virtual std::string StartProblem() { return {}; }
};

// One IMAP session of a save (the IMAP part of the program provides it).
class IImapSession {
public:
    virtual ~IImapSession() = default;
    // Connects and logs in. False with `error` filled when the server cannot be reached
    // or refuses the login.
    virtual bool Connect(const std::string& host, int port, const std::string& login, const std::string& password,
                         const WaitPoll& poll, std::string& error) = 0;
    // Makes sure the mailbox of a folder exists (components from the top down, the
    // "folderprefix" value already in front) and makes it the current mailbox. With
    // `flatten` (the AOL account) the components make one flat name joined by "_".
    virtual bool SelectMailbox(const std::vector<std::string>& components, bool flatten, const WaitPoll& poll,
                               std::string& error) = 0;
    // Appends one message file to the current mailbox with the given subject.
    virtual bool AppendMessage(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                               std::string& error) = 0;
    // The same upload in two steps, so the server stores one message while the next one is
    // read and made ready. StartAppend reads the file (which may go as soon as it returns)
    // and sends it; false means the message failed at once (`error` filled). Otherwise
    // FinishAppend tells how it ended. The caller finishes each started message before the
    // next StartAppend, before SelectMailbox and before Disconnect. A session that has no
    // two steps uploads the whole message in StartAppend.
    virtual bool StartAppend(const std::string& emlPath, const std::string& subject, const WaitPoll& poll,
                             std::string& error) {
        return AppendMessage(emlPath, subject, poll, error);
    }
    virtual bool FinishAppend(const WaitPoll& /*poll*/, std::string& /*error*/) { return true; }
    virtual void Disconnect() = 0;
};

// The Outlook Express store of a save (the Outlook Express part of the program
// provides it).
class IOutlookExpressStore {
public:
    virtual ~IOutlookExpressStore() = default;
    virtual bool Open(std::string& error) = 0;
    // Finds or creates the folder path ("\"-separated) below the folder with the given id
    // and makes it the current folder.
    virtual bool OpenFolderPath(const std::string& targetPath, int parentFolderId, std::string& error) = 0;
    // Stores one message file in the current folder.
    virtual bool SaveMessage(const std::string& emlPath, const WaitPoll& poll, std::string& error) = 0;
    // Writes what is pending; returns the faults not yet reported (for the job's ending).
    virtual std::vector<std::string> Finish() { return {}; }
};

// The program around the engine.
struct SAVE_SERVICES {
    ISaveFolderTree* m_pTree = nullptr;
    // The sources' root nodes in the order they were added.
    std::vector<TreeNode> m_listSourceRoots;
    // The message pump with the stop flag (CMainFrame::PumpMessages); also shows the
    // progress window's status text. Null: never stop.
    IMessagePump* m_pPump = nullptr;
    // One line for the daily log (the window connects it to the program's log).
    std::function<void(const std::string&)> m_log;
    // The folder browser "Select the Saving Location"; "" when cancelled. Unset: cancelled.
    std::function<std::string()> m_browseForFolder;
    // Message boxes that the Parts show in the middle of a job (OK only).
    std::function<void(const std::string&)> m_showMessage;

    // Routes provided by other parts of the program; null: not available.
    IMsgConverter* m_pConverter = nullptr;
    std::function<std::unique_ptr<IImapSession>()> m_makeImapSession;
    std::function<std::unique_ptr<IOutlookExpressStore>()> m_makeOutlookExpressStore;

    // The agent program; empty: "OutlookAgent" in the program folder.
    std::string m_strAgentProgram;
    // On the store route the next item goes to the agent while it stores the one before
    // (false: one item at a time; the stores are the same).
    bool m_bAgentSendsAhead = true;

    // Time-outs of the waits of one item, in milliseconds.
    int m_nAgentTimeoutMs = 120000;
    int m_nConvertTimeoutMs = 180000;
    int m_nServerTimeoutMs = 120000;

    // The saves skip the wizard's filters (a save of Find results).
    bool m_bSavingFromFind = false;
    // A save of selected items: only these rows are saved (one source group at a time,
    // the job's sources and checks are not walked). Null: the checked folders are saved.
    const SELECTED_ITEMS* m_pSelectedItems = nullptr;
    // Profile values of the save ("strFolderRoot", "folderprefix").
    std::string m_strFolderRoot;
    std::string m_strFolderPrefix;

    // Tests only: a PST split limit in bytes that replaces the split index's limit when
    // not 0 (the smallest real limit is 1 GB).
    int64_t m_nTestSplitLimit = 0;
    // Tests only: when not 0, the bytes of messages handed to the agent ahead of its answers
    // (64 MB otherwise).
    uint64_t m_nTestAheadMessageBytes = 0;
};
