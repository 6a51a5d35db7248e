#!/usr/bin/env python3
"""The window under a virtual X display: it opens and shows the demo; Esc, closing the
window and Ctrl+C all end the run with status 0; the sound device's absence is one warning;
and with --watch, data files written in its folder restart the demo in the same window.
The player's keys: pause holds the picture and each step shows the next frame (or, back, the
frame before); the sound fades out and in at a pause, a step and a volume change; F12, F9 and
F10 write into the capture folder.

usage: window_test.py QUIMBEL CASE    (exit 77: skipped, no Xvfb or python3-xlib)
"""
import array
import fcntl
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zlib

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def write_data(folder):
    """Start-up files that make the upper window show a picture: every curve record points
    into the picture, and the picture is four planes of set bits."""
    with open(os.path.join(folder, "QUIMBEL.CRV"), "wb") as f:
        f.write(struct.pack("<HH", 0, 160) * 1423)
    with open(os.path.join(folder, "QUIMBEL.PCM"), "wb") as f:
        f.write(bytes([0xFF, 0xFF, 250]) * 32 * 4)
    for name in ("QUIMBEL.FNT", "QUIMBEL.COD"):
        open(os.path.join(folder, name), "wb").close()


def write_tone(folder):
    """A sound file of a 2 kHz tone: four timer ticks high, four low."""
    with open(os.path.join(folder, "quimbel.snd"), "wb") as f:
        f.write(bytes([60, 60, 60, 60, 10, 10, 10, 10]) * 27082)


def png_pixels(path):
    """The pixel rows of a PNG as its IDAT chunks hold them (filtered: the same pixels written
    the same way give the same bytes, whatever other chunks the file has)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(idat)


def replace_file(folder, name, data):
    """As quimbel-assets writes: the whole file under another name, then renamed into place."""
    temporary = os.path.join(folder, ".%s.part" % name)
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, os.path.join(folder, name))


def wait_for(what, predicate, seconds=5):
    """Seconds until `predicate` holds, looked at every 20 ms."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if predicate():
            return time.monotonic() - start
        time.sleep(0.02)
    fail(what)


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                fail("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        from Xlib import display
        self.x = display.Display(self.name)

    def close(self):
        self.x.close()
        self.server.terminate()
        self.server.wait()


def find_window(d, deadline):
    from Xlib import X
    while time.monotonic() < deadline:
        for w in d.x.screen().root.query_tree().children:
            try:
                name = w.get_wm_name() or ""
                if name.startswith("Quimbel") and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        time.sleep(0.05)
    fail("no window titled Quimbel appeared")


def wait_for_title(d, window, wanted, present=True):
    """Waits until the title does (or does not) contain `wanted`; fails after 5 s."""
    deadline = time.monotonic() + 5
    title = ""
    while time.monotonic() < deadline:
        d.x.sync()
        title = window.get_wm_name() or ""
        if (wanted in title) == present:
            return title
        time.sleep(0.02)
    fail("the title %r %s %r" % (title, "lacks" if present else "still shows", wanted))


def wait_for_files(paths, seconds=5):
    deadline = time.monotonic() + seconds
    while not all(os.path.exists(p) for p in paths) and time.monotonic() < deadline:
        time.sleep(0.05)
    for p in paths:
        if not os.path.exists(p):
            fail("%s was not written" % p)


def lit_fraction(d, window, step=1, rows=(0, 1), x=0, width=None):
    """The share of the window's pixels that are not black, looking at every `step`-th, in
    the band of rows from rows[0] to rows[1] (fractions of its height) and of columns from x
    on, `width` wide (all of them by default)."""
    from Xlib import X
    g = window.get_geometry()
    width = width or g.width - x
    top, bottom = int(g.height * rows[0]), int(g.height * rows[1])
    data = window.get_image(x, top, width, bottom - top, X.ZPixmap, 0xFFFFFFFF).data
    lit = sum(1 for i in range(0, len(data), 4 * step) if data[i] | data[i + 1] | data[i + 2])
    return lit * step / (width * (bottom - top))


def wait_for_size(window, width, height, what):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        g = window.get_geometry()
        if (g.width, g.height) == (width, height):
            return
        time.sleep(0.05)
    fail("%s: the window is %dx%d, not %dx%d" % (what, g.width, g.height, width, height))


def send_delete_window(d, window):
    """What a window manager does when the user closes the window."""
    from Xlib import X, protocol
    protocols = d.x.intern_atom("WM_PROTOCOLS")
    delete = d.x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    d.x.flush()


def start(binary, folder, display_name, extra_env, args=(), new_group=False):
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XDG_PICTURES_DIR", None)
    env["DISPLAY"] = display_name
    # A home of its own: no settings file, and the capture folder inside the test's folder.
    env["HOME"] = folder
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    env.update(extra_env)
    return subprocess.Popen([binary, "--dir", folder, *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=folder,
                            process_group=0 if new_group else None)


def film_frames(film):
    frames = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", film],
        capture_output=True, text=True, timeout=30).stdout.strip()
    return int(frames) if frames.isdigit() else -1


def finish(process, what):
    try:
        out, err = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(what + " did not end the run")
    if process.returncode != 0:
        fail("%s: exit status %d, stderr: %s" % (what, process.returncode, err))
    return err


def play_then_esc(binary, folder, extra_env, check_picture, args=()):
    d = Display()
    try:
        p = start(binary, folder, d.name, extra_env, args)
        window = find_window(d, time.monotonic() + 10)
        time.sleep(1.0)
        if check_picture:
            fraction = lit_fraction(d, window)
            if fraction < 0.1:
                fail("the window is black (%.3f of it lit)" % fraction)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       env=dict(os.environ, DISPLAY=d.name), check=True, timeout=10)
        return finish(p, "Esc")
    finally:
        d.close()


def title(window):
    try:
        return window.get_wm_name()
    except Exception:
        return None


def watch(binary, folder):
    """The picture file removed, then put back; the curve file taken away (a failed start,
    told in the title and on stderr) and put back: each time the same window plays the new
    set within a moment."""
    d = Display()
    try:
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"}, ("--watch",))
        window = find_window(d, time.monotonic() + 10)
        lit = lambda: lit_fraction(d, window, 13) > 0.1
        dark = lambda: lit_fraction(d, window, 13) < 0.02
        wait_for("the picture never showed", lit)
        picture = os.path.join(folder, "QUIMBEL.PCM")
        with open(picture, "rb") as f:
            picture_bytes = f.read()
        os.remove(picture)
        seconds = wait_for("removing the picture file did not restart the demo", dark)
        print("restarted without the picture %.0f ms after the change" % (seconds * 1000))
        replace_file(folder, "QUIMBEL.PCM", picture_bytes)
        seconds = wait_for("the picture file written again did not restart the demo", lit)
        print("restarted with the picture %.0f ms after the change" % (seconds * 1000))

        curve = os.path.join(folder, "QUIMBEL.CRV")
        os.rename(curve, curve + ".away")
        reason = "cannot open QUIMBEL.CRV in %s: no such file" % os.path.realpath(folder)
        wait_for("the failed start is not in the title: %r" % title(window),
                 lambda: title(window) == "Quimbel: " + reason)
        if p.poll() is not None:
            fail("the window closed after a failed start")
        os.rename(curve + ".away", curve)
        wait_for("the good set did not play again", lambda: title(window) == "Quimbel" and lit())

        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       env=dict(os.environ, DISPLAY=d.name), check=True, timeout=10)
        err = finish(p, "Esc after restarts")
        if err.strip().splitlines() != ["quimbel: " + reason]:
            fail("stderr should say once why the start failed, not: %r" % err)
    finally:
        d.close()


