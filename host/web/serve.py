#!/usr/bin/env python3
"""Serves the browser build on 127.0.0.1 with the cross-origin isolation headers that shared
memory (and so the machine's worker thread) needs; with --no-isolation, without them, as a
static host that cannot set headers would (the page's service worker then adds them)."""
import functools
import http.server
import sys


class IsolatedHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def end_headers(self):
        if self.server.isolation:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if self.server.quiet:
            return
        super().log_message(format, *args)


def main():
    if len(sys.argv) < 2:
        print("usage: serve.py FOLDER [PORT] [--quiet] [--no-isolation]", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 8000
    handler = functools.partial(IsolatedHandler, directory=folder)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as e:
        print(f"serve: cannot listen on 127.0.0.1:{port}: {e.strerror}", file=sys.stderr)
        return 1
    server.quiet = "--quiet" in sys.argv
    server.isolation = "--no-isolation" not in sys.argv
    print(f"Serving {folder} at http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
