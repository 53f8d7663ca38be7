#pragma once
// Where the WebView2 host looks for its runtime and keeps its profile. No Windows header here.
#include <string>

namespace lidward::shell::win32 {

struct LoaderSettings {
  // Where WebView2Loader.dll is looked for; empty: the running program's folder.
  std::wstring program_folder;
  // A runtime folder (ending in its version) to use instead of the registry's; empty: the registry.
  std::wstring runtime_folder;
  // The runtime's user data folder; empty: %LOCALAPPDATA%\lidward\WebView2.
  std::wstring user_data_folder;
};

}  // namespace lidward::shell::win32