def watch_link(binary, folder):
    """--watch on a folder named through a link: the link pointed at another folder
    (`ln -sfn`) plays that folder's files; pointed at one that fails to start, the window
    waits, and Esc ends the run there too."""
    for name in ("v1", "v2", "v3"):
        os.mkdir(os.path.join(folder, name))
        write_data(os.path.join(folder, name))
    os.remove(os.path.join(folder, "v2", "QUIMBEL.PCM"))  # no picture: dark
    os.remove(os.path.join(folder, "v3", "QUIMBEL.CRV"))  # no curve: a failed start
    current = os.path.join(folder, "current")

    def point(to):
        os.symlink(to, current + ".new")
        os.rename(current + ".new", current)

    point("v1")
    d = Display()
    try:
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"},
                  ("--watch", "--dir", current))
        window = find_window(d, time.monotonic() + 10)
        lit = lambda: lit_fraction(d, window, 13) > 0.1
        dark = lambda: lit_fraction(d, window, 13) < 0.02
        wait_for("the picture never showed", lit)
        point("v2")
        wait_for("the link pointed at another folder did not restart the demo", dark)
        point("v1")
        wait_for("the link pointed back did not restart the demo", lit)
        point("v3")
        wait_for("the failed start is not in the title: %r" % title(window),
                 lambda: (title(window) or "").startswith("Quimbel: cannot open QUIMBEL.CRV"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       env=dict(os.environ, DISPLAY=d.name), check=True, timeout=10)
        try:
            p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            fail("Esc while the window waits after a failed start did not end the run")
        if p.returncode != 1:
            fail("Esc after a failed start: exit status %d, not 1" % p.returncode)
    finally:
        d.close()


def watch_sound(binary, folder):
    """A restart does not cut the sound off: through SDL's disk driver, the samples of the run
    that ends fall to silence smoothly, and the next run's rise from it (its start, before its
    first frame, is not waited for)."""
    # A 100 Hz tone in the player's PWM values (1-72), one value a timer tick.
    tone = bytes(int(36.5 + 30 * math.sin(2 * math.pi * 100 * n / 16124.08))
                 for n in range(216652))
    with open(os.path.join(folder, "quimbel.snd"), "wb") as f:
        f.write(tone)
    recording = os.path.join(folder, "sound.raw")
    d = Display()
    try:
        p = start(binary, folder, d.name,
                  {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": recording}, ("--watch",))
        window = find_window(d, time.monotonic() + 10)
        time.sleep(1.5)
        replace_file(folder, "QUIMBEL.COD", b"")
        time.sleep(1.0)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       env=dict(os.environ, DISPLAY=d.name), check=True, timeout=10)
        finish(p, "Esc after a restart")
    finally:
        d.close()
    samples = array.array("h")
    with open(recording, "rb") as f:
        samples.frombytes(f.read())
    # The first millisecond after the first second where the tone has faded away is the
    # restart.
    begun = next((i for i, v in enumerate(samples) if abs(v) > 1000), None)
    if begun is None:
        fail("no sound was recorded")
    gap = next((a for a in range(begun + 48000, len(samples) - 48, 48)
                if max(abs(v) for v in samples[a:a + 48]) < 1000), None)
    if gap is None:
        fail("the sound did not fade between the runs after the first second")
    before = samples[gap - 4800:gap - 1200]
    if max(before) - min(before) < 10000:
        fail("the tone was not playing before the restart")
    after = samples[gap + 1200:gap + 4800]
    if len(after) < 3600 or max(after) - min(after) < 10000:
        fail("the next run's tone did not follow the restart")
    # The tone alone changes by a few hundred a sample; a cut is a step of thousands.
    around = samples[gap - 1200:gap + 1200]
    step = max(abs(around[i + 1] - around[i]) for i in range(len(around) - 1))
    print("largest step through the restart: %d" % step)
    if step > 2000:
        fail("the sound stops or starts with a click: a step of %d" % step)


def make_your_own(binary, folder):
    """The whole loop: a starter folder from quimbel-assets new, its build watched in one
    process and its data folder in the window of another; an edited text plays within a
    moment, and a source that fails to convert leaves the window playing what it had."""
    assets = os.path.join(os.path.dirname(binary), "quimbel-assets")
    source, data = os.path.join(folder, "mydemo"), os.path.join(folder, "out")
    subprocess.run([assets, "new", source], check=True, capture_output=True, timeout=60)
    builder = subprocess.Popen([assets, "build", "--watch", source, data], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    d = Display()
    try:
        wait_for("the first build made no data files",
                 lambda: os.path.exists(os.path.join(data, "quimbel.snd")), 60)
        p = start(binary, data, d.name, {"SDL_AUDIODRIVER": "dummy"}, ("--watch",))
        window = find_window(d, time.monotonic() + 10)
        # The text scroller's band, below the split.
        text_band = lambda: lit_fraction(d, window, 7, (0.62, 0.95))
        wait_for("the default text never scrolled", lambda: text_band() > 0.02, 10)
        picture = os.path.join(data, "QUIMBEL.PCM")
        with open(picture, "rb") as f:
            picture_bytes = f.read()

        with open(os.path.join(source, "text.txt"), "w") as f:
            f.write("   ")
        seconds = wait_for("the edited text did not play", lambda: text_band() < 0.002, 10)
        print("an edited text played %.0f ms after it was saved" % (seconds * 1000))

        with open(os.path.join(source, "picture.png"), "wb") as f:
            f.write(b"not a picture")
        time.sleep(1.0)
        with open(picture, "rb") as f:
            if f.read() != picture_bytes:
                fail("a picture that failed to convert replaced the last good one")
        if p.poll() is not None:
            fail("the window closed")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Escape"],
                       env=dict(os.environ, DISPLAY=d.name), check=True, timeout=10)
        finish(p, "Esc")
    finally:
        d.close()
        builder.terminate()
        err = builder.communicate(timeout=10)[1]
    for line in ("QUIMBEL.COD from text.txt: 4 of 4,000 bytes", "QUIMBEL.PCM", "picture.png"):
        if line not in err:
            fail("the build did not say %r: %s" % (line, err))
    if "the last good one stays" not in err:
        fail("the failed picture was not reported: " + err)


def null_sink(folder):
    """A PulseAudio server of its own with a null sink, as (process, environment), or None
    where pulseaudio is not installed. Its first callback comes at once and the next only a
    second later: a device that is slow to start."""
    if not shutil.which("pulseaudio"):
        return None
    home = os.path.join(folder, "pulse")
    os.mkdir(home)
    socket = os.path.join(home, "native")
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
         "-L", "module-null-sink",
         "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket],
        env=dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        wait_for("the PulseAudio server did not start", lambda: os.path.exists(socket), 10)
    except BaseException:
        server.kill()
        raise
    return server, {"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": "unix:" + socket}


def start_line(err):
    """From --stats: when the first frame was shown, the device opened and the sound joined
    (ms after the window began to open; None where it did not happen), the joined sample, and
    how many frames were shown before the picture followed the sound."""
    line = next((l for l in err.splitlines() if l.startswith("quimbel: first frame shown")), "")
    def number(pattern):
        found = re.search(pattern, line)
        return int(found.group(1)) if found else None
    return (number(r"shown after (\d+) ms"), number(r"opened after (\d+) ms"),
            number(r"on the sound clock after (\d+) ms"), number(r"joined at sample (\d+)"),
            number(r"ms and (\d+) frames"))


def fast_start(binary, folder):
    """The first frame does not wait for the sound device: with SDL's dummy and disk drivers,
    with no device, and with a device slow to start (a PulseAudio null sink), the window shows
    its first frame and then the sound joins, at a frame's end. What the device plays from
    there is the sound of an unbroken run from that sample on, faded in (the disk driver's
    file against the headless run's --wav), and the picture keeps to it: no frame dropped."""
    write_tone(folder)
    frames = 240
    wav = os.path.join(folder, "headless.wav")
    subprocess.run([binary, "--dir", folder, "--headless", "--frames", str(frames), "--wav", wav],
                   check=True, capture_output=True, timeout=60)
    whole = read_sound(wav)[22:]
    recording = os.path.join(folder, "device.raw")
    kinds = [("dummy", {"SDL_AUDIODRIVER": "dummy"}),
             ("disk", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": recording}),
             ("no device", {"SDL_AUDIODRIVER": "no-such-driver"})]
    pulse = null_sink(folder)
    if pulse:
        kinds.append(("null sink", pulse[1]))
    else:
        print("pulseaudio is not installed: the slow device is not tried")
    try:
        for name, env in kinds:
            d = Display()
            try:
                p = start(binary, folder, d.name, env, ("--stats", "--frames", str(frames)))
                find_window(d, time.monotonic() + 10)
                err = finish(p, "%s: the run of %d frames" % (name, frames))
            finally:
                d.close()
            shown, opened, joined, sample, frames_before = start_line(err)
            print("%s: first frame after %s ms, device opened after %s ms, sound joined at "
                  "sample %s after %s ms and %s frames" % (name, shown, opened, sample, joined,
                                                         frames_before))
            if shown is None:
                fail("%s: no first frame in the stats: %s" % (name, err))
            if name == "no device":
                if joined is not None or "no sound device" not in err:
                    fail("without a device: %s" % err)
                continue
            if joined is None:
                fail("%s: the sound never joined: %s" % (name, err))
            # The null sink plays only a second after it opened: the picture does not wait.
            if name == "null sink" and not (shown < joined and frames_before >= 10):
                fail("the picture waited for the slow device (first frame %d ms, sound joined "
                     "%d ms, %d frames shown before)" % (shown, joined, frames_before))
            dropped = int(re.search(r"(\d+) dropped", err).group(1))
            if dropped > 2:
                fail("%s: %d frames dropped after the sound joined" % (name, dropped))
            if name == "disk":
                heard = read_sound(recording)
                # The device writes whole chunks: the joined sound begins at one of them.
                fade, length = 240, 24000
                expected = list(whole[sample + fade:sample + fade + length])
                begins = [c for c in range(0, len(heard) - fade - length, 512)
                          if list(heard[c + fade:c + fade + length]) == expected]
                if len(expected) < length or not begins:
                    fail("the device did not play the run's sound from sample %d" % sample)
                first = begins[0]
                if any(heard[:first]) or abs(heard[first]) > 200:
                    fail("the sound did not join from silence, faded in: %s"
                         % (heard[first:first + 8],))
    finally:
        if pulse:
            pulse[0].kill()
            pulse[0].wait()


class Player:
    """The window under a display of its own, and its keys."""

    opened = []  # closed at the end of every case, whichever way it ends

    def __init__(self, binary, folder, extra_env, args=()):
        self.d = Display()
        self.p = start(binary, folder, self.d.name, extra_env, args)
        Player.opened.append(self)
        self.window = find_window(self.d, time.monotonic() + 10)
        self.env = dict(os.environ, DISPLAY=self.d.name)

    def key(self, *names):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window.id), "key", *names],
                       env=self.env, check=True, timeout=10)

    def title(self, wanted, present=True):
        return wait_for_title(self.d, self.window, wanted, present)

    def end(self):
        self.key("Escape")
        err = finish(self.p, "Esc")
        self.close()
        return err

    def close(self):
        """After a failed check too: nothing is left running."""
        if self.p.poll() is None:
            self.p.kill()
            self.p.communicate(timeout=10)
        if self.d:
            self.d.close()
            self.d = None


