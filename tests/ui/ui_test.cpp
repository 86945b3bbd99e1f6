// The real MainDialog over the engine and the fake frame source, driven by the events the
// toolkit delivers: drops, clicks, spin arrows, typing, page changes and closing.
// Runs under a (virtual) X display; message boxes are recorded instead of shown.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/init.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dlgFunctions.h"
#include "platform/Paths.h"
#include "support/JobTemplate.h"
#include "support/TempFolder.h"
#include "ui/MainDialog.h"
#include "ui/MessageBox.h"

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
    using MainDialog::m_engine;
    using MainDialog::MainDialog;
};

using testsupport::readFile;
using testsupport::writeFile;

// Text of a config.ini with CR LF line ends. The values match the dialog's default choices (16:9,
// quality 0.25, original width), so a freshly built dialog starts with those radio buttons
// selected and a test can see "other" become selected. Only the directory varies; it ends up in
// the directory field and in front of "VirtualDub.jobs".
std::string configText(const std::string& virtualDubDirectory) {
    return "Prelines = 2\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
           "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"" +
           virtualDubDirectory + "\"\r\n";
}

using testsupport::jobTemplate;

// Hands the button the event a press would produce. ProcessWindowEvent runs the handlers before it
// returns, so the test can check the result on the next line, and the dialog need not be shown.
void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// `arrow` is wxEVT_SCROLL_LINEUP or wxEVT_SCROLL_LINEDOWN. The event carries no position, so the
// new width has to come from the text field and the direction alone.
void spin(wxSpinButton* button, wxEventType arrow) {
    wxSpinEvent event(arrow, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// SetSelection changes the list without sending an event, so the one a user's click would cause is
// sent by hand, with the index in it.
void select(wxListBox* list, int index) {
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(index);
    list->ProcessWindowEvent(event);
}

// Calls the dialog's drop target directly, without a drag through the window system. ASSERT_NE
// returns from this helper only, which is why it returns void; after such a failure the calling
// test still goes on.
void drop(wxWindow* dialog, const std::vector<wxString>& paths) {
    auto* target = dynamic_cast<wxFileDropTarget*>(dialog->GetDropTarget());
    ASSERT_NE(target, nullptr) << "the dialog takes file drops";
    wxArrayString names;
    for (const wxString& path : paths) names.Add(path);
    target->OnDropFiles(10, 10, names);
}

// Copies the list into a vector, so that one comparison covers the number of entries, their text
// and their order.
std::vector<std::string> listEntries(wxListBox* list) {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        entries.push_back(list->GetString(i).ToStdString());
    }
    return entries;
}

// Turns the messages into one line for comparing or for a failure's output. The empty case has a
// text of its own, so a test that expects silence compares with "(no messages)" and a failure
// prints what was said instead.
std::string describe(const std::vector<ui::RecordedMessage>& messages) {
    std::string text;
    for (const auto& m : messages) text += "[" + m.caption + ": " + m.message + "] ";
    return text.empty() ? "(no messages)" : text;
}

// Each test runs in its own working folder (config.ini, template, clips) with its own
// home folder (Decoded.dat) and a dialog over the fake frame source.
class MainDialogTest : public ::testing::Test {
protected:
    // The order of these members matters: cwd and home take folder's path while they are
    // constructed, and being destroyed in reverse order they are gone before the folder is.
    TempFolder folder;
    ScopedWorkingDirectory cwd{folder.path()};
    ScopedEnvironment home{"HOME", folder.path()};
    // The toolkit deletes the dialog, not the fixture. Null means that it is closed already; a
    // test that ends it by another way than closeDialog must set this to null, or TearDown would
    // close it a second time.
    DialogUnderTest* dialog = nullptr;

    void SetUp() override {
        // The record of messages is shared by all tests of the process, so anything left over is
        // taken out before the dialog can add its own.
        ui::takeRecordedMessages();
        // Must come before the dialog is constructed: the constructor reads config.ini from the
        // working folder and records an "Info" message when there is none, which would upset the
        // tests that expect no messages.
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
        // Close only schedules the deletion. No main loop runs in these tests, so the idle
        // processing below does the deleting, and the pointer is cleared first because it dangles
        // afterwards. The loop waits until no top-level window at all is left, so it would not end
        // if a test kept another one open.
        dialog->Close();
        dialog = nullptr;
        while (!wxTopLevelWindows.empty()) {
            wxTheApp->ProcessIdle();
        }
    }

    // Reads what the engine holds, not what the controls show; the difference tells the tests
    // whether an edit has been handed over yet.
    JobSettings engineSettings() { return dialog->m_engine.getSettings(); }

    // A clip of the fake frame source: 720 x 576, 1500 frames, black bars of 72 rows
    // above and below.
    std::string makeClip(const std::string& name) {
        const std::string path = folder.file(name);
        // Frames count from 0, so "last 1499" makes 1500 frames. The 72 rows above and below leave
        // 576 - 144 = 432 rows of picture.
        writeFile(path, "size 720 576\nlast 1499\nbars * 72 72 0 0\n");
        return path;
    }
};

// Paths are judged by their text alone: none of these files exists. An entry needs the suffix
// ".d2v" in any letter case, and a path that differs from a listed one only in letter case counts
// as the same. In the first case "/v/b.avi" fails the suffix and "/V/A.D2V" repeats the first
// path, so one entry is left.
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
        // The cases share one dialog; without this the entries of the case before would still be
        // listed.
        click(dialog->m_buttonClearList);
        drop(dialog, c.drop);
        EXPECT_EQ(listEntries(dialog->m_listFiles), c.listed) << c.name;
    }
    // Refused paths are passed over silently, over all the cases together.
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
}

