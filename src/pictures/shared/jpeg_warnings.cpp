#include "pictures/shared/jpeg_warnings.h"

#include <dlfcn.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jpeglib.h>
#include <jerror.h>

#ifndef ZQ_JPEG_LIBRARY
#define ZQ_JPEG_LIBRARY "libjpeg.so.62"
#endif

namespace {

thread_local std::string loss;

// Between begin_jpeg_picture() and end_jpeg_picture(): whether the
// picture's decoder was set up (every one after it is an embedded
// picture's).
thread_local bool picture_begun = false, picture_decoder_set = false;

using StdError = jpeg_error_mgr* (*)(jpeg_error_mgr*);
using EmitMessage = void (*)(j_common_ptr, int);

// libjpeg's own jpeg_std_error, in the library the callers have loaded
// (zq opens libtiff, and libjpeg with it, only at its first TIFF file).
StdError library_std_error() {
    static const StdError found = [] {
        void* library = dlopen(ZQ_JPEG_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
        void* f = library ? dlsym(library, "jpeg_std_error") : nullptr;
        if (!f) f = dlsym(RTLD_NEXT, "jpeg_std_error");
        return reinterpret_cast<StdError>(f);
    }();
    return found;
}

// libjpeg's, as its jpeg_std_error sets it (the same every time)
std::atomic<EmitMessage> library_emit{nullptr};

// Each warning of a decoder is judged, then handed to libjpeg's routine.
void judged_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->is_decompressor && loss.empty()) {
        if (jpeg_warning_loses_samples(cinfo->err->msg_code)) {
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            loss = text;
        }
    }
    library_emit.load(std::memory_order_relaxed)(cinfo, level);
}

// An embedded picture's decoder: its warnings are its own.
void silent_message(j_common_ptr, int) {}

}  // namespace

bool jpeg_warning_loses_samples(int code) {
    switch (code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
    case JWRN_ADOBE_XFORM:
    case JWRN_EXTRANEOUS_DATA: return false;
    default: return true;
    }
}

const std::string& first_jpeg_loss() { return loss; }
void forget_jpeg_losses() { loss.clear(); }

void begin_jpeg_picture() {
    picture_begun = true;
    picture_decoder_set = false;
}

void end_jpeg_picture() { picture_begun = picture_decoder_set = false; }

extern "C" __attribute__((visibility("default"))) jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) {
    const StdError library = library_std_error();
    if (!library) {
        // Only a caller of libjpeg's calls this, with libjpeg loaded.
        std::fprintf(stderr, "zq: libjpeg's jpeg_std_error is not found\n");
        std::abort();
    }
    library(err);
    library_emit.store(err->emit_message, std::memory_order_relaxed);
    const bool embedded = picture_begun && picture_decoder_set;
    picture_decoder_set = true;
    err->emit_message = embedded ? silent_message : judged_message;
    return err;
}

namespace {

// libjpeg's calls for the second decode, in the library the callers have
// loaded (zq's JPEG decodes are libtiff's, opened late).
struct JpegCalls {
    decltype(&jpeg_CreateDecompress) create = nullptr;
    decltype(&jpeg_destroy_decompress) destroy = nullptr;
    decltype(&jpeg_mem_src) memory_source = nullptr;
    decltype(&jpeg_read_header) read_header = nullptr;
    decltype(&jpeg_read_coefficients) read_coefficients = nullptr;
    bool found = false;
};

const JpegCalls& jpeg_calls() {
    static const JpegCalls calls = [] {
        JpegCalls c;
        void* library = dlopen(ZQ_JPEG_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
        auto find = [library](auto& fn, const char* name) {
            void* f = library ? dlsym(library, name) : nullptr;
            if (!f) f = dlsym(RTLD_DEFAULT, name);
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(f);
            return f != nullptr;
        };
        c.found = find(c.create, "jpeg_CreateDecompress") & find(c.destroy, "jpeg_destroy_decompress") &
                  find(c.memory_source, "jpeg_mem_src") & find(c.read_header, "jpeg_read_header") &
                  find(c.read_coefficients, "jpeg_read_coefficients");
        return c;
    }();
    return calls;
}

struct PrivateErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf failed;
    size_t segments_left = 0;  // segments whose decoder stopped short of their marker
};

void count_message(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<PrivateErrors*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) ++e->segments_left;
}

[[noreturn]] void private_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PrivateErrors*>(cinfo->err)->failed, 1); }

unsigned long second_decodes = 0;

}  // namespace

unsigned long jpeg_second_decodes() { return second_decodes; }

bool jpeg_arithmetic_data_whole(const unsigned char* tables, size_t tables_n, const unsigned char* data, size_t n,
                                const std::vector<size_t>& segment_ends, const std::vector<size_t>& dropped) {
    const JpegCalls& calls = jpeg_calls();
    const StdError library = library_std_error();
    if (!calls.found || !library || segment_ends.empty()) return true;
    std::vector<unsigned char> copy;
    copy.reserve(n + segment_ends.size() * kArithmeticSlack);
    size_t next_end = 0, next_drop = 0;
    for (size_t i = 0; i < n; ++i) {
        if (next_drop < dropped.size() && dropped[next_drop] == i) {
            ++next_drop;
            continue;
        }
        if (next_end < segment_ends.size() && segment_ends[next_end] == i) {
            ++next_end;
            copy.insert(copy.end(), kArithmeticSlack, 0);
        }
        copy.push_back(data[i]);
    }
    ++second_decodes;
    jpeg_decompress_struct c;
    PrivateErrors e;
    // libjpeg's own routines (not the ones that judge): this decode's
    // warnings are its own.
    library(&e.mgr);
    e.mgr.emit_message = count_message;
    e.mgr.error_exit = private_exit;
    c.err = &e.mgr;
    calls.create(&c, JPEG_LIB_VERSION, sizeof c);
    if (setjmp(e.failed)) {
        calls.destroy(&c);
        return true;
    }
    if (tables && tables_n > 0) {
        calls.memory_source(&c, tables, static_cast<unsigned long>(tables_n));
        calls.read_header(&c, FALSE);
        e.segments_left = 0;  // stray bytes within the tables end no segment
    }
    calls.memory_source(&c, copy.data(), static_cast<unsigned long>(copy.size()));
    calls.read_header(&c, TRUE);
    calls.read_coefficients(&c);
    // Each segment is ended by a marker the decoder reads when it is done
    // with the segment; its last reads past the data stop before the slack's end.
    const bool whole = e.segments_left >= segment_ends.size();
    calls.destroy(&c);
    return whole;
}