def pause_holds_and_steps(binary, folder):
    """Paused, the picture holds; each step shows the next frame, as the headless run shows
    the frames one after another."""
    captures = os.path.join(folder, "shots")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--capture-dir", captures))
    time.sleep(0.7)
    player.key("p")
    player.title("- paused")
    shots = []
    taken = [0]

    def capture():
        taken[0] += 1
        player.key("F12")
        path = os.path.join(captures, "quimbel-%04d.png" % taken[0])
        wait_for_files([path])
        return png_pixels(path)

    def shot():
        # Paused, the picture settles on the held (or stepped) frame and stays: the shot is
        # taken once two captures a moment apart agree, however slow the machine is.
        time.sleep(0.3)
        last = capture()
        for _ in range(10):
            time.sleep(0.2)
            again = capture()
            if again == last:
                break
            last = again
        shots.append(last)

    shot()
    shot()
    player.key("period")
    shot()
    player.key("Right")
    shot()
    player.key("Pause")
    player.title("paused", present=False)
    player.end()
    if shots[0] != shots[1]:
        fail("the picture changed while paused")
    # The same frames, headless: the held one, then the two steps, one after another.
    frames = 400
    args = [binary, "--dir", folder, "--headless", "--frames", str(frames)]
    for n in range(1, frames + 1):
        args += ["--shot", "%d:%s" % (n, os.path.join(folder, "f%d.png" % n))]
    subprocess.run(args, check=True, timeout=60, capture_output=True)
    run = [png_pixels(os.path.join(folder, "f%d.png" % n)) for n in range(1, frames + 1)]
    held = [n for n in range(frames - 2) if run[n] == shots[1]]
    if not any(run[n + 1] == shots[2] and run[n + 2] == shots[3] for n in held):
        fail("the steps did not show the next frame and the one after (held frame found at %s)"
             % [n + 1 for n in held])
    if shots[2] == shots[1]:
        fail("a step did not change the picture")


def settled_capture(player, captures, taken):
    """F12 once the picture has settled on the frame the machine holds: two captures a moment
    apart agree, however slow the machine is."""
    def capture():
        taken[0] += 1
        player.key("F12")
        path = os.path.join(captures, "quimbel-%04d.png" % taken[0])
        wait_for_files([path])
        return png_pixels(path)
    time.sleep(0.3)
    last = capture()
    for _ in range(10):
        time.sleep(0.2)
        again = capture()
        if again == last:
            break
        last = again
    return last


def seek_back(binary, folder):
    """From --start-frame the window shows what a headless run shows from there on; paused,
    each step back shows the frame before; Home shows frame 1; Backspace held runs the picture
    backwards. Every frame's record in the window's trace is the headless run's of that frame."""
    captures = os.path.join(folder, "shots")
    trace = os.path.join(folder, "window.jsonl")
    first_shot = os.path.join(folder, "w300.png")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                    ("--capture-dir", captures, "--start-frame", "300", "--trace", trace,
                     "--shot", "300:" + first_shot))
    time.sleep(0.7)
    player.key("p")
    player.title("- paused")
    taken = [0]
    held = settled_capture(player, captures, taken)
    player.key("comma")
    back_one = settled_capture(player, captures, taken)
    player.key("Left")
    back_two = settled_capture(player, captures, taken)
    player.key("Home")
    home = settled_capture(player, captures, taken)
    player.key("p")
    player.title("paused", present=False)
    time.sleep(1.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(player.window.id), "keydown",
                    "BackSpace"], env=player.env, check=True, timeout=10)
    player.title("- rewinding")
    time.sleep(0.6)
    subprocess.run(["xdotool", "keyup", "BackSpace"], env=player.env, check=True, timeout=10)
    player.title("rewinding", present=False)
    time.sleep(0.3)
    player.end()

    with open(trace) as f:
        lines = [line for line in f.read().splitlines() if line]
    numbers = [json.loads(line)["frame"] for line in lines]
    if not numbers or numbers[0] != 300:
        fail("the window's trace does not begin at frame 300: %s" % numbers[:3])
    frames = max(numbers) + 2
    headless_trace = os.path.join(folder, "headless.jsonl")
    args = [binary, "--dir", folder, "--headless", "--frames", str(frames), "--trace",
            headless_trace]
    for n in range(1, frames + 1):
        args += ["--shot", "%d:%s" % (n, os.path.join(folder, "f%d.png" % n))]
    subprocess.run(args, check=True, timeout=60, capture_output=True)
    with open(headless_trace) as f:
        unbroken = {json.loads(line)["frame"]: line for line in f.read().splitlines() if line}
    # The last frame's record ends where Esc ended the run.
    for number, line in zip(numbers[:-1], lines[:-1]):
        if unbroken.get(number) != line:
            fail("the window's record of frame %d is not the headless run's" % number)
    run = [None] + [png_pixels(os.path.join(folder, "f%d.png" % n)) for n in range(1, frames + 1)]
    if png_pixels(first_shot) != run[300]:
        fail("the window's --shot of its first frame, 300, is not the headless run's")
    if back_one == held:
        fail("a step back did not change the picture")
    if not any(run[n] == held and run[n - 1] == back_one and run[n - 2] == back_two
               for n in range(3, frames + 1)):
        fail("the steps back did not show the frame before and the one before that")
    if home != run[1]:
        fail("Home did not show frame 1")
    # After Home the run played on from frame 1; Backspace then went back a good way.
    after_home = numbers[numbers.index(1):]
    fallen = max(after_home[i] - after_home[j] for i in range(len(after_home))
                 for j in range(i, len(after_home)))
    if fallen < 20:
        fail("Backspace held went back %d frames" % fallen)


def run_strip(binary, folder):
    """A click on the inspector's strip of the run goes to the frame under it: at its left end
    frame 1, from where a playing run plays on; at its right end, paused, the furthest frame
    shown, the same picture as a headless run's. A drag goes through the frames it passes, to
    the one where it is let go."""
    captures = os.path.join(folder, "shots")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                    ("--scale", "1", "--inspect", "--capture-dir", captures, "--trace", "-"))
    trace = []
    reader = threading.Thread(target=lambda: trace.extend(player.p.stdout), daemon=True)
    reader.start()
    wait_for_size(player.window, 640, 240, "with the inspector")

    def click(x):
        # The panel is at 320, 0 at its own size; its strip's bar spans columns 26-317 of
        # rows 231-238.
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", str(player.window.id),
                        str(320 + x), "234", "click", "1"], env=player.env, check=True,
                       timeout=10)

    def numbers():
        return [json.loads(line)["frame"] for line in list(trace) if line.startswith("{")]

    def played_on_from_one():
        seen = numbers()
        return 1 in seen[1:] and seen[-1] > 5 and seen[-1] < seen[seen.index(1, 1) - 1]

    time.sleep(1.5)
    click(26)
    wait_for("the run to go back to frame 1 and play on", played_on_from_one)
    time.sleep(0.5)
    player.key("p")
    player.title("- paused")
    time.sleep(0.3)
    click(317)
    taken = [0]
    furthest = settled_capture(player, captures, taken)
    seen = numbers()
    # From the left end to the middle of the bar, column 145 of its 292.
    mouse = ["xdotool", "mousemove", "--sync", "--window", str(player.window.id)]
    for command in (mouse + ["346", "234", "mousedown", "1"], mouse + ["420", "234"],
                    mouse + ["491", "234", "mouseup", "1"]):
        subprocess.run(command, env=player.env, check=True, timeout=10)
        time.sleep(0.2)
    settled_capture(player, captures, taken)
    dragged = numbers()[len(seen):]
    player.end()
    frames = max(seen)
    after_one = seen[seen.index(1, 1):]
    if after_one[:3] != [1, 2, 3]:
        fail("after the click at frame 1 the run did not play on: %s" % after_one[:5])
    if seen[-1] != frames:
        fail("the click at the strip's right end went to frame %d, not %d" % (seen[-1], frames))
    middle = 1 + 145 * (frames - 1) / 291
    if (len(dragged) < 3 or dragged[0] != 1 or dragged != sorted(dragged) or
            abs(dragged[-1] - middle) > 1):
        fail("the drag from the strip's left end to its middle (frame %d of %d) went through %s"
             % (middle, frames, dragged))
    args = [binary, "--dir", folder, "--headless", "--frames", str(frames + 1),
            "--shot", "%d:%s" % (frames, os.path.join(folder, "furthest.png"))]
    subprocess.run(args, check=True, timeout=60, capture_output=True)
    if furthest != png_pixels(os.path.join(folder, "furthest.png")):
        fail("the click at the strip's right end did not show the furthest frame, %d" % frames)


def default_data(binary, folder):
    """A copy of the default data files beside the binary's build, or a skip."""
    default = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "data")
    if not os.path.exists(os.path.join(default, "quimbel.snd")):
        print("skipped: no default data beside %s" % binary)
        sys.exit(SKIP)
    data = os.path.join(folder, "default")
    os.mkdir(data)
    for name in ("QUIMBEL.CRV", "QUIMBEL.FNT", "QUIMBEL.COD", "QUIMBEL.PCM", "quimbel.snd"):
        shutil.copy(os.path.join(default, name), data)
    return data


def start_frame_recording(binary, folder):
    """From --start-frame, F10 records the sound a run from the start has there: a piece of the
    headless run's WAV, sample for sample, from after the frame the window began at."""
    data = default_data(binary, folder)
    captures = os.path.join(folder, "captures")
    start_frame = 700
    player = Player(binary, data, {"SDL_AUDIODRIVER": "dummy"},
                    ("--capture-dir", captures, "--start-frame", str(start_frame)))
    time.sleep(0.3)
    wav = record_a_second(player, captures, film=False)
    recorded = read_sound(wav)[22:]  # after the header
    whole = os.path.join(folder, "whole.wav")
    subprocess.run([binary, "--dir", data, "--headless", "--frames", str(start_frame + 400),
                    "--wav", whole], check=True, timeout=60, capture_output=True)
    unbroken = read_sound(whole)[22:]
    if len(recorded) < 24000:
        fail("the recording holds %d samples" % len(recorded))
    packed = array.array("h", unbroken).tobytes()
    head = array.array("h", recorded[:256]).tobytes()
    at = packed.find(head)
    while at >= 0 and at % 2:
        at = packed.find(head, at + 1)
    if at < 0:
        fail("the recording's first samples are nowhere in the unbroken run's sound")
    first = at // 2
    # Frame 700 ends some 10 s into the run: 48,000 samples a second, 70.09 frames.
    if first < (start_frame - 1) * 48000 * 1796 // 125875:
        fail("the recording begins at sample %d, before frame %d" % (first, start_frame))
    if unbroken[first:first + len(recorded)] != recorded:
        fail("the recording from sample %d is not the unbroken run's sound" % first)


