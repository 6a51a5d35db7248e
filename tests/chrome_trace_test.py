"""--trace-format perfetto: the run as Chrome trace events, parsed with Python's json and
checked against the JSON-lines trace of the same run: one JSON object whose events all carry
ph, ts, pid, tid and name; the tracks named; a frame slice for every line, at its time; an
interrupt slice and a VGA write instant for each the lines list, at the same moment; the sound
blocks as the frames' blocks change."""
import json
import math
import os
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    binary, data = sys.argv[1], sys.argv[2]
    frames = 700  # the sound's four blocks each begin in these
    with tempfile.TemporaryDirectory() as folder:
        lines_path = os.path.join(folder, "trace.jsonl")
        events_path = os.path.join(folder, "trace.json")
        for path, extra in ((lines_path, []), (events_path, ["--trace-format", "perfetto"])):
            subprocess.run([binary, "--dir", data, "--headless", "--frames", str(frames),
                            "--trace", path, *extra], check=True, timeout=120)
        with open(lines_path) as f:
            lines = [json.loads(line) for line in f]
        with open(events_path) as f:
            trace = json.load(f)
    events = trace["traceEvents"]
    for e in events:
        for key in ("ph", "pid", "tid", "name"):
            if key not in e:
                fail("an event without %s: %r" % (key, e))
        if e["ph"] != "M" and not isinstance(e.get("ts"), (int, float)):
            fail("an event without a time: %r" % e)
    tracks = {e["args"]["name"]: e["tid"] for e in events
              if e["ph"] == "M" and e["name"] == "thread_name"}
    for name in ("frames", "interrupts", "VGA writes", "sound blocks"):
        if name not in tracks:
            fail("no %s track: %r" % (name, sorted(tracks)))

    def on(track, phase=None):
        return [e for e in events if e["tid"] == tracks[track] and e["ph"] != "M"
                and (phase is None or e["ph"] == phase)]

    # Microseconds of emulated time: whole microseconds are the JSON lines' time_us.
    def us(ts):
        return math.floor(ts + 1e-9)

    frame_slices = on("frames", "X")
    if len(frame_slices) != len(lines) or len(lines) != frames:
        fail("%d frame slices for %d lines" % (len(frame_slices), len(lines)))
    for s, line in zip(frame_slices, lines):
        if s["args"]["frame"] != line["frame"] or us(s["ts"]) != line["time_us"]:
            fail("frame %d's slice at %r, its line at %d" % (line["frame"], s["ts"], line["time_us"]))
        # 449 lines of 800 dots of 25.175 MHz.
        if abs(s["dur"] - 449 * 800 / 25.175) > 0.002:
            fail("frame %d lasts %r us" % (line["frame"], s["dur"]))
        for key in ("start_address", "panning", "line_compare", "sound_block"):
            if s["args"][key] != line[key]:
                fail("frame %d's %s: %r, its line's %r" % (line["frame"], key, s["args"][key],
                                                           line[key]))
    irqs = on("interrupts", "X")
    listed = [(i["time_us"], i["line"], i["dot"]) for line in lines for i in line["interrupts"]]
    seen = [(us(e["ts"]), e["args"]["line"], e["args"]["dot"]) for e in irqs]
    if seen != listed:
        fail("%d interrupt slices for the lines' %d, or at other times" % (len(seen), len(listed)))
    ticks = sum(line["timer_interrupts"] for line in lines)
    if sum(1 for e in irqs if e["name"] == "IRQ 0") != ticks:
        fail("the IRQ 0 slices are not the lines' %d ticks" % ticks)
    writes = on("VGA writes", "i")
    listed = [(w["time_us"], w["port"], w["index"], w["value"], w["line"], w["dot"])
              for line in lines for w in line["vga_writes"]]
    seen = [(us(e["ts"]), e["args"]["port"], e["args"]["index"], e["args"]["value"],
             e["args"]["line"], e["args"]["dot"]) for e in writes]
    if seen != listed:
        fail("the VGA write events are not the lines' writes")
    if not any(e["name"] == "PANNING" and e["args"]["line"] == 412 for e in writes):
        fail("no panning write named so at the retrace")
    # The blocks as the lines' sound_block changes: each begins where its first frame does.
    begins = [e for e in on("sound blocks") if e["ph"] == "B"]
    ends = [e for e in on("sound blocks") if e["ph"] == "E"]
    changes = [(line["time_us"], line["sound_block"]) for n, line in enumerate(lines)
               if n == 0 or line["sound_block"] != lines[n - 1]["sound_block"]]
    if [(us(e["ts"]), int(e["name"].split()[1])) for e in begins] != changes:
        fail("the sound blocks %r are not the frames' %r"
             % ([e["name"] for e in begins], changes))
    if len(ends) != len(begins) or [b["name"] for b in begins] != [e["name"] for e in ends]:
        fail("the sound blocks do not each end")
    if [int(n) for _, n in changes] != [1, 2, 3, 4]:
        fail("the run played blocks %r" % changes)


main()
