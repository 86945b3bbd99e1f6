#!/usr/bin/env python3
"""Whole processes on one clip, side by side: a headless Tavelkin batch against HandBrake's
15-preview scan and against one ffmpeg process extracting the same 15 frames.

Each round runs every command once, in turn (A B C, then B C A, ...), so a drift of the
machine's speed touches all of them alike. The figures are the CPU time (user + system,
the process and its threads) and the wall time of each finished process; the ratios are
taken round by round (other / Tavelkin, so 8.0 means Tavelkin is 8 times faster) and
their median is printed. The machine's load average is printed before and after.

Two start-up figures show where a one-clip run spends its fixed cost: `tavelkin -h` (the
process and the toolkit's base library, no engine) and the same with the frame source
library preloaded (its load: FFmpeg and the libraries under it).

With --before OTHER_BUILD, that build's tavelkin (with the libdgdecode.so beside it) runs
in the same rounds, on the same clip and index, so a change is measured side by side.

Usage: bench/process/bench_process.py [--build build] [--before OTHER_BUILD] [--runs 11]
                                      [--seconds 60]
Needs: a built tavelkin, libdgdecode.so and tavelkin-index in the build folder; ffmpeg;
HandBrakeCLI (Debian package handbrake-cli) for that comparison (skipped when missing).
The clip is made once into <build>/bench-cache/process/; the batch writes its script beside
the clip and its job list into work/ there, so the build folder should be on a disk (the
folder's file system is printed).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

FRAME_RATE = 25

# A complete two-pass job template: its header holds the job count, every clip adds a job.
JOB_TEMPLATE = (
    "// VirtualDub job list\r\n"
    "// $numjobs 0\r\n"
    "// $job \"Job 1\"\r\n"
    "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\");\r\n"
    "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
    "VirtualDub.subset.AddRange(0,1);\r\n"
    "VirtualDub.SaveAVI(\"$output-final-AVI-double-backspace$\");\r\n"
    "// $done\r\n"
)


def check(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


def prepare(build, cache, seconds):
    """Makes the clip, its index and a working folder; returns (work, clip.mpg, clip.d2v)."""
    os.makedirs(cache, exist_ok=True)
    mpg = os.path.join(cache, "clip%ds.mpg" % seconds)
    d2v = os.path.join(cache, "clip%ds.d2v" % seconds)
    if not os.path.exists(d2v):
        # PAL 16:9 with black bars, GOP 12 with two B pictures, as a DVD holds it.
        check(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", "testsrc2=size=704x432:rate=%d" % FRAME_RATE, "-t", str(seconds),
               "-vf", "pad=720:576:8:72:black,setdar=16/9", "-c:v", "mpeg2video",
               "-b:v", "5M", "-maxrate", "8M", "-bufsize", "2M", "-g", "12", "-bf", "2",
               "-f", "vob", mpg])
        check([os.path.join(build, "tavelkin-index"), mpg])
    work = os.path.join(cache, "work")
    os.makedirs(os.path.join(work, "VirtualDub"), exist_ok=True)
    with open(os.path.join(work, "config.ini"), "w", newline="") as config:
        config.write('Prelines = 2\r\nPostlines = 1\r\nInput-Aspect-Ratio = "16:9"\r\n'
                     'Avi-Quality = 0.250000\r\nAvi-Width = "original"\r\n'
                     'VirtualDub-Dir = "%s"\r\n' % os.path.join(work, "VirtualDub"))
    with open(os.path.join(work, "VirtualDub.jobs.template"), "w", newline="") as template:
        template.write(JOB_TEMPLATE)
    for plugin in ("DGDecode.dll", "UnDot.dll"):
        open(os.path.join(work, plugin), "w").close()
    return work, mpg, d2v


def last_frame(program, d2v, work):
    """The clip's last frame number, from the line the program prints ("<n> frames")."""
    out = subprocess.run([program, d2v], cwd=work, env=headless_env(), check=True,
                         capture_output=True, text=True).stdout
    frames = int(out.split(" frames,")[0].rsplit(" ", 1)[1])
    return frames - 1


def headless_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra or {})
    return env


class Command:
    def __init__(self, name, argv, env=None, before=None):
        self.name, self.argv, self.env, self.before = name, argv, env, before
        self.cpu, self.wall = [], []

    def run(self, cwd, counted=True):
        if self.before:
            self.before()
        start = time.perf_counter()
        child = subprocess.Popen(self.argv, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed with status %d: %s" % (self.name,
                     os.waitstatus_to_exitcode(status), " ".join(self.argv)))
        if counted:
            self.cpu.append(usage.ru_utime + usage.ru_stime)
            self.wall.append(wall)


