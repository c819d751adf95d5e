#!/usr/bin/env python3
"""Writes the module's version resource (VS_VERSIONINFO) byte for byte.

usage: make_version.py OUTPUT

Built here rather than by the resource compiler, which gives an empty string
value a length of 1 (its terminating zero); ours have a value length of 0.
"""
import struct
import sys

FILE_VERSION = (7, 0, 0, 1)
PRODUCT_VERSION = (1, 0, 0, 1)
NAME = "Osvardi"
LANGUAGE, CODE_PAGE = 0x0804, 1200

STRINGS = [
    ("Comments", ""),
    ("CompanyName", ""),
    ("FileDescription", f"{NAME} DLL"),
    ("FileVersion", ", ".join(map(str, FILE_VERSION))),
    ("InternalName", NAME),
    ("LegalCopyright", "Copyright (C) 2026 The Osvardi developers"),
    ("LegalTrademarks", ""),
    ("OriginalFilename", f"{NAME}.DLL"),
    ("PrivateBuild", ""),
    ("ProductName", f"{NAME} Dynamic Link Library"),
    ("ProductVersion", ", ".join(map(str, PRODUCT_VERSION))),
    ("SpecialBuild", ""),
]


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def block(key, value=b"", value_length=0, text=False, children=()):
    """One node: length, value length, type, key, padding, value, children."""
    body = pad(struct.pack("<HHH", 0, value_length, 1 if text else 0) + utf16z(key)) + value
    for child in children:
        body = pad(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def version_words(version):
    a, b, c, d = version
    return (a << 16) | b, (c << 16) | d


def fixed_info():
    file_ms, file_ls = version_words(FILE_VERSION)
    product_ms, product_ls = version_words(PRODUCT_VERSION)
    return struct.pack(
        "<13I", 0xFEEF04BD, 0x00010000, file_ms, file_ls, product_ms, product_ls,
        0x3F, 0, 0x4, 0x2, 0, 0, 0)


def string(key, value):
    if not value:
        return block(key, text=True)
    return block(key, utf16z(value), len(value) + 1, text=True)


def version_resource():
    table = block(f"{LANGUAGE:04x}{CODE_PAGE:04x}", text=True, children=[string(k, v) for k, v in STRINGS])
    strings = block("StringFileInfo", text=True, children=[table])
    translation = block("Translation", struct.pack("<HH", LANGUAGE, CODE_PAGE), 4)
    variables = block("VarFileInfo", text=True, children=[translation])
    fixed = fixed_info()
    return block("VS_VERSION_INFO", fixed, len(fixed), children=[strings, variables])


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(version_resource())


if __name__ == "__main__":
    main()
