// The real MainDialog over the engine and the fake frame source, driven by the events the
// toolkit delivers: drops, clicks, spin arrows, typing, page changes and closing.
// Runs under a (virtual) X display; message boxes are recorded instead of shown.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "XConnection.h"
#include "d2v/D2vProject.h"
#include "engine/core/dlgFunctions.h"
#include "platform/Paths.h"
#include "support/ClipMaker.h"
#include "support/JobTemplate.h"
#include "support/ProgramFiles.h"
#include "support/TempFolder.h"
#include "ui/MainDialog.h"
#include "ui/MessageBox.h"
#include "ui/TitleChooser.h"

namespace {

using testsupport::ScopedEnvironment;
using testsupport::ScopedWorkingDirectory;
using testsupport::TempFolder;

// MainDialog with its controls and engine in reach of the tests.
class DialogUnderTest : public MainDialog {
public:
    using GUIDialog::m_buttonClearList;
    using GUIDialog::m_buttonCreateJobs;
    using GUIDialog::m_buttonMime64;
    using GUIDialog::m_buttonQuit;
    using GUIDialog::m_dirPicker;
    using GUIDialog::m_listFiles;
    using GUIDialog::m_notebook;
    using GUIDialog::m_panelConfig;
    using GUIDialog::m_radioAspect16x9;
    using GUIDialog::m_radioAspectOther;
    using GUIDialog::m_radioQualityDefault;
    using GUIDialog::m_radioQualityOther;
    using GUIDialog::m_radioWidthOriginal;
    using GUIDialog::m_radioWidthOther;
    using GUIDialog::m_spinWidth;
    using GUIDialog::m_textAspect;
    using GUIDialog::m_textClipInfo;
    using GUIDialog::m_textDirectory;
    using GUIDialog::m_textMime64;
    using GUIDialog::m_textQuality;
    using GUIDialog::m_textWidth;
    using MainDialog::m_afterRunUpdate;
    using MainDialog::m_engine;
    using MainDialog::m_intake;
    using MainDialog::m_preview;
    using MainDialog::m_showListMenu;
    using MainDialog::MainDialog;
    using MainDialog::pathAt;
};

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::configText;
using testsupport::fakeClip;

using testsupport::jobTemplate;

void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void spin(wxSpinButton* button, wxEventType arrow) {
    wxSpinEvent event(arrow, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void select(wxListBox* list, int index) {
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(index);
    list->ProcessWindowEvent(event);
}

void pressKey(wxWindow* window, wxEventType type, int key) {
    wxKeyEvent event(type);
    event.m_keyCode = key;
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

void doubleClick(wxListBox* list, int index) {
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX_DCLICK, list->GetId());
    event.SetEventObject(list);
    event.SetInt(index);
    list->ProcessWindowEvent(event);
}

// Runs the toolkit's events until `done` holds or five seconds have passed. The tests
// run outside the toolkit's main loop; a loop of their own made active here lets the
// window system deliver everything it has queued, timers included, which a yield alone
// does not do on Windows.
template <typename Condition>
bool runEventsUntil(Condition done) {
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    wxStopWatch watch;
    while (!done()) {
        if (watch.Time() > 5000) return false;
        while (loop.Pending()) loop.Dispatch();
        wxYield();
        wxMilliSleep(5);
    }
    return true;
}

// Runs the toolkit's events for `milliseconds`: what is queued is delivered.
void runEventsFor(long milliseconds) {
    wxStopWatch watch;
    runEventsUntil([&] { return watch.Time() >= milliseconds; });
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A drop of `paths` as the toolkit delivers it: through the drop target that accepting
// files installs on GTK; on Windows the shell's drop message becomes the event directly.
void drop(wxWindow* dialog, const std::vector<wxString>& paths) {
    if (auto* target = dynamic_cast<wxFileDropTarget*>(dialog->GetDropTarget())) {
        wxArrayString names;
        for (const wxString& path : paths) names.Add(path);
        target->OnDropFiles(10, 10, names);
        return;
    }
    auto* files = new wxString[paths.size()];  // the event owns them
    std::copy(paths.begin(), paths.end(), files);
    wxDropFilesEvent event(wxEVT_DROP_FILES, static_cast<int>(paths.size()), files);
    event.SetEventObject(dialog);
    dialog->ProcessWindowEvent(event);
}

// The paths of the list's entries (each shows its file name first).
std::vector<std::string> listEntries(DialogUnderTest* dialog) {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < dialog->m_listFiles->GetCount(); ++i) {
        entries.push_back(dialog->pathAt(i));
    }
    return entries;
}

std::string describe(const std::vector<ui::RecordedMessage>& messages) {
    std::string text;
    for (const auto& m : messages) text += "[" + m.caption + ": " + m.message + "] ";
    return text.empty() ? "(no messages)" : text;
}

// Answers the next window called `name` that comes up, from inside its own event loop as
// a user would: `act` is given the window once it is shown. The window's texts (labels,
// fields, buttons) are kept, in creation order, with the window's size.
class WhenShown : public wxTimer {
public:
    WhenShown(const char* name, std::function<void(wxWindow*)> act)
        : name_(name), act_(std::move(act)) {
        Start(10);
    }
    void Notify() override {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->GetName() != name_ || !window->IsShown()) continue;
            Stop();
            seen = true;
            size = window->GetSize();
            const wxSize client = window->GetClientSize();
            for (const wxWindow* child : window->GetChildren()) {
                if (const auto* field = dynamic_cast<const wxTextCtrl*>(child)) {
                    texts.push_back(field->GetValue().ToStdString());
                } else {
                    texts.push_back(child->GetLabel().ToStdString());
                    // A label or button smaller than its text, or reaching past the
                    // window, shows it cut off.
                    const wxRect place = child->GetRect();
                    const wxSize best = child->GetBestSize();
                    if (place.width < best.x || place.height < best.y || place.x < 0 ||
                        place.y < 0 || place.GetRight() >= client.x ||
                        place.GetBottom() >= client.y) {
                        cutOff.push_back(child->GetLabel().ToStdString());
                    }
                }
            }
            act_(window);
            return;
        }
    }
    bool seen = false;
    wxSize size;
    std::vector<std::string> texts;
    std::vector<std::string> cutOff;  // labels shown smaller than their text

private:
    wxString name_;
    std::function<void(wxWindow*)> act_;
};

// Presses the button called `name` of `window`.
void press(wxWindow* window, const char* name) {
    auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowByName(name, window));
    ASSERT_NE(button, nullptr) << name;
    click(button);
}

// Each test runs in its own working folder (config.ini, template, clips) with its own
// home folder (Decoded.dat) and a dialog over the fake frame source.
class MainDialogTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScopedWorkingDirectory cwd{folder.path()};
    ScopedEnvironment home{"HOME", folder.path()};
    DialogUnderTest* dialog = nullptr;

    void SetUp() override {
        ui::takeRecordedMessages();
        writeFile(folder.file("config.ini"), configText(folder.path()));
        // The scripts name the user's two plug-ins, which must be in the working folder.
        writeFile(folder.file("DGDecode.dll"), "");
        writeFile(folder.file("UnDot.dll"), "");
        dialog = new DialogUnderTest(nullptr, FAKE_DGDECODE);
    }

    void TearDown() override {
        if (dialog) closeDialog();
        ui::takeRecordedMessages();
    }

    // Closes the dialog the way its close box does and lets the toolkit delete it.
    void closeDialog() {
        dialog->Close();
        dialog = nullptr;
        while (!wxTopLevelWindows.empty()) {
            wxTheApp->ProcessIdle();
        }
    }

    JobSettings engineSettings() { return dialog->m_engine.getSettings(); }

    // Lets the title of a finished batch go back, which ends the time presses are ignored.
    void waitForRestingTitle() {
        ASSERT_TRUE(runEventsUntil([&] { return dialog->GetTitle() == "Tavelkin"; }))
            << dialog->GetTitle();
    }

    // A clip of the fake frame source: 720 x 576, 1500 frames, black bars of 72 rows
    // above and below.
    std::string makeClip(const std::string& name) {
        const std::string path = folder.file(name);
        writeFile(path, fakeClip());
        return path;
    }
};

TEST_F(MainDialogTest, DropsAddOnlyNewD2vPathsInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<wxString> drop;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"a d2v path, another kind, the first again in capitals",
         {"/v/a.d2v", "/v/b.avi", "/V/A.D2V"},
         {"/v/a.d2v"}},
        {"no dot before the letters", {"/v/clipd2v"}, {}},
        {"shorter than the suffix", {"d2v", ".d2"}, {}},
        {"letter case of the suffix and the shell's order",
         {"/v/two.D2v", "/v/one.d2V", "/v/.d2v"},
         {"/v/two.D2v", "/v/one.d2V", "/v/.d2v"}},
        {"a name with a dot elsewhere", {"/v/clip.d2v.bak", "/v.d2v/clip"}, {}},
    };
    for (const Case& c : cases) {
        click(dialog->m_buttonClearList);
        drop(dialog, c.drop);
        EXPECT_EQ(listEntries(dialog), c.listed) << c.name;
    }
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

// Creation order is tab order: the Configuration page's controls, left to right and top
// to bottom.
TEST_F(MainDialogTest, ConfigurationControlsKeepTheirTabOrder) {
    std::vector<std::string> order;
    for (const wxWindow* child : dialog->m_panelConfig->GetChildren()) {
        const wxString label = child->GetLabel();
        order.push_back(child->GetName().ToStdString() +
                        (dynamic_cast<const wxTextCtrl*>(child) || label.empty()
                             ? ""
                             : " " + label.ToStdString()));
    }
    const std::vector<std::string> expected = {
        "staticText Mpeg input: resized aspect ratio",
        "radioButton 16:9 (default)",
        "radioButton 4:3",
        "radioButton 1:1",
        "radioButton other:",
        "text",
        "staticLine",
        "staticText Avi output: width (height calculated automatically)",
        "radioButton original (default)",
        "radioButton other:",
        "wxSpinButton",
        "text",
        "staticLine",
        "staticText Avi output: quality in [bits/(pixel*frame)]",
        "radioButton 0.25 (default)",
        "radioButton other:",
        "text",
        "staticLine",
        "staticText VirtualDub directory",
        "text",
        "dirpicker",
        "staticLine",
        "staticText VirtualDub.jobs.template",
        "staticText Prelines",
        "text",
        "staticText Postlines",
        "text",
    };
    EXPECT_EQ(order, expected);
}

// A drop as a file manager makes it, through the window system: the dialog receives the
// full paths, decoded from the URIs, in the shell's order.
TEST_F(MainDialogTest, AFileManagerDropThroughTheWindowSystemAddsTheClips) {
    if (!XConnection::windowSystemIsX()) GTEST_SKIP() << "the window system is not X";
    dialog->Show();
    XConnection x;
    unsigned long window = 0;
    ASSERT_TRUE(runEventsUntil([&] { return (window = x.shownWindowOfThisProcess()) != 0; }));

    std::string outcome = "(not run)";
    std::atomic<bool> done{false};
    std::thread source([&] {
        XConnection own;
        outcome = own.dropUris(window,
                               "file:///videos/b.d2v\r\nfile:///videos/a.avi\r\n"
                               "file:///videos/my%20clip.D2V\r\n");
        done = true;
    });
    runEventsUntil([&] { return done.load(); });
    source.join();
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(listEntries(dialog),
              (std::vector<std::string>{"/videos/b.d2v", "/videos/my clip.D2V"}));
}

