// The process's running captures, so that process exit can end their workers
// before ONNX Runtime's static objects are destroyed: a worker still inside
// a model run at that moment makes the runtime print errors.
//
// The one process-wide cell of the capture road. Every worker, joined or
// detached, is counted from just before its spawn until its body has
// released everything it held; a session is listed while its worker runs
// and it owns that worker, from start() until stop() or its destruction.
#pragma once

namespace orvane {

class CaptureSession;

// Registers, once per process, the exit handler: it stops every listed
// session (clears running, closes its stream, joins its worker), then waits
// for every other counted worker (those of destroyed sessions, whose
// streams are closed already) to end. Call it only once ONNX Runtime is
// loaded: handlers run in the reverse order of their registration, so this
// one then runs before the runtime's own static destructors.
void stop_running_captures_at_exit();

// Just before a worker is spawned, and as the last thing its body does (or
// its spawner does, when the spawn failed).
void running_capture_worker_started();
void running_capture_worker_ended();

// Lists the session once its worker is stored; takes it off before the
// session closes its stream, waiting while the exit handler is stopping it.
void list_running_capture(CaptureSession& session);
void unlist_running_capture(CaptureSession& session);

}  // namespace orvane
