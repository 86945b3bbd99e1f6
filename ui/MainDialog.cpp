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

// The window may grow (long paths, long warnings); it opens at, and keeps at least, the
// size its pages are laid out for.
constexpr long windowStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX;

// "Clear list" asks first above this many clips.
constexpr unsigned clearListQuestionAbove = 10;

// Lines of a message box beyond these are counted, not shown: the box must fit the screen.
constexpr std::size_t messageLineLimit = 12;

// The lines joined, those beyond the limit summed up in one line.
std::string shortenedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < messageLineLimit; ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    if (lines.size() > messageLineLimit) {
        text += "\n... and " + std::to_string(lines.size() - messageLineLimit) +
                " more (their status is in the list)";
    }
    return text;
}

// "12 clips: 10 written (3 with warnings), 1 failed, 1 not processed", as a batch of the
// command line closes.
std::string closingLine(const BatchOutcome& outcome) {
    std::string line =
        std::to_string(outcome.clips) + " clips: " + std::to_string(outcome.written) + " written";
    if (outcome.withWarnings > 0) {
        line += " (" + std::to_string(outcome.withWarnings) + " with warnings)";
    }
    return line + ", " + std::to_string(outcome.failed.size()) + " failed, " +
           std::to_string(outcome.notProcessed.size()) + " not processed";
}

// "own crop 0,72,720,430, own aspect 4:3, own width 640": the clip's choices that take the
// place of config.ini's; empty without any.
std::string ownChoicesText(const ClipChoices& choices) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (choices.crop) add("own crop " + clipchoices::cropText(*choices.crop));
    if (choices.aspect) {
        if (choices.aspect->fromClip) {
            add(std::string("own aspect ") + vocabulary::autoAspectName);
        } else if (const auto* named = vocabulary::ratioWithValue(choices.aspect->ratio)) {
            add(std::string("own aspect ") + named->name);
        } else {
            add("own aspect " + formatFloat(static_cast<float>(choices.aspect->ratio)));
        }
    }
    if (choices.aviWidth) {
        add("own width " +
            (*choices.aviWidth == 0 ? std::string("original") : formatInt(*choices.aviWidth)));
    }
    return text;
}

// How long the title announces a finished batch.
constexpr int successTitleMilliseconds = 1500;

}  // namespace

MainDialog::MainDialog(wxWindow* parent)
    : GUIDialog(parent, wxID_ANY, "Tavelkin", wxDefaultPosition, wxSize(744, 399), windowStyle),
      m_engine(m_notifier) {
    finishConstruction();
}

MainDialog::MainDialog(wxWindow* parent, const std::string& libraryFileName)
    : GUIDialog(parent, wxID_ANY, "Tavelkin", wxDefaultPosition, wxSize(744, 399), windowStyle),
      m_engine(m_notifier, libraryFileName) {
    finishConstruction();
}

