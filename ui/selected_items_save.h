// The main window's save of selected items without the window: the rows chosen in the item list or in the Find
// dialog's results are saved through the save engine in one "Save as" format, each into the folder its path
// names below the destination. The whole save-as code is kept (1024 stays 1024, 2001 to 2003 stay).
#pragma once

#include <functional>
#include <string>

#include "engine/save_driver.h"
#include "engine/selected_items.h"
#include "ui/row_model.h"

namespace mm::ui {

// SELECTION_SOURCE: which list's selected rows a save reads.
enum SelectionSource : int { SELECTION_NONE = 0, SELECTION_ITEM_LIST = 1, SELECTION_FIND = 2 };

inline constexpr int kFindSaveModeIdle = 3;

class SelectedItemsSave {
public:
    // Fills the services of one engine run (pump, log, messages, converter); the selection is set by this class.
    using ServicesSetup = std::function<void(SAVE_SERVICES&)>;
    explicit SelectedItemsSave(ServicesSetup setup) : setup_(std::move(setup)) {}

    // Saves the first `count` rows of `items` from selection `source` into `destination`. Nothing happens for a
    // count of 0 or a code that is no "Save as" format (false). `ending` receives how the save ended.
    bool SaveSelectedItems(int saveAsCode, int source, int count, const std::string& destination, int saveMode,
                           const SELECTED_ITEMS& items, SAVE_ENDING& ending);

    // State while a save runs (reset afterwards).
    int SelectedSaveCode() const { return selected_save_code_; }
    int SelectionSourceNow() const { return selection_source_; }
    bool SelectedItemsMode() const { return selected_items_mode_; }
    int FindSaveMode() const { return find_save_mode_; }
    const std::string& SaveDestination() const { return destination_; }

private:
    ServicesSetup setup_;
    int selected_save_code_ = 0;
    int selection_source_ = SELECTION_NONE;
    bool selected_items_mode_ = false;
    int find_save_mode_ = kFindSaveModeIdle;
    std::string destination_;
};

// The item list's selected rows (visible indexes, in row order) as a selection: source path, offsets and
// the Date/Time text of each. The lists are emptied before they are filled. Returns the number of rows.
int CollectSelectedRows(const ItemRowModel& rows, const std::vector<std::size_t>& visibleSelected, SELECTED_ITEMS& out,
                        std::vector<std::string>& dates);

}  // namespace mm::ui