def record_across_jump(binary, folder):
    """A jump (Home) while F10 records ends the recording first: the WAV is complete without
    F10 again, and it is one piece of an unbroken run's sound, no seam in it."""
    data = default_data(binary, folder)
    captures = os.path.join(folder, "captures")
    player = Player(binary, data, {"SDL_AUDIODRIVER": "dummy"}, ("--capture-dir", captures))
    time.sleep(0.3)
    player.key("F10")
    player.title("recording")
    time.sleep(1.0)
    player.key("Home")
    player.title("recording", present=False)
    wav = os.path.join(captures, "quimbel-0001.wav")
    wait_for_files([wav])
    time.sleep(0.5)
    player.end()
    recorded = read_sound(wav)[22:]
    if len(recorded) < 24000:
        fail("the recording holds %d samples" % len(recorded))
    whole = os.path.join(folder, "whole.wav")
    subprocess.run([binary, "--dir", data, "--headless", "--frames", "300", "--wav", whole],
                   check=True, timeout=60, capture_output=True)
    unbroken = array.array("h", read_sound(whole)[22:]).tobytes()
    at = unbroken.find(array.array("h", recorded[:256]).tobytes())
    while at >= 0 and at % 2:
        at = unbroken.find(array.array("h", recorded[:256]).tobytes(), at + 1)
    if at < 0 or unbroken[at:at + 2 * len(recorded)] != array.array("h", recorded).tobytes():
        fail("the recording is not one piece of the unbroken run's sound")


def shots_in_the_window(binary, folder):
    """--shot in the window writes the frames asked for, the same pixels as a headless run
    writes them; a frame the run never reaches is an error, as headless."""
    d = Display()
    try:
        asked = (1, 7, 40)
        args = ["--frames", "60"]
        for n in asked:
            args += ["--shot", "%d:%s" % (n, os.path.join(folder, "w%d.png" % n))]
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"}, args)
        finish(p, "--frames 60")
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"},
                  ["--frames", "5", "--shot", "9:" + os.path.join(folder, "never.png")])
        out, err = p.communicate(timeout=20)
        if p.returncode != 2 or "frame 9 was not shown (the run showed 5), so" not in err:
            fail("a shot past the run's end: status %d, stderr: %s" % (p.returncode, err))
        if os.path.exists(os.path.join(folder, "never.png")):
            fail("a frame never shown was written")
    finally:
        d.close()
    headless = [binary, "--dir", folder, "--headless", "--frames", "60"]
    for n in asked:
        headless += ["--shot", "%d:%s" % (n, os.path.join(folder, "h%d.png" % n))]
    subprocess.run(headless, check=True, timeout=60, capture_output=True)
    for n in asked:
        w = png_pixels(os.path.join(folder, "w%d.png" % n))
        if w != png_pixels(os.path.join(folder, "h%d.png" % n)):
            fail("the window's shot of frame %d is not the headless run's" % n)
    if png_pixels(os.path.join(folder, "w1.png")) == png_pixels(os.path.join(folder, "w40.png")):
        fail("frames 1 and 40 are the same picture: the shots show nothing of the run")


def record_a_second(player, captures, film):
    """About a second of F10's sound (and F9's film, where ffmpeg is there), then the end of
    the run; the WAV's path."""
    if film:
        player.key("F9")
    player.key("F10")
    player.title("recording")
    time.sleep(1.0)
    player.key("F10")
    if film:
        player.key("F9")
    player.title("recording", present=False)
    player.end()
    return os.path.join(captures, "quimbel-%04d.wav" % (2 if film else 1))


def read_sound(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("<%dh" % (len(data) // 2), data)


def silences(sound, shortest):
    """The runs of exact silence of at least `shortest` samples, as (first, end)."""
    runs, i = [], 0
    while i < len(sound):
        if sound[i] == 0:
            j = i
            while j < len(sound) and sound[j] == 0:
                j += 1
            if j - i >= shortest:
                runs.append((i, j))
            i = j
        else:
            i += 1
    return runs


def peaks(sound, first, end, window=48):
    """The largest level in each millisecond (48 samples) of [first, end)."""
    return [max(abs(v) for v in sound[a:a + window]) for a in range(first, end, window)]


def pause_sound_fades(binary, folder):
    """What the sound device plays (SDL's disk driver writes it to a file at the device's
    pace): at a pause the tone fades out over a few ms into silence, a step plays its frame's
    sound faded in and out, going on fades in, and at the end (Esc) what was queued is played
    out to a fade. A click would be the full level at the edge."""
    out = os.path.join(folder, "device.raw")
    write_tone(folder)
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out,
                                     "SDL_DISKAUDIODELAY": "10"})
    time.sleep(1.0)
    player.key("p")
    player.title("- paused")
    time.sleep(0.5)
    player.key("period")
    time.sleep(0.5)
    player.key("p")
    player.title("paused", present=False)
    time.sleep(0.5)
    player.end()
    sound = read_sound(out)
    quiet = [r for r in silences(sound, 4800) if r[0] > 0]  # the pause, 100 ms or more
    if len(quiet) != 2:
        fail("expected the pause as two silences around the step, found %s" % quiet)
    (_, step_first), (step_end, resumed) = quiet
    loud = max(peaks(sound, quiet[0][0] - 960, quiet[0][0] - 480))
    if loud < 5000:
        fail("the tone is too quiet to judge (%d)" % loud)
    step = peaks(sound, step_first, step_end)
    edges = {
        "pause": peaks(sound, quiet[0][0] - 480, quiet[0][0]),
        "step": step,
        # Long enough that a machine thread starved by a loaded host (an underrun, which
        # fades in again by itself) still shows the level coming back.
        "going on": peaks(sound, resumed, resumed + 4800),
    }
    if not 10 <= len(step) <= 20:
        fail("the step played %d ms, not a frame's" % len(step))
    for name, levels in edges.items():
        rising = levels if name != "pause" else levels[::-1]
        # The millisecond at the edge is well below the full level; the level then grows.
        if rising[0] > loud / 4:
            fail("%s: the sound jumps at its edge: %s of %d" % (name, levels, loud))
        if max(rising[4:] or [loud]) < loud * 0.8 and name != "step":
            fail("%s: the level does not come back: %s of %d" % (name, levels, loud))
    if step[-1] > loud / 4:
        fail("the step's sound ends with a jump: %s" % step)
    # The device is closed after the last of the sound, not in the middle of it.
    end = len(sound)
    while end > 0 and sound[end - 1] == 0:
        end -= 1
    ending = peaks(sound, end - 480, end)
    if max(ending[:4]) < loud * 0.8 or ending[-1] > loud / 4:
        fail("the sound at the end of the run does not fade out: %s of %d" % (ending, loud))


def record(binary, folder):
    """F9 and F10 start and stop a film and a WAV in the capture folder, numbered in one
    sequence, and the title says so; the volume keys show the level in the title and do not
    reach the recordings."""
    captures = os.path.join(folder, "captures")
    write_tone(folder)
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                    ("--capture-dir", captures, "--volume", "50"))
    time.sleep(0.3)
    player.key("minus")
    player.title("volume 40 %")
    player.key("plus", "plus")
    player.title("volume 60 %")
    player.key("m")
    player.title("muted")
    film = shutil.which("ffprobe") is not None
    wav = record_a_second(player, captures, film)
    with open(wav, "rb") as f:
        header = f.read(44)
    riff, size, wave, _, _, _, channels, rate = struct.unpack("<4sI4s4sIHHI", header[:28])
    data_size = struct.unpack("<I", header[40:44])[0]
    seconds = data_size / 2 / 48000
    if riff != b"RIFF" or wave != b"WAVE" or channels != 1 or rate != 48000:
        fail("%s is not a 48 kHz mono WAV" % wav)
    # About the second it was recording; its sound is the demo's, whatever the volume.
    if not 0.7 <= seconds <= 1.5:
        fail("the recording is %.2f s long" % seconds)
    samples = read_sound(wav)[22:]
    if max(abs(v) for v in samples) < 5000:
        fail("the recording is silent (the volume keys must not reach it)")
    if not film:
        return
    mkv = os.path.join(captures, "quimbel-0001.mkv")
    frames = film_frames(mkv)
    if not 50 <= frames <= 110:
        fail("the film from F9 has %d frames for about a second" % frames)
    streams = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,duration", "-of",
         "csv=p=0", mkv], capture_output=True, text=True, timeout=30).stdout.split()
    if len(streams) != 2 or not streams[0].startswith("ffv1") or not streams[1].startswith("flac"):
        fail("the film's streams: %s" % streams)


