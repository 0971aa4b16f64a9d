// Command ids of the frame that no menu, button or key carries (the settings dialogs).
#pragma once

#include <wx/defs.h>

enum WindowSettingsCommandId : int {
    ID_SETTINGS = wxID_HIGHEST + 190,
    ID_ADVANCE_SETTINGS,
    ID_CUSTOMIZE,                            // the tool bar's customisation dialog
    ID_APP_LOOK_FIRST = wxID_HIGHEST + 200,  // the ten looks, 32833 to 32842 in order
    ID_APP_LOOK_LAST = ID_APP_LOOK_FIRST + 9,
};
