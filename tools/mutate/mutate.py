#!/usr/bin/env python3
"""Mutation report of the module's own code (plugin/, companion/, platform/).

Every step runs in a scratch copy of the tree, build/mutate/tree, never in the
working tree: its sources are synchronised from the working tree, and it keeps
one configured win32 tree (build/mutate/tree/build/win32), its own Wine prefix,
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

The results are kept per file and source in build/mutate/results.json, so a run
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
PLAIN = TREE / "build" / "win32"
COVERAGE = TREE / "build" / "win32-coverage"
MODULE_DIRS = ("plugin", "companion", "platform")
# What cannot run here: the release sessions (minutes each, and they test the
# archive rather than the module's decisions) and the tests that mix widths
# (the other width's tree and prefix).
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


def sync_tree():
    """The scratch tree as the working tree's files are (tracked and new, not ignored)."""
    TREE.mkdir(parents=True, exist_ok=True)
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            check=True, stdout=subprocess.PIPE).stdout
    files = [f for f in listed.decode().split("\0") if f and (ROOT / f).exists()]
    # A file is copied only when its bytes differ, so that ninja rebuilds only what changed.
    for f in files:
        source, copy = ROOT / f, TREE / f
        data = source.read_bytes()
        if not copy.exists() or copy.read_bytes() != data:
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, copy)
    wanted = set(files)
    for folder, subfolders, names in os.walk(TREE):
        if Path(folder) == TREE and "build" in subfolders:
            subfolders.remove("build")
        for name in names:
            path = Path(folder) / name
            if str(path.relative_to(TREE)) not in wanted:
                path.unlink()


def build(tree, preset, target=None):
    if not (tree / "build.ninja").exists():
        run(["cmake", "--preset", preset], cwd=TREE, stdout=subprocess.DEVNULL)
    command = ["cmake", "--build", str(tree)] + (["--target", target] if target else [])
    return quiet(command, cwd=TREE)


def start_prefix():
    run(["scripts/wine-prefix.sh", "start", "win32"], cwd=TREE)
    # Only so that ctest can list the tests that mix widths, which are not run here.
    run(["scripts/wine-prefix.sh", "start", "win64"], cwd=TREE)


def stop_prefix():
    quiet(["scripts/wine-prefix.sh", "stop", "win32"], cwd=TREE)
    quiet(["scripts/wine-prefix.sh", "stop", "win64"], cwd=TREE)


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
            return any(re.search(p, text) for p in self.pass_pattern), seconds, text
        return process.returncode == 0, seconds, text


