// lidward-page: the window and web view of lidward, started by it while the window is shown.
#include "shell/gtk/page_process.h"

int main(int argc, char** argv) { return lidward::shell::run_page_process(argc, argv); }
