#include "napi/javascript_liveness.h"

#include <memory>
#include <new>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

napi_value do_nothing(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

// The function every look calls, made once per environment (a new one for
// every look would cost more than the call). It is the module's instance
// data, which the host finalizes with the environment.
struct ProbeFunction {
  napi_ref function = nullptr;
};

void delete_probe(napi_env env, void* data, void* /*hint*/) {
  const std::unique_ptr<ProbeFunction> probe(static_cast<ProbeFunction*>(data));
  api().napi_delete_reference(env, probe->function);
}

// Keeps `function` as the environment's probe; when that fails it is used
// this once only.
void keep_probe(napi_env env, napi_value function) {
  std::unique_ptr<ProbeFunction> probe(new (std::nothrow) ProbeFunction);
  if (!probe) return;
  if (api().napi_create_reference(env, function, 1, &probe->function) != napi_ok) return;
  // The module's only use of the environment's instance-data slot.
  if (api().napi_set_instance_data(env, probe.get(), delete_probe, nullptr) != napi_ok) {
    api().napi_delete_reference(env, probe->function);
    return;
  }
  probe.release();  // the environment holds it
}

napi_status probe_function(napi_env env, napi_value& function) {
  void* data = nullptr;
  napi_status status = api().napi_get_instance_data(env, &data);
  if (status != napi_ok) return status;
  if (data != nullptr) {
    return api().napi_get_reference_value(env, static_cast<ProbeFunction*>(data)->function,
                                          &function);
  }
  status = api().napi_create_function(env, "", 0, do_nothing, nullptr, &function);
  if (status == napi_ok) keep_probe(env, function);
  return status;
}

// Closes the scope it opened, if it could open one: a look without a scope
// of its own still answers, its handles then staying in the caller's.
class HandleScope {
 public:
  explicit HandleScope(napi_env env) : env_(env) {
    if (api().napi_open_handle_scope(env, &scope_) != napi_ok) scope_ = nullptr;
  }
  ~HandleScope() {
    if (scope_ != nullptr) api().napi_close_handle_scope(env_, scope_);
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

}  // namespace

bool can_run_javascript(napi_env env) {
  const HandleScope scope(env);
  // Making the function fails the same way already; any other failure says
  // nothing about the environment.
  napi_value probe = nullptr;
  napi_value global = nullptr;
  napi_value result = nullptr;
  napi_status status = probe_function(env, probe);
  if (status == napi_ok) status = api().napi_get_global(env, &global);
  if (status == napi_ok) {
    status = api().napi_call_function(env, global, probe, 0, nullptr, &result);
  }
  if (status == napi_cannot_run_js) return false;
  if (status != napi_pending_exception) return true;
  bool pending = false;
  return api().napi_is_exception_pending(env, &pending) == napi_ok && pending;
}

}  // namespace orvane::napi
