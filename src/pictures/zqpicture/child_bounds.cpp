/*
 * On SIGXCPU the child sends zq its out-of-time note, then exits with status 1.
 */
#include "pictures/zqpicture/child_bounds.h"

#include <unistd.h>

#include "pictures/zqpicture/child_protocol.h"

namespace picture_child {

void out_of_time(int) {
    send_note(picture_protocol::kOutOfTime);
    _exit(1);
}

}  // namespace picture_child
