#!/usr/bin/env python3
"""The real program under a virtual X server, driven as a user would: open a
model through the file dialog, save SVG and OBJ through the save dialog, open
a broken model, resize the window, drop files from another program (also
while an export runs), close the window while a PDF is being saved.

usage: window_test.py VELLUMARK HELPER MODEL_MAKER SHARED_DIR
Exits 77 (skipped) when a tool or the sample files are missing."""
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import virtual_display

SKIP = 77
TOOLS = ["Xvfb", "xdotool", "import", "convert", "xmllint", "assimp", "qpdf"]
# The window's size at start and the smallest it can be made.
START_SIZE = (420, 296)
MIN_SIZE = (410, 286)
# Parts of the model made for the close during a save: at 400 DPI its PDF is
# large, so that writing it takes long enough for the test to see the save's
# temporary file and close the window then.
SLOW_MODEL_PARTS = 56
# A save past the file size limit or into a FIFO whose reader has left must
# fail with its message: these signals would end the program instead.
WRITE_SIGNALS = (signal.SIGPIPE, signal.SIGXFSZ)
# The soft limit of open files the program is started with: the usual one,
# below the hard limit, as most systems start programs. An OBJ export holds
# every file of its set open at once, so the program must raise it itself.
STARTING_SOFT_LIMIT = 1024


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
    def start(self, args, log_name, preexec_fn=None):
        log = open(os.path.join(self.work, log_name), "wb")
        proc = subprocess.Popen(args, env=self.env, cwd=self.work, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=preexec_fn)
        self.procs.append(proc)
        return proc

    def start_display(self):
        try:
            server, self.env = virtual_display.start_xvfb(os.path.join(self.work, "home"))
        except RuntimeError as error:
            raise Failure(str(error))
        self.procs.append(server)

    def stop_all(self):
        for proc in reversed(self.procs):
            virtual_display.stop(proc)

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
        self.app = self.start([self.binary], "vellumark.log", preexec_fn=lower_open_file_limit)
        self.main = self.wait_window("Vellumark 0.7")
        self.measure()

    def measure(self):
        geometry = self.geometry(self.main)
        self.left, self.top = geometry["X"], geometry["Y"]
        self.right = self.left + geometry["WIDTH"]
        return geometry["WIDTH"], geometry["HEIGHT"]

    def min_size(self):
        """The smallest size the main window asks the window manager for."""
        out = subprocess.run([self.helper, "hints", self.main], env=self.env, capture_output=True, text=True,
                             timeout=30).stdout.split()
        return tuple(int(v) for v in out) if len(out) == 2 else None

    def resize(self, width, height, timeout=30):
        """Resizes the main window and waits until the program has taken the
        new size (there is no window manager to refuse it)."""
        self.xdo("windowsize", self.main, str(width), str(height))
        deadline = time.monotonic() + timeout
        while self.measure() != (width, height):
            check(time.monotonic() < deadline, "the window is %dx%d, not %dx%d" % (*self.measure(), width, height))
            time.sleep(0.05)

    # Buttons, measured from the window's top right corner: they stay there
    # whatever the width.
    def browse(self):
        self.click(self.right - 45, self.top + 21)

    def save_svg(self):
        self.click(self.right - 64, self.top + 113)

    def save_pdf(self):
        self.click(self.right - 64, self.top + 143)

    def save_obj(self):
        self.click(self.right - 62, self.top + 227)

    def choose_largest_resolutions(self):
        """DPI 400 and min. DPI 300 on the Advanced sheet, for a slow export."""
        self.show_tab("Advanced")
        for x, downs in ((self.left + 82, 3), (self.left + 245, 3)):
            self.click(x, self.top + 123)
            time.sleep(0.5)  # the list opens
            self.xdo("key", *(["Down"] * downs), "Return")
            time.sleep(0.3)
        self.show_tab("Exports")

    def show_tab(self, name):
        self.click(self.left + {"Exports": 40, "Advanced": 111, "About": 180}[name], self.top + 57)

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

    def dismiss_message(self, title="Vellumark", timeout=60, keys=("Return",)):
        box = self.wait_window(title, timeout)
        self.keys(box, *keys)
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


def temporary_files(folder):
    """Files of saves under way (".vellumark-XXXXXX" or ".NAME.vellumark-XXXXXX")."""
    return [name for name in os.listdir(folder) if ".vellumark-" in name]


def save_under_way(pid, folder):
    """The temporary file that program pid is saving into folder through, or
    None. Where the file system allows, it has no name: only the program's
    descriptor shows it, as "FOLDER/#INODE (deleted)". Elsewhere it is a named
    ".vellumark-" file in the folder."""
    fds = "/proc/%d/fd" % pid
    real_folder = os.path.realpath(folder)
    for fd in os.listdir(fds):
        try:
            link = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue  # closed meanwhile
        head, name = os.path.split(link)
        if head == real_folder and re.fullmatch(r"#\d+ \(deleted\)", name):
            return "the unnamed temporary file " + name.split()[0]
    named = temporary_files(folder)
    return "the temporary file " + named[0] if named else None


