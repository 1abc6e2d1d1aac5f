#include "utils/page_script.hpp"

#include "page_script_data.hpp"

namespace velloran {

std::string_view page_script() {
  return k_page_script;
}

}  // namespace velloran
