"""Long lines written slowly in pieces, at interrupts: for lines_lost.sh.

Runs vantrel-host (the arguments after --) with standard input a pipe of the
default size, a pipe of 1 MiB (F_SETPIPE_SZ) or a Unix stream socket, and
writes numbered lines of 20 to 300 KB into it, each in pieces of 1 to 8 KB a
millisecond apart. Interrupts come one of two ways:

  ctrl-c   a SIGINT after a random piece of each line (0 to 300 us after
           it), while the line arrives, in one run of the program;
  in-run   runs of 3 lines each, each run given --interrupt-in-run N with N
           random (the Nth run of the host's loop raises the interrupt), so
           that it falls on one of the loop's short turns during a read.

Then checks what came back: every line must come back whole and in order,
each exactly once, and the calls must not run out before the input does.
Prints "SENT TAKEN INTERRUPTS LOST ORDER", where TAKEN counts the lines that
came back whole, LOST the lines that did not (a line that came back cut or
joined to another counts as lost), and ORDER is yes, no, or either with
"(calls ran out)" or "(hung)".

    python3 long_lines_lost.py pipe|big-pipe|socket ctrl-c|in-run LINES SEED -- HOST ARGUMENT...
"""
import fcntl
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
LINES_PER_IN_RUN = 3
LIMIT_SECONDS = 120


def line_of(number, rng):
    """Line number's text: its number at both ends, so that a cut or a join shows."""
    length = rng.randint(20_000, 300_000)
    body = ("%d-" % number) * (length // (len(str(number)) + 1) + 1)
    return "line%d:%s:end%d" % (number, body[:length], number)


def open_stdin(kind):
    """The program's end and ours, and how ours is written."""
    if kind == "socket":
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        return theirs.detach(), ours.detach()
    read_end, write_end = os.pipe()
    if kind == "big-pipe":
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 1 << 20)
    return read_end, write_end


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def feed(host, fd, lines, rng, interrupting):
    """Writes each line in pieces; a SIGINT after a random piece of each."""
    for line in lines:
        data = (line + "\n").encode()
        pieces = []
        while data:
            size = rng.randint(1024, 8192)
            pieces.append(data[:size])
            data = data[size:]
        interrupt_after = rng.randrange(len(pieces)) if interrupting else -1
        for at, piece in enumerate(pieces):
            write_all(fd, piece)
            if at == interrupt_after:
                time.sleep(rng.uniform(0, 300e-6))
                host.send_signal(signal.SIGINT)
            time.sleep(0.001)


def run(kind, lines, rng, program, interrupting, out, err):
    """One run of the program on lines; False if it had to be ended."""
    theirs, ours = open_stdin(kind)
    host = subprocess.Popen(program, stdin=theirs, stdout=out, stderr=err)
    os.close(theirs)
    try:
        time.sleep(0.05)
        feed(host, ours, lines, rng, interrupting)
    except BrokenPipeError:
        pass
    finally:
        os.close(ours)
    try:
        host.wait(timeout=LIMIT_SECONDS)
        return True
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        return False


def values(text):
    """The values of x that the program showed, in order; None for the empty one."""
    shown = []
    for line in text.splitlines():
        if line == "x = [](0x0)":
            shown.append(None)
        elif line.startswith("x = '") and line.endswith("'"):
            shown.append(line[5:-1].replace("''", "'"))
    return shown


def check(lines, shown, interrupts, ended):
    numbers = {line: at for at, line in enumerate(lines)}
    taken = [numbers[value] for value in shown if value is not None and value in numbers]
    order = "yes" if taken == sorted(set(taken)) else "no"
    if not ended:
        order += " (hung)"
    elif None not in shown:
        order += " (calls ran out)"
    whole = len(set(taken))
    return "%d %d %d %d %s" % (len(lines), whole, interrupts, len(lines) - whole, order)


def main():
    kind, mode, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    program = sys.argv[sys.argv.index("--") + 1:]
    rng = random.Random(seed)
    lines = [line_of(number, rng) for number in range(1, count + 1)]
    calls = ["x = vantrel('')"] * (4 * LINES_PER_IN_RUN if mode == "in-run" else 4 * count)
    shown, interrupts, ended, every_end_shown = [], 0, True, True
    groups = [lines[at:at + LINES_PER_IN_RUN] for at in range(0, count, LINES_PER_IN_RUN)]
    if mode == "ctrl-c":
        groups = [lines]
    for group in groups:
        options = ["--interrupt-in-run", str(rng.randint(1, 40 * len(group)))] if mode == "in-run" else []
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            ended = run(kind, group, rng, program + options + calls, mode == "ctrl-c", out, err) and ended
            out.seek(0)
            err.seek(0)
            group_shown = values(out.read().decode(errors="replace"))
            interrupts += err.read().decode(errors="replace").count("HOST:interrupted")
        # Each run's values end with its own end of input; one end stands for all.
        shown += [value for value in group_shown if value is not None]
        every_end_shown = every_end_shown and None in group_shown
    if every_end_shown:
        shown.append(None)
    print(check(lines, shown, interrupts, ended))


if __name__ == "__main__":
    main()
