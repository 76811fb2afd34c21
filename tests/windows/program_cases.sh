#!/usr/bin/env bash
# vantrel-host.exe end to end under Wine: what a user sees on standard output
# and error, the diary file and the exit status.
#
#   program_cases.sh GROUP HOST_EXE LOCALE_DIR FEED_EXE [HOST_OPTION...]
#
# Runs one group of cases (prompts, lines, errors, output, threads,
# interrupts, after_interrupt, shiftjis, windows_pipe, kinds, unload,
# host_errors, host_errors_without_unwinder) and fails if any case does. The HOST_OPTIONs go to the program
# before every case's own (--reclaim-blocks, say). Standard input is a file or a pipe
# from the shell, which under Wine is a Unix pipe, or a Windows pipe that
# vantrel_feed.exe (FEED_EXE) makes and writes to on a schedule. Standard output and error of a
# Windows program are text-mode streams: every line feed written to them
# arrives as CR LF, so the expected outputs say so. The diary is written in
# binary mode and keeps bare line feeds. The cases that the Linux suite
# shares are rows of tests/end_to_end/shared_cases.table, each a test of its
# own that vantrel_table_runner.exe runs (tests/support/case_table.cmake).
set -u
group=$1
host=$2
locales=$3
feeder=$4
host_options=("${@:5}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run INPUT_FILE ARGUMENT...: runs the program on that input, with the
# variables in $environment added; leaves its output in $work/out and
# $work/err and its status in $status.
environment=()
run() {
    local input=$1
    shift
    env "${environment[@]}" wine "$host" "${host_options[@]}" "$@" <"$input" >"$work/out" 2>"$work/err"
    status=$?
}

# input FORMAT...: the printf output as an input file, named in $in.
input() {
    in=$work/in
    printf -- "$@" >"$in"
}

fail() {
    echo "FAILED [$group] $1" >&2
    failures=$((failures + 1))
}

# expect NAME STATUS WHICH FORMAT...: the status, and the stream (out, err or
# a file path) holds exactly what printf makes of FORMAT.
expect() {
    local name=$1 wanted=$2 which=$3
    shift 3
    printf -- "$@" >"$work/expected"
    local file=$which
    [ "$which" = out ] || [ "$which" = err ] && file=$work/$which
    [ "$status" = "$wanted" ] || fail "$name: status $status, not $wanted ($(head -c 300 "$work/err"))"
    cmp -s "$work/expected" "$file" ||
        fail "$name: $which is '$(head -c 200 "$file" | od -An -c | head -3)'"
}

case_prompts() {
    input 'Bob\n'
    run "$in" --diary "$work/diary" "name = vantrel('Name: ')"
    expect "prompt and result" 0 out "Name: name = 'Bob'\r\n"
    expect "the diary holds the prompt only" 0 "$work/diary" 'Name: \n'
}

# line NAME INPUT_FILE EXPECTED_LINE_FILE: the line that comes back.
line_case() {
    run "$2" "x = vantrel('')"
    { printf "x = '"; cat "$3"; printf "'\r\n"; } >"$work/wanted"
    [ "$status" = 0 ] || fail "$1: status $status ($(head -c 300 "$work/err"))"
    cmp -s "$work/wanted" "$work/out" || fail "$1: out is '$(head -c 60 "$work/out" | od -An -c | head -2)'"
}

case_lines() {
    local length
    for length in 255 256 600 5242880; do
        head -c "$length" /dev/zero | tr '\0' 'a' >"$work/line"
        { cat "$work/line"; printf '\n'; } >"$work/in"
        line_case "a line of $length bytes" "$work/in" "$work/line"
    done
}

case_errors() {
    input ''
    run "$in" --version "x = vantrel('never shown')"
    [ "$status" = 0 ] && tr -d '\r' <"$work/out" | grep -Eqx 'vantrel-host [0-9]+\.[0-9]+\.[0-9]+' ||
        fail "--version: status $status, out '$(cat "$work/out")'"
    run "$in" --module 'C:\nonexistent\vantrel.dll' vantrel
    [ "$status" = 2 ] && grep -q 'cannot load the module' "$work/err" || fail "a missing module: status $status"
}

case_output() {
    # Output that cannot be written ends the run with status 1 and one
    # message, before the next statement; the diary never takes the place
    # of a closed standard stream.
    input 'one\ntwo\n'
    local statements=(--keep-going --diary "$work/diary" "x = vantrel('p: ')" "y = vantrel('q: ')")
    rm -f "$work/diary"
    env wine "$host" "${statements[@]}" <"$in" >/dev/full 2>"$work/err"
    status=$?
    expect "a full standard output" 1 err 'vantrel-host: cannot write standard output: No space left on device\r\n'
    expect "a full standard output: the second call never ran" 1 "$work/diary" 'p: \n'
    rm -f "$work/diary"
    env wine "$host" "${statements[@]}" <"$in" >&- 2>"$work/err"
    status=$?
    expect "a closed standard output" 1 err 'vantrel-host: cannot write standard output: Bad file descriptor\r\n'
    expect "a closed standard output: only the prompt in the diary" 1 "$work/diary" 'p: \n'
    # A pipe whose one reader has gone before the program starts: opened
    # for reading and writing, then for writing, then the first closed. The
    # write fails, with no signal; the Unix pipe's end reaches the runtime
    # as a code that it tells as EINVAL.
    rm -f "$work/diary"
    mkfifo "$work/unread"
    exec 3<>"$work/unread" 4>"$work/unread" 3<&-
    env wine "$host" "${statements[@]}" <"$in" >&4 2>"$work/err"
    status=$?
    exec 4>&-
    expect "a standard output that no one reads" 1 err 'vantrel-host: cannot write standard output: Invalid argument\r\n'
    expect "a standard output that no one reads: the second call never ran" 1 "$work/diary" 'p: \n'
    rm -f "$work/diary"
    env wine "$host" --diary "$work/diary" "x = vantrel('p: ')" "vantrel(1)" <"$in" >"$work/out" 2>&-
    status=$?
    expect "a closed standard error: only the prompt in the diary" 1 "$work/diary" 'p: \n'
    run "$in" --keep-going --diary /dev/full "x = vantrel('p: ')" "y = vantrel('q: ')"
    expect "a full diary" 1 err 'vantrel-host: cannot write the diary /dev/full: No space left on device\r\n'
    expect "a full diary: the second call never ran" 1 out "p: x = 'one'\r\n"
    run "$in" --diary 'C:\nonexistent\diary' "x = vantrel('p: ')"
    expect "a diary that cannot be opened" 2 err \
        'vantrel-host: cannot open the diary C:\\nonexistent\\diary: No such file or directory\r\n'

    # Blocks left live: counted in words, and a status that no crash gives
    # (abort() exits with 3 here).
    run "$in" --module vantrel_leaky_module.dll "x = vantrel"
    expect "a block left live" 70 err 'host: 1 block still allocated\r\n'
    run "$in" --module vantrel_leaky_module.dll "x = vantrel" "y = vantrel"
    expect "two blocks left live" 70 err 'host: 2 blocks still allocated\r\n'
}

# started INPUT_FIFO ARGUMENT...: starts the program in the background on
# the fifo and opens the fifo's write end as descriptor 7; $program is its
# process. The output files are emptied here, before the program starts:
# the background job truncates them only once the fifo has a writer, so a
# wait for the program's output could meet the last case's until then.
started() {
    local fifo=$1
    shift
    rm -f "$fifo"
    mkfifo "$fifo"
    : >"$work/out"
    : >"$work/err"
    wine "$host" "${host_options[@]}" "$@" <"$fifo" >"$work/out" 2>"$work/err" &
    program=$!
    exec 7>"$fifo"
}

# shown TEXT: waits until the started program's output holds TEXT; false if
# the program ended first or two minutes passed. A prompt shown means that
# the program's Ctrl-C handler is in place: before that, Wine drops a
# SIGINT or ends the process on it.
shown() {
    local i
    for ((i = 0; i < 2400; ++i)); do
        grep -qF -- "$1" "$work/out" && return 0
        kill -0 "$program" 2>/dev/null || break
        sleep 0.05
    done
    grep -qF -- "$1" "$work/out"
}

# finished: closes the input and waits for the program; sets $status.
finished() {
    exec 7>&-
    wait "$program"
    status=$?
}

case_threads() {
    # Timer events run while the call waits on its reader, and none run
    # when no reader can be started and the line is read directly.
    local options events
    for options in "--tick 10" "--tick 10 --no-threads"; do
        # shellcheck disable=SC2086
        started "$work/in" $options "x = vantrel('p: ')" "y = vantrel('q: ')"
        shown "p: " && sleep 0.3
        printf 'late\n' >&7
        finished
        expect "$options" 0 out "p: x = 'late'\r\nq: y = [](0x0)\r\n"
        events=$(sed -n 's/^timer events: \([0-9]*\).*/\1/p' "$work/err")
        case "$options" in
        *--no-threads) [ "$events" = 0 ] || fail "$options: $events timer events without a reader" ;;
        *) [ -n "$events" ] && [ "$events" -gt 0 ] || fail "$options: timer events '$events'" ;;
        esac
    done
}

