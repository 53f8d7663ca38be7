#pragma once
// The webcam script written to the app data folder when none is there.

namespace lidward {

inline constexpr const char* kWebcamScriptName = "webcam_capture.py";

// The app data subfolder, private to the user, the script writes its photo into; the core moves
// the photo from there into the photo folder, which others may be able to write to.
inline constexpr const char* kWebcamScratchFolder = "webcam_tmp";

inline constexpr const char* kWebcamScript = R"PY("""
Corvard webcam capture helper
Usage: python webcam_capture.py <output_path>
Exit code 0 on success, 1 on failure
"""
import sys
import os
import time

# The first frames of most webcams are dark while the exposure adapts: frames are read for up to
# this long after the first one came, until the brightness stops rising.
SETTLE_SECONDS = 1.0
# Mean luminance (0-255). A smaller rise than RISE is noise, not the exposure adapting; that many
# frames in a row without a rise mean the picture has settled.
RISE = 1.0
STEADY_FRAMES = 3
# Below this a frame shows nothing: a covered or not yet exposing sensor gives its black level
# and noise, 0 to 5; a dim room seen once the exposure has adapted lies well above it.
DARK = 8.0


def camera_source():
    # A device index, or a video file that OpenCV opens like a camera (the tests use one).
    source = os.environ.get("LIDWARD_CAMERA_SOURCE", "")
    if not source:
        return 0
    return int(source) if source.isascii() and source.isdigit() else source


def luminance(cv2, frame):
    b, g, r = cv2.mean(frame)[:3]
    if len(frame.shape) < 3 or frame.shape[2] < 3:
        return b
    return 0.114 * b + 0.587 * g + 0.299 * r


def settled_frame(cv2, cap):
    """The brightest frame read until the brightness settled, and its luminance; (None, 0) when
    the camera gave no frame."""
    best, best_lum = None, 0.0
    steady = 0
    deadline = None
    while True:
        ok, frame = cap.read()
        if not ok or frame is None or frame.size == 0:
            break
        lum = luminance(cv2, frame)
        steady = 0 if best is None or lum > best_lum + RISE else steady + 1
        if best is None or lum > best_lum:
            best, best_lum = frame, lum
        if deadline is None:
            deadline = time.monotonic() + SETTLE_SECONDS
        # A dark picture has not settled, however steady: the exposure may still be starting.
        if (best_lum >= DARK and steady >= STEADY_FRAMES) or time.monotonic() >= deadline:
            break
    return best, best_lum


def main():
    if len(sys.argv) < 2:
        print("Usage: webcam_capture.py <output_path>", file=sys.stderr)
        return 1
    output_path = sys.argv[1]
    # The core reads what the script says as UTF-8, whatever code page a Windows console has.
    for stream in (sys.stdout, sys.stderr):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="backslashreplace")

    # OpenCV's own warnings would bury our one-line reason in the log.
    os.environ.setdefault("OPENCV_LOG_LEVEL", "ERROR")
    try:
        import cv2
    except ImportError:
        print("ERROR: opencv-python not installed", file=sys.stderr)
        return 1

    source = camera_source()
    if isinstance(source, int):
        backend = cv2.CAP_DSHOW if sys.platform == "win32" else cv2.CAP_V4L2
    else:
        # Named, so that a missing file is not tried as an image sequence, with its own errors.
        backend = cv2.CAP_FFMPEG
    cap = cv2.VideoCapture(source, backend)
    try:
        # OpenCV reports failures by return values, not exceptions.
        if not cap.isOpened():
            print("ERROR: Cannot open webcam", file=sys.stderr)
            return 1

        frame, lum = settled_frame(cv2, cap)
        if frame is None:
            print("ERROR: Cannot read frame", file=sys.stderr)
            return 1
        # A black picture is no evidence; the screenshot the core takes instead is.
        if lum < DARK:
            print("ERROR: Frame too dark (mean brightness %.1f of 255)" % lum, file=sys.stderr)
            return 1

        folder = os.path.dirname(output_path)
        if folder:
            os.makedirs(folder, exist_ok=True)

        # Written by Python, not by cv2.imwrite: on Windows OpenCV opens the file by a name in
        # the ANSI code page, and a profile folder such as C:\Users\张三 has no such name.
        ok, jpeg = cv2.imencode(".jpg", frame, [cv2.IMWRITE_JPEG_QUALITY, 90])
        try:
            if ok:
                with open(output_path, "wb") as f:
                    f.write(jpeg.tobytes())
        except OSError:
            ok = False
        if not ok:
            print("ERROR: imwrite failed", file=sys.stderr)
            return 1

        print("OK:" + output_path + " size=" + str(os.path.getsize(output_path)))
        return 0
    finally:
        cap.release()


if __name__ == "__main__":
    sys.exit(main())
)PY";

// The readiness check's camera probe, run with "-c". Exit 0: OpenCV imports and a camera is there
// (it prints OpenCV's version); 2: no OpenCV; 3: no camera. On Windows the camera is opened as the
// script above opens it (DirectShow): a DirectShow device cannot be listed from outside. On Linux
// a readable /dev/video* is enough. LIDWARD_CAMERA_SOURCE names a stand-in, as for the script.
inline constexpr const char* kCameraProbe = R"PY(import os, sys
os.environ.setdefault("OPENCV_LOG_LEVEL", "ERROR")
try:
    import cv2
except Exception as e:
    print(e)
    sys.exit(2)
source = os.environ.get("LIDWARD_CAMERA_SOURCE", "")
if sys.platform == "win32":
    if source and not (source.isascii() and source.isdigit()):
        cap = cv2.VideoCapture(source, cv2.CAP_FFMPEG)
    else:
        cap = cv2.VideoCapture(int(source or 0), cv2.CAP_DSHOW)
    try:
        if not cap.isOpened():
            sys.exit(3)
    finally:
        cap.release()
elif not source:
    import glob
    if not any(os.access(p, os.R_OK) for p in glob.glob("/dev/video*")):
        sys.exit(3)
print(cv2.__version__)
)PY";

}  // namespace lidward