void MainDialog::finishConstruction() {
    SetMinSize(GetSize());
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
    m_listFiles->Bind(wxEVT_MOTION, &MainDialog::onListMotion, this);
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

void MainDialog::OnClose(wxCloseEvent& event) {
    // Closed while a batch runs (the window system delivers a close request also to a
    // disabled window): the batch stops after its clip, and the window stays for its end.
    if (m_run && event.CanVeto()) {
        m_run->cancel();
        event.Veto();
        return;
    }
    // The preview window goes with the dialog: its unsaved edits are asked about first.
    if (event.CanVeto() && m_preview && !m_preview->settleEdits()) {
        event.Veto();
        return;
    }
    Destroy();
}

void MainDialog::OnNotebookPageChanged(wxNotebookEvent& event) {
    m_notebook->ChangeSelection(event.GetSelection());
    const JobSettings before = m_engine.getSettings();
    SaveSettings();
    // The figures on the main page are those of the settings they were made with.
    if (!(m_engine.getSettings() == before)) refreshFigures();
}

void MainDialog::OnListSelected(wxCommandEvent&) {
    showSelectedFigures();
}

void MainDialog::showSelectedFigures() {
    wxArrayInt selections;
    if (m_listFiles->GetSelections(selections) != 1) {
        return;
    }
    const std::string path = pathAt(static_cast<unsigned>(selections[0]));
    // The figures on display belong to the clip selected before, or to settings of before:
    // they go first, so a clip is never shown with figures that are not its own. Its
    // pictures are decoded into again, which spares faulting in fresh memory for every
    // selection.
    if (m_selected) {
        for (SampledFrame& sample : m_selected->analysis.samples)
            m_engine.frameSource().reusePicture(std::move(sample.rgb));
    }
    m_selected.reset();
    m_textClipInfo->Clear();
    // Settings that cannot make sense would give figures that make none; their reason
    // takes the figures' place, with no box, as nothing went wrong with the clip.
    try {
        checkSettings(m_engine.getSettings());
    } catch (const std::runtime_error& error) {
        m_textClipInfo->AppendText(ui::toWx(error.what()) + "\n");
        return;
    }
    try {
        // One analysis gives the figures, the warnings and the preview's pictures: the
        // frames are decoded once. Only the selected clip's pictures are kept.
        ClipAnalysis analysis = analyseClip(m_engine, path, true);
        showFigures(analysis);
        m_selected = SelectedClip{path, m_engine.getSettings(), std::move(analysis)};
        // A failure of before that is gone now (the file is back, the settings fixed).
        const auto known = m_statuses.find(path);
        if (known != m_statuses.end() && known->second.kind == ClipStatus::Failed) {
            m_statuses.erase(known);
            showStatus(static_cast<unsigned>(selections[0]));
        }
    } catch (const std::runtime_error& error) {
        showFailure(static_cast<unsigned>(selections[0]), error.what());
    }
}

void MainDialog::showFailure(unsigned index, const std::string& message) {
    const std::string path = pathAt(index);
    m_textClipInfo->Clear();
    m_textClipInfo->AppendText(ui::toWx(message) + "\n");
    m_statuses[path] = ClipStatus{ClipStatus::Failed, message};
    showStatus(index);
    // Once for this clip and this failure: arrowing through the list, or figures worked
    // out again after a settings change, do not bring the same box back.
    if (m_failuresShown.insert(path + '\n' + message).second) {
        ui::showError(message);
    }
}

void MainDialog::refreshFigures() {
    if (m_listFiles->GetSelection() == wxNOT_FOUND) return;
    showSelectedFigures();
}

void MainDialog::showFigures(const ClipAnalysis& analysis) {
    std::vector<std::string> lines = m_engine.clipReport(analysis);
    for (std::string& line : extraFigures(analysis)) lines.push_back(std::move(line));
    const std::string warnings = warningLine(analysis);
    m_textClipInfo->Clear();
    for (const std::string& line : lines) {
        m_textClipInfo->AppendText(ui::toWx(line) + "\n");
    }
    const std::string own = ownChoicesText(analysis.choices);
    if (!own.empty()) {
        m_textClipInfo->AppendText(ui::toWx(own) + "\n");
    }
    if (!warnings.empty()) {
        m_textClipInfo->AppendText(ui::toWx(warnings) + "\n");
    }
    // Appending leaves the view at the end; the figures are read from the top.
    m_textClipInfo->ShowPosition(0);
}

void MainDialog::onChoicesSaved(const std::string& path, const ClipAnalysis& analysis) {
    // The saved choices change the figures of their clip; the preview's analysis holds
    // them already, so nothing is decoded again. The clip's entry names them.
    const int entry = findPath(ui::toWx(path));
    if (entry != wxNOT_FOUND) showStatus(static_cast<unsigned>(entry));
    const int selected = m_listFiles->GetSelection();
    if (selected == wxNOT_FOUND || pathAt(static_cast<unsigned>(selected)) != path) {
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
    const std::string path = pathAt(static_cast<unsigned>(index));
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
    // One preview window at a time: a second double click shows its clip in the same one,
    // once the edits of the clip shown are saved or given up.
    if (m_preview && m_preview->hasUnsavedEdits() && !m_preview->settleEdits()) {
        return;
    }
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
        paths.push_back(pathAt(i));
    }

    // What the batch would refuse at once (the settings, the template, the job list) is
    // said before anything is asked: a question answered for nothing is worse than none.
    try {
        m_engine.checkBatch(paths);
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        return;
    }

    // Clips whose scripts the list opens already: their jobs may replace the old ones.
    BatchOptions options;
    options.keepGoing = true;
    try {
        const std::vector<QueuedClip> queued = m_engine.queuedClips(paths);
        if (!queued.empty()) {
            const ui::QueuedQuestion::Answer answer = askAboutQueued(queued);
            if (answer == ui::QueuedQuestion::Cancel) return;
            options.replaceQueued = answer == ui::QueuedQuestion::Replace;
        }
    } catch (const std::runtime_error& error) {
        // The check above read the list; one that cannot be read now is refused as well.
        ui::showError(error.what());
        return;
    }

    m_busy = true;
    m_buttonCreateJobs->Disable();
    m_restingTitle = GetTitle();
    SetTitle(wxGetTranslation("Processing files..."));
    BatchOutcome outcome;
    std::string batchError;
    bool cancelled = false;
    {
        // The run's window takes the input; every other window of the program refuses it
        // until the batch is over, so a click made meanwhile is not carried out later.
        auto* run = new ui::RunWindow(this, paths.size());
        m_run = run;
        wxWindowDisabler disabler(run);
        run->Show();
        options.beforeClip = [&](std::size_t index) {
            run->showClip(index, paths[index]);
            takeInputNow();
            if (m_afterRunUpdate) m_afterRunUpdate(run);
            if (run->cancelled()) cancelled = true;
            return !cancelled;
        };
        try {
            wxBusyCursor busyCursor;
            // A failing clip does not stop the others; they are all listed at the end.
            m_engine.processFiles(
                paths, options, outcome, [this](const ClipSummary& clip) { noteWritten(clip); },
                [this](const ClipFailure& failure) { noteFailed(failure.path, failure.message); });
        } catch (const std::runtime_error& error) {
            batchError = error.what();
        }
        // Input that came during the last clip goes to the disabled windows now, which
        // drop it, rather than after they are enabled again.
        takeInputNow();
        m_run = nullptr;
        run->Destroy();
    }
    for (const std::string& path : outcome.notProcessed) noteNotProcessed(path);
    showStatuses();
    refreshFigures();

    // What only the whole batch can say, at its end, after the clips' lines (which are
    // shortened; these are not): clips whose crop differs from the one the others share,
    // and a template VirtualDub would not run as written (said once).
    std::string endWarnings;
    for (const ClipWarning& warning : outcome.batchWarnings) {
        endWarnings += "\n" + warning.path + ": warning: " + warning.message;
    }
    for (const std::string& warning : outcome.templateWarnings) {
        endWarnings += "\nwarning: " + warning;
    }
    if (!batchError.empty() || !outcome.failed.empty()) {
        std::vector<std::string> lines;
        for (const ClipFailure& failure : outcome.failed) {
            lines.push_back(failure.path + ": " + failure.message);
        }
        if (!batchError.empty() &&
            (outcome.failed.empty() || outcome.failed.back().message != batchError)) {
            lines.push_back(batchError);
        }
        // An error that stopped the batch before any clip (the template, the list)
        // concerns them all and is shown alone, as ever.
        if (!outcome.failed.empty() || outcome.written > 0) {
            for (const std::string& path : outcome.notProcessed) {
                lines.push_back(path + ": not processed");
            }
        }
        ui::showError(shortenedLines(lines) + endWarnings);
        // After a failure the title goes back at once: the list was not created as a whole.
        SetTitle(m_restingTitle);
        m_buttonCreateJobs->Enable();
        m_busy = false;
        return;
    }
    if (cancelled) {
        std::vector<std::string> lines = {closingLine(outcome)};
        for (const std::string& path : outcome.notProcessed) {
            lines.push_back(path + ": not processed");
        }
        ui::showMessage(ui::toWx(shortenedLines(lines) + endWarnings), "Cancelled", wxOK);
        SetTitle(m_restingTitle);
        m_buttonCreateJobs->Enable();
        m_busy = false;
        return;
    }
    if (!endWarnings.empty()) {
        ui::showMessage(ui::toWx(endWarnings.substr(1)), "Warning", wxOK | wxICON_WARNING);
    }
    SetTitle(wxGetTranslation("Files created successfully!"));
    // Returning to the event loop lets this title reach the screen; a pause on this
    // thread would keep it from ever being drawn.
    m_titleTimer.StartOnce(successTitleMilliseconds);
}

ui::QueuedQuestion::Answer MainDialog::askAboutQueued(const std::vector<QueuedClip>& queued) {
    ui::QueuedQuestion question(this, queued);
    return question.ask();
}

void MainDialog::onTitleTimer(wxTimerEvent&) {
    SetTitle(m_restingTitle);
    m_buttonCreateJobs->Enable();
    m_busy = false;
}

void MainDialog::takeInputNow() {
    Update();
    // Painting and user input only: the input reaches a window that is disabled while
    // the batch runs, and is dropped there; timers and queued calls wait for the batch.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    } else {
        wxGUIEventLoop temporary;
        temporary.YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    }
}

