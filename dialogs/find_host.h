// What the Find dialog asks of the window that opens it (the main window implements it): the folder tree it copies,
// the busy state and message pump it shares, the stop, the message box, pop-up previews of found items and the save
// of found items.
#pragma once

#include <string>

class IMessagePump;
class wxDialog;
class wxWindow;
struct ItemRow;
struct SELECTED_ITEMS;

namespace mm::ui {
class BusyModel;
class FolderTreeModel;
}  // namespace mm::ui

namespace mm::dialogs {

class IFindHost {
public:
    virtual ~IFindHost() = default;
    // The window the dialog belongs to.
    virtual wxWindow* FindOwner() = 0;
    // The loaded sources, copied into the dialog's "Look in" tree.
    virtual const mm::ui::FolderTreeModel& FindSourceTree() = 0;
    virtual mm::ui::BusyModel& FindBusy() = 0;
    virtual IMessagePump& FindPump() = 0;
    // What the window's own Stop does.
    virtual void FindStop() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // A new pop-up preview window, child of PARENT, not yet shown; then ROW's item shown in it.
    virtual wxDialog* NewPreviewPopup(wxWindow* parent) = 0;
    virtual void ShowFoundItem(wxDialog* popup, const ItemRow& row) = 0;
    // Saves ITEMS (COUNT of them, all from one source) to DESTINATION in SAVEASCODE's format.
    virtual void SaveFoundItems(int saveAsCode, int count, const std::string& destination,
                                const SELECTED_ITEMS& items) = 0;
};

}  // namespace mm::dialogs