// An arrow adds or takes 16, but a step down that would reach 0 or less leaves the width alone: 20
// becomes 4, while 16, 4 and 0 stay. Upwards 4096 becomes 4112, so there is no limit at that
// value. "Other" is selected even when the number does not change.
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
        // Puts the radio button back to "original" and the field to 720, since the step of the
        // case before selected "other".
        dialog->LoadSettings();
        ASSERT_TRUE(dialog->m_radioWidthOriginal->GetValue()) << name;
        EXPECT_EQ(dialog->m_textWidth->GetValue(), "720") << name;
        // ChangeValue sends no text event, so typing is not what selects "other"; the check below
        // sees the work of the arrow alone.
        if (c.start) dialog->m_textWidth->ChangeValue(c.start);
        spin(dialog->m_spinWidth, c.arrow);
        EXPECT_EQ(dialog->m_textWidth->GetValue(), c.shown) << name;
        EXPECT_TRUE(dialog->m_radioWidthOther->GetValue()) << name;
    }
}

TEST_F(MainDialogTest, TypingAFreeValueSelectsOtherAndAPageChangeHandsItOver) {
    ASSERT_TRUE(dialog->m_radioAspect16x9->GetValue());
    ASSERT_TRUE(dialog->m_radioQualityDefault->GetValue());
    // WriteText does send the text event, as typing would, and that event moves the selection to
    // "other".
    dialog->m_textAspect->WriteText("2.35");
    dialog->m_textQuality->WriteText("0.3x");
    EXPECT_TRUE(dialog->m_radioAspectOther->GetValue());
    EXPECT_TRUE(dialog->m_radioQualityOther->GetValue());
    EXPECT_EQ(engineSettings().inputAspectRatio, 16.0 / 9.0) << "nothing handed over yet";

    // SetSelection on a notebook sends the page-change events, and the dialog passes its fields to
    // the engine on them. "0.3x" arrives as 0.3 because reading stops at the first character that
    // is no part of the number.
    dialog->m_notebook->SetSelection(1);
    EXPECT_EQ(dialog->m_notebook->GetSelection(), 1);
    EXPECT_EQ(engineSettings().inputAspectRatio, 2.35);
    EXPECT_EQ(engineSettings().aviQuality, 0.3) << "read as far as the digits go";
}

TEST_F(MainDialogTest, LoadSettingsShowsFreeValuesUnderOther) {
    // Starts from the engine's present settings and changes only the fields under test, so the job
    // list path stays valid for the check at the end.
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
    // A width of 0 stands for the original width; the dialog then shows 720 beside the selected
    // default button.
    settings.aviWidth = 0;
    dialog->m_engine.setSettings(settings);
    dialog->LoadSettings();
    EXPECT_TRUE(dialog->m_radioAspect16x9->GetValue());
    EXPECT_TRUE(dialog->m_radioQualityDefault->GetValue());
    EXPECT_TRUE(dialog->m_radioWidthOriginal->GetValue());
    // Unlike a free value that stays in its field, the width goes back from 640 to 720.
    EXPECT_EQ(dialog->m_textWidth->GetValue(), "720");

    // Passes the controls back to the engine. 7 and -2 must come through the dialog unchanged, the
    // negative number included, and the job list path is put together again from the directory
    // field.
    dialog->SaveSettings();
    const JobSettings saved = engineSettings();
    EXPECT_EQ(saved.prelines, 7);
    EXPECT_EQ(saved.postlines, -2);
    EXPECT_EQ(saved.jobListPath, folder.path() + platform::pathSeparator + "VirtualDub.jobs");
}

