#!/usr/bin/env python3
"""Writes the page as one file, all but its data: make-file-page.py BUILT_PAGE OUT.html

BUILT_PAGE is the browser build without threads (index.html, its scripts, quimbel.wasm and
sound-worklet.js). The scripts index.html loads, the module and the worklet go gzipped and in
base64 into the page, with file-loader.js to start them; quimbel-assets export puts a zip
archive of the data files where the marker stands."""
import base64
import gzip
import pathlib
import re
import sys

DATA_MARKER = "@QUIMBEL_DATA@"


def main():
    if len(sys.argv) != 3:
        print("usage: make-file-page.py BUILT_PAGE OUT.html", file=sys.stderr)
        return 2
    built = pathlib.Path(sys.argv[1])
    html = (built / "index.html").read_text(encoding="utf-8")
    tags = list(re.finditer(r'<script src="([^"]+)"></script>\n', html))
    scripts = [t.group(1) for t in tags]
    names = scripts + ["sound-worklet.js", "quimbel.wasm"]
    contents = [(built / n).read_bytes() for n in names]
    packed = base64.b64encode(gzip.compress(b"".join(contents), 9, mtime=0)).decode("ascii")
    loader = (pathlib.Path(__file__).parent / "file-loader.js").read_text(encoding="utf-8")
    parts = ",".join(f"{n} {len(c)}" for n, c in zip(names, contents))
    inline = (f'<script id="quimbel-code" type="application/octet-stream" data-parts="{parts}" '
              f'data-scripts="{",".join(scripts)}">{packed}</script>\n'
              f'<script id="quimbel-data" type="application/octet-stream">{DATA_MARKER}</script>\n'
              f"<script>\n{loader}</script>\n")
    page = html[:tags[0].start()] + inline + html[tags[-1].end():]
    pathlib.Path(sys.argv[2]).write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
