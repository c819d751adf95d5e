#!/usr/bin/python3
"""A crash inside the module symbolized from the symbol store, as a symbol
server client does it for a customer's crash dump.

    check_symbols.py LLVM_BIN MODULE.dll STORE_DIR EXPORT SOURCE

MODULE is the customer's copy: of it the client knows only what a dump's
module list records, its file name, TimeDateStamp and SizeOfImage. By that key
it fetches the image from the unpacked store
(<name>/<TimeDateStamp><SizeOfImage>/<name>), which must be the very file the
customer runs; by the image's CodeView record it fetches the PDB
(<pdb>/<GUID><age>/<pdb>), which must carry the same GUID and age
(llvm-pdbutil). Then a crash address inside EXPORT, the image base plus the
offset of the crash in the module, resolves to that function and to a source
file ending in SOURCE (llvm-symbolizer), and the offset alone resolves to
nothing. One line per check; exit 1 naming the first that fails.
"""
import datetime
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def field(text, name):
    match = re.search(r"^\s*%s: (.+)$" % re.escape(name), text, re.MULTILINE)
    if not match:
        sys.exit("FAIL no %s in\n%s" % (name, text))
    return match.group(1).strip()


def symbolize(llvm, image, address):
    return run(os.path.join(llvm, "llvm-symbolizer"), "--obj=" + image, "0x%x" % address).splitlines()


def main():
    llvm, module, store, export, source = sys.argv[1:6]
    readobj = os.path.join(llvm, "llvm-readobj")

    # What a crash dump records of the module.
    headers = run(readobj, "--file-headers", module)
    stamp = int(re.search(r"\((0x[0-9A-Fa-f]+)\)", field(headers, "TimeDateStamp")).group(1), 16)
    size = int(field(headers, "SizeOfImage"))
    name = os.path.basename(module)
    image_key = "%08X%x" % (stamp, size)
    image = os.path.join(store, name, image_key, name)
    if not os.path.isfile(image):
        sys.exit("FAIL the store has no %s/%s/%s" % (name, image_key, name))
    if not filecmp.cmp(image, module, shallow=False):
        sys.exit("FAIL the store's %s/%s/%s is not the module that ships" % (name, image_key, name))
    as_date = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%Y-%m-%d")
    print("ok   the store holds the image %s/%s/%s (TimeDateStamp 0x%08X, a hash that reads as %s; SizeOfImage 0x%x)"
          % (name, image_key, name, stamp, as_date, size))

    # The PDB, by the record of the image fetched.
    record = run(readobj, "--coff-debug-directory", image)
    guid = field(record, "PDBGUID")
    age = int(field(record, "PDBAge"))
    pdb_name = field(record, "PDBFileName")
    if pdb_name != os.path.basename(pdb_name) or "\\" in pdb_name:
        sys.exit("FAIL the record names %s, not a plain file name a symbol store can key" % pdb_name)
    key = re.sub(r"[{}-]", "", guid).upper() + "%X" % age
    pdb = os.path.join(store, pdb_name, key, pdb_name)
    if not os.path.isfile(pdb):
        sys.exit("FAIL the store has no %s/%s/%s" % (pdb_name, key, pdb_name))
    print("ok   the store holds %s/%s/%s" % (pdb_name, key, pdb_name))
    summary = run(os.path.join(llvm, "llvm-pdbutil"), "dump", "--summary", pdb)
    if field(summary, "GUID") != guid or int(field(summary, "Age")) != age:
        sys.exit("FAIL the PDB is %s age %s, the module's record %s age %d"
                 % (field(summary, "GUID"), field(summary, "Age"), guid, age))
    print("ok   PDB and record agree: %s age %d" % (guid, age))

    # A crash one byte into the export: its offset in the module, as a dump
    # gives it (the crash address less the module's load address), and the
    # address to symbolize, the image's own base plus that offset.
    base = int(field(run(readobj, "--file-headers", image), "ImageBase"), 16)
    exports = run(readobj, "--coff-exports", image)
    match = re.search(r"Name: %s\n\s*RVA: (0x[0-9A-Fa-f]+)" % re.escape(export), exports)
    if not match:
        sys.exit("FAIL the module exports no %s" % export)
    offset = int(match.group(1), 16) + 1
    with tempfile.TemporaryDirectory() as debugger:
        # As a debugger does: the image and the PDB fetched from the store, side by side.
        shutil.copy(image, debugger)
        shutil.copy(pdb, debugger)
        fetched = os.path.join(debugger, name)
        lines = symbolize(llvm, fetched, base + offset)
        alone = symbolize(llvm, fetched, offset)
    if len(lines) < 2 or lines[0] != export or not re.match(r".*[/\\]%s:\d+:\d+$" % re.escape(source), lines[1]):
        sys.exit("FAIL 0x%x (base 0x%x + offset 0x%x) resolves to %s, not %s in %s"
                 % (base + offset, base, offset, lines, export, source))
    print("ok   0x%x (base 0x%x + offset 0x%x) is %s at %s" % (base + offset, base, offset, lines[0], lines[1]))
    if len(alone) < 2 or alone[0] == export or not alone[1].startswith("??"):
        sys.exit("FAIL the offset 0x%x alone resolves to %s: the guide says it needs the image base" % (offset, alone))
    print("ok   the offset 0x%x alone resolves to no function (%s)" % (offset, alone[1]))


if __name__ == "__main__":
    main()
