#include "utils/page_script.hpp"

#include "page_script_data.hpp"

namespace velloran {

std::string_view page_script() {
  return {reinterpret_cast<const char*>(k_page_script), k_page_script_size};
}

}  // namespace velloran
