// JPEG wrapper of tight images over libjpeg-turbo, with the YCoCg-L colour space
// built around the library (see jpeg_codec.h).
//
// Error handling: the library reports errors through error_exit, which must not
// return.  Ours jumps back to the recovery point of the call, set in a function of
// its own (encodeSteps / decodeSteps) whose frame holds nothing with a destructor;
// everything that must survive the jump lives in a job record owned by the caller.
#include "media/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/log.h"

void* jmem_alloc(size_t n) {
    if (n == 0 || n > SIZE_MAX - 16) return nullptr;
    return malloc((n + 7) | 8);
}

void jmem_free(void* p, uint32_t, void*) { free(p); }

namespace {

// Library colour space of each tightFormat.
constexpr J_COLOR_SPACE kColorSpace[tightFormatCount] = {
    JCS_EXT_RGB, JCS_EXT_BGR, JCS_EXT_RGBX, JCS_EXT_BGRX, JCS_EXT_XRGB, JCS_EXT_XBGR,
};

// Component identifiers of a YCoCg-L frame.
constexpr int kYCoCgIds[3] = {121, 111, 103};

// Rows handed to the library per call.
constexpr int kRowBatch = 16;

struct jpegError {
    jpeg_error_mgr pub;
    jmp_buf recovery;
};

// The error exit: back to the recovery point of the running call.
[[noreturn]] void _error_exit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<jpegError*>(cinfo->err)->recovery, 1);
}

// The library's warnings and traces go to the log at debug level instead of
// standard error.
void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "jpeg: %s\n", text);
}

void installErrorManager(jpegError* err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = _error_exit;
    err->pub.output_message = outputMessage;
}

// Sampling factors of component 0 for a subsampling code.
void lumaSampling(SubSamp subsamp, int* h, int* v) {
    switch (subsamp) {
        case SUBSAMP_444: *h = 1, *v = 1; break;
        case SUBSAMP_422: *h = 2, *v = 1; break;
        case SUBSAMP_440: *h = 1, *v = 2; break;
        default: *h = 2, *v = 2; break;
    }
}

// ---- Encoder ------------------------------------------------------------------------

// Memory destination: writes into the buffer from jmem_alloc and, should the stream
// outgrow it, moves to larger buffers of its own (each twice the size).  The job
// knows every buffer, so a failed call frees them all.
struct EncodeJob {
    jpeg_compress_struct cinfo;
    jpegError err;
    jpeg_destination_mgr dest;
    TIGHT* record;
    uint8_t* first;   // the buffer from jmem_alloc, owned by the record until success
    uint8_t* grown;   // the current larger buffer, or null
    size_t capacity;  // bytes of the buffer being written
    size_t written;   // stream bytes once finished
};

EncodeJob* jobOf(j_compress_ptr cinfo) {
    return reinterpret_cast<EncodeJob*>(reinterpret_cast<char*>(cinfo) - offsetof(EncodeJob, cinfo));
}

uint8_t* currentBuffer(const EncodeJob* job) { return job->grown ? job->grown : job->first; }

void destInit(j_compress_ptr cinfo) {
    EncodeJob* job = jobOf(cinfo);
    job->dest.next_output_byte = job->first;
    job->dest.free_in_buffer = job->capacity;
}

boolean destGrow(j_compress_ptr cinfo) {
    EncodeJob* job = jobOf(cinfo);
    const size_t used = job->capacity;
    if (used > SIZE_MAX / 2) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    auto* next = static_cast<uint8_t*>(malloc(used * 2));
    if (!next) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    memcpy(next, currentBuffer(job), used);
    free(job->grown);
    job->grown = next;
    job->capacity = used * 2;
    job->dest.next_output_byte = next + used;
    job->dest.free_in_buffer = used;
    return TRUE;
}

void destTerm(j_compress_ptr cinfo) {
    EncodeJob* job = jobOf(cinfo);
    job->written = job->capacity - job->dest.free_in_buffer;
}

