#include "ui/preview_view.h"

#include <wx/artprov.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/mimetype.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <filesystem>

#include "ui/attachment_open.h"
#include "ui/shell_icons.h"
#include "widgets/shell_open.h"
#include "platform/core/log_writer.h"
#include "widgets/web_preview.h"

using namespace mm::ui;

namespace {

wxRect ToRect(const PreviewRect& r) { return wxRect(r.x, r.y, r.w, r.h); }

wxColour Colour(std::uint32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

wxFont BoldFont() {
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    f.SetWeight(wxFONTWEIGHT_BOLD);
    return f;
}

// Draws one line of text cut with an ellipsis to the width of `r`.
void DrawLine(wxDC& dc, const std::string& text, const wxRect& r) {
    if (r.width <= 0) return;
    wxString s = wxControl::Ellipsize(wxString::FromUTF8(text), dc, wxELLIPSIZE_END, r.width);
    dc.DrawText(s, r.x, r.y);
}

}  // namespace

CHalcineMailPreviewView::CHalcineMailPreviewView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_dlgBody = new CdlgPreview(this);
    // One name a line in one column as wide as the longest name: every name shows whole, and the list scrolls
    // (down past three names, sideways for a name wider than the pane).
    m_wndAttachments = new wxListCtrl(this, 1, wxDefaultPosition, wxDefaultSize,
                                      wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE);
    m_wndAttachments->AppendColumn("");
    // The program's file-type icons; the list is shared, not owned.
    m_wndAttachments->SetImageList(CUseShGetFileInfo().GetSystemImageList(true), wxIMAGE_LIST_SMALL);
    m_wndText = new wxTextCtrl(this, 2, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    Bind(wxEVT_PAINT, &CHalcineMailPreviewView::OnPaint, this);
    Bind(wxEVT_SIZE, &CHalcineMailPreviewView::OnSize, this);
    m_wndAttachments->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CHalcineMailPreviewView::OnAttachmentOpen, this);
    m_message = [this](const std::string& text) {
        wxMessageBox(wxString::FromUTF8(text), "Trevalon", wxOK, InputOwner(this));
    };
    m_opener = [](const std::string& path) -> std::string {
        const wxString ext = wxFileName(wxString::FromUTF8(path)).GetExt();
        wxFileType* type = ext.empty() ? nullptr : wxTheMimeTypesManager->GetFileTypeFromExtension(ext);
        const bool associated = type != nullptr;
        delete type;
        if (!associated) return "No application is associated by this file";
        if (!wxLaunchDefaultApplication(wxString::FromUTF8(path))) return "The attachment could not be opened.";
        return {};
    };
}

void CHalcineMailPreviewView::OnSize(wxSizeEvent& event) {
    RecalcLayout();
    Refresh();
    event.Skip();
}

PreviewFontMetrics CHalcineMailPreviewView::MeasureFonts() const {
    PreviewFontMetrics m;
    const wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const wxFont bold = BoldFont();
    auto extent = [this](const char* text, const wxFont& font) {
        int w = 0, h = 0;
        GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
        return wxSize(w, h);
    };
    m.lineHeight = std::max(extent("Ag", regular).y, extent("Ag", bold).y);
    m.subjectHeight = extent("Ag", regular.Scaled(1.25f)).y;
    m.labelWidth = std::max({extent("To:", bold).x, extent("Cc:", bold).x, extent("Bcc:", bold).x});
    m.attachmentsLabelWidth = extent("Attachments:", bold).x;
    m.attachmentLines = AttachmentLinesShown(m_attachmentNames.size());
    wxRect first;
    if (m_wndAttachments->GetItemCount() > 0 && m_wndAttachments->GetItemRect(0, first) && first.height > 0)
        m.attachmentLineHeight = first.height;
    else m.attachmentLineHeight = std::max(m.lineHeight, 16) + 4;
    return m;
}

PreviewHeaderLayout CHalcineMailPreviewView::HeaderLayout() const {
    return ComputeHeaderLayout(!m_header.to.empty(), !m_header.cc.empty(), !m_header.bcc.empty(), m_bHasAttachments,
                               GetClientSize().x, MeasureFonts());
}

