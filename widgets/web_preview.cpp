/*
 * Shows either an HTML page in a web view or plain text in a text box, one at a time in the same
 * panel. The constructor switches engine features off before a page is set and then hooks the
 * navigation events. LoadFile reads a file and passes it to ShowHtml, which wraps the page,
 * records its base address in m_allowedUrl and hands both to the view; OnNavigating compares each
 * request with that address.
 */
#include "widgets/web_preview.h"

#include <dlfcn.h>

#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uri.h>
#include <wx/webview.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/core/log_writer.h"
#include "widgets/preview_model.h"
#include "platform/core/atomic_file.h"

namespace {

// WebKitGTK's settings calls, looked up in the engine the web view already loaded.
using GetSettingsFn = void* (*)(void*);
using SetBoolFn = void (*)(void*, int);
using GetBoolFn = int (*)(void*);

// Null when no loaded library exports the name, so callers test the pointer before calling through
// it.
template <typename Fn>
Fn Lookup(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

void* EngineSettings(wxWebView* view) {
    if (!view) return nullptr;
    auto getSettings = Lookup<GetSettingsFn>("webkit_web_view_get_settings");
    void* native = view->GetNativeBackend();
    return getSettings && native ? getSettings(native) : nullptr;
}

void LockDownEngine(wxWebView* view) {
    void* settings = EngineSettings(view);
    if (!settings) return;
    for (const char* name :
         {"webkit_settings_set_enable_javascript", "webkit_settings_set_enable_plugins",
          "webkit_settings_set_enable_java", "webkit_settings_set_javascript_can_open_windows_automatically",
          "webkit_settings_set_enable_dns_prefetching"}) {
        // A setter that the loaded engine does not export is skipped, and the others still take
        // effect.
        if (auto set = Lookup<SetBoolFn>(name)) set(settings, 0);
    }
}

std::string FileUrl(const std::string& folder) {
    std::string url = "file://" + folder;
    if (url.back() != '/') url += '/';
    return url;
}

}  // namespace

CdlgPreview::CdlgPreview(wxWindow* parent) : wxPanel(parent, 175) {
    m_browser = wxWebView::New(this, 1047, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                               wxWebViewBackendDefault);
    LockDownEngine(m_browser);
    m_browser->EnableContextMenu(false);
    m_browser->EnableAccessToDevTools(false);
    m_text = new wxTextCtrl(this, 1048, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_browser, 1, wxEXPAND);
    sizer->Add(m_text, 1, wxEXPAND);
    SetSizer(sizer);
    m_browser->Bind(wxEVT_WEBVIEW_NAVIGATING, &CdlgPreview::OnNavigating, this);
    m_browser->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& e) { e.Veto(); });
    ShowBrowser(true);
}

bool CdlgPreview::JavaScriptDisabled() const {
    void* settings = EngineSettings(m_browser);
    auto get = Lookup<GetBoolFn>("webkit_settings_get_enable_javascript");
    // A settings object or getter that cannot be found gives false, so true means the engine
    // itself reported 0.
    return settings && get && get(settings) == 0;
}

void CdlgPreview::ShowBrowser(bool browser) {
    m_showingText = !browser;
    m_browser->Show(browser);
    m_text->Show(!browser);
    // The sizer gives a hidden child no room, so the layout is redone to let the visible one fill
    // the panel.
    Layout();
}

void CdlgPreview::OnNavigating(wxWebViewEvent& event) {
    // Only the pane's own page goes ahead: a link, a refresh or any other navigation is refused.
    const std::string url = wxURI::Unescape(event.GetURL()).utf8_string();
    if (url == m_allowedUrl || url == "about:blank") return;
    event.Veto();
}

void CdlgPreview::ShowHtml(const std::string& html, const std::string& baseFolder) {
    m_lastHtml = mm::ui::WrapWithContentSecurityPolicy(html);
    ShowBrowser(true);
    // Set before SetPage, because a navigation event raised by SetPage is checked against this
    // address in OnNavigating.
    m_allowedUrl = FileUrl(baseFolder);
    m_browser->SetPage(wxString::FromUTF8(m_lastHtml), wxString::FromUTF8(FileUrl(baseFolder)));
}

void CdlgPreview::LoadFile(const std::string& path) {
    const char* function = "DlgPreview::LoadFile";
    mm::WriteLog(4, "Start DlgPreview::LoadFile.....", __LINE__, function);
    try {
        std::string bytes;
        if (!mm::ReadWholeFile(path, bytes))
            throw std::runtime_error("cannot read " + path);  // the pane keeps its content
        const std::filesystem::path p(path);
        ShowHtml(bytes, p.parent_path().string());
        mm::WriteLog(4, "End DlgPreview::LoadFile.....", __LINE__, function);
    } catch (const std::exception&) {
        mm::WriteLog(4, "Exception ColeException....", __LINE__, function);
    } catch (...) {
        mm::WriteLog(4, "Unknown Exception ....", __LINE__, function);
    }
}

void CdlgPreview::ShowText(const std::string& text) {
    // ChangeValue sets the text without sending a text-changed event.
    m_text->ChangeValue(wxString::FromUTF8(text));
    ShowBrowser(false);
}
