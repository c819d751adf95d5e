#!/usr/bin/python3
"""The module's symbols as a vendor's debugger finds them in the symbol store.

    check_symbols.py LLVM_BIN MODULE.dll STORE_DIR EXPORT SOURCE

Reads the module's CodeView record (llvm-readobj), finds its PDB in the
unpacked store at <name>/<GUID><age>/<name>, checks that the PDB carries the
same GUID and age (llvm-pdbutil), and resolves an address inside EXPORT, from
the export table, to that function and to a source file ending in SOURCE
(llvm-symbolizer). One line per check; exit 1 naming the first that fails.
"""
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


def main():
    llvm, module, store, export, source = sys.argv[1:6]
    record = run(os.path.join(llvm, "llvm-readobj"), "--coff-debug-directory", module)
    guid = field(record, "PDBGUID")
    age = int(field(record, "PDBAge"))
    name = field(record, "PDBFileName")
    if name != os.path.basename(name) or "\\" in name:
        sys.exit("FAIL the record names %s, not a plain file name a symbol store can key" % name)
    key = re.sub(r"[{}-]", "", guid).upper() + "%X" % age
    pdb = os.path.join(store, name, key, name)
    if not os.path.isfile(pdb):
        sys.exit("FAIL the store has no %s/%s/%s" % (name, key, name))
    print("ok   the store holds %s/%s/%s" % (name, key, name))

    summary = run(os.path.join(llvm, "llvm-pdbutil"), "dump", "--summary", pdb)
    if field(summary, "GUID") != guid or int(field(summary, "Age")) != age:
        sys.exit("FAIL the PDB is %s age %s, the module's record %s age %d"
                 % (field(summary, "GUID"), field(summary, "Age"), guid, age))
    print("ok   PDB and record agree: %s age %d" % (guid, age))

    headers = run(os.path.join(llvm, "llvm-readobj"), "--file-headers", module)
    base = int(field(headers, "ImageBase"), 16)
    exports = run(os.path.join(llvm, "llvm-readobj"), "--coff-exports", module)
    match = re.search(r"Name: %s\n\s*RVA: (0x[0-9A-Fa-f]+)" % re.escape(export), exports)
    if not match:
        sys.exit("FAIL the module exports no %s" % export)
    address = base + int(match.group(1), 16) + 1  # inside the function, past its first byte
    with tempfile.TemporaryDirectory() as debugger:
        # As a debugger does: the module, and beside it the PDB fetched from the store.
        shutil.copy(module, debugger)
        shutil.copy(pdb, debugger)
        lines = run(os.path.join(llvm, "llvm-symbolizer"), "--obj=" + os.path.join(debugger, os.path.basename(module)),
                    "0x%x" % address).splitlines()
    if len(lines) < 2 or lines[0] != export or not re.match(r".*[/\\]%s:\d+:\d+$" % re.escape(source), lines[1]):
        sys.exit("FAIL 0x%x resolves to %s, not %s in %s" % (address, lines, export, source))
    print("ok   0x%x is %s at %s" % (address, lines[0], lines[1]))


if __name__ == "__main__":
    main()
