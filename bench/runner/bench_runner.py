#!/usr/bin/env python3
"""tavelkin-run against the ffmpeg command line doing the same work, side by side as whole
processes, and what its AVIs hold.

- Speed: the whole two-pass run of one clip (decode, crop, Lanczos resize, the dot filter,
  Xvid in two passes, the audio copied, the AVI written) by tavelkin-run and by one ffmpeg
  command per pass with the same filters and settings. Each round runs both in turn (A B,
  then B A, ...); the ratio is taken round by round (tavelkin-run / ffmpeg, wall time) and
  its median printed with the medians of both.
- Throughput: two clips with -j 2 against the same two with -j 1, both held to two cores
  (taskset), medians of alternated runs; the figure is wall(-j 1) / wall(-j 2).
- Quality: the AVI's frames decoded, against the same frames from the source through an
  independent path (ffmpeg's crop, scale=...:flags=lanczos and removegrain=1 on the .d2v's
  source): mean PSNR of Y and of all planes, at the job's 0.25 bits per pixel.
- Size: the second pass's video stream against the target, on the ordinary clip and on a
  noisy one.

The machine's load average is printed before and after.

Usage: bench/runner/bench_runner.py [--build build] [--runs 5] [--seconds 60]
Needs: a built tavelkin, tavelkin-run, tavelkin-index and libdgdecode.so in the build
folder; ffmpeg and ffprobe; taskset. The clips are made once into
<build>/bench-cache/runner/, and every run writes there, so the build folder should be on a
disk (the folder's file system is printed).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "VirtualDub.jobs.template")


def check(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def make_clip(cache, name, seconds, noisy):
    mpg = os.path.join(cache, name + ".mpg")
    if os.path.exists(mpg):
        return mpg
    video = "testsrc2=size=704x432:rate=25"
    filters = "pad=720:576:8:72:black,setdar=16/9"
    if noisy:
        filters = "noise=alls=24:allf=t," + filters
    # PAL 16:9 with black bars, GOP 12 with two B pictures and AC-3, as a DVD holds it.
    check(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", video,
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(seconds),
           "-vf", filters, "-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "9M",
           "-bufsize", "2M", "-g", "12", "-bf", "2", "-c:a", "ac3", "-b:a", "192k", "-ac", "2",
           "-f", "vob", mpg + ".making"])
    os.rename(mpg + ".making", mpg)
    return mpg


def prepare(build, cache, name, seconds, noisy=False):
    """The clip indexed and queued by the batch in a working folder of its own; returns
    the folder, the pristine job list text, the clip and its script's lines."""
    mpg = make_clip(cache, name, seconds, noisy)
    work = os.path.join(cache, "work-" + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "VirtualDub"))
    clip = os.path.join(work, name + ".mpg")
    os.link(mpg, clip) if os.stat(mpg).st_dev == os.stat(work).st_dev else shutil.copy(mpg, clip)
    check([os.path.join(build, "tavelkin-index"), clip])
    with open(os.path.join(work, "config.ini"), "w", newline="") as config:
        config.write('Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = "16:9"\r\n'
                     'Avi-Quality = 0.250000\r\nAvi-Width = "original"\r\n'
                     'VirtualDub-Dir = "%s"\r\n' % os.path.join(work, "VirtualDub"))
    shutil.copy(TEMPLATE, os.path.join(work, "VirtualDub.jobs.template"))
    for plugin in ("DGDecode.dll", "UnDot.dll"):
        open(os.path.join(work, plugin), "w").close()
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    check([os.path.join(build, "tavelkin"), os.path.join(work, name + ".d2v")], cwd=work, env=env)
    with open(os.path.join(work, "VirtualDub", "VirtualDub.jobs"), newline="") as f:
        jobs = f.read()
    with open(os.path.join(work, name + ".avs")) as f:
        script = f.read()
    return work, jobs, clip, script


def script_filters(script):
    crop = re.search(r"crop\((\d+),(\d+),(\d+),(\d+)\)", script).groups()
    size = re.search(r"LanczosResize\((\d+),(\d+)\)", script).groups()
    return ("crop=%s:%s:%s:%s,scale=%s:%s:flags=lanczos,removegrain=1:1:1"
            % (crop[2], crop[3], crop[0], crop[1], size[0], size[1])), size


def reset(work, jobs):
    with open(os.path.join(work, "VirtualDub", "VirtualDub.jobs"), "w", newline="") as f:
        f.write(jobs)
    for name in os.listdir(work):
        if name.endswith(".avi") or name.endswith(".stats") or name.endswith(".log") or ".part" in name:
            os.remove(os.path.join(work, name))


def timed(command, cwd, prefix=()):
    start = time.monotonic()
    subprocess.run(list(prefix) + command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def target_kb(jobs):
    import base64
    data = re.search(r'SetCompData\(4,"([^"]+)"\)', jobs).group(1)
    return int.from_bytes(base64.b64decode(data), "little")


def video_bytes(avi):
    out = check(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "packet=size", "-of", "csv=p=0", avi]).stdout
    return sum(int(line) for line in out.split() if line.strip())