// The job list path is always directory, separator, file name, even when the directory ends in a
// separator. For the root "/" that gives "//VirtualDub.jobs", and this test holds that form fixed.
TEST_F(MainDialogTest, DirectoryRoundTripKeepsTheDoubledSeparatorAtTheRoot) {
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), folder.path());
    EXPECT_EQ(dialog->m_dirPicker->GetPath(), folder.path());

    // "/" on POSIX, "C:\\" on Windows: a root ends in the separator already.
    const std::string root = std::filesystem::path(folder.path()).root_path().string();
    // Setting the path from code sends no event, so the one a user's choice would cause follows by
    // hand; it is what updates the text field.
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
    // Keeps events running for at least 30 x 5 = 150 ms, so that a late report from the folder
    // chooser has time to arrive before the field is checked.
    for (int i = 0; i < 30; ++i) {
        wxMilliSleep(5);
        wxYield();
    }
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), missing);
    // Leaving the page hands the directory to the engine, which shows that the missing folder
    // survives there as well as in the field.
    dialog->m_notebook->SetSelection(0);
    EXPECT_EQ(engineSettings().jobListPath, missing + separator + "VirtualDub.jobs");
}

TEST_F(MainDialogTest, CreateJobsOnAnEmptyListDoesNothing) {
    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_FALSE(std::filesystem::exists(folder.file("VirtualDub.jobs")));
}

TEST_F(MainDialogTest, CreateJobsWritesScriptsAndJobsOrShowsTheFirstError) {
    // The batch reads the template from the working folder, so it must be there before the click.
    writeFile(folder.file("VirtualDub.jobs.template"), jobTemplate);
    const std::string first = makeClip("first.d2v");
    const std::string second = makeClip("second.d2v");
    drop(dialog, {first, second});

    click(dialog->m_buttonCreateJobs);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)");
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
    EXPECT_TRUE(std::filesystem::exists(folder.file("first.avs")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("second.avs")));
    // Looking for the second clip's output shows that the batch went on past the first one.
    EXPECT_NE(readFile(folder.file("VirtualDub.jobs")).find("second.FINAL.avi"), std::string::npos);
    EXPECT_EQ(listEntries(dialog->m_listFiles).size(), 2u) << "the list stays";

    // A clip that cannot be opened ends the batch with the engine's message.
    drop(dialog, {folder.file("missing.d2v")});
    // The list still holds the two good clips, with the missing one after them. Exactly one
    // message is expected, and the title must be back to normal after the failure too.
    click(dialog->m_buttonCreateJobs);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "An exception occured!");
    EXPECT_EQ(messages[0].message, "Could not process .d2v file!");
    EXPECT_EQ(messages[0].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(dialog->GetTitle(), "Tavelkin");
}

TEST_F(MainDialogTest, SelectingAClipShowsItsFiguresAndClearListEmptiesBoth) {
    const std::string clip = makeClip("clip.d2v");
    drop(dialog, {clip, folder.file("missing.d2v")});
    select(dialog->m_listFiles, 0);

    const wxString info = dialog->m_textClipInfo->GetValue();
    std::vector<std::string> lines;
    std::istringstream in(info.ToStdString());
    // getline takes the line ends away and yields no empty line after the last one, so the closing
    // newline is checked separately and the count stays 8.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << info;
    EXPECT_TRUE(info.EndsWith("\n")) << info;
    EXPECT_EQ(lines[0], "Input resolution:\t720 x 576 (original)");
    EXPECT_EQ(lines[4], "Number of frames:\t1500");
    EXPECT_EQ(lines[5], "Bits/(pixel*frame):\t0.250000");
    EXPECT_EQ(lines[7].front(), '(') << lines[7];

    // A clip that cannot be analysed leaves the figures shown before.
    select(dialog->m_listFiles, 1);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].message, "Could not process .d2v file!");
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), info);

    click(dialog->m_buttonClearList);
    EXPECT_EQ(dialog->m_listFiles->GetCount(), 0u);
    EXPECT_EQ(dialog->m_textClipInfo->GetValue(), "");
}

