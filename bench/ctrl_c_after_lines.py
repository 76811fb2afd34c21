"""Lines written just before Ctrl-C: for lines_lost.sh.

Runs vantrel-host (the arguments after the first two) with a pipe for its
standard input; each round writes lineN, waits 0 to 300 microseconds, sends
SIGINT, and pauses 1 to 2 ms. Writes the program's standard output and error
to the files named first and second.

    python3 ctrl_c_after_lines.py OUT ERR ROUNDS HOST ARGUMENT...
"""
import os
import random
import signal
import subprocess
import sys
import time

out_path, err_path, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
random.seed(20261224)
with open(out_path, "wb") as out, open(err_path, "wb") as err:
    host = subprocess.Popen(sys.argv[4:], stdin=subprocess.PIPE, stdout=out, stderr=err)
    time.sleep(0.2)
    for line in range(1, rounds + 1):
        os.write(host.stdin.fileno(), b"line%d\n" % line)
        time.sleep(random.uniform(0, 300e-6))
        host.send_signal(signal.SIGINT)
        time.sleep(random.uniform(1e-3, 2e-3))
    host.stdin.close()
    host.wait()
