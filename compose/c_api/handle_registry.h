// The live handles of the C interface. A handle is a key, never an address:
// each call looks it up among the live ones under a mutex and holds the
// object by shared_ptr while it runs, so a handle that was closed (or never
// made) is refused without touching freed memory, and a close on another
// thread frees the object only when the last call on it has returned. Keys
// are never reused.
#ifndef TAVLO_COMPOSE_C_API_HANDLE_REGISTRY_H
#define TAVLO_COMPOSE_C_API_HANDLE_REGISTRY_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tavlo::compose::c_api {

// A key for a new handle of any kind, unique in the process.
uintptr_t NextHandleKey();

template <class T>
class HandleRegistry {
  public:
    // Registers `object` and returns its key. Throws std::bad_alloc.
    uintptr_t Add(std::shared_ptr<T> object) {
        const uintptr_t key = NextHandleKey();
        std::lock_guard<std::mutex> lock(mutex_);
        live_.emplace(key, std::move(object));
        return key;
    }
    // The object of `handle`, or null when it is not live.
    std::shared_ptr<T> Find(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(reinterpret_cast<uintptr_t>(handle));
        return it == live_.end() ? nullptr : it->second;
    }
    // Takes `handle` out of the live ones; its object, or null when it was not live.
    std::shared_ptr<T> Remove(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == live_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        live_.erase(it);
        return object;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> live_;
};

// The one registry of each kind, alive until the process ends (never
// destroyed: a host may close handles from its own static destructors).
template <class T>
HandleRegistry<T>& RegistryOf() {
    static HandleRegistry<T>* registry = new HandleRegistry<T>();
    return *registry;
}

}  // namespace tavlo::compose::c_api

#endif  // TAVLO_COMPOSE_C_API_HANDLE_REGISTRY_H
