#include "ui/MainDialog.h"

#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/analysis/ClipReport.h"
#include "engine/core/dlgFunctions.h"
#include "platform/Paths.h"
#include "ui/MessageBox.h"
#include "ui/WxText.h"

namespace {

// A text field's content is its first line; every field read is single-line.
std::string readField(const wxTextCtrl* field) {
    return ui::toStd(field->GetLineText(0));
}

void writeField(wxTextCtrl* field, const wxString& text) {
    field->Clear();
    field->AppendText(text);
}

bool endsWithD2v(const wxString& path) {
    // The suffix alone is converted: a name the engine's encoding cannot express still
    // counts by its suffix.
    return vocabulary::isD2vPath(ui::toStd(path.Right(4)));
}

// A spin button of the toolkit stops answering an arrow at the end of its range; the
// width steps by its own rules, so the button is kept in the middle where both arrows
// always answer.
constexpr int spinRest = 50;

// How long the title announces a finished batch.
constexpr int successTitleMilliseconds = 1500;

}  // namespace

MainDialog::MainDialog(wxWindow* parent)
    : GUIDialog(parent, wxID_ANY, "Tavelkin", wxDefaultPosition, wxSize(744, 399),
                wxDEFAULT_DIALOG_STYLE),
      m_engine(m_notifier) {
    finishConstruction();
}

MainDialog::MainDialog(wxWindow* parent, const std::string& libraryFileName)
    : GUIDialog(parent, wxID_ANY, "Tavelkin", wxDefaultPosition, wxSize(744, 399),
                wxDEFAULT_DIALOG_STYLE),
      m_engine(m_notifier, libraryFileName) {
    finishConstruction();
}

void MainDialog::finishConstruction() {
    LoadSettings();
    m_spinWidth->SetValue(spinRest);
    // The toolkit's own file drop target: it turns a drop anywhere on the dialog into one
    // drop-files event with the full paths in the shell's order.
    DragAcceptFiles(true);
    Connect(wxEVT_DROP_FILES, wxDropFilesEventHandler(MainDialog::OnDropFiles), nullptr, this);

    m_titleTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &MainDialog::onTitleTimer, this, m_titleTimer.GetId());
    m_listFiles->Bind(wxEVT_KEY_DOWN, &MainDialog::onListKey, this);
    m_listFiles->Bind(wxEVT_LISTBOX_DCLICK, &MainDialog::onListDoubleClick, this);
    bindIntake();
    // Given no position, a plain window manager puts the window at its own choice of
    // corner, where part of it can lie off the screen.
    CentreOnScreen();
}

MainDialog::~MainDialog() {
    SaveSettings();
    // Ending the engine writes config.ini. Its failure must not end the program
    // abnormally from inside the toolkit's teardown, so it is reported and dropped.
    try {
        m_engine.close();
    } catch (const std::exception& error) {
        ui::showError(error.what());
    }
}

void MainDialog::LoadSettings() {
    const JobSettings settings = m_engine.getSettings();

    if (settings.aspectFromClip) {
        m_radioAspectOther->SetValue(true);
        writeField(m_textAspect, vocabulary::autoAspectName);
    } else if (const auto* named = vocabulary::ratioWithValue(settings.inputAspectRatio)) {
        namedRatioButtons()[named - vocabulary::namedRatios]->SetValue(true);
    } else {
        m_radioAspectOther->SetValue(true);
        writeField(m_textAspect,
                   ui::toWx(formatFloat(static_cast<float>(settings.inputAspectRatio))));
    }

    if (settings.aviQuality == 0.25) {
        m_radioQualityDefault->SetValue(true);
    } else {
        m_radioQualityOther->SetValue(true);
        writeField(m_textQuality, ui::toWx(formatFloat(static_cast<float>(settings.aviQuality))));
    }

    const wxString directory = ui::toWx(vocabulary::jobListDirectory(settings.jobListPath));
    m_dirPicker->SetPath(directory);
    writeField(m_textDirectory, directory);

    writeField(m_textPrelines, ui::toWx(formatInt(settings.prelines)));
    writeField(m_textPostlines, ui::toWx(formatInt(settings.postlines)));

    if (settings.aviWidth != 0) {
        m_radioWidthOther->SetValue(true);
        writeField(m_textWidth, ui::toWx(formatInt(settings.aviWidth)));
    } else {
        m_radioWidthOriginal->SetValue(true);
        writeField(m_textWidth, wxGetTranslation("720"));
    }
}