TEST_F(MainDialogTest, WidthArrowsStepBySixteenAndSelectOther) {
    struct Case {
        const char* start;  // nullptr: the width as loaded with "original (default)"
        wxEventType arrow;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {nullptr, wxEVT_SCROLL_LINEUP, "736"}, {nullptr, wxEVT_SCROLL_LINEDOWN, "704"},
        {"20", wxEVT_SCROLL_LINEDOWN, "4"},    {"16", wxEVT_SCROLL_LINEDOWN, "16"},
        {"4", wxEVT_SCROLL_LINEDOWN, "4"},     {"0", wxEVT_SCROLL_LINEDOWN, "0"},
        {"0", wxEVT_SCROLL_LINEUP, "16"},      {"4096", wxEVT_SCROLL_LINEUP, "4112"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.start ? c.start : "720 as loaded") +
                                 (c.arrow == wxEVT_SCROLL_LINEUP ? " up" : " down");
        dialog->LoadSettings();
        ASSERT_TRUE(dialog->m_radioWidthOriginal->GetValue()) << name;
        EXPECT_EQ(dialog->m_textWidth->GetValue(), "720") << name;
        if (c.start) dialog->m_textWidth->ChangeValue(c.start);
        spin(dialog->m_spinWidth, c.arrow);
        EXPECT_EQ(dialog->m_textWidth->GetValue(), c.shown) << name;
        EXPECT_TRUE(dialog->m_radioWidthOther->GetValue()) << name;
    }
}

TEST_F(MainDialogTest, TypingAFreeValueSelectsOtherAndAPageChangeHandsItOver) {
    ASSERT_TRUE(dialog->m_radioAspect16x9->GetValue());
    ASSERT_TRUE(dialog->m_radioQualityDefault->GetValue());
    dialog->m_textAspect->WriteText("2.35");
    dialog->m_textQuality->WriteText("0.3x");
    EXPECT_TRUE(dialog->m_radioAspectOther->GetValue());
    EXPECT_TRUE(dialog->m_radioQualityOther->GetValue());
    EXPECT_EQ(engineSettings().inputAspectRatio, 16.0 / 9.0) << "nothing handed over yet";

    dialog->m_notebook->SetSelection(1);
    EXPECT_EQ(dialog->m_notebook->GetSelection(), 1);
    EXPECT_EQ(engineSettings().inputAspectRatio, 2.35);
    EXPECT_EQ(engineSettings().aviQuality, 0.3) << "read as far as the digits go";
}

TEST_F(MainDialogTest, LoadSettingsShowsFreeValuesUnderOther) {
    JobSettings settings = engineSettings();
    settings.inputAspectRatio = 2.35;
    settings.aviQuality = 0.3;
    settings.aviWidth = 640;
    settings.prelines = 7;
    settings.postlines = -2;
    dialog->m_engine.setSettings(settings);
    dialog->LoadSettings();

    EXPECT_TRUE(dialog->m_radioAspectOther->GetValue());
    EXPECT_TRUE(dialog->m_radioQualityOther->GetValue());
    EXPECT_TRUE(dialog->m_radioWidthOther->GetValue());
    EXPECT_EQ(dialog->m_textAspect->GetValue(), "2.350000");
    EXPECT_EQ(dialog->m_textQuality->GetValue(), "0.300000");
    EXPECT_EQ(dialog->m_textWidth->GetValue(), "640");

    // Back to the defaults: the fields keep their text, the default buttons are selected.
    settings.inputAspectRatio = 16.0 / 9.0;
    settings.aviQuality = 0.25;
    settings.aviWidth = 0;
    dialog->m_engine.setSettings(settings);
    dialog->LoadSettings();
    EXPECT_TRUE(dialog->m_radioAspect16x9->GetValue());
    EXPECT_TRUE(dialog->m_radioQualityDefault->GetValue());
    EXPECT_TRUE(dialog->m_radioWidthOriginal->GetValue());
    EXPECT_EQ(dialog->m_textWidth->GetValue(), "720");

    dialog->SaveSettings();
    const JobSettings saved = engineSettings();
    EXPECT_EQ(saved.prelines, 7);
    EXPECT_EQ(saved.postlines, -2);
    EXPECT_EQ(saved.jobListPath, folder.path() + platform::pathSeparator + "VirtualDub.jobs");
}

// "auto" in the other field takes each clip's aspect from its flag, both ways.
TEST_F(MainDialogTest, AutoAspectIsTypedAndShownInTheOtherField) {
    dialog->m_textAspect->WriteText(" auto ");
    dialog->m_notebook->SetSelection(1);
    EXPECT_TRUE(engineSettings().aspectFromClip);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    dialog->m_radioAspect16x9->SetValue(true);
    dialog->SaveSettings();
    EXPECT_FALSE(engineSettings().aspectFromClip);
    JobSettings settings = engineSettings();
    settings.aspectFromClip = true;
    settings.inputAspectRatio = 0;
    dialog->m_engine.setSettings(settings);
    dialog->LoadSettings();
    EXPECT_TRUE(dialog->m_radioAspectOther->GetValue());
    EXPECT_EQ(dialog->m_textAspect->GetValue(), "auto");
}

TEST_F(MainDialogTest, DirectoryRoundTripKeepsTheDoubledSeparatorAtTheRoot) {
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), folder.path());
    EXPECT_EQ(dialog->m_dirPicker->GetPath(), folder.path());

    // "/" on POSIX, "C:\\" on Windows: a root ends in the separator already.
    const std::string root = std::filesystem::path(folder.path()).root_path().string();
    dialog->m_dirPicker->SetPath(root);
    wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, dialog->m_dirPicker,
                               dialog->m_dirPicker->GetId(), root);
    dialog->m_dirPicker->ProcessWindowEvent(event);
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), root);

    dialog->m_notebook->SetSelection(2);
    EXPECT_EQ(engineSettings().jobListPath, root + platform::pathSeparator + "VirtualDub.jobs");
}

// The picker is the toolkit's folder chooser, which reports folders on its own once it
// is shown; a folder that does not exist (yet) must still come back unchanged.
TEST_F(MainDialogTest, AFolderThatDoesNotExistSurvivesShowingTheDialog) {
    const char separator = platform::pathSeparator;
    const std::string missing = folder.path() + separator + "not" + separator + "there";
    JobSettings settings = engineSettings();
    settings.jobListPath = missing + separator + "VirtualDub.jobs";
    dialog->m_engine.setSettings(settings);
    dialog->LoadSettings();
    dialog->Show();
    dialog->m_notebook->SetSelection(1);
    for (int i = 0; i < 30; ++i) {
        wxMilliSleep(5);
        wxYield();
    }
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), missing);
    dialog->m_notebook->SetSelection(0);
    EXPECT_EQ(engineSettings().jobListPath, missing + separator + "VirtualDub.jobs");
}

TEST_F(MainDialogTest, CreateJobsOnAnEmptyListDoesNothing) {
    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_FALSE(std::filesystem::exists(folder.file("VirtualDub.jobs")));
}

TEST_F(MainDialogTest, CreateJobsWritesEveryClipItCanAndListsTheFailedOnes) {
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    const std::string first = makeClip("first.d2v");
    const std::string second = makeClip("second.d2v");
    drop(dialog, {first, second});

    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_EQ(dialog->GetTitle(), "Files created successfully!");
    waitForRestingTitle();
    EXPECT_TRUE(std::filesystem::exists(folder.file("first.avs")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("second.avs")));
    EXPECT_NE(readFile(folder.file("VirtualDub.jobs")).find("second.FINAL.avi"), std::string::npos);
    EXPECT_EQ(listEntries(dialog).size(), 2u) << "the list stays";

    // Pressed again with a clip that cannot be opened before the others: the dialog asks
    // about the clips queued already (answered "Add them again"), the failing clip does
    // not stop the others, and one message lists it with its cause.
    std::filesystem::remove(folder.file("second.avs"));
    click(dialog->m_buttonClearList);
    drop(dialog, {folder.file("missing.d2v"), first, second});
    ASSERT_TRUE(dialog->m_buttonCreateJobs->IsEnabled());
    {
        WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "addAgain"); });
        click(dialog->m_buttonCreateJobs);
        ASSERT_TRUE(question.seen);
        EXPECT_EQ(question.texts,
                  (std::vector<std::string>{
                      "2 clips of the list are already queued in VirtualDub.jobs:",
                      "first.d2v: job 1   (" + folder.path() + ")\nsecond.d2v: job 3   (" +
                          folder.path() + ")",
                      "Replace their jobs with the new ones, or add the new jobs beside them?",
                      "&Replace their jobs", "&Add them again", "Cancel"}));
        EXPECT_EQ(question.cutOff, std::vector<std::string>{}) << "nothing cut off";
    }
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "An exception occured!");
    EXPECT_EQ(messages[0].message, folder.file("missing.d2v") +
                                       ": Could not process .d2v file! (cannot open " +
                                       folder.file("missing.d2v") + ")");
    EXPECT_EQ(messages[0].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
    EXPECT_TRUE(std::filesystem::exists(folder.file("second.avs"))) << "the batch went on";
    EXPECT_NE(readFile(folder.file("VirtualDub.jobs")).find("// $numjobs 8\r\n"),
              std::string::npos);

    // "Replace their jobs": the clips' jobs replace all their earlier ones.
    dialog->m_listFiles->Delete(0);
    {
        WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "replace"); });
        click(dialog->m_buttonCreateJobs);
        ASSERT_TRUE(question.seen);
        EXPECT_EQ(question.texts[1], "first.d2v: jobs 1 and 5   (" + folder.path() +
                                         ")\nsecond.d2v: jobs 3 and 7   (" + folder.path() + ")");
    }
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_EQ(dialog->GetTitle(), "Files created successfully!");
    waitForRestingTitle();
    const std::string list = readFile(folder.file("VirtualDub.jobs"));
    EXPECT_NE(list.find("// $numjobs 4\r\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("first.avs"), list.rfind("first.avs")) << list;
}

// Cancel, Escape and the close box of the question write nothing at all; the checks that
// can refuse the batch come before the question.
TEST_F(MainDialogTest, TheQueuedQuestionsWaysOutWriteNothing) {
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    const std::string first = makeClip("first.d2v");
    const std::string second = makeClip("second.d2v");
    drop(dialog, {first, second});
    click(dialog->m_buttonCreateJobs);
    waitForRestingTitle();
    const std::string list = readFile(folder.file("VirtualDub.jobs"));
    const std::string script = readFile(folder.file("first.avs"));
    std::filesystem::remove(folder.file("second.avs"));

    const struct {
        const char* name;
        std::function<void(wxWindow*)> act;
    } ways[] = {
        {"Cancel", [](wxWindow* w) { press(w, "cancel"); }},
        {"Escape", [](wxWindow* w) { pressKey(w, wxEVT_CHAR_HOOK, WXK_ESCAPE); }},
        {"the close box", [](wxWindow* w) { w->Close(); }},
    };
    for (const auto& way : ways) {
        WhenShown question("queuedQuestion", way.act);
        click(dialog->m_buttonCreateJobs);
        EXPECT_TRUE(question.seen) << way.name;
        EXPECT_EQ(readFile(folder.file("VirtualDub.jobs")), list) << way.name;
        EXPECT_EQ(readFile(folder.file("first.avs")), script) << way.name;
        EXPECT_FALSE(std::filesystem::exists(folder.file("second.avs"))) << way.name;
        EXPECT_EQ(dialog->GetTitle(), "Tavelkin") << way.name;
        EXPECT_TRUE(dialog->m_buttonCreateJobs->IsEnabled()) << way.name;
        EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)") << way.name;
    }

    // A template that cannot be loaded is said at once: no question is asked for nothing.
    std::filesystem::remove(folder.file("VirtualDub.jobs.template"));
    WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "replace"); });
    click(dialog->m_buttonCreateJobs);
    EXPECT_FALSE(question.seen);
    question.Stop();
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message.rfind("Job-Template could not be loaded!", 0), 0u)
        << messages[0].message;
    EXPECT_EQ(readFile(folder.file("VirtualDub.jobs")), list);
}

