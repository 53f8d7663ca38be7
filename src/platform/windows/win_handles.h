#pragma once
// Owners for the plain Win32 handles the program opens by hand (registry keys, loaded
// libraries) and typed lookups of entry points, so that no failure path leaves one open and no
// caller writes a cast of its own. COM objects have theirs in shell/win32/com.h.
#include <windows.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lidward::win {

// An open registry key, closed with its owner. A predefined root (HKEY_CURRENT_USER…) is never
// owned: only what open() returned is.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
  RegKey& operator=(RegKey&& o) noexcept {
    if (this != &o) {
      reset();
      key_ = std::exchange(o.key_, nullptr);
    }
    return *this;
  }
  ~RegKey() { reset(); }

  // `sub` under `parent`; an empty owner when it is not there or may not be read.
  static RegKey open(HKEY parent, const std::wstring& sub, REGSAM access) {
    RegKey k;
    if (RegOpenKeyExW(parent, sub.c_str(), 0, access, &k.key_) != ERROR_SUCCESS) k.key_ = nullptr;
    return k;
  }

  // A string value (`nullptr`: the key's default value), REG_EXPAND_SZ expanded; none when the
  // value is missing, empty or of another type.
  std::optional<std::wstring> text(const wchar_t* name) const {
    if (!key_) return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes < sizeof(wchar_t)) {
      return std::nullopt;
    }
    // One more character: a stored string need not end in a zero.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &got) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (type == REG_EXPAND_SZ) {
      std::wstring expanded(32768, L'\0');
      const DWORD n = ExpandEnvironmentStringsW(value.c_str(), expanded.data(),
                                                static_cast<DWORD>(expanded.size()));
      if (n == 0 || n > expanded.size()) return std::nullopt;
      expanded.resize(n - 1);
      value = std::move(expanded);
    }
    if (value.empty()) return std::nullopt;
    return value;
  }

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void reset() {
    if (HKEY k = std::exchange(key_, nullptr)) RegCloseKey(k);
  }

 private:
  HKEY key_ = nullptr;
};

// The address of `name` in `module` as the function pointer type FnPtr; null when the module
// or the export is missing (an older Windows).
template <class FnPtr>
FnPtr entry_point(HMODULE module, const char* name) {
  static_assert(std::is_pointer_v<FnPtr> && std::is_function_v<std::remove_pointer_t<FnPtr>>);
  if (!module) return nullptr;
  // Through void*: a FARPROC cast straight to another function type draws -Wcast-function-type.
  return reinterpret_cast<FnPtr>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A library this program loaded, freed with its owner unless kept.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& o) noexcept : module_(std::exchange(o.module_, nullptr)) {}
  Library& operator=(Library&& o) noexcept {
    if (this != &o) {
      reset();
      module_ = std::exchange(o.module_, nullptr);
    }
    return *this;
  }
  ~Library() { reset(); }

  static Library load(const std::wstring& path, DWORD flags) {
    Library l;
    l.module_ = LoadLibraryExW(path.c_str(), nullptr, flags);
    return l;
  }
  // A library of the system folder only: never one planted beside the program.
  static Library system(const wchar_t* name) {
    return load(name, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }

  template <class FnPtr>
  FnPtr entry(const char* name) const {
    return entry_point<FnPtr>(module_, name);
  }

  // The library stays loaded for the rest of the process: code of it is still running (an
  // environment it made) or a function of it is kept.
  HMODULE keep() { return std::exchange(module_, nullptr); }

  HMODULE get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }
  void reset() {
    if (HMODULE m = std::exchange(module_, nullptr)) FreeLibrary(m);
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace lidward::win
