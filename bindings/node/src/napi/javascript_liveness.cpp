#include "napi/javascript_liveness.h"

#include "napi/environment_data.h"
#include "napi/functions.h"

namespace orvane::napi {

namespace {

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
  // Only the call tells: any other failure says nothing about the
  // environment.
  napi_value probe = nullptr;
  napi_value global = nullptr;
  napi_value result = nullptr;
  napi_status status = function_doing_nothing(env, probe);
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
