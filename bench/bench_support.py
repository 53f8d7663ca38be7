"""What the benchmark scripts share: cleanups run in the order a test case runs them, and the
processes of ours as /proc shows them."""

import os

# The page's clock when its photo was drawn: a page that says so itself (drawnAt), else the first
# frame at which the image is complete, watched from the first call on (for a page that took in
# the alarm before the script could watch it).
PHOTO_SEEN = ("const p=document.getElementById('intruderPhoto');"
              "if(p.dataset.drawnAt)return Number(p.dataset.drawnAt);"
              "if(window.__photoSeen===undefined){window.__photoSeen=null;"
              "const look=()=>{if(p.complete&&p.naturalWidth>0&&!p.classList.contains('hidden'))"
              "{window.__photoSeen=performance.timeOrigin+performance.now();}"
              "else requestAnimationFrame(look);};look();}"
              "return window.__photoSeen;")


class Cleanups:
    def __init__(self):
        self.fns = []

    def addCleanup(self, fn, *args):  # noqa: N802 (the unittest name the helpers expect)
        self.fns.append((fn, args))

    def run(self):
        while self.fns:
            fn, args = self.fns.pop()
            fn(*args)


def command_name(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.index("(") + 1:stat.rindex(")")]
    except (OSError, ValueError):
        return "?"


def descendants(pid):
    """Every process below pid, children before their own."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid:
            out.append(int(entry))
            out.extend(descendants(int(entry)))
    return out


def memory_kib(pid, field):
    """A memory figure in KiB: VmRSS from status, anything else (Pss) from smaps_rollup."""
    path = "/proc/%d/status" % pid if field == "VmRSS" else "/proc/%d/smaps_rollup" % pid
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
