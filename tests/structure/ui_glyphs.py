#!/usr/bin/env python3
"""Every sign the page shows (the symbols and non-Latin letters in the views'
sources) is drawn by a font the setup installs: DejaVu Sans and Serif
(fonts-dejavu-core) for text and symbols, Noto Color Emoji for emoji. A sign no installed font has is drawn
as a box. The sources are the .ts and .tsx files of web/src without the
tests and without the two modules that only read text (the translator's
punctuation, the signature placeholders' separators), which show nothing
themselves. Run by ctest: ui_glyphs.py REPOSITORY"""
import pathlib
import subprocess
import sys

FONTS = ("DejaVu Sans", "DejaVu Serif", "Noto Color Emoji")
READERS = {"mailtext/translate.ts", "compose/signatures/fill.ts"}


def covered(code: int) -> bool:
    out = subprocess.run(["fc-list", f":charset={code:x}", "family"], capture_output=True, text=True, check=False).stdout
    return any(font in line for line in out.splitlines() for font in FONTS)


def main() -> int:
    root = pathlib.Path(sys.argv[1]) / "web" / "src"
    signs: dict[str, str] = {}
    for path in sorted([*root.rglob("*.ts"), *root.rglob("*.tsx")]):
        if ".test." in path.name or path.relative_to(root).as_posix() in READERS:
            continue
        for ch in path.read_text(encoding="utf-8"):
            # Above the Latin, Greek and Cyrillic letters every installed text font has;
            # variation selectors and joiners are no signs of their own.
            if ord(ch) >= 0x2000 and not 0x200B <= ord(ch) <= 0x200F and not 0xFE00 <= ord(ch) <= 0xFE0F:
                signs.setdefault(ch, str(path.relative_to(root)))
    missing = [f"U+{ord(ch):04X} {ch} ({where})" for ch, where in sorted(signs.items()) if not covered(ord(ch))]
    for line in missing:
        print("no installed font draws", line, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