case_interrupts() {
    # Standard input stays open and silent: the wait ends only by the
    # interrupt, and the error ends the run before the next statement.
    started "$work/silent" --interrupt-after 100 "x = vantrel('p: ')" "y = vantrel('q: ')"
    wait "$program"
    status=$?
    exec 7>&-
    [ "$status" = 1 ] || fail "--interrupt-after: status $status"
    [ "$(cat "$work/out")" = "p: " ] || fail "--interrupt-after: out '$(cat "$work/out")'"
    head -n 1 "$work/err" | cmp -s - <(printf 'error: HOST:interrupted: Interrupted.\r\n') ||
        fail "--interrupt-after: err '$(cat "$work/err")'"

    # Ctrl-C: Wine hands SIGINT to the console's control handlers.
    started "$work/silent" "x = vantrel('p: ')"
    shown "p: " && sleep 0.2
    kill -INT "$program"
    wait "$program"
    status=$?
    exec 7>&-
    [ "$status" = 1 ] || fail "Ctrl-C: status $status"
    head -n 1 "$work/err" | cmp -s - <(printf 'error: HOST:interrupted: Interrupted.\r\n') ||
        fail "Ctrl-C: err '$(cat "$work/err")'"

    # More interrupted waits on a Unix pipe than the process has threads for
    # (about 940 under Wine): one reader, kept between calls, waits in its
    # read for all of them, and every wait is still ended by the interrupt.
    local calls=() i
    for ((i = 0; i < 1200; ++i)); do
        calls+=("vantrel('')")
    done
    started "$work/silent" --interrupt-after 1 --keep-going "${calls[@]}"
    for ((i = 0; i < 1200; ++i)); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program" 2>/dev/null && kill "$program" && fail "many interrupts on a Unix pipe: the run stalled"
    wait "$program"
    exec 7>&-
    local interrupts
    interrupts=$(grep -c 'error: HOST:interrupted: Interrupted.' "$work/err")
    [ "$interrupts" = 1200 ] || fail "many interrupts on a Unix pipe: $interrupts of the 1200 waits were interrupted"
}

