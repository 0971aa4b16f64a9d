#include "ui/shell_icons.h"

#include <gio/gio.h>

#include <wx/artprov.h>
#include <wx/imaglist.h>

#include <map>
#include <memory>

namespace {

struct IconList {
    std::unique_ptr<wxImageList> list;
    std::map<std::string, int> byName;  // icon name -> index
};

IconList& ListFor(bool small) {
    static IconList lists[2];
    IconList& entry = lists[small ? 0 : 1];
    if (!entry.list) {
        const int size = small ? 16 : 32;
        entry.list = std::make_unique<wxImageList>(size, size, true, 8);
        entry.list->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, wxSize(size, size)));
    }
    return entry;
}

}  // namespace

std::vector<std::string> FileTypeIconNames(const std::string& name) {
    std::vector<std::string> names;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (!type) return names;
    if (GIcon* icon = g_content_type_get_icon(type)) {
        if (G_IS_THEMED_ICON(icon))
            for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
                names.emplace_back(*n);
        g_object_unref(icon);
    }
    g_free(type);
    return names;
}

wxImageList* CUseShGetFileInfo::GetSystemImageList(bool small) { return ListFor(small).list.get(); }

int CUseShGetFileInfo::GetIconIndex(const std::string& name, bool small) {
    IconList& entry = ListFor(small);
    const int size = small ? 16 : 32;
    for (const std::string& iconName : FileTypeIconNames(name)) {
        auto known = entry.byName.find(iconName);
        if (known != entry.byName.end()) return known->second;
        const wxBitmap bitmap = wxArtProvider::GetBitmap(wxString::FromUTF8(iconName), wxART_OTHER, wxSize(size, size));
        if (!bitmap.IsOk()) continue;
        wxBitmap scaled = bitmap;
        if (bitmap.GetWidth() != size || bitmap.GetHeight() != size)
            scaled = wxBitmap(bitmap.ConvertToImage().Rescale(size, size, wxIMAGE_QUALITY_HIGH));
        const int index = entry.list->Add(scaled);
        entry.byName[iconName] = index;
        return index;
    }
    return 0;
}