def gif_delays(path):
    """Every frame's delay in centiseconds, walking the GIF's blocks."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:6] != b"GIF89a":
        fail("%s is not a GIF89a" % path)
    at = 13 + (3 << ((b[10] & 7) + 1) if b[10] & 0x80 else 0)
    delays = []

    def skip_sub_blocks(at):
        while b[at] != 0:
            at += 1 + b[at]
        return at + 1

    while b[at] != 0x3B:
        if b[at] == 0x21:
            if b[at + 1] == 0xF9:
                delays.append(b[at + 4] | b[at + 5] << 8)
            at = skip_sub_blocks(at + 2)
        elif b[at] == 0x2C:
            flags = b[at + 9]
            at += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
            at = skip_sub_blocks(at + 1)
        else:
            fail("%s: unknown block %d at %d" % (path, b[at], at))
    return delays


def record_picture(binary, folder):
    """F8 records a looping GIF into the capture folder: stopped by F8 again, or by itself
    after 8 seconds of the demo, every second frame of them, its delays adding up to them."""
    captures = os.path.join(folder, "captures")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--capture-dir", captures))
    time.sleep(0.3)
    player.key("F8")
    player.title("recording")
    time.sleep(1.0)
    player.key("F8")
    player.title("recording", present=False)
    short = gif_delays(os.path.join(captures, "quimbel-0001.gif"))
    if not 20 <= len(short) <= 60:
        fail("the GIF stopped after about a second has %d frames" % len(short))
    player.key("F8")
    player.title("recording")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and "recording" in (player.window.get_wm_name() or ""):
        player.d.x.sync()
        time.sleep(0.1)
    player.title("recording", present=False)
    full = gif_delays(os.path.join(captures, "quimbel-0002.gif"))
    player.end()
    # 561 frames at 70.086 Hz make 8.0045 s: 280 of them kept (the last held for three
    # frames, not one), in 800 cs.
    if (len(full) != 280 or sum(full) != 800 or not set(full[:-1]) <= {2, 3}
            or full[-1] not in (4, 5)):
        fail("the 8 seconds' GIF: %d frames, %d cs, delays %s" % (len(full), sum(full), set(full)))
def film_settings(binary, folder):
    """The settings file's film choices reach F9: h264-420 records an MP4 that browsers play;
    its `mute = yes` keeps the sound device closed. Without ffmpeg, F9 says that it is F9
    that needs it."""
    config = os.path.join(folder, "config", "quimbel")
    os.makedirs(config)
    with open(os.path.join(config, "quimbel.conf"), "w") as f:
        f.write("video-codec = h264-420\nvideo-rate = 60\nmute = yes\n")
    captures = os.path.join(folder, "captures")
    if shutil.which("ffprobe"):
        # No device could be opened: muted, none is tried, so nothing says it is missing.
        player = Player(binary, folder, {"SDL_AUDIODRIVER": "no-such-driver"},
                        ("--capture-dir", captures))
        time.sleep(0.3)
        player.key("F9")
        player.title("recording")
        time.sleep(1.0)
        player.key("F9")
        player.title("recording", present=False)
        err = player.end()
        if "no sound device" in err:
            fail("mute = yes still opened the sound device: " + err)
        mp4 = os.path.join(captures, "quimbel-0001.mp4")
        streams = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
             "stream=codec_name,pix_fmt,r_frame_rate", "-of", "csv=p=0", mp4],
            capture_output=True, text=True, timeout=30).stdout.strip()
        if streams != "h264,yuv420p,60/1":
            fail("F9 with video-codec = h264-420 and video-rate = 60 made %s: %s"
                 % (os.listdir(captures), streams))
    empty = os.path.join(folder, "no-programs")
    os.makedirs(empty)
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy", "PATH": empty},
                    ("--capture-dir", captures))
    time.sleep(0.3)
    player.key("F9")
    time.sleep(0.5)
    err = player.end()
    if "F9 needs the ffmpeg program" not in err:
        fail("F9 without ffmpeg said: " + err)


def record_without_device(binary, folder):
    """F9 and F10 record the sound with --mute and without a sound device: the speaker is
    synthesised for a recording whatever plays it."""
    write_tone(folder)
    film = shutil.which("ffprobe") is not None
    for what, env, args in (("--mute", {"SDL_AUDIODRIVER": "dummy"}, ("--mute",)),
                            ("no sound device", {"SDL_AUDIODRIVER": "no-such-driver"}, ())):
        captures = os.path.join(folder, "captures-" + what.strip("-").replace(" ", "-"))
        player = Player(binary, folder, env, ("--capture-dir", captures) + args)
        time.sleep(0.3)
        wav = record_a_second(player, captures, film)
        samples = read_sound(wav)[22:]
        if not 0.7 <= len(samples) / 48000 <= 1.5:
            fail("%s: the WAV from F10 holds %.2f s" % (what, len(samples) / 48000))
        if max(abs(v) for v in samples) < 5000:
            fail("%s: the WAV from F10 is silent" % what)
        if not film:
            continue
        mkv = os.path.join(captures, "quimbel-0001.mkv")
        frames = film_frames(mkv)
        if not 50 <= frames <= 110:
            fail("%s: the film from F9 has %d frames for about a second" % (what, frames))
        sound = subprocess.run(["ffmpeg", "-v", "error", "-i", mkv, "-f", "s16le", "-ac", "1",
                                "-"], capture_output=True, timeout=30).stdout
        levels = struct.unpack("<%dh" % (len(sound) // 2), sound)
        if len(levels) < 48000 * 0.7 or max(abs(v) for v in levels) < 5000:
            fail("%s: the film's sound is %d samples, at most %d" %
                 (what, len(levels), max([0] + [abs(v) for v in levels])))


def stuck_reader(binary, folder):
    """--trace - into a pipe that nobody reads: once it is full the machine waits on it, and
    Esc still ends the run, saying the trace could not be written."""
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--trace", "-"))

    seen = []

    def full():
        """The pipe holds lines and has not taken more for half a second: the machine waits."""
        seen.append(struct.unpack("i", fcntl.ioctl(player.p.stdout.fileno(), termios.FIONREAD,
                                                   b"\0\0\0\0"))[0])
        return len(seen) > 25 and seen[-1] > 0 and len(set(seen[-25:])) == 1

    wait_for("the trace never filled its pipe", full, 20)
    player.key("Escape")
    try:
        player.p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        player.p.kill()
        fail("Esc did not end a run whose trace nobody reads")
    finally:
        player.d.close()
        player.d = None
    err = player.p.stderr.read()
    if player.p.returncode != 4 or \
            "cannot write standard output: stopped while nothing read it" not in err:
        fail("Esc with a trace nobody reads: exit status %d, stderr: %s"
             % (player.p.returncode, err))


def finishing_signal(binary, folder):
    """A stop signal while the film is finished after the last frame lets the finishing
    complete. ffmpeg is held after its end, so the finishing lasts a moment."""
    tools = os.path.join(folder, "bin")
    os.mkdir(tools)
    with open(os.path.join(tools, "ffmpeg"), "w") as f:
        f.write("#!/bin/sh\n'%s' \"$@\"\nstatus=$?\n: >'%s'\nsleep 2\nexit $status\n"
                % (shutil.which("ffmpeg"), os.path.join(folder, "finishing")))
    os.chmod(os.path.join(tools, "ffmpeg"), 0o755)
    film = os.path.join(folder, "film.mkv")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy",
                                     "PATH": tools + os.pathsep + os.environ["PATH"]},
                    ("--video", film))
    time.sleep(1.0)
    player.key("Escape")
    wait_for_files([os.path.join(folder, "finishing")], 10)
    player.p.send_signal(signal.SIGINT)
    err = finish(player.p, "Esc, then Ctrl+C while the film is finished")
    player.d.close()
    player.d = None
    frames = film_frames(film)
    if frames < 30:
        fail("the film finished after Ctrl+C has %d frames; stderr: %s" % (frames, err))


def png_rgb(path):
    """The width, height and unfiltered RGB rows of an 8-bit RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    raw = png_pixels(path)
    stride, rows, above = width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = above[i]
            c = above[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        above = line
    return width, height, rows


def integer_scale(binary, folder):
    """--scale-mode integer in a 1280x1024 window: each pixel of the frame on screen a
    block of 4x5 (within 5 % of the monitor's 5:6), the picture 1280x1000 between bars of
    12 rows; the default fit mode fills 1280x960."""
    from Xlib import X
    # fit at 1280x960 is 4.8 rows a pixel: by default sharp-bilinear blends the rows' edges
    # there; --filter nearest never blends.
    for mode, top, block_h, filter, blends in (("integer", 12, 5, "auto", False),
                                               ("fit", 32, 4.8, "auto", True),
                                               ("fit", 32, 4.8, "nearest", False)):
        captures = os.path.join(folder, "shots-%s-%s" % (mode, filter))
        # Without the messages, which lie over the picture's corner (and never in the shot).
        player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                        ("--scale", "4", "--scale-mode", mode, "--filter", filter,
                         "--capture-dir", captures, "--messages", "no"))
        for command in (["windowmove", "--sync"], ["windowsize", "--sync"]):
            where = ["0", "0"] if command[0] == "windowmove" else ["1280", "1024"]
            subprocess.run(["xdotool", *command, str(player.window.id), *where],
                           env=player.env, check=True, timeout=10)
        wait_for_size(player.window, 1280, 1024, "made as large as the screen")
        time.sleep(0.7)
        player.key("p")
        player.title("- paused")
        time.sleep(0.5)
        player.key("F12")
        shot = os.path.join(captures, "quimbel-0001.png")
        wait_for_files([shot])
        time.sleep(0.3)
        image = player.window.get_image(0, 0, 1280, 1024, X.ZPixmap, 0xFFFFFFFF).data
        player.key("p")
        player.end()
        _, _, rows = png_rgb(shot)

        def screen(x, y):
            at = (y * 1280 + x) * 4
            return (image[at + 2], image[at + 1], image[at])

        for y in (top - 1, 1023 - top + 1):
            if any(screen(x, y) != (0, 0, 0) for x in range(0, 1280, 7)):
                fail("%s: row %d is not the black bar" % (mode, y))
        lit = 0
        for sy in range(0, 200, 3):
            for sx in range(0, 320, 5):
                want = tuple(rows[sy][sx * 3:sx * 3 + 3])
                lit += want != (0, 0, 0)
                # The middle of the pixel's block: nearest or sharp-bilinear, it is the pixel.
                got = screen(sx * 4 + 2, top + int(sy * block_h + block_h / 2))
                if got != want:
                    fail("%s: pixel (%d, %d) is %s on screen, %s in the shot"
                         % (mode, sx, sy, got, want))
        if lit < 100:
            fail("%s: the frame is nearly black (%d pixels lit of those looked at)" % (mode, lit))
        colours = {tuple(row[i:i + 3]) for row in rows for i in range(0, len(row), 3)}
        mixed = sum(screen(x, y) not in colours
                    for y in range(top, 1024 - top) for x in range(0, 1280, 3))
        if (mixed > 0) != blends:
            fail("%s, --filter %s: %d pixels on screen are of colours the frame does not have"
                 % (mode, filter, mixed))


