// Owning handles for GLib, GObject and WebKit references.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace player::shell {

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

// One owned GObject reference (g_object_unref on destruction).
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;

// Takes ownership of a reference the caller already holds ("transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of its own to a borrowed object ("transfer none").
template <class T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, ReleaseWith<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;

}  // namespace player::shell
