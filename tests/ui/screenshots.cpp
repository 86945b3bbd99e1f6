// Draws each page of the real dialog into a PNG file, for the README. Not a test: run by
// tools/screenshots under a virtual display, in a working folder holding config.ini and
// the clips to list.
//
// Usage: ui_screenshots <frame source library> <output folder> <clip>...

#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/MainDialog.h"
#include "ui/MessageBox.h"
#include "ui/ProgramResources.h"

namespace {

class PagedDialog : public MainDialog {
public:
    using GUIDialog::m_listFiles;
    using GUIDialog::m_notebook;
    using MainDialog::MainDialog;

    void selectClip(int index) {
        m_listFiles->SetSelection(index);
        wxCommandEvent event(wxEVT_LISTBOX, m_listFiles->GetId());
        event.SetEventObject(m_listFiles);
        event.SetInt(index);
        m_listFiles->ProcessWindowEvent(event);
    }
};

const char* const pageFiles[] = {"dialog-main.png", "dialog-configuration.png", "dialog-about.png"};

}  // namespace

class ScreenshotApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 3) {
            std::fprintf(stderr, "usage: ui_screenshots <library> <output folder> <clip>...\n");
            return false;
        }
        ui::setMessageOutput(ui::MessageOutput::StandardError);
        output = argv[2];
        dialog = new PagedDialog(nullptr, argv[1].ToStdString());
        dialog->SetIcon(ui::programIcon());
        wxArrayString clips;
        for (int i = 3; i < argc; ++i) clips.Add(argv[i]);
        if (auto* target = dynamic_cast<wxFileDropTarget*>(dialog->GetDropTarget())) {
            target->OnDropFiles(0, 0, clips);
        }
        if (!clips.empty()) dialog->selectClip(0);
        dialog->Show(true);
        timer.Bind(wxEVT_TIMER, &ScreenshotApp::nextStep, this);
        timer.Start(1000);
        return true;
    }

private:
    PagedDialog* dialog = nullptr;
    wxString output;
    wxTimer timer;
    int step = 0;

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
            takePictureOf(pageFiles[page]);
        } else if (page + 1 < 3) {
            dialog->m_notebook->SetSelection(page + 1);
        }
    }

    void takePictureOf(const char* name) {
        const wxRect area = dialog->GetScreenRect();
        const wxString file = output + "/" + name;
        wxString display;
        wxGetEnv("DISPLAY", &display);
        const wxString command = wxString::Format(
            "ffmpeg -loglevel error -y -f x11grab -video_size %dx%d -i %s+%d,%d -frames:v 1 %s",
            area.width, area.height, display, area.x, area.y, file);
        if (wxExecute(command, wxEXEC_ASYNC) <= 0) {
            std::fprintf(stderr, "ui_screenshots: cannot run ffmpeg for %s\n",
                         file.utf8_str().data());
        }
    }
};

wxIMPLEMENT_APP(ScreenshotApp);
