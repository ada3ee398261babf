#!/usr/bin/env bash
# The show in a web browser: installs what is missing, builds both programs to WebAssembly in
# build-web/ and serves the page on http://127.0.0.1:8080/.
#   --port N       serve on port N
#   --build-only   build and stop
#   --test         build, then run the browser tests in headless Chromium against the native
#                  programs in $BUILD_DIR (default build/; built first when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

port=8080
mode=serve
while [ $# -gt 0 ]; do
    case "$1" in
        --port)
            [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 65535 ] \
                || { echo "web.sh: --port needs a number from 1 to 65535" >&2; exit 2; }
            port=$2; shift 2 ;;
        --build-only) mode=build; shift ;;
        --test) mode=test; shift ;;
        -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "web.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done

packages=(emscripten cmake python3)
[ "$mode" = test ] && packages+=(chromium)
bash scripts/setup.sh "${packages[@]}"

# Debian's emcc finds its JavaScript tools (acorn, terser) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
build=build-web
mkdir -p "$build"
log="$build/build.log"
# Quiet when all is well; the compiler's words when not.
{
    [ -f "$build/CMakeCache.txt" ] || emcmake cmake -S . -B "$build" -DINTRO_WEB=ON -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j"${JOBS:-8}"
} >"$log" 2>&1 || { cat "$log" >&2; echo "web.sh: the web build failed" >&2; exit 1; }
page="$build"

case "$mode" in
    build)
        echo "built the page in $page/: $(cat "$page"/*.html "$page"/*.js "$page"/*.wasm | wc -c) bytes" >&2 ;;
    test)
        native=${BUILD_DIR:-build}
        if [ ! -x "$native/intro32" ] || [ ! -x "$native/intro24" ]; then
            # The reference frames and sound come from the native programs.
            bash scripts/setup.sh
            cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
            cmake --build "$native" -j"${JOBS:-8}" --target intro32 intro24 >/dev/null
        fi
        tests=web/tests
        if [ ! -d "$tests/node_modules" ] || [ "$tests/package-lock.json" -nt "$tests/node_modules/.package-lock.json" ]; then
            (cd "$tests" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
        fi
        INTRO_PAGE="$page" INTRO_NATIVE="$native" node --test "$tests"/*.test.mjs ;;
    serve)
        echo "serving $page/ on http://127.0.0.1:$port/ (Ctrl+C ends)" >&2
        # Any static server does; this one names .wasm files application/wasm for streaming, and
        # makes the page cross-origin isolated, which gives ?benchmark a clock in microseconds.
        exec python3 - "$page" "$port" <<'EOF'
import functools, http.server, sys
class handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()
handler.extensions_map[".wasm"] = "application/wasm"
handler.extensions_map[".js"] = "text/javascript"
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", int(sys.argv[2])), functools.partial(handler, directory=sys.argv[1]))
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
EOF
        ;;
esac
