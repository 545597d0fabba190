#include "imaging/fft.h"

#include "imaging/fft/backend.h"
#include "imaging/fft/generated/kernel128.h"
#include "imaging/fft/generated/kernel256.h"
#include "imaging/fft/generated/kernel32.h"

static const fft::Backend &backend()
{
#ifdef __x86_64__
    if (__builtin_cpu_supports("avx2"))
        return fft::avx2_backend;
#endif
    return fft::portable_backend;
}

void fftn32(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im)
{
    fft::kernel32<int32_t>({in_re, in_im}, {out_re, out_im});
}

void fftn128(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im)
{
    fft::kernel128<int32_t>({in_re, in_im}, {out_re, out_im});
}

void fftn256(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im)
{
    fft::kernel256<int32_t>({in_re, in_im}, {out_re, out_im});
}

void fftn2d32(const int32_t *image, int32_t *re, int32_t *im)
{
    backend().size32.forward(image, re, im);
}

void fftn2d128(const int32_t *image, int32_t *re, int32_t *im)
{
    backend().size128.forward(image, re, im);
}

void fftn2d256(const int32_t *image, int32_t *re, int32_t *im)
{
    backend().size256.forward(image, re, im);
}

void fftni2d32(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work)
{
    backend().size32.inverse(re, im, image, work);
}

void fftni2d128(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work)
{
    backend().size128.inverse(re, im, image, work);
}

void fftni2d256(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work)
{
    backend().size256.inverse(re, im, image, work);
}

// The tables lie back to back: in a section of their own, in source order, with no padding or red zone.
#define TABLE_SECTION section(".data.rel.ro.fft_tables"), aligned(sizeof(void *))
#ifdef __clang__
#define ADJACENT __attribute__((TABLE_SECTION, no_sanitize("address")))
#else
#define ADJACENT __attribute__((TABLE_SECTION, no_reorder))
#endif

ADJACENT const fftn2d_fn fftn2d_by_log2[FFT_LOG2_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fftn2d128, fftn2d256,
};
ADJACENT const fftni2d_fn fftni2d_by_log2[FFT_LOG2_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fftni2d128, fftni2d256,
};
