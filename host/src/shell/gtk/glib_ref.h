#pragma once
// Owning references to GLib values, released when the holder goes. Most of the
// toolkit's calls only borrow what they are given, so whatever the program
// makes is held here until the call returns.

#include <glib-object.h>

#include <memory>

namespace corvinhall::gtkshell {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectRef = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantRef = std::unique_ptr<GVariant, VariantUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesRef = std::unique_ptr<GBytes, BytesUnref>;

// A new value is floating: a call that borrows it never sinks it, so the
// holder takes the floating reference as its own.
inline VariantRef sink_variant(GVariant* value) { return VariantRef(g_variant_ref_sink(value)); }

}  // namespace corvinhall::gtkshell
