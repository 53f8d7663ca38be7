#pragma once
// The shell's typed state registry: values registered once, by type, before the event loop.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace lidward::shell {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  // Looking a type up before it was registered is a programming error: the process ends.
  template <class T>
  T& get() {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) {
      std::fputs("state requested before it was registered\n", stderr);
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

 private:
  std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace lidward::shell
