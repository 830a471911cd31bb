// One process-wide instance of T, created on first access. Used as a base:
//   class GraphManager : public Singleton<GraphManager> { ... };
//   GraphManager::getInstance()->build(...);
// Creation is serialised, so two threads that reach the accessor first at the same time
// get the same object. The owner ends the instance with deleteInstance(), or with
// resetInstance() when the object deletes itself (a thread that ends on its own).
#pragma once

#include <atomic>
#include <mutex>

template <class T>
class Singleton {
public:
    // The instance, created when there is none. Null only for an access made while the
    // instance is being created on the same thread (from within T's constructor).
    static T* getInstance() {
        if (T* existing = s_instance.load(std::memory_order_acquire)) {
            return existing;
        }
        std::lock_guard<std::recursive_mutex> guard(s_lock);
        if (T* existing = s_instance.load(std::memory_order_relaxed)) {
            return existing;
        }
        if (s_beingCreated) {
            return nullptr;
        }
        s_beingCreated = true;
        T* created = nullptr;
        try {
            created = new T();
        } catch (...) {
            s_beingCreated = false;
            throw;
        }
        s_instance.store(created, std::memory_order_release);
        s_created = true;
        s_beingCreated = false;
        return created;
    }

    // True while an instance exists; never creates one.
    static bool exists() { return s_instance.load(std::memory_order_acquire) != nullptr; }

    // Deletes the instance (if any) and resets the accessor; the next access creates anew.
    static void deleteInstance() { delete release(); }

    // Resets the accessor without deleting the object, for an instance that deletes itself.
    static void resetInstance() { release(); }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static T* release() {
        std::lock_guard<std::recursive_mutex> guard(s_lock);
        s_created = false;
        s_beingCreated = false;
        return s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }

    static inline std::atomic<T*> s_instance{nullptr};
    static inline bool s_beingCreated = false;
    static inline bool s_created = false;
    // Recursive, so an access from within T's constructor finds the being-created flag
    // instead of deadlocking.
    static inline std::recursive_mutex s_lock;
};