def explain_click(binary, folder):
    """With the inspector open, a click on the picture puts the pixel's explanation over the
    panel; a click on another pixel another one; without the inspector a click does nothing."""
    from Xlib import X
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--scale", "1", "--inspect"))
    wait_for_size(player.window, 640, 240, "with the inspector")

    def panel():
        return player.window.get_image(320, 0, 320, 240, X.ZPixmap, 0xFFFFFFFF).data

    def click(x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", str(player.window.id),
                        str(x), str(y), "click", "1"], env=player.env, check=True, timeout=10)

    def settled(what):
        """The panel once it stays the same for half a second (the answer has come)."""
        deadline = time.monotonic() + 10
        last = panel()
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = panel()
            if now == last:
                return now
            last = now
        fail("the panel did not settle " + what)

    time.sleep(0.5)
    player.key("p")
    player.title("- paused")
    held = settled("while paused")
    click(100, 60)
    first = settled("after a click on the upper picture")
    if first == held:
        fail("a click on the picture left the panel as it was")
    click(100, 200)
    second = settled("after a click on the split area")
    if second in (held, first):
        fail("a click on another pixel did not change the explanation")
    player.key("i")
    wait_for_size(player.window, 320, 240, "with the inspector closed")
    click(100, 60)
    player.key("i")
    wait_for_size(player.window, 640, 240, "with the inspector opened again")
    again = settled("opened again")
    if again != held:
        fail("the explanation outlived the inspector, or a click without it explained a pixel")
    player.end()


def pointer(binary, folder):
    """The mouse pointer over the window shows while it moves and hides two seconds after it
    stopped; in full screen it never shows."""
    from Xlib.ext import xfixes  # noqa: F401  (adds the request to the display)
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--scale", "1"))
    player.d.x.xfixes_query_version()  # the server answers XFIXES requests once asked this

    def move(x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", str(player.window.id),
                        str(x), str(y)], env=player.env, check=True, timeout=10)

    def shown():
        image = player.d.x.xfixes_get_cursor_image(player.d.x.screen().root)
        return any(pixel >> 24 for pixel in image.cursor_image)

    def wait_until(wanted, what, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and shown() != wanted:
            time.sleep(0.05)
        if shown() != wanted:
            fail("the pointer is %s %s" % ("hidden" if wanted else "shown", what))

    move(100, 100)
    wait_until(True, "after it moved", 1.0)
    time.sleep(1.0)
    if not shown():
        fail("the pointer hid within a second of its last motion")
    wait_until(False, "two seconds after it stopped", 2.0)
    move(150, 120)
    wait_until(True, "after it moved again", 1.0)
    player.key("F11")
    wait_until(False, "in full screen", 1.0)
    move(200, 140)
    time.sleep(0.3)
    if shown():
        fail("the pointer shows in full screen after a motion")
    player.end()


def inspect_geometry(binary, folder):
    """The inspector widens the window, moved left where the desktop needs it; closing it
    puts the window back where it was, at its size."""
    d = Display()
    try:
        player_env = {"SDL_AUDIODRIVER": "dummy"}
        p = start(binary, folder, d.name, player_env, ("--scale", "2"))
        window = find_window(d, time.monotonic() + 10)
        wait_for_size(window, 640, 480, "at the start")
        env = dict(os.environ, DISPLAY=d.name)

        def place():
            g = window.get_geometry()
            return (g.x, g.y, g.width, g.height)

        def wait_for_place(wanted, what):
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and place() != wanted:
                time.sleep(0.05)
            if place() != wanted:
                fail("%s: the window is at %s, not %s" % (what, place(), wanted))

        subprocess.run(["xdotool", "windowmove", "--sync", str(window.id), "600", "100"],
                       env=env, check=True, timeout=10)
        wait_for_place((600, 100, 640, 480), "moved")
        time.sleep(0.3)
        key = ["xdotool", "windowfocus", "--sync", str(window.id), "key"]
        subprocess.run(key + ["i"], env=env, check=True, timeout=10)
        # 1280 wide on a 1280-wide desktop: it can only be at its left edge.
        wait_for_place((0, 100, 1280, 480), "with the inspector")
        subprocess.run(key + ["i"], env=env, check=True, timeout=10)
        wait_for_place((600, 100, 640, 480), "with the inspector closed")
        subprocess.run(key + ["Escape"], env=env, check=True, timeout=10)
        finish(p, "Esc")
    finally:
        d.close()


def inspect(binary, folder):
    """I opens the inspector beside the picture, which keeps its size. Paused, the frame on
    screen keeps its panel and a step shows the next one's; opened while paused, the panel is
    at once the held frame's, pixel for pixel as --inspect-shot draws it. The trace, on
    standard output, has a line for every frame shown and nothing else (F12's line is not in it)."""
    from Xlib import X
    captures = os.path.join(folder, "shots")
    d = Display()
    try:
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"},
                  ("--scale", "1", "--trace", "-", "--capture-dir", captures))
        trace = []
        reader = threading.Thread(target=lambda: trace.extend(p.stdout), daemon=True)
        reader.start()
        window = find_window(d, time.monotonic() + 10)
        wait_for_size(window, 320, 240, "at the start")
        env = dict(os.environ, DISPLAY=d.name)

        def key(name):
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", name],
                           env=env, check=True, timeout=10)

        def panel():
            return window.get_image(320, 0, 320, 240, X.ZPixmap, 0xFFFFFFFF).data

        def held_frame():
            """Once paused: the frame the machine holds at, the last one traced."""
            count = -1
            while count != len(trace):
                count = len(trace)
                time.sleep(0.3)
            return json.loads(trace[-1])["frame"]

        key("i")
        wait_for_size(window, 640, 240, "with the inspector")
        time.sleep(0.5)
        if lit_fraction(d, window, x=320, width=320) < 0.2:
            fail("the inspector's panel is not drawn")
        if lit_fraction(d, window, x=0, width=320) < 0.1:
            fail("the picture beside the panel is black")
        key("p")
        time.sleep(0.5)
        held = panel()
        time.sleep(0.5)
        if panel() != held:
            fail("the panel of a paused frame changed")
        key("period")
        time.sleep(0.5)
        if panel() == held:
            fail("a frame step left the panel as it was")
        key("p")
        key("i")
        wait_for_size(window, 320, 240, "with the inspector closed")
        time.sleep(0.3)
        key("p")
        frame = held_frame()
        key("F12")
        wait_for_files([os.path.join(captures, "quimbel-0001.png")])
        key("i")
        wait_for_size(window, 640, 240, "with the inspector opened while paused")
        time.sleep(0.3)
        opened = panel()
        key("p")
        key("Escape")
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            fail("Esc with the inspector did not end the run")
        reader.join(timeout=5)
        if p.returncode != 0:
            fail("Esc with the inspector: exit status %d, stderr: %s"
                 % (p.returncode, p.stderr.read()))
    finally:
        d.close()
    try:
        frames = [json.loads(line)["frame"] for line in trace]
    except ValueError:
        fail("the trace on standard output has a line that is not JSON: %r"
             % [line for line in trace if not line.startswith("{")])
    if len(frames) < 30 or frames != list(range(1, len(frames) + 1)):
        fail("the window's trace has frames %r" % frames[:10])
    wrong = panel_differs(binary, folder, frame, opened, ())
    if wrong:
        fail("the panel opened while paused at frame %d is not that frame's: %d of %d pixels "
             "differ" % (frame, wrong, 320 * 240))


