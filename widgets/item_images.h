// The small images of the folder tree, the item lists and their check boxes, shared by the main window and the
// dialogs that show a copy of the tree or a list of items.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/imaglist.h>

class wxWindow;

namespace mm::ui {
// Images of the folder kinds, indexed by FOLDER_IMAGE (15 entries, 16 by 16).
wxImageList* MakeFolderImageList();
wxBitmap FolderImageBitmap(int image);
// The state images of a tree with check boxes: 0 unchecked, 1 checked, drawn as the theme draws them.
wxImageList* MakeCheckStateImageList(wxWindow* win);
// Images of the item kinds, indexed by ITEM_KIND_IMAGE (14 entries, 16 by 16; 5 is the attachment clip).
wxImageList* MakeRowImages();
// TEXT in bold in COLOUR, centred on a white 16 by 16 square.
wxBitmap GlyphBitmap(const wxColour& colour, const char* text);
}  // namespace mm::ui
