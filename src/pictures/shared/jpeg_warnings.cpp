#include "pictures/shared/jpeg_warnings.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jpeglib.h>
#include <jerror.h>

#ifndef ZQ_JPEG_LIBRARY
#define ZQ_JPEG_LIBRARY "libjpeg.so.62"
#endif

namespace {

thread_local std::string loss;

// Which decoders set up now are the picture's (set_picture_decoders); for
// `first`, whether it was set up (every one after it is an embedded
// picture's).
thread_local PictureDecoders picture_decoders = PictureDecoders::every;
thread_local bool picture_decoder_set = false;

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

// A picture at its end-of-image marker: whether its scans left a
// coefficient of a component uncoded (its decoder hands over zero for
// it). A sequential scan codes every coefficient of the components it
// names, so there a component is coded whole or not at all: the decoder
// notes each component's quantization table at the first scan that names
// it (a lossless picture, which has none, notes none). A progressive scan
// codes some coefficients: the progression status tells which. Both are
// there only once the picture's first scan began (they are reset with the
// decoder's input, and a stream of tables alone has none).
bool coefficients_left_uncoded(j_decompress_ptr d) {
    if (!d->comp_info || d->input_scan_number < 1) return false;
    bool named = false, unnamed = false;
    for (int c = 0; c < d->num_components; ++c) (d->comp_info[c].quant_table ? named : unnamed) = true;
    if (named && unnamed) return true;
    if (!d->progressive_mode || !d->coef_bits) return false;
    for (int c = 0; c < d->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (d->coef_bits[c][k] < 0) return true;
    return false;
}

// Each warning of a decoder is judged, then handed to libjpeg's routine;
// so is its end-of-image marker (a trace message it gives whatever the
// trace level).
void judged_message(j_common_ptr cinfo, int level) {
    if (cinfo->is_decompressor && loss.empty()) {
        if (level < 0 && jpeg_warning_loses_samples(cinfo->err->msg_code)) {
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            loss = text;
        } else if (level >= 0 && cinfo->err->msg_code == JTRC_EOI &&
                   coefficients_left_uncoded(reinterpret_cast<j_decompress_ptr>(cinfo))) {
            loss = "its scans end before every coefficient is coded";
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

JpegLossesApart::JpegLossesApart() : kept_(std::move(loss)) { loss.clear(); }
JpegLossesApart::~JpegLossesApart() { loss = std::move(kept_); }

void set_picture_decoders(PictureDecoders which) {
    picture_decoders = which;
    picture_decoder_set = false;
}

extern "C" __attribute__((visibility("default"))) jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) {
    const StdError library = library_std_error();
    if (!library) {
        // Only a caller of libjpeg's calls this, with libjpeg loaded.
        std::fprintf(stderr, "zq: libjpeg's jpeg_std_error is not found\n");
        std::abort();
    }
    library(err);
    library_emit.store(err->emit_message, std::memory_order_relaxed);
    const bool embedded = picture_decoders == PictureDecoders::none ||
                          (picture_decoders == PictureDecoders::first && picture_decoder_set);
    picture_decoder_set = true;
    err->emit_message = embedded ? silent_message : judged_message;
    return err;
}
