#!/usr/bin/env python3
"""Compares every frame two builds of libdgdecode.so serve, byte for byte.

For each clip of a set made with ffmpeg (MPEG-1 and MPEG-2; elementary, program and
transport streams; PAL and NTSC; progressive and interlaced; flat numbered pictures and
detailed, noisy, moving ones that use every coefficient of the inverse DCT and half-pel
motion), each build's library serves every frame with getRGBFrame (in display order) and
with getFrame (in reverse order, so every GOP is sought to), and the SHA-256 of each
buffer is compared. Use it after changing how the library is built or which FFmpeg it
decodes with: for example a build on the system's shared FFmpeg against one on the static
FFmpeg of tools/build-ffmpeg.

Usage: bench/decoder/compare_frames.py BUILD_A BUILD_B [MORE.d2v ...]
Each build folder needs libdgdecode.so; BUILD_A also tavelkin-index. The clips are made
once into BUILD_A/bench-cache/frames/; projects named after the builds are compared too
(the benchmarks' clips, say). Exits 1 when any frame differs.
"""

import ctypes
import hashlib
import json
import os
import subprocess
import sys


class ClipRecord(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("width", "height", "rateNumerator", "rateDenominator", "lastFrame")]


# name, ffmpeg input, ffmpeg output options, container
NOISY = "testsrc2=size=720x576:rate=25,noise=alls=24:allf=t"
CLIPS = [
    ("numbered_pal", "color=c=gray:s=720x576:r=25,geq=lum='if(between(Y,64,127)*lt(mod(X,72),56),"
     "if(mod(floor(N/pow(2,floor(X/72))),2),235,16),128)':cb=128:cr=128",
     "-c:v mpeg2video -g 12 -bf 2 -b:v 3M", "mpeg2video", "m2v"),
    ("testsrc_pal_program", "testsrc2=size=704x432:rate=25,pad=720:576:8:72:black",
     "-c:v mpeg2video -b:v 5M -maxrate 8M -bufsize 2M -g 12 -bf 2", "vob", "mpg"),
    ("noisy_pal_fine", NOISY, "-c:v mpeg2video -q:v 2 -g 12 -bf 2", "mpeg2video", "m2v"),
    ("noisy_pal_coarse", NOISY, "-c:v mpeg2video -b:v 1M -g 15 -bf 2", "mpeg2video", "m2v"),
    ("noisy_pal_interlaced", NOISY,
     "-c:v mpeg2video -q:v 3 -g 12 -bf 2 -flags +ilme+ildct -top 1 -alternate_scan 1",
     "mpeg2video", "m2v"),
    ("mandelbrot_ntsc_program", "mandelbrot=size=720x480:rate=30000/1001",
     "-c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ilme+ildct -top 0", "vob", "mpg"),
    ("testsrc_pal_transport", "testsrc2=size=720x576:rate=25",
     "-c:v mpeg2video -b:v 4M -g 12 -bf 2 -intra_vlc 1 -non_linear_quant 1 -qmax 28", "mpegts", "ts"),
    ("noisy_cif_mpeg1", "testsrc2=size=352x288:rate=25,noise=alls=24:allf=t",
     "-c:v mpeg1video -b:v 1500k -g 12 -bf 2", "mpeg", "mpg"),
    ("odd_size_no_b", "testsrc2=size=544x576:rate=25,noise=alls=12:allf=t",
     "-c:v mpeg2video -b:v 3M -g 9 -bf 0 -dc 10", "mpeg2video", "m2v"),
]
FRAMES = 150


def make_clips(build, cache):
    os.makedirs(cache, exist_ok=True)
    projects = []
    for name, source, options, container, extension in CLIPS:
        stream = os.path.join(cache, name + "." + extension)
        project = os.path.join(cache, name + ".d2v")
        if not os.path.exists(project):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                            "-i", source, "-frames:v", str(FRAMES)] + options.split()
                           + ["-f", container, stream], check=True)
            subprocess.run([os.path.join(build, "tavelkin-index"), "-o", project, stream],
                           check=True, stdout=subprocess.DEVNULL)
        projects.append(project)
    return projects


def hash_frames(library, projects):
    """Runs in a process of its own per library: {project: [rgb hashes, yuv hashes]}."""
    lib = ctypes.CDLL(library)
    lib.openMPEG2Source.restype = ctypes.POINTER(ClipRecord)
    lib.openMPEG2Source.argtypes = [ctypes.c_char_p]
    for entry in (lib.getRGBFrame, lib.getFrame):
        entry.restype = ctypes.c_void_p
        entry.argtypes = [ctypes.c_int32]
    result = {}
    for project in projects:
        record = lib.openMPEG2Source(project.encode())
        if not record:
            result[project] = None
            continue
        clip = record.contents
        w, h, last = clip.width, clip.height, clip.lastFrame
        rgb_size = w * h * 3
        yuv_size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)

        def digest(buffer, size):
            return hashlib.sha256(ctypes.string_at(buffer, size)).hexdigest() if buffer else None

        rgb = [digest(lib.getRGBFrame(n), rgb_size) for n in range(last + 1)]
        yuv = [digest(lib.getFrame(n), yuv_size) for n in range(last, -1, -1)][::-1]
        result[project] = ["%dx%d" % (w, h), rgb, yuv]
        lib.closeVideo()
    return result


def hashes_of(build, projects):
    library = os.path.join(os.path.abspath(build), "libdgdecode.so")
    out = subprocess.run([sys.executable, __file__, "--hash", library] + projects,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--hash":
        json.dump(hash_frames(sys.argv[2], sys.argv[3:]), sys.stdout)
        return 0
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().split("\n\n")[-1])
    build_a, build_b = sys.argv[1:3]
    projects = make_clips(os.path.abspath(build_a),
                          os.path.join(os.path.abspath(build_a), "bench-cache", "frames"))
    projects += [os.path.abspath(project) for project in sys.argv[3:]]
    a, b = hashes_of(build_a, projects), hashes_of(build_b, projects)

    print("%-26s %9s %7s %22s %22s" % ("clip", "size", "frames", "getRGBFrame", "getFrame"))
    failed = False
    for project in projects:
        name = os.path.splitext(os.path.basename(project))[0]
        if a[project] is None or b[project] is None:
            state = "refused by %s" % " and ".join(
                build for build, h in ((build_a, a), (build_b, b)) if h[project] is None)
            failed |= a[project] != b[project]
            print("%-26s %s" % (name, state))
            continue
        size, figures = a[project][0], []
        for index in (1, 2):
            first, second = a[project][index], b[project][index]
            served = sum(1 for h in first if h)
            same = sum(1 for x, y in zip(first, second) if x == y and x)
            ok = first == second and served == len(first)
            failed |= not ok
            figures.append("%d/%d identical" % (same, len(first)) + ("" if ok else " !"))
        print("%-26s %9s %7d %22s %22s" % (name, size, len(a[project][1]), *figures))
    print("\n%s and %s serve %s" % (build_a, build_b,
                                    "different frames" if failed else "identical frames"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
