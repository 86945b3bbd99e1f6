// The dialog as a user meets it: a list of 50 SD clips, each selected in turn, and the
// time from the selection to the clip's figures on the screen. A selection analyses the
// clip (open, the 15 samples with their pictures kept for the preview, close) and writes
// the figures; the time runs until the figures' field has been drawn. Prints the median
// and the largest time over all selections, with the machine's load.
//
// Usage: xvfb-run -a dialog_bench [ROUNDS [LIBRARY]]   (default 3 rounds over the 50 clips;
// the first selection of the run is counted apart, as the first of a session; another
// build of libdgdecode.so can be named to compare). The clip is
// made on the first run into BENCH_CACHE; the 50 projects all name its stream.

#include <time.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/LoadAverage.h"
#include "ui/MainDialog.h"
#include "ui/MessageBox.h"

namespace fs = std::filesystem;

namespace {

class DialogUnderBench : public MainDialog {
public:
    using GUIDialog::m_listFiles;
    using GUIDialog::m_textClipInfo;
    using MainDialog::MainDialog;
};

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The working folder with its config.ini and the 50 projects; returns their paths.
std::vector<std::string> prepare(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path stream = folder / "letterbox.m2v", project = folder / "letterbox.d2v";
    if (!fs::exists(project)) {
        run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=704x432:r=25 -t 60 -vf "
            "pad=720:576:8:72 -c:v mpeg2video -b:v 5M -g 12 -aspect 16:9 '" +
            stream.string() + "'");
        run(std::string(TAVELKIN_INDEX) + " -o '" + project.string() + "' '" + stream.string() +
            "' > /dev/null");
    }
    const std::string text = readFile(project);
    std::vector<std::string> clips;
    for (int i = 1; i <= 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%02d.d2v", i);
        writeFile(folder / name, text);
        clips.push_back((folder / name).string());
    }
    writeFile(folder / "config.ini",
              "Prelines = 2\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
              "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"" +
                  folder.string() + "\"\r\n");
    return clips;
}

double cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

struct Time {
    double wall = 0;
    double cpu = 0;  // of the process, all its threads
};

// Selects entry `index` as a click does, and returns the time until the figures' field
// has been drawn.
Time selectAndShow(DialogUnderBench& dialog, int index) {
    const double cpu = cpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    dialog.m_listFiles->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, dialog.m_listFiles->GetId());
    event.SetEventObject(dialog.m_listFiles);
    event.SetInt(index);
    dialog.m_listFiles->ProcessWindowEvent(event);
    dialog.m_textClipInfo->Update();  // paints what is pending, now
    const auto end = std::chrono::steady_clock::now();
    if (dialog.m_textClipInfo->IsEmpty()) throw std::runtime_error("no figures for a clip");
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            cpuMilliseconds() - cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string library = argc > 2 ? fs::absolute(argv[2]).string() : DGDECODE_LIBRARY;
    ui::setMessageOutput(ui::MessageOutput::StandardError);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "dialog_bench: the toolkit could not start (no display?)\n");
        return 1;
    }
    int status = 0;
    try {
        const fs::path folder = fs::path(BENCH_CACHE) / "dialog";
        const std::vector<std::string> clips = prepare(folder);
        fs::current_path(folder);
        auto* dialog = new DialogUnderBench(nullptr, library);
        dialog->Show();
        for (const std::string& clip : clips) dialog->m_listFiles->Append(clip);
        wxTheApp->ProcessPendingEvents();
        dialog->Update();

        std::printf("load average: %s (before)\n", benchsupport::loadAverage().c_str());
        const Time first = selectAndShow(*dialog, 0);
        std::vector<double> wall, cpu;
        for (int round = 0; round < rounds; ++round)
            for (int i = 1; i <= static_cast<int>(clips.size()); ++i) {
                const Time t = selectAndShow(*dialog, i % static_cast<int>(clips.size()));
                wall.push_back(t.wall);
                cpu.push_back(t.cpu);
            }
        std::printf("load average: %s (after)\n", benchsupport::loadAverage().c_str());
        std::printf("selection to figures on a list of %zu SD clips (720x576, 1500 frames):\n",
                    clips.size());
        std::printf("%-34s %10s %10s\n", "", "wall ms", "cpu ms");
        std::printf("%-34s %10.1f %10.1f\n", "first selection of the session", first.wall,
                    first.cpu);
        std::printf("%-34s %10.1f %10.1f\n",
                    ("median of " + std::to_string(wall.size()) + " selections").c_str(),
                    median(wall), median(cpu));
        std::printf("%-34s %10.1f %10.1f\n", "largest", *std::max_element(wall.begin(), wall.end()),
                    *std::max_element(cpu.begin(), cpu.end()));
        dialog->Destroy();
        while (!wxTopLevelWindows.empty()) wxTheApp->ProcessIdle();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dialog_bench: %s\n", error.what());
        status = 1;
    }
    wxEntryCleanup();
    return status;
}
