// What the wizards ask of the program around them: message boxes, the folder and file
// choosers, the Outlook Express folder picker and the login test. The window gives the
// real ones; the window tests give scripted ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dialogs/saving_pages.h"

namespace mm::dialogs {

struct WizardHooks {
    // A message box with an OK button.
    std::function<void(const std::string& text)> showMessage;
    // The folder chooser "Select the Saving Location"; "" when cancelled.
    std::function<std::string(const std::string& title)> chooseFolder;
    // The multi-select file dialog; empty when cancelled.
    std::function<std::vector<std::string>()> chooseFiles;
    // The Outlook Express folder picker: false when cancelled.
    std::function<bool(int& folderId, std::string& folderName)> chooseOutlookExpressFolder;
    // The login test of the login page.
    LoginTester loginTester;
    // Opens a folder in the desktop's file manager (the end-of-save link).
    std::function<void(const std::string& folder)> openFolder;
    // Shows the help topic of a page's help link.
    std::function<void(int topic)> showHelp;
};

}  // namespace mm::dialogs
