#pragma once
// The desktop program from its instance lock to the end of its event loop, apart from
// the entry point so that a test can run it in its own process and read its status.

// Runs the program on the application that exists; 0 after a normal end, 1 when it could
// not start (the user was shown why and the log has it).
int RunDesktop();
