#!/usr/bin/env python3
"""Mutation report of the module's own code (plugin/, companion/, platform/).

Every step runs in a scratch copy of the tree, build/mutate/tree, never in the
working tree: its sources are synchronised from the working tree, and it keeps
one configured tree (build/mutate/tree/build/win32-check) with its own Wine prefix,
and a win32-coverage tree for the map of which tests reach which lines.

  1. the map: each test of the coverage tree run alone with its counts written
     under a folder of its own (GCOV_PREFIX), read back with the mingw gcov;
     kept in build/mutate/map.json until the sources or the tests change;
  2. the baseline: the plain suite run once; a test that fails unmutated, and
     the tests that cannot run here (the release sessions and the tests that mix
     widths, which need the other width's tree and prefix), are not used;
  3. each mutant written into the scratch tree's file, the tree rebuilt (ninja
     rebuilds the module, and the test programs that link the changed object),
     and the tests that reach the mutant's line run one at a time, quickest
     first, until one fails. A mutant that does not build is dropped; one whose
     images are byte for byte those of the unmutated build is counted as "same
     code" (the build is reproducible), without running a test.

The results are kept per file and source in build/mutate/results-<preset>.json, so a run
that was stopped goes on where it stood.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from mutants import mutants  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
WORK = ROOT / "build" / "mutate"
TREE = WORK / "tree"
# The preset that mutants are built and tested in: the checking build by
# default, whose traps end a test at an index past an array or a misaligned
# read that the plain build's code would survive unseen under Wine.
PRESET = "win32-check"
COVERAGE = TREE / "build" / "win32-coverage"
MODULE_DIRS = ("plugin", "companion", "platform")
# What cannot run here: the release sessions (minutes each, and they test the
# archive rather than the module's decisions) and the tests that mix widths
# (the other width's tree and prefix).
# A run ends after the mutants under way when this file exists (touch it).
STOP = WORK / "stop"
MAP_FORMAT = "2"  # changed when the map's layout changes
UNUSED = re.compile(r"^(Release\.)")
COVERAGE_LEFT_OUT = re.compile(r"^(ModuleImage\.|ModuleFile\.StaysSmall$|StackCookie\.IsRandomizedWhenTheModuleLoads$)")


def say(text):
    print(text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def quiet(command, cwd=None, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def module_sources():
    files = []
    for directory in MODULE_DIRS:
        files += sorted(str(p.relative_to(ROOT)) for p in (ROOT / directory).iterdir()
                        if p.suffix in (".cpp", ".h"))
    return files


def digest_of(paths):
    h = hashlib.sha256()
    for p in sorted(paths):
        h.update(p.encode())
        h.update((ROOT / p).read_bytes())
    return h.hexdigest()


def sync_tree(tree=TREE):
    """The scratch tree as the working tree's files are (tracked and new, not ignored)."""
    tree.mkdir(parents=True, exist_ok=True)
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            check=True, stdout=subprocess.PIPE).stdout
    files = [f for f in listed.decode().split("\0") if f and (ROOT / f).exists()]
    # A file is copied only when its bytes differ, so that ninja rebuilds only what changed.
    for f in files:
        source, copy = ROOT / f, tree / f
        data = source.read_bytes()
        if not copy.exists() or copy.read_bytes() != data:
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, copy)
    wanted = set(files)
    for folder, subfolders, names in os.walk(tree):
        if Path(folder) == tree and "build" in subfolders:
            subfolders.remove("build")
        for name in names:
            path = Path(folder) / name
            if str(path.relative_to(tree)) not in wanted:
                path.unlink()


def build(binary, preset, target=None):
    """Builds the tree whose build folder is binary: (status, output)."""
    source = binary.parents[1]
    if not (binary / "build.ninja").exists():
        run(["cmake", "--preset", preset], cwd=source, stdout=subprocess.DEVNULL)
    return quiet(["cmake", "--build", str(binary)] + (["--target", target] if target else []), cwd=source)