std::array<wxRadioButton*, vocabulary::namedRatioCount> MainDialog::namedRatioButtons() const {
    return {m_radioAspect16x9, m_radioAspect4x3, m_radioAspect1x1};
}

void MainDialog::SaveSettings() {
    JobSettings settings;
    // The settings of fields and heights, and the batch's shared crop, have no control on
    // the page: they pass through.
    const JobSettings current = m_engine.getSettings();
    settings.fieldHandling = current.fieldHandling;
    settings.heightRounding = current.heightRounding;
    settings.indexFieldOperation = current.indexFieldOperation;
    settings.batchConsensus = current.batchConsensus;

    const auto buttons = namedRatioButtons();
    const auto checked =
        std::find_if(buttons.begin(), buttons.end(),
                     [](const wxRadioButton* button) { return button->GetValue(); });
    if (checked != buttons.end()) {
        settings.inputAspectRatio = vocabulary::namedRatios[checked - buttons.begin()].value;
    } else if (m_radioAspectOther->GetValue()) {
        // A ratio is taken as config.ini takes it; a plain number is read as far as its
        // digits go. What makes no sense is refused where it is used.
        const std::string aspect = readField(m_textAspect);
        wxString word = ui::toWx(aspect);
        if (word.Trim().Trim(false) == vocabulary::autoAspectName) {
            settings.aspectFromClip = true;
        } else {
            settings.inputAspectRatio = aspect.find(':') != std::string::npos
                                            ? parseAspectRatio(aspect)
                                            : std::atof(aspect.c_str());
        }
    }

    if (m_radioQualityDefault->GetValue()) {
        settings.aviQuality = 0.25;
    } else if (m_radioQualityOther->GetValue()) {
        settings.aviQuality = std::atof(readField(m_textQuality).c_str());
    }

    settings.jobListPath = vocabulary::jobListPathIn(ui::toStd(m_dirPicker->GetPath()));
    settings.prelines = std::atoi(readField(m_textPrelines).c_str());
    settings.postlines = std::atoi(readField(m_textPostlines).c_str());

    if (m_radioWidthOriginal->GetValue()) {
        settings.aviWidth = 0;
    } else if (m_radioWidthOther->GetValue()) {
        settings.aviWidth = std::atoi(readField(m_textWidth).c_str());
    }

    m_engine.setSettings(settings);
}

void MainDialog::OnClose(wxCloseEvent&) {
    Destroy();
}

void MainDialog::OnNotebookPageChanged(wxNotebookEvent& event) {
    m_notebook->ChangeSelection(event.GetSelection());
    SaveSettings();
}

void MainDialog::OnListSelected(wxCommandEvent&) {
    wxArrayInt selections;
    if (m_listFiles->GetSelections(selections) != 1) {
        return;
    }
    const std::string path = ui::toStd(m_listFiles->GetString(selections[0]));
    // Settings that cannot make sense would give figures that make none; their reason
    // takes the figures' place, with no box, as nothing went wrong with the clip.
    try {
        checkSettings(m_engine.getSettings());
    } catch (const std::runtime_error& error) {
        m_selected.reset();
        m_textClipInfo->Clear();
        m_textClipInfo->AppendText(ui::toWx(error.what()) + "\n");
        return;
    }
    // The figures on display belong to the clip selected before: they go first, so a clip
    // that cannot be analysed is never shown with another clip's figures. Its pictures
    // are decoded into again, which spares faulting in fresh memory for every selection.
    if (m_selected) {
        for (SampledFrame& sample : m_selected->analysis.samples)
            m_engine.frameSource().reusePicture(std::move(sample.rgb));
    }
    m_selected.reset();
    m_textClipInfo->Clear();
    try {
        // One analysis gives the figures, the warnings and the preview's pictures: the
        // frames are decoded once. Only the selected clip's pictures are kept.
        ClipAnalysis analysis = analyseClip(m_engine, path, true);
        showFigures(analysis);
        m_selected = SelectedClip{path, m_engine.getSettings(), std::move(analysis)};
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
    }
}

