#pragma once
// The title chooser: what a disc dropped on the list (or chosen) opens, a dialog of its
// own over the main dialog. It lists the disc's titles with their length, aspect and
// chapters, each with a tick, the main title ticked, and a tick for all titles.

#include <wx/dialog.h>

#include <vector>

#include "indexer/Disc.h"

class wxCheckBox;
class wxCheckListBox;

namespace ui {

// A title's line in the chooser: "Title 1: 47:56, 16:9, 12 chapters (main title)".
wxString titleChoiceText(const indexer::DiscTitle& title);

class TitleChooser : public wxDialog {
public:
    TitleChooser(wxWindow* parent, const wxString& discName,
                 const std::vector<indexer::DiscTitle>& titles);

    // The ticked titles' numbers, in the disc's order.
    std::vector<int> chosen() const;

    wxCheckListBox* m_titles = nullptr;
    wxCheckBox* m_all = nullptr;

private:
    void onAll(wxCommandEvent& event);
    void onTitleTicked(wxCommandEvent& event);
    std::vector<int> m_numbers;
};

// Shows the chooser for `disc` and returns the chosen titles; none when cancelled.
std::vector<int> chooseTitles(wxWindow* parent, const indexer::Disc& disc);

}  // namespace ui
