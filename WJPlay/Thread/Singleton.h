#pragma once
// A lazily created process-wide object that can be destroyed and made again.
// The pointer is an atomic read with acquire order, so a caller on another
// thread never sees a half-built object.
#include <atomic>
#include <cstdlib>
#include <mutex>

template <class T>
class Singleton {
public:
    static T* instance()
    {
        T* v = value_.load(std::memory_order_acquire);
        if (v)
            return v;
        std::lock_guard<std::mutex> lock(cri_);
        v = value_.load(std::memory_order_relaxed);
        if (!v) {
            v = new T();
            value_.store(v, std::memory_order_release);
            static std::once_flag registered;
            std::call_once(registered, [] { std::atexit(&Singleton<T>::destroy); });
        }
        return v;
    }

    // The object if one exists; never creates it.
    static T* peek() { return value_.load(std::memory_order_acquire); }

    static void destroy()
    {
        std::lock_guard<std::mutex> lock(cri_);
        T* v = value_.exchange(nullptr, std::memory_order_acq_rel);
        delete v;
    }

private:
    static std::atomic<T*> value_;
    static std::mutex cri_;
};

template <class T>
std::atomic<T*> Singleton<T>::value_{nullptr};
template <class T>
std::mutex Singleton<T>::cri_;