TEST_F(MainDialogTest, ConvertMime64) {
    // The engine fixes the file's place at start-up, under the home folder ctest gives.
    const std::string decoded = dlgFunctions::decodedFileName;
    // A file left by an earlier run would make the checks for its absence fail. Removing a file
    // that is not there is no error.
    std::filesystem::remove(decoded);

    click(dialog->m_buttonMime64);
    EXPECT_EQ(describe(ui::takeRecordedMessages()), "(no messages)") << "empty field";
    EXPECT_FALSE(std::filesystem::exists(decoded));

    // Five characters cannot be whole Base64 groups of four, so the decoder must refuse them and
    // write no file.
    dialog->m_textMime64->ChangeValue("abcde");
    click(dialog->m_buttonMime64);
    auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "An exception occured!");
    EXPECT_FALSE(messages[0].message.empty());
    EXPECT_FALSE(std::filesystem::exists(decoded));

    // Eight characters, two of them padding, hold 6 x 6 = 36 bits: four bytes and four spare bits.
    // The bytes are compared with an explicit length because they are binary data, not text.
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

// No page is changed here, so the closing itself must hand over the fields before config.ini is
// written. One step down from 720 gives the 704 expected in the file, which is read only after
// closeDialog has seen the dialog deleted.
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
    // The button has already closed the dialog, so the pointer is dropped before TearDown could
    // use it, and the loop below lets the toolkit finish the deletion.
    dialog = nullptr;
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    EXPECT_TRUE(std::filesystem::exists(folder.file("config.ini")));
}

// Stands outside the fixture, whose SetUp would build a working dialog first. The library path
// names a file in the empty temporary folder, so the constructor must throw.
TEST(MainDialog, AMissingLibraryEndsTheConstruction) {
    TempFolder folder;
    ScopedWorkingDirectory cwd(folder.path());
    writeFile(folder.file("config.ini"), configText(folder.path()));
    const std::string before = readFile(folder.file("config.ini"));
    try {
        // The result is not kept: when the constructor throws, the language destroys the finished
        // base parts and frees the memory. FAIL is reached only if nothing was thrown.
        new DialogUnderTest(nullptr, folder.file(platform::decoderLibraryName()));
        FAIL() << "constructed without a library";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Could not find " + platform::decoderLibraryName() + "!");
    }
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    EXPECT_EQ(readFile(folder.file("config.ini")), before) << "the engine was never complete";
}

// Uses no fixture because SetUp would write the config.ini that has to be absent here. The message
// comes during construction, so it is taken right after it, and the default values must then show
// in the controls.
TEST(MainDialog, AMissingConfigIsAnnouncedOnce) {
    TempFolder folder;
    ScopedWorkingDirectory cwd(folder.path());
    ScopedEnvironment home("HOME", folder.path());
    ui::takeRecordedMessages();
    auto* dialog = new DialogUnderTest(nullptr, FAKE_DGDECODE);
    const auto messages = ui::takeRecordedMessages();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].caption, "Info");
    EXPECT_EQ(messages[0].message, "Couldn't find \"Config.ini\"; usind default values!");
    EXPECT_EQ(messages[0].style, wxOK);
    EXPECT_TRUE(dialog->m_radioAspect16x9->GetValue());
    EXPECT_EQ(dialog->m_textDirectory->GetValue(), platform::defaultVirtualDubDirectory());
    dialog->Close();
    while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    // The folder started without this file, so it is the closing that created it.
    EXPECT_TRUE(std::filesystem::exists(folder.file("config.ini")));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The conversion test writes its file into this folder, which may not exist yet under the home
    // folder given to the tests.
    std::filesystem::create_directories(
        std::filesystem::path(dlgFunctions::decodedFileName).parent_path());
    // Set before any dialog exists: a box that was really shown would wait for a click nobody
    // makes.
    ui::setMessageOutput(ui::MessageOutput::Record);
    wxApp::SetInstance(new wxApp);
    // Starts the toolkit without its main loop, so the tests send events and run idle processing
    // themselves. GoogleTest has taken its own options out of argv by now, so the toolkit does not
    // see them.
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "ui_tests: the toolkit could not start (no display?)\n");
        return 1;
    }
    // Kept in a variable because the toolkit must be shut down after the last test and before the
    // process returns its result.
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
