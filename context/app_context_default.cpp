// The build from the compiled-in texts, in a file of its own so that a test
// program can link its own definition in place of this one.
#include "context/app_context.hpp"

namespace velloran {

AppContext build_app_context() {
  return build_app_context(ContextTexts{});
}

}  // namespace velloran