// A clip whose crop differs from the one the others share is named at the end of the
// batch, in a box of its own after a batch that succeeded.
TEST_F(MainDialogTest, AClipOffTheBatchsSharedCropIsWarnedInTheEndMessage) {
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    const std::string odd = folder.file("odd.d2v");
    writeFile(odd, fakeClip("24 24 0 0"));
    drop(dialog, {makeClip("e1.d2v"), makeClip("e2.d2v"), odd, makeClip("e3.d2v")});
    click(dialog->m_buttonCreateJobs);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, odd +
                                       ": warning: crop 0,24,720,526 differs from 3 of the 4 "
                                       "clips of this batch (0,72,720,430)");
    EXPECT_EQ(messages[0].caption, "Warning");
    EXPECT_EQ(dialog->GetTitle(), "Files created successfully!");
    waitForRestingTitle();
}

// A template job VirtualDub would not load is said once at the end of the batch, however
// many clips copied it: in a box of its own after a batch that succeeded, after the
// failures in the error box of one that did not.
TEST_F(MainDialogTest, AFaultyTemplateIsWarnedOnceInTheEndMessage) {
    std::string withoutScript = jobTemplate;
    withoutScript.erase(withoutScript.find("// $script\n"), std::string("// $script\n").size());
    writeFile(folder.file("VirtualDub.jobs.template"), withoutScript);
    const std::string warning =
        "warning: VirtualDub.jobs.template: job \"Job 1\" has no \"// $script\" line, so "
        "VirtualDub will not load it";
    drop(dialog, {makeClip("first.d2v"), makeClip("second.d2v")});

    click(dialog->m_buttonCreateJobs);
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, warning);
    EXPECT_EQ(messages[0].caption, "Warning");
    EXPECT_EQ(messages[0].style, wxOK | wxICON_WARNING);
    EXPECT_EQ(dialog->GetTitle(), "Files created successfully!");
    waitForRestingTitle();

    const std::vector<std::string> clips = listEntries(dialog);
    click(dialog->m_buttonClearList);
    drop(dialog, {folder.file("missing.d2v"), clips[0], clips[1]});
    WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "addAgain"); });
    click(dialog->m_buttonCreateJobs);
    EXPECT_TRUE(question.seen);
    messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, folder.file("missing.d2v") +
                                       ": Could not process .d2v file! (cannot open " +
                                       folder.file("missing.d2v") + ")\n" + warning);
    EXPECT_EQ(messages[0].caption, "An exception occured!");
}

// What the window system shows, read over its own connection while the batch runs: the
// "Processing" title before the last clip is done, then the success title, then the
// title again. Presses while busy (queued up during the batch, or during the success
// title) create nothing twice.
TEST_F(MainDialogTest, TheTitlesReachTheScreenAndPressesWhileBusyAreIgnored) {
    if (!XConnection::windowSystemIsX()) GTEST_SKIP() << "the window system is not X";
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    // Large frames make the batch last long enough to watch it.
    std::vector<wxString> clips;
    for (const char* name : {"one.d2v", "two.d2v", "three.d2v"}) {
        writeFile(folder.file(name), "size 1920 1080\nlast 1499\nbars * 140 140 0 0\n");
        clips.push_back(folder.file(name));
    }
    drop(dialog, clips);
    const std::string lastScript = folder.file("three.avs");
    dialog->Show();
    XConnection x;
    unsigned long window = 0;
    ASSERT_TRUE(runEventsUntil([&] {
        window = x.shownWindowOfThisProcess();
        return window != 0 && x.title(window) == "Tavelkin";
    }));

    std::vector<std::string> seen = {"Tavelkin"};
    bool processingSeenDuringBatch = false;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        XConnection own;
        while (!stop) {
            const std::string title = own.title(window);
            if (title != seen.back()) {
                seen.push_back(title);
                if (title == "Processing files..." && !std::filesystem::exists(lastScript)) {
                    processingSeenDuringBatch = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    click(dialog->m_buttonCreateJobs);
    const std::string jobs = readFile(folder.file("VirtualDub.jobs"));
    EXPECT_FALSE(dialog->m_buttonCreateJobs->IsEnabled()) << "greyed while the title announces";
    click(dialog->m_buttonCreateJobs);
    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(readFile(folder.file("VirtualDub.jobs")), jobs) << "presses while busy ignored";
    const bool restored = runEventsUntil([&] { return dialog->GetTitle() == "Tavelkin"; }) &&
                          runEventsUntil([&] { return x.title(window) == "Tavelkin"; });
    stop = true;
    watcher.join();
    ASSERT_TRUE(restored) << x.title(window);

    EXPECT_TRUE(processingSeenDuringBatch);
    EXPECT_EQ(seen, (std::vector<std::string>{"Tavelkin", "Processing files...",
                                              "Files created successfully!", "Tavelkin"}));
    EXPECT_EQ(countOf(jobs, "one.FINAL.avi"), 1u) << jobs;
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    // Once the title is back, a press is a new request (asked about, as the clips are
    // queued now).
    EXPECT_TRUE(dialog->m_buttonCreateJobs->IsEnabled());
    WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "addAgain"); });
    click(dialog->m_buttonCreateJobs);
    EXPECT_TRUE(question.seen);
    EXPECT_EQ(countOf(readFile(folder.file("VirtualDub.jobs")), "one.FINAL.avi"), 2u);
}

// A long run shows its clip and stops at Cancel once the clip under way is done: the
// clips before keep their jobs, the rest are listed as not processed. A click made during
// the run (on the About tab, through the window system) is not carried out afterwards.
TEST_F(MainDialogTest, CancelInTheMiddleOfALongRunKeepsTheClipsDone) {
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    std::vector<wxString> clips;
    for (int i = 1; i <= 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%03d.d2v", i);
        clips.push_back(makeClip(name));
    }
    drop(dialog, clips);
    dialog->Show();

    // Where the About tab is on the screen; a click there, with the window free to take
    // it, shows that page.
    wxPoint aboutTab = wxDefaultPosition;
    const bool overX = XConnection::windowSystemIsX();
    if (overX) {
        ASSERT_TRUE(runEventsUntil([&] { return dialog->m_notebook->IsShownOnScreen(); }));
        for (int y = 2; y < 40 && aboutTab == wxDefaultPosition; y += 2) {
            for (int x = 2; x < dialog->m_notebook->GetSize().x; x += 4) {
                if (dialog->m_notebook->HitTest(wxPoint(x, y)) == 2) {
                    aboutTab = dialog->m_notebook->ClientToScreen(wxPoint(x + 6, y + 4));
                    break;
                }
            }
        }
        ASSERT_NE(aboutTab, wxDefaultPosition);
        XConnection x;
        ASSERT_TRUE(x.click(aboutTab.x, aboutTab.y));
        ASSERT_TRUE(runEventsUntil([&] { return dialog->m_notebook->GetSelection() == 2; }));
        dialog->m_notebook->SetSelection(0);
    }

    std::vector<std::string> seen;
    dialog->m_afterRunUpdate = [&](ui::RunWindow* run) {
        seen.push_back(run->progressText().ToStdString() + " " + run->clipText().ToStdString());
        if (overX && seen.size() == 10) {
            XConnection x;
            x.click(aboutTab.x, aboutTab.y);
        }
        if (seen.size() == 50) press(run, "cancel");
    };
    click(dialog->m_buttonCreateJobs);
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(seen[0], "clip 1 of 200 clip001.d2v");
    EXPECT_EQ(seen[49], "clip 50 of 200 clip050.d2v");
    runEventsFor(200);  // whatever is queued comes now
    EXPECT_EQ(dialog->m_notebook->GetSelection(), 0) << "the click during the run was taken";

    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "Cancelled");
    std::string expected = "200 clips: 49 written, 0 failed, 151 not processed";
    for (int i = 50; i <= 60; ++i)
        expected += "\n" + clips[i - 1].ToStdString() + ": not processed";
    expected += "\n... and 140 more (their status is in the list)";
    EXPECT_EQ(messages[0].message, expected);
    const std::string list = readFile(folder.file("VirtualDub.jobs"));
    EXPECT_NE(list.find("// $numjobs 98\r\n"), std::string::npos);
    EXPECT_NE(list.find("clip049.avs"), std::string::npos);
    EXPECT_EQ(list.find("clip050.avs"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.file("clip050.avs")));
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
    EXPECT_TRUE(dialog->m_buttonCreateJobs->IsEnabled());
    EXPECT_TRUE(dialog->IsEnabled());
    EXPECT_EQ(std::string(dialog->m_listFiles->GetString(48).utf8_str()),
              "clip049.d2v \xE2\x80\x94 written   (" + folder.path() + ")");
    EXPECT_EQ(std::string(dialog->m_listFiles->GetString(49).utf8_str()),
              "clip050.d2v \xE2\x80\x94 not processed   (" + folder.path() + ")");

    // Pressed again: the 49 clips queued are asked about in a field that scrolls, and the
    // question fits the screen.
    WhenShown question("queuedQuestion", [](wxWindow* w) { press(w, "cancel"); });
    click(dialog->m_buttonCreateJobs);
    ASSERT_TRUE(question.seen);
    EXPECT_EQ(question.texts[0], "49 clips of the list are already queued in VirtualDub.jobs:");
    EXPECT_LT(question.size.y, 500);
    EXPECT_EQ(readFile(folder.file("VirtualDub.jobs")), list);
}

// A close request during a run (the window system delivers one also to a disabled window)
// stops the batch after its clip, as Cancel does; the dialog stays for the batch's end.
TEST_F(MainDialogTest, AClosedDialogStopsTheRunAfterItsClip) {
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    drop(dialog, {makeClip("a.d2v"), makeClip("b.d2v"), makeClip("c.d2v")});
    int updates = 0;
    dialog->m_afterRunUpdate = [&](ui::RunWindow*) {
        if (++updates == 2) dialog->Close();
    };
    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(updates, 2);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message.rfind("3 clips: 1 written, 0 failed, 2 not processed", 0), 0u)
        << messages[0].message;
    wxTheApp->ProcessIdle();
    EXPECT_NE(std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), dialog),
              wxTopLevelWindows.end());
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(dialog));
}

