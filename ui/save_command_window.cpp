// Select File and Save of the main window: the wizards, the save with the progress window
// and the end of the save.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include "dialogs/end_of_save.h"
#include "dialogs/saving_wizard.h"
#include "dialogs/source_wizard.h"
#include "engine/bridge_msg_converter.h"
#include "engine/imap_upload.h"
#include "engine/oe_store.h"
#include "engine/save_driver.h"
#include "platform/core/settings.h"
#include "platform/dbx/store.h"
#include "ui/main_frame.h"
#include "ui/progress_window.h"

using namespace mm::ui;

mm::dialogs::WizardHooks CMainFrame::ResolvedHooks() {
    mm::dialogs::WizardHooks hooks = m_wizardHooks;
    mm::CSettingsStore& settings = m_pSaveSettings ? *m_pSaveSettings : mm::UserSettings();
    if (!hooks.showMessage) hooks.showMessage = [this](const std::string& text) { ShowMessage(text); };
    if (!hooks.chooseFolder)
        hooks.chooseFolder = [this](const std::string& title) {
            wxDirDialog dialog(MessageOwner(), wxString::FromUTF8(title), "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
            return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
        };
    if (!hooks.chooseFiles)
        hooks.chooseFiles = [this] {
            wxFileDialog dialog(MessageOwner(), "Select file(s) to repair", "", "", "MBOX File(*.*)|*",
                                wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
            std::vector<std::string> files;
            if (dialog.ShowModal() != wxID_OK) return files;
            wxArrayString paths;
            dialog.GetPaths(paths);
            for (const wxString& p : paths) files.push_back(p.utf8_string());
            return files;
        };
    if (!hooks.loginTester) hooks.loginTester = mm::dialogs::SettingsLoginTester(settings);
    if (!hooks.openFolder)
        hooks.openFolder = [](const std::string& folder) { wxLaunchDefaultApplication(wxString::FromUTF8(folder)); };
    if (!hooks.chooseOutlookExpressFolder) {
        // The picker reports through the hooks resolved here, which live for the whole Save.
        hooks.chooseOutlookExpressFolder = [this, &settings](int& id, std::string& name) {
            mm::dialogs::WizardHooks plain;
            plain.showMessage = [this](const std::string& text) { ShowMessage(text); };
            if (m_wizardHooks.showMessage) plain.showMessage = m_wizardHooks.showMessage;
            return mm::dialogs::ChooseOutlookExpressFolder(MessageOwner(), mm::dbx::StoreSettingsFrom(settings).folder,
                                                           id, name, plain);
        };
    }
    return hooks;
}

void CMainFrame::OnSelectFile() {
    if (!m_logic.BeginSelectFile()) return;
    const mm::dialogs::WizardHooks hooks = ResolvedHooks();
    mm::dialogs::SourceChoice choice;
    if (!mm::dialogs::RunSourceWizard(this, hooks, choice)) return;
    if (choice.multipleFiles) LoadSourceFiles(choice.files);
    else LoadSourceFolder(choice.sourcePath);
}

void CMainFrame::OnSave(int saveTarget) {
    if (!m_logic.CheckCommand(Command::Save)) return;
    if (!HasCheckedFolder(m_logic.Tree())) {
        ShowMessage(kMsgSelectFoldersToSave);
        return;
    }
    mm::CSettingsStore& settings = m_pSaveSettings ? *m_pSaveSettings : mm::UserSettings();
    const mm::dialogs::WizardHooks hooks = ResolvedHooks();
    mm::dialogs::SavingWizardState state(settings);
    if (!mm::dialogs::RunSavingWizard(this, state, saveTarget, hooks)) return;

    SaveTreeAdapter tree(m_logic.Tree());
    SAVE_SERVICES services;
    services.m_pTree = &tree;
    for (NodeId root : m_logic.SourceRoots()) services.m_listSourceRoots.push_back(static_cast<::TreeNode>(root));
    services.m_pPump = &m_logic.Pump();
    services.m_log = [this](const std::string& line) { Log(1, line, __LINE__, __func__); };
    services.m_showMessage = hooks.showMessage;
    services.m_browseForFolder = [&hooks] { return hooks.chooseFolder("Select the Saving Location"); };
    CBridgeMsgConverter converter(g_pstBridge);
    const int type = state.page1.m_nOutputType;
    if (type == OUTPUT_PDF || type == OUTPUT_DOC || type == OUTPUT_DOCX) {
        if (!g_pstBridge.IsLoaded()) g_pstBridge.Load();
        services.m_pConverter = &converter;
    }
    services.m_makeImapSession = [&settings] { return CImapUploadSession::FromSettings(settings); };
    services.m_makeOutlookExpressStore = OutlookExpressStoreFactory(mm::dbx::StoreSettingsFrom(settings));
    services.m_strFolderPrefix = settings.GetProfileString("folderprefix", "folderprefix", "");
    services.m_strFolderRoot = settings.GetProfileString("strFolderRoot", "strFolderRoot", "");

    SAVE_JOB job = state.Job();
    SAVE_ENDING ending;
    {
        JobScope scope(m_logic.Busy());
        m_logic.Busy().ClearStop();
        m_logic.Busy().SetSaving(true);
        m_logic.Busy().SetSaveJobRunning(true);
        ShowProgress(true);
        SetProgressText("Saving...");
        ending = RunSaveJob(job, services);
        ShowProgress(false);
        m_logic.Busy().SetSaveJobRunning(false);
        m_logic.Busy().SetSaving(false);
    }
    mm::dialogs::ShowSaveEnding(this, ending, hooks);
    if (m_logic.Busy().ShouldCloseNow()) {
        DestroyWindow();
        return;
    }
    // The web view of the preview does not always draw again by itself where the wizard and the boxes stood.
    Refresh();
}
