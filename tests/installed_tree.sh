#!/usr/bin/env bash
# The installed tree on its own: installs the build into a temporary folder,
# moves that folder elsewhere, so that nothing can reach back to where it was
# installed or into the build tree, and runs calls of vantrel from there with
# the program's default module. Requires the layout that cmake/install.cmake
# gives; that the loader, while the program runs, neither loads nor looks for
# any file in the build or source tree; that the module it loads is the
# installed one; and that the installed files' dynamic tables (readelf -d,
# objdump -p) name no path into those trees.
#
#   installed_tree.sh linux BUILD_DIR SOURCE_DIR READELF VERSION
#   installed_tree.sh windows BUILD_DIR SOURCE_DIR OBJDUMP VERSION
#
# On Windows the program runs under Wine, with the environment's WINEPREFIX;
# Wine prints what it loads with WINEDEBUG=+loaddll, and the loader's own
# search is not shown.
set -u
system=$1
build=$(cd "$2" && pwd -P)
source=$(cd "$3" && pwd -P)
tables=$4
version=$5
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED [$system] $*" >&2
    failures=1
}

cmake --install "$build" --prefix "$work/staged" >"$work/install.log" || {
    cat "$work/install.log" >&2
    exit 1
}
mv "$work/staged" "$work/moved"
tree=$work/moved

case $system in
linux)
    program=$tree/bin/vantrel-host
    module=$tree/lib/vantrel/vantrel.so
    files=("$program" "$module" "$tree/lib/libvantrel-standin.so")
    # run ARGUMENT...: the program on standard input "Bob", with what the
    # loader does on standard error.
    run() { printf 'Bob\n' | LD_DEBUG=libs "$program" "$@"; }
    dynamicTable() { "$tables" -d "$1"; }
    # The loader's lines that name a file it opened or looked for.
    loaderLines() { grep -E 'trying file=|calling init: |search path=' "$1"; }
    loadedModule="calling init: $module"
    ;;
windows)
    program=$tree/bin/vantrel-host.exe
    module=$tree/lib/vantrel/vantrel.dll
    files=("$program" "$module" "$tree/bin/vantrel-standin.dll")
    run() { printf 'Bob\n' | WINEDEBUG=-all,+loaddll wine "$program" "$@"; }
    dynamicTable() { "$tables" -p "$1"; }
    # Wine writes paths as Z:\\dir\\file; these lines say them as /dir/file.
    loaderLines() { grep -o 'Loaded L"[^"]*"' "$1" | sed 's/^Loaded L"//; s/"$//; s/^Z://; s/\\\\/\//g'; }
    loadedModule=$module
    ;;
*)
    echo "usage: installed_tree.sh linux|windows BUILD_DIR SOURCE_DIR TOOL VERSION" >&2
    exit 2
    ;;
esac

for file in "${files[@]}" "$tree/share/doc/vantrel/README.md"; do
    [ -f "$file" ] || fail "the installed tree lacks ${file#"$tree"/}"
done

run "name = vantrel('Name: ')" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "the installed program ended with status $status: $(grep -v 'trying\|search\|calling\|loaddll' "$work/err" | head -5)"
tr -d '\r' <"$work/out" >"$work/out.lf"
[ "$(cat "$work/out.lf")" = "Name: name = 'Bob'" ] || fail "the installed program printed '$(head -c 200 "$work/out")'"
loaderLines "$work/err" >"$work/loaded"
grep -F -- "$loadedModule" "$work/loaded" >/dev/null || fail "the program did not load $loadedModule"
for origin in "$build" "$source"; do
    if grep -F -- "$origin" "$work/loaded" >"$work/reached"; then
        fail "the program reached into $origin: $(head -3 "$work/reached")"
    fi
done

run --version >"$work/out" 2>/dev/null
[ "$(tr -d '\r' <"$work/out")" = "vantrel-host $version" ] ||
    fail "--version printed '$(cat "$work/out")'"

for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    dynamicTable "$file" >"$work/table" || fail "cannot read the tables of $file"
    for origin in "$build" "$source" "$work/staged"; do
        if grep -F -- "$origin" "$work/table" >"$work/named"; then
            fail "${file#"$tree"/} names $origin: $(head -3 "$work/named")"
        fi
    done
done
if [ "$system" = linux ]; then
    dynamicTable "$module" | grep -E '\((NEEDED|RPATH|RUNPATH)\)' >"$work/module-table"
    grep -E 'RPATH|RUNPATH|vantrel' "$work/module-table" && fail "the module has a search path or needs a host library"
    dynamicTable "$program" | grep -Fq 'Library runpath: [$ORIGIN/' ||
        fail "vantrel-host finds its library by no path relative to itself"
fi
exit $failures
