/*
 * Shows contact cards in a vertically scrolling grid and splits each card's text into a filing
 * name and lines. The position of a text in m_cards serves as the card's index for layout, hit
 * testing and highlighting. CardRect turns an index into a place on screen and HitTest does the
 * reverse, so both must use the same cell sizes. Adding or clearing cards updates the virtual size
 * and repaints, while the two card pictures are drawn once, in the constructor.
 */
#include "ui/contact_cards.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

// A card picture: a white card with a coloured band and a small portrait at the left.
wxBitmap CardPicture(const wxColour& band, const wxColour& border) {
    wxBitmap bitmap(CContactCardGrid::kCardWidth, CContactCardGrid::kCardHeight);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxRect card(4, 4, CContactCardGrid::kCardWidth - 8, CContactCardGrid::kCardHeight - 8);
    dc.SetPen(wxPen(border, 1));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRoundedRectangle(card, 6);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(band));
    dc.DrawRectangle(card.x + 1, card.y + 6, card.width - 2, 14);
    // The portrait: head and shoulders.
    dc.SetBrush(wxBrush(wxColour(170, 184, 194)));
    dc.DrawCircle(26, 44, 8);
    dc.DrawEllipticArc(12, 54, 28, 20, 0, 180);
    // Takes the bitmap out of the dc before it is handed back, as a bitmap should not be used
    // elsewhere while still selected.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

// "FILE UNDER" has 10 characters, and the 3 after it are skipped whatever they are: "FILE UNDER :
// Smith, Ann;Tel 5" gives "Smith, Ann". The size test keeps substr from throwing when the text
// ends sooner.
std::string CardFilingName(const std::string& text) {
    const std::size_t at = text.find("FILE UNDER");
    if (at == std::string::npos || at + 13 > text.size()) return "";
    std::string name = text.substr(at + 13);
    const std::size_t end = name.find_first_of(";\r\n");
    if (end != std::string::npos) name.resize(end);
    return name;
}

// Empty pieces are dropped, so "A;;B\r\nC" gives A, B and C. The last piece sets end to the text's
// size, which puts start one past it and ends the loop.
std::vector<std::string> CardLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

CContactCardGrid::CContactCardGrid(wxWindow* parent, int id)
    : wxScrolledCanvas(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME | wxVSCROLL) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);
    // A horizontal rate of 0 turns sideways scrolling off; vertically, a 175-pixel row is 7 steps
    // of 25.
    SetScrollRate(0, 25);
    m_card = CardPicture(wxColour(52, 73, 94), wxColour(160, 170, 180));
    m_cardHighlighted = CardPicture(wxColour(41, 128, 185), wxColour(41, 128, 185));
    Bind(wxEVT_PAINT, &CContactCardGrid::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        Refresh();
    });
}

void CContactCardGrid::AddCard(const std::string& text) {
    m_cards.push_back(text);
    UpdateVirtualSize();
    Refresh();
}

void CContactCardGrid::Clear() {
    m_cards.clear();
    // The old index would otherwise highlight whichever card is later added at that position.
    m_highlighted = -1;
    UpdateVirtualSize();
    Refresh();
}

// The pointer leads into m_cards, so it must not be kept across AddCard or Clear. A bad index
// gives null, which CardRect and HitTest use as their range check.
const std::string* CContactCardGrid::CardAt(int index) const {
    return index >= 0 && index < CardCount() ? &m_cards[static_cast<std::size_t>(index)] : nullptr;
}

void CContactCardGrid::UpdateVirtualSize() {
    // Rounds up, so that a part-filled row counts: 7 cards make (7 + 2) / 3 = 3 rows, 525 pixels
    // high.
    const int rows = (CardCount() + kColumns - 1) / kColumns;
    SetVirtualSize(kColumns * kColumnWidth, rows * kRowHeight);
}

wxRect CContactCardGrid::CardRect(int index) const {
    if (!CardAt(index)) return wxRect();
    // Index 4 is column 1 of row 1, at (260, 175) before scrolling.
    const wxPoint logical((index % kColumns) * kColumnWidth, (index / kColumns) * kRowHeight);
    return wxRect(CalcScrolledPosition(logical), wxSize(kColumnWidth, kRowHeight));
}

int CContactCardGrid::HitTest(const wxPoint& client) const {
    const wxPoint logical = CalcUnscrolledPosition(client);
    // Negative values must go first, because division rounds toward zero and would put them in row
    // or column 0. Without the right-hand limit, x = 780 would give column 3, the first card of
    // the next row.
    if (logical.x < 0 || logical.y < 0 || logical.x >= kColumns * kColumnWidth) return -1;
    const int index = (logical.y / kRowHeight) * kColumns + logical.x / kColumnWidth;
    return CardAt(index) ? index : -1;
}

void CContactCardGrid::SetHighlightedCard(int index) {
    if (index == m_highlighted) return;
    m_highlighted = index;
    Refresh();
}

void CContactCardGrid::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    for (int i = 0; i < CardCount(); ++i) {
        const wxRect cell = CardRect(i);
        if (cell.Intersects(wxRect(GetClientSize()))) DrawCard(dc, i, cell);
    }
}

void CContactCardGrid::DrawCard(wxDC& dc, int index, const wxRect& cell) {
    const std::string& text = m_cards[static_cast<std::size_t>(index)];
    // GetRight and GetBottom name the last pixel inside the cell; adding 1 gives the edge just
    // past it.
    const int left = cell.GetLeft(), top = cell.GetTop(), right = cell.GetRight() + 1, bottom = cell.GetBottom() + 1;
    // The picture sits at the cell's bottom-right corner.
    const wxBitmap& picture = index == m_highlighted ? m_cardHighlighted : m_card;
    dc.DrawBitmap(picture, right - picture.GetWidth(), bottom - picture.GetHeight(), false);
    dc.SetTextForeground(*wxBLACK);
    dc.SetClippingRegion(cell);
    // The filing name, bold, on one line ending in an ellipsis when it is too long.
    const wxFont regular = GetFont();
    dc.SetFont(regular.Bold());
    // In a 260-pixel cell this is 260 - 15 - 50 = 195 pixels.
    const int nameWidth = right - 15 - (left + 50);
    dc.DrawText(wxControl::Ellipsize(W(CardFilingName(text)), dc, wxELLIPSIZE_END, nameWidth), left + 50, top + 30);
    // The card's fields below it, each line ending in an ellipsis when it is too long; a card with
    // more lines than room ends its last shown line in one.
    dc.SetFont(regular);
    const wxRect body(left + 50, top + 60, right - 15 - (left + 50), bottom - 10 - (top + 60));
    const int lineHeight = dc.GetCharHeight();
    const std::vector<std::string> lines = CardLines(text);
    // The body is 175 - 10 - 60 = 105 pixels high, so a line height of 16 leaves room for 6 lines.
    // With 9 fields, the sixth line gets the dots and the last three are not drawn.
    const int room = std::max(0, body.height / lineHeight);
    for (int i = 0; i < static_cast<int>(lines.size()) && i < room; ++i) {
        wxString line = W(lines[static_cast<std::size_t>(i)]);
        if (i == room - 1 && static_cast<int>(lines.size()) > room) line += "...";
        dc.DrawText(wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, body.width), body.x, body.y + i * lineHeight);
    }
    dc.DestroyClippingRegion();
}