def panel_differs(binary, folder, frame, panel, view_args):
    """How many of the window's panel pixels (BGRX, 320x240) differ from those --inspect-shot
    draws of the frame."""
    shot = os.path.join(folder, "inspected.png")
    # A run that ends at the frame cuts its record short: the demo's writes in its retrace
    # would not be made.
    subprocess.run([binary, "--dir", folder, "--headless", "--frames", str(frame + 1), *view_args,
                    "--inspect-shot", "%d:%s" % (frame, shot)],
                   check=True, timeout=60, capture_output=True)
    width, height, rows = png_rgb(shot)
    # The shot shows the frame and its panel at twice 320x240; the window at once.
    expected = bytearray()
    for y in range(240):
        row = rows[2 * y]
        for x in range(320):
            at = 3 * (width // 2 + 2 * x)
            expected += bytes((row[at + 2], row[at + 1], row[at]))
    seen = bytearray()
    for i in range(0, len(panel), 4):
        seen += panel[i:i + 3]
    return sum(1 for i in range(0, len(seen), 3) if seen[i:i + 3] != expected[i:i + 3])


def window_pixels(window):
    from Xlib import X
    g = window.get_geometry()
    return window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data


def fast_forward(binary, folder):
    """Tab held runs the machine flat out: frames far beyond what real time reaches are made,
    and the frames made during the fast-forward and after it are a headless run's; the
    device's sound fades out into silence while Tab is held and fades back in after it;
    released, the picture plays on."""
    out = os.path.join(folder, "device.raw")
    write_tone(folder)
    far = 3000  # 43 s of the demo's time
    asked = range(far, 30001, 100)
    args = []
    for n in asked:
        args += ["--shot", "%d:%s" % (n, os.path.join(folder, "w%d.png" % n))]
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out,
                                     "SDL_DISKAUDIODELAY": "10"}, args)
    time.sleep(1.0)
    held = time.monotonic()
    subprocess.run(["xdotool", "windowfocus", "--sync", str(player.window.id), "keydown", "Tab"],
                   env=player.env, check=True, timeout=10)
    # Real time takes 43 s there; a build with the sanitizers is slower than a release.
    while not os.path.exists(os.path.join(folder, "w%d.png" % far)):
        if time.monotonic() - held > 15:
            fail("frame %d was not reached in 15 s with Tab held" % far)
        time.sleep(0.005)
    time.sleep(max(0.0, 1.0 - (time.monotonic() - held)))
    subprocess.run(["xdotool", "keyup", "Tab"], env=player.env, check=True, timeout=10)
    released = time.time()
    held_for = time.monotonic() - held
    pictures = []
    for _ in range(6):
        time.sleep(0.2)
        pictures.append(window_pixels(player.window))
    if len(set(pictures)) < 3:
        fail("after the fast-forward the picture stands still (%d different in a second)"
             % len(set(pictures)))
    time.sleep(2.5)
    player.key("Escape")
    player.p.communicate(timeout=10)
    player.close()
    written = [n for n in asked if os.path.exists(os.path.join(folder, "w%d.png" % n))]
    later = [n for n in written
             if os.path.getmtime(os.path.join(folder, "w%d.png" % n)) > released + 0.1]
    if not later:
        fail("no frame asked for was made after the fast-forward (made: %s)" % written[-3:])
    headless = [binary, "--dir", folder, "--headless", "--frames", str(written[-1])]
    for n in written:
        headless += ["--shot", "%d:%s" % (n, os.path.join(folder, "h%d.png" % n))]
    subprocess.run(headless, check=True, timeout=60, capture_output=True)
    for n in written:
        if png_pixels(os.path.join(folder, "w%d.png" % n)) != \
                png_pixels(os.path.join(folder, "h%d.png" % n)):
            fail("frame %d, made %s the fast-forward, is not the headless run's"
                 % (n, "after" if n in later else "during"))
    sound = read_sound(out)
    quiet = [r for r in silences(sound, 24000) if r[0] > 0]  # half a second or more
    if len(quiet) != 1:
        fail("expected one silence while Tab was held, found %s" % quiet)
    first, resumed = quiet[0]
    # The device plays out what it had queued (69 ms at most), faded, and the keys take
    # their time to arrive.
    if not held_for - 0.3 < (resumed - first) / 48000 < held_for + 0.6:
        fail("the silence lasted %.2f s, Tab was held for %.2f s"
             % ((resumed - first) / 48000, held_for))
    loud = max(peaks(sound, first - 960, first - 480))
    stopping = peaks(sound, first - 480, first)
    going_on = peaks(sound, resumed, resumed + 4800)
    if stopping[-1] > loud / 4 or going_on[0] > loud / 4:
        fail("the sound jumps at the fast-forward's edges: %s, %s of %d"
             % (stopping, going_on, loud))
    if max(going_on[4:]) < loud * 0.8:
        fail("the sound does not come back after the fast-forward: %s of %d" % (going_on, loud))
    # Without a sound device the wall clock paces the machine; Tab lets it go as well.
    shot = os.path.join(folder, "far.png")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "no-such-driver"},
                    ("--frames", "100000", "--shot", "%d:%s" % (far, shot)))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(player.window.id), "keydown", "Tab"],
                   env=player.env, check=True, timeout=10)
    held = time.monotonic()
    while not os.path.exists(shot):
        if time.monotonic() - held > 15:
            fail("without a sound device, frame %d was not reached in 15 s with Tab held" % far)
        time.sleep(0.005)
    subprocess.run(["xdotool", "keyup", "Tab"], env=player.env, check=True, timeout=10)
    player.end()


def messages(binary, folder):
    """Messages over the picture, paused so that the frame holds: muted and recording show
    for as long as they last, the volume for two seconds, in a window and in full screen, only in the picture's
    top left corner; a shot taken meanwhile is the frame without them; with `messages = no`
    in the settings, none."""
    captures = os.path.join(folder, "shots")

    def corner_only(before, after, window, what):
        """The pixels that differ all lie in the picture's top left corner."""
        g = window.get_geometry()
        changed = [i // 4 for i in range(0, len(before), 4) if before[i:i + 3] != after[i:i + 3]]
        if not changed:
            fail("%s: nothing appeared over the picture" % what)
        right = max(i % g.width for i in changed)
        bottom = max(i // g.width for i in changed)
        if right > g.width * 0.6 or bottom > g.height * 0.35:
            fail("%s: the picture changed as far as (%d, %d) of %dx%d"
                 % (what, right, bottom, g.width, g.height))

    def still(player, seconds):
        time.sleep(seconds)
        return window_pixels(player.window)

    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                    ("--scale", "2", "--capture-dir", captures))
    time.sleep(0.7)
    player.key("p")
    player.title("- paused")
    paused = still(player, 0.5)
    player.key("m")
    muted = still(player, 0.3)
    corner_only(paused, muted, player.window, "muted")
    if still(player, 2.5) != muted:
        fail("muted did not last while muted")
    player.key("F12")
    shot = os.path.join(captures, "quimbel-0001.png")
    wait_for_files([shot])
    player.key("m")
    time.sleep(0.3)
    player.key("minus")
    volume = still(player, 1.0)
    corner_only(paused, volume, player.window, "the volume")
    if still(player, 2.0) != paused:
        fail("the volume's message did not go after two seconds")
    player.key("F10")
    corner_only(paused, still(player, 2.5), player.window, "recording, after its notice")
    player.key("F10")
    if still(player, 2.5) != paused:
        fail("the recording's message did not go once it stopped")
    player.key("F11")
    time.sleep(0.7)
    full = still(player, 0.3)
    player.key("minus")
    corner_only(full, still(player, 0.3), player.window, "the volume in full screen")
    if still(player, 2.5) != full:
        fail("the volume's message did not go in full screen")
    player.end()
    # The shot, taken with messages showing, is one of the headless run's frames as it is.
    frames = 200
    args = [binary, "--dir", folder, "--headless", "--frames", str(frames)]
    for n in range(1, frames + 1):
        args += ["--shot", "%d:%s" % (n, os.path.join(folder, "f%d.png" % n))]
    subprocess.run(args, check=True, timeout=60, capture_output=True)
    taken = png_pixels(shot)
    if not any(png_pixels(os.path.join(folder, "f%d.png" % n)) == taken
               for n in range(1, frames + 1)):
        fail("the shot taken with a message showing is none of the run's frames")

    os.makedirs(os.path.join(folder, "config", "quimbel"))
    with open(os.path.join(folder, "config", "quimbel", "quimbel.conf"), "w") as f:
        f.write("messages = no\n")
    player = Player(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, ("--scale", "2"))
    time.sleep(0.7)
    player.key("p")
    player.title("- paused")
    paused = still(player, 0.5)
    player.key("m", "minus")
    if still(player, 0.3) != paused:
        fail("with messages = no, a message appeared")
    player.end()


def error_box(d, seconds):
    """The message box's window once it shows (by its UTF-8 title, which SDL gives it), or
    None after `seconds`."""
    from Xlib import X
    name = d.x.intern_atom("_NET_WM_NAME")
    utf8 = d.x.intern_atom("UTF8_STRING")
    deadline = time.monotonic() + seconds
    while True:
        for w in d.x.screen().root.query_tree().children:
            try:
                title = w.get_full_property(name, utf8)
                if (title and title.value == b"Quimbel: error"
                        and w.get_attributes().map_state == X.IsViewable):
                    return w
            except Exception:
                pass
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def desktop_errors(binary, folder):
    """Started as the desktop entry starts it, a failed start and a bad settings line are shown
    in a message box as well as on stderr, and the run ends with its status once the box is
    closed; from a terminal, the same failure ends the run at once, without a box; a run that
    ends well shows none."""
    empty = os.path.join(folder, "empty")
    os.makedirs(empty)
    config = os.path.join(empty, "config", "quimbel")  # start() makes the folder the home
    cases = [
        ("a failed start", "", "cannot open QUIMBEL.CRV in " + empty, 1),
        ("a bad settings line", "volume = loud\n", "quimbel.conf:1:", 2),
    ]
    d = Display()
    try:
        for what, settings, said, status in cases:
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "quimbel.conf"), "w") as f:
                f.write(settings)
            env = {"SDL_AUDIODRIVER": "dummy"}
            # A group of its own: SDL shows the box from a child process, killed with it.
            p = start(binary, empty, d.name, env, ("--from-desktop",), new_group=True)
            box = error_box(d, 10)
            if box is None:
                os.killpg(p.pid, signal.SIGKILL)
                fail("%s from the desktop: no message box (stderr: %s)"
                     % (what, p.communicate(timeout=10)[1]))
            time.sleep(0.3)
            if p.poll() is not None:
                fail("%s: the run ended with the box still open" % what)
            send_delete_window(d, box)
            try:
                err = p.communicate(timeout=10)[1]
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                fail("%s: closing the box did not end the run" % what)
            if p.returncode != status or said not in err:
                fail("%s: status %d, stderr: %s" % (what, p.returncode, err))
            # From a terminal: the same line, the same status, at once and without a box.
            p = start(binary, empty, d.name, env, new_group=True)
            try:
                err = p.communicate(timeout=10)[1]
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                fail("%s from a terminal: the run did not end" % what)
            if p.returncode != status or said not in err:
                fail("%s from a terminal: status %d, stderr: %s" % (what, p.returncode, err))
            if error_box(d, 0.5) is not None:
                fail("%s from a terminal showed a message box" % what)
        # A run that ends well shows none, a warning on stderr notwithstanding.
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "no-such-driver"},
                  ("--from-desktop", "--frames", "5"), new_group=True)
        try:
            err = p.communicate(timeout=10)[1]
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            fail("a run that ends well, from the desktop, did not end (a box?)")
        if p.returncode != 0 or "no sound device" not in err:
            fail("a run that ends well, from the desktop: status %d, stderr: %s"
                 % (p.returncode, err))
    finally:
        d.close()


