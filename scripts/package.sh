#!/usr/bin/env bash
# Builds the release build and the Debian package build/intro_<version>_<arch>.deb; where the tree
# has the browser page (scripts/web.sh), also build/intro-web_<version>.tar.gz with its files
# (INTRO_WEB=0 leaves it out).
#   --test   then checks the package: its files and fields, the programs and a sound render run
#            from an unpacked copy, the manual pages, the desktop entries, the icons, a plain
#            cmake --install under another prefix, and lintian's verdict
# Installs what is missing first (scripts/setup.sh, then the packaging tools).
set -euo pipefail
cd "$(dirname "$0")/.."
test_mode=0
case "${1:-}" in
    "") ;;
    --test) test_mode=1 ;;
    *) echo "usage: scripts/package.sh [--test]" >&2; exit 2 ;;
esac
begun=$SECONDS
say() { echo "== package: $*" >&2; }

bash scripts/setup.sh
# dpkg-shlibdeps (dpkg-dev) names the libraries' packages; the rest serve the checks.
packages=(dpkg-dev fakeroot lintian desktop-file-utils groff man-db librsvg2-bin)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# Everything: cpack's install step would otherwise build what is missing one job at a time.
cmake --build "$build" -j"$jobs"
version=$(sed -n 's/^project(intro VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$build/intro_${version}_${arch}.deb
rm -f "$deb"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; cat "$build/cpack.log" >&2; exit 1; }
say "built $deb"

# The browser page, where this tree has one: scripts/web.sh brings its build up to date in
# build-web/, whose page files (html, js, wasm and what they load) go into the archive.
# INTRO_WEB=0 leaves the page out.
web_archive=""
rm -f "$build"/intro-web_*.tar.gz
if [ -f scripts/web.sh ] && [ "${INTRO_WEB:-1}" != 0 ]; then
    bash scripts/web.sh --build-only
    if [ ! -f build-web/index.html ]; then
        echo "scripts/web.sh --build-only left no build-web/index.html" >&2
        exit 1
    fi
    web_archive=$build/intro-web_${version}.tar.gz
    stage=$(mktemp -d)
    mkdir "$stage/intro-web_$version"
    find build-web -maxdepth 1 -type f \( -name '*.html' -o -name '*.js' -o -name '*.mjs' -o -name '*.wasm' \
        -o -name '*.css' -o -name '*.png' -o -name '*.svg' -o -name '*.ico' -o -name '*.webmanifest' \) \
        -exec cp {} "$stage/intro-web_$version/" \;
    # Reproducible: fixed owner, order and times.
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -cf - "intro-web_$version" |
        gzip -9n >"$web_archive"
    rm -rf "$stage"
    say "built $web_archive"
elif [ -f scripts/web.sh ]; then
    say "INTRO_WEB=0: no web archive"
else
    say "no browser page in this tree (no scripts/web.sh): no web archive"
fi

[ "$test_mode" = 1 ] || exit 0

# ---- The checks. Each failure is reported; the stage fails at the end when any did. ----
passed=0
failed=0
check() {  # check WHAT COMMAND...: one check, quiet when it passes
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "package check failed: $what" >&2
    fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The file list: exactly what a user gets, under /usr, with root ownership and plain modes.
dpkg-deb -c "$deb" >"$work/contents"
awk '{print $6}' "$work/contents" | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -v '^/$' | sort >"$work/paths"
expected=(/usr/bin/intro32 /usr/bin/intro24
          /usr/share/man/man6/intro32.6.gz /usr/share/man/man6/intro24.6.gz
          /usr/share/applications/intro32.desktop /usr/share/applications/intro24.desktop
          /usr/share/icons/hicolor/scalable/apps/intro.svg
          /usr/share/doc/intro/README.md /usr/share/doc/intro/copyright /usr/share/doc/intro/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/intro.png")
done
for f in "${expected[@]}"; do
    check "the package holds $f" grep -qx "$f" "$work/paths"
done
check "every path is under /usr/bin or /usr/share" \
    bash -c '! grep -vE "^/usr(/bin(/[^/]+)?|/share(/.*)?)?$" "$1"' _ "$work/paths"
check "every entry belongs to root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep -q .' _ "$work/contents"
check "the programs are 0755, the other files 0644, folders 0755" bash -c '
    while read -r mode owner size date time path rest; do
        case "$mode" in
            d*) [ "$mode" = drwxr-xr-x ] || { echo "$mode $path" >&2; exit 1; } ;;
            -*) case "$path" in
                    ./usr/bin/*) want=-rwxr-xr-x ;;
                    *) want=-rw-r--r-- ;;
                esac
                [ "$mode" = "$want" ] || { echo "$mode $path" >&2; exit 1; } ;;
        esac
    done <"$1"' _ "$work/contents"

# The fields.
field() { dpkg-deb -f "$deb" "$1"; }
changelog_version=$(sed -n '1s/^intro (\([^)]*\)).*/\1/p' packaging/changelog)
release_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -1)" +%Y-%m-%d)
check "Package is intro" [ "$(field Package)" = intro ]
check "Version is the project's $version" [ "$(field Version)" = "$version" ]
check "the changelog's newest entry is version $version" [ "$changelog_version" = "$version" ]
check "Architecture is $arch" [ "$(field Architecture)" = "$arch" ]
depends=$(field Depends)
for lib in libsdl2-2.0-0 libpng16-16 libsndfile1 libc6 libstdc++6; do
    check "Depends names $lib ($depends)" bash -c 'tr "," "\n" <<<"$1" | sed "s/^ *//; s/ .*//" | grep -qxF "$2"' \
        _ "$depends" "$lib"
