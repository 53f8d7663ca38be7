#pragma once
// The page process (lidward-page): the window and the web view, started by the resident guard
// while the window is shown. It runs no command itself: the page's requests go over the channel,
// and the answers and events come back over it.

namespace lidward::shell {

// The process's whole life; returns the exit code (2 for a command line without the channel).
int run_page_process(int argc, char** argv);

}  // namespace lidward::shell
