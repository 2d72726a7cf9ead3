/*
 * Turns GTK's drag signals on the web view into the page's drag events. Motion sends an enter and
 * then overs; a drop only requests the URI list, and the drop event goes out once `on_data`
 * receives it. All handlers share one `DropState` owned by the view, whose `inside` flag pairs
 * enters with leaves and whose timer delays a leave so that a following drop can cancel it.
 */
#include "platform/webview/file_drop.hpp"

#include <gtk/gtk.h>

#include "platform/webview/asset_scope.hpp"

namespace velquor::platform::webview {
namespace {

using Json = nlohmann::json;

constexpr const char* kDropKey = "velquor-file-drop";

struct DropState {
  DropEventSink sink;
  bool inside = false;      // an enter was sent and no leave yet
  guint pending_leave = 0;  // GTK sends a leave right before a drop: held back one turn
  int x = 0, y = 0;         // the last position, physical pixels
};

// Looks only at the formats the drag source offers, so it can be asked during motion, before any
// data is transferred.
bool carries_files(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    g_autofree gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
    if (g_strcmp0(name, "text/uri-list") == 0) return true;
  }
  return false;
}

Json position(const DropState& state) { return Json{{"x", state.x}, {"y", state.y}}; }

void note_position(GtkWidget* widget, DropState& state, int x, int y) {
  // GTK reports logical pixels: at scale 2, a pointer at (120, 40) is stored as (240, 80).
  const int scale = gtk_widget_get_scale_factor(widget);
  state.x = x * scale;
  state.y = y * scale;
}

void cancel_pending_leave(DropState& state) {
  // Zero means no timer is waiting. The id is cleared after removal so that it is never removed
  // twice.
  if (state.pending_leave != 0) {
    g_source_remove(state.pending_leave);
    state.pending_leave = 0;
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_files(context)) return FALSE;  // the page handles its own drags
  cancel_pending_leave(*state);
  note_position(widget, *state, x, y);
  // Accepts the drag as a copy; together with returning TRUE this tells GTK that the view is a
  // valid drop target here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!state->inside) {
    state->inside = true;
    // The paths are only read at the drop; the enter says that files come.
    state->sink(kDragEnterEvent, Json{{"paths", Json::array()}, {"position", position(*state)}});
  } else {
    state->sink(kDragOverEvent, Json{{"position", position(*state)}});
  }
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first; otherwise a later
  // cancel would try to remove a source that no longer exists.
  state->pending_leave = 0;
  if (state->inside) {
    state->inside = false;
    state->sink(kDragLeaveEvent, Json(nullptr));
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside) return;
  cancel_pending_leave(*state);
  // If a motion or drop arrives within 50 ms it cancels this timer, and the page sees no leave.
  state->pending_leave = g_timeout_add(50, send_leave, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_files(context)) return FALSE;
  cancel_pending_leave(*state);
  note_position(widget, *state, x, y);
  // The data arrives later through "drag-data-received", so the drag is finished in `on_data`, not
  // here.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  std::vector<std::string> uris;
  // The list is null when the selection holds no URIs; the drop event is then still sent, with
  // empty paths.
  if (g_auto(GStrv) list = gtk_selection_data_get_uris(selection)) {
    for (gchar** it = list; *it; ++it) uris.emplace_back(*it);
  }
  const auto paths = local_paths_of_uri_list(uris);
  // Paths are admitted before the event is sent, so the page can load them as soon as it hears of
  // the drop.
  for (const auto& path : paths) allow_asset_path(path);
  // A drop ends the drag without a leave event; clearing the flag makes the next drag start with
  // an enter.
  state->inside = false;
  state->sink(kDragDropEvent, Json{{"paths", paths}, {"position", position(*state)}});
  // Success is reported only if some local path was found. The FALSE asks the source not to delete
  // its data, as this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

std::vector<std::string> local_paths_of_uri_list(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    if (g_ascii_strncasecmp(uri.c_str(), "file://", 7) != 0) continue;
    g_autofree gchar* host = nullptr;
    g_autofree gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another host is not the local file of the same path.
    const bool local = host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
    // The path is null when the URI is malformed. Names that are not UTF-8 are dropped because the
    // paths travel as JSON strings, which must be UTF-8.
    if (path && local && g_utf8_validate(path, -1, nullptr)) out.emplace_back(path);
  }
  return out;
}

void forward_file_drops(WebKitWebView* view, DropEventSink sink) {
  // The stored state doubles as the mark that this view is already connected.
  if (!view || g_object_get_data(G_OBJECT(view), kDropKey)) return;
  auto* state = new DropState{std::move(sink)};
  // The view frees the state with itself. The timer has to go first, or `send_leave` could run on
  // deleted memory.
  g_object_set_data_full(G_OBJECT(view), kDropKey, state, [](gpointer data) {
    auto* s = static_cast<DropState*>(data);
    cancel_pending_leave(*s);
    delete s;
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace velquor::platform::webview