def build_plain(tree):
    """A checking tree runs the plain tree's programs (all but the module's own,
    the desktop keeper among them): the plain tree, never mutated, is built first."""
    if PRESET == "win32":
        return 0, ""
    return build(tree / "build" / "win32", "win32")


def start_prefix(tree=TREE, binary=None):
    """Each build tree runs in its own prefix (binary/wineprefix): the tree that
    mutants are tested in, unless another one (the coverage tree) is named."""
    binary = binary or tree / "build" / PRESET
    run(["scripts/wine-prefix.sh", "start", "win32", str(binary)], cwd=tree, stdout=subprocess.DEVNULL)


def stop_prefix(tree=TREE, binary=None):
    binary = binary or tree / "build" / PRESET
    quiet(["scripts/wine-prefix.sh", "stop", "win32", str(binary)], cwd=tree)


class Test:
    def __init__(self, record):
        self.name = record["name"]
        self.command = record["command"]
        properties = {p["name"]: p["value"] for p in record.get("properties", [])}
        self.timeout = float(properties.get("TIMEOUT", 60))
        self.environment = dict(e.split("=", 1) for e in properties.get("ENVIRONMENT", []))
        self.machine_wide = "machine_wide" in properties.get("RESOURCE_LOCK", [])
        self.directory = properties.get("WORKING_DIRECTORY", str(TREE))
        self.pass_pattern = properties.get("PASS_REGULAR_EXPRESSION")
        self.mixed = "OSVARDI_PEER_BIN" in self.environment

    def run(self, timeout=None, extra_environment=None):
        """(passed, seconds, output)."""
        env = dict(os.environ, **self.environment, **(extra_environment or {}))
        started = time.monotonic()
        process = subprocess.Popen(self.command, cwd=self.directory, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=timeout or self.timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            timed_out = True
        seconds = time.monotonic() - started
        text = output.decode(errors="replace")
        if timed_out:
            return False, seconds, text + "\n(timed out)"
        if self.pass_pattern:
            return any(re.search(p, text, re.DOTALL) for p in self.pass_pattern), seconds, text
        return process.returncode == 0, seconds, text


def list_tests(tree):
    listed = subprocess.run(["ctest", "--test-dir", str(tree), "--show-only=json-v1"], cwd=tree, check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return [Test(t) for t in json.loads(listed)["tests"] if "command" in t]


def run_all(tests, jobs, work):
    """{name: work(test)} for every test: the machine-wide ones one after another
    on one thread, the others beside them on the rest."""
    chain = [t for t in tests if t.machine_wide]
    rest = [t for t in tests if not t.machine_wide]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs - 1)) as pool:
        others = pool.map(work, rest)
        results = {t.name: work(t) for t in chain}
        results.update(zip([t.name for t in rest], others))
    return results


