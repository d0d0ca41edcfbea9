/*
 * Fills the typed table by casting each listed slot of the runtime's raw pointer array to the
 * signature the slot list declares for it.
 */
#include "vad/ort_api.h"

namespace orvane::ort {

OrtApiTable read_api_table(const void* const* raw_table) {
  OrtApiTable table;
#define ORVANE_ORT_READ_SLOT(slot, name, ret, params) \
  table.name = reinterpret_cast<decltype(table.name)>(const_cast<void*>(raw_table[slot]));
  ORVANE_ORT_API_SLOTS(ORVANE_ORT_READ_SLOT)
#undef ORVANE_ORT_READ_SLOT
  return table;
}

}  // namespace orvane::ort
