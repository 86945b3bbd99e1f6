// Draws each page of the real dialog into a PNG file, for the README, or with --preview the
// preview window of the first clip, at the sample whose top bar is the smallest, with the
// crop fixed to the bars of the sample whose top bar is the largest, or with --menu the
// Main page with the list's menu open over the second clip. With --statuses the Main page
// after "Create VirtualDub Job-file" has run over the clips, with --question the question
// about the clips queued already (a second run), with --run the run's window over the
// third clip, with --titles the title chooser of the disc given as the clip, over the main
// dialog. Not a test: run by tools/screenshots under a virtual display, in a working folder
// holding config.ini, the job template and the clips to list.
//
// Usage: ui_screenshots [--preview|--menu|--statuses|--question|--run|--titles] <frame
//        source library> <output folder> <clip>...

#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/MainDialog.h"
#include "ui/MessageBox.h"
#include "ui/ProgramResources.h"
#include "ui/TitleChooser.h"
#include "ui/WxText.h"

namespace {

class PagedDialog : public MainDialog {
public:
    using GUIDialog::m_buttonCreateJobs;
    using GUIDialog::m_listFiles;
    using GUIDialog::m_notebook;
    using MainDialog::m_afterRunUpdate;
    using MainDialog::m_intake;
    using MainDialog::m_preview;
    using MainDialog::MainDialog;

    void createJobs() {
        wxCommandEvent event(wxEVT_BUTTON, m_buttonCreateJobs->GetId());
        event.SetEventObject(m_buttonCreateJobs);
        m_buttonCreateJobs->ProcessWindowEvent(event);
    }

    // The entry's rows in the list, found by asking the list what lies under each.
    wxRect entryRect(int index) const {
        wxRect rect(0, -1, m_listFiles->GetClientSize().x, 0);
        for (int y = 0; y < m_listFiles->GetClientSize().y; ++y) {
            if (m_listFiles->HitTest(wxPoint(5, y)) != index) continue;
            if (rect.y < 0) rect.y = y;
            rect.height = y - rect.y + 1;
        }
        return rect;
    }

    void openPreview(int index) {
        m_listFiles->SetSelection(index);
        wxCommandEvent event(wxEVT_LISTBOX_DCLICK, m_listFiles->GetId());
        event.SetEventObject(m_listFiles);
        event.SetInt(index);
        m_listFiles->ProcessWindowEvent(event);
    }

    // A right click on the entry: the menu opens there and holds the toolkit in its own
    // loop until it is closed.
    void openListMenu(int index) {
        const wxRect entry = entryRect(index);
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, m_listFiles->GetId(),
                                 m_listFiles->ClientToScreen(entry.GetTopLeft() + wxPoint(40, 4)));
        event.SetEventObject(m_listFiles);
        m_listFiles->ProcessWindowEvent(event);
    }

    void selectClip(int index) {
        m_listFiles->SetSelection(index);
        wxCommandEvent event(wxEVT_LISTBOX, m_listFiles->GetId());
        event.SetEventObject(m_listFiles);
        event.SetInt(index);
        m_listFiles->ProcessWindowEvent(event);
    }
};

const char* const pageFiles[] = {"dialog-main.png", "dialog-configuration.png", "dialog-about.png"};
const char* const previewFile = "preview-window.png";
const char* const menuFile = "dialog-menu.png";
const char* const statusesFile = "dialog-statuses.png";
const char* const questionFile = "dialog-question.png";
const char* const runFile = "dialog-run.png";
const char* const titlesFile = "dialog-titles.png";

}  // namespace

