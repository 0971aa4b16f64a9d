// The preview pane: a two-tab view whose first tab ("Simple View") draws the item's header panel over its
// attachment list and body, and whose second tab ("Advanced Properties View") lists the item's properties.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/property_view.h"
#include "widgets/preview_model.h"

class CdlgPreview;
class wxTextCtrl;

class CHalcineMailPreviewView : public wxPanel {
public:
    explicit CHalcineMailPreviewView(wxWindow* parent);

    // A local page ("progress.html", ...) fills the pane; any other file is an item body.
    void LoadFile(const std::string& path);
    // An item body as HTML (the page of a message file).
    void ShowBody(const std::string& html, const std::string& baseFolder);
    void SetMailHeader(const std::string& from, const std::string& subject, int kind, const std::string& extra);
    void SetDate(const std::string& date);
    void SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc);
    void SetAttachments(const std::vector<std::string>& names);
    void ShowText(const std::string& text);  // the body pane's note text
    void RecalcLayout();

    CdlgPreview* Body() { return m_dlgBody; }
    wxListCtrl* AttachmentList() { return m_wndAttachments; }
    const mm::ui::PreviewHeader& Header() const { return m_header; }
    // Where the header panel draws its lines (in the fonts it draws them with).
    mm::ui::PreviewHeaderLayout HeaderLayout() const;
    std::vector<std::string> AttachmentNames() const;
    bool FullPage() const { return m_bFullPage; }
    // The whole message of the item shown, from which a double-clicked attachment is copied and opened.
    void SetMessageFile(const std::string& emlPath) { m_messageFile = emlPath; }
    // Opens a file with the desktop's program for it; returns what failed (empty when it opened). Replaceable.
    using FileOpener = std::function<std::string(const std::string& path)>;
    void SetFileOpener(FileOpener opener) { m_opener = std::move(opener); }
    // Shows a message to the user (the frame's message box). Replaceable.
    void SetMessageHandler(std::function<void(const std::string&)> handler) { m_message = std::move(handler); }
    // Opens the attachment at `listIndex` of the list: its private copy, never a path named by the message.
    void OpenAttachment(long listIndex);

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnAttachmentOpen(wxListEvent& event);
    mm::ui::PreviewFontMetrics MeasureFonts() const;
    void FitAttachmentColumn();

    CdlgPreview* m_dlgBody = nullptr;
    wxListCtrl* m_wndAttachments = nullptr;
    wxTextCtrl* m_wndText = nullptr;
    mm::ui::PreviewHeader m_header;
    std::string m_extra;
    bool m_bAttachmentRow = false;
    bool m_bHasAttachments = false;
    bool m_bFullPage = true;
    std::string m_messageFile;
    std::vector<std::string> m_attachmentNames;  // as the message names them, in list order reversed
    FileOpener m_opener;
    std::function<void(const std::string&)> m_message;
};

// The pop-up preview: a resizable window holding its own mail preview, to which the main window sends item display
// while it is the preview target (CMainFrame::SetPreviewTarget). Closing it hides it.
class CDlgMailPreview : public wxDialog {
public:
    explicit CDlgMailPreview(wxWindow* parent);
    CHalcineMailPreviewView* View() { return m_pView; }

private:
    CHalcineMailPreviewView* m_pView = nullptr;
};

class CHalcineMailPreviewViewEX : public wxNotebook {
public:
    explicit CHalcineMailPreviewViewEX(wxWindow* parent);
    CHalcineMailPreviewView* MailPreview() { return m_pMailPreview; }
    CAdvancePropertyView* Properties() { return m_pProperties; }

private:
    CHalcineMailPreviewView* m_pMailPreview = nullptr;
    CAdvancePropertyView* m_pProperties = nullptr;
};
