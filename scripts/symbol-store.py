#!/usr/bin/python3
"""Packs built modules and their PDBs into a ZIP laid out as a symbol store.

    symbol-store.py OUTPUT.zip MODULE.dll [MODULE.dll ...]

Each module's PDB lies beside it under the name its CodeView record gives, and
lands in the store at <name>/<GUID><age>/<name>; the module itself lands at
<its file name>/<TimeDateStamp><SizeOfImage>/<its file name> (the stamp as
eight hex digits, the size in hex), the key a debugger takes from a crash
dump's module list to fetch the image. Both are the paths a debugger asks a
symbol server for. Entries are sorted and dated SOURCE_DATE_EPOCH (or
1980-01-01), so the same modules give the same archive.
"""
import os
import struct
import sys
import time
import zipfile

import pefile

CODEVIEW = 2


def codeview_record(path):
    """(pdb name, store key) from the image's RSDS record."""
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    for entry in getattr(image, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type != CODEVIEW:
            continue
        raw = image.__data__[entry.struct.PointerToRawData:entry.struct.PointerToRawData + entry.struct.SizeOfData]
        if raw[:4] != b"RSDS":
            break
        data1, data2, data3 = struct.unpack_from("<IHH", raw, 4)
        data4 = raw[12:20]
        (age,) = struct.unpack_from("<I", raw, 20)
        name = raw[24:].split(b"\0", 1)[0].decode("ascii")
        key = "%08X%04X%04X%s%X" % (data1, data2, data3, data4.hex().upper(), age)
        return name, key
    sys.exit("%s: no CodeView (RSDS) record in its debug directory" % path)


def image_key(path):
    """The store key of the image itself: its header's TimeDateStamp and SizeOfImage."""
    image = pefile.PE(path, fast_load=True)
    return "%08X%x" % (image.FILE_HEADER.TimeDateStamp, image.OPTIONAL_HEADER.SizeOfImage)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, modules = sys.argv[1], sys.argv[2:]
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)
    date = time.gmtime(epoch)[:6]
    entries = {}
    for module in modules:
        name, key = codeview_record(module)
        if "/" in name or "\\" in name:
            sys.exit("%s: its record names %s, not a plain file name" % (module, name))
        pdb = os.path.join(os.path.dirname(module), name)
        entries["%s/%s/%s" % (name, key, name)] = pdb
        image_name = os.path.basename(module)
        entries["%s/%s/%s" % (image_name, image_key(module), image_name)] = module
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as store:
        for entry in sorted(entries):
            info = zipfile.ZipInfo(entry, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(entries[entry], "rb") as content:
                store.writestr(info, content.read())
            print(entry)


if __name__ == "__main__":
    main()