class ScreenshotApp : public wxApp {
public:
    bool OnInit() override {
        int first = 1;
        if (argc > 1 && argv[1] == "--preview") {
            previewOnly = true;
            ++first;
        } else if (argc > 1 && argv[1] == "--menu") {
            menuOnly = true;
            ++first;
        } else if (argc > 1 &&
                   (argv[1] == "--statuses" || argv[1] == "--question" || argv[1] == "--run")) {
            batchShot = argv[1].Mid(2);
            ++first;
        } else if (argc > 1 && argv[1] == "--titles") {
            titlesOnly = true;
            ++first;
        }
        if (argc < first + 2) {
            std::fprintf(
                stderr,
                "usage: ui_screenshots [--preview|--menu|--statuses|--question|--run|--titles] "
                "<library> <output folder> <clip>...\n");
            return false;
        }
        ui::setMessageOutput(ui::MessageOutput::StandardError);
        output = argv[first + 1];
        dialog = new PagedDialog(nullptr, argv[first].ToStdString());
        dialog->SetIcon(ui::programIcon());
        wxArrayString clips;
        for (int i = first + 2; i < argc; ++i) clips.Add(argv[i]);
        if (titlesOnly) {
            // The chooser holds the toolkit in its own loop; a timer takes the picture of
            // the dialog with the chooser over it there, and ends the program.
            dialog->m_intake.chooseTitles = [this](wxWindow* parent, const indexer::Disc& disc) {
                ui::TitleChooser chooser(parent, ui::toWx(disc.name()), disc.titles());
                pictureTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
                    takePictureOf(dialog, titlesFile, wxEXEC_SYNC);
                    std::fflush(nullptr);
                    std::_Exit(0);
                });
                pictureTimer.StartOnce(1500);
                chooser.ShowModal();
                return std::vector<int>{};
            };
        }
        if (auto* target = dynamic_cast<wxFileDropTarget*>(dialog->GetDropTarget())) {
            target->OnDropFiles(0, 0, clips);
        } else if (!clips.empty()) {
            // On Windows the shell's drop message becomes the event directly.
            auto* files = new wxString[clips.size()];  // the event owns them
            std::copy(clips.begin(), clips.end(), files);
            wxDropFilesEvent event(wxEVT_DROP_FILES, static_cast<int>(clips.size()), files);
            event.SetEventObject(dialog);
            dialog->ProcessWindowEvent(event);
        }
        if (!clips.empty() && !titlesOnly) dialog->selectClip(0);
        dialog->Show(true);
        if (previewOnly) {
            if (clips.empty()) return false;
            dialog->openPreview(0);
            PreviewWindow* preview = dialog->m_preview;
            if (!preview) return false;
            const auto& samples = preview->analysis().samples;
            int shown = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                if (samples[i].bars.top < samples[shown].bars.top) shown = static_cast<int>(i);
            }
            // The crop fixed as a user would: the bars of a sample without the logo, the
            // top edge selected, shown over the sample with the logo.
            int clean = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                if (samples[i].bars.top > samples[clean].bars.top) clean = static_cast<int>(i);
            }
            preview->showSample(clean);
            preview->useSampleBars();
            preview->selectEdge(PreviewWindow::Edge::Top);
            preview->showSample(shown);
            timer.Bind(wxEVT_TIMER, &ScreenshotApp::previewStep, this);
            timer.Start(1000);
            return true;
        }
        if (!batchShot.empty()) {
            if (clips.size() < 3) return false;
            timer.Bind(wxEVT_TIMER, &ScreenshotApp::batchStep, this);
            timer.Start(1000);
            return true;
        }
        if (titlesOnly) return true;
        if (menuOnly) {
            if (clips.size() < 2) return false;
            timer.Bind(wxEVT_TIMER, &ScreenshotApp::menuStep, this);
            timer.Start(1000);
            return true;
        }
        timer.Bind(wxEVT_TIMER, &ScreenshotApp::nextStep, this);
        timer.Start(1000);
        return true;
    }