void MainDialog::showFigures(const ClipAnalysis& analysis) {
    std::vector<std::string> lines = m_engine.clipReport(analysis);
    for (std::string& line : extraFigures(analysis)) lines.push_back(std::move(line));
    const std::string warnings = warningLine(analysis);
    m_textClipInfo->Clear();
    for (const std::string& line : lines) {
        m_textClipInfo->AppendText(ui::toWx(line) + "\n");
    }
    if (!warnings.empty()) {
        m_textClipInfo->AppendText(ui::toWx(warnings) + "\n");
    }
    // Appending leaves the view at the end; the figures are read from the top.
    m_textClipInfo->ShowPosition(0);
}

void MainDialog::onChoicesSaved(const std::string& path, const ClipAnalysis& analysis) {
    // The saved choices change the figures of their clip; the preview's analysis holds
    // them already, so nothing is decoded again.
    const int selected = m_listFiles->GetSelection();
    if (selected == wxNOT_FOUND ||
        ui::toStd(m_listFiles->GetString(static_cast<unsigned>(selected))) != path) {
        if (m_selected && m_selected->path == path) m_selected.reset();
        return;
    }
    showFigures(analysis);
    m_selected = SelectedClip{path, m_engine.getSettings(), analysis};
}

void MainDialog::onListDoubleClick(wxCommandEvent& event) {
    const int index = event.GetInt();
    if (index < 0 || static_cast<unsigned>(index) >= m_listFiles->GetCount()) {
        return;
    }
    const std::string path = ui::toStd(m_listFiles->GetString(static_cast<unsigned>(index)));
    ClipAnalysis analysis;
    std::string problem;
    try {
        if (m_selected && m_selected->path == path &&
            m_selected->settings == m_engine.getSettings() &&
            clipchoices::read(path).value_or(ClipChoices{}) == m_selected->analysis.choices) {
            // The click that selected the clip has decoded its samples already.
            analysis = m_selected->analysis;
        } else {
            wxBusyCursor busyCursor;
            analysis = analyseClip(m_engine, path, true);
        }
    } catch (const NoPictureError& error) {
        // The clip cannot be converted as it is; its samples, and the suggested crop
        // where they show a picture, are still worth a look, and a crop chosen there is
        // the way out.
        ui::showError(error.what());
        analysis = error.partial();
        problem = error.what();
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        // Other clips that can be sampled but give no figures ("auto" without a flag, a
        // chosen crop outside the frame) open to be fixed as well.
        problem = error.what();
        try {
            wxBusyCursor busyCursor;
            const ClipChoices choices = clipchoices::read(path).value_or(ClipChoices{});
            checkSettings(m_engine.getSettings());
            analysis = sampleClip(m_engine, path, true);
            analysis.choices = choices;
        } catch (const std::runtime_error&) {
            return;
        }
    }
    // One preview window at a time: a second double click shows its clip in the same one.
    if (!m_preview) {
        m_preview = new PreviewWindow(this);
        m_preview->setSavedHandler([this](const std::string& saved, const ClipAnalysis& clip) {
            onChoicesSaved(saved, clip);
        });
    }
    m_preview->showClip(path, std::move(analysis), m_engine.getSettings(), problem);
    m_preview->Show();
    m_preview->Raise();
}