TEST_F(MainDialogTest, TheDialogOpensCentredOnTheScreen) {
    if (!XConnection::windowSystemIsX()) GTEST_SKIP() << "the window system is not X";
    dialog->Show();
    XConnection x;
    unsigned long window = 0;
    ASSERT_TRUE(runEventsUntil([&] { return (window = x.shownWindowOfThisProcess()) != 0; }));
    const XConnection::Rect place = x.placeOf(window);
    const XConnection::Rect screen = x.screen();
    EXPECT_EQ(place.width, 744);
    EXPECT_EQ(place.height, 399);
    // Halves may round either way.
    EXPECT_NEAR(place.x, (screen.width - place.width) / 2, 1);
    EXPECT_NEAR(place.y, (screen.height - place.height) / 2, 1);
}

TEST_F(MainDialogTest, DeleteRemovesTheSelectedEntryOnly) {
    const std::string a = makeClip("a.d2v");
    const std::string b = makeClip("b.d2v");
    const std::string c = makeClip("c.d2v");
    drop(dialog, {a, b, c});

    pressKey(dialog->m_listFiles, wxEVT_KEY_DOWN, WXK_DELETE);
    EXPECT_EQ(listEntries(dialog).size(), 3u) << "nothing selected";

    select(dialog->m_listFiles, 1);
    ASSERT_FALSE(dialog->m_textClipInfo->IsEmpty());
    pressKey(dialog->m_listFiles, wxEVT_KEY_DOWN, 'D');
    pressKey(dialog->m_listFiles, wxEVT_KEY_DOWN, WXK_BACK);
    EXPECT_EQ(listEntries(dialog).size(), 3u) << "other keys";

    pressKey(dialog->m_listFiles, wxEVT_KEY_DOWN, WXK_DELETE);
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{a, c}));
    EXPECT_TRUE(dialog->m_textClipInfo->IsEmpty()) << "the figures were those of b";
    EXPECT_EQ(dialog->m_listFiles->GetSelection(), wxNOT_FOUND);
}

// Settings that cannot make sense show their reason in place of the figures, with no box;
// a ratio typed in the free aspect field is taken as a ratio.
TEST_F(MainDialogTest, RefusedSettingsShowTheirReasonInThePlaceOfTheFigures) {
    const std::string clip = makeClip("clip.d2v");
    drop(dialog, {clip});
    struct Case {
        const char* aspect;
        double taken;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"abc", 0, true},      {"0", 0, true},   {"-1.5", -1.5, true}, {"16:9", 16.0 / 9.0, false},
        {"2.35", 2.35, false}, {"4:0", 0, true},
    };
    for (const Case& c : cases) {
        dialog->m_textAspect->ChangeValue(c.aspect);
        dialog->m_radioAspectOther->SetValue(true);
        dialog->m_notebook->SetSelection(1);
        dialog->m_notebook->SetSelection(0);
        EXPECT_DOUBLE_EQ(engineSettings().inputAspectRatio, c.taken) << c.aspect;
        select(dialog->m_listFiles, 0);
        const std::string info = dialog->m_textClipInfo->GetValue().ToStdString();
        EXPECT_EQ(info.find("Output resolution:") == std::string::npos, c.refused)
            << c.aspect << ": " << info;
        if (c.refused) {
            try {
                checkSettings(engineSettings());
                ADD_FAILURE() << c.aspect << " was not refused by the engine";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(info, std::string(error.what()) + "\n") << c.aspect;
            }
        }
        EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)") << c.aspect;
    }
}

// The selected clip's figures are worked out again when a page change hands the settings
// over: a fixed quality clears its refusal at once, a new width shows its size.
TEST_F(MainDialogTest, TheFiguresFollowTheSettingsAtEachPageChange) {
    const std::string clip = makeClip("clip.d2v");
    drop(dialog, {clip});
    select(dialog->m_listFiles, 0);
    const auto reportText = [&] {
        std::string text;
        for (const std::string& line : dialog->m_engine.clipReport(clip)) text += line + "\n";
        return text;
    };
    ASSERT_EQ(dialog->m_textClipInfo->GetValue().ToStdString(), reportText());

    dialog->m_textQuality->WriteText("0");
    dialog->m_notebook->SetSelection(1);
    std::string reason = "(not refused)";
    try {
        checkSettings(engineSettings());
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    EXPECT_EQ(dialog->m_textClipInfo->GetValue().ToStdString(), reason + "\n");

    dialog->m_radioQualityDefault->SetValue(true);
    spin(dialog->m_spinWidth, wxEVT_SCROLL_LINEDOWN);
    dialog->m_notebook->SetSelection(0);
    const std::string figures = dialog->m_textClipInfo->GetValue().ToStdString();
    EXPECT_EQ(figures, reportText());
    EXPECT_NE(figures.find("704 x "), std::string::npos) << figures;
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

TEST_F(MainDialogTest, DoubleClickOpensThePreviewThatStepsThroughTheSamples) {
    const std::string clip = makeClip("clip.d2v");
    drop(dialog, {clip, folder.file("missing.d2v")});
    doubleClick(dialog->m_listFiles, 0);
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->IsShown());
    EXPECT_EQ(preview->GetTitle(), "Preview - clip.d2v");
    EXPECT_EQ(preview->figuresText().ToStdString(),
              "720 x 576, 1500 frames: crop 0,72,720,430 (detected), fitted 0,82,720,410 -> "
              "720x288, aspect ratio error -0.097656%");
    EXPECT_EQ(preview->warningText(), "No warnings.");
    EXPECT_TRUE(preview->sampleText().StartsWith("Sample 1 of 15, frame "))
        << preview->sampleText();
    EXPECT_TRUE(preview->sampleText().EndsWith(": black lines top 72, bottom 72, left 0, right 0"))
        << preview->sampleText();

    struct Step {
        int key;
        int sample;
    };
    for (const Step& step : std::vector<Step>{{WXK_RIGHT, 1},
                                              {WXK_RIGHT, 2},
                                              {WXK_LEFT, 1},
                                              {WXK_END, 14},
                                              {WXK_RIGHT, 14},
                                              {WXK_HOME, 0},
                                              {WXK_LEFT, 0}}) {
        pressKey(preview, wxEVT_CHAR_HOOK, step.key);
        EXPECT_EQ(preview->currentSample(), step.sample) << "key " << step.key;
    }
    pressKey(preview, wxEVT_CHAR_HOOK, WXK_END);
    EXPECT_TRUE(preview->sampleText().StartsWith("Sample 15 of 15, frame "))
        << preview->sampleText();

    // The picture: grey source, bars of 72 rows shaded, the kept crop (rows 82 to 491)
    // outlined. Drawn in the 16:9 shape: 1024 x 576 for 720 x 576.
    const wxImage image = preview->render(0, wxSize(1024, 2000));
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(1024, 576));
    struct Pixel {
        const char* where;
        int x, y;
        unsigned char r, g, b;
    };
    for (const Pixel& p :
         std::vector<Pixel>{{"top bar", 512, 30, 127, 32, 0},
                            {"bottom bar", 512, 540, 127, 32, 0},
                            {"picture", 512, 288, 128, 128, 128},
                            {"below the bar, above the crop", 512, 76, 128, 128, 128},
                            {"crop top edge", 512, 82, 0, 230, 0},
                            {"crop left edge", 0, 288, 0, 230, 0},
                            {"crop right edge", 1023, 288, 0, 230, 0}}) {
        EXPECT_EQ(image.GetRed(p.x, p.y), p.r) << p.where;
        EXPECT_EQ(image.GetGreen(p.x, p.y), p.g) << p.where;
        EXPECT_EQ(image.GetBlue(p.x, p.y), p.b) << p.where;
    }

    // The warnings of a doubtful crop, as the engine words them.
    const std::string doubtful = folder.file("doubtful.d2v");
    writeFile(doubtful, fakeClip("20 100 0 0"));
    drop(dialog, {doubtful});
    doubleClick(dialog->m_listFiles, 2);
    EXPECT_EQ(preview->GetTitle(), "Preview - doubtful.d2v") << "the same window, the new clip";
    EXPECT_EQ(preview->currentSample(), 0);
    EXPECT_EQ(preview->warningText().ToStdString(),
              warningLine(analyseClip(dialog->m_engine, doubtful)));

    // A clip that cannot be analysed shows the error and leaves the preview as it was.
    doubleClick(dialog->m_listFiles, 1);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message,
              "Could not process .d2v file! (cannot open " + folder.file("missing.d2v") + ")");
    EXPECT_EQ(preview->GetTitle(), "Preview - doubtful.d2v");

    pressKey(preview, wxEVT_CHAR_HOOK, WXK_ESCAPE);
    EXPECT_TRUE(runEventsUntil([&] { return !dialog->m_preview; })) << "closing destroys it";
}

