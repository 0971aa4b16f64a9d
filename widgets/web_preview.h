// The body pane of the preview (CdlgPreview): a web view for pages and message bodies, and a text box for the
// frame's notes. The web view runs no JavaScript, every page carries a Content-Security-Policy that admits only
// the message's own parts, and the pane follows no navigation of its own: nothing remote is ever fetched.
#pragma once

#include <wx/panel.h>

#include <string>

class wxWebView;
class wxWebViewEvent;
class wxTextCtrl;

class CdlgPreview : public wxPanel {
public:
    explicit CdlgPreview(wxWindow* parent);

    // Shows the page at `path` (an HTML file of the program folder or any HTML file) in the web view.
    void LoadFile(const std::string& path);
    // Shows an HTML text; `baseFolder` lets its file: images resolve.
    void ShowHtml(const std::string& html, const std::string& baseFolder);
    // Hides the web view and shows the text.
    void ShowText(const std::string& text);

    wxWebView* WebView() { return m_browser; }
    wxTextCtrl* TextBox() { return m_text; }
    bool ShowingText() const { return m_showingText; }
    const std::string& LastHtml() const { return m_lastHtml; }
    // True when the web view's JavaScript is off (read back from the engine's own settings).
    bool JavaScriptDisabled() const;

private:
    void OnNavigating(wxWebViewEvent& event);
    void ShowBrowser(bool browser);

    wxWebView* m_browser = nullptr;
    wxTextCtrl* m_text = nullptr;
    bool m_showingText = false;
    std::string m_allowedUrl;  // the base address of the page the pane loaded itself
    std::string m_lastHtml;
};