void MainDialog::OnCreateJobs(wxCommandEvent&) {
    // Presses made while a batch runs wait in the window system's queue and arrive once
    // it has ended; taken then, they would append the whole list to the job list again.
    if (m_busy) {
        return;
    }
    const unsigned count = m_listFiles->GetCount();
    if (count == 0) {
        return;
    }
    std::vector<std::string> paths;
    paths.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        paths.push_back(ui::toStd(m_listFiles->GetString(i)));
    }

    // Clips whose scripts the list opens already: their jobs may replace the old ones.
    BatchOptions options;
    options.keepGoing = true;
    try {
        const std::vector<QueuedClip> queued = m_engine.queuedClips(paths);
        if (!queued.empty()) {
            std::string question;
            for (const QueuedClip& clip : queued) {
                question += clip.path + ": " + JobEngine::queuedWarning(clip.jobs) + "\n";
            }
            question += "\nReplace their jobs with the new ones? (No adds the new jobs as well.)";
            options.replaceQueued = ui::showMessage(ui::toWx(question), "Already queued",
                                                    wxYES_NO | wxICON_QUESTION) == wxYES;
        }
    } catch (const std::runtime_error&) {
        // A list that cannot be read is refused by the batch itself, with its message.
    }

    m_busy = true;
    m_buttonCreateJobs->Disable();
    m_restingTitle = GetTitle();
    SetTitle(wxGetTranslation("Processing files..."));
    BatchOutcome outcome;
    std::string batchError;
    try {
        wxBusyCursor busyCursor;
        // The batch holds the event loop: what is not on the screen before it starts
        // (the title, the cursor, the greyed button) would only appear after it.
        paintNow();
        // A failing clip does not stop the others; they are all listed at the end.
        m_engine.processFiles(paths, options, outcome);
    } catch (const std::runtime_error& error) {
        batchError = error.what();
    }
    // What only the whole batch can say, at its end: clips whose crop differs from the
    // one the others share, and a template VirtualDub would not run as written (said once).
    std::string endWarnings;
    for (const ClipWarning& warning : outcome.batchWarnings) {
        endWarnings += warning.path + ": warning: " + warning.message + "\n";
    }
    for (const std::string& warning : outcome.templateWarnings) {
        endWarnings += "warning: " + warning + "\n";
    }
    if (!batchError.empty() || !outcome.failed.empty()) {
        std::string message;
        for (const ClipFailure& failure : outcome.failed) {
            message += failure.path + ": " + failure.message + "\n";
        }
        if (!batchError.empty() &&
            (outcome.failed.empty() || outcome.failed.back().message != batchError)) {
            message += batchError + "\n";
        }
        // An error that stopped the batch before any clip (the template, the list)
        // concerns them all and is shown alone, as ever.
        if (!outcome.failed.empty() || outcome.written > 0) {
            for (const std::string& path : outcome.notProcessed) {
                message += path + ": not processed\n";
            }
        }
        message += endWarnings;
        message.pop_back();
        ui::showError(message);
        // After a failure the title goes back at once: the list was not created as a whole.
        SetTitle(m_restingTitle);
        m_buttonCreateJobs->Enable();
        m_busy = false;
        return;
    }
    if (!endWarnings.empty()) {
        endWarnings.pop_back();
        ui::showMessage(ui::toWx(endWarnings), "Warning", wxOK | wxICON_WARNING);
    }
    SetTitle(wxGetTranslation("Files created successfully!"));
    // Returning to the event loop lets this title reach the screen; a pause on this
    // thread would keep it from ever being drawn.
    m_titleTimer.StartOnce(successTitleMilliseconds);
}

void MainDialog::onTitleTimer(wxTimerEvent&) {
    SetTitle(m_restingTitle);
    m_buttonCreateJobs->Enable();
    m_busy = false;
}

void MainDialog::paintNow() {
    Update();
    // Only painting and the toolkit's own events run here: a click or key press waits
    // until the batch is over, so no handler of this dialog runs inside another.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_UI);
    } else {
        // Without a running loop (a handler called before the main loop starts) a
        // temporary one does the same.
        wxGUIEventLoop temporary;
        temporary.YieldFor(wxEVT_CATEGORY_UI);
    }
}