def frames_of(jobs):
    return int(re.search(r"AddRange\(0,(\d+)\)", jobs).group(1))


def ffmpeg_commands(clip, filters, kbps_bits, threads, work):
    common = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", clip, "-vf", filters,
              "-c:v", "libxvid", "-b:v", str(kbps_bits), "-g", "300", "-bf", "0",
              "-threads", str(threads), "-passlogfile", os.path.join(work, "ff")]
    first = common + ["-pass", "1", "-an", "-f", "avi", os.path.join(work, "ff.temp.avi")]
    second = common + ["-pass", "2", "-c:a", "copy", "-f", "avi", os.path.join(work, "ff.FINAL.avi")]
    return first, second


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cache = os.path.join(build, "bench-cache", "runner")
    os.makedirs(cache, exist_ok=True)
    fs = check(["stat", "-f", "-c", "%T", cache]).stdout.strip()
    print("clips in %s (%s); %d s PAL 16:9 with AC-3; %d rounds; load average %s"
          % (cache, fs, args.seconds, args.runs, load()))
    run = os.path.join(build, "tavelkin-run")

    # ---- speed against the ffmpeg command line
    work, jobs, clip, script = prepare(build, cache, "clip", args.seconds)
    filters, size = script_filters(script)
    frames = frames_of(jobs)
    target = target_kb(jobs)
    bits = int(target * 1024 * 8 / (frames / 25.0))
    threads = os.cpu_count()
    first, second = ffmpeg_commands(clip, filters, bits, threads, work)
    ours, theirs, ratios = [], [], []
    for round_ in range(args.runs):
        order = ("ours", "theirs") if round_ % 2 == 0 else ("theirs", "ours")
        times = {}
        for which in order:
            reset(work, jobs)
            if which == "ours":
                times[which] = timed([run], work)
            else:
                times[which] = timed(first, work) + timed(second, work)
        ours.append(times["ours"])
        theirs.append(times["theirs"])
        ratios.append(times["ours"] / times["theirs"])
    print("two-pass run of one clip (%d frames, %sx%s, %d kb/s): tavelkin-run %.2f s, "
          "ffmpeg %.2f s (median wall); ratio tavelkin-run / ffmpeg %.3f (median of rounds)"
          % (frames, size[0], size[1], bits // 1000, statistics.median(ours),
             statistics.median(theirs), statistics.median(ratios)))

    # ---- quality and size of the last AVI
    reset(work, jobs)
    check([run], cwd=work)
    avi = os.path.join(work, "clip.FINAL.avi")
    psnr = check(["ffmpeg", "-nostdin", "-i", avi, "-i", clip, "-lavfi",
                  "[1:v]%s[ref];[0:v][ref]psnr" % filters, "-f", "null", "-"]).stderr
    found = re.search(r"PSNR y:([\d.]+) u:([\d.]+) v:([\d.]+) average:([\d.]+)", psnr)
    print("PSNR of the AVI against ffmpeg's own crop, Lanczos and removegrain of the source: "
          "Y %s dB, U %s, V %s, average %s dB" % found.groups())
    got = video_bytes(avi) / 1024
    print("video %.0f KB for a target of %d KB: %+.2f %%" % (got, target, (got / target - 1) * 100))
    work_n, jobs_n, _, _ = prepare(build, cache, "noisy", args.seconds, noisy=True)
    reset(work_n, jobs_n)
    check([run], cwd=work_n)
    got_n = video_bytes(os.path.join(work_n, "noisy.FINAL.avi")) / 1024
    target_n = target_kb(jobs_n)
    print("noisy clip: video %.0f KB for a target of %d KB: %+.2f %%"
          % (got_n, target_n, (got_n / target_n - 1) * 100))

    # ---- two clips at once on two cores
    both = jobs.replace("// $done\r\n", "")
    second_clip = jobs[jobs.index("// $job"):].replace("clip.", "clip2.")
    shutil.copy(os.path.join(work, "clip.avs"), os.path.join(work, "clip2.avs"))
    pair = both + second_clip
    pair = re.sub(r"// \$numjobs \d+", "// $numjobs 4", pair)
    one, two, gains = [], [], []
    cores = ["taskset", "-c", "0,1"]
    for round_ in range(args.runs):
        order = (1, 2) if round_ % 2 == 0 else (2, 1)
        times = {}
        for j in order:
            reset(work, pair)
            times[j] = timed([run, "-j", str(j)], work, cores)
        one.append(times[1])
        two.append(times[2])
        gains.append(times[1] / times[2])
    print("two clips on two cores: -j 1 %.2f s, -j 2 %.2f s (median wall); throughput "
          "-j 2 / -j 1 %.3f (median of rounds)"
          % (statistics.median(one), statistics.median(two), statistics.median(gains)))
    print("load average after: %s" % load())


if __name__ == "__main__":
    sys.exit(main())
