#include "ui/toolbar_customize.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <algorithm>

#include "ui/main_frame.h"

namespace mm::ui {

std::vector<FrameCommand> ScanMenuCommands(const wxMenuBar& bar) {
    std::vector<FrameCommand> out;
    for (std::size_t m = 0; m < bar.GetMenuCount(); ++m) {
        const wxMenu* menu = bar.GetMenu(m);
        const std::string category = wxMenuItem::GetLabelText(bar.GetMenuLabel(m)).utf8_string();
        for (const wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator() || item->IsSubMenu()) continue;
            out.push_back({category, item->GetItemLabelText().utf8_string(), item->GetId()});
        }
    }
    return out;
}

const std::vector<int>& DefaultToolbarCommands() {
    static const std::vector<int> commands = {ID_SELECT_FILE, ID_SAVE, 0, ID_FIND_MESSAGE, ID_HELP_CONTENTS, 0};
    return commands;
}

namespace {

// Index of the first tool that is no command button of the frame's (the space before the logo), else the count.
std::size_t EndOfButtons(const wxToolBar& bar) {
    for (std::size_t i = 0; i < bar.GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = bar.GetToolByPos(static_cast<int>(i));
        if (tool->IsStretchableSpace() || tool->IsControl()) return i;
    }
    return bar.GetToolsCount();
}

wxBitmap ArtOf(int id) {
    const wxArtID art = id == ID_SELECT_FILE     ? wxART_FILE_OPEN
                        : id == ID_SAVE          ? wxART_FILE_SAVE
                        : id == ID_FIND_MESSAGE  ? wxART_FIND
                        : id == ID_HELP_CONTENTS ? wxART_HELP
                        : id == ID_EXIT          ? wxART_QUIT
                        : id == ID_APP_ABOUT     ? wxART_INFORMATION
                                                 : wxART_EXECUTABLE_FILE;
    return wxArtProvider::GetBitmap(art, wxART_TOOLBAR, wxSize(24, 24));
}

}  // namespace

std::vector<int> ToolbarCommands(const wxToolBar& bar) {
    std::vector<int> out;
    for (std::size_t i = 0; i < bar.GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = bar.GetToolByPos(static_cast<int>(i));
        if (tool->IsButton()) out.push_back(tool->GetId());
    }
    return out;
}

void AddToolbarCommand(wxToolBar& bar, const FrameCommand& command) {
    if (bar.FindById(command.id)) return;
    const wxString text = wxString::FromUTF8(command.text);
    bar.InsertTool(EndOfButtons(bar), command.id, text, ArtOf(command.id), wxNullBitmap, wxITEM_NORMAL, text);
    bar.Realize();
}

void RemoveToolbarCommand(wxToolBar& bar, int id) {
    if (bar.DeleteTool(id)) bar.Realize();
}

void ResetToolbar(wxToolBar& bar) {
    for (std::size_t end = EndOfButtons(bar); end > 0; --end) bar.DeleteToolByPos(0);
    std::size_t pos = 0;
    for (int id : DefaultToolbarCommands()) {
        if (id == 0) {
            bar.InsertSeparator(pos++);
            continue;
        }
        // The buttons' texts are the commands' short names ("Find", not the menu's "Find Message").
        const char* text = id == ID_SELECT_FILE    ? "Select File"
                           : id == ID_SAVE         ? "Save"
                           : id == ID_FIND_MESSAGE ? "Find"
                                                   : "Help";
        bar.InsertTool(pos++, id, text, ArtOf(id), wxNullBitmap, wxITEM_NORMAL, text);
    }
    bar.Realize();
}

}  // namespace mm::ui

using namespace mm::ui;

CToolbarCustomize::CToolbarCustomize(wxWindow* frame, wxMenuBar& menus, wxToolBar& bar)
    : wxDialog(frame, wxID_ANY, "Customize", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_bar(bar),
      m_all(ScanMenuCommands(menus)) {
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    auto column = [&](const char* title, wxListBox*& box, int width) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, title), 0, wxBOTTOM, 4);
        box = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(width, 220), 0, nullptr, wxLB_SINGLE);
        sizer->Add(box, 1, wxEXPAND);
        lists->Add(sizer, 1, wxEXPAND | wxALL, 8);
    };
    column("Categories:", m_categories, 140);
    column("Commands:", m_commands, 180);
    column("Toolbar \"Standard\":", m_buttons, 180);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(this, wxID_ADD, "&Add to Toolbar");
    auto* remove = new wxButton(this, wxID_REMOVE, "&Remove");
    auto* reset = new wxButton(this, wxID_RESET, "Re&set");
    auto* close = new wxButton(this, wxID_CANCEL, "Close");
    for (wxButton* b : {add, remove, reset}) buttons->Add(b, 0, wxRIGHT, 6);
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(lists, 1, wxEXPAND);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    m_categories->Append("All Commands");
    for (const FrameCommand& c : m_all)
        if (m_categories->FindString(wxString::FromUTF8(c.category), true) == wxNOT_FOUND)
            m_categories->Append(wxString::FromUTF8(c.category));
    m_categories->SetSelection(0);
    m_categories->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { FillCommands(); });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddSelected(); });
    remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelected(); });
    reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Reset(); });
    // Modeless: Close and Esc hide it (the frame keeps it for the next time).
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            Hide();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            Hide();
        } else {
            e.Skip();
        }
    });
    FillCommands();
    FillButtons();
    CentreOnParent();
}

void CToolbarCustomize::FillCommands() {
    m_commands->Clear();
    m_shown.clear();
    const int category = m_categories->GetSelection();
    const std::string name = category > 0 ? m_categories->GetString(category).utf8_string() : std::string();
    for (const FrameCommand& c : m_all) {
        if (category > 0 && c.category != name) continue;
        m_shown.push_back(&c);
        m_commands->Append(wxString::FromUTF8(c.text));
    }
    if (!m_shown.empty()) m_commands->SetSelection(0);
}

void CToolbarCustomize::FillButtons() {
    m_buttons->Clear();
    for (int id : ToolbarCommands(m_bar)) {
        const wxToolBarToolBase* tool = m_bar.FindById(id);
        auto* data = new wxStringClientData(std::to_string(id));
        m_buttons->Append(tool ? tool->GetLabel() : wxString(), data);
    }
}

void CToolbarCustomize::AddSelected() {
    const int selected = m_commands->GetSelection();
    if (selected == wxNOT_FOUND) return;
    AddToolbarCommand(m_bar, *m_shown.at(static_cast<std::size_t>(selected)));
    FillButtons();
}

void CToolbarCustomize::RemoveSelected() {
    const int selected = m_buttons->GetSelection();
    if (selected == wxNOT_FOUND) return;
    const auto* data = static_cast<wxStringClientData*>(m_buttons->GetClientObject(selected));
    RemoveToolbarCommand(m_bar, std::stoi(data->GetData().utf8_string()));
    FillButtons();
}

void CToolbarCustomize::Reset() {
    ResetToolbar(m_bar);
    FillButtons();
}
