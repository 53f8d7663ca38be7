#pragma once
// What differs between operating systems beyond the ports; one implementation per OS
// (linux/profile.cpp, windows/profile.cpp). Values that depend on the environment are worked out
// afresh at every call.
#include <string>
#include <vector>

namespace lidward::profile {

// Base of the app data folder (Linux: APPDATA, else XDG_CONFIG_HOME, else $HOME/.config, else ".";
// Windows: APPDATA, else "."). Unset or invalid values are skipped.
std::string app_data_base();
// Separator appended to the photo folder and used to join file names in displayed paths.
char path_separator();
// Photo folder used when the setting is empty (Windows "E:\").
std::string default_photo_folder();
// Python interpreters tried in order (only existence is tested), then the bare-name fallback.
std::vector<std::string> python_candidates();
std::string python_fallback();
// Operating system name given to the page ("linux", "windows").
std::string os_name();

}  // namespace lidward::profile