// The preview window is where a crop is fixed: keys, a drag, a sample's bars and the aspect
// change the figures at once; Save writes the clip's file and the main page follows.
TEST_F(MainDialogTest, ThePreviewWindowFixesACropAndSaveUpdatesTheFigures) {
    // A logo over the top bar in every frame: the detection keeps the bar.
    const std::string clip = folder.file("logo.d2v");
    const std::string choicesFile = folder.file("logo.tavelkin.ini");
    writeFile(clip, fakeClip("20 72 0 0"));
    drop(dialog, {clip});
    select(dialog->m_listFiles, 0);
    const wxString detectedFigures = dialog->m_textClipInfo->GetValue();
    doubleClick(dialog->m_listFiles, 0);
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 20, 720, 482}));
    auto* useSuggestion =
        dynamic_cast<wxButton*>(wxWindow::FindWindowByName("useSuggestion", preview));
    ASSERT_NE(useSuggestion, nullptr);
    EXPECT_FALSE(useSuggestion->IsEnabled()) << "no suggestion";

    // T takes the top edge; Shift+Down moves it 2 lines a press, plain Down still steps.
    pressKey(preview, wxEVT_CHAR_HOOK, 'T');
    EXPECT_EQ(preview->selectedEdge(), PreviewWindow::Edge::Top);
    const auto shiftKey = [&](int key) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_shiftDown = true;
        event.SetEventObject(preview);
        preview->ProcessWindowEvent(event);
    };
    for (int i = 0; i < 26; ++i) shiftKey(WXK_DOWN);
    shiftKey(WXK_LEFT);  // the top edge does not move sideways
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 72, 720, 430}));
    EXPECT_EQ(preview->currentSample(), 0);
    pressKey(preview, wxEVT_CHAR_HOOK, WXK_DOWN);
    EXPECT_EQ(preview->currentSample(), 1);
    EXPECT_EQ(preview->figuresText().ToStdString(),
              "720 x 576, 1500 frames: crop 0,72,720,430 (chosen), fitted 0,82,720,410 -> "
              "720x288, aspect ratio error -0.097656%");
    EXPECT_EQ(preview->GetTitle(), "Preview - logo.d2v *") << "not saved yet";
    EXPECT_EQ(preview->warningText(), "No warnings.") << "the bars' doubt is moot";
    // The output frame beside the source: the kept crop at the output's shape.
    EXPECT_EQ(preview->renderOutput(0, wxSize(720, 1000)).GetSize(), wxSize(720, 288));
    EXPECT_FALSE(std::filesystem::exists(choicesFile)) << "nothing saved yet";

    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview)));
    EXPECT_EQ(readFile(choicesFile), "Crop = 0,72,720,430\r\n");
    const std::string figures = dialog->m_textClipInfo->GetValue().ToStdString();
    EXPECT_NE(figures.find("Input resolution:\t720 x 410 (cropped)\n"), std::string::npos)
        << figures;
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    // Dragging the bottom edge with the mouse.
    wxWindow* picture = wxWindow::FindWindowByName("picture", preview);
    ASSERT_NE(picture, nullptr);
    const wxSize area = picture->GetClientSize();
    // The frame is drawn centred at its 16:9 shape.
    const double sy = std::min(area.y / 576.0, area.x / (16.0 / 9.0) / 576.0);
    const double y0 = (area.y - 576 * sy) / 2;
    const auto mouse = [&](wxEventType type, double sourceRow) {
        wxMouseEvent event(type);
        event.m_x = area.x / 2;
        event.m_y = static_cast<int>(std::lround(y0 + sourceRow * sy));
        event.m_leftDown = type != wxEVT_LEFT_UP;
        event.SetEventObject(picture);
        picture->ProcessWindowEvent(event);
    };
    mouse(wxEVT_LEFT_DOWN, 502);
    EXPECT_EQ(preview->selectedEdge(), PreviewWindow::Edge::Bottom);
    mouse(wxEVT_MOTION, 480);
    mouse(wxEVT_LEFT_UP, 480);
    const CropRect dragged = preview->pictureArea();
    EXPECT_EQ(dragged.top, 72);
    EXPECT_NEAR(dragged.top + dragged.height, 480, 2 / sy + 2);
    EXPECT_EQ(dragged.height % 2, 0);

    // A sample's bars, then the clip's own aspect.
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("useBars", preview)));
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 20, 720, 482}));
    auto* aspect = dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("aspect", preview));
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(aspect->GetString(0), "config.ini's (16:9)");
    aspect->SetStringSelection("4:3");
    wxCommandEvent chosen(wxEVT_CHOICE, aspect->GetId());
    chosen.SetInt(aspect->GetSelection());
    chosen.SetEventObject(aspect);
    aspect->ProcessWindowEvent(chosen);
    EXPECT_DOUBLE_EQ(preview->analysis().displayAspect, 4.0 / 3.0);
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview)));
    EXPECT_EQ(readFile(choicesFile), "Input-Aspect-Ratio = \"4:3\"\r\nCrop = 0,20,720,482\r\n");
    EXPECT_EQ(dialog->m_textClipInfo->GetValue().ToStdString(), [&] {
        std::string text;
        for (const std::string& line : dialog->m_engine.clipReport(clip)) text += line + "\n";
        return text + "own crop 0,20,720,482, own aspect 4:3\n";
    }()) << "the main page shows what the batch will do, and the clip's own choices";
    EXPECT_EQ(
        std::string(dialog->m_listFiles->GetString(0).utf8_str()),
        "logo.d2v \xE2\x80\x94 own crop 0,20,720,482, own aspect 4:3   (" + folder.path() + ")");

    // Reset and Save: the file goes, the detected figures come back.
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("reset", preview)));
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview)));
    EXPECT_FALSE(std::filesystem::exists(choicesFile));
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), detectedFigures);
}

// Save runs the batch's checks: a crop whose output is no video size is refused by name
// and nothing is written. Closing with edits not saved asks first: Cancel keeps the window
// and its edits, Discard drops them, Save writes them; Escape asks as the close box does.
TEST_F(MainDialogTest, ThePreviewRefusesAnImpossibleCropAndAsksBeforeDroppingEdits) {
    const std::string clip = makeClip("clip.d2v");
    const std::string choicesFile = folder.file("clip.tavelkin.ini");
    drop(dialog, {clip});
    doubleClick(dialog->m_listFiles, 0);
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetTitle(), "Preview - clip.d2v");

    preview->placeEdge(PreviewWindow::Edge::Right, 16);
    preview->placeEdge(PreviewWindow::Edge::Bottom, 88);
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 72, 16, 16}));
    EXPECT_EQ(preview->GetTitle(), "Preview - clip.d2v *");
    EXPECT_EQ(preview->figuresText().ToStdString().find(
                  "720 x 576, 1500 frames: crop 0,72,16,16 (chosen) -> "),
              0u)
        << preview->figuresText();
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview)));
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, ui::errorCaption);
    const std::string& refusal = messages[0].message;
    EXPECT_EQ(refusal.rfind("The crop 0,72,16,16 gives the output size ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("is not a video size (each side 16 to 8192 pixels): choose a larger "
                           "crop!"),
              std::string::npos)
        << refusal;
    EXPECT_FALSE(std::filesystem::exists(choicesFile));
    EXPECT_EQ(preview->GetTitle(), "Preview - clip.d2v *");

    {
        WhenShown question("unsavedQuestion", [](wxWindow* w) { press(w, "cancel"); });
        pressKey(preview, wxEVT_CHAR_HOOK, WXK_ESCAPE);
        EXPECT_TRUE(question.seen);
        ASSERT_FALSE(question.texts.empty());
        EXPECT_EQ(question.texts[0], "The choices made for clip.d2v are not saved. Save them?");
    }
    runEventsFor(100);
    ASSERT_TRUE(dialog->m_preview) << "Cancel keeps the window";
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 72, 16, 16})) << "and its edits";
    {
        WhenShown question("unsavedQuestion", [](wxWindow* w) { press(w, "discard"); });
        preview->Close();
        EXPECT_TRUE(question.seen);
    }
    EXPECT_TRUE(runEventsUntil([&] { return !dialog->m_preview; })) << "Discard closes it";
    EXPECT_FALSE(std::filesystem::exists(choicesFile));

    doubleClick(dialog->m_listFiles, 0);
    preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 72, 720, 430})) << "the edits were dropped";
    preview->placeEdge(PreviewWindow::Edge::Top, 80);
    {
        WhenShown question("unsavedQuestion", [](wxWindow* w) { press(w, "save"); });
        pressKey(preview, wxEVT_CHAR_HOOK, WXK_ESCAPE);
        EXPECT_TRUE(question.seen);
    }
    EXPECT_TRUE(runEventsUntil([&] { return !dialog->m_preview; }));
    EXPECT_EQ(readFile(choicesFile), "Crop = 0,80,720,422\r\n");
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

// The field list of the preview: a class chosen for the clip changes its figures at once,
// Save keeps it in the clip's file, and the main page shows what the script will do.
TEST_F(MainDialogTest, ThePreviewsFieldListChoosesWhatTheScriptDoesWithTheFields) {
    const std::string clip = folder.file("fields.d2v");
    writeFile(clip, fakeClip("72 72 0 0"));
    drop(dialog, {clip});
    doubleClick(dialog->m_listFiles, 0);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    const std::string before = preview->figuresText().ToStdString();
    auto* fields = dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("fields", preview));
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->GetString(0), "config.ini's (as-coded)");
    EXPECT_EQ(fields->GetSelection(), 0);
    fields->SetStringSelection("video-tff");
    wxCommandEvent chosen(wxEVT_CHOICE, fields->GetId());
    chosen.SetInt(fields->GetSelection());
    chosen.SetEventObject(fields);
    fields->ProcessWindowEvent(chosen);
    // The output of 288 lines is one field high: the top field is kept, its crop halved.
    EXPECT_EQ(preview->figuresText().ToStdString(),
              before +
                  ", video (chosen), top field first, one field kept, combed in 0 of 15 "
                  "samples");
    EXPECT_EQ(preview->analysis().fieldLines,
              (std::vector<std::string>{"AssumeTFF()", "SeparateFields()", "SelectEven()"}));
    EXPECT_EQ(preview->analysis().scriptCrop, (CropRect{0, 40, 720, 204}));
    click(dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview)));
    EXPECT_EQ(readFile(folder.file("fields.tavelkin.ini")), "Field-Handling = \"video-tff\"\r\n");
    const std::string figures = dialog->m_textClipInfo->GetValue().ToStdString();
    EXPECT_NE(figures.find("\nSource type:\tvideo (chosen), top field first, one field kept\n"),
              std::string::npos)
        << figures;
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

// A clip whose bars leave no picture has no figures, but its preview opens to fix that.
TEST_F(MainDialogTest, ThePreviewOfAClipWithoutFiguresOpensToFixIt) {
    const std::string clip = folder.file("night.d2v");
    writeFile(clip, "size 720 576\nlast 1499\nfill * 0\n");
    drop(dialog, {clip});
    doubleClick(dialog->m_listFiles, 0);
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message.rfind("No picture found in " + clip, 0), 0u)
        << messages[0].message;
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->figuresText(),
              "720 x 576, 1500 frames: no picture found between the black bars");
    auto* save = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("save", preview));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->IsEnabled());
    EXPECT_FALSE(preview->useSampleBars()) << "a black sample has no bars to take";
    EXPECT_EQ(preview->pictureArea(), (CropRect{0, 0, 720, 576})) << "the whole frame to start";

    pressKey(preview, wxEVT_CHAR_HOOK, 'B');
    wxKeyEvent up(wxEVT_CHAR_HOOK);
    up.m_keyCode = WXK_UP;
    up.m_shiftDown = true;
    preview->ProcessWindowEvent(up);
    EXPECT_TRUE(save->IsEnabled());
    EXPECT_EQ(preview->figuresText().ToStdString(),
              "720 x 576, 1500 frames: crop 0,0,720,574 (chosen), fitted 0,2,720,570 -> "
              "720x400, aspect ratio error -0.195310%")
        << "the area Save writes, then the fit";
    click(save);
    EXPECT_EQ(readFile(folder.file("night.tavelkin.ini")), "Crop = 0,0,720,574\r\n");
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

// The suggested crop is outlined in light blue beside the green crop; a clip whose bars
// leave no picture by the rules shows its error and then its samples with the suggestion.
TEST_F(MainDialogTest, ThePreviewOutlinesTheSuggestedCrop) {
    const struct {
        const char* name;
        std::string description;
        const char* error;  // the start of the message shown first, if any
        const char* figures;
    } cases[] = {
        {"logo.d2v", fakeClip("72 72 0 0", "rect * 600 20 80 30 200\n"), "",
         "720 x 576, 1500 frames: crop 0,20,720,482 (detected), fitted 0,22,720,478 -> 720x336, "
         "aspect ratio error -0.027904%"},
        {"dark.d2v", "size 720 576\nlast 1499\nfill * 40\nbars * 72 72 0 0\n",
         "No picture found in ", "720 x 576, 1500 frames: no picture found between the black bars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = folder.file(c.name);
        writeFile(clip, c.description);
        dialog->m_listFiles->Clear();
        drop(dialog, {clip});
        doubleClick(dialog->m_listFiles, 0);
        const auto messages = ui::takeRecordedMessages();
        if (*c.error) {
            ASSERT_EQ(messages.size(), 1u) << describe(messages);
            EXPECT_EQ(messages[0].message.rfind(c.error, 0), 0u) << messages[0].message;
        } else {
            EXPECT_EQ(describe(messages), "(no messages)");
        }
        PreviewWindow* preview = dialog->m_preview;
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->figuresText().ToStdString(), c.figures);
        EXPECT_NE(preview->warningText().Find("suggested crop 0,72,720,430"), wxNOT_FOUND)
            << preview->warningText();
        // Drawn 1024 x 576: the suggestion's top edge is row 72, its bottom edge row 501.
        const wxImage image = preview->render(0, wxSize(1024, 2000));
        ASSERT_TRUE(image.IsOk());
        for (int y : {72, 501}) {
            EXPECT_EQ(image.GetRed(512, y), 64) << "row " << y;
            EXPECT_EQ(image.GetGreen(512, y), 200) << "row " << y;
            EXPECT_EQ(image.GetBlue(512, y), 255) << "row " << y;
        }
    }
}