def check_write_signals_ignored(pid):
    """The program ignores the signals of a failed write from its start.
    Popen sets them back to their default actions in the child, so what the
    running program shows is its own doing."""
    with open("/proc/%d/status" % pid) as status:
        ignored = next(int(line.split()[1], 16) for line in status if line.startswith("SigIgn:"))
    missing = [sig.name for sig in WRITE_SIGNALS if not ignored >> (sig - 1) & 1]
    check(not missing, "the running program does not ignore %s" % " and ".join(missing))


def lower_open_file_limit():
    """In the program's process before it starts: a soft limit of open files
    below the hard one (one below, where the hard limit is not above
    STARTING_SOFT_LIMIT)."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    lowered = STARTING_SOFT_LIMIT if hard == resource.RLIM_INFINITY else min(STARTING_SOFT_LIMIT, hard - 1)
    resource.setrlimit(resource.RLIMIT_NOFILE, (lowered, hard))


def open_file_limits(pid):
    """The soft and hard limits of open files of process pid, as /proc shows
    them ("unlimited" or a number)."""
    with open("/proc/%d/limits" % pid) as limits:
        line = next(line for line in limits if line.startswith("Max open files"))
    return tuple(line[len("Max open files"):].split()[:2])


def check_open_file_limit_raised(pid):
    """The program raises its soft limit of open files to the hard limit
    from its start: it was started with a lower one (lower_open_file_limit)."""
    soft, hard = open_file_limits(pid)
    check(soft == hard, "the running program's soft limit of open files is %s, not its hard limit %s" % (soft, hard))


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)


def check_pdf(path):
    result = run(["qpdf", "--check", path])
    check(result.returncode == 0, "qpdf finds %s damaged:\n%s%s" % (path, result.stdout, result.stderr))
    pages = run(["qpdf", "--show-npages", path])
    return int(pages.stdout.strip())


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


def check_sizes(session):
    """The window starts at its size, can be made as small as its minimum and,
    once enlarged with every sheet shown, shrinks back to that minimum (a
    sheet that kept the width it was last shown at would hold it wider)."""
    check(session.measure() == START_SIZE, "the window starts at %dx%d" % session.measure())
    check(session.min_size() == MIN_SIZE, "the smallest window size is %s" % (session.min_size(),))
    session.resize(640, 420)
    for tab in ("Advanced", "About", "Exports"):
        session.show_tab(tab)
    session.resize(*MIN_SIZE)
    check(session.min_size() == MIN_SIZE,
          "after an enlarge the smallest window size is %s" % (session.min_size(),))
    # Everything must still be there and usable at the smallest size: the
    # rest of the test runs at it.
    session.screenshot()


def drop(session, path):
    """Drags path over the middle of the window and drops it there; the drag
    source ends once the drop is over, failing when the window refused it."""
    source = session.drag_file(path)
    try:
        code = source.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the drag of %s did not end" % path)
    check(code == 0, "the window did not take the drop of %s" % path)


def save_obj_with_proposed_name(session, out, name):
    session.save_obj()
    session.save_as(folder=out)
    session.dismiss_message()
    obj = os.path.join(out, name + ".obj")
    wait_file(obj)
    check_obj(obj)


def shrink_pipe(fd):
    """Makes the pipe of fd hold as little as the system lets it; the number
    of bytes it holds then."""
    try:
        return fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)
    except OSError:
        return fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)


def read_fifo(fd, timeout=120):
    """Everything written into the FIFO whose read end fd is (non-blocking),
    once its writer has closed it."""
    data = bytearray()
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        check(remaining > 0, "the export did not finish writing into the FIFO")
        if not select.select([fd], [], [], remaining)[0]:
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            continue
        if not chunk:
            return bytes(data)
        data += chunk


def drops_during_export(session, sample, broken, out):
    """Files dropped over the middle of the window, where the insensitive page
    control lies during an export: a good one becomes current while the job
    goes on with the model it started with; a broken one shows its message,
    and the end of the export is told only once that box is closed.

    The PDF goes into a FIFO that the test reads only after the drops: the
    export writes the whole document through it at its end and cannot finish
    while more than the pipe holds is unread, so it runs whatever the
    machine's speed until the drops are done."""
    second = os.path.join(session.work, "second.pdo")
    shutil.copyfile(sample, second)
    broken_copy = os.path.join(session.work, "broken.pdo")
    shutil.copyfile(broken, broken_copy)
    fifo = os.path.join(out, "held.pdf")
    os.mkfifo(fifo)
    # A save into a FIFO that nobody reads is refused at once: the read end
    # is open before the export starts.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        capacity = shrink_pipe(reader)
        session.save_pdf()  # the current model: a copy of the small sample
        session.save_as(path=fifo)
        session.dismiss_message("Confirm", keys=("alt+y",))  # the FIFO exists
        started = time.monotonic()
        drop(session, second)
        drop(session, broken_copy)
        session.wait_window("Reading error")
        dropped = time.monotonic() - started
        document = read_fifo(reader)
    finally:
        os.close(reader)
    check(len(document) > capacity,
          "the PDF (%d bytes) fits in the pipe (%d bytes): the export may have ended before the drops"
          % (len(document), capacity))
    print("both files dropped %.1f s into the export; its PDF of %d bytes read afterwards" % (dropped, len(document)))
    # The export ends while the box is up; for a few ticks of the progress
    # timer no second box may come.
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        check(not session.windows("Vellumark"), "the end of the export was shown over another box")
        time.sleep(0.1)
    session.dismiss_message("Reading error")
    session.dismiss_message()
    copy = os.path.join(out, "held-copy.pdf")
    with open(copy, "wb") as pdf:
        pdf.write(document)
    check_pdf(copy)
    # The file dropped first is the current one: its name is proposed.
    save_obj_with_proposed_name(session, out, "second")


