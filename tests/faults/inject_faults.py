#!/usr/bin/env python3
"""Fault injection for the batch: runs `tavelkin` on three clips under strace, once killed
before each file-system call after start-up and once with each of those calls failing
(ENOSPC, EIO, EACCES, EROFS in turn), and checks what every run leaves behind:

- every file is byte-identical to before, or complete: the script or config.ini of a
  clean run, and a job list that a clean batch of the first k clips leaves;
- a job list that names a clip's jobs comes with that clip's new script;
- a clip's line on stdout means its jobs are in the job list on the disk;
- exit status 0 means everything is complete, and a failed run says why on stderr;
- temporary files (<name>.tmpXXXXXX) remain only after a kill or a failed removal, and
  a batch run after a kill still succeeds beside them.

The first clip's script is a link to an earlier script, which is the file replaced; the
link stays. Beside the faults: a standard output on a full device fails the run with one
message and every job written, and a script name that leads to a file of the user's is
refused with that file left as it was.

The frame source is the tests' fake one, so that only the batch's own calls are counted.
The job list's lock (flock) is among the calls.

Then the same for `tavelkin-index` on two inputs with --relative-paths (its checks of the
inputs and of the paths it writes included), its output a link to an earlier project:
every run leaves the old .d2v or the complete new one behind the link, exit status 0 only
with the complete one, and a message with every failure. An output that leads to a file
of the user's is refused.

The runs are independent, each in a folder of its own, and run side by side on every core
(TAVELKIN_FAULT_JOBS sets how many at once). The indexer's inputs come from the build's
clip cache when its ctest fixture has prepared one. Exit status 77 (ctest's "skipped")
when strace is missing.
Usage: inject_faults.py BUILD_FOLDER
"""

import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

CALLS = ("openat,read,write,close,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,"
         "newfstatat,statx,lstat,stat,fstat,faccessat,faccessat2,access,getcwd,fchmod,"
         "readlink,readlinkat,mkdir,mkdirat,lseek,pread64,getdents64,ftruncate,flock")
ERRORS = ("ENOSPC", "EIO", "EACCES", "EROFS")
CLIPS = ["clips/c1.d2v", "clips/c2.d2v", "clips/c3.d2v"]
TEMPORARY = re.compile(r"\.tmp[A-Za-z0-9]{6}$")

TEMPLATE = ("// job list\n// $numjobs 0\n"
            "// $job \"pass\"\nVirtualDub.Open(\"$input-AVS-filename-double-backspace$\");\n"
            "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\nVirtualDub.subset.AddRange(0,1);\n"
            "VirtualDub.SaveAVI(\"$output-final-AVI-double-backspace$\");\n// $done\n")
OLD_LIST = "// job list\r\n// $numjobs 2\r\n// $job \"Job 1\"\r\nold\r\n// $done\r\n"


def make_workspace(root):
    os.makedirs(os.path.join(root, "vd"))
    os.makedirs(os.path.join(root, "clips"))
    files = {
        # LF line ends, so that a rewritten config.ini (CR LF) is told from the old one.
        "config.ini": "Prelines = 2\nPostlines = 1\nInput-Aspect-Ratio = \"16:9\"\n"
                      "Avi-Quality = 0.250000\nAvi-Width = \"original\"\n"
                      "VirtualDub-Dir = \"%s/vd\"\n" % root,
        "VirtualDub.jobs.template": TEMPLATE,
        "DGDecode.dll": "",
        "UnDot.dll": "",
        "vd/VirtualDub.jobs": OLD_LIST,
        "clips/c1.avs": "# Created with Tavelkin\r\nold script\r\n",
    }
    for clip in CLIPS:
        files[clip] = "size 720 576\nlast 1499\nbars * 72 72 0 0\n"
    for name, text in files.items():
        with open(os.path.join(root, name), "w") as out:
            out.write(text)
    # The first clip's script is a link to an earlier script: the file it leads to is the
    # one replaced, and the link stays.
    os.rename(os.path.join(root, "clips/c1.avs"), os.path.join(root, "clips/c1-script.avs"))
    os.symlink("c1-script.avs", os.path.join(root, "clips/c1.avs"))


