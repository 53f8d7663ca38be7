// Stands in for python.exe where the program looks for its webcam script's interpreter: a
// machine without a camera, so the alarm falls back to the screen, as it does there.
#include <cstdio>

int main() {
  std::fputs("no camera\n", stderr);
  return 1;
}
