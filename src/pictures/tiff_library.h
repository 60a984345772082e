// libtiff opened at its first use (pictures/tiff_library.cpp).
#pragma once

// Opens libtiff and installs zq's message handlers (pictures/shared/tiff_messages.h),
// once; later calls do nothing. Every libtiff call of zq's does it first.
// false when the library is not open (the reason said on stderr; errno
// EMFILE or ENFILE when it was for want of descriptors).
bool open_tiff_library();
