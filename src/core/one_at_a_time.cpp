/*
 * Each work kind has one process-wide mutex, and each thread keeps a bit mask of the kinds it
 * holds. The constructor refuses a kind the thread holds, or any later one; otherwise it locks,
 * marks the kind and opens a MapDomainScope. The destructor undoes these steps in reverse.
 */
#include "core/one_at_a_time.h"

#include <mutex>

#include "core/interpreter.h"

namespace {

constexpr int kKinds = 3;
constexpr int kWouldWaitForItself = 438;

std::mutex& kind_lock(WorkKind kind) {
    static std::mutex locks[kKinds];
    return locks[static_cast<int>(kind)];
}

// The kinds the calling thread holds, one bit each.
thread_local unsigned held_kinds = 0;

}  // namespace

WorkTurn::WorkTurn(WorkKind kind, Interpreter* ip) : kind_(kind) {
    // For Picture (1) this is ~(0b10 - 1), which keeps bits 1 and up: a held Picture or Audio
    // refuses, a held Render does not.
    const unsigned this_and_later = ~((1u << static_cast<int>(kind)) - 1u);
    if (held_kinds & this_and_later) {
        if (ip) report_error(ip, kWouldWaitForItself);
        return;
    }
    kind_lock(kind).lock();
    held_kinds |= 1u << static_cast<int>(kind);
    held_ = true;
    domain_.emplace();
}

WorkTurn::~WorkTurn() {
    if (!held_) return;
    domain_.reset();
    held_kinds &= ~(1u << static_cast<int>(kind_));
    kind_lock(kind_).unlock();
}
