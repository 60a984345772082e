#include "maps/loaded_image.h"

#include <FreeImage.h>

#include <mutex>

void start_freeimage() {
    static std::once_flag started;
    std::call_once(started, [] { FreeImage_Initialise(FALSE); });
}