void CHalcineMailPreviewView::RecalcLayout() {
    const wxSize size = GetClientSize();
    PreviewLayout layout = ComputePreviewLayout(m_bFullPage, m_bAttachmentRow, m_header.itemKind, !m_header.cc.empty(),
                                                !m_header.bcc.empty(), size.x, size.y, MeasureFonts());
    m_bHasAttachments = !m_bFullPage && layout.hasAttachmentRow;
    m_dlgBody->SetSize(ToRect(layout.body));
    m_wndAttachments->SetSize(ToRect(layout.attachments));
    m_wndAttachments->Show(layout.attachments.w > 0 && layout.attachments.h > 0);
    FitAttachmentColumn();
    m_wndText->SetSize(ToRect(layout.text));
    m_wndText->Show(layout.text.w > 0 && layout.text.h > 0);
}

void CHalcineMailPreviewView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect rc = GetClientRect();
    const int b = kPreviewBorder;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(Colour(PreviewFrameColour(m_header.itemKind))));
    dc.DrawRectangle(rc);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(b, b, rc.width - 2 * b, rc.height - 2 * b);
    if (m_bFullPage) return;

    const PreviewHeaderLayout h = HeaderLayout();
    dc.SetPen(wxPen(wxColour(192, 192, 192)));
    dc.DrawLine(h.separatorX1, h.separatorY, h.separatorX2, h.separatorY);

    const wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxFont subjectFont = regular.Scaled(1.25f);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(subjectFont);
    dc.SetTextForeground(*wxBLACK);
    DrawLine(dc, m_header.subject, ToRect(h.subject));

    const wxColour label(130, 130, 130);
    auto drawLabelled = [&](const char* name, const std::string& value, const PreviewRect& labelRect,
                            const PreviewRect& valueRect) {
        dc.SetFont(BoldFont());
        dc.SetTextForeground(label);
        DrawLine(dc, name, ToRect(labelRect));
        dc.SetFont(regular);
        dc.SetTextForeground(*wxBLACK);
        DrawLine(dc, value, ToRect(valueRect));
    };
    if (m_bHasAttachments) {
        dc.SetFont(BoldFont());
        dc.SetTextForeground(label);
        DrawLine(dc, "Attachments:", ToRect(h.attachmentsLabel));
    }
    bool recipientDrawn = false;
    if (!m_header.to.empty()) {
        drawLabelled("To:", m_header.to, h.toLabel, h.to);
        recipientDrawn = true;
    }
    if (!m_header.cc.empty()) {
        drawLabelled("Cc:", m_header.cc, h.ccLabel, h.cc);
        recipientDrawn = true;
    }
    if (!m_header.bcc.empty()) {
        drawLabelled("Bcc:", m_header.bcc, h.bccLabel, h.bcc);
        recipientDrawn = true;
    }
    if (recipientDrawn) {
        dc.SetFont(regular);
        dc.SetTextForeground(*wxBLACK);
    } else {
        dc.SetFont(BoldFont());
        dc.SetTextForeground(label);
    }
    DrawLine(dc, m_header.from, ToRect(h.from));
    DrawLine(dc, m_header.date, ToRect(h.date));
}

void CHalcineMailPreviewView::LoadFile(const std::string& path) {
    mm::WriteLog(4, "Start Load File .........", __LINE__, "LoadFile");
    m_bFullPage = IsFullPagePath(path);  // the path is used as given: never case-folded
    RecalcLayout();
    m_dlgBody->LoadFile(path);
    Refresh();
    mm::WriteLog(4, "End Load File .........", __LINE__, "LoadFile");
}

void CHalcineMailPreviewView::ShowBody(const std::string& html, const std::string& baseFolder) {
    m_bFullPage = false;
    RecalcLayout();
    m_dlgBody->ShowHtml(html, baseFolder);
    Refresh();
}

