// Work the process does one at a time: a ray-trace render, a picture
// (everything that drives the picture tape: writeimage, rimage, ranimage,
// raytrace, anitrace, from naming the picture to handing back its Map) and
// an audio render (raudio, posraudio). Each kind has one process-wide lock;
// a thread that wants a kind another thread holds waits until that work has
// finished.
//
// Lock order. A thread that needs more than one of these locks takes them in
// this order, never the other way round, so two kinds of work never wait for
// each other in a circle:
//     render  ->  picture  ->  audio
// (raytrace and anitrace hold the render lock, then the picture lock). On
// its own thread a work of one kind cannot start a work of the same kind or
// of one earlier in the order: the locks are not recursive (the tape, the
// render state and the audio tables hold one work each) and waiting would
// wait for itself. Such a start is refused with error 438 instead.
//
// While it holds its lock, the work evaluates its Maps against a MapDomain
// record of its own (MapDomainScope), so the coordinates it drives are
// never seen by another thread.
#pragma once
#include <optional>

#include "core/map.h"

struct Interpreter;

enum class WorkKind : int { Render = 0, Picture = 1, Audio = 2 };

class WorkTurn {
public:
    // Waits for the kind's lock. Refused (error 438 on ip, nothing held)
    // when the calling thread holds this kind or a later one.
    WorkTurn(WorkKind kind, Interpreter* ip);
    ~WorkTurn();
    bool held() const { return held_; }
    WorkTurn(const WorkTurn&) = delete;
    WorkTurn& operator=(const WorkTurn&) = delete;

private:
    WorkKind kind_;
    bool held_ = false;
    std::optional<MapDomainScope> domain_;
};

// A ray-trace render's turns: the render lock, then the picture lock, in
// the fixed order. held() when both are; when either is refused, neither
// stays held.
class RenderTurns {
public:
    explicit RenderTurns(Interpreter* ip) : render_(WorkKind::Render, ip) {
        if (render_.held()) picture_.emplace(WorkKind::Picture, ip);
    }
    bool held() const { return picture_ && picture_->held(); }

private:
    WorkTurn render_;
    std::optional<WorkTurn> picture_;
};
