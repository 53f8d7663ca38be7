#pragma once
// Windows only: the test's own registry, environment and a drive letter that is not there.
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

// A drive letter with nothing behind it, as "Q:\\".
inline std::string missing_drive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if (!(drives & (1u << (letter - 'A')))) return std::string(1, letter) + ":\\";
  }
  return "";
}

}  // namespace lidward::test
