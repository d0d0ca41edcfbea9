// The process's running captures, so that process exit can end their workers
// before ONNX Runtime's static objects are destroyed: a worker still inside
// a model run at that moment makes the runtime print errors.
//
// The one process-wide cell of the capture road. Sessions enter it when
// their worker starts and leave it in stop() or their destruction, before
// their stream closes; every worker, joined or detached, is counted until
// its body has released everything it held.
#pragma once

namespace orvane {

class CaptureSession;

// Registers, once per process, the exit handler that stops every listed
// session (clears running, closes its stream) and waits for every counted
// worker to end. Call it only once ONNX Runtime is loaded: handlers run in
// the reverse order of their registration, so this one then runs before the
// runtime's own static destructors.
void stop_running_captures_at_exit();

// Lists the session and counts one more worker; call it before spawning.
void enter_running_captures(CaptureSession& session);
// Takes the session off the list; waits while the exit handler is stopping it.
void leave_running_captures(CaptureSession& session);
// The last thing a counted worker does (or its spawner, when the spawn failed).
void running_capture_worker_ended();

}  // namespace orvane
