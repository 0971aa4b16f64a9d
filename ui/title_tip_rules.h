// The rules of the title tip over the contact card grid: the card's text as the tip's lines, and when the tip
// shows at all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mm::ui {

// The tip's lines: one blank, the card's text, one blank, cut into lines at every ";" (and at line breaks the
// text holds already). " A;B" gives "  A" and "B ".
std::vector<std::string> TitleTipLines(const std::string& cardText);

// Where the tip goes and whether it shows, for a cell from cellLeft to cellRight (the grid's coordinates), the
// tip's text `textWidth` wide, and the cell's text starting `xoffset` pixels into the cell.
struct TitleTipPlace {
    bool show = false;
    int left = 0, top = 0, width = 0, height = 0;
};
// The tip opens 20 pixels right of and below the cell's corner, as wide as its widest line and as high as its
// lines; it shows when it has several lines, or when its one line would run past the cell's right edge less the
// offset (the cell cannot show it whole).
TitleTipPlace PlaceTitleTip(std::size_t lineCount, int cellLeft, int cellTop, int cellRight, int xoffset, int textWidth,
                            int lineHeight);

}  // namespace mm::ui