case_after_interrupt() {
    # What the next calls get after Ctrl-C ended a wait, the lines coming
    # only afterwards: the first line, then the next, on a Windows pipe.
    fed out:p: interrupt err:Interrupted out:q: 'write:one\n' sleep:300 'write:two\n' close -- \
        --keep-going "x = vantrel('p: ')" "y = vantrel('q: ')" "z = vantrel('r: ')"
    expect "the lines after an interrupt, on a Windows pipe" 1 out "p: q: y = 'one'\r\nr: z = 'two'\r\n"

    # A Unix pipe, which nothing can look into, is read by the reader in a
    # read that waits: the interrupted call's read, done once the first line
    # came, is the next call's.
    started "$work/silent" --keep-going "x = vantrel('p: ')" "y = vantrel('q: ')" "z = vantrel('r: ')"
    shown "p: " && sleep 0.2
    kill -INT "$program"
    shown "q: " && sleep 0.2
    printf 'one\n' >&7
    sleep 0.3
    printf 'two\n' >&7
    shown "y = " && sleep 0.2
    finished
    expect "the lines after an interrupt, on a Unix pipe" 1 out "p: q: y = 'one'\r\nr: z = 'two'\r\n"
}

case_shiftjis() {
    # Under code page 932 the prompt's U+8868 arrives as the bytes 0x95 0x5C:
    # the 0x5C there is a second byte, so the n after it stays text, while
    # the escape behind it is a line feed. Wine takes the command line as
    # UTF-8 from this locale and gives the program its code page's bytes.
    input 'ok\n'
    environment=("LOCPATH=$locales" LC_ALL=ja_JP.UTF-8)
    run "$in" "vantrel('表n\\n')"
    expect "a Shift_JIS prompt" 0 out '\225\134n\r\nans = '"'ok'"'\r\n'
}

