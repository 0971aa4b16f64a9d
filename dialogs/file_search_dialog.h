// "Search EDB File": walks a folder tree chosen by the user, lists every file found (the
// newest on top) and returns the one the user picks. Search turns into Stop while the walk
// runs; the window keeps painting meanwhile. Enter, Escape and the close box do nothing.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

#include "dialogs/file_finder.h"

class wxActivityIndicator;
class wxButton;
class wxGauge;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;
class wxTimer;

namespace mm::dialogs {

inline constexpr const char* kMsgSelectPath = "Please select path using Browse button.";
inline constexpr const char* kMsgSelectValidPath = "Please select valid path using Browse button.";
inline constexpr const char* kMsgSelectFileFromList = "Please select file from list.";
inline constexpr const char* kMsgNoFileFound =
    "No file found. Please select different location and click the Search button";
inline constexpr const char* kMsgSearchDone =
    "Please select the path for searching, using the Browse button and click the Search button";

class CDlgSearchFile : public wxDialog {
public:
    CDlgSearchFile(wxWindow* parent, std::function<void(const std::string&)> showMessage,
                   std::function<std::string()> chooseFolder);
    ~CDlgSearchFile() override;

    // After wxID_OK: the picked file's full path.
    const std::string& Path() const { return m_strPath; }

    // The controls, as clicks reach them (also for the window tests).
    void OnBnClickedSearch();
    void OnBnClickedBrowse();
    void OnOK();
    bool Searching() const { return m_bRunning; }
    wxTextCtrl* PathEdit() { return m_edit; }
    wxListCtrl* Found() { return m_list; }
    wxButton* SearchButton() { return m_search; }
    wxStaticText* Status() { return m_status; }

private:
    void OnRunSearch();
    void Pump();

    std::function<void(const std::string&)> m_showMessage;
    std::function<std::string()> m_chooseFolder;
    CFileFinder m_finder;
    std::string m_strPath;
    bool m_bRunning = false;
    wxStaticText* m_status = nullptr;
    wxActivityIndicator* m_animate = nullptr;
    wxTextCtrl* m_edit = nullptr;
    wxButton* m_browse = nullptr;
    wxButton* m_search = nullptr;
    wxGauge* m_progress = nullptr;
    wxListCtrl* m_list = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_cancel = nullptr;
    wxTimer* m_timer = nullptr;
};

}  // namespace mm::dialogs
