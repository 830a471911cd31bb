// Flush-to-zero for the audio threads. A decaying signal passes through subnormal floats,
// which most processors handle in slow microcode: a filter cascade or resampler fed with
// them can run a hundred times slower than real time. Every audio-thread entry holds a
// DenormalsOff for its call; the floating-point mode the caller had comes back when it
// goes, so a host's own settings are left as they were.
//
// x86: MXCSR flush-to-zero (results) and denormals-are-zero (inputs). AArch64: FPCR FZ,
// which does both. Elsewhere nothing changes. Hold it around calls (or code that ends in
// stores): a compiler may move plain register arithmetic across the mode change.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#include <pmmintrin.h>
#include <xmmintrin.h>
#define VNL_FLOAT_MODE_X86 1
#elif defined(__aarch64__)
#define VNL_FLOAT_MODE_AARCH64 1
#endif

namespace varnel {

class DenormalsOff {
public:
    DenormalsOff() noexcept
    {
#if defined(VNL_FLOAT_MODE_X86)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
#elif defined(VNL_FLOAT_MODE_AARCH64)
        uint64_t fpcr = 0;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        m_saved = fpcr;
        fpcr |= kFpcrFlushToZero;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr) : "memory");
#endif
    }
    ~DenormalsOff()
    {
#if defined(VNL_FLOAT_MODE_X86)
        _mm_setcsr(m_saved);
#elif defined(VNL_FLOAT_MODE_AARCH64)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(m_saved) : "memory");
#endif
    }
    DenormalsOff(const DenormalsOff&) = delete;
    DenormalsOff& operator=(const DenormalsOff&) = delete;

    // True while this thread flushes subnormal results to zero (false where the mode is
    // not controlled).
    static bool active() noexcept
    {
#if defined(VNL_FLOAT_MODE_X86)
        return (_mm_getcsr() & _MM_FLUSH_ZERO_ON) != 0;
#elif defined(VNL_FLOAT_MODE_AARCH64)
        uint64_t fpcr = 0;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        return (fpcr & kFpcrFlushToZero) != 0;
#else
        return false;
#endif
    }

private:
#if defined(VNL_FLOAT_MODE_X86)
    unsigned int m_saved = 0;
#elif defined(VNL_FLOAT_MODE_AARCH64)
    static constexpr uint64_t kFpcrFlushToZero = uint64_t{1} << 24;
    uint64_t m_saved = 0;
#endif
};

}  // namespace varnel
