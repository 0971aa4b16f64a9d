#include "engine/save_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <filesystem>

#include "engine/job_work.h"
#include "engine/pst_parser.h"
#include "platform/core/little_endian.h"
#include "platform/core/paths.h"
#include "platform/core/utf16.h"

// ---- replies ----

void CSaveReplies::OnStoreOpened(const std::string& path, const std::string& name) {
    if (!m_pActiveSaver) return;
    m_listNewStorePaths.push_back(path);
    m_listNewStoreNames.push_back(name);
}

void CSaveReplies::OnStoreSize(uint64_t size) {
    if (m_pActiveSaver) m_pActiveSaver->SetStoreSize(size);
}

namespace {

std::string Utf16Field(const uint8_t* p, size_t maxChars) { return mm::DecodeUtf16Field(p, 2 * maxChars); }

}  // namespace

bool CSaveReplies::OnCopyData(uint32_t code, const void* data, uint32_t size) {
    if (!m_pActiveSaver || !data) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (code == 3 && size == 8) {
        OnStoreSize(mm::Get64(p));
        return true;
    }
    if (code == 4 && size == 1204) {
        OnStoreOpened(Utf16Field(p, 300), Utf16Field(p + 600, 300));
        return true;
    }
    return false;
}

// ---- ending ----

std::string SAVE_ENDING::Text() const {
    std::string text;
    switch (m_kind) {
        case Aborted: text = kTextAborted; break;
        case ServerSaved: text = kTextDataSaved; break;
        case OutlookExpress: text = kTextOutlookExpressSaved; break;
        case PstStores:
            // The heading only above stores that were written.
            if (m_listStorePaths.empty()) {
                text = "No PST file was saved.";
                break;
            }
            text = "Saved PST file(s):";
            for (size_t i = 0; i < m_listStorePaths.size(); ++i)
                text += "\n" + m_listStorePaths[i] +
                        (i < m_listStoreNames.size() ? "  (" + m_listStoreNames[i] + ")" : "");
            break;
        case SavedFiles:
            text = kTextDataSaved;
            if (!m_strDestination.empty()) text += "\nSaved Files: " + m_strDestination;
            break;
    }
    // Success is never claimed for nothing.
    if (SavedNothing() && m_kind != PstStores) text = kTextNothingSaved;
    if (m_nFailed > 0 || !m_listProblems.empty()) {
        if (m_kind != Aborted && (m_kind == ServerSaved || m_kind == SavedFiles || m_kind == OutlookExpress))
            text = "Saving finished with problems.\n" + std::to_string(m_nSaved) + " item(s) saved.";
        else text += "\n" + std::to_string(m_nSaved) + " item(s) saved.";
        if (m_nFailed > 0) text += "\n" + std::to_string(m_nFailed) + " item(s) could not be saved.";
        for (const std::string& p : m_listProblems) text += "\n" + p;
        if (m_kind == SavedFiles && !m_strDestination.empty()) text += "\nSaved Files: " + m_strDestination;
    }
    return text;
}

// ---- driver ----

namespace {

// Why a source cannot be read ("" when it can): a missing path, a file or folder
// without read access.
std::string SourceReadError(const std::string& path) {
    struct stat st;
    if (path.empty()) return "no path given";
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    int mode = S_ISDIR(st.st_mode) ? (R_OK | X_OK) : R_OK;
    if (::access(path.c_str(), mode) != 0) return std::strerror(errno);
    return {};
}

int SaveAsCodeOf(int outputType) {
    switch (outputType) {
        case OUTPUT_TXT: return SAVE_AS_TXT;
        case OUTPUT_RTF: return SAVE_AS_RTF;
        case OUTPUT_DOC_OUTLOOK: return SAVE_AS_DOC_OUTLOOK;
        case OUTPUT_HTML: return SAVE_AS_HTML;
        case OUTPUT_MHTML: return SAVE_AS_MHTML;
        case OUTPUT_PDF: return SAVE_AS_PDF;
        case OUTPUT_DOC: return SAVE_AS_DOC;
        case OUTPUT_DOCX: return SAVE_AS_DOCX;
        default: return SAVE_AS_MSG;
    }
}

bool IsAgentFileFormat(int t) {
    switch (t) {
        case OUTPUT_MSG:
        case OUTPUT_TXT:
        case OUTPUT_RTF:
        case OUTPUT_DOC_OUTLOOK:
        case OUTPUT_HTML:
        case OUTPUT_MHTML:
        case OUTPUT_PDF:
        case OUTPUT_DOC:
        case OUTPUT_DOCX: return true;
        default: return false;
    }
}

bool IsKnownOutput(int t) {
    return t == OUTPUT_PST || t == OUTPUT_DBX || t == OUTPUT_EML || t == OUTPUT_MBOX || IsAgentFileFormat(t);
}

}  // namespace