void MainDialog::OnClearList(wxCommandEvent&) {
    m_listFiles->Clear();
    m_textClipInfo->Clear();
    m_selected.reset();
}

void MainDialog::onListKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key != WXK_DELETE && key != WXK_NUMPAD_DELETE) || !removeSelectedEntry()) {
        event.Skip();
    }
}

bool MainDialog::removeSelectedEntry() {
    const int selected = m_listFiles->GetSelection();
    if (selected == wxNOT_FOUND) return false;
    m_listFiles->Delete(static_cast<unsigned>(selected));
    // The figures shown belonged to the entry just removed, and nothing is selected now.
    m_textClipInfo->Clear();
    m_selected.reset();
    return true;
}

void MainDialog::OnQuit(wxCommandEvent&) {
    Destroy();
}

void MainDialog::OnAspectTextChanged(wxCommandEvent&) {
    m_radioAspectOther->SetValue(true);
}

void MainDialog::stepWidth(int delta) {
    m_radioWidthOther->SetValue(true);
    int width = std::atoi(readField(m_textWidth).c_str());
    m_textWidth->Clear();
    // Going down stops above 16 so the width never reaches 0 or below; going up has
    // no limit.
    if (delta > 0 || width > 16) {
        width += delta;
    }
    m_textWidth->AppendText(ui::toWx(formatInt(width)));
    // Put back once the toolkit has finished with the arrow's own change of position.
    CallAfter([this] { m_spinWidth->SetValue(spinRest); });
}

void MainDialog::OnWidthSpinDown(wxSpinEvent&) {
    stepWidth(-16);
}

void MainDialog::OnWidthSpinUp(wxSpinEvent&) {
    stepWidth(16);
}

void MainDialog::OnQualityTextChanged(wxCommandEvent&) {
    m_radioQualityOther->SetValue(true);
}

void MainDialog::OnDirectoryChanged(wxFileDirPickerEvent&) {
    m_textDirectory->Clear();
    m_textDirectory->AppendText(m_dirPicker->GetPath());
}

void MainDialog::OnConvertMime64(wxCommandEvent&) {
    const std::string text = readField(m_textMime64);
    if (text.empty()) {
        return;
    }
    try {
        m_engine.decodeMimeToFile(text);
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        return;
    }
    ui::showMessage("Mime-String was decoded into file " + ui::toWx(dlgFunctions::decodedFileName),
                    "Info", wxOK);
}

void MainDialog::OnDropFiles(wxDropFilesEvent& event) {
    const wxString* paths = event.GetFiles();
    std::vector<wxString> videos;
    std::vector<wxString> discs;  // DVD folders and images: the title chooser
    for (int i = 0; i < event.GetNumberOfFiles(); ++i) {
        const wxString& path = paths[i];
        if (m_listFiles->FindString(path, false) != wxNOT_FOUND) {
            continue;
        }
        if (endsWithD2v(path)) {
            if (!ui::passesAsFileName(path)) {
                ui::showMessage(
                    "Could not add " + path + "! (its name cannot be passed on as a file name)",
                    ui::errorCaption, wxOK | wxICON_ERROR);
                continue;
            }
            m_listFiles->Append(path);
        } else if (ui::isVideoPath(ui::toStd(path.Right(5)))) {
            // As for .d2v, the suffix alone decides; the intake reports a name it cannot
            // pass on.
            videos.push_back(path);
        } else if (ui::isDiscPath(ui::toStd(path))) {
            discs.push_back(path);
        }
    }
    if (!videos.empty()) {
        // The indexer treats repeated fields as config.ini's Index-Field-Operation says.
        switch (m_engine.getSettings().indexFieldOperation) {
            case IndexFieldOperation::Honour:
                m_intake.fieldOperation = indexer::FieldOperationChoice::Honour;
                break;
            case IndexFieldOperation::Film:
                m_intake.fieldOperation = indexer::FieldOperationChoice::Film;
                break;
            case IndexFieldOperation::Ignore:
                m_intake.fieldOperation = indexer::FieldOperationChoice::Ignore;
                break;
            case IndexFieldOperation::Auto:
                m_intake.fieldOperation = indexer::FieldOperationChoice::Auto;
                break;
        }
        m_intake.indexVideos(videos);
    }
    if (!discs.empty()) {
        m_intake.indexDiscs(discs);
    }
}

