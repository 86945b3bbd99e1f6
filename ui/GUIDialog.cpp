/*
 * Builds a tabbed dialog in one pass and routes its control events to overridable handlers. The
 * constructor makes the notebook, then three builders in turn create a panel inside it, fill the
 * panel with controls and add it as a tab, so the order of the calls is the order of the tabs.
 * Nested box sizers carry the geometry: an item with proportion 0 keeps its own size along the row
 * or column, and the others share what is left. The builders store the controls in members that
 * connectEvents dereferences, so it can only run after them. Text fields start empty and no radio
 * button is set here.
 */
#include "ui/GUIDialog.h"

#include <wx/font.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "ui/ProgramResources.h"

namespace {

// Every sizer item, spacers included, keeps this distance to its neighbours.
constexpr int border = 5;

wxStaticText* makeLabel(wxWindow* parent, const wxString& label) {
    auto* text = new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                  "staticText");
    // A negative width turns wrapping off, so the label stays on one line and asks the sizer for
    // its full width.
    text->Wrap(-1);
    return text;
}

// The style decides the grouping: wxRB_GROUP starts a new set of mutually exclusive buttons, and 0
// joins the set begun by the button created before it under the same parent.
wxRadioButton* makeRadio(wxWindow* parent, const wxString& label, long style) {
    return new wxRadioButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, style,
                             wxDefaultValidator, "radioButton");
}

// The style separates fields the user types in (0) from those that only code can fill
// (wxTE_READONLY). A -1 in the size leaves that dimension to the toolkit.
wxTextCtrl* makeText(wxWindow* parent, long style, const wxSize& size = wxDefaultSize) {
    return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, size, style,
                          wxDefaultValidator, "text");
}

// A button's label carries its key (Alt and the underlined letter) after "&".
wxButton* makeButton(wxWindow* parent, const wxString& label) {
    return new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                        wxDefaultValidator, "button");
}

wxStaticLine* makeLine(wxWindow* parent) {
    return new wxStaticLine(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL,
                            "staticLine");
}

// The font of the directory field and the credit line: the normal size in the plain face.
wxFont plainFont() {
    // wxNORMAL_FONT is a stock object that exists only once the toolkit has started, so this
    // function cannot be used to initialise a static.
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                  wxFONTWEIGHT_NORMAL, false, wxEmptyString, wxFONTENCODING_DEFAULT);
}

// A proportion of 0 gives a fixed gap, as with (15, 0, 0); with (0, 0, 1) the gap has no minimum
// and takes a share of the spare space. The border number counts only together with a side flag
// such as wxALL, so the gap is exactly the size asked for.
void addSpacer(wxSizer* sizer, int width, int height, int proportion) {
    sizer->Add(width, height, proportion, wxEXPAND, border);
}

// Meant for horizontal rows, where the vertical position is free to choose; it keeps radio
// buttons, fields and arrows of different heights on one middle line.
void addCentred(wxSizer* row, wxWindow* control) {
    row->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
}

// The start of an option row of the Configuration page: the label on the left, a
// stretching gap, the named choices (the first one opens the radio group), a gap and the
// "other:" button. The caller adds the control of the free value. The controls are
// created from left to right, which is their tab order.
wxBoxSizer* beginOptionRow(wxWindow* parent, wxStaticText*& label, const wxString& text,
                           std::initializer_list<std::pair<wxRadioButton**, const char*>> choices,
                           wxRadioButton*& other) {
    // The row belongs to no sizer until the caller adds it to the page's sizer, which then owns
    // it.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    label = makeLabel(parent, text);
    row->Add(label, 0, wxALL, border);
    // This gap takes the spare width, so the choices of each option row sit against the right edge
    // however long the label is.
    addSpacer(row, 0, 0, 1);
    // For the aspect row, "16:9" gets wxRB_GROUP, while "4:3", "1:1" and "other:" get 0, so the
    // four exclude one another and leave the next row alone. The list must not be empty: "other:"
    // would then join the group of the row above.
    long style = wxRB_GROUP;
    for (const auto& choice : choices) {
        *choice.first = makeRadio(parent, choice.second, style);
        addCentred(row, *choice.first);
        style = 0;
    }
    addSpacer(row, 15, 0, 0);
    other = makeRadio(parent, "other:", 0);
    addCentred(row, other);
    addSpacer(row, 5, 0, 0);
    return row;
}

}  // namespace

