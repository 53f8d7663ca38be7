// lidward-page: the window and web view of lidward, started by it while the window is shown.
#include "shell/gtk/known_noise.h"
#include "shell/gtk/page_process.h"

int main(int argc, char** argv) {
  lidward::shell::drop_known_toolkit_noise();
  return lidward::shell::run_page_process(argc, argv);
}
