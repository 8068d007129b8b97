#!/usr/bin/env python3
"""The real program under a virtual X server, driven as a user would: open a
model through the file dialog, save SVG and OBJ through the save dialog, open
a broken model, drop a file from another program, close the window.

usage: window_test.py VELLUMARK HELPER SHARED_DIR
Exits 77 (skipped) when a tool or the sample files are missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "xdotool", "import", "convert", "xmllint", "assimp"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session:
    def __init__(self, binary, helper, work):
        self.binary, self.helper, self.work = binary, helper, work
        self.procs = []  # every process this test started, ended by id at the end
        self.env = None
        self.app = None
        self.shots = 0

    # --- processes -------------------------------------------------------
    def start(self, args, log_name):
        log = open(os.path.join(self.work, log_name), "wb")
        proc = subprocess.Popen(args, env=self.env, cwd=self.work, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def start_display(self):
        # The server picks a free display number and writes it to the pipe.
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=[write_end],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start")
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, ".local", "share"))
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), HOME=home,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"), NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    # --- the screen -------------------------------------------------------
    def xdo(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout.split()

    def geometry(self, window):
        return dict((key, int(value)) for key, value in
                    (line.split("=") for line in self.xdo("getwindowgeometry", "--shell", window)))

    def windows(self, name):
        """Visible windows whose whole name is name. GTK keeps 1x1 helper
        windows off screen under the program's name; they do not count."""
        return [w for w in self.xdo("search", "--onlyvisible", "--name", "^" + name + "$")
                if self.geometry(w).get("WIDTH", 0) > 1]

    def wait_window(self, name, timeout=30):
        """Id of a visible window whose whole name is name."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.windows(name)
            if ids:
                return ids[0]
            self.check_alive()
            time.sleep(0.1)
        raise Failure("no window named %r after %d s (screenshot %s)" % (name, timeout, self.screenshot()))

    def wait_no_window(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while self.windows(name):
            if time.monotonic() > deadline:
                raise Failure("window %r is still open (screenshot %s)" % (name, self.screenshot()))
            time.sleep(0.1)

    def keys(self, window, *keys):
        self.xdo("windowfocus", "--sync", window)
        self.xdo("key", "--clearmodifiers", *keys)

    def type(self, window, text):
        self.xdo("windowfocus", "--sync", window)
        # Slow enough for the file chooser's completion to keep up.
        self.xdo("type", "--delay", "30", text)

    def click(self, x, y):
        self.xdo("mousemove", "--sync", str(x), str(y))
        self.xdo("click", "1")

    def screenshot(self):
        self.shots += 1
        path = os.path.join(self.work, "screen%d.png" % self.shots)
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def check_alive(self):
        if self.app is not None and self.app.poll() is not None:
            raise Failure("the program ended with code %s" % self.app.returncode)

    # --- the program's window --------------------------------------------
    def start_app(self):
        self.app = self.start([self.binary], "vellumark.log")
        self.main = self.wait_window("Vellumark 0.7")
        geometry = self.geometry(self.main)
        self.left, self.top = geometry["X"], geometry["Y"]
        self.right = self.left + geometry["WIDTH"]

    # Buttons, measured from the window's top right corner: they stay there
    # whatever the width.
    def browse(self):
        self.click(self.right - 45, self.top + 21)

    def save_svg(self):
        self.click(self.right - 64, self.top + 113)

    def save_obj(self):
        self.click(self.right - 62, self.top + 227)

    def choose_largest_resolutions(self):
        """DPI 400 and min. DPI 300 on the Advanced sheet, for a slow export."""
        self.click(self.left + 111, self.top + 57)  # "Advanced"
        for x, downs in ((self.left + 82, 3), (self.left + 245, 3)):
            self.click(x, self.top + 123)
            time.sleep(0.5)  # the list opens
            self.xdo("key", *(["Down"] * downs), "Return")
            time.sleep(0.3)
        self.click(self.left + 40, self.top + 57)  # back to "Exports"

    def open_file(self, path):
        self.browse()
        dialog = self.wait_window("Open")
        self.keys(dialog, "ctrl+l")
        self.type(dialog, path)
        self.keys(dialog, "Return")
        self.wait_no_window("Open")

    def save_as(self, path=None, folder=None):
        """Confirms the save dialog with a typed path, or with the proposed
        name put into folder."""
        dialog = self.wait_window("Save")
        if path is not None:
            self.keys(dialog, "ctrl+a")
            self.type(dialog, path)
        else:
            self.keys(dialog, "Home")
            self.type(dialog, folder + "/")
        self.keys(dialog, "Return")
        self.wait_no_window("Save")

    def dismiss_message(self, title="Vellumark", timeout=60):
        box = self.wait_window(title, timeout)
        self.keys(box, "Return")
        self.wait_no_window(title)

    def drag_file(self, path):
        source = self.start([self.helper, "drag", path], "drag.log")
        self.wait_window("drag source")
        x, y = 100, 590  # inside the source window at (40, 560)
        target_x, target_y = (self.left + self.right) // 2, self.top + 150
        self.xdo("mousemove", "--sync", str(x), str(y))
        self.xdo("mousedown", "1")
        for step in range(1, 21):
            self.xdo("mousemove", "--sync", str(x + (target_x - x) * step // 20),
                     str(y + (target_y - y) * step // 20))
            time.sleep(0.03)
        time.sleep(0.3)
        self.xdo("mousemove", "--sync", str(target_x + 2), str(target_y + 2))
        time.sleep(0.3)
        self.xdo("mouseup", "1")
        return source


def wait_file(path, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        check(time.monotonic() < deadline, "%s was not written" % path)
        time.sleep(0.1)


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)


def check_obj(path):
    result = run(["assimp", "info", path])
    check(result.returncode == 0, "assimp cannot load %s:\n%s%s" % (path, result.stdout, result.stderr))
    check("Meshes" in result.stdout, "assimp info shows no meshes for %s" % path)


def save_svg(session, out):
    session.save_svg()
    svg = os.path.join(out, "model.svg")
    session.save_as(path=svg)
    started = time.monotonic()
    session.dismiss_message(timeout=90)
    print("Save SVG of the sample took %.1f s" % (time.monotonic() - started))
    wait_file(svg)
    layers = run(["xmllint", "--xpath",
                  "count(/*[local-name()='svg']/*[local-name()='g'][@*[local-name()='groupmode']='layer'])",
                  svg])
    check(layers.returncode == 0, "xmllint cannot parse %s: %s" % (svg, layers.stderr))
    check(layers.stdout.strip() == "7", "%s holds %s layers, not 7" % (svg, layers.stdout.strip()))


def test(session, sample, broken, out):
    session.start_display()
    session.start_app()

    shot = session.screenshot()
    colours = run(["convert", shot, "-format", "%k", "info:"]).stdout.strip()
    check(colours.isdigit() and int(colours) > 8, "the screenshot is blank (%s colours)" % colours)

    # Open through the dialog, then Save SVG.
    session.open_file(sample)
    save_svg(session, out)

    # A broken file: its message, and the program goes on with the first model.
    session.open_file(broken)
    session.dismiss_message("Reading error")
    session.check_alive()
    session.save_obj()
    session.save_as(folder=out)
    session.dismiss_message()
    first_obj = os.path.join(out, os.path.splitext(os.path.basename(sample))[0] + ".obj")
    wait_file(first_obj)
    check_obj(first_obj)

    # A file dragged from another program opens; its name is proposed.
    dropped = os.path.join(session.work, "dropped.pdo")
    shutil.copyfile(sample, dropped)
    source = session.drag_file(dropped)
    time.sleep(1)
    source.terminate()
    source.wait(timeout=10)
    session.save_obj()
    session.save_as(folder=out)
    session.dismiss_message()
    dropped_obj = os.path.join(out, "dropped.obj")
    wait_file(dropped_obj)
    check_obj(dropped_obj)

    # Closing the window ends the program at once, also while an export
    # runs (or its finish message is up, should it be that quick).
    session.choose_largest_resolutions()
    session.save_svg()
    session.save_as(path=os.path.join(out, "closing.svg"))
    subprocess.run([session.helper, "close", session.main], env=session.env, timeout=30)
    try:
        code = session.app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after its window was closed")
    check(code == 0, "the program ended with code %d after its window was closed" % code)
    with open(os.path.join(session.work, "vellumark.log"), errors="replace") as log:
        complaints = [line for line in log if "CRITICAL" in line or "WARNING" in line]
    check(not complaints, "GTK complained:\n" + "".join(complaints))
    print("closed %s the export had written its file" %
          ("after" if os.path.exists(os.path.join(out, "closing.svg")) else "before"))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    binary, helper, shared = (os.path.abspath(a) for a in sys.argv[1:])
    if os.environ.get("VM_SANITIZED"):
        print("SKIP: the window test does not run in sanitizer builds")
        return SKIP
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIP: %s not installed (scripts/setup installs them)" % ", ".join(missing))
        return SKIP
    sample = os.path.join(shared, "samples", "br_normal_ver1.pdo")
    broken = os.path.join(shared, "samples", "test0-empty-id.pdo")
    if not (os.path.exists(sample) and os.path.exists(broken)):
        print("SKIP: the sample files are not in %s/samples" % shared)
        return SKIP

    work = tempfile.mkdtemp(prefix="vm_window_test_")
    out = os.path.join(work, "out")
    os.makedirs(out)
    session = Session(binary, helper, work)
    started = time.monotonic()
    try:
        test(session, sample, broken, out)
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print("FAIL:", failure)
        log = os.path.join(work, "vellumark.log")
        if os.path.exists(log):
            print("program output:\n" + open(log, errors="replace").read())
        print("screenshots and files kept in", work)
        session.stop_all()
        return 1
    finally:
        session.stop_all()
    print("window test passed in %.1f s" % (time.monotonic() - started))
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