SAVE_ENDING CSaveDriver::SaveAll(SAVE_JOB& job) {
    m_bSaving = true;
    m_bStopped = false;
    m_nSaved = m_nFailed = 0;
    m_listProblems.clear();
    m_replies.m_listNewStorePaths.clear();
    m_replies.m_listNewStoreNames.clear();
    ISaveFolderTree* tree = m_services.m_pTree;

    // Documents need the office: without it the job writes nothing (no MSG left behind per item)
    // and says why once.
    const int outputType = job.m_pPage1 ? job.m_pPage1->m_nOutputType : 0;
    if ((outputType == OUTPUT_PDF || outputType == OUTPUT_DOC || outputType == OUTPUT_DOCX) &&
        m_services.m_pConverter) {
        const std::string problem = m_services.m_pConverter->StartProblem();
        if (!problem.empty()) {
            m_listProblems.push_back("The office program that writes PDF, DOC and DOCX files could not be started: " +
                                     problem + ". Nothing was saved.");
            if (m_services.m_log) m_services.m_log(m_listProblems.back());
            m_bStopped = false;
            m_bSaving = false;
            SAVE_ENDING ending;
            ending.m_kind = SAVE_ENDING::SavedFiles;
            ending.m_listProblems = m_listProblems;
            return ending;
        }
    }

    if (const SELECTED_ITEMS* sel = m_services.m_pSelectedItems) {
        // Selected rows: one parser saves them all, each row into the folder its path names.
        if (sel->Rows() > 0 && !(m_services.m_pPump && m_services.m_pPump->PumpMessages())) {
            CHalcinePstParser parser(std::string(), &m_services);
            parser.m_pTree = tree;
            parser.m_strSourcePath = sel->m_listSources.front();
            m_replies.m_pActiveSaver = &parser;
            parser.m_agent.m_pReplies = &m_replies;
            SaveSource(parser, job);
            m_replies.m_pActiveSaver = nullptr;
            m_nSaved += parser.m_nSaved;
            m_nFailed += parser.m_nFailed;
            m_listProblems = parser.m_listProblems;
            m_bStopped = parser.m_bStopped;
        } else if (sel->Rows() > 0) {
            m_bStopped = true;
        }
    }

    for (TreeNode root : m_services.m_pSelectedItems ? std::vector<TreeNode>() : m_services.m_listSourceRoots) {
        if (m_bStopped) break;
        if (m_services.m_pPump && m_services.m_pPump->PumpMessages()) {
            m_bStopped = true;
            break;
        }
        CHalcinePstParser parser(std::string(), &m_services);
        parser.m_pTree = tree;
        parser.m_hSourceRoot = root;
        if (!parser.HasCheckedFolder()) continue;
        parser.m_strSourcePath = tree->GetItemText(root);
        // A source that cannot be read saves nothing, and the ending says so.
        std::string unreadable = SourceReadError(parser.m_strSourcePath);
        if (!unreadable.empty()) {
            std::string problem = "The source " + parser.m_strSourcePath + " cannot be read (" + unreadable +
                                  "); nothing of it was saved.";
            m_listProblems.push_back(problem);
            if (m_services.m_log) m_services.m_log(problem);
            continue;
        }
        parser.CollectCheckedFolders(root);
        // A checked source whose folders are not listed on their own is saved as one folder.
        const bool listed = parser.m_folders.Find(root) != nullptr;
        // A source with folders below it follows them: it is a folder of its own only beside
        // one of them that is saved.
        bool rootFolder = !tree->GetFirstChild(root) || (tree->IsBold(root) && parser.m_folders.Rows() != 0);
        if (tree->IsChecked(root) && !listed && rootFolder) {
            FOLDER_ROW row;
            row.m_strName = SourceFileName(parser.m_strSourcePath);
            row.m_strClass = "IPF.NOTE";
            row.m_nItemCount = 10;
            row.m_node = root;
            parser.m_folders.m_rows.push_back(std::move(row));
        }
        m_replies.m_pActiveSaver = &parser;
        parser.m_agent.m_pReplies = &m_replies;
        SaveSource(parser, job);
        m_replies.m_pActiveSaver = nullptr;
        m_nSaved += parser.m_nSaved;
        m_nFailed += parser.m_nFailed;
        for (const std::string& p : parser.m_listProblems) m_listProblems.push_back(p);
        if (parser.m_bStopped) m_bStopped = true;
    }
    m_replies.m_pActiveSaver = nullptr;

    SAVE_ENDING ending;
    ending.m_nSaved = m_nSaved;
    ending.m_nFailed = m_nFailed;
    ending.m_listProblems = m_listProblems;
    ending.m_strDestination = m_strSaveDestination;
    ending.m_listStorePaths = m_replies.m_listNewStorePaths;
    ending.m_listStoreNames = m_replies.m_listNewStoreNames;
    bool pst = job.m_pPage1 && job.m_pPage1->m_bPst;
    bool store = job.m_pPage2 && job.m_pPage2->m_bStore;
    int type = job.m_pPage1 ? job.m_pPage1->m_nOutputType : 0;
    if (m_bStopped) ending.m_kind = SAVE_ENDING::Aborted;
    else if (pst && store) ending.m_kind = SAVE_ENDING::PstStores;
    else if (type == OUTPUT_IMAP) ending.m_kind = SAVE_ENDING::ServerSaved;
    else if (store) ending.m_kind = SAVE_ENDING::OutlookExpress;
    else ending.m_kind = SAVE_ENDING::SavedFiles;
    ending.m_bPstFlag = pst;
    m_bSaving = false;
    return ending;
}

