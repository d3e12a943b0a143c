// std::atomic_ref for a standard library that lacks it (the libc++ of
// Debian's Emscripten), over the compiler's atomic built-ins, with the
// members this program uses. The web build includes this file before every
// source; with a library that has atomic_ref it adds nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#if !defined(__cpp_lib_atomic_ref)
namespace std {

template <class T> class atomic_ref {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    using value_type = T;
    static constexpr size_t required_alignment = alignof(T) > sizeof(T) ? alignof(T) : sizeof(T);
    static constexpr bool is_always_lock_free = __atomic_always_lock_free(sizeof(T), nullptr);

    explicit atomic_ref(T& object) noexcept : p_(&object) {}
    atomic_ref(const atomic_ref&) noexcept = default;
    atomic_ref& operator=(const atomic_ref&) = delete;

    bool is_lock_free() const noexcept { return __atomic_is_lock_free(sizeof(T), p_); }
    void store(T v, memory_order o = memory_order_seq_cst) const noexcept {
        __atomic_store(p_, &v, order(o));
    }
    T load(memory_order o = memory_order_seq_cst) const noexcept {
        T v;
        __atomic_load(p_, &v, order(o));
        return v;
    }
    operator T() const noexcept { return load(); }
    T operator=(T v) const noexcept {
        store(v);
        return v;
    }

  private:
    static constexpr int order(memory_order o) noexcept {
        switch (o) {
        case memory_order_relaxed: return __ATOMIC_RELAXED;
        case memory_order_consume: return __ATOMIC_CONSUME;
        case memory_order_acquire: return __ATOMIC_ACQUIRE;
        case memory_order_release: return __ATOMIC_RELEASE;
        case memory_order_acq_rel: return __ATOMIC_ACQ_REL;
        default: return __ATOMIC_SEQ_CST;
        }
    }
    T* p_;
};

} // namespace std
#endif
