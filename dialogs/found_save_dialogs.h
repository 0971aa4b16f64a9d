// The two small windows of a "Save as" of selected rows: "Saving Path Selection" (the destination folder, chosen
// with a folder browser) and "Save Result" (the folder as a link that opens it).
#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;
class wxStaticText;
class wxGenericHyperlinkCtrl;
class wxMenu;

// Command ids of the "Save as" menus and buttons of the item list and of Find's results (after the list's own ids).
enum SaveAsCommandId : int {
    ID_SAVE_AS_MSG = wxID_HIGHEST + 307,
    ID_SAVE_AS_EML,
    ID_SAVE_AS_TXT,
    ID_SAVE_AS_RTF,
    ID_SAVE_AS_PDF,
    ID_SAVE_AS_HTML,
    ID_SAVE_AS_MHTML,
    ID_SAVE_AS_DOC,
    ID_SAVE_AS_DOCX,
};

namespace mm::ui {
// The "Save as MSG" ... "Save as DOCX" items of a selection's context menu, with their command ids.
void AppendSaveAsItems(wxMenu& menu);
}  // namespace mm::ui

// The SAVE_AS_CODE of a "Save as" menu or toolbar command (ID_SAVE_AS_...); -1 for any other id.
int SaveAsCodeOfCommand(int commandId);

class CSavingDlg : public wxDialog {
public:
    // `anyFormat` chooses the prompt: every format but EML asks for "file(s)", EML for "EML file(s)".
    CSavingDlg(wxWindow* parent, bool anyFormat);
    const std::string& Path() const { return m_strPath; }
    // What Browse does with a chosen folder (public for the tests): a network share is refused.
    void TakeBrowsedFolder(const std::string& folder);
    // What OK does: true when the folder can be used (else the refusal is shown).
    bool TryAccept();
    wxStaticText* Prompt() { return m_prompt; }
    // Messages of the dialog; replaceable (tests).
    std::function<void(const std::string&)> m_message;

private:
    wxStaticText* m_prompt = nullptr;
    wxTextCtrl* m_edPath = nullptr;
    std::string m_strPath;
};

class CDlgSavePath : public wxDialog {
public:
    CDlgSavePath(wxWindow* parent, const std::string& message, const std::string& path);
};

// Runs the path dialog; the chosen folder, or "" when it was cancelled.
std::string ChooseSaveDestination(wxWindow* parent, bool anyFormat);
// Runs the "Save Result" window.
void ShowSaveResult(wxWindow* parent, const std::string& message, const std::string& path);