# fed STEP... -- ARGUMENT...: runs the program through vantrel_feed.exe on a
# Windows pipe that it writes to in the steps' order (see feed.cpp); leaves
# the output in $work/out and $work/err and the status in $status.
host_dos="Z:$(printf '%s' "$host" | tr / '\\')"
fed() {
    local steps=()
    while [ "$1" != -- ]; do
        steps+=("$1")
        shift
    done
    shift
    env "${environment[@]}" wine "$feeder" "${steps[@]}" -- "$host_dos" "${host_options[@]}" "$@" >"$work/out" \
        2>"$work/err"
    status=$?
}

# expect_err_lines NAME COUNT LINE: standard error holds COUNT lines, each LINE.
expect_err_lines() {
    local got
    got=$(tr -d '\r' <"$work/err" | grep -cxF -- "$3")
    [ "$got" = "$2" ] && [ "$(wc -l <"$work/err")" = "$2" ] ||
        fail "$1: standard error is '$(head -c 300 "$work/err")'"
}

interrupted='error: HOST:interrupted: Interrupted.'
long_part=$(head -c 5000 /dev/zero | tr '\0' w)

# The cases of the wait on a Windows pipe, each with a reader and with
# --no-threads, where the line is read directly: no loop runs there, so the
# interrupt takes no wait away, and the host reports it after the call.
case_windows_pipe() {
    local calls=("x = vantrel('p: ')" "y = vantrel('q: ')" "z = vantrel('r: ')")

    # The interrupt before any input: the lines go to the next calls.
    fed out:p: interrupt err:Interrupted 'write:one\n' 'write:two\n' close -- --keep-going "${calls[@]}"
    expect "an interrupt before any input" 1 out "p: q: y = 'one'\r\nr: z = 'two'\r\n"
    expect_err_lines "an interrupt before any input" 1 "$interrupted"
    fed out:p: interrupt 'write:one\n' 'write:two\n' close -- --keep-going --no-threads "${calls[@]}"
    expect "an interrupt before any input, read directly" 1 out \
        "p: x = 'one'\r\nq: y = 'two'\r\nr: z = [](0x0)\r\n"

    # Two lines left in the C runtime's buffer by an earlier read (the three
    # came in one write): the next calls take them without waiting on the
    # pipe, which is empty, and the line after the interrupt is not lost.
    local five=("${calls[@]}" "w = vantrel('s: ')" "v = vantrel('t: ')")
    fed 'write:one\ntwo\nthree\n' out:s: interrupt err:Interrupted 'write:four\n' close -- --keep-going "${five[@]}"
    expect "two lines in the buffer" 1 out \
        "p: x = 'one'\r\nq: y = 'two'\r\nr: z = 'three'\r\ns: t: v = 'four'\r\n"
    fed 'write:one\ntwo\nthree\n' out:s: interrupt 'write:four\n' close -- --keep-going --no-threads "${five[@]}"
    expect "two lines in the buffer, read directly" 1 out \
        "p: x = 'one'\r\nq: y = 'two'\r\nr: z = 'three'\r\ns: w = 'four'\r\nt: v = [](0x0)\r\n"

    # Lines that are there are read at once on the host's thread, each call
    # taking exactly its line from the pipe; the loop has its turn once the
    # reads have taken a millisecond, and one reader, kept between calls,
    # serves every such turn.
    local many=() lines="" i
    for ((i = 1; i <= 500; ++i)); do
        many+=("vantrel('')")
        lines+="line $i\\n"
    done
    fed "write:$lines" close -- --count-thread-starts "${many[@]}"
    [ "$status" = 0 ] && [ "$(tr -d '\r' <"$work/out" | grep -c "^ans = 'line [0-9]*'\$")" = 500 ] &&
        tr -d '\r' <"$work/out" | tail -1 | grep -qx "ans = 'line 500'" ||
        fail "500 lines there at once: status $status, out ends '$(tail -c 100 "$work/out")'"
    local starts
    starts=$(tr -d '\r' <"$work/err" | sed -n 's/^thread starts: //p')
    [ -n "$starts" ] && [ "$starts" -le 1 ] || fail "500 lines there at once: $starts thread starts"

    # The interrupt while a line is partly written: what the call read of it
    # is kept, so the next call gets the whole line.
    fed out:p: write:par sleep:200 interrupt err:Interrupted 'write:tial\n' 'write:next\n' close -- \
        --keep-going "${calls[@]}"
    expect "an interrupt in a partly written line" 1 out "p: q: y = 'partial'\r\nr: z = 'next'\r\n"
    fed out:p: write:par sleep:200 interrupt 'write:tial\n' 'write:next\n' close -- \
        --keep-going --no-threads "${calls[@]}"
    expect "an interrupt in a partly written line, read directly" 1 out \
        "p: x = 'partial'\r\nq: y = 'next'\r\nr: z = [](0x0)\r\n"

    # Several interrupts in a row lose nothing either.
    local four=("${calls[@]}" "w = vantrel('s: ')")
    fed out:p: interrupt out:q: interrupt out:r: interrupt out:s: 'write:kept\n' close -- --keep-going "${four[@]}"
    expect "several interrupts" 1 out "p: q: r: s: w = 'kept'\r\n"
    expect_err_lines "several interrupts" 3 "$interrupted"
    fed out:p: interrupt interrupt interrupt 'write:kept\n' close -- --keep-going --no-threads "${four[@]}"
    expect "several interrupts, read directly" 1 out \
        "p: x = 'kept'\r\nq: y = [](0x0)\r\nr: z = [](0x0)\r\ns: w = [](0x0)\r\n"

    # Part of a line there (one\npar came in one write) when the next call is
    # interrupted: that call read it, it is kept, and the whole line goes to
    # the call after.
    fed 'write:one\npar' out:q: interrupt err:Interrupted 'write:tial\n' 'write:next\n' close -- \
        --keep-going "${four[@]}"
    expect "part of a line in the buffer at an interrupt" 1 out \
        "p: x = 'one'\r\nq: r: z = 'partial'\r\ns: w = 'next'\r\n"

    # A last line without a line feed, its writer gone: the pipe holds all it
    # ever will, and the read takes it.
    local options
    for options in --keep-going --no-threads; do
        fed 'write:abc' close out:q: -- "$options" "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "a last line without a line feed ($options)" 0 out "p: x = 'abc'\r\nq: y = [](0x0)\r\n"
    done

    # The writer closes the pipe while a reader waits: the read finds the end.
    for options in --keep-going --no-threads; do
        fed out:p: sleep:200 close -- "$options" "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "the pipe closed during the wait ($options)" 0 out "p: x = [](0x0)\r\nq: y = [](0x0)\r\n"
    done

    # A CR last in the pipe: the runtime's read of it would wait for the byte
    # after it, so the call holds it until that byte comes; the line before
    # it is read at once, and what the interrupted call read of the next is
    # kept for the call after.
    fed 'write:first\r\nsecond\r' out:q: sleep:200 interrupt err:Interrupted out:r: sleep:200 \
        'write:\nthird\r\n' close -- --keep-going "${four[@]}"
    expect "a CR last in the pipe at an interrupt" 1 out \
        "p: x = 'first'\r\nq: r: z = 'second'\r\ns: w = 'third'\r\n"

    # A writer that waits for each answer: one CR, then the LF that makes it
    # a CR LF with the next line's first part and another CR: each line is
    # answered as soon as its end is there.
    for options in --keep-going --no-threads; do
        fed out:p: 'write:one\r' sleep:200 'write:\ntwo\r' "out:x = 'one'" 'write:\n' "out:y = 'two'" close -- \
            "$options" "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "a CR LF in two writes, answered ($options)" 0 out "p: x = 'one'\r\nq: y = 'two'\r\n"
    done

    # A pipe of 1 MiB holding part of a line longer than 64 KiB at the
    # interrupt: the call had read it all, and the next call gets it whole.
    local big big_rest
    big=$(head -c 100000 /dev/zero | tr '\0' b)
    big_rest=$(head -c 30000 /dev/zero | tr '\0' c)
    fed --pipe-size 1048576 out:p: repeat:100000:b drained interrupt err:Interrupted repeat:30000:c 'write:\n' \
        'write:next\n' close -- --keep-going "${calls[@]}"
    expect "part of a long line in a 1 MiB pipe at an interrupt" 1 out \
        "p: q: y = '$big$big_rest'\r\nr: z = 'next'\r\n"

    # A call made from a host event while another waits gets the first line,
    # and the outer call the next: its reader's break, which the inner call's
    # loop takes, reaches it once its loop runs again.
    fed out:inner: 'write:one\n' "out:y = 'one'" 'write:two\n' close -- \
        --event-after 200 "y = vantrel('inner: ')" "x = vantrel('outer: ')"
    expect "a call from a host event while another waits" 0 out "outer: inner: y = 'one'\r\nx = 'two'\r\n"
    # ... the first line too when the waiting call has read part of it: the
    # inner call goes on with that line, which the module keeps.
    fed out:outer: "write:$long_part" out:inner: "write:$long_part\n" 'write:two\n' close -- \
        --event-after 500 "y = vantrel('inner: ')" "x = vantrel('outer: ')"
    expect "a call from a host event while another has read part of its line" 0 out \
        "outer: inner: y = '$long_part$long_part'\r\nx = 'two'\r\n"

    # A Ctrl-Z ends the input there, though the writer stays open: the pipe
    # is closed only once the call after it has its answer.
    for options in --keep-going --no-threads; do
        fed 'write:x\n\x1a' "out:q: y = [](0x0)" close -- "$options" "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "a Ctrl-Z after a line ($options)" 0 out "p: x = 'x'\r\nq: y = [](0x0)\r\n"
        fed 'write:abc\x1adef\n' "out:q: y = [](0x0)" close -- "$options" "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "a Ctrl-Z in a line ($options)" 0 out "p: x = 'abc'\r\nq: y = [](0x0)\r\n"
    done
}

