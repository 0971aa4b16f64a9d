/*
 * Draws the 16 by 16 pictures of the folder tree and the item rows and packs them into image
 * lists. A picture is found by its position in the list, so the order in which the lists are
 * filled is part of their meaning. Nothing here keeps the lists; each call allocates a new one and
 * leaves it to the caller.
 */
#include "widgets/item_images.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>

#include "widgets/tree_model.h"

namespace {

wxBitmap Square(const wxColour& fill, const char* letter) {
    wxBitmap bmp(16, 16);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetBrush(wxBrush(fill));
    // The outline is a darker shade of the fill.
    dc.SetPen(wxPen(fill.ChangeLightness(70)));
    dc.DrawRoundedRectangle(1, 2, 14, 12, 2);
    wxFont font(wxFontInfo(7).Bold());
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    wxSize ext = dc.GetTextExtent(letter);
    // Centres the letter by its measured size: one 6 pixels wide starts at x = (16 - 6) / 2 = 5.
    dc.DrawText(letter, (16 - ext.x) / 2, (16 - ext.y) / 2);
    // The bitmap must be released from the DC before it is used elsewhere, such as in an image
    // list.
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

wxBitmap Art(const wxArtID& id) {
    wxBitmap bmp = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(16, 16));
    // The art provider may have no such picture or give another width. A grey square with a
    // question mark then takes its place, so the caller still gets a usable image.
    if (!bmp.IsOk() || bmp.GetWidth() != 16) bmp = Square(wxColour(120, 120, 120), "?");
    return bmp;
}

wxBitmap Envelope() {
    wxBitmap bmp(16, 16);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(wxColour(90, 90, 90)));
    dc.SetBrush(wxBrush(wxColour(255, 250, 225)));
    dc.DrawRectangle(1, 3, 14, 10);
    dc.DrawLine(1, 3, 8, 9);
    dc.DrawLine(8, 9, 15, 3);
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

}  // namespace

namespace mm::ui {

wxBitmap FolderImageBitmap(int image) {
    switch (image) {
        case FOLDER_IMAGE_CALENDAR: return Square(wxColour(80, 80, 255), "C");
        case FOLDER_IMAGE_MAILBOX_FILE: return Art(wxART_NORMAL_FILE);
        case FOLDER_IMAGE_JOURNAL: return Square(wxColour(0, 128, 0), "J");
        case FOLDER_IMAGE_NOTES: return Square(wxColour(230, 200, 60), "N");
        case FOLDER_IMAGE_TASKS: return Square(wxColour(255, 85, 85), "T");
        case FOLDER_IMAGE_SOURCE: return Art(wxART_HARDDISK);
        case FOLDER_IMAGE_MAIL: return Art(wxART_FOLDER);
        case FOLDER_IMAGE_CONTACTS: return Square(wxColour(230, 150, 80), "@");
        default: return Art(wxART_FOLDER);
    }
}

wxImageList* MakeFolderImageList() {
    auto* list = new wxImageList(16, 16, true, 15);
    // Position i must hold the image numbered i. Numbers without a picture of their own get the
    // folder, which keeps the list free of gaps.
    for (int i = 0; i < 15; ++i) list->Add(FolderImageBitmap(i));
    return list;
}

// Image 0 is the empty box and image 1 the ticked one, following the order of the loop. The native
// renderer draws them for the given window, so they match the desktop's check boxes.
wxImageList* MakeCheckStateImageList(wxWindow* win) {
    auto* states = new wxImageList(16, 16, true, 2);
    for (bool checked : {false, true}) {
        wxBitmap bmp(16, 16);
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        wxRendererNative::Get().DrawCheckBox(win, dc, wxRect(1, 1, 14, 14), checked ? int(wxCONTROL_CHECKED) : 0);
        dc.SelectObject(wxNullBitmap);
        states->Add(bmp);
    }
    return states;
}

// Has no filled box behind the text, unlike Square, so the colour has to show up on white.
wxBitmap GlyphBitmap(const wxColour& colour, const char* text) {
    wxBitmap bmp(16, 16);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(wxFont(wxFontInfo(8).Bold()));
    dc.SetTextForeground(colour);
    wxSize ext = dc.GetTextExtent(text);
    dc.DrawText(text, (16 - ext.x) / 2, (16 - ext.y) / 2);
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

// Row images: 0..13 as the item kinds (0 mail, 8 journal ... 13 distribution list), 5 the attachment clip.
wxImageList* MakeRowImages() {
    auto* list = new wxImageList(16, 16, true, 14);
    for (int i = 0; i < 14; ++i) {
        switch (i) {
            case 0: list->Add(Envelope()); break;
            case 5: list->Add(GlyphBitmap(wxColour(60, 60, 60), "@")); break;
            case 8: list->Add(FolderImageBitmap(FOLDER_IMAGE_JOURNAL)); break;
            case 9: list->Add(FolderImageBitmap(FOLDER_IMAGE_TASKS)); break;
            case 10: list->Add(FolderImageBitmap(FOLDER_IMAGE_CALENDAR)); break;
            case 11: list->Add(FolderImageBitmap(FOLDER_IMAGE_CONTACTS)); break;
            case 12: list->Add(FolderImageBitmap(FOLDER_IMAGE_NOTES)); break;
            case 13: list->Add(GlyphBitmap(wxColour(90, 90, 160), "DL")); break;
            // Unused numbers still add an image. Without it the later ones would move up, and the
            // journal would no longer be at 8.
            default: list->Add(Envelope());
        }
    }
    return list;
}

}  // namespace mm::ui
