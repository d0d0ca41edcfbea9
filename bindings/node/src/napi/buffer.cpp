#include "napi/buffer.h"

#include <memory>
#include <optional>
#include <utility>

#include "napi/functions.h"
#include "napi/threadsafe_function.h"

namespace orvane::napi {

namespace {

struct DroppedReference {
  napi_env env;
  napi_ref reference;
};

void release_on_js_thread(napi_env env, napi_value /*callback*/, DroppedReference dropped) {
  // A reference of another environment cannot be deleted here; it goes with
  // that environment.
  if (env == dropped.env) api().napi_delete_reference(env, dropped.reference);
}

using ReleaseFunction = TypedThreadsafeFunction<DroppedReference, release_on_js_thread>;

// The release function of the process; lives as long as the process.
std::optional<ReleaseFunction>& release_function() {
  static auto* function = new std::optional<ReleaseFunction>();
  return *function;
}

napi_value release_function_body(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

}  // namespace

JsResult<HeldBuffer> HeldBuffer::read(napi_env env, napi_value value) {
  napi_ref reference = nullptr;
  napi_status status = api().napi_create_reference(env, value, 1, &reference);
  if (status != napi_ok) return fail(status, "Failed to create reference from Buffer");
  void* data = nullptr;
  std::size_t size = 0;
  status = api().napi_get_buffer_info(env, value, &data, &size);
  if (status != napi_ok) {
    api().napi_delete_reference(env, reference);
    return fail(status, "Failed to get Buffer pointer and length");
  }
  return HeldBuffer(env, reference, static_cast<const std::uint8_t*>(data), size);
}

HeldBuffer::HeldBuffer(HeldBuffer&& other) noexcept
    : env_(other.env_),
      reference_(std::exchange(other.reference_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      owner_(other.owner_) {}

HeldBuffer& HeldBuffer::operator=(HeldBuffer&& other) noexcept {
  if (this != &other) {
    release();
    env_ = other.env_;
    reference_ = std::exchange(other.reference_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = other.owner_;
  }
  return *this;
}

HeldBuffer::~HeldBuffer() { release(); }

void HeldBuffer::release() {
  napi_ref reference = std::exchange(reference_, nullptr);
  data_ = nullptr;
  size_ = 0;
  if (reference == nullptr) return;
  if (std::this_thread::get_id() == owner_) {
    api().napi_delete_reference(env_, reference);
    return;
  }
  auto& function = release_function();
  if (function) function->call(DroppedReference{env_, reference});
}

JsResult<void> create_release_function(napi_env env) {
  const char* const where = " in napi_register_module_v1";
  napi_value function = nullptr;
  napi_status status = api().napi_create_function(env, "orvaneRelease", NAPI_AUTO_LENGTH,
                                                  release_function_body, nullptr, &function);
  if (status != napi_ok) {
    return fail(status, std::string("Failed to create the release function") + where);
  }
  napi_value resource_name = nullptr;
  constexpr std::string_view kResource = "orvane_release";
  status = api().napi_create_string_utf8(env, kResource.data(), kResource.size(), &resource_name);
  if (status != napi_ok) {
    return fail(status,
                std::string("Failed to create the resource name of the release function") + where);
  }
  auto created = ReleaseFunction::create(env, function, resource_name,
                                         "Failed to create the thread-safe release function in "
                                         "napi_register_module_v1");
  if (!created) return std::unexpected(created.error());
  if (auto unref = created->unref(env); !unref) {
    return fail(static_cast<napi_status>(unref.error().status),
                std::string("Failed to unref the thread-safe release function") + where);
  }
  release_function() = std::move(*created);
  return {};
}

}  // namespace orvane::napi
