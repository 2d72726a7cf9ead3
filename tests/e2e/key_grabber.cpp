// Another X client that holds a key combination: grabs it on the root window, prints "held"
// once the server accepted the grab, and keeps it until it is ended.
//   velquor_key_grabber <key name> [control] [shift] [alt] [super]
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <key name> [control] [shift] [alt] [super]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const KeySym symbol = XStringToKeysym(argv[1]);
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) return 2;
  unsigned int modifiers = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "control") == 0) modifiers |= ControlMask;
    if (std::strcmp(argv[i], "shift") == 0) modifiers |= ShiftMask;
    if (std::strcmp(argv[i], "alt") == 0) modifiers |= Mod1Mask;
    if (std::strcmp(argv[i], "super") == 0) modifiers |= Mod4Mask;
  }
  XSetErrorHandler(on_error);
  XGrabKey(display, code, modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (refused) return 3;
  std::printf("held\n");
  std::fflush(stdout);
  // The grab lasts as long as the connection: wait to be ended.
  for (;;) pause();
}