def ratios(other, base, figure):
    return [o / b for o, b in zip(getattr(other, figure), getattr(base, figure)) if b > 0]


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def filesystem(path):
    """The type of the file system that holds `path` (the longest mount point above it)."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) > len(best):
                best, kind = point, fields[2]
    return kind


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--before", help="another build folder, measured beside --build")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    work, mpg, d2v = prepare(build, os.path.join(build, "bench-cache", "process"), args.seconds)
    program = os.path.join(build, "tavelkin")
    last = last_frame(program, d2v, work)

    # The 15 samples the batch decodes: every sixteenth of the clip, the step taken first.
    step = last // 16
    times = ["%.3f" % (step * i / FRAME_RATE) for i in range(1, 16)]
    ffmpeg = ["ffmpeg", "-nostdin", "-v", "error"]
    for t in times:
        ffmpeg += ["-ss", t, "-i", mpg]
    for i in range(15):
        ffmpeg += ["-map", "%d:v" % i, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo",
                   "-y", "/dev/null"]

    def fresh_job_list():
        # Every run appends to the job list; each starts from none, like the first clip.
        path = os.path.join(work, "VirtualDub", "VirtualDub.jobs")
        if os.path.exists(path):
            os.remove(path)

    library = os.path.join(build, "libdgdecode.so")
    base = Command("tavelkin (headless batch, 1 clip)", [program, d2v], headless_env(),
                   fresh_job_list)
    others = []
    if shutil.which("HandBrakeCLI"):
        others.append(Command("HandBrakeCLI --scan --previews 15:0",
                              ["HandBrakeCLI", "-i", mpg, "--scan", "--previews", "15:0"]))
    else:
        print("HandBrakeCLI not found (Debian package handbrake-cli): that pair is skipped")
    others.append(Command("ffmpeg, the same 15 frames", ffmpeg))
    startup = [
        Command("tavelkin -h (start-up, no engine)", [program, "-h"], headless_env()),
        Command("tavelkin -h, frame source library loaded", [program, "-h"],
                headless_env({"LD_PRELOAD": library})),
    ]
    if args.before:
        before = os.path.abspath(args.before)
        others.append(Command("tavelkin of %s" % args.before,
                              [os.path.join(before, "tavelkin"), d2v], headless_env(),
                              fresh_job_list))
        startup.append(Command("tavelkin -h, library of %s loaded" % args.before,
                               [program, "-h"],
                               headless_env({"LD_PRELOAD": os.path.join(before,
                                                                        "libdgdecode.so")})))
    commands = [base] + others + startup

    print("machine: %d cpus, load average %s (before)" % (os.cpu_count(), load()))
    print("clip: %s, %d s, 720x576 MPEG-2 program stream, GOP 12 IBBP, %d frames"
          % (os.path.basename(mpg), args.seconds, last + 1))
    kind = filesystem(work)
    print("files written to %s (%s)" % (work, kind))
    if kind in ("tmpfs", "ramfs"):
        print("warning: that folder is in memory, not on a disk: the files' cost is not measured")
    for command in commands:
        command.run(work, counted=False)
    for round_number in range(args.runs):
        turn = round_number % len(commands)
        for command in commands[turn:] + commands[:turn]:
            command.run(work)
    print("machine: load average %s (after), %d rounds" % (load(), args.runs))

    print("\n%-44s %12s %12s" % ("median of the rounds", "cpu s", "wall s"))
    for command in commands:
        print("%-44s %12.4f %12.4f" % (command.name, statistics.median(command.cpu),
                                       statistics.median(command.wall)))
    print("\n%-44s %12s %12s" % ("other / tavelkin, median of pair ratios", "cpu", "wall"))
    for other in others:
        print("%-44s %11.2fx %11.2fx" % (other.name,
                                         statistics.median(ratios(other, base, "cpu")),
                                         statistics.median(ratios(other, base, "wall"))))
    start_cpu = statistics.median(startup[0].cpu)
    # A difference of medians; below the timer's resolution it can come out just under 0.
    library_cpu = max(0.0, statistics.median(startup[1].cpu) - start_cpu)
    batch_cpu = statistics.median(base.cpu)
    print("\nshare of the batch's cpu: start-up %.0f %%, frame source library load %.0f %%"
          % (100 * start_cpu / batch_cpu, 100 * library_cpu / batch_cpu))
    print("frame source library load: %.1f ms cpu" % (1000 * library_cpu))
    if args.before:
        before_cpu = max(0.0, statistics.median(startup[2].cpu) - start_cpu)
        print("frame source library load of %s: %.1f ms cpu (%.0f %% of its batch's cpu)"
              % (args.before, 1000 * before_cpu,
                 100 * before_cpu / statistics.median(others[-1].cpu)))


if __name__ == "__main__":
    main()
