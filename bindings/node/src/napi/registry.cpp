/*
 * Static initialisers call register_class to merge classes into one process-wide registry guarded
 * by a shared mutex. When the module loads, register_module loads the Node-API functions, keeps
 * environment data and defines every registered class on exports. Each class's constructor is held
 * by a strong reference in a thread-local map keyed by JavaScript name, and an environment cleanup
 * hook deletes those references and clears the map. new_native_instance looks a constructor up in
 * that map, creates an empty instance while a thread-local flag makes the constructors return at
 * once, then wraps the native object into it. A thread can only create instances after
 * registration has run on it.
 */
#include "napi/registry.h"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "napi/environment_data.h"
#include "napi/functions.h"
#include "stderr_line.h"

namespace orvane::napi {

namespace {

// One registered class: key is the NativeClass's address and identifies the class, and members
// accumulate over every register_class call for that key.
struct ClassEntry {
  const NativeClass* key;
  std::string js_name;
  std::vector<MemberRecord> members;
};

// Classes in the order they were first registered.
struct Registry {
  // Held exclusively by register_class and shared by register_classes while it reads the classes.
  std::shared_mutex lock;
  std::vector<ClassEntry> classes;

  // A linear search by address. A key not seen yet is appended with an empty name and no members,
  // so later registrations of the same key reach the same entry.
  ClassEntry& entry(const NativeClass& key) {
    for (ClassEntry& entry : classes) {
      if (entry.key == &key) return entry;
    }
    return classes.emplace_back(ClassEntry{&key, {}, {}});
  }
};

// Built on first use, so static initialisers of any translation unit can
// register into it.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Per thread, because each JavaScript thread has its own environment. Filled by register_classes
// and cleared by delete_constructors.
thread_local std::unordered_map<std::string, napi_ref> t_constructors;
// Read through constructing_from_native, and true only inside construct_empty.
thread_local bool t_constructing_from_native = false;

// Used only in error messages, giving for example `orvane_node::Foo` for a class named Foo.
constexpr const char* kModulePath = "orvane_node::";

// Sets the flag for its lifetime; cleared however the creation ends.
class ConstructingFromNative {
 public:
  ConstructingFromNative() { t_constructing_from_native = true; }
  ~ConstructingFromNative() { t_constructing_from_native = false; }
  ConstructingFromNative(const ConstructingFromNative&) = delete;
  ConstructingFromNative& operator=(const ConstructingFromNative&) = delete;
};

// Creates the instance with the class constructors returning at once, so it
// carries no native object yet.
napi_status construct_empty(napi_env env, napi_value constructor, napi_value& instance) {
  ConstructingFromNative constructing;
  // No arguments are passed; the flag is cleared when constructing goes out of scope, whatever the
  // status.
  return api().napi_new_instance(env, constructor, 0, nullptr, &instance);
}

// The calling thread's constructor reference for a JavaScript class name.
std::optional<napi_ref> find_class_constructor(std::string_view js_name) {
  // Absent when registration has not run on this thread, when cleanup has cleared the map, or when
  // the name was never registered.
  auto found = t_constructors.find(std::string(js_name));
  if (found == t_constructors.end()) return std::nullopt;
  return found->second;
}

// Only the name, method, getter and attributes come from the record; setter, value and data stay
// null.
napi_property_descriptor descriptor_of(const MemberRecord& member) {
  return napi_property_descriptor{member.name,
                                  nullptr,
                                  member.method,
                                  member.getter,
                                  nullptr,
                                  nullptr,
                                  static_cast<napi_property_attributes>(member.attributes),
                                  nullptr};
}

// Splits members into the constructor, static descriptors passed to napi_define_class, and
// instance descriptors set on the prototype. It then stores a strong reference to the class and
// exports it under its name. If several records are constructors, the last one's method is used.
JsResult<void> define_class(napi_env env, napi_value exports, const ClassEntry& entry,
                            std::unordered_map<std::string, napi_ref>& constructors) {
  const std::string failure = "Failed to register class `" + entry.js_name + "`";
  napi_callback constructor = nullptr;
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance;
  for (const MemberRecord& member : entry.members) {
    if (member.is_constructor) {
      constructor = member.method;
    } else if (member.attributes & napi_static) {
      statics.push_back(descriptor_of(member));
    } else {
      instance.push_back(descriptor_of(member));
    }
  }
  napi_value js_class = nullptr;
  napi_status status =
      api().napi_define_class(env, entry.js_name.data(), entry.js_name.size(), constructor, nullptr,
                              statics.size(), statics.data(), &js_class);
  if (status != napi_ok) return fail(status, failure);
  // Instance members go on the prototype directly: methods that the class
  // defines get a receiver check from the host, which would refuse a foreign
  // `this` before the member could report its own unwrap error.
  napi_value prototype = nullptr;
  status = api().napi_get_named_property(env, js_class, "prototype", &prototype);
  if (status == napi_ok) {
    status = api().napi_define_properties(env, prototype, instance.size(), instance.data());
  }
  if (status != napi_ok) return fail(status, failure);
  napi_ref reference = nullptr;
  // A count of 1 keeps the class alive for new_native_instance until delete_constructors deletes
  // the reference.
  status = api().napi_create_reference(env, js_class, 1, &reference);
  if (status != napi_ok) return fail(status, failure);
  // Stored before exporting, so that if exporting fails, register_classes' delete_references also
  // frees this reference.
  constructors[entry.js_name] = reference;
  status = api().napi_set_named_property(env, exports, entry.js_name.c_str(), js_class);
  if (status != napi_ok) return fail(status, failure);
  return {};
}

// Statuses are ignored; it runs both on failure and at cleanup.
void delete_references(napi_env env, const std::unordered_map<std::string, napi_ref>& references) {
  for (const auto& [name, reference] : references) api().napi_delete_reference(env, reference);
}

// The constructor references of one environment. Node deletes no reference
// that a module created, not even when the environment goes, so a cleanup
// hook of the environment deletes them (on its own thread, before Node tears
// down its Node-API state).
struct EnvironmentConstructors {
  napi_env env;
  std::unordered_map<std::string, napi_ref> references;
};

// Takes ownership of the hook's data and frees it on return. Clearing this thread's map means
// later lookups report "not found" instead of using deleted references.
void delete_constructors(void* data) {
  const std::unique_ptr<EnvironmentConstructors> owned(static_cast<EnvironmentConstructors*>(data));
  delete_references(owned->env, owned->references);
  t_constructors.clear();
}

// On any class's failure, the references made so far are deleted and that error is returned. Only
// after the hook is registered does the thread's map get its entries.
JsResult<void> register_classes(napi_env env, napi_value exports) {
  std::unordered_map<std::string, napi_ref> constructors;
  {
    std::shared_lock guard(registry().lock);
    for (const ClassEntry& entry : registry().classes) {
      if (auto defined = define_class(env, exports, entry, constructors); !defined) {
        delete_references(env, constructors);
        return defined;
      }
    }
  }
  auto owned =
      std::make_unique<EnvironmentConstructors>(EnvironmentConstructors{env, constructors});
  const napi_status hooked = api().napi_add_env_cleanup_hook(env, delete_constructors, owned.get());
  if (hooked != napi_ok) {
    delete_references(env, constructors);
    return fail(hooked, "Failed to register the environment cleanup in napi_register_module_v1");
  }
  // From here on, delete_constructors frees it.
  owned.release();
  t_constructors = std::move(constructors);
  return {};
}

}  // namespace

// A repeat registration for the same key replaces the name and appends its members, so a member
// registered twice appears twice.
void register_class(const NativeClass& key, const char* js_name,
                    std::vector<MemberRecord> members) {
  std::unique_lock guard(registry().lock);
  ClassEntry& entry = registry().entry(key);
  entry.js_name = js_name;
  entry.members.insert(entry.members.end(), members.begin(), members.end());
}

napi_value register_module(napi_env env, napi_value exports) {
  std::string missing;
  if (!load_node_api(missing)) {
    const std::string message = "orvane: the host lacks the Node-API function " + missing;
    // napi_throw_error may itself be among the missing functions; the message then goes to stderr.
    if (api().napi_throw_error != nullptr) {
      api().napi_throw_error(env, "GenericFailure", message.c_str());
    } else {
      write_stderr_line("", message);
    }
    return nullptr;
  }
  // guarded turns a C++ exception from either step into an error, which is thrown below as the
  // JavaScript exception of the load.
  auto registered = guarded([&]() -> JsResult<void> {
    if (auto kept = keep_environment_data(env); !kept) return kept;
    return register_classes(env, exports);
  });
  if (!registered) {
    throw_js_error(env, registered.error());
    return nullptr;
  }
  return exports;
}

bool constructing_from_native() { return t_constructing_from_native; }

// The object's unique_ptr destroys it on every early return, and nothing is constructed when the
// lookup fails.
JsResult<napi_value> new_native_instance(napi_env env, std::unique_ptr<Wrapped> object) {
  const std::string js_name = object->native_class().name;
  const std::string qualified = std::string("`") + kModulePath + js_name + "`";
  const std::optional<napi_ref> reference = find_class_constructor(js_name);
  if (!reference) {
    return fail(napi_invalid_arg, "Constructor of class `" + js_name +
                                      "` not found while converting the native object into a "
                                      "JavaScript value");
  }
  napi_value constructor = nullptr;
  napi_status status = api().napi_get_reference_value(env, *reference, &constructor);
  // An ok status with no value is also treated as a failure.
  if (status == napi_ok && constructor == nullptr) status = napi_generic_failure;
  if (status != napi_ok)
    return fail(status, "Failed to get constructor reference of class " + qualified);
  napi_value instance = nullptr;
  status = construct_empty(env, constructor, instance);
  if (status != napi_ok) return fail(status, "Failed to construct class " + qualified);
  auto wrapped = wrap_native(env, instance, std::move(object),
                             "Failed to wrap native object of class " + qualified);
  if (!wrapped) return std::unexpected(wrapped.error());
  return instance;
}

}  // namespace orvane::napi

// The Node-API entry point, looked up by name when the addon loads; default visibility keeps it
// exported.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  return orvane::napi::register_module(env, exports);
}
