#pragma once
// The layout of the program's only window: a notebook with the pages "Main",
// "Configuration" and "About", every control, the sizers that place them and the
// connections of twelve control events to twelve virtual handlers.
//
// GUIDialog has no behaviour of its own: every handler's base version passes its event
// on (Skip). MainDialog derives from it and supplies the behaviour. The controls are
// owned by the toolkit through the parent-child rules; the members only point at them.

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class GUIDialog : public wxDialog {
public:
    // Builds the whole dialog in one pass; the window gets the name "dialog".
    GUIDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
              const wxSize& size, long style);
    ~GUIDialog() override;

protected:
    wxNotebook* m_notebook;
    wxPanel* m_panelMain;
    wxListBox* m_listFiles;
    wxButton* m_buttonCreateJobs;
    wxTextCtrl* m_textClipInfo;
    wxButton* m_buttonClearList;
    wxButton* m_buttonQuit;
    wxPanel* m_panelConfig;
    wxStaticText* m_labelAspect;
    wxRadioButton* m_radioAspect16x9;
    wxRadioButton* m_radioAspect4x3;
    wxRadioButton* m_radioAspect1x1;
    wxRadioButton* m_radioAspectOther;
    wxTextCtrl* m_textAspect;
    wxStaticLine* m_line1;
    wxStaticText* m_labelWidth;
    wxRadioButton* m_radioWidthOriginal;
    wxRadioButton* m_radioWidthOther;
    wxSpinButton* m_spinWidth;
    wxTextCtrl* m_textWidth;
    wxStaticLine* m_line2;
    wxStaticText* m_labelQuality;
    wxRadioButton* m_radioQualityDefault;
    wxRadioButton* m_radioQualityOther;
    wxTextCtrl* m_textQuality;
    wxStaticLine* m_line3;
    wxStaticText* m_labelDirectory;
    wxTextCtrl* m_textDirectory;
    wxDirPickerCtrl* m_dirPicker;
    wxStaticLine* m_line4;
    wxStaticText* m_labelTemplate;
    wxStaticText* m_labelPrelines;
    wxTextCtrl* m_textPrelines;
    wxStaticText* m_labelPostlines;
    wxTextCtrl* m_textPostlines;
    wxPanel* m_panelAbout;
    wxStaticText* m_labelTitle;
    wxStaticBitmap* m_bitmapLogo;
    wxStaticText* m_labelCredit;
    wxButton* m_buttonMime64;
    wxTextCtrl* m_textMime64;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnNotebookPageChanged(wxNotebookEvent& event) { event.Skip(); }
    virtual void OnListSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCreateJobs(wxCommandEvent& event) { event.Skip(); }
    virtual void OnClearList(wxCommandEvent& event) { event.Skip(); }
    virtual void OnQuit(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAspectTextChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnWidthSpinDown(wxSpinEvent& event) { event.Skip(); }
    virtual void OnWidthSpinUp(wxSpinEvent& event) { event.Skip(); }
    virtual void OnQualityTextChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDirectoryChanged(wxFileDirPickerEvent& event) { event.Skip(); }
    virtual void OnConvertMime64(wxCommandEvent& event) { event.Skip(); }

private:
    void buildMainPage();
    void buildConfigurationPage();
    void buildAboutPage();
    void connectEvents();
};
