#include "ui/title_tip_rules.h"

namespace mm::ui {

std::vector<std::string> TitleTipLines(const std::string& cardText) {
    const std::string text = " " + cardText + " ";
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';' || c == '\n') {
            lines.emplace_back();
        } else if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

TitleTipPlace PlaceTitleTip(std::size_t lineCount, int cellLeft, int cellTop, int cellRight, int xoffset, int textWidth,
                            int lineHeight) {
    constexpr int kPadding = 4;  // each side
    TitleTipPlace place;
    place.left = cellLeft + 20;
    place.top = cellTop + 20;
    place.width = textWidth + 2 * kPadding;
    place.height = static_cast<int>(lineCount == 0 ? 1 : lineCount) * lineHeight + 2 * kPadding;
    place.show = lineCount > 1 || place.left + place.width > cellRight - xoffset;
    return place;
}

}  // namespace mm::ui