void MainDialog::OnClearList(wxCommandEvent&) {
    const unsigned count = m_listFiles->GetCount();
    // A long list is work to gather again: it goes only when the user says so.
    if (count > clearListQuestionAbove &&
        ui::showMessage(
            wxString::Format(wxGetTranslation("Remove all %u clips from the list?"), count),
            "Clear list", wxYES_NO | wxICON_QUESTION) != wxYES) {
        return;
    }
    m_listFiles->Clear();
    m_textClipInfo->Clear();
    m_selected.reset();
    m_statuses.clear();
    m_tipItem = wxNOT_FOUND;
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
    if (m_preview && !m_preview->settleEdits()) return;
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
    std::vector<std::string> added;
    std::vector<wxString> discs;  // DVD folders and images: the title chooser
    for (int i = 0; i < event.GetNumberOfFiles(); ++i) {
        const wxString& path = paths[i];
        if (findPath(path) != wxNOT_FOUND) {
            continue;
        }
        if (endsWithD2v(path)) {
            if (!ui::passesAsFileName(path)) {
                ui::showMessage(
                    "Could not add " + path + "! (its name cannot be passed on as a file name)",
                    ui::errorCaption, wxOK | wxICON_ERROR);
                continue;
            }
            appendClip(path);
            added.push_back(ui::toStd(path));
        } else if (ui::isVideoPath(ui::toStd(path.Right(5)))) {
            // As for .d2v, the suffix alone decides; the intake reports a name it cannot
            // pass on.
            videos.push_back(path);
        } else if (ui::isDiscPath(ui::toStd(path))) {
            discs.push_back(path);
        }
    }
    noteQueued(added);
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

// The list's entries: the file name first, what became of the clip, then its folder; the
// whole path travels with the entry and is shown as its tooltip.
namespace {

class ClipPath : public wxClientData {
public:
    explicit ClipPath(std::string path) : path(std::move(path)) {}
    const std::string path;
};

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string MainDialog::pathAt(unsigned index) const {
    const auto* data = dynamic_cast<const ClipPath*>(m_listFiles->GetClientObject(index));
    return data ? data->path : ui::toStd(m_listFiles->GetString(index));
}

int MainDialog::findPath(const wxString& path) const {
    // Letter case aside, and the whole path, as the list's own search compared the text.
    const unsigned count = m_listFiles->GetCount();
    for (unsigned i = 0; i < count; ++i) {
        if (ui::toWx(pathAt(i)).IsSameAs(path, false)) return static_cast<int>(i);
    }
    return wxNOT_FOUND;
}

void MainDialog::appendClip(const wxString& path) {
    const std::string clip = ui::toStd(path);
    m_listFiles->Append(entryText(clip), new ClipPath(clip));
}

wxString MainDialog::entryText(const std::string& path) const {
    std::string status;
    const auto known = m_statuses.find(path);
    if (known != m_statuses.end()) {
        switch (known->second.kind) {
            case ClipStatus::Queued:
                status = known->second.detail;
                break;
            case ClipStatus::Written:
                status = "written";
                break;
            case ClipStatus::Warned:
                status = "written with warnings";
                break;
            case ClipStatus::Failed:
                status = "failed";
                break;
            case ClipStatus::NotProcessed:
                status = "not processed";
                break;
        }
    }
    std::string own;
    try {
        own = ownChoicesText(clipchoices::read(path).value_or(ClipChoices{}));
    } catch (const std::runtime_error&) {
        own = "own choices refused";
    }
    if (!own.empty()) status += (status.empty() ? "" : ", ") + own;
    // The dash is made here: the engine's texts are in the file names' encoding.
    wxString text = ui::toWx(fileNameOf(path));
    if (!status.empty()) text += wxString::FromUTF8(" \xE2\x80\x94 ") + ui::toWx(status);
    const std::string folder = folderOf(path);
    if (!folder.empty()) text += "   (" + ui::toWx(folder) + ")";
    return text;
}

void MainDialog::showStatus(unsigned index) {
    const wxString text = entryText(pathAt(index));
    if (m_listFiles->GetString(index) != text) m_listFiles->SetString(index, text);
}

void MainDialog::showStatuses() {
    const unsigned count = m_listFiles->GetCount();
    for (unsigned i = 0; i < count; ++i) showStatus(i);
}

void MainDialog::noteQueued(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    try {
        for (const QueuedClip& clip : m_engine.queuedClips(paths)) {
            auto& status = m_statuses[clip.path];
            status = ClipStatus{ClipStatus::Queued, JobEngine::queuedWarning(clip.jobs)};
        }
    } catch (const std::runtime_error&) {
        // A job list that cannot be read says so when jobs are created.
    }
    showStatuses();
}

void MainDialog::noteWritten(const ClipSummary& clip) {
    std::string warnings;
    for (const std::string& warning : clip.warnings) {
        warnings += (warnings.empty() ? "" : "; ") + warning;
    }
    m_statuses[clip.path] =
        ClipStatus{warnings.empty() ? ClipStatus::Written : ClipStatus::Warned, warnings};
}

void MainDialog::noteFailed(const std::string& path, const std::string& message) {
    m_statuses[path] = ClipStatus{ClipStatus::Failed, message};
    // The batch has shown this failure in its own message.
    m_failuresShown.insert(path + '\n' + message);
}

void MainDialog::noteNotProcessed(const std::string& path) {
    m_statuses[path] = ClipStatus{ClipStatus::NotProcessed, std::string()};
}

void MainDialog::onListMotion(wxMouseEvent& event) {
    event.Skip();
    const int item = m_listFiles->HitTest(event.GetPosition());
    if (item == m_tipItem) return;
    m_tipItem = item;
    if (item == wxNOT_FOUND) {
        m_listFiles->UnsetToolTip();
        return;
    }
    const std::string path = pathAt(static_cast<unsigned>(item));
    std::string tip = path;
    const auto known = m_statuses.find(path);
    if (known != m_statuses.end() && !known->second.detail.empty()) {
        tip += "\n" + known->second.detail;
    }
    m_listFiles->SetToolTip(ui::toWx(tip));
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
    // Alt+1, 2 and 3 show the pages (the buttons carry their own letters).
    if (event.GetModifiers() == wxMOD_ALT && key >= '1' && key <= '3' && !m_busy) {
        m_notebook->SetSelection(static_cast<size_t>(key - '1'));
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
