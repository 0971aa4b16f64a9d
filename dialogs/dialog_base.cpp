#include "dialogs/dialog_base.h"

#include <wx/button.h>

void CSmallDialog::Finish(int code) {
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

void CSmallDialog::Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(FindWindow(id) ? FindWindow(id) : this);
    GetEventHandler()->ProcessEvent(click);
}