# A file and NUL are read at once: no call waits there, so none of them is
# interrupted.
case_kinds() {
    local options
    for options in --keep-going --no-threads; do
        input 'one\ntwo\n'
        run "$in" "$options" --interrupt-after 3000 "x = vantrel('p: ')" "y = vantrel('q: ')" "z = vantrel('r: ')"
        expect "a file ($options)" 0 out "p: x = 'one'\r\nq: y = 'two'\r\nr: z = [](0x0)\r\n"
        fed --stdin NUL -- "$options" --interrupt-after 3000 "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "NUL ($options)" 0 out "p: x = [](0x0)\r\nq: y = [](0x0)\r\n"
    done
}

# The module unloaded (clear vantrel) after an interrupted call had read part
# of a line. The reader kept between calls holds the module until it has
# been idle a moment: a call made before that finds the module still loaded,
# with what it kept, and gets the whole line; one made after a pause finds
# it truly unloaded and loaded again, with nothing kept, and gets the rest.
# The arguments go to the program first.
unload_case() {
    fed out:p: "write:$long_part" drained interrupt err:Interrupted "write:$long_part\n" 'write:next\n' close -- \
        "$@" --keep-going "x = vantrel('p: ')" "clear vantrel" "y = vantrel('q: ')" "z = vantrel('r: ')"
    expect "an unload while the reader holds the module ($*)" 1 out \
        "p: q: y = '$long_part$long_part'\r\nr: z = 'next'\r\n"
    expect_err_lines "an unload while the reader holds the module ($*)" 1 "$interrupted"
    fed out:p: "write:$long_part" drained interrupt err:Interrupted "out:q: " "write:rest\n" 'write:next\n' \
        close -- "$@" --keep-going "x = vantrel('p: ')" "clear vantrel" "pause(0.6)" "y = vantrel('q: ')" \
        "z = vantrel('r: ')"
    expect "an unload once the reader has ended ($*)" 1 out "p: q: y = 'rest'\r\nr: z = 'next'\r\n"
}

