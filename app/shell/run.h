#pragma once
// The program: builds the application and runs its event loop until the
// process ends.

namespace drawlyne::gtkshell {

/// Starts Drawlyne, or hands a second launch over to the running copy.
/// "--automation" lets WebDriver drive the main page and the notice. Answers the exit status.
int run(int argc, char** argv);

}  // namespace drawlyne::gtkshell