def file_identity(path):
    """Tells one file at path from another put there later (a save replaces
    the target with a new file)."""
    info = os.stat(path)
    return info.st_dev, info.st_ino, info.st_mtime_ns


def close_while_saving_pdf(session, slow, out):
    """Closing the window while a PDF is saved over an older one leaves the
    older file, complete, and no temporary file: the save, already writing
    its temporary file, may no longer replace the target."""
    target = os.path.join(out, "closing.pdf")
    session.save_pdf()  # the current model: the small sample
    session.save_as(path=target)
    session.dismiss_message()
    old_pages = check_pdf(target)
    old_file = file_identity(target)

    session.open_file(slow)
    session.save_pdf()
    session.save_as(path=target)
    session.dismiss_message("Confirm", keys=("alt+y",))
    # Closed as soon as the save's temporary file is there. A close that
    # comes once the export has ended shows nothing about the close during a
    # save, so that fails the test rather than passing it unseen.
    too_late = ("the export ended before the test saw its save under way and closed the window; "
                "make the model slower to save (SLOW_MODEL_PARTS)")
    deadline = time.monotonic() + 120
    seen = None
    while seen is None:
        check(time.monotonic() < deadline, "the export did not end")
        session.check_alive()
        seen = save_under_way(session.app.pid, out)
        if seen is None:
            check(file_identity(target) == old_file and not session.windows("Vellumark"), too_late)
            time.sleep(0.01)
    subprocess.run([session.helper, "close", session.main], env=session.env, timeout=30)
    # The close is now with the X server: a target replaced before that was
    # replaced before the close too.
    check(file_identity(target) == old_file, too_late)
    try:
        code = session.app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after its window was closed")
    check(code == 0, "the program ended with code %d after its window was closed" % code)
    left = temporary_files(out)
    check(not left, "left behind after the close: %s" % ", ".join(left))
    check(file_identity(target) == old_file,
          "%s was replaced although the window was closed while %s was being written" % (target, seen))
    pages = check_pdf(target)
    check(pages == old_pages, "%s holds %d pages, not the older file's %d" % (target, pages, old_pages))
    print("closed while %s was being written; the older file is in place" % seen)


def test(session, model_maker, sample, broken, out):
    session.start_display()
    session.start_app()
    check_write_signals_ignored(session.app.pid)
    check_open_file_limit_raised(session.app.pid)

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
    save_obj_with_proposed_name(session, out, os.path.splitext(os.path.basename(sample))[0])

    check_sizes(session)

    # A file dragged from another program opens; its name is proposed.
    dropped = os.path.join(session.work, "dropped.pdo")
    shutil.copyfile(sample, dropped)
    drop(session, dropped)
    save_obj_with_proposed_name(session, out, "dropped")

    drops_during_export(session, sample, broken, out)

    # Closing the window ends the program at once, also while an export runs.
    slow = os.path.join(session.work, "slow.pdo")
    made = run([model_maker, slow, str(SLOW_MODEL_PARTS)])
    check(made.returncode == 0, "the model maker failed: %s" % made.stderr)
    session.choose_largest_resolutions()
    close_while_saving_pdf(session, slow, out)
    with open(os.path.join(session.work, "vellumark.log"), errors="replace") as log:
        complaints = [line for line in log if "CRITICAL" in line or "WARNING" in line]
    check(not complaints, "GTK complained:\n" + "".join(complaints))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    binary, helper, model_maker, shared = (os.path.abspath(a) for a in sys.argv[1:])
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
        test(session, model_maker, sample, broken, out)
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