done
check "ffmpeg is recommended, not required" \
    bash -c '[ "$1" = ffmpeg ] && ! grep -q ffmpeg <<<"$2"' _ "$(field Recommends)" "$depends"
check "Description has a synopsis and a long text" \
    bash -c '[ "$(wc -l <<<"$1")" -ge 3 ] && ! grep -q "^ *$" <<<"$1"' _ "$(field Description)"
check "Maintainer is set" [ -n "$(field Maintainer)" ]
check "apt can install it here (dependencies resolve)" \
    bash -c 'apt-get install -s "$(realpath "$1")" >"$2/apt.log" 2>&1 && grep -q "^Inst intro " "$2/apt.log"' \
    _ "$deb" "$work"

# The unpacked package: the programs run from it, against the system's libraries.
root=$work/root
dpkg -x "$deb" "$root"
for program in intro32 intro24; do
    check "$program's libraries resolve" bash -c '! ldd "$1" | grep -q "not found"' _ "$root/usr/bin/$program"
    "$root/usr/bin/$program" --version >"$work/$program.version" 2>&1 || true
    check "$program --version: its name and version, then the Release build line" \
        bash -c '[ "$(sed -n 1p "$1")" = "$2 $3" ] && sed -n 2p "$1" | grep -q "^Release build, "' \
        _ "$work/$program.version" "$program" "$version"
    check "$program --version names SDL, libpng, libsndfile as built and as loaded" \
        bash -c '[ "$(grep -cE "SDL [0-9.]+, libpng [0-9.]+, libsndfile [0-9.]+$" "$1")" = 2 ]' _ "$work/$program.version"
done
# Stripping must change nothing the show makes: the installed program's sound equals the build's.
check "the installed intro32 renders the whole soundtrack" \
    "$root/usr/bin/intro32" --wav "$work/installed.wav"
"$build/intro32" --wav "$work/built.wav"
check "its sound equals the build tree's, byte for byte" cmp -s "$work/installed.wav" "$work/built.wav"

# The manual pages: no warnings from man or groff, and every option and key of --help in them.
for program in intro32 intro24; do
    page=$root/usr/share/man/man6/$program.6.gz
    check "man -l $program.6.gz renders without warnings" bash -c '
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$1" 2>&1 >"$2")
        [ -z "$out" ] || { echo "$out" >&2; exit 1; }
        [ -s "$2" ]' _ "$page" "$work/$program.man"
    check "groff -ww on $program.6.gz says nothing" bash -c '
        out=$(zcat "$1" | groff -man -ww -z -Tutf8 2>&1)
        [ -z "$out" ] || { echo "$out" >&2; exit 1; }' _ "$page"
    check "$program.6 is dated as the changelog's newest entry ($release_date)" \
        bash -c 'tail -1 "$1" | grep -qE "^intro $2 +$3 +" ' _ "$work/$program.man" "$version" "$release_date"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        check "$program.6 has the section $section" grep -q "^$section\$" "$work/$program.man"
    done
    "$root/usr/bin/$program" --help >"$work/$program.help"
    # Each option and key of --help has its own item in its section of the rendered page.
    sed -n '/^OPTIONS$/,/^KEYS$/p' "$work/$program.man" >"$work/$program.options"
    sed -n '/^KEYS$/,/^EXIT STATUS$/p' "$work/$program.man" >"$work/$program.keys"
    while read -r option; do
        check "$program.6 describes $option under OPTIONS" grep -qE -- "^ {7}$option( |\$)" "$work/$program.options"
    done < <(grep -oE '^  --[a-z]+' "$work/$program.help" | tr -d ' ')
    while read -r key; do
        check "$program.6 describes the key $key under KEYS" grep -qE -- "^ {7}$key( |,|\$)" "$work/$program.keys"
    done < <(sed -n '/^Keys in the window:/,$p' "$work/$program.help" | sed -n 's/^  \([A-Za-z0-9+]*\).*/\1/p')
