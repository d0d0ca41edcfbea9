// A stand-in ONNX Runtime library for start-up failures: it reports
// FAKE_ORT_VERSION and hands out no function table.
#include <cstdint>

namespace {

struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

const void* get_api(std::uint32_t) { return nullptr; }
const char* version_string() { return FAKE_ORT_VERSION; }

const ApiBase api_base{get_api, version_string};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() {
  return &api_base;
}
