#!/usr/bin/env python3
"""The crop shelf: realistic clips made with ffmpeg, each with the picture area it was
made with, and whose crop is right on how many: Tavelkin's (its suggestion where it makes
one, else the detected crop), HandBrake's scan and ffmpeg's cropdetect (its most frequent
answer). None of these clips is one the tests use.

    bench/crop/crop_shelf.py BUILD_FOLDER [--keep]

The clips are made once into BUILD_FOLDER/bench-cache/crop-shelf/ (about 30 MB) and
indexed there with tavelkin-index; crop_shelf (a bench build) gives Tavelkin's answers.
A crop is right when each of its edges is within 4 pixels of the truth. A clean clip
(one whose bars the black-bar rules get right) is right for Tavelkin only without a
suggestion. HandBrakeCLI comes from the handbrake-cli package.
"""

import collections
import os
import re
import subprocess
import sys

FILM = "testsrc2=size={w}x{h}"
MANDEL = "mandelbrot=size={w}x{h}"
LIFE = "life=size={w}x{h}:mold=10:ratio=0.3:death_color=#202020:life_color=#c0c0a0"

# A head-switching band of `lines` lines over the whole width of a 720 x 576 frame.
def band(lines):
    y = 576 - lines
    return (f"split[a][b];[b]crop=720:{lines}:0:{y},pad=744:{lines}:20:0:color=gray,"
            f"crop=720:{lines}:0:0,noise=alls=70:allf=t[j];[a][j]overlay=0:{y}")

# Line-21 dashes in the first `lines` lines, a few changing from frame to frame.
def dashes(lines, seed):
    boxes = []
    for i in range(7):
        x = 40 + (i * 97 + seed * 31) % 620
        w = 16 + (i * 13 + seed) % 40
        enable = f":enable='mod(n\\,{2 + i % 3})'" if i % 2 else ""
        boxes.append(f"drawbox=x={x}:y=0:w={w}:h={lines}:color=white:t=fill{enable}")
    return ",".join(boxes)

DARK45 = "lutyuv=y='16+(val-16)*29/219':u='128+(val-128)/5':v='128+(val-128)/5'"
DARK46 = "lutyuv=y='16+(val-16)*30/219'"
SUBTITLE = ("drawtext=text='I never said that.':fontsize=34:fontcolor=white:x=(w-tw)/2:"
            "y=h-54:enable='lt(mod(t\\,5)\\,2)'")
LOGO = "drawtext=text='KANAL 9':fontsize=30:fontcolor=white@0.8:x=560:y=24"