bool encodeSteps(EncodeJob* job) {
    TIGHT* t = job->record;
    jpeg_compress_struct* c = &job->cinfo;
    installErrorManager(&job->err);
    c->err = &job->err.pub;
    if (setjmp(job->err.recovery)) return false;

    jpeg_create_compress(c);
    job->dest.init_destination = destInit;
    job->dest.empty_output_buffer = destGrow;
    job->dest.term_destination = destTerm;
    c->dest = &job->dest;

    const bool grey = t->depth == 8;
    const bool ycocg = (t->flag & tightFlagYCoCgL) != 0;
    const unsigned bpp = grey ? 1 : tightLayouts[t->format].bpp;
    c->image_width = t->width;
    c->image_height = t->height;
    if (grey) {
        c->input_components = 1;
        c->in_color_space = JCS_GRAYSCALE;
    } else if (ycocg) {
        // Rows reach the library as interleaved Y, Co, Cg, declared YCbCr so that it
        // passes them through unchanged.
        c->input_components = 3;
        c->in_color_space = JCS_YCbCr;
    } else {
        c->input_components = int(bpp);
        c->in_color_space = kColorSpace[t->format];
    }
    jpeg_set_defaults(c);
    if (ycocg) {
        // Colour space 17 takes colour input only, as the library's converter
        // selection would have it.
        if (grey) ERREXIT(c, JERR_CONVERSION_NOTIMPL);
        jpeg_set_colorspace(c, JCS_YCbCr);  // three components, tables 0, 1, 1
        for (int i = 0; i < 3; i++) c->comp_info[i].component_id = kYCoCgIds[i];
        c->write_JFIF_header = FALSE;
        c->write_Adobe_marker = FALSE;
    }
    jpeg_set_quality(c, t->quality, TRUE);
    c->dct_method = JDCT_ISLOW;
    lumaSampling(t->subsamp, &c->comp_info[0].h_samp_factor, &c->comp_info[0].v_samp_factor);
    if (t->flag & tightFlagArithmetic) c->arith_code = TRUE;

    jpeg_start_compress(c, TRUE);
    const size_t stride = size_t(bpp) * t->width;
    const bool bottomUp = (t->flag & tightFlagBottomUp) != 0;
    auto srcRow = [&](JDIMENSION i) {
        return t->rdata + stride * (bottomUp ? t->height - 1 - i : i);
    };
    if (ycocg) {
        const size_t w = t->width;
        auto* planes = static_cast<uint8_t*>((*c->mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, 6 * w));
        uint8_t *y = planes, *co = planes + w, *cg = planes + 2 * w, *row = planes + 3 * w;
        JSAMPROW rows[1] = {row};
        while (c->next_scanline < c->image_height) {
            pixel2yCoCgL(t->format, srcRow(c->next_scanline), y, co, cg, int(w));
            for (size_t x = 0; x < w; x++) {
                row[3 * x] = y[x];
                row[3 * x + 1] = co[x];
                row[3 * x + 2] = cg[x];
            }
            jpeg_write_scanlines(c, rows, 1);
        }
    } else {
        JSAMPROW rows[kRowBatch];
        while (c->next_scanline < c->image_height) {
            const JDIMENSION first = c->next_scanline;
            const JDIMENSION n = std::min<JDIMENSION>(kRowBatch, c->image_height - first);
            for (JDIMENSION i = 0; i < n; i++) rows[i] = srcRow(first + i);
            jpeg_write_scanlines(c, rows, n);
        }
    }
    jpeg_finish_compress(c);
    return true;
}

// ---- Decoder --------------------------------------------------------------------

struct DecodeJob {
    jpeg_decompress_struct cinfo;
    jpegError err;
    TIGHT* record;
    bool allocated;  // the raster is ours, to release on failure
};

// A frame of three components 121, 111, 103 with neither a JFIF nor an Adobe marker.
bool isYCoCgL(const jpeg_decompress_struct* c) {
    if (c->num_components != 3 || c->saw_JFIF_marker || c->saw_Adobe_marker) return false;
    for (int i = 0; i < 3; i++) {
        if (c->comp_info[i].component_id != kYCoCgIds[i]) return false;
    }
    return true;
}

