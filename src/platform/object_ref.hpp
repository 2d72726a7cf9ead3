#pragma once
// Owning GObject references. A GObjectRef holds one reference and drops it when it goes;
// scoped GLib values use g_autoptr / g_autofree instead.
//
//   auto stream = adopt_ref(g_memory_output_stream_new_resizable());  // we own the new one
//   auto kept = take_ref(request);                                    // one more reference
#include <glib-object.h>

#include <memory>

namespace velquor::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Owns a reference the caller was given (a constructor's or a *_new function's).
template <typename T>
GObjectRef<T> adopt_ref(T* object) {
  return GObjectRef<T>(object);
}

// Takes a reference of its own to an object someone else owns.
template <typename T>
GObjectRef<T> take_ref(T* object) {
  return GObjectRef<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// An owned GVariant (a reply of a D-Bus call and the like).
struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using VariantRef = std::unique_ptr<GVariant, GVariantUnref>;

// A reference that copies share (for callbacks that must be copyable); dropped with the last copy.
template <typename T>
std::shared_ptr<T> share_ref(T* object) {
  return std::shared_ptr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr, GObjectUnref{});
}

}  // namespace velquor::platform
