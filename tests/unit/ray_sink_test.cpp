// The picture sink's row buffer across pictures that end without starting
// (a picture whose file could not be made) and rows with no picture open.
#include <gtest/gtest.h>

#include "gl/ray_window.h"

TEST(RaySink, EndsAndRowsWithoutAPictureDoNothing) {
    unsigned char red[4] = {1, 2, 3, 4}, green[4] = {5, 6, 7, 8}, blue[4] = {9, 10, 11, 12}, alpha[4] = {};
    unsigned char* const rows[4] = {red, green, blue, alpha};
    sink_end();
    sink_end();
    sink_row(rows);
    sink_end();
    SUCCEED();
}