TEST_F(MainDialogTest, PreviewOfTheSelectedClipDecodesNothingAgain) {
    const std::string clip = folder.file("clip.d2v");
    const std::string log = folder.file("calls.log");
    writeFile(clip, fakeClip("72 72 0 0", "log " + log + "\n"));
    drop(dialog, {clip});
    select(dialog->m_listFiles, 0);
    const std::string afterSelection = readFile(log);
    EXPECT_EQ(countOf(afterSelection, "frame "), 15u) << afterSelection;

    doubleClick(dialog->m_listFiles, 0);
    ASSERT_NE(dialog->m_preview, nullptr);
    EXPECT_EQ(readFile(log), afterSelection) << "the double click opened the clip again";

    // Changed settings change the figures, so the preview analyses the clip anew.
    JobSettings settings = dialog->m_engine.getSettings();
    settings.aviWidth = 640;
    dialog->m_engine.setSettings(settings);
    doubleClick(dialog->m_listFiles, 0);
    EXPECT_EQ(countOf(readFile(log), "frame "), 30u);
}

TEST_F(MainDialogTest, SelectingAClipShowsItsFiguresAndClearListEmptiesBoth) {
    const std::string clip = makeClip("clip.d2v");
    drop(dialog, {clip, folder.file("missing.d2v")});
    select(dialog->m_listFiles, 0);

    const wxString info = dialog->m_textClipInfo->GetValue();
    std::vector<std::string> lines;
    std::istringstream in(info.ToStdString());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << info;
    EXPECT_TRUE(info.EndsWith("\n")) << info;
    EXPECT_EQ(lines[0], "Input resolution:\t720 x 576 (original)");
    EXPECT_EQ(lines[4], "Number of frames:\t1500");
    EXPECT_EQ(lines[5], "Bits/(pixel*frame):\t0.250000");
    EXPECT_EQ(lines[7].front(), '(') << lines[7];

    // A doubtful crop adds one line with the warnings after the figures.
    const std::string doubtful = folder.file("doubtful.d2v");
    writeFile(doubtful, fakeClip("20 100 0 0"));
    drop(dialog, {doubtful});
    select(dialog->m_listFiles, 2);
    const std::string expectedWarning = warningLine(analyseClip(dialog->m_engine, doubtful));
    ASSERT_FALSE(expectedWarning.empty());
    const std::string shown = dialog->m_textClipInfo->GetValue().ToStdString();
    EXPECT_EQ(shown.substr(shown.rfind('\n', shown.size() - 2) + 1), expectedWarning + "\n")
        << shown;
    EXPECT_EQ(countOf(shown, "\n"), 9u) << shown;
    select(dialog->m_listFiles, 0);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), info) << "no warning, no extra line";

    // A clip that cannot be analysed shows its cause in place of the figures (those of the
    // clip before are not its own) and in its entry; its box comes once, not again when
    // the clip is selected again.
    const std::string cause =
        "Could not process .d2v file! (cannot open " + folder.file("missing.d2v") + ")";
    select(dialog->m_listFiles, 1);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, cause);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), cause + "\n");
    EXPECT_EQ(std::string(dialog->m_listFiles->GetString(1).utf8_str()),
              "missing.d2v \xE2\x80\x94 failed   (" + folder.path() + ")");
    select(dialog->m_listFiles, 0);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), info);
    select(dialog->m_listFiles, 1);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)") << "one box";
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), cause + "\n");
    // Once the clip is there, its figures come and the failure goes.
    writeFile(folder.file("missing.d2v"), fakeClip());
    select(dialog->m_listFiles, 1);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), info);
    EXPECT_EQ(dialog->m_listFiles->GetString(1), "missing.d2v   (" + folder.path() + ")");

    click(dialog->m_buttonClearList);
    EXPECT_EQ(dialog->m_listFiles->GetCount(), 0u);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), "");
}

// More than ten clips are not cleared unasked; ten or fewer go at once.
TEST_F(MainDialogTest, ClearListAsksFirstAboveTenClips) {
    std::vector<wxString> clips;
    for (int i = 0; i < 11; ++i) clips.push_back(wxString::Format("/v/clip%02d.d2v", i));
    drop(dialog, clips);
    click(dialog->m_buttonClearList);  // answered No
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, "Remove all 11 clips from the list?");
    EXPECT_EQ(messages[0].style, wxYES_NO | wxICON_QUESTION);
    EXPECT_EQ(listEntries(dialog).size(), 11u);
    ui::setRecordedAnswer(wxYES);
    click(dialog->m_buttonClearList);
    ui::setRecordedAnswer(wxNO);
    EXPECT_EQ(ui::takeRecordedMessages().size(), 1u);
    EXPECT_EQ(listEntries(dialog).size(), 0u);

    clips.pop_back();
    drop(dialog, clips);
    click(dialog->m_buttonClearList);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_EQ(listEntries(dialog).size(), 0u);
}

// The window can grow from the size its pages are laid out for, not shrink below it; the
// pages are a key away.
TEST_F(MainDialogTest, TheWindowGrowsFromItsFirstSizeAndAltShowsThePages) {
    EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dialog->GetMinSize(), wxSize(744, 399));
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = '3';
    key.SetAltDown(true);
    key.SetEventObject(dialog->m_listFiles);
    dialog->ProcessWindowEvent(key);
    EXPECT_EQ(dialog->m_notebook->GetSelection(), 2);
    EXPECT_EQ(dialog->m_buttonCreateJobs->GetLabelText(), "Create VirtualDub Job-file");
    EXPECT_EQ(dialog->m_buttonCreateJobs->GetLabel(), "&Create VirtualDub Job-file");
}

TEST_F(MainDialogTest, ConvertMime64) {
    // The engine fixes the file's place at start-up, under the home folder ctest gives.
    const std::string decoded = dlgFunctions::decodedFileName;
    std::filesystem::remove(decoded);

    click(dialog->m_buttonMime64);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)") << "empty field";
    EXPECT_FALSE(std::filesystem::exists(decoded));

    dialog->m_textMime64->ChangeValue("abcde");
    click(dialog->m_buttonMime64);
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "An exception occured!");
    EXPECT_FALSE(messages[0].message.empty());
    EXPECT_FALSE(std::filesystem::exists(decoded));

    dialog->m_textMime64->ChangeValue("0gKWSQ==");
    click(dialog->m_buttonMime64);
    messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "Info");
    EXPECT_EQ(messages[0].message, "Mime-String was decoded into file " + decoded);
    EXPECT_EQ(messages[0].style, wxOK);
    EXPECT_EQ(readFile(decoded), std::string("\xd2\x02\x96\x49", 4));
    std::filesystem::remove(decoded);
}

TEST_F(MainDialogTest, ClosingWritesTheEditedSettingsWithoutAPageChange) {
    dialog->m_textQuality->WriteText("0.4");
    spin(dialog->m_spinWidth, wxEVT_SCROLL_LINEDOWN);
    closeDialog();

    const std::string config = readFile(folder.file("config.ini"));
    EXPECT_NE(config.find("Avi-Quality = 0.400000"), std::string::npos) << config;
    EXPECT_NE(config.find("Avi-Width = 704"), std::string::npos) << config;
}

TEST_F(MainDialogTest, QuitEndsTheDialog) {
    click(dialog->m_buttonQuit);
    dialog = nullptr;
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    EXPECT_TRUE(std::filesystem::exists(folder.file("config.ini")));
}

// Ways in besides a drop of .d2v files: the chooser (Ctrl+O, the list's menu) and video
// files indexed into .d2v files.

TEST(ClipIntake, VideoFilesGroupIntoOneIndexPerTitle) {
    struct Case {
        const char* name;
        std::vector<std::string> videos;
        std::vector<std::vector<std::string>> inputs;  // of each .d2v, in order
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"a title's parts, dropped out of order",
         {"/d/VTS_01_2.VOB", "/d/VTS_01_1.VOB", "/d/VTS_01_3.VOB"},
         {{"/d/VTS_01_1.VOB", "/d/VTS_01_2.VOB", "/d/VTS_01_3.VOB"}},
         {"/d/VTS_01_1.d2v"}},
        {"two titles interleaved, in the order of their first part",
         {"/d/VTS_02_1.VOB", "/d/VTS_01_1.VOB", "/d/VTS_02_2.VOB"},
         {{"/d/VTS_02_1.VOB", "/d/VTS_02_2.VOB"}, {"/d/VTS_01_1.VOB"}},
         {"/d/VTS_02_1.d2v", "/d/VTS_01_1.d2v"}},
        {"letter case of the names",
         {"/d/vts_01_1.vob", "/d/VTS_01_2.Vob"},
         {{"/d/vts_01_1.vob", "/d/VTS_01_2.Vob"}},
         {"/d/vts_01_1.d2v"}},
        {"the same title in two folders",
         {"/a/VTS_01_1.VOB", "/b/VTS_01_2.VOB"},
         {{"/a/VTS_01_1.VOB"}, {"/b/VTS_01_2.VOB"}},
         {"/a/VTS_01_1.d2v", "/b/VTS_01_2.d2v"}},
        {"the menu stays apart from the title",
         {"/d/VTS_01_0.VOB", "/d/VTS_01_1.VOB"},
         {{"/d/VTS_01_0.VOB"}, {"/d/VTS_01_1.VOB"}},
         {"/d/VTS_01_0.d2v", "/d/VTS_01_1.d2v"}},
        {"other files each on their own, a path given twice once",
         {"/v/a.mpg", "/v/b.TS", "/v/a.mpg", "/v/VTS_1_1.VOB"},
         {{"/v/a.mpg"}, {"/v/b.TS"}, {"/v/VTS_1_1.VOB"}},
         {"/v/a.d2v", "/v/b.d2v", "/v/VTS_1_1.d2v"}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> inputs;
        std::vector<std::string> outputs;
        for (const ui::IndexJob& job : ui::groupVideos(c.videos)) {
            inputs.push_back(job.inputs);
            outputs.push_back(job.output);
        }
        EXPECT_EQ(inputs, c.inputs) << c.name;
        EXPECT_EQ(outputs, c.outputs) << c.name;
    }

    for (const char* video : {"/v/a.vob", "/v/a.MPG", "/v/a.mpeg", "/v/a.M2v", "/v/a.ts"}) {
        EXPECT_TRUE(ui::isVideoPath(video)) << video;
    }
    for (const char* other : {"/v/a.d2v", "/v/ats", "/v/a.ts.bak", "/v/a.mp4", "ts"}) {
        EXPECT_FALSE(ui::isVideoPath(other)) << other;
    }
}

