// tavelkin-index's progress line, which appears only on a terminal, and the summary line
// the program prints when it is done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "indexer/Progress.h"
#include "support/ClipMaker.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

TEST(Progress, ProgressText) {
    const struct {
        uint64_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 1000000000, 0.0, "0 %"},
        {5000000, 1000000000, 0.05, "0 %"},  // too early to give a speed
        {420000000, 1000000000, 4.0, "42 %, 105.0 MB/s, 0:06 left"},
        {100000000, 8000000000, 1.0, "1 %, 100.0 MB/s, 1:19 left"},
        {1000000, 8000000000, 1.0, "0 %, 1.0 MB/s, 2:13:19 left"},
        {1000000000, 1000000000, 9.0, "100 %, 111.1 MB/s, 0:00 left"},
        {0, 0, 0.0, "100 %"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexer::progressText(c.done, c.total, c.seconds), c.text)
            << c.done << " of " << c.total << " in " << c.seconds << " s";
    }
}

TEST(Progress, ProgressLineIsRewrittenAtMostOncePerIntervalAndBlankedAtTheEnd) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        indexer::TerminalProgress progress(file, 200ms);
        progress.update(0, 1000000000, 0ms);              // drawn at once
        progress.update(100000000, 1000000000, 150ms);    // too soon
        progress.update(200000000, 1000000000, 1000ms);   // drawn
        progress.update(1000000000, 1000000000, 1100ms);  // too soon
        progress.finish();
    }
    std::rewind(file);
    std::string written;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) written.append(buffer, n);
    std::fclose(file);
    const std::string second = "20 %, 200.0 MB/s, 0:04 left";
    EXPECT_EQ(written, "\r0 %\r" + second + "\r" + std::string(second.size(), ' ') + "\r");
}

// Runs tavelkin-index with its standard output in a pipe and its standard error
// on a pseudo-terminal (`terminal`) or in a second pipe; returns the exit status.
int runIndexer(const std::vector<std::string>& arguments, bool terminal, std::string& out,
               std::string& err) {
    int outPipe[2];
    int errEnds[2];  // [0] read here, [1] the child's standard error
    if (pipe(outPipe) != 0) return -1;
    if (terminal ? openpty(&errEnds[0], &errEnds[1], nullptr, nullptr, nullptr) != 0
                 : pipe(errEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], 1);
        dup2(errEnds[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errEnds[0], errEnds[1]}) close(fd);
        std::vector<char*> argv{const_cast<char*>(TAVELKIN_INDEX_PROGRAM)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errEnds[1]);
    // Both are read as they come: a full pipe or terminal would stop the child.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errEnds[0], POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {  // the end (a terminal's master reports EIO once the child is gone)
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Progress, ProgramPrintsTheSummaryAndShowsProgressOnlyOnATerminal) {
    const std::string clip = testsupport::ClipFolder::instance().clip(
        "report.m2v",
        "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 -c:v mpeg2video -g 12 -bf 2 "
        "-top 1 -flags +ildct+ilme -aspect 16:9 -f mpeg2video");
    ASSERT_FALSE(clip.empty());
    const std::string output = testsupport::ClipFolder::instance().path().string() + "/report.d2v";
    const std::string summary =
        output + ": 50 frames (0:02 at 25 fps), 720x576, 16:9, 0 % film, top field first\n";

    std::string out, err;
    ASSERT_EQ(runIndexer({"-o", output, clip}, false, out, err), 0) << err;
    EXPECT_EQ(out, summary);
    EXPECT_EQ(err, "") << "nothing but errors where standard error is not a terminal";

    out.clear();
    err.clear();
    ASSERT_EQ(runIndexer({"-o", output, clip}, true, out, err), 0) << err;
    EXPECT_EQ(out, summary);
    // At least the last report is drawn (the first one always is), then the line is blanked
    // so that what follows on the terminal starts clean.
    ASSERT_GE(err.size(), 2u) << err;
    EXPECT_EQ(err.front(), '\r') << err;
    EXPECT_NE(err.find(" %"), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\r') << err;
    const size_t lastLine = err.rfind('\r', err.size() - 2);
    EXPECT_EQ(err.substr(lastLine + 1, err.size() - lastLine - 2).find_first_not_of(' '),
              std::string::npos)
        << err;
}

}  // namespace