// Switching off the sizer flag checks acts on the whole program from then on, not on this dialog
// alone. It has to come before the page builders, because the flags are checked as items are
// added.
GUIDialog::GUIDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    // The button and the information text of the "Main" page carry alignment flags
    // beside wxEXPAND, which the toolkit ignores but would complain about at run time.
    wxSizerFlags::DisableConsistencyChecks();
    // Default values on both sides set neither a minimum nor a maximum size for the window.
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");

    // The panels are created as children of m_notebook, so it must exist by now.
    buildMainPage();
    buildConfigurationPage();
    buildAboutPage();

    topSizer->Add(m_notebook, 1, wxEXPAND | wxALL, border);
    // The dialog takes ownership of the sizer. No Fit follows, so the window keeps the size given
    // by the caller and Layout spreads the notebook over it.
    SetSizer(topSizer);
    Layout();

    // Connecting last means the control pointers are all set, and events delivered while the pages
    // are being built do not reach the handlers.
    connectEvents();
}

// Nothing is deleted here: the base class destroys the child windows, and a window deletes the
// sizer it was given.
GUIDialog::~GUIDialog() = default;

void GUIDialog::buildMainPage() {
    m_panelMain = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "panel");
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    // The box is a sibling of the controls it frames, since they all have the panel as parent. It
    // is created before them because a box made later can end up on top of them.
    auto* groupBox =
        new wxStaticBox(m_panelMain, wxID_ANY, "Drop your *.D2V files here:", wxDefaultPosition,
                        wxDefaultSize, 0, "groupBox");
    auto* groupSizer = new wxStaticBoxSizer(groupBox, wxVERTICAL);

    auto* upperRow = new wxBoxSizer(wxHORIZONTAL);
    // The list starts with no entries. Without a selection style it allows one selected line at a
    // time, and wxLB_HSCROLL lets long lines be scrolled into view.
    m_listFiles = new wxListBox(m_panelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                wxLB_HSCROLL, wxDefaultValidator, "listBox");
    // The proportions 2 here and 1 for the column split the width: a row of 600 pixels gives about
    // 400 to the list and 200 to the column, as long as both minimum widths fit.
    upperRow->Add(m_listFiles, 2, wxEXPAND | wxALL, border);

    auto* column = new wxBoxSizer(wxVERTICAL);
    m_buttonCreateJobs =
        new wxButton(m_panelMain, wxID_ANY, "&Create VirtualDub Job-file", wxDefaultPosition,
                     wxSize(-1, -1), 0, wxDefaultValidator, "button");
    column->Add(m_buttonCreateJobs, 0, wxALIGN_CENTER | wxALL | wxEXPAND, border);
    // Read-only stops typing, not the program, which can still set the text.
    m_textClipInfo = makeText(m_panelMain, wxTE_MULTILINE | wxTE_READONLY);
    m_textClipInfo->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INACTIVEBORDER));
    column->Add(m_textClipInfo, 1, wxEXPAND | wxALIGN_CENTER_HORIZONTAL | wxALL, border);
    upperRow->Add(column, 1, wxEXPAND, border);
    // The upper row is the only item of the group that stretches, so it takes all extra height and
    // the row of buttons below stays at its natural height.
    groupSizer->Add(upperRow, 2, wxEXPAND, border);

    auto* lowerRow = new wxBoxSizer(wxHORIZONTAL);
    // The key is L because C is already taken by the "Create" button on the same page.
    m_buttonClearList = makeButton(m_panelMain, "C&lear list");
    lowerRow->Add(m_buttonClearList, 0, wxALL, border);
    // The gap is what moves "Quit" to the right end. A horizontal box sizer ignores wxALIGN_RIGHT,
    // so without the gap the two buttons would stand side by side.
    addSpacer(lowerRow, 0, 0, 1);
    m_buttonQuit = makeButton(m_panelMain, "&Quit");
    lowerRow->Add(m_buttonQuit, 0, wxALIGN_RIGHT | wxALL, border);
    groupSizer->Add(lowerRow, 0, wxEXPAND, border);

    pageSizer->Add(groupSizer, 1, wxEXPAND, border);

    m_panelMain->SetSizer(pageSizer);
    m_panelMain->Layout();
    pageSizer->Fit(m_panelMain);
    // The last argument selects the page, so the dialog opens on "Main"; the other two pages pass
    // false.
    m_notebook->AddPage(m_panelMain, "Main", true);
}