private:
    PagedDialog* dialog = nullptr;
    wxString output;
    wxTimer timer;
    int step = 0;
    bool previewOnly = false;
    bool menuOnly = false;
    wxString batchShot;

    // The batch's pictures: the run's window is taken from inside the run, the question
    // from a tick of the timer inside the question's own loop; the program ends there.
    void batchStep(wxTimerEvent&) {
        ++step;
        if (batchShot == "run" && step == 1) {
            timer.Stop();
            dialog->m_afterRunUpdate = [this](ui::RunWindow* run) {
                if (run->progressText().StartsWith("clip 3 ")) {
                    wxMilliSleep(300);
                    takePictureOf(dialog, runFile, wxEXEC_SYNC);
                    std::fflush(nullptr);
                    std::_Exit(0);
                }
            };
            dialog->createJobs();
        } else if (step == 1) {
            dialog->createJobs();
            dialog->selectClip(0);
        } else if (batchShot == "statuses" && step == 3) {
            takePictureOf(dialog, statusesFile, wxEXEC_SYNC);
            std::fflush(nullptr);
            std::_Exit(0);
        } else if (batchShot == "question" && step >= 3 && dialog->GetTitle() == "Tavelkin") {
            // (Once the first run's title is back: a press before that is ignored.)
            // Asked modally, inside this tick: a second timer takes the picture from the
            // question's own loop.
            timer.Stop();
            pictureTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
                for (wxWindow* window : wxTopLevelWindows) {
                    if (window->GetName() == "queuedQuestion") {
                        takePictureOf(window, questionFile, wxEXEC_SYNC);
                    }
                }
                finish();
            });
            pictureTimer.StartOnce(1000);
            dialog->createJobs();
        }
    }
    bool titlesOnly = false;

    // The timer opens the menu, which holds that timer's tick in the menu's own loop; a
    // second timer then takes the picture and waits for it. A menu cannot be closed from
    // inside its loop here, so the program ends there: nothing it would write is wanted.
    wxTimer pictureTimer;
    void menuStep(wxTimerEvent&) {
        timer.Stop();
        pictureTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            takePictureOf(dialog, menuFile, wxEXEC_SYNC);
            std::fflush(nullptr);
            std::_Exit(0);
        });
        pictureTimer.StartOnce(1000);
        dialog->openListMenu(1);
    }

    // One tick to paint, one to take the picture while the window stays, one to end.
    void previewStep(wxTimerEvent&) {
        ++step;
        if (step == 1 && dialog->m_preview) {
            takePictureOf(dialog->m_preview, previewFile);
        } else if (step >= 2) {
            // The crop fixed above is not saved: the program ends without asking.
            timer.Stop();
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }

    // Ticks alternate: one starts a picture of the page shown, the next shows the next
    // page, so each page has been painted before it is taken and stays until its picture
    // is done. The toolkit cannot read the screen back under GTK 3, so ffmpeg's screen
    // grabber takes the picture, as a separate process while the dialog goes on painting.
    void nextStep(wxTimerEvent&) {
        const int page = step / 2;
        const bool takePicture = step % 2 == 0;
        ++step;
        if (page == 3) {
            timer.Stop();
            dialog->Close();
        } else if (takePicture) {
            takePictureOf(dialog, pageFiles[page]);
        } else if (page + 1 < 3) {
            dialog->m_notebook->SetSelection(page + 1);
        }
    }

#ifdef _WIN32
    // Under Wine the picture is taken from outside (tools/windows/screenshot), which waits
    // for the window by its title; the window stays until the program is ended.
    void takePictureOf(wxWindow*, const char*, int = wxEXEC_ASYNC) {}
    static void finish() {}
#else
    static void finish() {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    void takePictureOf(wxWindow* window, const char* name, int mode = wxEXEC_ASYNC) {
        const wxRect area = window->GetScreenRect();
        const wxString file = output + "/" + name;
        wxString display;
        wxGetEnv("DISPLAY", &display);
        const wxString command = wxString::Format(
            "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size %dx%d -i %s+%d,%d "
            "-frames:v 1 %s",
            area.width, area.height, display, area.x, area.y, file);
        if (mode == wxEXEC_SYNC ? wxExecute(command, wxEXEC_SYNC) != 0
                                : wxExecute(command, wxEXEC_ASYNC) <= 0) {
            std::fprintf(stderr, "ui_screenshots: cannot run ffmpeg for %s\n",
                         file.utf8_str().data());
        }
    }
#endif
};

wxIMPLEMENT_APP(ScreenshotApp);
