#pragma once

// Bytes read from an input into memory: a vector whose growth leaves the new bytes as they are,
// where std::vector would zero them first, only for the read to write over every one.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T>
struct uninitialised_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() noexcept = default;
    template <typename U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}

    // An element made without a value is left uninitialised; any other is constructed.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Read into at once after each resize: the bytes a resize adds hold nothing until then.
using read_buffer = std::vector<uint8_t, uninitialised_allocator<uint8_t>>;
