// Protocol errors of the X connection, which Xlib's default handler answers by ending the process.
#pragma once

namespace app {

// Replaces Xlib's error handler with one that logs each kind of protocol error (error code and
// request) once and lets the program carry on: a request naming a window another client has
// destroyed meanwhile, such as the source of a drag whose file manager went away, is no reason
// to lose a reception. Fatal I/O errors (a lost connection) keep Xlib's own handling. Call once
// the window exists; GLFW's own handler, set around some of its calls, puts this one back after.
void install_x_error_handler();

}  // namespace app
