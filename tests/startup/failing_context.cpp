// Link seam of velloran_context_failure: the real program, whose context build
// starts from a version text that does not parse. This definition takes the
// place of the library's build from the compiled-in texts.
#include "context/app_context.hpp"

namespace velloran {

AppContext build_app_context() {
  ContextTexts texts;
  texts.version = "v1";
  return build_app_context(texts);
}

}  // namespace velloran