done

# The desktop entries: valid, naming a program and an icon that the package holds.
for program in intro32 intro24; do
    entry=$root/usr/share/applications/$program.desktop
    check "desktop-file-validate accepts $program.desktop" bash -c '
        out=$(desktop-file-validate "$1" 2>&1)
        [ -z "$out" ] || { echo "$out" >&2; exit 1; }' _ "$entry"
    check "$program.desktop runs $program in a window" \
        bash -c 'grep -qx "Exec=$2" "$1" && grep -qx "Terminal=false" "$1" && [ -x "$3/usr/bin/$2" ]' \
        _ "$entry" "$program" "$root"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    check "$program.desktop's icon $icon is in the package" \
        test -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png"
done

# The icons: each PNG the size its folder says, with transparent corners; the SVG renders.
for size in 16 22 24 32 48 64 128 256; do
    check "the ${size}x$size icon is $size x $size RGBA with a see-through corner" python3 - \
        "$root/usr/share/icons/hicolor/${size}x${size}/apps/intro.png" "$size" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h, depth, kind = struct.unpack(">IIBB", data[16:26])
assert (w, h, depth, kind) == (size, size, 8, 6), (w, h, depth, kind)
pos, idat = 8, b""
while pos < len(data):
    n, tag = struct.unpack(">I4s", data[pos:pos + 8])
    if tag == b"IDAT":
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
raw = zlib.decompress(idat)
# The first pixel of the first row is stored as it is under every filter: the corner, mostly
# outside the rounded tile.
assert raw[1 + 3] < 128, raw[:8]
EOF
done
check "the SVG icon renders" rsvg-convert -w 64 -h 64 -o "$work/svg.png" \
    "$root/usr/share/icons/hicolor/scalable/apps/intro.svg"

# cmake --install honours the prefix it is given.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check "cmake --install --prefix puts the programs, pages, entries, icons and documents there" bash -c '
    for f in bin/intro32 bin/intro24 share/man/man6/intro32.6.gz share/applications/intro24.desktop \
             share/icons/hicolor/scalable/apps/intro.svg share/doc/intro/README.md share/doc/intro/copyright; do
        [ -e "$1/$f" ] || { echo "missing $f" >&2; exit 1; }
    done' _ "$prefix"

if [ -n "$web_archive" ]; then
    check "the web archive holds the page" bash -c 'tar -tzf "$1" | grep -qx "intro-web_$2/index.html"' \
        _ "$web_archive" "$version"
fi

# Lintian: no errors; the warnings explained in packaging/lintian-notes.md may stay.
explained=$(sed -n 's/^- `\([a-z0-9-]*\)`.*/\1/p' packaging/lintian-notes.md 2>/dev/null | tr '\n' ' ')
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
check "lintian reports no error" bash -c '! grep -q "^E: " "$1"' _ "$work/lintian"
unexplained=$(grep '^W: ' "$work/lintian" | awk -v ok=" $explained " '{ tag = $3; if (index(ok, " " tag " ") == 0) print }' || true)
check "lintian reports no warning that packaging/lintian-notes.md does not explain" [ -z "$unexplained" ]
if grep -qE '^[EW]: ' "$work/lintian"; then cat "$work/lintian" >&2; fi

say "$(basename "$deb"): $passed passed, $failed failed, done in $((SECONDS - begun)) s"
[ "$failed" = 0 ]
