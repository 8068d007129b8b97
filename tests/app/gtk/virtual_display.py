"""A virtual X server of a test's own, shared by the window tests: Xvfb picks
a free display number itself, so tests may run side by side, and programs
started on it get a home folder of their own (GTK keeps its lists of recent
files there)."""
import os
import select
import subprocess
import time


def start_xvfb(home, timeout=30):
    """Starts Xvfb; returns its process and the environment for programs on
    it, or raises RuntimeError when the server does not come up."""
    # The server writes the display number it took to the pipe.
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            # A server that hangs before it writes must not hold the test up:
            # each read waits only for the time that is left.
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    if not number.strip().isdigit():
        stop(proc)
        raise RuntimeError("Xvfb did not start")
    data = os.path.join(home, ".local", "share")
    os.makedirs(data, exist_ok=True)
    env = dict(os.environ, DISPLAY=":" + number.decode().strip(), HOME=home, XDG_DATA_HOME=data,
               NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    return proc, env


def stop(proc):
    """Ends a process this test started, by its id."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
