// The wizard sheet of both wizards: a headline, the current page, the help link and the
// Back / Next / Finish / Cancel buttons. Pages keep their rules in plain objects and tell
// the sheet where Next and Back lead.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxSimplebook;
class wxStaticText;
class CTobrinPropSheet;

// One page. The results: Next and Back give the index of the page to show (-1: stay),
// Finish true to end the wizard.
class CWizardPage : public wxPanel {
public:
    CWizardPage(CTobrinPropSheet* sheet);
    virtual void OnSetActive() {}
    virtual int OnWizardNext() { return -1; }
    virtual int OnWizardBack() { return -1; }
    virtual bool OnWizardFinish() { return false; }

protected:
    CTobrinPropSheet* m_pSheet;
};

class CTobrinPropSheet : public wxDialog {
public:
    // Wizard-button flags, as the pages ask for them.
    enum { kBack = 1, kNext = 2, kFinish = 4 };

    CTobrinPropSheet(wxWindow* parent, const std::string& caption);
    ~CTobrinPropSheet() override;

    wxWindow* PageArea();
    void AddPage(CWizardPage* page);
    // Runs the wizard from page 0; true when it ended with Finish.
    bool RunWizard();

    void SetWizardButtons(int flags);
    void SetHeadline(const std::string& text);
    void SetActivePage(int index);
    int ActiveIndex() const { return active_; }
    CWizardPage* Page(int index) { return pages_.at(index); }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Enter does nothing on any page (the source wizard); otherwise Enter presses the default
    // button. Escape cancels on every page either way.
    void SetKeysInert(bool inert) { keysInert_ = inert; }
    void SetHelpHandler(std::function<void(int activePage)> handler) { help_ = std::move(handler); }

    // The buttons, as a click does them (also for the window tests).
    void PressBack();
    void PressNext();
    void PressFinish();
    void PressCancel();
    wxButton* BackButton() { return back_; }
    wxButton* NextButton() { return next_; }
    wxButton* FinishButton() { return finish_; }
    wxButton* CancelButton() { return cancel_; }

    // The sheet being shown, if any (the window tests script it).
    static CTobrinPropSheet* Current();

private:
    void OnCharHook(wxKeyEvent& event);
    wxStaticText* headline_ = nullptr;
    wxSimplebook* book_ = nullptr;
    wxButton* back_ = nullptr;
    wxButton* next_ = nullptr;
    wxButton* finish_ = nullptr;
    wxButton* cancel_ = nullptr;
    std::vector<CWizardPage*> pages_;
    int active_ = -1;
    bool keysInert_ = false;
    std::function<void(int)> help_;
    CTobrinPropSheet* previous_ = nullptr;
};