// Message boxes answered as a user would, with the questions kept.
int boxAnswer = wxNO;
std::vector<std::string> boxQuestions;
int answerBox(const wxString& message, const wxString&, long) {
    boxQuestions.push_back(message.ToStdString());
    return boxAnswer;
}

class ClipIntakeTest : public MainDialogTest {
protected:
    // Videos are made with the ffmpeg command, which the Windows build's tests run
    // without (under Wine).
    static bool videosCanBeMade() { return platform::pathSeparator == '/'; }

    // A second of MPEG-2 in a program stream, as a DVD holds it, copied to `name` in the
    // working folder.
    std::string makeVideo(const std::string& name) {
        const std::string made = testsupport::ClipFolder::instance().clip(
            "second.vob",
            "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -c:v mpeg2video -g 12 -f vob");
        const std::string path = folder.file(name);
        std::filesystem::copy_file(made, path);
        return path;
    }

    bool indexingDone() {
        return runEventsUntil([&] { return !dialog->m_intake.busy(); });
    }

    // What a menu shows, "label" or "label (off)" for an entry that cannot be chosen.
    static std::vector<std::string> entriesOf(wxMenu& menu) {
        std::vector<std::string> entries;
        for (const wxMenuItem* item : menu.GetMenuItems()) {
            if (item->IsSeparator()) continue;
            entries.push_back(item->GetItemLabelText().ToStdString() +
                              (item->IsEnabled() ? "" : " (off)"));
        }
        return entries;
    }

    // Opens the list's menu as a right click at `position` (screen coordinates) does,
    // and chooses the entry `label`; returns what the menu showed.
    std::vector<std::string> chooseFromListMenu(const std::string& label,
                                                wxPoint position = wxDefaultPosition) {
        std::vector<std::string> shown;
        dialog->m_showListMenu = [&](wxMenu& menu) {
            shown = entriesOf(menu);
            for (const wxMenuItem* item : menu.GetMenuItems()) {
                if (item->GetItemLabelText() == label) return item->GetId();
            }
            return static_cast<int>(wxID_NONE);
        };
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, dialog->m_listFiles->GetId(), position);
        event.SetEventObject(dialog->m_listFiles);
        dialog->m_listFiles->ProcessWindowEvent(event);
        return shown;
    }
};

TEST_F(ClipIntakeTest, ADroppedPairOfVobsIsIndexedIntoOneClipAndListed) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg command";
    const std::string part1 = makeVideo("VTS_01_1.VOB");
    const std::string part2 = makeVideo("VTS_01_2.VOB");
    const std::string clip = makeClip("listed.d2v");
    drop(dialog, {part2, clip, part1, folder.file("notes.txt")});
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{clip}))
        << "a .d2v joins at once, the videos once indexed";

    ASSERT_TRUE(indexingDone());
    const std::string index = folder.file("VTS_01_1.d2v");
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{clip, index}));
    const d2v::Project project = d2v::parseProject(readFile(index));
    EXPECT_EQ(project.files, (std::vector<std::string>{part1, part2}));
    EXPECT_EQ(project.settings.pictureWidth, 352);
    EXPECT_FALSE(std::filesystem::exists(folder.file("VTS_01_2.d2v")));
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    // Dropped again, the listed clip is not listed twice; the question comes as the .d2v
    // exists (recorded, it counts as "No": the existing file is kept).
    drop(dialog, {part1, part2});
    ASSERT_TRUE(indexingDone());
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{clip, index}));
}

// The dialog indexes with config.ini's Index-Field-Operation.
TEST_F(ClipIntakeTest, VideosAreIndexedWithTheSettingsFieldOperation) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg command";
    JobSettings settings = dialog->m_engine.getSettings();
    settings.indexFieldOperation = IndexFieldOperation::Ignore;
    dialog->m_engine.setSettings(settings);
    const std::string video = makeVideo("ignored.mpg");
    drop(dialog, {video});
    ASSERT_TRUE(indexingDone());
    const d2v::Project project = d2v::parseProject(readFile(folder.file("ignored.d2v")));
    EXPECT_EQ(project.settings.fieldOperation, d2v::FieldOperation::IgnorePulldown);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

TEST_F(ClipIntakeTest, AnExistingIndexIsReplacedOnlyWhenTheUserSaysYes) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg command";
    const std::string video = makeVideo("holiday.mpg");
    const std::string index = folder.file("holiday.d2v");
    const std::string old = "DGIndexProjectFile16\r\nan index of before\r\n";
    ui::setMessageOutput(ui::MessageOutput::Box);
    ui::setBoxFunction(answerBox);
    struct Restore {
        ~Restore() {
            ui::setBoxFunction(nullptr);
            ui::setMessageOutput(ui::MessageOutput::Record);
        }
    } restore;
    for (const int answer : {wxNO, wxYES}) {
        const std::string name = answer == wxYES ? "Yes" : "No";
        writeFile(index, old);
        click(dialog->m_buttonClearList);
        boxAnswer = answer;
        boxQuestions.clear();
        drop(dialog, {video});
        ASSERT_TRUE(indexingDone()) << name;
        ASSERT_EQ(boxQuestions.size(), 1u) << name;
        EXPECT_EQ(boxQuestions[0], index + " already exists.\n\nIndex " + video +
                                       " again and replace it? No adds the existing file.")
            << name;
        EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{index})) << name;
        if (answer == wxNO) {
            EXPECT_EQ(readFile(index), old) << name;
        } else {
            EXPECT_EQ(d2v::parseProject(readFile(index)).files, (std::vector<std::string>{video}))
                << name;
        }
    }
}

// Cancel ends the indexing under way and drops the ones waiting; nothing is written,
// nothing listed, no message. A video that cannot be indexed is reported with its path
// and the reason, and the ones after it are still made.
TEST_F(ClipIntakeTest, CancelLeavesNoIndexAndAFailureNamesTheFile) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg command";
    const std::string first = makeVideo("first.mpg");
    const std::string second = makeVideo("second.mpg");
    // The indexing waits at its first report until Cancel, pressed as a click does,
    // reaches it.
    std::atomic<bool> holding{false};
    dialog->m_intake.writeIndex = [&holding](const indexer::Options& options) {
        indexer::Options held = options;
        held.progress = [&holding, report = options.progress](uint64_t done, uint64_t total) {
            holding = true;
            for (int i = 0; i < 500; ++i) {
                report(done, total);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        return indexer::writeIndex(held);
    };
    dialog->m_intake.afterProgressUpdate = [&holding](wxWindow* progress) {
        if (!holding) return;
        auto* cancel = dynamic_cast<wxButton*>(progress->FindWindow(wxID_CANCEL));
        ASSERT_NE(cancel, nullptr);
        click(cancel);
    };
    drop(dialog, {first, second});
    ASSERT_TRUE(indexingDone());
    EXPECT_EQ(listEntries(dialog), std::vector<std::string>{});
    EXPECT_EQ(testsupport::listFolder(folder.path()).count("first.d2v"), 0u);
    EXPECT_EQ(testsupport::listFolder(folder.path()).count("second.d2v"), 0u);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    dialog->m_intake.writeIndex = indexer::writeIndex;
    dialog->m_intake.afterProgressUpdate = nullptr;
    const std::string broken = folder.file("broken.ts");
    writeFile(broken, "not a transport stream");
    drop(dialog, {broken, first});
    ASSERT_TRUE(indexingDone());
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, ui::errorCaption);
    const std::string start =
        "Could not index " + broken + " into " + folder.file("broken.d2v") + "! (";
    EXPECT_EQ(messages[0].message.substr(0, start.size()), start) << messages[0].message;
    EXPECT_FALSE(std::filesystem::exists(folder.file("broken.d2v")));
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{folder.file("first.d2v")}));
}

// The chooser lists each title with its length, aspect and chapters, the main title ticked;
// "All titles" ticks every one, and unticking one unticks it.
TEST_F(ClipIntakeTest, TheTitleChooserTicksTheMainTitleAndAllOnRequest) {
    std::vector<indexer::DiscTitle> titles(3);
    for (int i = 0; i < 3; ++i) {
        titles[i].number = i + 1;
        titles[i].chapters = i == 1 ? 12 : 1;
        titles[i].angles = i == 2 ? 2 : 1;
        titles[i].frames = i == 1 ? 71912 : 1500;
        titles[i].aspect = i == 2 ? "4:3" : "16:9";
    }
    titles[1].main = true;
    ui::TitleChooser chooser(dialog, "HOLIDAY", titles);
    EXPECT_EQ(chooser.GetTitle(), "Titles of HOLIDAY");
    ASSERT_EQ(chooser.m_titles->GetCount(), 3u);
    EXPECT_EQ(chooser.m_titles->GetString(0), "Title 1: 1:00, 16:9, 1 chapter");
    EXPECT_EQ(chooser.m_titles->GetString(1), "Title 2: 47:56, 16:9, 12 chapters (main title)");
    EXPECT_EQ(chooser.m_titles->GetString(2), "Title 3: 1:00, 4:3, 1 chapter, 2 angles");
    EXPECT_EQ(chooser.chosen(), std::vector<int>{2});
    chooser.m_all->SetValue(true);
    wxCommandEvent all(wxEVT_CHECKBOX, chooser.m_all->GetId());
    all.SetEventObject(chooser.m_all);
    all.SetInt(1);
    chooser.m_all->ProcessWindowEvent(all);
    EXPECT_EQ(chooser.chosen(), (std::vector<int>{1, 2, 3}));
    chooser.m_titles->Check(0, false);
    wxCommandEvent ticked(wxEVT_CHECKLISTBOX, chooser.m_titles->GetId());
    ticked.SetEventObject(chooser.m_titles);
    ticked.SetInt(0);
    chooser.m_titles->ProcessWindowEvent(ticked);
    EXPECT_FALSE(chooser.m_all->GetValue());
    EXPECT_EQ(chooser.chosen(), (std::vector<int>{2, 3}));
}

// A disc of two titles, authored with dvdauthor in folder/<name>; empty when it cannot be
// made.
std::string makeDisc(const std::string& folder, const std::string& name) {
    const std::string clip = testsupport::ClipFolder::instance().clip(
        "dvd.mpg",
        "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i "
        "anullsrc=r=48000:cl=stereo -shortest -target pal-dvd -s 352x288");
    if (clip.empty()) return {};
    const std::string xml = folder + "/disc.xml";
    writeFile(xml, "<dvdauthor><vmgm/><titleset><titles><pgc><vob file=\"" + clip +
                       "\"/></pgc><pgc><vob file=\"" + clip +
                       "\"/></pgc></titles></titleset></dvdauthor>");
    const std::string disc = folder + "/" + name;
    const std::string command =
        "VIDEO_FORMAT=PAL dvdauthor -o '" + disc + "' -x '" + xml + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? disc : std::string();
}