void CSaveDriver::SaveSource(CHalcinePstParser& parser, SAVE_JOB& job) {
    CDlgSaving1Data dummy1;
    CDlgSaving2Data dummy2;
    CDlgSaving3Data dummy3;
    CDlgSaving2_1Data dummy21;
    CDlgImapSettingsData dummyImap;
    CDlgSavingInMBOXData dummyMbox;
    CDlgSaving1Data& p1 = job.m_pPage1 ? *job.m_pPage1 : dummy1;
    CDlgSaving2Data& p2 = job.m_pPage2 ? *job.m_pPage2 : dummy2;
    CDlgSaving3Data& p3 = job.m_pPage3 ? *job.m_pPage3 : dummy3;
    CDlgSaving2_1Data& p21 = job.m_pPage2_1 ? *job.m_pPage2_1 : dummy21;
    CDlgImapSettingsData& imap = job.m_pImap ? *job.m_pImap : dummyImap;
    CDlgSavingInMBOXData& mbox = job.m_pMbox ? *job.m_pMbox : dummyMbox;

    parser.m_pFilterPage = &p2;
    const int type = p1.m_nOutputType;
    std::string destination = type == OUTPUT_MBOX ? mbox.m_strDestination : p3.m_strDestination;
    m_strSaveDestination = destination;

    if (type == OUTPUT_IMAP) {
        parser.m_strImapProvider = imap.m_strProvider;
        parser.SaveToImapServer(imap.m_strLogin, imap.m_strPassword, imap.m_strHost, imap.m_nPort);
        parser.m_pFilterPage = nullptr;
        return;
    }
    if (!IsKnownOutput(type)) {
        parser.m_pFilterPage = nullptr;
        return;
    }
    std::string claimed;
    if (!p2.m_bStore && !destination.empty() && !m_services.m_pSelectedItems) {
        // A folder of files: the source gets a folder of its own, "(1)", "(2)" ... when taken.
        std::string name = SanitizeName(SourceFileName(parser.m_strSourcePath));
        std::string base = mm::WithTrailingSlash(destination);
        claimed = ClaimOutputFolder(base, name);
        destination = base + (claimed.empty() ? name : claimed) + "/";
        if (!claimed.empty()) claimed = destination;
    }
    parser.m_nSaveAsCode = SaveAsCodeOf(type);
    if (IsAgentFileFormat(type)) p1.m_bPst = true;
    parser.m_nOutputType = type;
    if (type == OUTPUT_MBOX) parser.m_strMailClient = mbox.m_strMailClient;
    parser.SaveFolders(p1.m_bPst, p2.m_bStore, p3.m_bWithoutTopFolder, destination, p3.m_nOEFolderId, p21.m_nSplitIndex,
                       p21.m_strPrefix);
    parser.m_pFilterPage = nullptr;
    if (!claimed.empty()) ::rmdir(claimed.c_str());  // made for nothing: not left behind (only an empty one goes)
}

SAVE_ENDING RunSaveJob(SAVE_JOB& job, SAVE_SERVICES& services) {
    CSaveDriver driver(services);
    return driver.SaveAll(job);
}
