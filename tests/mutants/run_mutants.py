#!/usr/bin/env python3
"""Runs the table of code mutants (tests/mutants/*.mutant): each is a change
to the module's sources, the twin of a seeded fault of the hand-off's model
(src/input/reader_thread.pml), that some C++ test of the project must make
fail. The mutants are applied one at a time to a copy of the tree, never to
the tree itself: the copy is built once, its tests are run once as they
stand (they must pass), then for each mutant the changed source is
rebuilt and the tests are run again. A mutant that no test kills survives,
and the run fails, naming it.

A .mutant file holds comment lines (#), the model's name for the fault
(model: NAME), where no test of the suite kills it yet, what a test that
kills it would do (survives: TEXT: a known finding, which the run reports
and lets pass; the mark goes once a test kills the mutant every time, and
the run tells when one kills a marked mutant, which may be by chance, a
race that a loaded machine happened to lose), and one or more changes: a file (file: PATH, relative to the
tree), then the text to find, exactly once, and what replaces it:

    <<<
    text as it stands
    ===
    text of the mutant
    >>>

    run_mutants.py SOURCE_DIR [--work DIR] [--only NAME ...] [--jobs N]
                   [--test-timeout SECONDS] [--tests REGEX] [--strict]

--strict fails on every survivor, known or not. A test that the time-out
ends counts as failed: a mutant that makes a test hang is killed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The tests that the mutants face: the Linux suite of the regular build, but
# the model's checks, which build nothing of the code, and the long ones.
EXCLUDED_TESTS = "^handoff_model"
EXCLUDED_LABEL = "exhaustive"


class TableError(Exception):
    pass


def parse_mutant(path):
    name = os.path.basename(path)[: -len(".mutant")]
    model, survives, changes, file_name = None, None, [], None
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#") or not line.strip():
            i += 1
        elif line.startswith("model:"):
            model = line.split(":", 1)[1].strip()
            i += 1
        elif line.startswith("survives:"):
            survives = line.split(":", 1)[1].strip()
            while i + 1 < len(lines) and lines[i + 1].startswith("  "):
                i += 1
                survives += " " + lines[i].strip()
            i += 1
        elif line.startswith("file:"):
            file_name = line.split(":", 1)[1].strip()
            i += 1
        elif line == "<<<":
            if file_name is None:
                raise TableError(f"{path}: a change before any file:")
            try:
                middle = lines.index("===", i + 1)
                end = lines.index(">>>", middle + 1)
            except ValueError:
                raise TableError(f"{path}: a change without === and >>>")
            before = "\n".join(lines[i + 1 : middle])
            after = "\n".join(lines[middle + 1 : end])
            changes.append((file_name, before, after))
            i = end + 1
        else:
            raise TableError(f"{path}: cannot read line {i + 1}: {line!r}")
    if model is None or not changes:
        raise TableError(f"{path}: needs model: and at least one change")
    return {"name": name, "model": model, "survives": survives, "changes": changes}


def copy_tree(source, tree):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                            capture_output=True).stdout.decode().split("\0")
    for relative in filter(None, listed):
        origin = os.path.join(source, relative)
        if not os.path.isfile(origin):
            continue  # removed in the work tree
        target = os.path.join(tree, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target)


def run(command, log, **options):
    with open(log, "w") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **options).returncode


def failed_tests(log):
    text = open(log, errors="replace").read()
    at = text.find("The following tests FAILED:")
    if at < 0:
        return []
    names = []
    for line in text[at:].splitlines()[1:]:
        found = re.match(r"\s*\d+ - (.*?) \((\w[^)]*)\)\s*$", line)
        if not found:
            break
        names.append(f"{found.group(1)} ({found.group(2)})")
    return names


def main():
    parser = argparse.ArgumentParser(description="The table of code mutants")
    parser.add_argument("source")
    parser.add_argument("--work")
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--test-timeout", type=int, default=60)
    parser.add_argument("--tests", help="a ctest -R regex, to face the mutants with fewer tests")
    parser.add_argument("--strict", action="store_true", help="fail on known survivors too")
    arguments = parser.parse_args()

    mutants = [parse_mutant(os.path.join(HERE, f)) for f in sorted(os.listdir(HERE)) if f.endswith(".mutant")]
    if arguments.only:
        mutants = [m for m in mutants if m["name"] in arguments.only]
    if not mutants:
        raise TableError("no mutant to run")

    work = arguments.work or tempfile.mkdtemp(prefix="vantrel-mutants-")
    tree = os.path.join(work, "tree")
    build = os.path.join(tree, "build")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    copy_tree(os.path.abspath(arguments.source), tree)

    # Each change must find its text once in the copy as it stands.
    for mutant in mutants:
        for file_name, before, _ in mutant["changes"]:
            text = open(os.path.join(tree, file_name), encoding="utf-8").read()
            if text.count(before) != 1:
                raise TableError(f"{mutant['name']}: {file_name} holds the text to change "
                                 f"{text.count(before)} times, not once: the table is stale")

    ctest = ["ctest", "--test-dir", build, "-j", str(arguments.jobs), "--timeout", str(arguments.test_timeout),
             "-E", EXCLUDED_TESTS, "-LE", EXCLUDED_LABEL, "--output-on-failure"]
    if arguments.tests:
        ctest += ["-R", arguments.tests]
    build_command = ["cmake", "--build", build, "-j", str(arguments.jobs)]

    print(f"mutants: building a copy of the tree in {tree}", flush=True)
    started = time.monotonic()
    if run(["cmake", "-S", tree, "-B", build, "-DVANTREL_WERROR=OFF"], os.path.join(work, "configure.log")) or \
            run(build_command, os.path.join(work, "build.log")):
        raise TableError(f"the copy does not build: {work}/configure.log, build.log")
    baseline = os.path.join(work, "baseline.log")
    if run(ctest, baseline):
        raise TableError(f"the tests fail with no mutant: {baseline}: {', '.join(failed_tests(baseline))}")
    print(f"mutants: the copy built and its tests passed in {time.monotonic() - started:.0f} s", flush=True)

    results = []
    for mutant in mutants:
        started = time.monotonic()
        originals = {}
        for file_name, before, after in mutant["changes"]:
            path = os.path.join(tree, file_name)
            originals.setdefault(path, open(path, encoding="utf-8").read())
            text = open(path, encoding="utf-8").read()
            open(path, "w", encoding="utf-8").write(text.replace(before, after, 1))
        log = os.path.join(work, mutant["name"] + ".log")
        try:
            if run(build_command, log):
                raise TableError(f"{mutant['name']}: the mutant does not build: {log}")
            killed = run(ctest, log) != 0
        finally:
            for path, text in originals.items():
                open(path, "w", encoding="utf-8").write(text)
        seconds = time.monotonic() - started
        by = failed_tests(log) if killed else []
        results.append((mutant, killed, by, seconds))
        if killed:
            told = "killed by " + "; ".join(by)
        else:
            told = "SURVIVED: no test failed"
        if mutant["survives"]:
            told += " (known to survive: " + mutant["survives"] + ")"
        print(f"mutant {mutant['name']} ({mutant['model']}): {told} [{seconds:.0f} s]", flush=True)
    run(build_command, os.path.join(work, "build.log"))

    survivors = [m["name"] for m, killed, _, _ in results if not killed]
    unknown = [m["name"] for m, killed, _, _ in results if not killed and (arguments.strict or not m["survives"])]
    stale = [m["name"] for m, killed, _, _ in results if killed and m["survives"]]
    print(f"mutants: {len(results) - len(survivors)} killed, {len(survivors)} survived"
          + (f": {', '.join(survivors)}" if survivors else ""))
    if unknown:
        print(f"mutants: FAIL: no test kills {', '.join(unknown)}")
    if stale:
        print(f"mutants: {', '.join(stale)} marked as surviving, but killed this time: if a test kills it "
              "every time, remove the mark")
    return 1 if unknown else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TableError as error:
        print(f"mutants: {error}", file=sys.stderr)
        sys.exit(2)
