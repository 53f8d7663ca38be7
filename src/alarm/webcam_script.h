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


def main():
    if len(sys.argv) < 2:
        print("Usage: webcam_capture.py <output_path>", file=sys.stderr)
        return 1
    output_path = sys.argv[1]

    # OpenCV's own warnings would bury our one-line reason in the log.
    os.environ.setdefault("OPENCV_LOG_LEVEL", "ERROR")
    try:
        import cv2
    except ImportError:
        print("ERROR: opencv-python not installed", file=sys.stderr)
        return 1

    backend = cv2.CAP_DSHOW if sys.platform == "win32" else cv2.CAP_V4L2
    cap = cv2.VideoCapture(0, backend)
    try:
        # OpenCV reports failures by return values, not exceptions.
        if not cap.isOpened():
            print("ERROR: Cannot open webcam", file=sys.stderr)
            return 1

        # Let the sensor settle its exposure before the frame that counts.
        time.sleep(0.3)
        for _ in range(3):
            cap.grab()

        ok, frame = cap.read()
        if not ok or frame is None or frame.size == 0:
            print("ERROR: Cannot read frame", file=sys.stderr)
            return 1

        folder = os.path.dirname(output_path)
        if folder:
            os.makedirs(folder, exist_ok=True)

        if not cv2.imwrite(output_path, frame, [cv2.IMWRITE_JPEG_QUALITY, 90]):
            print("ERROR: imwrite failed", file=sys.stderr)
            return 1

        print("OK:" + output_path + " size=" + str(os.path.getsize(output_path)))
        return 0
    finally:
        cap.release()


if __name__ == "__main__":
    sys.exit(main())
)PY";

}  // namespace lidward
