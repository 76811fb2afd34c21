#!/usr/bin/env bash
# The Windows package: cpack makes vantrel-VERSION-win32.zip with the module
# and its text alone, and the module from the zip, stripped, runs under
# vantrel-host.exe: a line, an error of its own, an interrupted wait.
#
#   package_zip.sh CPACK CPACK_CONFIG VERSION HOST_EXE
set -u
cpack=$1
config=$2
version=$3
host=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=1
}

"$cpack" --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
zip=$work/vantrel-$version-win32.zip
[ -f "$zip" ] || { fail "cpack made no $(basename "$zip"): $(ls "$work")"; exit 1; }
entries=$(cd "$work" && cmake -E tar tf "$zip" | sort)
wanted=$(printf 'vantrel-%s-win32/README.txt\nvantrel-%s-win32/vantrel.dll' "$version" "$version")
[ "$entries" = "$wanted" ] || fail "the zip holds: $entries"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || exit 1
folder=$work/unpacked/vantrel-$version-win32
grep -q "^vantrel $version for 32-bit Windows" "$folder/README.txt" || fail "the text does not begin with its title"
grep -q 'What the host must provide' "$folder/README.txt" || fail "the text does not say what a host must provide"

printf 'Bob\n' | wine "$host" --module "$folder/vantrel.dll" "name = vantrel('Name: ')" "vantrel(1)" \
    >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 1 ] || fail "the zip's module ended with status $status, not 1: $(head -c 300 "$work/err")"
[ "$(tr -d '\r' <"$work/out")" = "Name: name = 'Bob'" ] || fail "out is '$(head -c 200 "$work/out")'"
[ "$(tr -d '\r' <"$work/err")" = "error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string." ] ||
    fail "err is '$(head -c 200 "$work/err")'"

# An interrupt unwinds through the module's catch and rethrow, which needs the
# unwinding tables that stripping keeps.
sleep 2 | wine "$host" --module "$folder/vantrel.dll" --interrupt-after 300 "x = vantrel('wait: ')" \
    >"$work/out" 2>"$work/err"
status=$?
# (The reader given up on still waits for its line, so its request is
# reported as a live block after that error.)
[ "$status" = 1 ] && [ "$(tr -d '\r' <"$work/err" | head -1)" = "error: HOST:interrupted: Interrupted." ] ||
    fail "an interrupted wait: status $status, err '$(head -c 200 "$work/err")'"
exit $failures