void CHalcineMailPreviewView::SetMailHeader(const std::string& from, const std::string& subject, int kind,
                                            const std::string& extra) {
    m_header.from = from;
    m_header.subject = subject;
    m_header.itemKind = kind;
    m_extra = extra;
    m_bAttachmentRow = false;
    RecalcLayout();
    Refresh();
}

void CHalcineMailPreviewView::SetDate(const std::string& date) {
    m_header.date = date;
    Refresh();
}

void CHalcineMailPreviewView::SetRecipients(const std::string& to, const std::string& cc, const std::string& bcc) {
    m_header.to = to;
    m_header.cc = cc;
    m_header.bcc = bcc;
    Refresh();
    RecalcLayout();
}

void CHalcineMailPreviewView::SetAttachments(const std::vector<std::string>& names) {
    m_attachmentNames = names;
    m_wndAttachments->DeleteAllItems();
    long index = 0;
    for (const std::string& name : AttachmentDisplayNames(names))
        m_wndAttachments->InsertItem(index++, wxString::FromUTF8(name), CUseShGetFileInfo().GetIconIndex(name, true));
    m_bAttachmentRow = !names.empty();
    RecalcLayout();
    Refresh();
}

void CHalcineMailPreviewView::FitAttachmentColumn() {
    int widest = 0;
    for (long i = 0; i < m_wndAttachments->GetItemCount(); ++i) {
        int w = 0, h = 0;
        m_wndAttachments->GetTextExtent(m_wndAttachments->GetItemText(i), &w, &h);
        widest = std::max(widest, w);
    }
    const int room = m_wndAttachments->GetClientSize().x;
    m_wndAttachments->SetColumnWidth(0, std::max(room, widest + 16 + 24));  // the icon and the margins
}

std::vector<std::string> CHalcineMailPreviewView::AttachmentNames() const {
    std::vector<std::string> out;
    for (long i = 0; i < m_wndAttachments->GetItemCount(); ++i)
        out.push_back(m_wndAttachments->GetItemText(i).utf8_string());
    return out;
}

void CHalcineMailPreviewView::ShowText(const std::string& text) { m_dlgBody->ShowText(text); }

void CHalcineMailPreviewView::OnAttachmentOpen(wxListEvent& event) { OpenAttachment(event.GetIndex()); }

void CHalcineMailPreviewView::OpenAttachment(long listIndex) {
    const long count = static_cast<long>(m_attachmentNames.size());
    if (listIndex < 0 || listIndex >= count) return;
    // The list shows the names in reverse order.
    const std::size_t nameIndex = static_cast<std::size_t>(count - 1 - listIndex);
    std::string error;
    const std::filesystem::path folder = AttachmentOpenFolder(&error);
    if (folder.empty()) {
        m_message("The attachment could not be saved for opening: " + error);
        return;
    }
    const AttachmentCopy copy = CopyAttachmentForOpening(m_messageFile, nameIndex, folder);
    if (!copy.error.empty()) {
        m_message(copy.error);
        return;
    }
    const std::string failed = m_opener(copy.path.string());
    if (!failed.empty()) m_message(failed);
}

CHalcineMailPreviewViewEX::CHalcineMailPreviewViewEX(wxWindow* parent) : wxNotebook(parent, wxID_ANY) {
    m_pMailPreview = new CHalcineMailPreviewView(this);
    m_pProperties = new CAdvancePropertyView(this);
    AddPage(m_pMailPreview, "Simple View", true);
    AddPage(m_pProperties, "Advanced Properties View");
}

CDlgMailPreview::CDlgMailPreview(wxWindow* parent)
    : wxDialog(parent, 249, "Preview", wxDefaultPosition, wxSize(760, 560),
               wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX) {
    m_pView = new CHalcineMailPreviewView(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pView, 1, wxEXPAND);
    SetSizer(sizer);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            Hide();
        } else {
            e.Skip();
        }
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {  // as the close box: hidden
            Hide();
            return;
        }
        if (e.GetKeyCode() == WXK_RETURN) return;  // Enter does not close it
        e.Skip();
    });
}