def event_view(binary, folder):
    """E switches the open inspector to the event view of the frame it shows: paused, pixel
    for pixel what --inspect-shot --inspect-view events draws of that frame. The pointer on
    the grid where the retrace begins (line 412, dot 0: the panel's pixel 0, 206) lists the
    events there beside the grid, and taken off the grid the list is the frame's counts again."""
    from Xlib import X
    d = Display()
    try:
        p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"},
                  ("--scale", "1", "--inspect", "--trace", "-"))
        trace = []
        reader = threading.Thread(target=lambda: trace.extend(p.stdout), daemon=True)
        reader.start()
        window = find_window(d, time.monotonic() + 10)
        wait_for_size(window, 640, 240, "with the inspector")
        env = dict(os.environ, DISPLAY=d.name)

        def key(name):
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", name],
                           env=env, check=True, timeout=10)

        def move(x, y):
            subprocess.run(["xdotool", "mousemove", "--sync", "--window", str(window.id),
                            str(x), str(y)], env=env, check=True, timeout=10)

        def panel():
            return window.get_image(320, 0, 320, 240, X.ZPixmap, 0xFFFFFFFF).data

        def listing():
            return window.get_image(320 + 175, 0, 320 - 175, 226, X.ZPixmap, 0xFFFFFFFF).data

        time.sleep(0.5)
        key("p")
        count = -1
        while count != len(trace):
            count = len(trace)
            time.sleep(0.3)
        frame = json.loads(trace[-1])["frame"]
        as_panel = panel()
        key("e")
        time.sleep(0.5)
        viewed = panel()
        if viewed == as_panel:
            fail("E left the inspector's panel as it was")
        counts = listing()
        move(320 + 0, 206)
        time.sleep(0.5)
        pointed = listing()
        if pointed == counts:
            fail("the pointer on the grid at the retrace's start listed nothing new")
        move(100, 100)
        time.sleep(0.5)
        if listing() != counts:
            fail("the pointer off the grid did not bring back the frame's counts")
        key("p")
        key("Escape")
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            fail("Esc with the event view did not end the run")
        reader.join(timeout=5)
    finally:
        d.close()
    wrong = panel_differs(binary, folder, frame, viewed, ("--inspect-view", "events"))
    if wrong:
        fail("the event view of frame %d is not what --inspect-shot draws: %d of %d pixels "
             "differ" % (frame, wrong, 320 * 240))


def main():
    binary, case = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="quimbel-window-")
    try:
        write_data(folder)
        if case == "no-display":
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            r = subprocess.run([binary, "--dir", folder], env=env, capture_output=True, text=True,
                               timeout=10)
            if r.returncode != 2 or "--headless" not in r.stderr:
                fail("without a display: status %d, stderr: %s" % (r.returncode, r.stderr))
            return
        if case == "headless-ctrl-c":
            # Headless, Ctrl+C presses Esc too: the demo ends through its own path, status 0.
            p = subprocess.Popen([binary, "--dir", folder, "--headless", "--frames", "100000000"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 cwd=folder)
            time.sleep(0.5)
            p.send_signal(signal.SIGINT)
            finish(p, "Ctrl+C without a window")
            return
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            print("skipped: Xvfb or xdotool is not installed")
            sys.exit(SKIP)
        try:
            import Xlib  # noqa: F401
        except ImportError:
            print("skipped: python3-xlib is not installed")
            sys.exit(SKIP)

        if case == "watch":
            watch(binary, folder)
        elif case == "watch-link":
            watch_link(binary, folder)
        elif case == "watch-sound":
            watch_sound(binary, folder)
        elif case == "make-your-own":
            make_your_own(binary, folder)
        elif case == "esc":
            play_then_esc(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, check_picture=True)
        elif case == "close":
            d = Display()
            try:
                p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"})
                window = find_window(d, time.monotonic() + 10)
                time.sleep(0.5)
                send_delete_window(d, window)
                finish(p, "closing the window")
            finally:
                d.close()
        elif case == "screenshot":
            # Into the default capture folder, made when first needed: ~/Pictures/Quimbel.
            d = Display()
            try:
                p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"})
                window = find_window(d, time.monotonic() + 10)
                time.sleep(0.5)
                xdotool = ["xdotool", "windowfocus", "--sync", str(window.id), "key"]
                env = dict(os.environ, DISPLAY=d.name)
                subprocess.run(xdotool + ["F12"], env=env, check=True, timeout=10)
                captures = os.path.join(folder, "Pictures", "Quimbel")
                shots = [os.path.join(captures, n)
                         for n in ("quimbel-0001.png", "quimbel-0001-1600x1200.png")]
                wait_for_files(shots)
                subprocess.run(xdotool + ["Escape"], env=env, check=True, timeout=10)
                finish(p, "Esc after F12")
                for f in shots:
                    with open(f, "rb") as png:
                        if png.read(8) != b"\x89PNG\r\n\x1a\n":
                            fail("F12 did not write " + f)
            finally:
                d.close()
        elif case == "video":
            if not shutil.which("ffprobe"):
                print("skipped: ffmpeg is not installed")
                sys.exit(SKIP)
            film = os.path.join(folder, "film.mkv")
            err = play_then_esc(binary, folder, {"SDL_AUDIODRIVER": "dummy"},
                                check_picture=False, args=("--video", film))
            frames = film_frames(film)
            if frames < 30:
                fail("the film from the window has %d frames; stderr: %s" % (frames, err))
        elif case == "stop-signals":
            # Ctrl+C, a hang-up and SIGTERM, sent to the job's process group as a terminal sends
            # them, each end the run as closing the window does, and the film is complete:
            # ffmpeg, in a group of its own, does not get them.
            if not shutil.which("ffprobe"):
                print("skipped: ffmpeg is not installed")
                sys.exit(SKIP)
            for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
                d = Display()
                try:
                    film = os.path.join(folder, "film-%d.mkv" % sig)
                    p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"},
                              args=("--video", film), new_group=True)
                    find_window(d, time.monotonic() + 10)
                    time.sleep(1.0)
                    os.killpg(p.pid, sig)
                    err = finish(p, signal.Signals(sig).name)
                    frames = film_frames(film)
                    if frames < 30:
                        fail("%s: the film has %d frames; stderr: %s"
                             % (signal.Signals(sig).name, frames, err))
                finally:
                    d.close()
        elif case == "event-view":
            event_view(binary, folder)
        elif case == "inspect":
            inspect(binary, folder)
        elif case == "stuck-reader":
            stuck_reader(binary, folder)
        elif case == "finishing-signal":
            if not shutil.which("ffprobe"):
                print("skipped: ffmpeg is not installed")
                sys.exit(SKIP)
            finishing_signal(binary, folder)
        elif case == "ctrl-c":
            d = Display()
            try:
                p = start(binary, folder, d.name, {"SDL_AUDIODRIVER": "dummy"})
                find_window(d, time.monotonic() + 10)
                time.sleep(0.5)
                p.send_signal(signal.SIGINT)
                finish(p, "Ctrl+C")
            finally:
                d.close()
        elif case == "dummy-audio":
            err = play_then_esc(binary, folder, {"SDL_AUDIODRIVER": "dummy"}, check_picture=False)
            if err.strip():
                fail("the dummy sound driver gave messages: " + err)
        elif case == "no-sound-device":
            err = play_then_esc(binary, folder, {"SDL_AUDIODRIVER": "no-such-driver"},
                                check_picture=True)
            lines = err.strip().splitlines()
            if len(lines) != 1 or "no sound device" not in lines[0]:
                fail("expected one warning about the sound device, got: " + err)
        elif case == "pause":
            pause_holds_and_steps(binary, folder)
        elif case == "pause-sound":
            pause_sound_fades(binary, folder)
        elif case == "record":
            record(binary, folder)
        elif case == "record-picture":
            record_picture(binary, folder)
        elif case == "film-settings":
            film_settings(binary, folder)
        elif case == "inspect-geometry":
            inspect_geometry(binary, folder)
        elif case == "integer-scale":
            integer_scale(binary, folder)
        elif case == "pointer":
            pointer(binary, folder)
        elif case == "explain":
            explain_click(binary, folder)
        elif case == "shot":
            shots_in_the_window(binary, folder)
        elif case == "seek":
            seek_back(binary, folder)
        elif case == "run-strip":
            run_strip(binary, folder)
        elif case == "record-across-jump":
            record_across_jump(binary, folder)
        elif case == "start-frame-record":
            start_frame_recording(binary, folder)
        elif case == "desktop-errors":
            desktop_errors(binary, folder)
        elif case == "fast-start":
            fast_start(binary, folder)
        elif case == "messages":
            messages(binary, folder)
        elif case == "fast-forward":
            fast_forward(binary, folder)
        elif case == "record-without-device":
            record_without_device(binary, folder)
        else:
            fail("unknown case " + case)
    finally:
        for player in Player.opened:
            player.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
