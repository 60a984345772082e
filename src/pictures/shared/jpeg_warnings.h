// What the JPEG decoder's warnings say of the samples it hands over, on
// every path that decodes JPEG data: libtiff's JPEG codec (zq's tile pool,
// the picture helper's own reader and its check of the blocks the image
// library reads) and the image library's JPEG files.
//
// libjpeg decodes on through damaged entropy-coded data and only warns:
// where the data ends early, a code is bad or a restart marker is lost,
// it makes up the samples it could not decode (grey, or the last block's
// values) and finishes as if the picture were whole. Its warnings are
// judged as it gives them, with its state:
//   lose nothing  an unknown JFIF revision, an ICC marker it cannot use,
//                 an Adobe colour transform it does not know (it takes
//                 the colours as the header says), and stray bytes before
//                 a marker (in the header, or after the coded data of a
//                 restart interval or a scan: the decoder passes over
//                 them once every sample of what came before is decoded)
//   made up       every other warning; among them the end of the file
//                 before the end-of-image marker ("Premature end of JPEG
//                 file": a progressive picture cut between its scans says
//                 nothing else)
// A restart marker lost shows first as stray bytes, then as the marker
// found in its stead: each warning is judged, not only the first.
//
// A picture of several scans cut between them (or, arithmetic-coded,
// within one), an end-of-image marker after the cut, gets no warning: its
// later scans are missing, and the coefficients they code are zero. So
// it is with a progressive picture, and with a sequential one coded a
// component (or a few) a scan. At its end-of-image marker, a coefficient
// of a component that no scan coded says so ("its scans end before every
// coefficient is coded"): a whole picture codes each at least once (a
// sequential scan all of its components'; a progressive picture's
// refinement may stop short, and a scan script that leaves coefficients
// out on purpose, which libjpeg writes too, is refused alike). A cut
// within the scans that come after every coefficient is coded cannot be
// told, nor one within the last scan of a sequential arithmetic-coded
// picture.
//
// libjpeg's own message routine passes on only a picture's first warning,
// and callers see only what it passes on: this unit stands in for
// libjpeg's jpeg_std_error in zq and in the picture helper (the programs
// export it, and the libraries that call libjpeg bind to it). It sets up
// libjpeg's error routines as libjpeg does, and then one that judges each
// warning before libjpeg's routine takes it, keeping the first that says
// samples were made up, for the thread that decodes.
//
// Only the picture opened is judged. The image library decodes pictures
// embedded beside it (a JPEG file's Exif thumbnail, a PSD's thumbnail
// resource, a TIFF's thumbnail directory) with decoders of their own, on
// the same thread: the helper says, as the library's load begins and as it
// moves among a TIFF's directories, which decoders set up from then on
// are the picture's (set_picture_decoders). The warnings of the others are
// neither judged nor passed on: a cut thumbnail neither refuses the
// picture nor says a word.
#pragma once
#include <string>

// Whether a warning of the decoder (libjpeg's message code) means that it
// made up samples.
bool jpeg_warning_loses_samples(int code);

// The words of the first warning on this thread, since the last
// forget_jpeg_losses(), after which a JPEG decoder handed over samples it
// made up; empty when there was none.
const std::string& first_jpeg_loss();
void forget_jpeg_losses();

// Which decoders set up on this thread from now on are the picture's.
enum class PictureDecoders {
    every,  // all (zq's own reading, and a picture that may be JPEG data itself)
    first,  // the first set up; every one after it is an embedded picture's (a JPEG file)
    none,   // none: each is a picture's beside it (the picture is not JPEG data)
};
void set_picture_decoders(PictureDecoders which);

// While one lives, the loss kept before it on its thread is set apart,
// and what the decoders inside it lose is dropped at its end (a picture
// the image library decodes beside the one opened).
class JpegLossesApart {
public:
    JpegLossesApart();
    ~JpegLossesApart();
    JpegLossesApart(const JpegLossesApart&) = delete;
    JpegLossesApart& operator=(const JpegLossesApart&) = delete;

private:
    std::string kept_;
};
