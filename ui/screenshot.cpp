#include "ui/screenshot.h"

#include <dlfcn.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

namespace {

// GDK reads the screen afresh on every call (wxScreenDC may hand back an earlier picture).
bool SaveWithGdk(const wxRect& rect, const std::string& pngPath) {
    using RootFn = void* (*)();
    using GrabFn = void* (*)(void*, int, int, int, int);
    using SaveFn = int (*)(void*, const char*, const char*, void**, ...);
    using UnrefFn = void (*)(void*);
    auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    auto grab = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    auto save = reinterpret_cast<SaveFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!root || !grab || !save || !unref) return false;
    void* window = root();
    if (!window) return false;
    void* pixbuf = grab(window, rect.x, rect.y, rect.width, rect.height);
    if (!pixbuf) return false;
    const bool ok = save(pixbuf, pngPath.c_str(), "png", nullptr, nullptr) != 0;
    unref(pixbuf);
    return ok;
}

}  // namespace

bool SaveWindowScreenshot(wxWindow* window, const std::string& pngPath) {
    if (!window) return false;
    window->Update();
    const wxRect rect = window->GetScreenRect();
    if (rect.width <= 0 || rect.height <= 0) return false;
    if (SaveWithGdk(rect, pngPath)) return true;
    wxScreenDC screen;
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG);
}

bool SaveScreenRectScreenshot(int x, int y, int width, int height, const std::string& pngPath) {
    if (width <= 0 || height <= 0) return false;
    return SaveWithGdk(wxRect(x, y, width, height), pngPath);
}
