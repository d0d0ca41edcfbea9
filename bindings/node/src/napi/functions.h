// The Node-API functions the module calls, resolved by name in the host
// process when the entry point runs. The module links nothing of Node.
#pragma once

#include <node_api.h>

#include <string>

namespace orvane::napi {

// One list drives the table's fields and the loader.
#define ORVANE_NODE_API_FUNCTIONS(X)   \
  X(napi_get_cb_info)                  \
  X(napi_open_handle_scope)            \
  X(napi_close_handle_scope)           \
  X(napi_call_function)                \
  X(napi_define_class)                 \
  X(napi_new_instance)                 \
  X(napi_get_new_target)               \
  X(napi_create_reference)             \
  X(napi_get_reference_value)          \
  X(napi_reference_unref)              \
  X(napi_delete_reference)             \
  X(napi_add_env_cleanup_hook)         \
  X(napi_remove_env_cleanup_hook)      \
  X(napi_adjust_external_memory)       \
  X(napi_set_instance_data)            \
  X(napi_get_instance_data)            \
  X(napi_wrap)                         \
  X(napi_unwrap)                       \
  X(napi_remove_wrap)                  \
  X(napi_get_undefined)                \
  X(napi_get_null)                     \
  X(napi_get_global)                   \
  X(napi_get_boolean)                  \
  X(napi_create_double)                \
  X(napi_create_uint32)                \
  X(napi_create_string_utf8)           \
  X(napi_create_object)                \
  X(napi_create_array_with_length)     \
  X(napi_create_function)              \
  X(napi_get_array_length)             \
  X(napi_is_array)                     \
  X(napi_has_element)                  \
  X(napi_get_element)                  \
  X(napi_set_element)                  \
  X(napi_define_properties)            \
  X(napi_get_named_property)           \
  X(napi_set_named_property)           \
  X(napi_get_property)                 \
  X(napi_get_property_names)           \
  X(napi_typeof)                       \
  X(napi_get_value_double)             \
  X(napi_get_value_uint32)             \
  X(napi_get_value_bool)               \
  X(napi_get_value_string_utf8)        \
  X(napi_get_value_bigint_words)       \
  X(napi_coerce_to_string)             \
  X(napi_create_error)                 \
  X(napi_create_type_error)            \
  X(napi_throw)                        \
  X(napi_is_exception_pending)         \
  X(napi_get_and_clear_last_exception) \
  X(napi_is_error)                     \
  X(napi_fatal_exception)              \
  X(napi_create_promise)               \
  X(napi_resolve_deferred)             \
  X(napi_reject_deferred)              \
  X(napi_create_async_work)            \
  X(napi_queue_async_work)             \
  X(napi_delete_async_work)            \
  X(napi_create_threadsafe_function)   \
  X(napi_call_threadsafe_function)     \
  X(napi_release_threadsafe_function)  \
  X(napi_ref_threadsafe_function)      \
  X(napi_unref_threadsafe_function)    \
  X(napi_get_buffer_info)              \
  X(napi_create_external_buffer)       \
  X(napi_create_buffer_copy)           \
  X(napi_create_buffer)

// Looked up too, but a host without them still loads the module: the type
// tags (Node-API 8) harden unwrap; napi_throw_error reports a missing function.
#define ORVANE_NODE_API_OPTIONAL_FUNCTIONS(X) \
  X(napi_type_tag_object)                     \
  X(napi_check_object_type_tag)               \
  X(napi_throw_error)

struct NodeApi {
#define ORVANE_NODE_API_FIELD(name) decltype(&::name) name = nullptr;
  ORVANE_NODE_API_FUNCTIONS(ORVANE_NODE_API_FIELD)
  ORVANE_NODE_API_OPTIONAL_FUNCTIONS(ORVANE_NODE_API_FIELD)
#undef ORVANE_NODE_API_FIELD
};

// Resolves every function; all or nothing for the required ones. On failure
// names the first missing function. Safe to call again from every
// environment's thread.
bool load_node_api(std::string& missing);

// The resolved table. Only valid after load_node_api succeeded, but for the
// optional functions, which are always looked up.
const NodeApi& api();

}  // namespace orvane::napi