def snapshot(root):
    """Every file under root by its relative name, with root itself in the contents
    written as <root>: runs in different folders leave the same snapshot."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            with open(path, "rb") as f:
                files[rel] = f.read().replace(root.encode(), b"<root>")
    return files


def run(bin_folder, root, clips, strace=None, stdout=None):
    """The batch on `clips`: (status, stderr, stdout). With `stdout`, a file name, the
    standard output goes there and comes back empty."""
    command = [os.path.join(bin_folder, "tavelkin")] + [os.path.join(root, c) for c in clips]
    if strace:
        command = ["strace", "-f", "-qq"] + strace + ["--"] + command
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    env["HOME"] = root
    if stdout:
        with open(stdout, "wb") as out:
            result = subprocess.run(command, cwd=root, env=env, stdout=out,
                                    stderr=subprocess.PIPE, timeout=60)
        return result.returncode, result.stderr.decode(errors="replace"), ""
    result = subprocess.run(command, cwd=root, env=env, capture_output=True, timeout=60)
    return (result.returncode, result.stderr.decode(errors="replace"),
            result.stdout.decode(errors="replace"))


def fresh(scratch, bin_folder, name):
    root = os.path.join(scratch, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    make_workspace(root)
    return root


def parallel(function, items):
    """function(index, item) for every item, side by side; the results in order."""
    jobs = int(os.environ.get("TAVELKIN_FAULT_JOBS", 0)) or os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(function, range(len(items)), items))


def make_video(build, arguments, path):
    """ffmpeg <arguments> <path>, or a copy of the clip the cache holds for them."""
    command = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + arguments
    cache = os.path.join(build, "clip-cache")
    try:
        with open(os.path.join(cache, "ffmpeg-version"), "rb") as f:
            version = f.read()
    except OSError:
        subprocess.run(command + [path], check=True)
        return
    key = hashlib.sha1(version + b"\0" + "\0".join(arguments).encode()).hexdigest()[:16]
    cached = os.path.join(cache, "faults-%s%s" % (key, os.path.splitext(path)[1]))
    if not os.path.isfile(cached):
        making = os.path.join(cache, "making-%d-%s" % (os.getpid(), os.path.basename(cached)))
        subprocess.run(command + [making], check=True)
        os.replace(making, cached)
    os.utime(cached)  # used now: the cache's setup forgets clips unused for long
    shutil.copyfile(cached, path)


def main():
    build = os.path.abspath(sys.argv[1])
    if shutil.which("strace") is None:
        print("fault injection: strace is not installed; skipped")
        return 77
    scratch = tempfile.mkdtemp(prefix="tavelkin-faults-")
    try:
        batch = check(build, scratch)
        indexer = check_indexer(build, scratch)
        return batch or indexer
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def trace_points(trace, start):
    """(call, its number among the calls of its name in its thread, the line) of every
    call from the first line naming `start` on, each (call, number) once."""
    seen = {}
    points = []
    started = False
    with open(trace) as lines:
        for line in lines:
            match = re.match(r"(\d+)\s+(\w+)\(", line)
            if not match:
                continue
            thread, name = match.groups()
            seen[(thread, name)] = seen.get((thread, name), 0) + 1
            started = started or start in line
            point = (name, seen[(thread, name)])
            if started and point not in [p[:2] for p in points]:
                points.append(point + (line.strip()[:100],))
    return points


def check_indexer(build, scratch):
    index = os.path.join(build, "tavelkin-index")
    root = os.path.join(scratch, "index")
    os.makedirs(root)
    inputs = [os.path.join(root, name) for name in ("part1.m2v", "part2.m2v")]
    for i, path in enumerate(inputs):
        make_video(build, ["-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "1",
                           "-vf", "hue=h=%d" % (90 * i), "-c:v", "mpeg2video", "-g", "12",
                           "-f", "mpeg2video"], path)
    old = b"DGIndexProjectFile16\r\nold project\r\n"

    # Each run writes into an output folder of its own beside the inputs, so the relative
    # paths in the .d2v are the same for every run.
    # The output is a link to an earlier project beside it: the project is replaced, the
    # link stays.
    def run_index(out, strace=None):
        os.makedirs(out, exist_ok=True)
        output = os.path.join(out, "clip.d2v")
        with open(os.path.join(out, "real.d2v"), "wb") as f:
            f.write(old)
        os.symlink("real.d2v", output)
        command = [index, "--relative-paths", "-o", output] + inputs
        if strace:
            command = ["strace", "-f", "-qq"] + strace + ["--"] + command
        result = subprocess.run(command, cwd=root, capture_output=True, timeout=60)
        return result.returncode, result.stderr.decode(errors="replace")

    clean = os.path.join(root, "out-clean")
    status, err = run_index(clean)
    if status != 0:
        print("clean indexer run failed: " + err)
        return 1
    with open(os.path.join(clean, "clip.d2v"), "rb") as f:
        complete = f.read()

    trace = os.path.join(scratch, "index-trace")
    run_index(os.path.join(root, "out-trace"), ["-e", "trace=" + CALLS, "-o", trace])
    points = trace_points(trace, "part1.m2v")
    runs = [(point, fault) for index_, point in enumerate(points)
            for fault in ("signal=KILL", "error=" + ERRORS[index_ % len(ERRORS)])]

    def one(number_, item):
        (name, number, line), fault = item
        out = os.path.join(root, "out-%d" % number_)
        status, err = run_index(out, ["-o", "/dev/null", "-e", "trace=" + name,
                                      "-e", "inject=%s:%s:when=%d" % (name, fault, number)])
        problems = []
        left = sorted(os.listdir(out))
        with open(os.path.join(out, "clip.d2v"), "rb") as f:
            now = f.read()
        if now not in (old, complete):
            problems.append(".d2v neither old nor complete")
        if not os.path.islink(os.path.join(out, "clip.d2v")):
            problems.append("the link to the .d2v was replaced by a file")
        temporary = [f for f in left if TEMPORARY.search(f)]
        if temporary and fault != "signal=KILL" and name not in ("unlink", "unlinkat"):
            problems.append("temporary file left: " + temporary[0])
        if status == 0 and now != complete:
            problems.append("exit 0 but the .d2v is not complete")
        if status != 0 and fault != "signal=KILL" and not err.strip():
            problems.append("failed (exit %d) without a message" % status)
        shutil.rmtree(out, ignore_errors=True)
        return status, ["%s at %s #%d (%s): %s" % (fault, name, number, line, problem)
                        for problem in problems]

    results = parallel(one, runs)
    refused = sum(status != 0 for status, _ in results)
    failures = [failure for _, problems in results for failure in problems]
    # An output that leads to a file of the user's is refused, and the file stays.
    mine = os.path.join(root, "out-link")
    os.makedirs(mine)
    with open(os.path.join(mine, "notes.txt"), "wb") as f:
        f.write(b"my notes\n")
    os.symlink("notes.txt", os.path.join(mine, "clip.d2v"))
    result = subprocess.run([index, "-o", os.path.join(mine, "clip.d2v")] + inputs, cwd=root,
                            capture_output=True, timeout=60)
    with open(os.path.join(mine, "notes.txt"), "rb") as f:
        kept = f.read()
    if result.returncode != 1 or kept != b"my notes\n" or not result.stderr.strip():
        failures.append("-o over a link to a user's file: exit %d, the file now %r"
                        % (result.returncode, kept[:40]))
    shutil.rmtree(mine, ignore_errors=True)
    print("indexer fault injection: %d file-system calls, %d runs (%d ended without success), "
          "%d problems" % (len(points), len(runs), refused, len(failures)))
    for failure in failures[:40]:
        print("  " + failure)
    return 1 if failures or not points else 0


def check(build, scratch):
    bin_folder = os.path.join(scratch, "bin")
    os.makedirs(bin_folder)
    shutil.copy2(os.path.join(build, "tavelkin"), bin_folder)
    shutil.copy2(os.path.join(build, "tests", "libfakedgdecode.so"),
                 os.path.join(bin_folder, "libdgdecode.so"))

    # What clean runs leave: the lists of the first k clips, the scripts, config.ini.
    root = fresh(scratch, bin_folder, "work")
    before = snapshot(root)
    lists = [before["vd/VirtualDub.jobs"]]
    for k in range(1, len(CLIPS) + 1):
        root = fresh(scratch, bin_folder, "work")
        status, err, _ = run(bin_folder, root, CLIPS[:k])
        if status != 0:
            print("clean run failed: " + err)
            return 1
        lists.append(snapshot(root)["vd/VirtualDub.jobs"])
    complete = snapshot(root)

    # The file-system calls after start-up (from the first look at config.ini), as
    # (call, its number among the calls of its name) for strace's when=. strace counts the
    # calls of each thread apart, so a point names the Nth call of a name in any thread:
    # the batch's script thread may see a fault at the same time as the main one.
    root = fresh(scratch, bin_folder, "work")
    trace = os.path.join(scratch, "trace")
    run(bin_folder, root, CLIPS, ["-e", "trace=" + CALLS, "-o", trace])
    points = trace_points(trace, "config.ini")

    runs = [(point, fault) for index, point in enumerate(points)
            for fault in ("signal=KILL", "error=" + ERRORS[index % len(ERRORS)])]

    def one(number_, item):
        (name, number, line), fault = item
        root = fresh(scratch, bin_folder, "work-%d" % number_)
        status, err, out = run(bin_folder, root, CLIPS,
                               ["-o", "/dev/null", "-e", "trace=" + name,
                                "-e", "inject=%s:%s:when=%d" % (name, fault, number)])
        problems = judge(root, before, complete, lists, status, err, out, fault, name)
        # A kill that left temporary files: a batch beside them must still succeed (tried
        # on the first few such runs, below); the folder is kept for that.
        recoverable = (fault == "signal=KILL" and not problems and
                       any(TEMPORARY.search(f) for f in snapshot(root)))
        if not recoverable:
            shutil.rmtree(root, ignore_errors=True)
        return status, problems, root if recoverable else None

    results = parallel(one, runs)
    recover = [root for _, _, root in results if root][:5]

    def again(_, root):
        status, err, _ = run(bin_folder, root, CLIPS)
        return [] if status == 0 else ["a batch beside the temporary files failed: " + err]

    recovered = dict(zip(recover, parallel(again, recover)))
    failures = []
    # A standard output on a full device: the jobs are all written, and the run fails
    # with one message saying so.
    if os.path.exists("/dev/full"):
        root = fresh(scratch, bin_folder, "work-full")
        status, err, _ = run(bin_folder, root, CLIPS, stdout="/dev/full")
        after = {k: v for k, v in snapshot(root).items() if not TEMPORARY.search(k)}
        if status != 1 or err.count("cannot write the standard output") != 1:
            failures.append("standard output on a full device: exit %d, stderr %r" % (status, err))
        if after != complete:
            failures.append("standard output on a full device: the batch is not complete")
        shutil.rmtree(root, ignore_errors=True)
    # A clip's script name that leads to a file of the user's: refused, and the file stays.
    root = fresh(scratch, bin_folder, "work-link")
    with open(os.path.join(root, "notes.txt"), "wb") as f:
        f.write(b"my notes\n")
    os.symlink("../notes.txt", os.path.join(root, "clips/c2.avs"))
    status, err, _ = run(bin_folder, root, CLIPS)
    with open(os.path.join(root, "notes.txt"), "rb") as f:
        kept = f.read()
    if status != 1 or kept != b"my notes\n" or "clips/c2.avs" not in err:
        failures.append("a script named by a link to a user's file: exit %d, the file now %r"
                        % (status, kept[:40]))
    shutil.rmtree(root, ignore_errors=True)
    for ((name, number, line), fault), (status, problems, root) in zip(runs, results):
        for problem in problems + recovered.get(root, []):
            failures.append("%s at %s #%d (%s): %s" % (fault, name, number, line, problem))
    refused = sum(status != 0 for status, _, _ in results)

    print("fault injection: %d file-system calls after start-up, %d runs (%d ended without "
          "success), %d problems" % (len(points), len(runs), refused, len(failures)))
    for failure in failures[:40]:
        print("  " + failure)
    return 1 if failures or not points else 0


def judge(root, before, complete, lists, status, err, out, fault, call):
    after = snapshot(root)
    problems = []
    for name, content in after.items():
        if TEMPORARY.search(name):
            if fault != "signal=KILL" and call not in ("unlink", "unlinkat"):
                problems.append("temporary file left: " + name)
            continue
        if name == "vd/VirtualDub.jobs":
            if content not in lists:
                problems.append("job list neither old nor complete")
        elif content != before.get(name) and content != complete.get(name):
            problems.append("%s neither old nor complete" % name)
    for name in before:
        if name not in after:
            problems.append("%s is gone" % name)
    if not os.path.islink(os.path.join(root, "clips/c1.avs")):
        problems.append("the link clips/c1.avs was replaced by a file")
    listed = lists.index(after["vd/VirtualDub.jobs"]) if after.get(
        "vd/VirtualDub.jobs") in lists else 0
    for clip in CLIPS[:listed]:
        script = clip[:-4] + ".avs"
        if after.get(script) != complete[script]:
            problems.append("jobs for %s without its script" % clip)
    # A clip's line promises its script and its jobs on the disk.
    for line in out.splitlines():
        printed = [c for c in CLIPS if line.startswith(os.path.join(root, c) + ": ")]
        if not printed:
            problems.append("unexpected line on stdout: " + line)
        elif CLIPS.index(printed[0]) >= listed:
            problems.append("line printed for %s without its jobs in the list" % printed[0])
    if status == 0:
        stripped = {k: v for k, v in after.items() if not TEMPORARY.search(k)}
        if stripped != complete:
            problems.append("exit 0 but the batch is not complete")
    elif fault != "signal=KILL" and not err.strip():
        problems.append("failed (exit %d) without a message" % status)
    return problems


if __name__ == "__main__":
    sys.exit(main())