// Ways in besides a drop of .d2v files: Ctrl+O and the list's menu.

void MainDialog::bindIntake() {
    // The dialog sees every key first, whichever control has the focus.
    Bind(wxEVT_CHAR_HOOK, &MainDialog::onCharHook, this);
    m_listFiles->Bind(wxEVT_CONTEXT_MENU, &MainDialog::onListContextMenu, this);
}

void MainDialog::onCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_CMD && (key == 'O' || key == 'o')) {
        m_intake.chooseAndAdd();
        return;
    }
    event.Skip();
}

void MainDialog::onListContextMenu(wxContextMenuEvent& event) {
    // A right click acts on the entry under the pointer: one not selected yet is selected
    // first, as a left click would select it. (The menu key gives no position.)
    const wxPoint position = event.GetPosition();
    if (position != wxDefaultPosition) {
        const int item = m_listFiles->HitTest(m_listFiles->ScreenToClient(position));
        if (item != wxNOT_FOUND && !m_listFiles->IsSelected(item)) {
            m_listFiles->SetSelection(item);
            wxCommandEvent selection(wxEVT_LISTBOX, m_listFiles->GetId());
            selection.SetEventObject(m_listFiles);
            selection.SetInt(item);
            m_listFiles->ProcessWindowEvent(selection);
        }
    }

    const int selected = m_listFiles->GetSelection();
    wxMenu menu;
    menu.Append(idAddClips, "Add clips...\tCtrl+O");
    menu.Append(idRemove, "Remove\tDel");
    menu.Append(idPreview, "Preview");
    menu.AppendSeparator();
    menu.Append(idClearList, "Clear list");
    menu.Enable(idRemove, selected != wxNOT_FOUND);
    menu.Enable(idPreview, selected != wxNOT_FOUND);
    menu.Enable(idClearList, m_listFiles->GetCount() > 0);

    // The menu opens where the click was, or at the pointer for the menu key.
    const int chosen = m_showListMenu ? m_showListMenu(menu)
                                      : m_listFiles->GetPopupMenuSelectionFromUser(
                                            menu, position == wxDefaultPosition
                                                      ? wxDefaultPosition
                                                      : m_listFiles->ScreenToClient(position));
    // The entries do what the key, the double click and the button do.
    switch (chosen) {
        case idAddClips:
            m_intake.chooseAndAdd();
            break;
        case idRemove:
            removeSelectedEntry();
            break;
        case idPreview:
            if (selected != wxNOT_FOUND) {
                wxCommandEvent click(wxEVT_LISTBOX_DCLICK, m_listFiles->GetId());
                click.SetEventObject(m_listFiles);
                click.SetInt(selected);
                onListDoubleClick(click);
            }
            break;
        case idClearList: {
            wxCommandEvent press(wxEVT_BUTTON, m_buttonClearList->GetId());
            press.SetEventObject(m_buttonClearList);
            OnClearList(press);
            break;
        }
        default:
            break;
    }
}

void MainDialog::addAsDropped(const std::vector<wxString>& paths) {
    if (paths.empty()) return;
    auto* files = new wxString[paths.size()];  // the event owns them
    std::copy(paths.begin(), paths.end(), files);
    wxDropFilesEvent event(wxEVT_DROP_FILES, static_cast<int>(paths.size()), files);
    event.SetEventObject(this);
    OnDropFiles(event);
}