case_unload() {
    unload_case --host-errors exception
}

# Host errors in each style given: an error of the module, then a wait ended
# by the interrupt, whose line comes later and goes to the next call; nothing
# stays allocated. Last, the error of a call nested in a waiting one.
host_error_cases() {
    local style
    for style in "$@"; do
        fed out:q: interrupt err:Interrupted 'write:late\n' close -- --keep-going --host-errors "$style" \
            "vantrel(1)" "x = vantrel('q: ')" "y = vantrel('r: ')" "z = vantrel('s: ')"
        expect "host errors as $style" 1 out "q: r: y = 'late'\r\ns: z = [](0x0)\r\n"
        expect "host errors as $style" 1 err \
            "error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string.\r\n$interrupted\r\n"
        # A line written just as the interrupt is raised, while the error is
        # on its way out of the loop (the first exception of a process takes
        # a while), goes to the next call: the call that is ending reads none.
        fed out:p: interrupt 'write:late\n' close -- --keep-going --host-errors "$style" \
            "x = vantrel('p: ')" "y = vantrel('q: ')"
        expect "a line as the error leaves the loop, host errors as $style" 1 out "p: q: y = 'late'\r\n"
        # A line still arriving, in pieces 5 ms apart, at the interrupt: what
        # the call read of it is kept, and the next call gets it whole.
        local steps=() piece line="" i
        piece=$(head -c 1000 /dev/zero | tr '\0' a)
        for ((i = 0; i < 20; ++i)); do
            steps+=("write:$piece$i" sleep:5)
            line+="$piece$i"
            [ "$i" = 9 ] && steps+=(interrupt)
        done
        fed out:p: "${steps[@]}" 'write:\n' 'write:next\n' close -- --keep-going --host-errors "$style" \
            "x = vantrel('p: ')" "y = vantrel('q: ')" "z = vantrel('r: ')"
        expect "a line arriving in pieces at the interrupt, host errors as $style" 1 out \
            "p: q: y = '$line'\r\nr: z = 'next'\r\n"
        # A statement that a host event runs while the call waits fails: its
        # invocation, nested in the call's, ends alone, and the call, ended
        # by the interrupt afterwards, ends with its own error.
        fed out:q: err:invalidNumberOfInputs interrupt err:Interrupted close -- --host-errors "$style" \
            --event-after 100 "x = vantrel('a', 'b', 'c')" "y = vantrel('q: ')"
        expect "an event's error while a call waits, host errors as $style" 1 out "q: "
        expect "an event's error while a call waits, host errors as $style" 1 err \
            "error: TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only.\r\n$interrupted\r\n"
    done
}

case_host_errors() {
    host_error_cases exception seh jump
}

# The host here has none of the compiler's runtime DLLs (a build of its own,
# see cmake/windows.cmake), so the process has no shared C++ unwinder: the
# styles that need none work, unloading included.
case_host_errors_without_unwinder() {
    host_error_cases seh jump
    unload_case --host-errors seh
    unload_case --host-errors jump
}

"case_$group"
exit $((failures > 0))
