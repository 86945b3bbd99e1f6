#!/usr/bin/env python3
"""tools/check-includes against a copy of the sources: the tree as it is passes, and one
wrong include of each kind, added alone, fails with a line that names it.

Usage: check_includes_test.py SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])
CHECKER = os.path.join(ROOT, "tools", "check-includes")
FOLDERS = ["engine", "preview", "ui", "app", "indexer", "cmdline", "platform", "textcodec",
           "mpeg", "d2v", "framesource", "runner"]

# (what is wrong, the file changed or made, the lines added, what the report must say)
WRONG = [
    ("the script writer includes the frame source binding",
     "engine/writers/ScriptWriter.cpp", ['#include "engine/binding/FrameSourceLibrary.h"'],
     "engine/writers/ScriptWriter.cpp (engine/writers) includes engine/binding/FrameSourceLibrary.h"),
    ("the job list includes the batch above it",
     "engine/writers/JobList.cpp", ['#include "engine/batch/Batch.h"'],
     "engine/writers/JobList.cpp (engine/writers) includes engine/batch/Batch.h"),
    ("settings include analysis",
     "engine/settings/Config.cpp", ['#include "engine/analysis/Analysis.h"'],
     "engine/settings/Config.cpp (engine/settings) includes engine/analysis/Analysis.h"),
    ("platform includes the engine",
     "platform/Paths.cpp", ['#include "engine/core/Format.h"'],
     "platform/Paths.cpp (platform) includes engine/core/Format.h"),
    ("the engine includes the frame source's internals",
     "engine/analysis/BorderScan.cpp", ['#include "framesource/Clip.h"'],
     "engine/analysis/BorderScan.cpp (engine/analysis) includes framesource/Clip.h"),
    ("the engine reaches the C header outside its binding",
     "engine/analysis/ClipFlags.cpp", ['#include "dgdecode.h"'],
     "engine/analysis/ClipFlags.cpp (engine/analysis) includes framesource/include/dgdecode.h"),
    ("mpeg includes d2v",
     "mpeg/MpegSyntax.cpp", ['#include "d2v/D2vProject.h"'],
     "mpeg/MpegSyntax.cpp (mpeg) includes d2v/D2vProject.h"),
    ("d2v includes the frame source",
     "d2v/FrameMap.cpp", ['#include "framesource/PictureNumbering.h"'],
     "d2v/FrameMap.cpp (d2v) includes framesource/PictureNumbering.h"),
    ("ui includes app",
     "ui/MainDialog.cpp", ['#include "app/Startup.h"'],
     "ui/MainDialog.cpp (ui) includes app/Startup.h"),
    ("the runner goes past the job-list transaction",
     "runner/Runner.cpp", ['#include "engine/writers/JobList.h"', '#include "dgdecode.h"',
                           '#include "engine/batch/Batch.h"'],
     "runner/Runner.cpp (runner) includes engine/batch/Batch.h"),
    ("the runner binds the frame source through the engine",
     "runner/Runner.cpp", ['#include "engine/binding/FrameSourceLibrary.h"'],
     "runner/Runner.cpp (runner) includes engine/binding/FrameSourceLibrary.h"),
    ("a folder the map does not name",
     "engine/extra/Extra.cpp", ['#include "engine/core/Format.h"'],
     "engine/extra/Extra.cpp is in engine/extra, which has no allowed set"),
    ("a drawing header reaches the facade",
     "preview/Annotation.h", ['#include "engine/JobEngine.h"'],
     "preview/Annotation.h reaches engine/JobEngine.h"),
    ("two units include each other",
     "engine/core/Geometry.h", ['#include "engine/core/ClipNames.h"'],
     None),
]
# A circle needs its other half.
CIRCLE_HALF = ("engine/core/ClipNames.h", '#include "engine/core/Geometry.h"')

# What the map allows and a checker might refuse by mistake.
RIGHT = [
    ("the runner on the job-list transaction and the C header", "runner/Runner.cpp",
     ['#include "engine/writers/JobList.h"', '#include "dgdecode.h"',
      '#include "platform/AtomicFile.h"']),
    ("the batch on the binding", "engine/batch/Batch.cpp",
     ['#include "engine/binding/FrameSourceLibrary.h"']),
]


def run(tree):
    done = subprocess.run([sys.executable, CHECKER, tree], capture_output=True, text=True)
    return done.returncode, done.stdout


def add(tree, path, lines):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "a", encoding="utf-8") as f:
        f.write("\n" + "\n".join(lines) + "\n")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        clean = os.path.join(scratch, "clean")
        for folder in FOLDERS:
            if os.path.isdir(os.path.join(ROOT, folder)):
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(clean, folder))
        code, out = run(clean)
        if code != 0:
            failures.append("the tree as it is fails:\n" + out)
        cases = [(name, path, lines, expected, False) for name, path, lines, expected in WRONG]
        cases += [(name, path, lines, None, True) for name, path, lines in RIGHT]
        for number, (name, path, lines, expected, passes) in enumerate(cases):
            tree = os.path.join(scratch, str(number))
            shutil.copytree(clean, tree)
            add(tree, path, lines)
            if expected is None and not passes:
                add(tree, CIRCLE_HALF[0], [CIRCLE_HALF[1]])
                expected = "include circle: "
            code, out = run(tree)
            if passes:
                if code != 0:
                    failures.append("%s: refused\n%s" % (name, out))
            elif code != 1 or expected not in out:
                failures.append("%s: exit %d, no line with %r\n%s" % (name, code, expected, out))
            shutil.rmtree(tree)
    for failure in failures:
        print(failure)
    print("%d cases, %s" % (len(WRONG) + len(RIGHT) + 1,
                           "%d failed" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
