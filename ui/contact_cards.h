// The contacts grid: contact cards three to a row, each drawn in a cell 260 pixels wide and 175
// high: the card picture at the cell's bottom-right corner (a second picture while the mouse is
// over the card), the filing name in bold and the card's fields below it, one a line.
#pragma once

#include <wx/scrolwin.h>

#include <string>
#include <vector>

class CContactCardGrid : public wxScrolledCanvas {
public:
    static constexpr int kColumns = 3;
    static constexpr int kColumnWidth = 260;
    static constexpr int kRowHeight = 175;
    static constexpr int kCardWidth = 259;
    static constexpr int kCardHeight = 175;

    CContactCardGrid(wxWindow* parent, int id);

    // TEXT: the card's fields separated by ";".
    void AddCard(const std::string& text);
    void Clear();
    int CardCount() const { return static_cast<int>(m_cards.size()); }
    const std::string* CardAt(int index) const;
    // The card's cell in the grid's client coordinates (scrolling applied).
    wxRect CardRect(int index) const;
    // The card under a point of the client area; -1 for none.
    int HitTest(const wxPoint& client) const;
    int HighlightedCard() const { return m_highlighted; }
    void SetHighlightedCard(int index);

private:
    void OnPaint(wxPaintEvent& event);
    void DrawCard(wxDC& dc, int index, const wxRect& cell);
    void UpdateVirtualSize();

    std::vector<std::string> m_cards;
    int m_highlighted = -1;
    wxBitmap m_card;             // the card picture
    wxBitmap m_cardHighlighted;  // the picture of the card under the mouse
};

// The filing name of a card: the text 13 characters after the start of "FILE UNDER" up to the
// next line break or field end; "" when the text holds no "FILE UNDER".
std::string CardFilingName(const std::string& text);
// The card's fields, one a line.
std::vector<std::string> CardLines(const std::string& text);
