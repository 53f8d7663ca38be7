#pragma once
// Windows only: the test's own registry and environment, drive letters that are there or not.
//
// PrivateRegistry: the current user's registry, for this test process alone, as a key of its own
// under HKCU\Software\LidwardTest (RegOverridePredefKey). What the code under test reads there
// (the known folders, the Python registrations, the policies) is the test's, and nothing reaches
// the test prefix's real keys or another test running beside it. The machine's registry is
// redirected the same way only inside machine_scope(): Windows itself reads it all the time.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <stdlib.h>
#include <windows.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lidward::test {

class PrivateRegistry {
 public:
  PrivateRegistry() {
    std::random_device rd;
    base_ = L"Software\\LidwardTest\\" + std::to_wstring(rd()) + std::to_wstring(rd());
    user_ = create(HKEY_CURRENT_USER, base_ + L"\\user");
    machine_ = create(HKEY_CURRENT_USER, base_ + L"\\machine");
    // Windows' own reads of the user's keys find the defaults they need.
    set_pictures(L"%USERPROFILE%\\Pictures");
    RegOverridePredefKey(HKEY_CURRENT_USER, user_);
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;
  ~PrivateRegistry() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(user_);
    RegCloseKey(machine_);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\LidwardTest");  // the last test's goes
  }

  HKEY user() const { return user_; }
  HKEY machine() const { return machine_; }

  // Runs `body` while HKEY_LOCAL_MACHINE is the private machine key.
  void machine_scope(const std::function<void()>& body) const {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_);
    body();
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  }

  static bool set_text(HKEY root, const std::wstring& key, const wchar_t* name,
                       const std::wstring& value, DWORD type = REG_SZ) {
    HKEY k = create(root, key);
    if (!k) return false;
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const bool ok = RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                   bytes) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
  }
  static bool set_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    HKEY k = create(root, key);
    if (!k) return false;
    const bool ok = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
  }

  // The user's Pictures known folder (as the shell keeps it, environment strings allowed).
  bool set_pictures(const std::wstring& folder) const {
    return set_text(user_,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                    L"My Pictures", folder, REG_EXPAND_SZ);
  }

 private:
  static HKEY create(HKEY root, const std::wstring& key) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS) {
      return nullptr;
    }
    return k;
  }

  std::wstring base_;
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
};

// Environment variables set in their UTF-16 form for the object's life, then put back.
class ScopedWideEnv {
 public:
  ScopedWideEnv() = default;
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;
  ~ScopedWideEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      _wputenv_s(it->first.c_str(), it->second.c_str());
    }
  }
  // An empty value removes the variable, as Windows has it.
  void set(const std::wstring& name, const std::wstring& value) {
    const wchar_t* old = _wgetenv(name.c_str());
    saved_.emplace_back(name, old ? std::wstring(old) : std::wstring());
    _wputenv_s(name.c_str(), value.c_str());
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

// A drive letter that leads to a folder for the object's life, as subst makes one. Wine's file
// names do not follow DefineDosDevice: there the letter is a link in the prefix's dosdevices
// folder, made by the Unix ln that Wine starts from its Z: path.
class TempDrive {
 public:
  TempDrive(char letter, const std::wstring& folder) : letter_(letter), folder_(folder) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) {
      ok_ = DefineDosDeviceW(0, device().c_str(), folder_.c_str()) != 0;
      return;
    }
    // C: as Wine names it: <prefix>/dosdevices/c:/
    const std::string c = take(unix_name(L"C:\\"));
    const std::string target = take(unix_name(folder_.c_str()));
    if (c.size() < 4 || target.empty()) return;
    link_ = c.substr(0, c.size() - 3) + static_cast<char>(letter_ - 'A' + 'a') + ":";
    ok_ = run_unix("Z:\\usr\\bin\\ln -s " + target + " " + link_) && await(true);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;
  ~TempDrive() {
    if (!link_.empty()) {
      if (run_unix("Z:\\usr\\bin\\rm -f " + link_)) await(false);
    } else if (ok_) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device().c_str(),
                       folder_.c_str());
    }
  }
  bool ok() const { return ok_; }

 private:
  std::wstring device() const { return std::wstring(1, static_cast<wchar_t>(letter_)) + L":"; }
  // Wine's wait for a Unix program can end before the program has: the letter is watched until
  // it leads to a folder (or to nothing). Wine's list of drives is not told of it at all.
  bool await(bool there) const {
    const std::wstring root = device() + L"\\";
    for (int i = 0; i < 250; ++i) {
      const DWORD a = GetFileAttributesW(root.c_str());
      if ((a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) == there) return true;
      Sleep(20);
    }
    return false;
  }
  static std::string take(char* text) {
    std::string s = text ? text : "";
    if (text) HeapFree(GetProcessHeap(), 0, text);
    return s;
  }
  // The test's own folders and the prefix's: ASCII without spaces.
  static bool run_unix(const std::string& command) {
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return false;
    }
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
  }

  char letter_;
  std::wstring folder_;
  std::string link_;
  bool ok_ = false;
};

// A drive letter with nothing behind it, as "Q:\\".
inline std::string missing_drive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if (!(drives & (1u << (letter - 'A')))) return std::string(1, letter) + ":\\";
  }
  return "";
}

}  // namespace lidward::test
