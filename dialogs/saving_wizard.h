// The saving wizard's windows: six thin pages over SavingWizardState, the date selector
// and the Outlook Express folder picker.
#pragma once

#include <string>

#include "dialogs/saving_pages.h"
#include "dialogs/wizard_hooks.h"
#include "platform/dbx/store.h"

class wxWindow;
class wxTreeCtrl;
class wxTreeItemId;
class CTobrinPropSheet;

namespace mm::dialogs {

// Runs the six-page wizard "Recovery selection Wizard" with `presetTarget` (a SAVE_TARGET
// code, 0 none) preselected; true when it ended with Finish, `state` then holds the job.
bool RunSavingWizard(wxWindow* parent, SavingWizardState& state, int presetTarget, const WizardHooks& hooks);

// Fills the picker's tree with the folders of the Outlook Express store of SETTINGS through the
// store reader (COEHandler): each folder once under its parent, checked, image 3, its item
// data the folder id, also when the store's folder list is damaged. False (tree left empty)
// when the store cannot be opened.
bool FillOutlookExpressFolderTree(wxTreeCtrl* tree, const mm::dbx::StoreSettings& settings);
// The folder id of a picker tree item; false for an item that is no folder.
bool OutlookExpressFolderIdOf(wxTreeCtrl* tree, const wxTreeItemId& item, int& folderId);

// The Outlook Express folder picker "Select Outlook Express Folder" over the store of the
// settings; false when cancelled.
bool ChooseOutlookExpressFolder(wxWindow* parent, const std::string& storeFolder, int& folderId,
                                std::string& folderName, const WizardHooks& hooks);

}  // namespace mm::dialogs