# name, frame size, picture source at its size, filters, truth (left, top, right, bottom
# margins of the picture area), clean (the rules are right), extra encoder arguments
# [, a second source for the first seconds: (source, filters, seconds)]
CLIPS = [
    ("tape_grey_bars", (720, 576), MANDEL.format(w=688, h=576),
     "pad=720:576:16:0:color=0x262626,noise=alls=24:allf=t," + band(8), (16, 0, 16, 8), False, []),
    ("tape_dark_bars", (720, 576), FILM.format(w=696, h=576),
     "pad=720:576:12:0:color=0x161616,noise=alls=10:allf=t," + band(6), (12, 0, 12, 6), False, []),
    ("tape_mid_bars", (720, 576), LIFE.format(w=680, h=576),
     "pad=720:576:20:0:color=0x2a2a2a,noise=alls=20:allf=t," + band(10), (20, 0, 20, 10), False,
     []),
    ("grey_bars_70", (720, 576), MANDEL.format(w=720, h=404),
     "pad=720:576:0:86:color=0x464646,noise=alls=5:allf=t", (0, 86, 0, 86), False, []),
    ("grey_pillar_60", (720, 576), FILM.format(w=540, h=576),
     "pad=720:576:90:0:color=0x3c3c3c,noise=alls=4:allf=t", (90, 0, 90, 0), False, []),
    ("captions_235", (720, 480), MANDEL.format(w=720, h=272),
     "pad=720:480:0:104," + dashes(2, 1), (0, 104, 0, 104), False, []),
    ("captions_185", (720, 480), FILM.format(w=720, h=360),
     "pad=720:480:0:60," + dashes(1, 2), (0, 60, 0, 60), False, []),
    ("mixed_title", (720, 576), FILM.format(w=720, h=432), "pad=720:576:0:72", (0, 72, 0, 72),
     False, [], (MANDEL.format(w=540, h=576), "pad=720:576:90:0", 6)),
    ("dark_film", (720, 576), MANDEL.format(w=720, h=432), DARK45 + ",pad=720:576:0:72",
     (0, 72, 0, 72), False, []),
    ("dark_film_coarse", (720, 576), FILM.format(w=720, h=424), DARK46 + ",pad=720:576:0:76",
     (0, 76, 0, 76), True, ["-q:v", "26"]),
    ("dark_film_clean", (720, 576), MANDEL.format(w=720, h=432),
     "lutyuv=y='16+(val-16)*30/219':u='128+(val-128)*1.3':v='128+(val-128)*1.3',"
     "pad=720:576:0:72", (0, 72, 0, 72), True, []),
    ("subtitles_in_bar", (720, 576), FILM.format(w=720, h=404), "pad=720:576:0:86," + SUBTITLE,
     (0, 86, 0, 86), False, []),
    ("logo_in_bar", (720, 576), MANDEL.format(w=720, h=432), "pad=720:576:0:72," + LOGO,
     (0, 72, 0, 72), False, []),
    ("clean_letterbox", (720, 576), MANDEL.format(w=720, h=432), "pad=720:576:0:72",
     (0, 72, 0, 72), True, []),
    ("clean_pillarbox", (720, 576), LIFE.format(w=540, h=576), "pad=720:576:90:0",
     (90, 0, 90, 0), True, []),
    ("clean_ntsc", (720, 480), FILM.format(w=704, h=360), "pad=720:480:8:60", (8, 60, 8, 60),
     True, []),
    ("clean_full_frame", (720, 576), FILM.format(w=720, h=576), "null", (0, 0, 0, 0), True, []),
    ("clean_fades", (720, 576), FILM.format(w=720, h=432),
     "pad=720:576:0:72,fade=in:0:40,fade=out:460:40", (0, 72, 0, 72), True, []),
    ("tape_light_noise", (720, 576), FILM.format(w=704, h=576),
     "pad=720:576:8:0:color=0x1c1c1c,noise=alls=16:allf=t," + band(6), (8, 0, 8, 6), False, []),
    ("grey_bars_80", (720, 576), FILM.format(w=720, h=432),
     "pad=720:576:0:72:color=0x505050,noise=alls=3:allf=t", (0, 72, 0, 72), False, []),
    ("captions_pal", (720, 576), MANDEL.format(w=720, h=404),
     "pad=720:576:0:86," + dashes(2, 3), (0, 86, 0, 86), False, []),
    ("mixed_title_short", (720, 576), MANDEL.format(w=720, h=432), "pad=720:576:0:72",
     (0, 72, 0, 72), False, [], (FILM.format(w=540, h=576), "pad=720:576:90:0", 4)),
    ("dark_film_40", (720, 576), FILM.format(w=720, h=404),
     "lutyuv=y='16+(val-16)*24/219':u='128+(val-128)/6':v='128+(val-128)/6',pad=720:576:0:86",
     (0, 86, 0, 86), False, []),
    ("clean_ntsc_pillar", (720, 480), MANDEL.format(w=540, h=480), "pad=720:480:90:0",
     (90, 0, 90, 0), True, []),
]

SECONDS = 20


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def make(folder, index_tool, clip):
    name, (width, height), source, filters, _, _, extra = clip[:7]
    mpg = os.path.join(folder, name + ".mpg")
    d2v = os.path.join(folder, name + ".d2v")
    if os.path.exists(d2v):
        return mpg, d2v
    inputs = ["-f", "lavfi", "-i", f"{source}:rate=25"]
    graph = f"[0]{filters},format=yuv420p[v]"
    if len(clip) > 7:
        intro, intro_filters, seconds = clip[7]
        inputs += ["-f", "lavfi", "-i", f"{intro}:rate=25"]
        graph = (f"[1]{intro_filters},format=yuv420p,trim=duration={seconds},"
                 f"setpts=PTS-STARTPTS[a];[0]{filters},format=yuv420p,"
                 f"trim=duration={SECONDS - seconds},setpts=PTS-STARTPTS[b];"
                 f"[a][b]concat=n=2:v=1[v]")
    encoder = extra or ["-b:v", "5M"]
    run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs +
        ["-filter_complex", graph, "-map", "[v]", "-t", str(SECONDS), "-c:v", "mpeg2video"] +
        encoder + ["-g", "12", "-aspect", "16:9", "-an", mpg + ".part.mpg"])
    os.rename(mpg + ".part.mpg", mpg)
    run([index_tool, "-o", d2v, mpg])
    return mpg, d2v


