/*
 * Backs an audio_output with a byte vector: the context pointer is the caller's vector, and the
 * two callbacks resize it and copy into it, turning a failed allocation into false.
 */
#include "audio/audio_output.h"

#include <cstring>
#include <new>

namespace {

bool write_into_memory(void* context, uint64_t offset, const uint8_t* data, size_t n) {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    // Subtracting from max_size, once offset is known to fit, keeps offset + n from wrapping.
    if (offset > bytes.max_size() || n > bytes.max_size() - offset) return false;
    const size_t end = static_cast<size_t>(offset) + n;
    try {
        if (end > bytes.size()) bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (n > 0) std::memcpy(bytes.data() + offset, data, n);
    return true;
}

bool set_memory_length(void* context, uint64_t length) {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    if (length > bytes.max_size()) return false;
    try {
        bytes.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

audio_output memory_audio_output(std::vector<uint8_t>& bytes) {
    return {&bytes, write_into_memory, set_memory_length};
}
