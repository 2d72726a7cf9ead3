#!/usr/bin/python3
"""Builds the page's embedded Chinese font: the Simplified Chinese face of the system's
Noto Sans CJK collections (Debian fonts-noto-cjk and fonts-noto-cjk-extra), cut down to
the characters the page needs and written as WOFF2, one file per weight.

Characters kept: ASCII and Latin-1, general punctuation, CJK symbols and punctuation,
full-width forms, the 3,755 first-level characters of GB 2312 (the everyday set users
type), and every character that appears in the page's sources.

usage: subset_fonts.py OUT_DIR CACHE_DIR SOURCE_DIR...
Results are cached by the hash of their inputs, so a rebuild costs nothing.
"""
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys

FONT_DIR = "/usr/share/fonts/opentype/noto"
# CSS weight -> collection file. The collections have no 600 face; Bold stands in for it.
WEIGHTS = {300: "NotoSansCJK-Light.ttc", 400: "NotoSansCJK-Regular.ttc",
           500: "NotoSansCJK-Medium.ttc", 600: "NotoSansCJK-Bold.ttc"}
SC_INDEX = 2  # the Simplified Chinese face in each collection
VERSION = "1"


def gb2312_level1():
    chars = []
    for high in range(0xB0, 0xD8):
        for low in range(0xA1, 0xFF):
            if high == 0xD7 and low > 0xF9:
                break
            chars.append(bytes([high, low]).decode("gb2312"))
    return chars


def source_chars(dirs):
    found = set()
    for root_dir in dirs:
        for root, _, files in os.walk(root_dir):
            for name in files:
                if name.endswith((".ts", ".tsx", ".html", ".css")):
                    with open(os.path.join(root, name), encoding="utf-8") as f:
                        found.update(ch for ch in f.read() if ord(ch) > 0x7F)
    return found


def character_set(dirs):
    chars = set(chr(c) for c in range(0x20, 0x7F))
    for lo, hi in ((0xA0, 0xFF), (0x2000, 0x206F), (0x3000, 0x303F), (0xFF00, 0xFFEF)):
        chars.update(chr(c) for c in range(lo, hi + 1))
    chars.update(gb2312_level1())
    chars.update(source_chars(dirs))
    return "".join(sorted(chars))


def subset(weight, text_file, out_file):
    subprocess.run(["/usr/bin/python3", "-m", "fontTools.subset", os.path.join(FONT_DIR, WEIGHTS[weight]),
                    f"--font-number={SC_INDEX}", f"--text-file={text_file}", "--flavor=woff2",
                    "--layout-features=*", "--no-hinting", "--desubroutinize", f"--output-file={out_file}"],
                   check=True)


def main():
    out_dir, cache_dir, *dirs = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(cache_dir, exist_ok=True)
    text = character_set(dirs)
    text_file = os.path.join(cache_dir, "characters.txt")
    with open(text_file, "w", encoding="utf-8") as f:
        f.write(text)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for weight, name in WEIGHTS.items():
            source = os.path.join(FONT_DIR, name)
            stat = os.stat(source)
            key = hashlib.sha256(f"{VERSION}|{name}|{stat.st_size}|{stat.st_mtime_ns}|{text}".encode()).hexdigest()[:16]
            cached = os.path.join(cache_dir, f"velquor-sans-{weight}-{key}.woff2")
            if not os.path.exists(cached):
                partial = cached + ".partial"
                jobs[pool.submit(subset, weight, text_file, partial)] = (partial, cached)
            jobs.setdefault(("done", weight), (cached, os.path.join(out_dir, f"velquor-sans-{weight}.woff2")))
        for future in list(k for k in jobs if not isinstance(k, tuple)):
            future.result()
            partial, cached = jobs[future]
            os.replace(partial, cached)
    for key, (cached, target) in jobs.items():
        if isinstance(key, tuple):
            shutil.copyfile(cached, target)


if __name__ == "__main__":
    main()
