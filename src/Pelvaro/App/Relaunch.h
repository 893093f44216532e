#pragma once

namespace pelvaro {

// Starts a new instance of this program and closes this one's windows, so that
// it ends in order and lets go of its instance lock, which the new one waits for.
void relaunchApplication();

}  // namespace pelvaro