def gcov_lines(count_root, triplet):
    """{source: set(lines run)} and {source: set(lines with code)} from the .gcda files under count_root."""
    reached, executable = {}, {}
    for gcda in glob.glob(f"{count_root}/**/*.gcda", recursive=True):
        # The notes file lies where the object was compiled: the path under the prefix.
        original = gcda[len(str(count_root)):]
        gcno = original[:-len(".gcda")] + ".gcno"
        if not os.path.exists(gcno):
            continue
        shutil.copyfile(gcno, gcda[:-len(".gcda")] + ".gcno")
        result = subprocess.run([f"{triplet}-gcov-posix", "--json-format", "--stdout", gcda],
                                cwd=os.path.dirname(gcda), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in result.stdout.decode(errors="replace").splitlines():
            if not line.startswith("{"):
                continue
            data = json.loads(line)
            for entry in data.get("files", []):
                source = entry["file"]
                source = os.path.relpath(source, TREE) if os.path.isabs(source) else os.path.normpath(
                    os.path.join(data.get("current_working_directory", ""), source))
                if os.path.isabs(source):
                    source = os.path.relpath(source, TREE)
                if not source.startswith(MODULE_DIRS):
                    continue
                lines = reached.setdefault(source, set())
                lines.update(l["line_number"] for l in entry["lines"] if l["count"] > 0)
                executable.setdefault(source, set()).update(l["line_number"] for l in entry["lines"])
    return reached, executable


def make_map(jobs):
    say("== map: the coverage tree, each test alone")
    status, output = build(COVERAGE, "win32-coverage")
    if status != 0:
        sys.exit("mutate: the coverage tree did not build:\n" + output[-3000:])
    start_prefix(TREE, COVERAGE)
    tests = [t for t in list_tests(COVERAGE) if not UNUSED.match(t.name) and not COVERAGE_LEFT_OUT.match(t.name)
             and not t.mixed]
    counts = WORK / "counts"
    shutil.rmtree(counts, ignore_errors=True)
    for stale in COVERAGE.rglob("*.gcda"):
        stale.unlink()
    names = {t.name: i for i, t in enumerate(tests)}
    done = [0]

    def work(test):
        folder = counts / str(names[test.name])
        passed, seconds, _ = test.run(extra_environment={"GCOV_PREFIX": "Z:" + str(folder)})
        done[0] += 1
        if done[0] % 25 == 0:
            say(f"   {done[0]}/{len(tests)} tests")
        return passed, seconds

    outcome = run_all(tests, jobs, work)
    stop_prefix(TREE, COVERAGE)
    reach, code = {}, {}
    for test in tests:
        reached, executable = gcov_lines(counts / str(names[test.name]), "i686-w64-mingw32")
        for source, lines in reached.items():
            for line in lines:
                reach.setdefault(source, {}).setdefault(str(line), []).append(test.name)
        for source, lines in executable.items():
            code.setdefault(source, set()).update(lines)
    return {"reach": reach, "code": {s: sorted(l) for s, l in code.items()},
            "coverage_seconds": {n: o[1] for n, o in outcome.items()}}


# Code that the compiler's code calls where it chooses (the C functions, the
# stack check and its default cookies) and data that only the loader reads
# (the load configuration): the coverage build's compiler calls or lays them
# out otherwise, and the image checks run no code, so the map cannot say which
# tests reach them; every test counts, the image checks among them.
SEEN_IN_THE_WHOLE_IMAGE = {"platform/c_functions.cpp", "platform/stack_cookie.cpp", "platform/load_config.cpp"}


def reaching_tests(mapped, source, line, text):
    """The tests that run a line. A line without code of its own counts as
    the first line of its statement when it continues one (a call written over
    several lines); otherwise (a declaration, a type, a constant) as reached by
    every test that runs any of the file's code."""
    code = set(mapped.get("code", {}).get(source, []))
    reach = mapped["reach"].get(source, {})
    if line in code:
        return reach.get(str(line), [])
    lines = text.splitlines()
    for earlier in range(line - 1, max(0, line - 6), -1):
        if lines[earlier - 1].rstrip().endswith((";", "{", "}")):
            break
        if earlier in code:
            return reach.get(str(earlier), [])
    if reach:
        return sorted({name for names in reach.values() for name in names})
    # A header of declarations alone (members' initial values, constants): every
    # test that runs any of the module's code.
    return every_mapped_test(mapped)


def every_mapped_test(mapped):
    return sorted({name for lines in mapped["reach"].values() for names in lines.values() for name in names})


def baseline(jobs):
    say(f"== baseline: the {PRESET} tree, unmutated")
    binary = TREE / "build" / PRESET
    status, output = build(binary, PRESET)
    if status != 0:
        sys.exit("mutate: the scratch tree did not build:\n" + output[-3000:])
    tests = [t for t in list_tests(binary) if not UNUSED.match(t.name) and not t.mixed]
    outcome = run_all(tests, jobs, lambda t: t.run()[:2])
    failing = sorted(n for n, (passed, _) in outcome.items() if not passed)
    if failing:
        say("   failing unmutated, not used: " + ", ".join(failing))
    return {"seconds": {n: s for n, (p, s) in outcome.items() if p}}


def code_of(image):
    """An image's bytes without what names its build: the header's time stamp
    and checksum, and each debug record's time stamp and data (the PDB's
    identity, which hashes every source file, so a change of a comment's column
    changes it)."""
    data = bytearray(image)
    if data[:2] != b"MZ":
        return bytes(data)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    header = pe + 4
    sections = int.from_bytes(data[header + 2:header + 4], "little")
    optional = header + 20
    optional_size = int.from_bytes(data[header + 16:header + 18], "little")
    data[header + 4:header + 8] = bytes(4)  # TimeDateStamp
    data[optional + 64:optional + 68] = bytes(4)  # CheckSum
    directories = optional + (96 if data[optional:optional + 2] == b"\x0b\x01" else 112)
    debug_rva = int.from_bytes(data[directories + 6 * 8:directories + 6 * 8 + 4], "little")
    debug_size = int.from_bytes(data[directories + 6 * 8 + 4:directories + 6 * 8 + 8], "little")
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            s = table + 40 * i
            virtual = int.from_bytes(data[s + 12:s + 16], "little")
            size = int.from_bytes(data[s + 16:s + 20], "little")
            raw = int.from_bytes(data[s + 20:s + 24], "little")
            if virtual <= rva < virtual + size:
                return raw + rva - virtual
        return None

    at = offset_of(debug_rva) if debug_rva else None
    for entry in range(debug_size // 28 if at is not None else 0):
        e = at + 28 * entry
        data[e + 4:e + 8] = bytes(4)
        size = int.from_bytes(data[e + 16:e + 20], "little")
        raw = int.from_bytes(data[e + 24:e + 28], "little")
        data[raw:raw + size] = bytes(size)
    return bytes(data)


def images_digest(binary):
    h = hashlib.sha256()
    for path in sorted((binary / "bin").glob("*")):
        if path.suffix.lower() in (".dll", ".exe"):
            h.update(path.name.encode())
            h.update(code_of(path.read_bytes()))
    return h.hexdigest()


def load(path, default):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return default


def main():
    global PRESET
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--file", action="append", help="only this source (repeatable), e.g. companion/launch.cpp")
    parser.add_argument("--max", type=int, help="run at most this many mutants (of those not yet done)")
    parser.add_argument("--line", type=int, action="append", help="only mutants on this line (with one --file)")
    parser.add_argument("--jobs", type=int, default=6, help="tests at once in the map and baseline runs")
    parser.add_argument("--trees", type=int, default=3, help="scratch trees, each with its own prefix, building and "
                        "testing one mutant at a time")
    parser.add_argument("--tests", type=int, default=3, help="tests at once for one mutant")
    parser.add_argument("--preset", default=PRESET, choices=("win32", "win32-check"),
                        help="the build that mutants are tested in (default %(default)s)")
    parser.add_argument("--fresh", action="store_true", help="forget the earlier results of the chosen files")
    parser.add_argument("--survivors", action="store_true",
                        help="try the survivors of the earlier results again (after tests were added)")
    parser.add_argument("--report", action="store_true", help="only print the report of the results so far")
    args = parser.parse_args()
    PRESET = args.preset

    sources = module_sources()
    chosen = args.file or sources
    for f in chosen:
        if f not in sources:
            sys.exit(f"mutate: {f} is not one of the module's sources: " + " ".join(sources))

    results_path = WORK / f"results-{PRESET}.json"
    results = load(results_path, {})
    if args.fresh:
        for source in chosen:
            results.pop(source, None)
    if args.report:
        print_report(results, chosen)
        return

    WORK.mkdir(parents=True, exist_ok=True)
    STOP.unlink(missing_ok=True)
    sync_tree()
    tests_digest = digest_of(sources + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "tests").rglob("*")
                                                  if p.is_file()) + sorted(
        str(p.relative_to(ROOT)) for p in (ROOT / "samples").rglob("*") if p.is_file())) + MAP_FORMAT
    status, output = build_plain(TREE)
    if status == 0:
        status, output = build(TREE / "build" / PRESET, PRESET)
    if status != 0:
        sys.exit("mutate: the scratch tree did not build:\n" + output[-3000:])
    start_prefix()
    try:
        mapped = load(WORK / "map.json", {})
        if mapped.get("digest") != tests_digest:
            mapped = make_map(args.jobs)
            mapped["digest"] = tests_digest
            (WORK / "map.json").write_text(json.dumps(mapped))
        base = load(WORK / "baseline.json", {})
        if base.get("digest") != tests_digest or base.get("preset") != PRESET:
            base = baseline(args.jobs)
            base["digest"] = tests_digest
            base["preset"] = PRESET
            (WORK / "baseline.json").write_text(json.dumps(base))
        usable = base["seconds"]
        tasks = []
        for source in chosen:
            text = (ROOT / source).read_text(encoding="utf-8")
            digest = hashlib.sha256(text.encode()).hexdigest()
            entry = results.get(source)
            if not entry or entry.get("digest") != digest:
                results[source] = {"digest": digest, "mutants": {}}
            found = mutants(text)
            done = results[source]["mutants"]
            say(f"== {source}: {len(found)} mutants, {len(done)} done before")
            if args.survivors:
                again = {k for k, r in done.items() if r["outcome"] == "survived"}
                for k in again:
                    del done[k]
                say(f"   {len(again)} survivors tried again")
            # The survivors tried again are no longer done; so is whatever an
            # earlier run did not reach, which this one does too.
            tasks += [(source, str(i), m, text) for i, m in enumerate(found)
                      if str(i) not in done and (not args.line or m.line in args.line)]
        if args.max is not None:
            tasks = tasks[:args.max]
        run_mutants(tasks, mapped, usable, results, results_path, args.trees, args.tests)
    finally:
        # The scratch trees as the working tree has them again.
        for tree in scratch_trees(args.trees):
            if tree.exists():
                sync_tree(tree)
                build(tree / "build" / PRESET, PRESET)
                stop_prefix(tree)
    print_report(results, chosen)


