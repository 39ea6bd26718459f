/*
 * Builds a fresh view state with every field at its declared default.
 */
#include "viewer/pipeline/view_state.h"

namespace quonvel::viewer::pipeline {

SessionViewState new_session_view_state() { return SessionViewState{}; }

}  // namespace quonvel::viewer::pipeline