def margins_of_crop(left, top, width, height, frame):
    return (left, top, frame[0] - left - width, frame[1] - top - height)


def right(found, truth):
    return found is not None and all(abs(a - b) <= 4 for a, b in zip(found, truth))


def tavelkin(shelf_tool, d2vs, frames):
    out = run([shelf_tool] + d2vs).stdout
    answers = {}
    for line in out.splitlines():
        m = re.match(r"(\S+) detected (\S+) suggested (\S+)(?: \((.*)\))?$", line)
        path, detected, suggested, why = m.groups()
        chosen = suggested if suggested != "none" else detected
        crop = None if chosen == "none" else margins_of_crop(*map(int, chosen.split(",")),
                                                               frames[path])
        answers[path] = (crop, suggested != "none", why or "")
    return answers


def handbrake(mpg):
    try:
        out = subprocess.run(["HandBrakeCLI", "-i", mpg, "--scan", "--previews", "15:0", "-t",
                              "1"], capture_output=True, text=True).stderr
    except FileNotFoundError:
        return None  # handbrake-cli is not installed
    m = re.search(r"autocrop: (\d+)/(\d+)/(\d+)/(\d+)", out)
    if not m:
        return None
    top, bottom, left, right_ = map(int, m.groups())
    return (left, top, right_, bottom)


def cropdetect(mpg, frame):
    out = subprocess.run(["ffmpeg", "-nostdin", "-i", mpg, "-vf", "cropdetect", "-f", "null",
                          "-"], capture_output=True, text=True).stderr
    found = collections.Counter(re.findall(r"crop=(\d+):(\d+):(\d+):(\d+)", out))
    if not found:
        return None
    w, h, x, y = map(int, found.most_common(1)[0][0])
    return (x, y, frame[0] - x - w, frame[1] - y - h)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    folder = os.path.join(build, "bench-cache", "crop-shelf")
    os.makedirs(folder, exist_ok=True)
    made = [make(folder, os.path.join(build, "tavelkin-index"), clip) for clip in CLIPS]
    frames = {d2v: clip[1] for (_, d2v), clip in zip(made, CLIPS)}
    ours = tavelkin(os.path.join(build, "crop_shelf"), [d2v for _, d2v in made], frames)
    score = collections.Counter()
    print(f"{'clip':18} {'truth L,T,R,B':16} {'Tavelkin':24} {'HandBrake':16} {'cropdetect':16}")
    for (mpg, d2v), clip in zip(made, CLIPS):
        name, frame, truth, clean = clip[0], clip[1], clip[4], clip[5]
        crop, suggested, why = ours[d2v]
        ok = right(crop, truth) and not (clean and suggested)
        hb = handbrake(mpg)
        cd = cropdetect(mpg, frame)
        score["tavelkin"] += ok
        score["handbrake"] += right(hb, truth)
        score["cropdetect"] += right(cd, truth)
        score["clean"] += clean
        score["false"] += clean and suggested
        text = lambda m: "-" if m is None else ",".join(map(str, m))
        mark = lambda good: "ok" if good else "WRONG"
        print(f"{name:18} {text(truth):16} {text(crop) + ' ' + mark(ok):24} "
              f"{text(hb) + ' ' + mark(right(hb, truth)):16} "
              f"{text(cd) + ' ' + mark(right(cd, truth)):16}"
              + (f"  ({why})" if suggested else ""))
    total = len(CLIPS)
    print(f"right: Tavelkin {score['tavelkin']}/{total} "
          f"({score['false']} suggestions on {score['clean']} clean clips), "
          f"HandBrake {score['handbrake']}/{total}, cropdetect {score['cropdetect']}/{total}")


if __name__ == "__main__":
    main()