def scratch_trees(count):
    return [TREE] + [WORK / f"tree-{k}" for k in range(1, count)]


class Scratch:
    """One scratch tree that builds and tests one mutant at a time."""

    def __init__(self, tree):
        self.tree = tree
        self.binary = tree / "build" / PRESET
        if tree != TREE:
            sync_tree(tree)
            status, output = build_plain(tree)
            if status == 0:
                status, output = build(self.binary, PRESET)
            if status != 0:
                sys.exit(f"mutate: {tree} did not build:\n" + output[-3000:])
            start_prefix(tree)
        self.tests = {t.name: t for t in list_tests(self.binary)}
        self.images = images_digest(self.binary)

    def try_mutant(self, source, m, text, reaching, usable, parallel):
        record = {"line": m.line, "rule": m.rule, "change": m.change, "reached_by": len(reaching)}
        target = self.tree / source
        target.write_text(m.apply(text), encoding="utf-8")
        try:
            status, output = build(self.binary, PRESET)
        finally:
            target.write_text(text, encoding="utf-8")  # built again with the next mutant
        if status != 0:
            record["outcome"] = "not compiled"
            errors = [l for l in output.splitlines() if "error" in l]
            record["error"] = (errors or output.splitlines()[-1:] or [""])[0][-300:]
            return record
        if images_digest(self.binary) == self.images:
            record["outcome"] = "same code"
            return record
        if not reaching:
            record["outcome"] = "survived"
            record["note"] = "no test reaches this line"
            return record
        killer, runs, hung = self.run_tests(reaching, usable, parallel)
        record["tests_run"] = runs
        if killer is None:
            record["outcome"] = "survived"
        else:
            record["outcome"] = "killed"
            record["killed_by"] = killer
            if hung:
                record["note"] = "timed out"
                stop_prefix(self.tree)  # whatever the hung test left running
                start_prefix(self.tree)
        return record

    def run_tests(self, names, usable, parallel):
        """Quickest first, the machine-wide ones one at a time; no test starts
        once one has failed. (first failing test or None, tests run, hung)."""
        stop = threading.Event()
        state = {"killer": None, "runs": 0, "hung": False}
        lock = threading.Lock()

        def attempt(name):
            if stop.is_set():
                return
            test = self.tests[name]
            ceiling = min(test.timeout, max(20.0, 4 * usable[name] + 10))
            passed, _, output = test.run(timeout=ceiling)
            hung = "(timed out)" in output
            if not passed and not hung and not stop.is_set():
                # A kill is a test that fails again: one that failed once on a
                # loaded machine and then passes says nothing of the mutant.
                passed = test.run(timeout=ceiling)[0]
            with lock:
                state["runs"] += 1
                if not passed and state["killer"] is None:
                    state["killer"] = name
                    state["hung"] = hung
                    stop.set()

        chain = [n for n in names if self.tests[n].machine_wide]
        rest = [n for n in names if not self.tests[n].machine_wide]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, parallel - 1)) as pool:
            pending = [pool.submit(attempt, n) for n in rest]
            for n in chain:
                attempt(n)
            for f in pending:
                f.result()
        return state["killer"], state["runs"], state["hung"]


