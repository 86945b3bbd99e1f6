/*
 * Lets the user pick titles of a disc and returns their numbers. The constructor fills the list
 * and m_numbers in the same order, and chosen() relies on that to turn a ticked row into a title
 * number. Two handlers keep the rows and the "All titles" tick in step.
 */
#include "ui/TitleChooser.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "indexer/Summary.h"
#include "ui/WxText.h"

namespace ui {

wxString titleChoiceText(const indexer::DiscTitle& title) {
    // Frames times denominator over numerator gives whole seconds: 71900 frames at 25/1 make 2876,
    // or 47:56. Multiplying first keeps fractional rates such as 30000/1001 exact until the final
    // division. A numerator of zero or less is replaced by 25, which avoids dividing by zero.
    const std::string time = indexer::clockText(
        title.frames * static_cast<uint64_t>(title.rateDenominator) /
        static_cast<uint64_t>(title.rateNumerator > 0 ? title.rateNumerator : 25));
    wxString text =
        wxString::Format("Title %d: %s, %s, %d %s", title.number, toWx(time), toWx(title.aspect),
                         title.chapters, title.chapters == 1 ? "chapter" : "chapters");
    if (title.angles > 1) text << wxString::Format(", %d angles", title.angles);
    if (title.main) text << " (main title)";
    return text;
}

TitleChooser::TitleChooser(wxWindow* parent, const wxString& discName,
                           const std::vector<indexer::DiscTitle>& titles)
    : wxDialog(parent, wxID_ANY, "Titles of " + discName, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Index the ticked titles of " + discName + ":"), 0,
               wxALL, 10);
    wxArrayString lines;
    for (const indexer::DiscTitle& title : titles) {
        lines.Add(titleChoiceText(title));
        m_numbers.push_back(title.number);
    }
    m_titles = new wxCheckListBox(this, wxID_ANY, wxDefaultPosition, wxSize(380, 200), lines);
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i].main) m_titles->Check(static_cast<unsigned>(i));
    sizer->Add(m_titles, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    m_all = new wxCheckBox(this, wxID_ANY, "All titles");
    sizer->Add(m_all, 0, wxALL, 10);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // Only the label changes; the id stays wxID_OK, which chooseTitles compares with.
    if (auto* ok = FindWindow(wxID_OK)) ok->SetLabel("Index");
    SetSizerAndFit(sizer);
    m_all->Bind(wxEVT_CHECKBOX, &TitleChooser::onAll, this);
    m_titles->Bind(wxEVT_CHECKLISTBOX, &TitleChooser::onTitleTicked, this);
    CentreOnParent();
}

void TitleChooser::onAll(wxCommandEvent&) {
    // Check sends no wxEVT_CHECKLISTBOX, so this does not set off onTitleTicked; SetValue there
    // likewise sends no checkbox event.
    for (unsigned i = 0; i < m_titles->GetCount(); ++i) m_titles->Check(i, m_all->GetValue());
}

void TitleChooser::onTitleTicked(wxCommandEvent&) {
    // Starting from the count keeps "All titles" unticked for an empty list.
    bool all = m_titles->GetCount() > 0;
    for (unsigned i = 0; i < m_titles->GetCount(); ++i) all = all && m_titles->IsChecked(i);
    m_all->SetValue(all);
}

std::vector<int> TitleChooser::chosen() const {
    std::vector<int> numbers;
    // Title numbers need not follow the rows: with numbers 1, 2 and 5, ticking the first and last
    // rows returns 1 and 5.
    for (unsigned i = 0; i < m_titles->GetCount(); ++i)
        if (m_titles->IsChecked(i)) numbers.push_back(m_numbers[i]);
    return numbers;
}

std::vector<int> chooseTitles(wxWindow* parent, const indexer::Disc& disc) {
    TitleChooser chooser(parent, toWx(disc.name()), disc.titles());
    // Cancelling and confirming with nothing ticked both give an empty vector, so callers cannot
    // tell them apart.
    if (chooser.ShowModal() != wxID_OK) return {};
    return chooser.chosen();
}

}  // namespace ui