def list_tests(tree):
    listed = subprocess.run(["ctest", "--test-dir", str(tree), "--show-only=json-v1"], cwd=TREE, check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return [Test(t) for t in json.loads(listed)["tests"] if "command" in t]


def run_all(tests, jobs, work):
    """Runs work(test) for every test, machine-wide ones one at a time."""
    machine_wide = threading.Lock()

    def guarded(test):
        if test.machine_wide:
            with machine_wide:
                return work(test)
        return work(test)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The machine-wide ones first: they are the long chain.
        ordered = sorted(tests, key=lambda t: not t.machine_wide)
        return dict(zip([t.name for t in ordered], pool.map(guarded, ordered)))


def gcov_lines(count_root, triplet):
    """{source: set(lines run)} from the .gcda files under count_root."""
    reached = {}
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
    return reached


def make_map(jobs):
    say("== map: the coverage tree, each test alone")
    status, output = build(COVERAGE, "win32-coverage")
    if status != 0:
        sys.exit("mutate: the coverage tree did not build:\n" + output[-3000:])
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
    reach = {}
    for test in tests:
        for source, lines in gcov_lines(counts / str(names[test.name]), "i686-w64-mingw32").items():
            for line in lines:
                reach.setdefault(source, {}).setdefault(str(line), []).append(test.name)
    return {"reach": reach, "coverage_seconds": {n: o[1] for n, o in outcome.items()}}


def baseline(jobs):
    say("== baseline: the plain tree, unmutated")
    status, output = build(PLAIN, "win32")
    if status != 0:
        sys.exit("mutate: the scratch tree did not build:\n" + output[-3000:])
    tests = [t for t in list_tests(PLAIN) if not UNUSED.match(t.name) and not t.mixed]
    outcome = run_all(tests, jobs, lambda t: t.run()[:2])
    failing = sorted(n for n, (passed, _) in outcome.items() if not passed)
    if failing:
        say("   failing unmutated, not used: " + ", ".join(failing))
    return {"seconds": {n: s for n, (p, s) in outcome.items() if p}, "images": images_digest()}


def images_digest():
    h = hashlib.sha256()
    for path in sorted((PLAIN / "bin").glob("*")):
        if path.suffix.lower() in (".dll", ".exe"):
            h.update(path.name.encode())
            h.update(path.read_bytes())
    return h.hexdigest()


def load(path, default):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return default


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--file", action="append", help="only this source (repeatable), e.g. companion/launch.cpp")
    parser.add_argument("--max", type=int, help="run at most this many mutants (of those not yet done)")
    parser.add_argument("--line", type=int, action="append", help="only mutants on this line (with one --file)")
    parser.add_argument("--jobs", type=int, default=6, help="tests at once in the map and baseline runs")
    parser.add_argument("--fresh", action="store_true", help="forget earlier results")
    parser.add_argument("--report", action="store_true", help="only print the report of the results so far")
    args = parser.parse_args()

    sources = module_sources()
    chosen = args.file or sources
    for f in chosen:
        if f not in sources:
            sys.exit(f"mutate: {f} is not one of the module's sources: " + " ".join(sources))

    results_path = WORK / "results.json"
    results = {} if args.fresh else load(results_path, {})
    if args.report:
        print_report(results, chosen)
        return

    WORK.mkdir(parents=True, exist_ok=True)
    sync_tree()
    tests_digest = digest_of(sources + sorted(str(p.relative_to(ROOT)) for p in (ROOT / "tests").rglob("*")
                                                  if p.is_file()) + sorted(
        str(p.relative_to(ROOT)) for p in (ROOT / "samples").rglob("*") if p.is_file()))
    status, output = build(PLAIN, "win32")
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
        if base.get("digest") != tests_digest:
            base = baseline(args.jobs)
            base["digest"] = tests_digest
            (WORK / "baseline.json").write_text(json.dumps(base))
        tests = {t.name: t for t in list_tests(PLAIN)}
        usable = base["seconds"]
        budget = args.max
        for source in chosen:
            budget = mutate_file(source, mapped["reach"].get(source, {}), tests, usable, base["images"], results,
                                 results_path, budget, args.line)
            if budget is not None and budget <= 0:
                break
    finally:
        # The scratch tree as the working tree has it again.
        sync_tree()
        build(PLAIN, "win32")
        stop_prefix()
    print_report(results, chosen)


def mutate_file(source, reach, tests, usable, images, results, results_path, budget, lines):
    text = (ROOT / source).read_text(encoding="utf-8")
    digest = hashlib.sha256(text.encode()).hexdigest()
    entry = results.get(source)
    if not entry or entry.get("digest") != digest:
        entry = results[source] = {"digest": digest, "mutants": {}}
    found = mutants(text)
    target = TREE / source
    say(f"== {source}: {len(found)} mutants, {len(entry['mutants'])} done before")
    try:
        for index, m in enumerate(found):
            key = str(index)
            if key in entry["mutants"] or (lines and m.line not in lines):
                continue
            if budget is not None:
                if budget <= 0:
                    break
                budget -= 1
            reaching = [n for n in reach.get(str(m.line), []) if n in usable and n in tests]
            reaching.sort(key=lambda n: usable[n])
            record = {"line": m.line, "rule": m.rule, "change": m.change, "reached_by": len(reaching)}
            started = time.monotonic()
            if not reaching:
                record["outcome"] = "survived"
                record["note"] = "no test reaches this line"
            else:
                target.write_text(m.apply(text), encoding="utf-8")
                status, output = build(PLAIN, "win32")
                if status != 0:
                    record["outcome"] = "not compiled"
                elif images_digest() == images:
                    record["outcome"] = "same code"
                else:
                    record["outcome"] = "survived"
                    for runs, name in enumerate(reaching, 1):
                        test = tests[name]
                        ceiling = min(test.timeout, max(20.0, 4 * usable[name] + 10))
                        passed, seconds, output = test.run(timeout=ceiling)
                        if not passed:
                            record["outcome"] = "killed"
                            record["killed_by"] = name
                            record["tests_run"] = runs
                            if "(timed out)" in output:
                                record["note"] = "timed out"
                                stop_prefix()  # whatever the hung test left running
                                start_prefix()
                            break
                    else:
                        record["tests_run"] = len(reaching)
            record["seconds"] = round(time.monotonic() - started, 1)
            entry["mutants"][key] = record
            results_path.write_text(json.dumps(results, indent=1))
            by = f" by {record['killed_by']}" if "killed_by" in record else ""
            say(f"   {source}:{m.line} [{m.rule}] {m.change}: {record['outcome']}{by} ({record['seconds']} s)")
    finally:
        target.write_text(text, encoding="utf-8")
    return budget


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