def run_mutants(tasks, mapped, usable, results, results_path, trees, parallel):
    if not tasks:
        return
    scratches = [Scratch(TREE)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=trees) as pool:
        scratches += list(pool.map(Scratch, scratch_trees(trees)[1:]))
    queue = list(reversed(tasks))
    lock = threading.Lock()

    def worker(scratch):
        while True:
            with lock:
                if not queue or STOP.exists():
                    return
                source, key, m, text = queue.pop()
            reaching = usable if source in SEEN_IN_THE_WHOLE_IMAGE else reaching_tests(mapped, source, m.line, text)
            names = [n for n in reaching if n in usable and n in scratch.tests]
            names.sort(key=lambda n: usable[n])
            started = time.monotonic()
            record = scratch.try_mutant(source, m, text, names, usable, parallel)
            record["seconds"] = round(time.monotonic() - started, 1)
            with lock:
                results[source]["mutants"][key] = record
                results_path.write_text(json.dumps(results, indent=1))
                by = f" by {record['killed_by']}" if "killed_by" in record else ""
                say(f"   {source}:{m.line} [{m.rule}] {m.change}: {record['outcome']}{by} ({record['seconds']} s)")

    threads = [threading.Thread(target=worker, args=(s,)) for s in scratches]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def print_report(results, chosen):
    say("")
    say(f"{'file':34} {'mutants':>7} {'killed':>7} {'survived':>8} {'not compiled':>12} {'same code':>9}")
    total = {"all": 0, "killed": 0, "survived": 0, "not compiled": 0, "same code": 0}
    survivors = []
    for source in chosen:
        entry = results.get(source)
        if not entry:
            continue
        counts = {"killed": 0, "survived": 0, "not compiled": 0, "same code": 0}
        for record in entry["mutants"].values():
            counts[record["outcome"]] += 1
            if record["outcome"] == "survived":
                survivors.append((source, record))
        done = sum(counts.values())
        total["all"] += done
        for k, v in counts.items():
            total[k] += v
        say(f"{source:34} {done:>7} {counts['killed']:>7} {counts['survived']:>8} {counts['not compiled']:>12} "
            f"{counts['same code']:>9}")
    say(f"{'all':34} {total['all']:>7} {total['killed']:>7} {total['survived']:>8} {total['not compiled']:>12} "
        f"{total['same code']:>9}")
    if survivors:
        say("\nSurvivors:")
        for source, record in sorted(survivors, key=lambda s: (s[0], s[1]["line"])):
            note = f" ({record['note']})" if "note" in record else f" ({record['reached_by']} tests ran)"
            say(f"  {source}:{record['line']}: [{record['rule']}] {record['change']}{note}")


if __name__ == "__main__":
    main()
