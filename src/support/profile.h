#pragma once
// What differs between operating systems beyond the ports; one implementation per OS
// (linux/profile.cpp, windows/profile.cpp). Values that depend on the environment are worked out
// afresh at every call.
#include <string>
#include <string_view>
#include <vector>

namespace lidward::profile {

// Base of the app data folder (Linux: APPDATA, else XDG_CONFIG_HOME, else $HOME/.config, else ".";
// Windows: APPDATA, else "."). Unset or invalid values are skipped.
std::string app_data_base();
// The user's home folder, where a typed "~" leads (Linux: HOME; Windows: USERPROFILE); empty when
// unset or not a whole path.
std::string home_folder();
// Separator appended to the photo folder and used to join file names in displayed paths.
char path_separator();
// Photo folder used when the setting is empty: the user's Pictures folder + "Lidward" and a
// separator (Linux: XDG user dirs, else $HOME/Pictures; Windows: the Pictures known folder).
std::string default_photo_folder();

// One way to start Python: the program, the arguments that come before the script's (the py
// launcher's "-3"), and where it was found, for the owner to read ("py launcher", "PATH"; empty
// for a fixed path).
struct PythonCandidate {
  std::string program;
  std::vector<std::string> args;
  std::string origin;
  bool operator==(const PythonCandidate&) const = default;
};
// Python interpreters tried in order (only the program's existence is tested), then the
// bare-name fallback, left to the system's own search.
std::vector<PythonCandidate> python_candidates();
PythonCandidate python_fallback();
// Where the program's own copy of one of its files (the e-mail script) may be, in the order
// tried: Linux share/lidward/NAME beside the program's bin/ (installed, or a build); Windows
// beside lidward.exe (the zip), then share\lidward\NAME beside its folder.
std::vector<std::string> shipped_files(std::string_view name);
// Operating system name given to the page ("linux", "windows").
std::string os_name();

}  // namespace lidward::profile