// The five rows have proportion 1 and the lines between them 0, so the rows share the height
// evenly as far as their minimum heights allow.
void GUIDialog::buildConfigurationPage() {
    m_panelConfig = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL, "panel");
    // Marks the read-only fields of this page, width and directory; the fields that accept typing
    // keep the normal background.
    const wxColour fieldColour = wxSystemSettings::GetColour(wxSYS_COLOUR_INACTIVEBORDER);
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    auto* aspectRow =
        beginOptionRow(m_panelConfig, m_labelAspect, "Mpeg input: resized aspect ratio",
                       {{&m_radioAspect16x9, "16:9 (default)"},
                        {&m_radioAspect4x3, "4:3"},
                        {&m_radioAspect1x1, "1:1"}},
                       m_radioAspectOther);
    // Created after the row's buttons so that Tab reaches it right after "other:".
    m_textAspect = makeText(m_panelConfig, 0);
    addCentred(aspectRow, m_textAspect);
    pageSizer->Add(aspectRow, 1, wxEXPAND, border);

    m_line1 = makeLine(m_panelConfig);
    pageSizer->Add(m_line1, 0, wxEXPAND | wxALL, border);

    auto* widthRow = beginOptionRow(
        m_panelConfig, m_labelWidth, "Avi output: width (height calculated automatically)",
        {{&m_radioWidthOriginal, "original (default)"}}, m_radioWidthOther);
    m_spinWidth = new wxSpinButton(m_panelConfig, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxSP_VERTICAL, "wxSpinButton");
    addCentred(widthRow, m_spinWidth);
    // The field refuses typing, so a width reaches it only through code, for which the arrows
    // beside it supply the up and down events.
    m_textWidth = makeText(m_panelConfig, wxTE_READONLY);
    m_textWidth->SetBackgroundColour(fieldColour);
    addCentred(widthRow, m_textWidth);
    pageSizer->Add(widthRow, 1, wxEXPAND, border);

    m_line2 = makeLine(m_panelConfig);
    pageSizer->Add(m_line2, 0, wxEXPAND | wxALL, border);

    // By its unit, 0.25 allows a frame of 640 by 480 pixels 0.25 * 307200 = 76800 bits on average.
    auto* qualityRow =
        beginOptionRow(m_panelConfig, m_labelQuality, "Avi output: quality in [bits/(pixel*frame)]",
                       {{&m_radioQualityDefault, "0.25 (default)"}}, m_radioQualityOther);
    m_textQuality = makeText(m_panelConfig, 0);
    addCentred(qualityRow, m_textQuality);
    pageSizer->Add(qualityRow, 1, wxEXPAND, border);

    m_line3 = makeLine(m_panelConfig);
    pageSizer->Add(m_line3, 0, wxEXPAND | wxALL, border);

    auto* directoryRow = new wxBoxSizer(wxHORIZONTAL);
    m_labelDirectory = makeLabel(m_panelConfig, "VirtualDub directory");
    directoryRow->Add(m_labelDirectory, 0, wxALL, border);
    addSpacer(directoryRow, 50, 0, 0);
    // The picker further down is made with style 0 and so has no text field of its own; this
    // separate field is there for the path.
    m_textDirectory = makeText(m_panelConfig, wxTE_READONLY);
    m_textDirectory->SetFont(plainFont());
    m_textDirectory->SetBackgroundColour(fieldColour);
    directoryRow->Add(m_textDirectory, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // The picker starts in the user's home folder; the settings replace it before the
    // dialog is shown.
    m_dirPicker =
        new wxDirPickerCtrl(m_panelConfig, wxID_ANY, wxGetHomeDir(), "Select a folder",
                            wxDefaultPosition, wxSize(50, -1), 0, wxDefaultValidator, "dirpicker");
    // GTK's picker button shows the folder's name and cannot shrink to 50 pixels; given
    // less than its own width it would run over the edge of the page.
    m_dirPicker->SetMinSize(wxSize(std::max(50, m_dirPicker->GetBestSize().x), -1));
    // Proportion 0 holds the picker at the minimum just set: a best width of 120 stays 120, one of
    // 34 becomes 50. The directory field absorbs the remaining width.
    directoryRow->Add(m_dirPicker, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    pageSizer->Add(directoryRow, 1, wxEXPAND, border);

    m_line4 = makeLine(m_panelConfig);
    pageSizer->Add(m_line4, 0, wxEXPAND | wxALL, border);

    auto* templateRow = new wxBoxSizer(wxHORIZONTAL);
    m_labelTemplate = makeLabel(m_panelConfig, "VirtualDub.jobs.template");
    templateRow->Add(m_labelTemplate, 0, wxALL, border);
    // Both rows of this column begin with a stretching gap of at least 50 pixels and end in a
    // field 30 pixels wide, so the two fields line up at the right edge although their labels
    // differ in length.
    auto* countColumn = new wxBoxSizer(wxVERTICAL);
    auto* prelinesRow = new wxBoxSizer(wxHORIZONTAL);
    addSpacer(prelinesRow, 50, 0, 1);
    m_labelPrelines = makeLabel(m_panelConfig, "Prelines");
    prelinesRow->Add(m_labelPrelines, 0, wxALL, border);
    m_textPrelines = makeText(m_panelConfig, 0, wxSize(30, -1));
    prelinesRow->Add(m_textPrelines, 0, wxALL, border);
    countColumn->Add(prelinesRow, 1, wxEXPAND, border);
    auto* postlinesRow = new wxBoxSizer(wxHORIZONTAL);
    addSpacer(postlinesRow, 50, 0, 1);
    m_labelPostlines = makeLabel(m_panelConfig, "Postlines");
    postlinesRow->Add(m_labelPostlines, 0, wxALL, border);
    m_textPostlines = makeText(m_panelConfig, 0, wxSize(30, -1));
    postlinesRow->Add(m_textPostlines, 0, wxALL, border);
    countColumn->Add(postlinesRow, 1, wxEXPAND, border);
    templateRow->Add(countColumn, 1, wxEXPAND, border);
    pageSizer->Add(templateRow, 1, wxEXPAND, border);

    m_panelConfig->SetSizer(pageSizer);
    m_panelConfig->Layout();
    pageSizer->Fit(m_panelConfig);
    m_notebook->AddPage(m_panelConfig, "Configuration", false);
}

void GUIDialog::buildAboutPage() {
    m_panelAbout = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL, "panel");
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    addSpacer(pageSizer, 0, 10, 0);
    m_labelTitle = makeLabel(m_panelAbout, "Tavelkin v1.0");
    m_labelTitle->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                                 false, wxEmptyString));
    // The label took its minimum size from the normal font when it was created, and the
    // toolkit measures the new font only once the label is shown; measured now, the
    // larger bold text is not cut off.
    const wxSize titleExtent = m_labelTitle->GetTextExtent(m_labelTitle->GetLabel());
    // Width and height are compared separately: an extent of 130 by 15 against a best size of 96
    // by 17 gives 130 by 17.
    m_labelTitle->SetMinSize(wxSize(std::max(titleExtent.x, m_labelTitle->GetBestSize().x),
                                    std::max(titleExtent.y, m_labelTitle->GetBestSize().y)));
    pageSizer->Add(m_labelTitle, 0, wxALL, border);

    auto* pictureRow = new wxBoxSizer(wxHORIZONTAL);
    m_bitmapLogo = new wxStaticBitmap(m_panelAbout, wxID_ANY, ui::logoBitmap(), wxDefaultPosition,
                                      wxSize(-1, -1), 0, "staticBitmap");
    pictureRow->Add(m_bitmapLogo, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    m_labelCredit =
        makeLabel(m_panelAbout, "Crops, resizes and queues MPEG-2 clips for the night's encoding.");
    m_labelCredit->SetFont(plainFont());
    m_labelCredit->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVEBORDER));
    pictureRow->Add(m_labelCredit, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // This is the only stretching item on the page, so extra height goes to the picture row and
    // the conversion row stays at the bottom.
    pageSizer->Add(pictureRow, 1, wxEXPAND, border);

    addSpacer(pageSizer, 0, 10, 0);
    auto* mimeRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonMime64 = makeButton(m_panelAbout, "Convert &Mime64 to file");
    mimeRow->Add(m_buttonMime64, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // Only the button beside it is connected, so typing here calls no handler of this class.
    m_textMime64 = makeText(m_panelAbout, 0);
    mimeRow->Add(m_textMime64, 1, wxALIGN_CENTER_VERTICAL | wxALL, border);
    pageSizer->Add(mimeRow, 0, wxEXPAND, border);
    addSpacer(pageSizer, 0, 10, 0);

    m_panelAbout->SetSizer(pageSizer);
    m_panelAbout->Layout();
    pageSizer->Fit(m_panelAbout);
    m_notebook->AddPage(m_panelAbout, "About", false);
}

// The final "this" makes the dialog the object the handler runs on; left out, the method would be
// called on the control itself. The close event comes from the dialog, so it needs no such
// argument. The handlers are virtual, so an override in a derived class is reached without
// connecting it again. Radio buttons and the line count fields are not connected, so changing them
// calls nothing here.
void GUIDialog::connectEvents() {
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIDialog::OnClose));
    m_notebook->Connect(wxEVT_COMMAND_NOTEBOOK_PAGE_CHANGED,
                        wxNotebookEventHandler(GUIDialog::OnNotebookPageChanged), nullptr, this);
    m_listFiles->Connect(wxEVT_COMMAND_LISTBOX_SELECTED,
                         wxCommandEventHandler(GUIDialog::OnListSelected), nullptr, this);
    m_buttonCreateJobs->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                                wxCommandEventHandler(GUIDialog::OnCreateJobs), nullptr, this);
    m_buttonClearList->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(GUIDialog::OnClearList), nullptr, this);
    // The button and the window's close box lead to different handlers. OnQuit in this class
    // merely skips the event, so closing by the button depends on an override.
    m_buttonQuit->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIDialog::OnQuit),
                          nullptr, this);
    // This event follows SetValue as well as typing. An override that writes to the same field
    // needs ChangeValue, which sends no event, or it will call itself again; the same holds for
    // the quality field.
    m_textAspect->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                          wxCommandEventHandler(GUIDialog::OnAspectTextChanged), nullptr, this);
    // The two directions arrive as separate events with a handler each, so an override knows the
    // direction without comparing positions.
    m_spinWidth->Connect(wxEVT_SCROLL_LINEDOWN, wxSpinEventHandler(GUIDialog::OnWidthSpinDown),
                         nullptr, this);
    m_spinWidth->Connect(wxEVT_SCROLL_LINEUP, wxSpinEventHandler(GUIDialog::OnWidthSpinUp), nullptr,
                         this);
    m_textQuality->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                           wxCommandEventHandler(GUIDialog::OnQualityTextChanged), nullptr, this);
    m_dirPicker->Connect(wxEVT_COMMAND_DIRPICKER_CHANGED,
                         wxFileDirPickerEventHandler(GUIDialog::OnDirectoryChanged), nullptr, this);
    m_buttonMime64->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                            wxCommandEventHandler(GUIDialog::OnConvertMime64), nullptr, this);
}