bool decodeSteps(DecodeJob* job) {
    TIGHT* t = job->record;
    jpeg_decompress_struct* c = &job->cinfo;
    installErrorManager(&job->err);
    c->err = &job->err.pub;
    if (setjmp(job->err.recovery)) return false;

    jpeg_create_decompress(c);
    jpeg_mem_src(c, t->data, static_cast<unsigned long>(t->size));
    jpeg_read_header(c, TRUE);
    if (c->data_precision != 8) return false;
    const bool ycocg = isYCoCgL(c);
    if (ycocg) {
        // Pass the planes through untouched; yCoCgL2pixel converts them below.
        c->jpeg_color_space = JCS_YCbCr;
        c->out_color_space = JCS_YCbCr;
    } else {
        c->out_color_space = kColorSpace[t->format];
    }
    jpeg_calc_output_dimensions(c);

    // Everything about the raster's size is settled before the library allocates
    // its own buffers for the image.
    const uint64_t w = c->output_width, h = c->output_height;
    if ((t->width || t->height) && (t->width != w || t->height != h)) return false;
    const unsigned bpp = tightLayouts[t->format].bpp;
    const uint64_t stride = bpp * w;
    if (w == 0 || h == 0 || stride > tightMaxRowBytes || h > tightMaxRows) return false;
    const uint64_t need = stride * h;
    if (t->rdata) {
        if (t->rsize < need) return false;
    } else if (t->ralloc) {
        t->rdata = t->ralloc(need, t->ralloc_closure);
        if (!t->rdata) return false;
        t->rsize = uint32_t(need);
        t->rdata_free = nullptr;
    } else {
        t->rdata = static_cast<uint8_t*>(jmem_alloc(need));
        if (!t->rdata) return false;
        t->rsize = uint32_t(need);
        t->rdata_free = jmem_free;
        job->allocated = true;
    }

    jpeg_start_decompress(c);
    t->width = uint32_t(w);
    t->height = uint32_t(h);
    t->depth = 24;

    JSAMPROW rows[kRowBatch];
    if (ycocg) {
        // A band of interleaved rows from the library, then one kernel call a row.
        auto* band = static_cast<uint8_t*>((*c->mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, (kRowBatch * 3 + 3) * w));
        uint8_t *y = band + kRowBatch * 3 * w, *co = y + w, *cg = co + w;
        for (int i = 0; i < kRowBatch; i++) rows[i] = band + 3 * w * i;
        while (c->output_scanline < c->output_height) {
            const JDIMENSION first = c->output_scanline;
            const JDIMENSION got = jpeg_read_scanlines(c, rows, kRowBatch);
            for (JDIMENSION r = 0; r < got; r++) {
                const uint8_t* in = rows[r];
                for (uint64_t x = 0; x < w; x++) {
                    y[x] = in[3 * x];
                    co[x] = in[3 * x + 1];
                    cg[x] = in[3 * x + 2];
                }
                yCoCgL2pixel(t->format, t->rdata + stride * (first + r), y, co, cg, int(w));
            }
        }
    } else {
        while (c->output_scanline < c->output_height) {
            const JDIMENSION first = c->output_scanline;
            const JDIMENSION n = std::min<JDIMENSION>(kRowBatch, c->output_height - first);
            for (JDIMENSION i = 0; i < n; i++) rows[i] = t->rdata + stride * (first + i);
            jpeg_read_scanlines(c, rows, n);
        }
    }
    jpeg_finish_decompress(c);
    return true;
}

}  // namespace

int jpeg_encode(TIGHT* t) {
    if (t->depth != 8 && t->depth != 24) return 0;
    if (t->depth == 24 && t->format >= tightFormatCount) return 0;
    if (t->width == 0 || t->height == 0 || !t->rdata) return 0;
    const uint64_t bpp = t->depth == 8 ? 1 : tightLayouts[t->format].bpp;
    if (bpp * t->width > tightMaxRowBytes || t->height > tightMaxRows) return 0;

    // Room for six bytes a pixel of the image rounded up to 16 x 16 blocks.
    const uint64_t capacity =
        ((uint64_t{t->width} + 15) & ~uint64_t{15}) * ((uint64_t{t->height} + 15) & ~uint64_t{15}) * 6 + 2048;
    auto* buffer = static_cast<uint8_t*>(jmem_alloc(capacity));
    if (!buffer) return 0;
    t->data = buffer;
    t->size = capacity;
    t->data_free = jmem_free;

    EncodeJob job{};
    job.record = t;
    job.first = buffer;
    job.capacity = capacity;
    const bool ok = encodeSteps(&job);
    jpeg_destroy_compress(&job.cinfo);
    if (!ok) {
        free(job.grown);
        t->data_free(t->data, uint32_t(t->size), t->closure);
        t->data_free = nullptr;
        t->data = nullptr;
        t->size = 0;
        return 0;
    }
    if (job.grown) {
        free(buffer);
        t->data = job.grown;
    }
    t->size = job.written;
    return 1;
}

int jpeg_decode(TIGHT* t) {
    if (t->format >= tightFormatCount) return 0;
    if (!t->data || t->size == 0) return 0;

    DecodeJob job{};
    job.record = t;
    const bool ok = decodeSteps(&job);
    jpeg_destroy_decompress(&job.cinfo);
    if (!ok) {
        if (job.allocated) {
            if (t->rdata_free) t->rdata_free(t->rdata, t->rsize, t->rclosure);
            t->rdata_free = nullptr;
            t->rdata = nullptr;
            t->rsize = 0;
        }
        return 0;
    }
    return 1;
}