// A disc dropped (or its VIDEO_TS.IFO chosen with Ctrl+O) opens the title chooser; the
// chosen titles are indexed beside the disc and listed. A disc that cannot be read is
// named with the reason.
TEST_F(ClipIntakeTest, ADroppedDiscIndexesTheChosenTitlesBesideIt) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg or dvdauthor command";
    const std::string disc = makeDisc(folder.path(), "HOLIDAY");
    ASSERT_FALSE(disc.empty());
    std::vector<std::vector<int>> offered;  // the titles each chooser showed
    std::vector<int> answer = {1, 2};
    dialog->m_intake.chooseTitles = [&](wxWindow*, const indexer::Disc& opened) {
        std::vector<int> numbers;
        for (const indexer::DiscTitle& title : opened.titles()) numbers.push_back(title.number);
        offered.push_back(numbers);
        return answer;
    };
    drop(dialog, {disc});
    ASSERT_TRUE(indexingDone());
    EXPECT_EQ(offered, (std::vector<std::vector<int>>{{1, 2}}));
    const std::string first = folder.file("HOLIDAY_t01.d2v"),
                      second = folder.file("HOLIDAY_t02.d2v");
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{first, second}));
    EXPECT_EQ(d2v::parseProject(readFile(second)).files,
              (std::vector<std::string>{disc + "/VIDEO_TS/VTS_01_1.VOB"}));
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");

    // Chosen by its VIDEO_TS.IFO; cancelled in the chooser, nothing is indexed.
    click(dialog->m_buttonClearList);
    std::filesystem::remove(first);
    answer = {};
    dialog->m_intake.chooseFiles = [&](wxWindow*) {
        return std::vector<wxString>{disc + "/VIDEO_TS/VIDEO_TS.IFO"};
    };
    dialog->m_intake.chooseAndAdd();
    ASSERT_TRUE(indexingDone());
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(listEntries(dialog), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string damaged = folder.file("DAMAGED");
    std::filesystem::create_directories(damaged + "/VIDEO_TS");
    writeFile(damaged + "/VIDEO_TS/VIDEO_TS.IFO", std::string(4096, 'x'));
    drop(dialog, {damaged});
    ASSERT_TRUE(indexingDone());
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, ui::errorCaption);
    EXPECT_EQ(messages[0].message.rfind("Could not read " + damaged + "! (" + damaged +
                                            ": VIDEO_TS.IFO and its backup VIDEO_TS.BUP cannot be "
                                            "read: the disc's IFO is damaged",
                                        0),
              0u)
        << messages[0].message;
    EXPECT_EQ(offered.size(), 2u);
}

// Titles go beside the disc: beside the folder holding VIDEO_TS (given as either) or the
// image, and into the working folder when that folder cannot be written (/proc refuses
// new files to everyone).
TEST_F(ClipIntakeTest, TitlesGoBesideTheDiscOrIntoTheWorkingFolder) {
    if (!videosCanBeMade()) GTEST_SKIP() << "POSIX paths";
    const std::string base = folder.file("discs");
    std::filesystem::create_directories(base + "/HOLIDAY/VIDEO_TS");
    writeFile(base + "/holiday.iso", "");
    EXPECT_EQ(ui::titleFolder(base + "/HOLIDAY"), base);
    EXPECT_EQ(ui::titleFolder(base + "/HOLIDAY/VIDEO_TS/"), base);
    EXPECT_EQ(ui::titleFolder(base + "/holiday.iso"), base);
    EXPECT_EQ(ui::titleFolder("/proc/HOLIDAY"), std::filesystem::current_path().string());
    EXPECT_EQ(ui::discOf(base + "/HOLIDAY/VIDEO_TS/video_ts.ifo"), base + "/HOLIDAY/VIDEO_TS");
    EXPECT_EQ(testsupport::listFolder(base), (std::set<std::string>{"HOLIDAY", "holiday.iso"}))
        << "the folder is tried without leaving a file";
}

// Cancel in the progress dialog ends a title's indexing and drops the titles waiting.
TEST_F(ClipIntakeTest, CancelEndsTheTitlesOfADisc) {
    if (!videosCanBeMade()) GTEST_SKIP() << "no ffmpeg or dvdauthor command";
    const std::string disc = makeDisc(folder.path(), "HOLIDAY");
    ASSERT_FALSE(disc.empty());
    dialog->m_intake.chooseTitles = [](wxWindow*, const indexer::Disc&) {
        return std::vector<int>{1, 2};
    };
    std::atomic<bool> holding{false};
    const ui::ClipIntake::WriteTitle real = dialog->m_intake.writeTitle;
    dialog->m_intake.writeTitle = [&](const std::string& path, const indexer::TitleChoice& choice,
                                      const std::string& out,
                                      const indexer::ProgressFunction& report) {
        return real(path, choice, out, [&holding, report](uint64_t done, uint64_t total) {
            holding = true;
            for (int i = 0; i < 500; ++i) {
                report(done, total);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    };
    std::string label;
    dialog->m_intake.afterProgressUpdate = [&](wxWindow* progress) {
        if (!holding) return;
        for (wxWindow* child : progress->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                if (text->GetLabel().StartsWith("Indexing")) label = text->GetLabel().ToStdString();
        auto* cancel = dynamic_cast<wxButton*>(progress->FindWindow(wxID_CANCEL));
        ASSERT_NE(cancel, nullptr);
        click(cancel);
    };
    drop(dialog, {disc});
    ASSERT_TRUE(indexingDone());
    dialog->m_intake.writeTitle = real;
    dialog->m_intake.afterProgressUpdate = nullptr;
    EXPECT_EQ(label, "Indexing title 1 of HOLIDAY\ninto " + folder.file("HOLIDAY_t01.d2v"));
    EXPECT_EQ(listEntries(dialog), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder.file("HOLIDAY_t01.d2v")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("HOLIDAY_t02.d2v")));
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

TEST_F(ClipIntakeTest, CtrlOAndTheListMenuAddThroughTheChooser) {
    const std::string a = makeClip("a.d2v");
    const std::string b = makeClip("b.d2v");
    const std::string video = videosCanBeMade() ? makeVideo("concert.m2v.mpg") : "";
    std::vector<wxString> chosen;
    int shown = 0;
    dialog->m_intake.chooseFiles = [&](wxWindow* parent) {
        EXPECT_EQ(parent, dialog);
        ++shown;
        return chosen;
    };

    // Ctrl+O; the chooser's paths follow the drop rules.
    chosen = {a, folder.file("A.D2V"), folder.file("notes.txt")};
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = 'O';
    key.SetControlDown(true);
    key.SetEventObject(dialog->m_listFiles);
    dialog->ProcessWindowEvent(key);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{a}));

    // O without Ctrl is a key like others.
    pressKey(dialog, wxEVT_CHAR_HOOK, 'O');
    EXPECT_EQ(shown, 1);

    // "Add clips..." from the menu; a chosen video is indexed and listed.
    chosen = {b, a};
    if (!video.empty()) chosen.insert(chosen.begin(), video);
    EXPECT_EQ(
        chooseFromListMenu("Add clips..."),
        (std::vector<std::string>{"Add clips...", "Remove (off)", "Preview (off)", "Clear list"}));
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(indexingDone());
    std::vector<std::string> listed = {a, b};
    if (!video.empty()) listed.push_back(folder.file("concert.m2v.d2v"));
    EXPECT_EQ(listEntries(dialog), listed);

    // A cancelled chooser and a dismissed menu change nothing.
    chosen = {};
    chooseFromListMenu("Add clips...");
    chooseFromListMenu("");
    EXPECT_EQ(listEntries(dialog), listed);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

TEST_F(ClipIntakeTest, TheListMenuRemovesPreviewsAndClears) {
    const std::string a = makeClip("a.d2v");
    const std::string b = makeClip("b.d2v");
    const std::string c = makeClip("c.d2v");
    drop(dialog, {a, b, c});
    dialog->Show();
    ASSERT_TRUE(runEventsUntil([&] { return dialog->m_listFiles->IsShownOnScreen(); }));

    // A right click on an entry not selected selects it, with its figures, as a click.
    const wxRect second = [&] {
        wxRect rect;
        for (int y = 0; y < dialog->m_listFiles->GetClientSize().y; ++y) {
            if (dialog->m_listFiles->HitTest(wxPoint(5, y)) == 1) {
                rect.y = y;
                return rect;
            }
        }
        return rect;
    }();
    ASSERT_GT(second.y, 0) << "the second entry's place";
    const wxPoint onSecond = dialog->m_listFiles->ClientToScreen(wxPoint(5, second.y + 2));
    EXPECT_EQ(chooseFromListMenu("Preview", onSecond),
              (std::vector<std::string>{"Add clips...", "Remove", "Preview", "Clear list"}));
    EXPECT_EQ(dialog->m_listFiles->GetSelection(), 1);
    EXPECT_FALSE(dialog->m_textClipInfo->IsEmpty());
    PreviewWindow* preview = dialog->m_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetTitle(), "Preview - b.d2v");

    chooseFromListMenu("Remove");
    EXPECT_EQ(listEntries(dialog), (std::vector<std::string>{a, c}));
    EXPECT_TRUE(dialog->m_textClipInfo->IsEmpty());

    select(dialog->m_listFiles, 0);
    chooseFromListMenu("Clear list");
    EXPECT_EQ(listEntries(dialog), std::vector<std::string>{});
    EXPECT_TRUE(dialog->m_textClipInfo->IsEmpty());
    EXPECT_EQ(chooseFromListMenu(""),
              (std::vector<std::string>{"Add clips...", "Remove (off)", "Preview (off)",
                                        "Clear list (off)"}));
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

TEST(MainDialog, AMissingLibraryEndsTheConstruction) {
    TempFolder folder;
    ScopedWorkingDirectory cwd(folder.path());
    writeFile(folder.file("config.ini"), configText(folder.path()));
    const std::string before = readFile(folder.file("config.ini"));
    try {
        new DialogUnderTest(nullptr, folder.file(platform::decoderLibraryName()));
        FAIL() << "constructed without a library";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Could not find " + platform::decoderLibraryName() + "!");
    }
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    EXPECT_EQ(readFile(folder.file("config.ini")), before) << "the engine was never complete";
}

TEST(MainDialog, AMissingConfigIsAnnouncedOnce) {
    TempFolder folder;
    ScopedWorkingDirectory cwd(folder.path());
    ScopedEnvironment home("HOME", folder.path());
    ui::takeRecordedMessages();
    auto* dialog = new DialogUnderTest(nullptr, FAKE_DGDECODE);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "Info");
    EXPECT_EQ(messages[0].message,
              "Couldn't find \"Config.ini\"; usind default values! (looked for in " +
                  std::filesystem::current_path().string() + ")");
    EXPECT_EQ(messages[0].style, wxOK);
    EXPECT_TRUE(dialog->m_radioAspect16x9->GetValue());
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), platform::defaultVirtualDubDirectory());
    dialog->Close();
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    EXPECT_TRUE(std::filesystem::exists(folder.file("config.ini")));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The toolkit keeps its settings and caches under the user's folders, which it looks
    // up once and then writes at any time, also after a test's own home folder is gone.
    // They go into a folder of the whole run, declared first so it is removed last.
    TempFolder toolkitFolder;
    ScopedEnvironment config("XDG_CONFIG_HOME", toolkitFolder.file("config"));
    ScopedEnvironment cache("XDG_CACHE_HOME", toolkitFolder.file("cache"));
    ScopedEnvironment data("XDG_DATA_HOME", toolkitFolder.file("data"));
    std::filesystem::create_directories(
        std::filesystem::path(dlgFunctions::decodedFileName).parent_path());
    ui::setMessageOutput(ui::MessageOutput::Record);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "ui_test: the toolkit could not start (no display?)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
