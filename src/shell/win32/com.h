#pragma once
// The little COM this host needs: an owning interface pointer, reference-counted objects that
// answer for a list of interfaces, and callback objects made from a function.
#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace lidward::shell::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT: implicit, like a raw pointer
  // Takes a new reference of p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // From a pointer to a derived object (one of its interfaces).
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U> o) : p_(o.detach()) {}  // NOLINT: implicit, like a raw pointer
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns (an out parameter's).
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Gives up the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out parameter: releases what is held and lends the slot.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// An object implementing the interfaces Is... (each with a static `iid`), alive while referenced.
template <class... Is>
class ComObject : public Is... {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((IsEqualIID(riid, Is::iid) ? (*out = static_cast<Is*>(this), true) : false) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  template <class A, class...>
  struct Head {
    using type = A;
  };
  using First = typename Head<Is...>::type;
  std::atomic<ULONG> refs_{1};
};

// Makes a new object with one reference, owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> make_com(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

namespace detail {
template <class I, class Method>
class Handler;
template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public ComObject<I> {
 public:
  explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_ ? fn_(a...) : S_OK; }

 private:
  std::function<HRESULT(A...)> fn_;
};
}  // namespace detail

// A callback interface I (its one method Invoke) answered by fn.
template <class I, class F>
ComPtr<I> make_handler(F&& fn) {
  using H = detail::Handler<I, decltype(&I::Invoke)>;
  return ComPtr<I>::adopt(new H(std::forward<F>(fn)));
}

// A string the callee allocated with CoTaskMemAlloc, freed here.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }

 private:
  LPWSTR p_ = nullptr;
};

// A copy of s the caller frees with CoTaskMemFree (what a COM getter hands out).
inline LPWSTR co_string(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) {
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = L'\0';
  }
  return p;
}

}  // namespace lidward::shell::win32
