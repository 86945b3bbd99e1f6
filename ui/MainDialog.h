#pragma once
// The program's window in dialog mode: GUIDialog plus the behaviour. It owns the job
// engine for its whole life, copies the engine's settings into the Configuration page
// and back, collects dropped .d2v files in its list, creates scripts and jobs for the
// list, shows the figures of the selected clip and decodes Mime64 text into a file.
//
// Beyond the twelve handlers of the layout it binds its own: a double click on a list
// entry opens the preview window of that clip, the Delete key removes the selected entry,
// Ctrl+O opens the file chooser, and a right click on the list opens a menu ("Add
// clips...", "Remove", "Preview", "Clear list"). Dropped or chosen MPEG video files are
// indexed into .d2v files that then join the list (ui/ClipIntake.h).
//
// Every handler runs on the toolkit's thread and consumes its event. Engine errors
// (std::runtime_error) of a user action are shown in the error box; the dialog stays
// usable. Other exceptions are not caught here.

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "engine/ClipAnalysis.h"
#include "engine/JobEngine.h"
#include "engine/settings/SettingsVocabulary.h"
#include "ui/BoxNotifier.h"
#include "ui/ClipIntake.h"
#include "ui/GUIDialog.h"
#include "ui/PreviewWindow.h"

class MainDialog : public GUIDialog {
public:
    // Builds the layout, then the engine (reads config.ini, loads the frame source library
    // by its bare name), fills the Configuration page and starts accepting dropped files.
    // Throws the engine's std::runtime_error; the half-built window is then torn down.
    explicit MainDialog(wxWindow* parent);
    // The same with the library's file name or path given (tests use this).
    MainDialog(wxWindow* parent, const std::string& libraryFileName);
    // Hands the controls to the engine, ends it (writes config.ini) and reports a failure
    // to do so in the error box instead of letting it escape.
    ~MainDialog() override;

    // Adds the .d2v paths of one drop to the list, in the event's order; skips paths
    // already listed (letter case ignored) and paths of other kinds, without a message.
    // MPEG video paths among them are handed to the intake to be indexed.
    void OnDropFiles(wxDropFilesEvent& event);

    // Fills the Configuration page from the engine's settings.
    void LoadSettings();
    // Hands the Configuration page to the engine as its new settings.
    void SaveSettings();

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnNotebookPageChanged(wxNotebookEvent& event) override;
    void OnListSelected(wxCommandEvent& event) override;
    void OnCreateJobs(wxCommandEvent& event) override;
    void OnClearList(wxCommandEvent& event) override;
    void OnQuit(wxCommandEvent& event) override;
    void OnAspectTextChanged(wxCommandEvent& event) override;
    void OnWidthSpinDown(wxSpinEvent& event) override;
    void OnWidthSpinUp(wxSpinEvent& event) override;
    void OnQualityTextChanged(wxCommandEvent& event) override;
    void OnDirectoryChanged(wxFileDirPickerEvent& event) override;
    void OnConvertMime64(wxCommandEvent& event) override;

    ui::BoxNotifier m_notifier;
    JobEngine m_engine;
    // The preview window while it is open (the toolkit owns it; the reference clears
    // itself when the window is destroyed).
    wxWeakRef<PreviewWindow> m_preview;
    // The analysis of the clip selected last, with its pictures, for its preview; empty
    // when that clip could not be analysed.
    struct SelectedClip {
        std::string path;
        JobSettings settings;
        ClipAnalysis analysis;
    };
    std::optional<SelectedClip> m_selected;

    // The chooser and the indexing of video files; its hooks are replaced in tests.
    ui::ClipIntake m_intake{this,
                            [this](const std::vector<wxString>& paths) { addAsDropped(paths); }};
    // Shows the list's menu and returns the chosen entry's id (wxID_NONE when none was
    // chosen); tests replace it.
    std::function<int(wxMenu& menu)> m_showListMenu;

    // The ids of the list menu's entries.
    enum ListMenuId {
        idAddClips = wxID_HIGHEST + 200,
        idRemove,
        idPreview,
        idClearList,
    };

private:
    void finishConstruction();
    void stepWidth(int delta);
    void onTitleTimer(wxTimerEvent& event);
    void onListKey(wxKeyEvent& event);
    void onListDoubleClick(wxCommandEvent& event);
    // Shows the figures and the warning line of `analysis` on the main page.
    void showFigures(const ClipAnalysis& analysis);
    // The preview window saved the choices of the clip at `path`.
    void onChoicesSaved(const std::string& path, const ClipAnalysis& analysis);
    // Ways in besides a drop: Ctrl+O and the list's menu.
    void bindIntake();
    void onCharHook(wxKeyEvent& event);
    void onListContextMenu(wxContextMenuEvent& event);
    // Hands `paths` to OnDropFiles as one drop.
    void addAsDropped(const std::vector<wxString>& paths);
    // Removes the selected entry, as the Delete key does; false when none is selected.
    bool removeSelectedEntry();
    // Draws what the toolkit has queued and hands it to the window system, without
    // running handlers of user input.
    void paintNow();

    // Restores the title after "Files created successfully!" and ends the busy time.
    wxTimer m_titleTimer;
    wxString m_restingTitle;
    // From the start of a batch until its title is restored: presses of "Create
    // VirtualDub Job-file" are ignored.
    bool m_busy = false;
    // The buttons of the named ratios, in the vocabulary's order.
    std::array<wxRadioButton*, vocabulary::namedRatioCount> namedRatioButtons() const;
};
