"""Shared pieces of the fault tests: a complete guard record, writing it, process checks."""

import json
import os

GUARD = {
    "autoActivate": False, "photoSaveLocal": True, "photoSavePath": "", "photoSendEmail": False,
    "emailAddress": "", "sensitivity": 3, "alarmSound": False, "lockWindows": False,
    "disarmPassword": "", "disarmMode": 1, "pwWindowSecs": 3,
    "alarmOnLidClose": True, "alarmOnUnplug": True,
}

IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
# Sanitizer runtimes hold freed memory back (quarantine, shadow), so memory figures mean nothing.
UNDER_SANITIZER = any(k in os.environ for k in ("ASAN_OPTIONS", "TSAN_OPTIONS"))


def guard(d, **overrides):
    config = dict(GUARD, photoSavePath=str(d.root / "photos"))
    config.update(overrides)
    return config


def write_config(d, **overrides):
    config = guard(d, **overrides)
    d.app_dir.mkdir(parents=True, exist_ok=True)
    (d.app_dir / "config.json").write_text(json.dumps(config, indent=2, ensure_ascii=False),
                                           encoding="utf-8")
    return config


def processes_mentioning(text):
    """PIDs of live processes whose command line contains `text`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in cmdline and state != "Z":
            found.append(int(pid))
    return found


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)
