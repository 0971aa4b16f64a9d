// What the dialogs of this folder share: ending with a result whether they run modally or are shown by a test,
// and a click on a button as the user's click.
#pragma once

#include <wx/dialog.h>

class CSmallDialog : public wxDialog {
public:
    using wxDialog::wxDialog;
    // Ends a modal run with `code`; a dialog shown without ShowModal is hidden with `code` as its return code.
    void Finish(int code);
    // A click on the button `id` (OK, Cancel or any other), as the user's.
    void Click(int id);
};
