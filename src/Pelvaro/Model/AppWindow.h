#pragma once

namespace pelvaro {

// The window in which a sign-in prompt or a folder picker of the model is shown.
enum class AppWindow { main, settings };

}  // namespace pelvaro
