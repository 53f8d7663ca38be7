// The Windows profile's values that ask the system: the user's Pictures known folder, and Python
// where Windows users have it (the py launcher, the installations registered as PEP 514 has it,
// the PATH). Every text from the system is UTF-16, made UTF-8 here and nowhere else.
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win_handles.h"
#include "support/profile.h"
#include "support/text.h"

namespace lidward::profile {

namespace {

std::optional<std::string> utf8_of(std::wstring_view w) {
  Result<std::string> s = utf16_to_utf8(std::u16string(w.begin(), w.end()));
  if (!s) return std::nullopt;
  return *s;
}

std::wstring env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? std::wstring(v) : std::wstring();
}

std::wstring joined(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  folder += name;
  return folder;
}

std::wstring lowered(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// The Store's app-execution aliases live here; without the Store's Python its python.exe only
// opens the Store.
bool store_alias_folder(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.remove_suffix(1);
  }
  return lowered(folder).ends_with(L"\\microsoft\\windowsapps");
}

// The PATH's folders in order, quotes taken off, the Store's alias folder left out.
std::vector<std::wstring> path_folders() {
  std::vector<std::wstring> folders;
  const std::wstring path = env(L"PATH");
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
    if (!folder.empty() && !store_alias_folder(folder)) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

// The minor version of a Python 3 tag ("3.12", "3.12-32", "3.13t"); none for anything else.
std::optional<int> python3_minor(std::wstring_view tag) {
  if (!tag.starts_with(L"3.")) return std::nullopt;
  int minor = 0;
  size_t i = 2;
  for (; i < tag.size() && i < 6 && std::iswdigit(tag[i]); ++i)
    minor = minor * 10 + (tag[i] - L'0');
  if (i == 2) return std::nullopt;
  return minor;
}

// The Python 3 installations registered under `root`, newest first.
void add_registered(HKEY root, REGSAM view, const char* where, std::vector<PythonCandidate>& out) {
  const win::RegKey core = win::RegKey::open(root, L"Software\\Python\\PythonCore", KEY_READ | view);
  if (!core) return;
  struct Found {
    int minor;
    std::string tag;
    std::string exe;
  };
  std::vector<Found> found;
  for (DWORD i = 0; i < 1000; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG r =
        RegEnumKeyExW(core.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    const std::wstring tag(name, length);
    const std::optional<int> minor = python3_minor(tag);
    if (!minor) continue;
    const win::RegKey install = win::RegKey::open(core.get(), tag + L"\\InstallPath", KEY_READ | view);
    if (!install) continue;
    std::wstring exe = install.text(L"ExecutablePath").value_or(std::wstring());
    if (exe.empty()) {
      // Before Python 3.5 only the folder was registered.
      if (auto folder = install.text(nullptr)) exe = joined(*folder, L"python.exe");
    }
    const std::optional<std::string> exe_text = utf8_of(exe);
    const std::optional<std::string> tag_text = utf8_of(tag);
    if (!exe.empty() && exe_text && tag_text) found.push_back({*minor, *tag_text, *exe_text});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.minor > b.minor; });
  for (Found& f : found) {
    out.push_back({std::move(f.exe), {}, "registered Python " + f.tag + ", " + where});
  }
}

void add_file(const std::wstring& folder, std::wstring_view name, std::vector<std::string> args,
              const char* origin, std::vector<PythonCandidate>& out) {
  if (folder.empty()) return;
  if (std::optional<std::string> program = utf8_of(joined(folder, name))) {
    out.push_back({std::move(*program), std::move(args), origin});
  }
}

}  // namespace

std::string default_photo_folder() {
  // Not verified: a Pictures folder on a share that is away is still its place; the photo step
  // falls back to a folder of ours when it cannot be reached.
  std::wstring pictures;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Pictures, KF_FLAG_DONT_VERIFY, nullptr, &known)) &&
      known) {
    pictures = known;
  }
  CoTaskMemFree(known);
  if (pictures.empty()) {
    const std::wstring home = env(L"USERPROFILE");
    pictures = home.empty() ? std::wstring(L".") : joined(home, L"Pictures");
  }
  return utf8_of(joined(joined(pictures, L"Lidward"), L"")).value_or("Lidward\\");
}

std::vector<PythonCandidate> python_candidates() {
  std::vector<PythonCandidate> all;
  const std::vector<std::wstring> path = path_folders();
  // The py launcher picks the newest Python 3 itself; it sits on the PATH or in its two places.
  for (const std::wstring& folder : path) add_file(folder, L"py.exe", {"-3"}, "py launcher", all);
  const std::wstring local = env(L"LOCALAPPDATA");
  if (!local.empty()) {
    add_file(joined(local, L"Programs\\Python\\Launcher"), L"py.exe", {"-3"}, "py launcher", all);
  }
  add_file(env(L"SystemRoot"), L"py.exe", {"-3"}, "py launcher", all);
  add_registered(HKEY_CURRENT_USER, 0, "per user", all);
  add_registered(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "per machine", all);
  add_registered(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "per machine, 32-bit", all);
  for (const char* fixed : {
           "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
           "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python310\\python.exe",
           "C:\\Users\\Administrator\\AppData\\Local\\Programs\\Python\\Python312\\python.exe",
           "C:\\Python311\\python.exe",
           "C:\\Python310\\python.exe",
       }) {
    all.push_back({fixed, {}, ""});
  }
  for (const std::wstring& folder : path) add_file(folder, L"python.exe", {}, "PATH", all);

  // The first of each program counts (the 32-bit view may show the 64-bit keys again).
  std::vector<PythonCandidate> unique;
  std::vector<std::wstring> seen;
  for (PythonCandidate& c : all) {
    const std::u16string wide = utf8_to_utf16(c.program);
    std::wstring key = lowered(std::wstring(wide.begin(), wide.end()));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    unique.push_back(std::move(c));
  }
  return unique;
}

std::vector<std::string> shipped_files(std::string_view name) {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::size_t cut = exe.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  const std::wstring folder = exe.substr(0, cut);
  const std::u16string wide = utf8_to_utf16(name);
  const std::wstring file(wide.begin(), wide.end());
  std::vector<std::string> out;
  const std::size_t up = folder.find_last_of(L"\\/");
  for (const std::wstring& place :
       {joined(folder, file),
        up == std::wstring::npos ? std::wstring()
                                 : joined(joined(joined(folder.substr(0, up), L"share"), L"lidward"),
                                          file)}) {
    if (place.empty()) continue;
    if (std::optional<std::string> utf8 = utf8_of(place)) out.push_back(std::move(*utf8));
  }
  return out;
}

PythonCandidate python_fallback() { return {"python", {}, "none found: the system's own search"}; }

}  // namespace lidward::profile
