// Start-up bench: cold start to first paint, and idle resident memory, of the program
// against a minimal WebKitGTK window that loads the same page. Both are measured the same
// way in one run, alternating, and reported as ratios (program / baseline).
//
// First paint: the moment the window titled "Velquor" shows page content (dark text pixels
// on its client area), watched through the X server. Resident memory: the sum of VmRSS of
// the process and all its descendants (the web content and network processes), after the
// page has been idle for two seconds.
//
// Run inside a virtual desktop: tests/support/with-desktop build/bin/velquor_startup_bench
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

std::optional<Window> find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// True when the window's client area holds dark pixels (the page's text) on a light ground.
// A window that is mapped but not drawn yet reads back as all black from the X server: dark
// pixels alone would take it for content, so the ground must show too.
bool shows_content(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width < 10 || a.height < 10) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  // Read 32-bit pixels straight from the image (XGetPixel costs a call per pixel, and this
  // runs every few milliseconds beside the windows being measured).
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
  int dark = 0, light = 0;
  for (int y = 0; y < a.height && (dark < 20 || light < 20); y += 2)
    for (int x = 0; x < a.width; x += 2) {
      const unsigned long p =
          direct ? reinterpret_cast<const std::uint32_t*>(img->data + std::ptrdiff_t(y) * img->bytes_per_line)[x]
                 : XGetPixel(img, x, y);
      const int sum = int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff);
      if (sum < 200)
        ++dark;
      else if (sum > 600)
        ++light;
    }
  XDestroyImage(img);
  return dark >= 20 && light >= 20;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// The process and its descendants.
long tree_rss_kib(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  long total = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    total += rss_kib(p);
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return total;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Sample {
  double first_paint_ms;
  long idle_rss_kib;
};

std::optional<Sample> measure(Display* d, const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv);
  if (pid < 0) return std::nullopt;
  std::optional<double> painted;
  // Once found, the window is watched directly: walking the whole window tree (a request per
  // window) every few milliseconds loads the X server that both windows draw through.
  std::optional<Window> window;
  while (Clock::now() - start < 30s) {
    XWindowAttributes a;
    if (window && !(XGetWindowAttributes(d, *window, &a) && a.map_state == IsViewable)) window.reset();
    if (!window) window = find_window(d, DefaultRootWindow(d), "Velquor");
    if (window && shows_content(d, *window)) {
      painted = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  std::optional<Sample> out;
  if (painted) {
    std::this_thread::sleep_for(2s);
    out = Sample{*painted, tree_rss_kib(pid)};
  }
  stop(pid);
  std::this_thread::sleep_for(300ms);
  return out;
}

// Windows come and go while the tree is walked: their errors are expected.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string page = argc > 1 ? argv[1] : (bin.parent_path() / "web-dist").string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display: run inside tests/support/with-desktop\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  std::vector<double> paint_ratio, rss_ratio;
  std::vector<double> ours_ms, base_ms;
  const std::vector<std::string> program = {(bin / "velquor").string()};
  const std::vector<std::string> baseline = {(bin / "velquor_minimal_webview").string(), page};
  // One unmeasured start of each first: the desktop's fresh home starts with empty caches that
  // both windows share (compiled shaders, fonts), and the program, started first in every
  // round, would otherwise fill them alone.
  (void)measure(d, program);
  (void)measure(d, baseline);
  for (int i = 0; i < rounds; ++i) {
    auto ours = measure(d, program);
    auto base = measure(d, baseline);
    if (!ours || !base) {
      std::fprintf(stderr, "round %d: a window never showed its page\n", i + 1);
      return 1;
    }
    ours_ms.push_back(ours->first_paint_ms);
    base_ms.push_back(base->first_paint_ms);
    paint_ratio.push_back(ours->first_paint_ms / base->first_paint_ms);
    rss_ratio.push_back(double(ours->idle_rss_kib) / double(base->idle_rss_kib));
    std::printf("round %d: first paint %.0f ms vs %.0f ms; idle RSS %ld KiB vs %ld KiB\n", i + 1, ours->first_paint_ms,
                base->first_paint_ms, ours->idle_rss_kib, base->idle_rss_kib);
  }
  std::printf("first paint ratio (program / minimal window): %.2f (median of %d; %.0f ms vs %.0f ms)\n",
              median(paint_ratio), rounds, median(ours_ms), median(base_ms));
  std::printf("idle resident memory ratio (program / minimal window): %.2f\n", median(rss_ratio));
  XCloseDisplay(d);
  return 0;
}
