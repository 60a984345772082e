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
// libjpeg's own message routine passes on only a picture's first warning,
// and callers see only what it passes on: this unit stands in for
// libjpeg's jpeg_std_error in zq and in the picture helper (the programs
// export it, and the libraries that call libjpeg bind to it). It sets up
// libjpeg's error routines as libjpeg does, and then one that judges each
// warning before libjpeg's routine takes it, keeping the first that says
// samples were made up, for the thread that decodes.
//
// Only the picture opened is judged. The image library decodes an Exif
// thumbnail (or another picture embedded in the file) with a decoder of
// its own while the picture's is live, on the same thread: between
// begin_jpeg_picture() and end_jpeg_picture() the first decoder set up is
// the picture's, and the warnings of every one set up after it are
// neither judged nor passed on (a cut thumbnail neither refuses the
// picture nor says a word). Outside them every decoder is judged.
//
// libjpeg's arithmetic decoder says nothing where its data ends early: it
// takes a marker within its data for the legal end of a segment and feeds
// itself zero bits (an encoder drops the trailing zero bytes of a
// segment). jpeg_arithmetic_data_whole tells such a stream by a second
// decode of its own.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Whether a warning of the decoder (libjpeg's message code) means that it
// made up samples.
bool jpeg_warning_loses_samples(int code);

// The words of the first warning on this thread, since the last
// forget_jpeg_losses(), after which a JPEG decoder handed over samples it
// made up; empty when there was none.
const std::string& first_jpeg_loss();
void forget_jpeg_losses();

void begin_jpeg_picture();
void end_jpeg_picture();

// The zero bytes put before each marker that ends an entropy-coded
// segment in the second decode of an arithmetic-coded stream: more than
// the decoder may take past the end of a whole segment (its look-ahead,
// and the zero bytes its encoder dropped).
constexpr size_t kArithmeticSlack = 32;

// Whether the arithmetic-coded JPEG stream `data` (`n` bytes; after the
// tables-only stream `tables`, `tables_n` bytes, when given, as libtiff
// reads a block after the file's JPEG tables), each of whose segments
// ends at a marker that `segment_ends` gives the place of, holds every
// segment's data whole: a copy with kArithmeticSlack zero bytes before
// each of those markers (and without the bytes at `dropped`, stray bytes
// between marker segments) is decoded to its coefficients alone, its
// warnings kept private; a segment whose decoder ran through all the zero
// bytes to its marker ran past its data, which leaves no extraneous bytes
// before that marker to warn of. A stream the decoder fails on is left to
// the decode that follows, which says why: true.
bool jpeg_arithmetic_data_whole(const unsigned char* tables, size_t tables_n, const unsigned char* data, size_t n,
                                const std::vector<size_t>& segment_ends, const std::vector<size_t>& dropped);

// The second decodes made so far (for the tests: only arithmetic-coded
// streams pay one).
unsigned long jpeg_second_decodes();
