// The tool bar's customisation dialog (modeless): the frame's commands by menu, the buttons of the tool bar
// "Standard", and Add, Remove and Reset. Reset gives the tool bar back the buttons the frame gave it.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxListBox;
class wxToolBar;
class wxMenuBar;

namespace mm::ui {

struct FrameCommand {
    std::string category;  // the menu's title without its mnemonic
    std::string text;      // the item's text without mnemonic and key
    int id = 0;
};
// Every command of the menu bar, menu by menu, in menu order (separators and submenus left out).
std::vector<FrameCommand> ScanMenuCommands(const wxMenuBar& bar);

// The buttons the frame gives its tool bar, in order; 0 stands for a separator.
const std::vector<int>& DefaultToolbarCommands();
// The command buttons of the tool bar, in order (separators, spaces and controls left out).
std::vector<int> ToolbarCommands(const wxToolBar& bar);
// Adds the command as a button after the last button (before the logo at the far end); nothing when present.
void AddToolbarCommand(wxToolBar& bar, const FrameCommand& command);
void RemoveToolbarCommand(wxToolBar& bar, int id);
// The buttons the frame gave the tool bar, and nothing else.
void ResetToolbar(wxToolBar& bar);

}  // namespace mm::ui

class CToolbarCustomize : public wxDialog {
public:
    CToolbarCustomize(wxWindow* frame, wxMenuBar& menus, wxToolBar& bar);
    wxListBox* Categories() { return m_categories; }
    wxListBox* Commands() { return m_commands; }
    wxListBox* Buttons() { return m_buttons; }
    // The buttons, as a click does them.
    void AddSelected();
    void RemoveSelected();
    void Reset();

private:
    void FillCommands();
    void FillButtons();

    wxToolBar& m_bar;
    std::vector<mm::ui::FrameCommand> m_all;
    std::vector<const mm::ui::FrameCommand*> m_shown;
    wxListBox* m_categories = nullptr;
    wxListBox* m_commands = nullptr;
    wxListBox* m_buttons = nullptr;
};
